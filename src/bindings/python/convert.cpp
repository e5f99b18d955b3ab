#include "bindings/python/convert.hpp"

#include <chrono>
#include <limits>

#include <datetime.h>
#include <fmt/format.h>

namespace korvane::bindings::python {

namespace {

void ensure_datetime_api() {
    if (!PyDateTimeAPI) {
        PyDateTime_IMPORT;
        if (!PyDateTimeAPI) throw py::error_already_set();
    }
}

std::string quoted_list(std::span<const std::string> names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        out += "'" + names[i] + "'";
    }
    return out;
}

}  // namespace

void raise(PyObject* kind, const std::string& message) {
    PyErr_SetString(kind, message.c_str());
    throw py::error_already_set();
}

std::string type_name(py::handle obj) {
    if (!obj) return "NoneType";
    return py::str(py::type::handle_of(obj).attr("__name__"));
}

void raise_cannot_convert(py::handle obj, std::string_view target) {
    raise(PyExc_TypeError, fmt::format("'{}' object cannot be converted to '{}'", type_name(obj), target));
}

namespace {
[[noreturn]] void raise_naming(std::string_view what, const char* name, py::error_already_set& error) {
    const std::string message = py::str(error.value());
    const py::object kind = error.type();
    raise(kind.ptr(), fmt::format("{} '{}': {}", what, name, message));
}
}  // namespace

void raise_for_argument(const char* name, py::error_already_set& error) { raise_naming("argument", name, error); }

void raise_for_attribute(const char* name, py::error_already_set& error) { raise_naming("attribute", name, error); }

double float_from_py(py::handle obj) {
    const double value = PyFloat_AsDouble(obj.ptr());
    if (value == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return value;
}

double exact_float_from_py(py::handle obj) {
    if (!PyFloat_Check(obj.ptr())) raise_cannot_convert(obj, "PyFloat");
    return PyFloat_AS_DOUBLE(obj.ptr());
}

namespace {
py::object index_of(py::handle obj) {
    py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(obj.ptr()));
    if (!index) throw py::error_already_set();
    return index;
}
}  // namespace

namespace {
// An int from 0 to `max`; OverflowError naming the value and the range otherwise.
std::uint64_t unsigned_up_to(py::handle obj, std::uint64_t max) {
    const py::object index = index_of(obj);
    const unsigned long long value = PyLong_AsUnsignedLongLong(index.ptr());
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
        PyErr_Clear();
    } else if (value <= max) {
        return value;
    }
    std::string shown = "the value";
    if (auto text = py::reinterpret_steal<py::object>(PyObject_Str(index.ptr()))) shown = py::str(text);
    else PyErr_Clear();  // too many digits to write
    raise(PyExc_OverflowError, fmt::format("{} is out of range: an int from 0 to {} is expected", shown, max));
}
}  // namespace

std::uint64_t u64_from_py(py::handle obj) { return unsigned_up_to(obj, std::numeric_limits<std::uint64_t>::max()); }

std::int64_t i64_from_py(py::handle obj) {
    const py::object index = index_of(obj);
    const long long value = PyLong_AsLongLong(index.ptr());
    if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
    return value;
}

std::uint16_t u16_from_py(py::handle obj) {
    return static_cast<std::uint16_t>(unsigned_up_to(obj, std::numeric_limits<std::uint16_t>::max()));
}

bool bool_from_py(py::handle obj) {
    if (!PyBool_Check(obj.ptr())) raise_cannot_convert(obj, "PyBool");
    return obj.ptr() == Py_True;
}

std::string str_from_py(py::handle obj) {
    if (!PyUnicode_Check(obj.ptr())) raise_cannot_convert(obj, "PyString");
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(obj.ptr(), &size);
    if (!data) throw py::error_already_set();
    return std::string(data, static_cast<std::size_t>(size));
}

