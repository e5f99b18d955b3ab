// Test seam: the domain form of a Python record, as the runtime would receive it, shown as
// its debug text. Reached from tests through ctypes (with the interpreter lock held); not
// part of the Python API.
#include <string>
#include <string_view>

#include "base/defect.hpp"
#include "bindings/python/models/domain.hpp"
#include "bindings/python/models/specs.hpp"

namespace {

namespace m = korvane::bindings::python::models;
using korvane::bindings::python::Convert;

/// "ok: <debug text>", "error: <message>" or "stop: <message>".
std::string domain_text(std::string_view kind, pybind11::handle record) {
    try {
        if (kind == "OrderParams") return "ok: " + m::to_domain(Convert<m::OrderParams>::from_py(record)).debug();
        if (kind == "RuntimeConfig") {
            auto converted = m::from_runtime_config(Convert<m::RuntimeConfig>::from_py(record));
            if (!converted) return "error: " + converted.error().message();
            return "ok: " + converted->debug();
        }
    } catch (const base::Defect& defect) {
        return std::string("stop: ") + defect.what();
    }
    korvane::bindings::python::raise(PyExc_KeyError, std::string(kind));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* korvane_testing_domain_text(const char* kind,
                                                                                         PyObject* record) {
    try {
        return pybind11::str(domain_text(kind, record)).release().ptr();
    } catch (pybind11::error_already_set& error) {
        error.restore();
    }
    return nullptr;
}
