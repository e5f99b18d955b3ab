#pragma once
// The machinery shared by every model class: enum classes and record classes are each
// declared once as a table (values, or fields with their JSON keys and docstrings), and
// bound to Python from that table. Python sees final classes of module "builtins"
// without instance dictionary, copying getters, converting setters, no deleters, and
// their compact JSON text as repr and str; their docstrings are the type stubs'.
//
// For the rest of the module: Convert<T>::to_py makes a new Python object holding a copy
// of a value, Convert<T>::from_py takes a copy out of an instance (TypeError otherwise),
// py::isinstance<T> checks one. Classes of other modules are made with new_class and
// no_constructor and registered with add_class.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include <pybind11/pybind11.h>

#include "bindings/python/convert.hpp"
#include "bindings/python/json_form.hpp"

namespace korvane::bindings::python {

// ---- enums -------------------------------------------------------------------------

struct EnumEntry {
    const char* attribute;  // Python attribute (camel case)
    const char* json;       // JSON name
};

/// Specialise per enum class: `name`, `entries` (in declaration order) and `hashable`.
template <class E>
struct EnumSpec {
    static constexpr bool defined = false;
};

template <class E>
concept ModelEnum = EnumSpec<E>::defined;

template <ModelEnum E>
struct ModelClass<E> {
    static constexpr bool value = true;
    static constexpr const char* name = EnumSpec<E>::name;
};

template <ModelEnum E>
const char* json_name(E value) {
    return EnumSpec<E>::entries[static_cast<std::size_t>(value)].json;
}

template <ModelEnum E>
struct JsonOf<E> {
    static Json write(E value) { return to_json(std::string(json_name(value))); }
};

// ---- records -----------------------------------------------------------------------

template <class R, class T>
struct Field {
    const char* name;     // Python attribute
    const char* key;      // JSON key
    T R::*member;
    const char* doc;      // attribute docstring or nullptr
    Json (*json)(const T&);
    bool (*unset)(const T&) = nullptr;  // when it holds: the text form leaves the key out
};

template <class R, class T>
constexpr Field<R, T> field(const char* name, const char* key, T R::*member, const char* doc = nullptr,
                            Json (*json)(const T&) = &to_json<T>) {
    return {name, key, member, doc, json};
}

/// A text field that the text form names only when it is not empty: one added to a record whose
/// text form callers already read, so that the form stays as it was wherever the field is unused.
template <class R>
constexpr Field<R, std::string> field_when_set(const char* name, const char* key, std::string R::*member,
                                               const char* doc) {
    return {name, key, member, doc, &to_json<std::string>, [](const std::string& text) { return text.empty(); }};
}

/// Specialise per record class: `name`, `json_repr` (false: Python's default object text)
/// and `fields` (a tuple of `field(...)` in declaration order).
template <class R>
struct RecordSpec {
    static constexpr bool defined = false;
};

template <class R>
concept ModelRecord = RecordSpec<R>::defined;

template <ModelRecord R>
struct ModelClass<R> {
    static constexpr bool value = true;
    static constexpr const char* name = RecordSpec<R>::name;
};

template <ModelRecord R>
struct JsonOf<R> {
    static Json write(const R& record) {
        Json out = Json::object();
        auto write_field = [&](const auto& f) {
            const auto& value = record.*(f.member);
            if (f.key && !(f.unset && f.unset(value))) out.push(f.key, f.json(value));
        };
        std::apply([&](const auto&... f) { (write_field(f), ...); }, RecordSpec<R>::fields);
        return out;
    }
};

// ---- binding -----------------------------------------------------------------------

namespace detail {
/// A throwaway module named "builtins" under which the classes are created, so that
/// Python reports their module as "builtins"; module initialisers add them where needed.
py::handle class_scope();
py::object make_property(py::cpp_function getter, py::cpp_function setter, const char* doc);
[[noreturn]] void raise_no_constructor();
}  // namespace detail

namespace detail {
/// Takes away the weak-reference slot pybind11 gives every instance: model objects have none.
void without_weak_references(py::handle cls);
}  // namespace detail

template <class T>
py::class_<T> new_class(const char* name) {
    py::options options;
    options.disable_function_signatures();
    return py::class_<T>(detail::class_scope(), name, py::is_final());
}

/// Makes calling the class raise TypeError "No constructor defined".
template <class T>
void no_constructor(py::class_<T>& cls) {
    cls.def(py::init([](const py::args&, const py::kwargs&) -> T* { detail::raise_no_constructor(); }));
}

/// The hash of a hashable enum value: SipHash-1-3 (zero key) of its index as eight
/// little-endian bytes, read as a signed number; -1 becomes -2.
std::int64_t enum_hash(std::uint64_t index);

template <ModelEnum E>
py::class_<E> bind_enum() {
    py::options options;
    options.disable_function_signatures();
    auto cls = new_class<E>(EnumSpec<E>::name);
    detail::without_weak_references(cls);
    no_constructor(cls);
    for (std::size_t i = 0; i < EnumSpec<E>::entries.size(); ++i)
        cls.attr(EnumSpec<E>::entries[i].attribute) = py::cast(static_cast<E>(i));
    cls.def("__int__", [](py::handle self) { return static_cast<int>(value_of<E>(self)); });
    auto compare = [](py::handle self_object, py::handle other, bool want_equal) -> py::object {
        const E self = value_of<E>(self_object);
        std::optional<bool> equal;
        if (py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(other.ptr()))) {
            const long long number = PyLong_AsLongLong(index.ptr());
            if (number == -1 && PyErr_Occurred()) {
                PyErr_Clear();
            } else {
                equal = number == static_cast<long long>(self);
            }
        } else {
            PyErr_Clear();
        }
        if (!equal && py::isinstance<E>(other)) equal = value_of<E>(other) == self;
        if (!equal) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        return py::bool_(*equal == want_equal);
    };
    cls.def("__eq__", [compare](py::handle self, py::handle other) { return compare(self, other, true); });
    cls.def("__ne__", [compare](py::handle self, py::handle other) { return compare(self, other, false); });
    if constexpr (EnumSpec<E>::hashable) {
        cls.def("__hash__", [](py::handle self) { return enum_hash(static_cast<std::uint64_t>(value_of<E>(self))); });
    }
    cls.def("__repr__", [](py::handle self) { return json_text(to_json(value_of<E>(self))); });
    return cls;
}

