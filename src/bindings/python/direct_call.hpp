#pragma once
// Calls of a bound method with its arguments by position, straight to the C++ function: the
// binding layer's dispatch (argument tuple, call record, loaders) is skipped for the calls a
// strategy makes on every row. Any other call (keywords, a wrong count, another self) takes the
// binding layer's own path, so what it accepts, answers and raises stays the same.
#include <array>
#include <cstddef>
#include <utility>

#include <pybind11/pybind11.h>

namespace korvane::bindings::python {

namespace py = pybind11;

/// Within a catch block: sets the exception being handled as Python's current error, as the
/// binding layer's dispatch does (its error, else the registered translators').
inline void set_error_from_current_exception() {
    try {
        throw;
    } catch (py::error_already_set& error) {
        error.restore();
    } catch (...) {
        if (!py::detail::apply_exception_translators(py::detail::get_local_internals().registered_exception_translators) &&
            !py::detail::apply_exception_translators(py::detail::get_internals().registered_exception_translators))
            PyErr_SetString(PyExc_SystemError, "Exception escaped from default exception translator!");
    }
}

namespace direct_call_detail {

/// The value of `object` when it is an initialised instance of exactly the bound class `Self`.
template <class Self>
Self* exact_instance(PyObject* object) {
    static const py::detail::type_info* type = py::detail::get_type_info(typeid(Self), true);
    if (Py_TYPE(object) != type->type) return nullptr;
    auto holder = reinterpret_cast<py::detail::instance*>(object)->get_value_and_holder(type, false);
    if (!holder.vh || !holder.value_ptr() || !holder.holder_constructed()) return nullptr;
    return holder.template value_ptr<Self>();
}

/// The binding layer's own call of `callable` (its tuple-and-dict entry).
inline PyObject* dispatched(PyObject* callable, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    const Py_ssize_t count = PyVectorcall_NARGS(nargsf);
    auto positional = py::reinterpret_steal<py::object>(PyTuple_New(count));
    if (!positional) return nullptr;
    for (Py_ssize_t i = 0; i < count; ++i) PyTuple_SET_ITEM(positional.ptr(), i, Py_NewRef(args[i]));
    py::object keywords;
    if (kwnames != nullptr) {
        keywords = py::reinterpret_steal<py::object>(PyDict_New());
        if (!keywords) return nullptr;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames); ++i)
            if (PyDict_SetItem(keywords.ptr(), PyTuple_GET_ITEM(kwnames, i), args[count + i]) != 0) return nullptr;
    }
    return PyCFunction_Type.tp_call(callable, positional.ptr(), keywords.ptr());
}

template <auto Function, std::size_t Required, class Self, class... Handles, std::size_t... I>
PyObject* call(PyObject* callable, PyObject* const* args, std::size_t nargsf, PyObject* kwnames,
               std::index_sequence<I...>) {
    constexpr std::size_t total = sizeof...(Handles);
    const auto count = static_cast<std::size_t>(PyVectorcall_NARGS(nargsf));
    Self* self = nullptr;
    if (kwnames == nullptr && count >= 1 + Required && count <= 1 + total) self = exact_instance<Self>(args[0]);
    if (self == nullptr) return dispatched(callable, args, nargsf, kwnames);
    try {
        // Absent trailing arguments take their default, None.
        const std::array<py::handle, total> given{py::handle(1 + I < count ? args[1 + I] : Py_None)...};
        return Function(*self, given[I]...).release().ptr();
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

template <auto Function, std::size_t Required, class F>
struct Direct;

template <auto Function, std::size_t Required, class Self, class... Handles>
struct Direct<Function, Required, py::object (*)(const Self&, Handles...)> {
    static PyObject* vectorcall(PyObject* callable, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
        return call<Function, Required, Self, Handles...>(callable, args, nargsf, kwnames,
                                                          std::index_sequence_for<Handles...>());
    }
};

}  // namespace direct_call_detail

/// Lets calls of `cls`'s method `name`, bound from `Function` (a function of the instance and
/// py::handle arguments, the ones after the first `Required` defaulting to None), go straight to
/// it when made with `self` and the arguments by position.
template <auto Function, std::size_t Required, class Class>
void call_directly(Class& cls, const char* name) {
    py::object method = cls.attr(name);
    if (PyInstanceMethod_Check(method.ptr()))
        method = py::reinterpret_borrow<py::object>(PyInstanceMethod_GET_FUNCTION(method.ptr()));
    if (!PyCFunction_Check(method.ptr()) || (PyCFunction_GET_FLAGS(method.ptr()) & METH_VARARGS) == 0)
        py::pybind11_fail(std::string("a method to call directly is not a binding function: ") + name);
    reinterpret_cast<PyCFunctionObject*>(method.ptr())->vectorcall =
        &direct_call_detail::Direct<Function, Required, decltype(Function)>::vectorcall;
}

}  // namespace korvane::bindings::python
