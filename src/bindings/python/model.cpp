#include "bindings/python/model.hpp"

#include <cstring>

#include "base/defect.hpp"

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

void add_class(py::module_ module, py::handle cls) {
    if (!py::hasattr(module, "__all__")) module.attr("__all__") = py::list();
    const std::string name = py::str(cls.attr("__name__"));
    if (PyList_Append(module.attr("__all__").ptr(), py::str(name).ptr()) != 0) {
        PyErr_Clear();
        base::stop("could not append __name__ to __all__");
    }
    module.attr(name.c_str()) = cls;
}

}  // namespace korvane::bindings::python