UtcTime utc_time_from_py(py::handle obj) {
    ensure_datetime_api();
    if (!PyDateTime_Check(obj.ptr())) raise_cannot_convert(obj, "PyDateTime");
    PyObject* zone = PyDateTime_DATE_GET_TZINFO(obj.ptr());
    const int is_utc = zone == Py_None ? 0 : PyObject_RichCompareBool(zone, PyDateTime_TimeZone_UTC, Py_EQ);
    if (is_utc < 0) throw py::error_already_set();
    if (is_utc == 0) raise(PyExc_TypeError, "Not datetime.timezone.utc");

    using namespace std::chrono;
    const year_month_day date{year{PyDateTime_GET_YEAR(obj.ptr())},
                              month{static_cast<unsigned>(PyDateTime_GET_MONTH(obj.ptr()))},
                              day{static_cast<unsigned>(PyDateTime_GET_DAY(obj.ptr()))}};
    if (!date.ok()) raise(PyExc_ValueError, "invalid or out-of-range date");
    const std::int64_t days_since_epoch = sys_days{date}.time_since_epoch().count();
    const std::int64_t second_of_day = PyDateTime_DATE_GET_HOUR(obj.ptr()) * 3600 +
                                       PyDateTime_DATE_GET_MINUTE(obj.ptr()) * 60 +
                                       PyDateTime_DATE_GET_SECOND(obj.ptr());
    return UtcTime{days_since_epoch * 86400 + second_of_day,
                   static_cast<std::uint32_t>(PyDateTime_DATE_GET_MICROSECOND(obj.ptr())) * 1000u};
}

py::object utc_time_to_py(const UtcTime& time) {
    ensure_datetime_api();
    using namespace std::chrono;
    const std::int64_t day_index = UtcTime::floor_div(time.seconds, 86400);
    const std::int64_t second_of_day = time.seconds - day_index * 86400;
    const year_month_day date{sys_days{days{day_index}}};
    PyObject* result = PyDateTimeAPI->DateTime_FromDateAndTime(
        static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
        static_cast<int>(static_cast<unsigned>(date.day())), static_cast<int>(second_of_day / 3600),
        static_cast<int>(second_of_day / 60 % 60), static_cast<int>(second_of_day % 60),
        static_cast<int>(time.nanos / 1000), PyDateTime_TimeZone_UTC, PyDateTimeAPI->DateTimeType);
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

void check_sequence(py::handle obj) {
    if (PyUnicode_Check(obj.ptr())) raise(PyExc_TypeError, "Can't extract `str` to `Vec`");
    if (!PySequence_Check(obj.ptr())) raise_cannot_convert(obj, "Sequence");
}

void check_dict(py::handle obj) {
    if (!PyDict_Check(obj.ptr())) raise_cannot_convert(obj, "PyDict");
}

Arguments::Arguments(const char* function, std::span<const char* const> names, std::size_t required,
                     const py::args& args, const py::kwargs& kwargs)
    : names_(names), values_(names.size()) {
    const std::size_t given = args.size();
    if (given > names.size()) {
        const std::string takes = required == names.size()
                                      ? std::to_string(names.size())
                                      : fmt::format("from {} to {}", required, names.size());
        raise(PyExc_TypeError, fmt::format("{}() takes {} positional argument{} but {} {} given", function, takes,
                                           names.size() == 1 ? "" : "s", given, given == 1 ? "was" : "were"));
    }
    for (std::size_t i = 0; i < given; ++i) values_[i] = args[i];
    for (auto [key, value] : kwargs) {
        const std::string name = py::str(key);
        std::size_t index = 0;
        while (index < names.size() && name != names[index]) ++index;
        if (index == names.size())
            raise(PyExc_TypeError, fmt::format("{}() got an unexpected keyword argument '{}'", function, name));
        if (values_[index])
            raise(PyExc_TypeError, fmt::format("{}() got multiple values for argument '{}'", function, name));
        values_[index] = value;
    }
    std::vector<std::string> missing;
    for (std::size_t i = 0; i < required; ++i)
        if (!values_[i]) missing.emplace_back(names[i]);
    if (!missing.empty())
        raise(PyExc_TypeError, fmt::format("{}() missing {} required positional argument{}: {}", function,
                                           missing.size(), missing.size() == 1 ? "" : "s", quoted_list(missing)));
}

}  // namespace korvane::bindings::python
