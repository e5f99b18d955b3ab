#include "bindings/python/model.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "base/defect.hpp"
#include "bindings/python/stub_docs.hpp"

namespace korvane::bindings::python {

namespace detail {

py::handle class_scope() {
    static PyObject* scope = PyModule_New("builtins");
    if (!scope) throw py::error_already_set();
    return scope;
}

py::object make_property(py::cpp_function getter, py::cpp_function setter, const char* doc) {
    static PyObject* deleter =
        py::cpp_function([](py::handle) { raise(PyExc_AttributeError, "can't delete attribute"); }).release().ptr();
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyProperty_Type))(
        getter, setter, py::handle(deleter), doc ? py::object(py::str(doc)) : py::object(py::none()));
}

void raise_no_constructor() { raise(PyExc_TypeError, "No constructor defined"); }

void without_weak_references(py::handle cls) {
    // The slot stays in pybind11's instance layout, unused: weakref.ref() now refuses the type,
    // and pybind11 clears weak references only when the slot holds any.
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    type->tp_weaklistoffset = 0;
    PyType_Modified(type);
}

}  // namespace detail

std::int64_t enum_hash(std::uint64_t index) {
    // SipHash-1-3 with a zero key over the eight little-endian bytes of `index`.
    auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
    std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL;
    std::uint64_t v2 = 0x6c7967656e657261ULL, v3 = 0x7465646279746573ULL;
    auto round = [&] {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    };
    const std::uint64_t message = index;  // the only 8-byte block
    v3 ^= message;
    round();
    v0 ^= message;
    const std::uint64_t last = 8ULL << 56;  // length byte, no tail
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xff;
    round();
    round();
    round();
    const auto hash = static_cast<std::int64_t>(v0 ^ v1 ^ v2 ^ v3);
    return hash == -1 ? -2 : hash;
}

namespace {

constexpr std::string_view kSignatureEnd = "\n--\n\n";

/// The C function of a binding-layer function found in a class's dictionary (a method, a static
/// method or a plain function), or nullptr for anything else.
PyObject* binding_function(py::handle entry) {
    PyObject* function = entry.ptr();
    if (PyInstanceMethod_Check(function)) function = PyInstanceMethod_GET_FUNCTION(function);
    if (Py_TYPE(function) == &PyStaticMethod_Type) {
        py::object inner = py::reinterpret_borrow<py::object>(entry).attr("__func__");
        function = inner.ptr();  // the static method object keeps it alive
    }
    if (!PyCFunction_Check(function)) return nullptr;
    PyObject* self = PyCFunction_GET_SELF(function);
    if (self == nullptr || !PyCapsule_CheckExact(self) ||
        !py::detail::is_function_record_capsule(py::reinterpret_borrow<py::capsule>(self)))
        return nullptr;
    return function;
}

py::detail::function_record& record_of(PyObject* function) {
    return *py::reinterpret_borrow<py::capsule>(PyCFunction_GET_SELF(function))
                .get_pointer<py::detail::function_record>();
}

/// CPython reads a function's text signature and docstring from one text: "name(params)", the
/// separator, then the docstring.
std::string_view internal_doc(PyObject* function) {
    const char* doc = reinterpret_cast<PyCFunctionObject*>(function)->m_ml->ml_doc;
    return doc ? std::string_view(doc) : std::string_view();
}

void set_internal_doc(PyObject* function, const std::string& text) {
    auto* method = reinterpret_cast<PyCFunctionObject*>(function)->m_ml;
    char* copy = strdup(text.c_str());  // freed by the binding layer with its record, as its own
    if (copy == nullptr) throw std::bad_alloc();
    std::free(const_cast<char*>(method->ml_doc));
    method->ml_doc = copy;
}

/// "name(self, a, b=None)" from the arguments the function was bound with, or nothing where some
/// of them are unnamed (the function reads them itself).
std::optional<std::string> bound_signature(const char* name, const py::detail::function_record& record) {
    std::vector<std::string> params;
    if (record.is_method) params.emplace_back("self");
    for (std::size_t i = record.is_method && !record.args.empty() ? 1 : 0; i < record.args.size(); ++i) {
        const auto& arg = record.args[i];
        std::string param = arg.name;
        if (arg.value) param += "=" + std::string(py::repr(arg.value));
        params.push_back(std::move(param));
    }
    if (params.size() != record.nargs) return std::nullopt;
    std::string out = std::string(name) + "(";
    for (std::size_t i = 0; i < params.size(); ++i) out += (i ? ", " : "") + params[i];
    return out + ")";
}

py::dict class_dict(py::handle cls) {
    return py::reinterpret_borrow<py::dict>(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict);
}

std::string signature_part(std::string_view doc) {
    const auto end = doc.find(kSignatureEnd);
    return end == std::string_view::npos ? std::string() : std::string(doc.substr(0, end));
}

}  // namespace

void describe(py::handle cls, std::string_view module) {
    const std::string class_name = py::str(cls.attr("__name__"));
    const std::string prefix = std::string(module) + "." + class_name;
    if (const char* doc = stub_doc(prefix)) cls.attr("__doc__") = py::str(doc);
    for (auto [key, entry] : class_dict(cls)) {
        const std::string name = py::str(key);
        const char* doc = stub_doc(prefix + "." + name);
        if (PyObject* function = binding_function(entry)) {
            auto signature = bound_signature(name.c_str(), record_of(function));
            const std::string text = signature ? *signature : signature_part(internal_doc(function));
            if (text.empty() && doc == nullptr) continue;
            const std::string docstring = doc ? doc : "";
            set_internal_doc(function, text.empty() ? docstring : text + std::string(kSignatureEnd) + docstring);
        } else if (doc != nullptr && PyObject_TypeCheck(entry.ptr(), &PyProperty_Type)) {
            entry.attr("__doc__") = py::str(doc);
        }
    }
}

void describe_constructor(py::handle cls, std::span<const char* const> names, std::size_t required) {
    PyObject* function = binding_function(class_dict(cls)["__init__"]);
    if (function == nullptr) base::stop("a constructor to describe is not a binding function");
    std::string text = "__init__(self";
    for (std::size_t i = 0; i < names.size(); ++i) text += std::string(", ") + names[i] + (i < required ? "" : "=None");
    set_internal_doc(function, text + ")" + std::string(kSignatureEnd));
}

void add_class(py::module_ module, py::handle cls) {
    if (!py::hasattr(module, "__all__")) module.attr("__all__") = py::list();
    const std::string name = py::str(cls.attr("__name__"));
    if (PyList_Append(module.attr("__all__").ptr(), py::str(name).ptr()) != 0) {
        PyErr_Clear();
        base::stop("could not append __name__ to __all__");
    }
    module.attr(name.c_str()) = cls;
    describe(cls, std::string(py::str(module.attr("__name__"))));
}

}  // namespace korvane::bindings::python