/// A readable and writable attribute: the getter hands out a copy, the setter converts
/// the new value before replacing the field, deleting is refused.
template <class R, class T>
void bind_field(py::class_<R>& cls, const Field<R, T>& f) {
    cls.attr(f.name) = detail::make_property(
        py::cpp_function([member = f.member](py::handle self) { return Convert<T>::to_py(value_of<R>(self).*member); }),
        py::cpp_function([member = f.member, name = f.name](py::handle self, py::handle value) {
            R& record = value_of<R>(self);
            try {
                record.*member = Convert<T>::from_py(value);
            } catch (py::error_already_set& error) {
                // A number out of range names the attribute; other refusals keep their own text.
                if (!error.matches(PyExc_OverflowError)) throw;
                raise_for_attribute(name, error);
            }
        }),
        f.doc);
}

template <ModelRecord R>
py::class_<R> bind_record() {
    py::options options;
    options.disable_function_signatures();
    auto cls = new_class<R>(RecordSpec<R>::name);
    detail::without_weak_references(cls);
    std::apply([&](const auto&... f) { (bind_field(cls, f), ...); }, RecordSpec<R>::fields);
    if constexpr (RecordSpec<R>::json_repr) {
        cls.def("__repr__", [](py::handle self) { return json_text(to_json(value_of<R>(self))); });
    }
    return cls;
}

/// Gives `cls` and what is bound on it the docstrings the type stubs give them (`module` is the
/// class's module: "models", "runtime" or "trader"), and each method a text signature made from
/// the arguments it was bound with, so that help() and inspect.signature show what it takes.
void describe(py::handle cls, std::string_view module);

/// The text signature of a constructor that reads its arguments itself: `names` in order, those
/// after the first `required` defaulting to None.
void describe_constructor(py::handle cls, std::span<const char* const> names, std::size_t required);

/// Adds a class to a module: appends its name to `__all__`, sets the attribute and describes
/// the class (above).
void add_class(py::module_ module, py::handle cls);

}  // namespace korvane::bindings::python
