#pragma once
// Conversions between Python objects and the field types of the model records, and the
// argument binding of constructors. Every failure raises the Python exception Python
// users expect (TypeError, OverflowError, ValueError) with a short message.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pybind11/pybind11.h>

#include "base/defect.hpp"
#include "bindings/python/utc_time.hpp"

namespace korvane::bindings::python {

namespace py = pybind11;

/// Sets a Python exception of `kind` and unwinds to the binding boundary.
[[noreturn]] void raise(PyObject* kind, const std::string& message);

/// The short type name of an object ("int", "Symbol").
std::string type_name(py::handle obj);

/// TypeError "'<type>' object cannot be converted to '<target>'".
[[noreturn]] void raise_cannot_convert(py::handle obj, std::string_view target);

/// Re-raises the pending Python error of a failed argument conversion with
/// "argument '<name>': " put in front of its message (same exception type).
[[noreturn]] void raise_for_argument(const char* name, py::error_already_set& error);

/// The same with "attribute '<name>': ", for a value an attribute's setter refused.
[[noreturn]] void raise_for_attribute(const char* name, py::error_already_set& error);

/// Marks a C++ type as a Python model class (enum or record) bound with pybind11.
template <class T>
struct ModelClass {
    static constexpr bool value = false;
};

template <class T>
struct Convert;

/// Runs `convert`, naming argument `name` in the TypeError of a failure.
template <class F>
auto argument(const char* name, F convert) {
    try {
        return convert();
    } catch (py::error_already_set& error) {
        raise_for_argument(name, error);
    }
}

/// Converts argument `name` to T, naming it in the TypeError of a failure.
template <class T>
T model_argument(const char* name, py::handle value) {
    return argument(name, [&] { return Convert<T>::from_py(value); });
}

/// The binding record of a model class, looked up once (requests convert models on every call).
template <class T>
const py::detail::type_info* model_type_info() {
    static const py::detail::type_info* info = nullptr;
    if (info == nullptr) info = py::detail::get_type_info(typeid(T), true);
    return info;
}

/// The value held by an instance of a model class. An instance made without its
/// constructor (through a base class's __new__) holds none and is refused with TypeError.
template <class T>
T& value_of(py::handle obj) {
    const auto* info = model_type_info<T>();
    if (!obj || !PyObject_TypeCheck(obj.ptr(), info->type)) raise_cannot_convert(obj, ModelClass<T>::name);
    auto* instance = reinterpret_cast<py::detail::instance*>(obj.ptr());
    auto holder = instance->get_value_and_holder(info, false);
    if (!holder.vh || !holder.value_ptr() || !holder.holder_constructed())
        raise(PyExc_TypeError, std::string(ModelClass<T>::name) + " object is not initialised");
    return *holder.template value_ptr<T>();
}

/// True when instances of the bound class `T` hold their value in a unique_ptr, as
/// new_instance makes them.
template <class T>
bool has_default_holder() {
    static const bool found = py::detail::get_type_info(typeid(T), true)->default_holder;
    return found;
}

/// A new Python object of the bound class `T` holding `value`: made as the binding layer's cast
/// and the class's init_instance make it (the value moved in, its unique_ptr holder, the
/// instance registered), with the class's binding record looked up once and no search for an
/// object already holding the value's address (a new value has none). `held` is set to where
/// the value lives.
template <class T>
py::object new_instance(T value, T** held = nullptr) {
    static const py::detail::type_info* type = [] {
        const auto* found = py::detail::get_type_info(typeid(T), true);
        if (!found->default_holder) base::stop("a class made in place holds its value in another way");
        return found;
    }();
    auto made = py::reinterpret_steal<py::object>(py::detail::make_new_instance(type->type));
    auto* instance = reinterpret_cast<py::detail::instance*>(made.ptr());
    py::detail::value_and_holder slot(instance, type, 0, 0);
    slot.value_ptr() = new T(std::move(value));
    instance->owned = true;
    py::detail::register_instance(instance, slot.value_ptr(), type);
    slot.set_instance_registered();
    new (std::addressof(slot.holder<std::unique_ptr<T>>())) std::unique_ptr<T>(slot.value_ptr<T>());
    slot.set_holder_constructed();
    if (held) *held = slot.value_ptr<T>();
    return made;
}

double float_from_py(py::handle obj);
/// Only a `float` object (or a subclass): an `int` is refused.
double exact_float_from_py(py::handle obj);
std::uint64_t u64_from_py(py::handle obj);
std::int64_t i64_from_py(py::handle obj);
std::uint16_t u16_from_py(py::handle obj);
bool bool_from_py(py::handle obj);
std::string str_from_py(py::handle obj);
UtcTime utc_time_from_py(py::handle obj);
py::object utc_time_to_py(const UtcTime& time);
/// Checks the object is a sequence other than `str`.
void check_sequence(py::handle obj);
void check_dict(py::handle obj);

template <>
struct Convert<double> {
    static double from_py(py::handle obj) { return float_from_py(obj); }
    static py::object to_py(double v) { return py::float_(v); }
};
template <>
struct Convert<std::uint64_t> {
    static std::uint64_t from_py(py::handle obj) { return u64_from_py(obj); }
    static py::object to_py(std::uint64_t v) { return py::int_(v); }
};
template <>
struct Convert<std::int64_t> {
    static std::int64_t from_py(py::handle obj) { return i64_from_py(obj); }
    static py::object to_py(std::int64_t v) { return py::int_(v); }
};
template <>
struct Convert<std::uint16_t> {
    static std::uint16_t from_py(py::handle obj) { return u16_from_py(obj); }
    static py::object to_py(std::uint16_t v) { return py::int_(v); }
};
template <>
struct Convert<bool> {
    static bool from_py(py::handle obj) { return bool_from_py(obj); }
    static py::object to_py(bool v) { return py::bool_(v); }
};
template <>
struct Convert<std::string> {
    static std::string from_py(py::handle obj) { return str_from_py(obj); }
    static py::object to_py(const std::string& v) { return py::str(v); }
};
template <>
struct Convert<UtcTime> {
    static UtcTime from_py(py::handle obj) { return utc_time_from_py(obj); }
    static py::object to_py(const UtcTime& v) { return utc_time_to_py(v); }
};

template <class T>
struct Convert<std::optional<T>> {
    static std::optional<T> from_py(py::handle obj) {
        if (!obj || obj.is_none()) return std::nullopt;
        return Convert<T>::from_py(obj);
    }
    static py::object to_py(const std::optional<T>& v) { return v ? Convert<T>::to_py(*v) : py::none(); }
};

template <class T>
struct Convert<std::vector<T>> {
    static std::vector<T> from_py(py::handle obj) {
        check_sequence(obj);
        const Py_ssize_t size = PySequence_Size(obj.ptr());
        if (size < 0) throw py::error_already_set();
        std::vector<T> out;
        out.reserve(static_cast<std::size_t>(size));
        for (Py_ssize_t i = 0; i < size; ++i) {
            py::object item = py::reinterpret_steal<py::object>(PySequence_GetItem(obj.ptr(), i));
            if (!item) throw py::error_already_set();
            out.push_back(Convert<T>::from_py(item));
        }
        return out;
    }
    static py::object to_py(const std::vector<T>& v) {
        py::list out(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) out[i] = Convert<T>::to_py(v[i]);
        return out;
    }
};

template <class Map>
struct ConvertStringMap {
    using T = typename Map::mapped_type;
    static Map from_py(py::handle obj) {
        check_dict(obj);
        Map out;
        for (auto [key, value] : py::reinterpret_borrow<py::dict>(obj))
            out.insert_or_assign(str_from_py(key), Convert<T>::from_py(value));
        return out;
    }
    static py::object to_py(const Map& m) {
        py::dict out;
        for (const auto& [key, value] : m) out[py::str(key)] = Convert<T>::to_py(value);
        return out;
    }
};
template <class T>
struct Convert<std::map<std::string, T>> : ConvertStringMap<std::map<std::string, T>> {};
template <class T>
struct Convert<std::unordered_map<std::string, T>> : ConvertStringMap<std::unordered_map<std::string, T>> {};

/// Enums and records of the model classes: only an instance of exactly that class is
/// taken, and it is copied; reading hands out a new instance holding a copy.
template <class T>
    requires ModelClass<T>::value
struct Convert<T> {
    static T from_py(py::handle obj) {
        return value_of<T>(obj);
    }
    static py::object to_py(const T& v) {
        if (has_default_holder<T>()) return new_instance(T(v));
        return py::reinterpret_steal<py::object>(py::detail::type_caster_generic::cast(
            &v, py::return_value_policy::copy, py::handle(), model_type_info<T>(),
            [](const void* from) -> void* { return new T(*static_cast<const T*>(from)); }, nullptr));
    }
    static py::object to_py(T&& v) {
        if (has_default_holder<T>()) return new_instance(std::move(v));
        return to_py(static_cast<const T&>(v));
    }
};

/// Constructor arguments matched to their parameters: positional first, then keywords.
/// Raises TypeError in Python's usual wording for too many, missing, unexpected or
/// doubled arguments. An absent optional argument is a null handle.
class Arguments {
public:
    Arguments(const char* function, std::span<const char* const> names, std::size_t required,
              const py::args& args, const py::kwargs& kwargs);

    py::handle operator[](std::size_t index) const { return values_[index]; }

    /// Converts argument `index`, naming the argument in a failure.
    template <class T>
    T get(std::size_t index) const {
        return model_argument<T>(names_[index], values_[index]);
    }

    /// Converts argument `index` with `convert`, naming the argument in a failure.
    template <class F>
    auto get_with(std::size_t index, F convert) const -> decltype(convert(py::handle())) {
        return argument(names_[index], [&] { return convert(values_[index]); });
    }

private:
    std::span<const char* const> names_;
    std::vector<py::handle> values_;
};

}  // namespace korvane::bindings::python
