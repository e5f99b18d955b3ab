// The extension module `korvane`: importing it installs the log bridge and creates the
// submodules `models`, `trader` and `runtime`, registered in sys.modules under their
// dotted names. Every module definition is initialised at most once per process.
#include <atomic>
#include <string>

#include <fmt/format.h>
#include <pybind11/pybind11.h>

#include "base/defect.hpp"
#include "bindings/python/log_bridge.hpp"
#include "bindings/python/model.hpp"
#include "bindings/python/models/models.hpp"
#include "bindings/python/modules.hpp"

namespace korvane::bindings::python {

namespace {

struct ModuleDefinition {
    PyModuleDef def;
    void (*initialise)(py::module_);
    std::atomic<bool> initialised{false};
};

void initialise_korvane(py::module_ module);

// m_size 0: a second import in the process runs the entry point again (and fails),
// instead of silently copying the first module's contents.
constexpr PyModuleDef module_def(const char* name, const char* doc) {
    PyModuleDef def{PyModuleDef_HEAD_INIT, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr};
    def.m_name = name;
    def.m_doc = doc;
    return def;
}

ModuleDefinition korvane_module{module_def("korvane", "The main korvane module exported to Python."),
                                &initialise_korvane};
ModuleDefinition models_module{module_def("models", ""), &models::init_models};
ModuleDefinition trader_module{module_def("trader", ""), &init_trader};
ModuleDefinition runtime_module{module_def("runtime", ""), &init_runtime};

py::module_ make_module(ModuleDefinition& definition) {
    auto module = py::reinterpret_steal<py::module_>(PyModule_Create(&definition.def));
    if (!module) throw py::error_already_set();
    if (definition.initialised.exchange(true))
        raise(PyExc_ImportError, fmt::format("module '{}' may be initialised only once per interpreter process",
                                             definition.def.m_name));
    definition.initialise(module);
    return module;
}

void add_submodule(py::module_& parent, ModuleDefinition& definition) {
    py::module_ submodule;
    try {
        submodule = make_module(definition);
    } catch (py::error_already_set& error) {
        base::stop(fmt::format("failed to wrap pymodule: {}", error.what()));
    }
    const std::string name = py::str(submodule.attr("__name__"));
    if (!py::hasattr(parent, "__all__")) parent.attr("__all__") = py::list();
    parent.attr("__all__").cast<py::list>().append(name);
    parent.attr(name.c_str()) = submodule;
}

void initialise_korvane(py::module_ module) {
    // What korvane imports as it is first used is imported by whichever thread uses it first (the
    // listens' Python side by the thread making the process's first listen, datetime's API by the
    // first to read a record's time), under that module's import lock: a child forked meanwhile
    // inherits the lock held, by a thread it lacks, and waits on it for good as it does the same.
    // What they need beyond asyncio's own imports is imported here.
    for (const char* name : {"gc", "datetime"}) (void)py::module_::import(name);
    install_log_bridge();
    add_submodule(module, models_module);
    add_submodule(module, trader_module);
    add_submodule(module, runtime_module);

    py::object modules = py::module_::import("sys").attr("modules");
    if (!PyDict_Check(modules.ptr())) raise(PyExc_TypeError, "sys.modules is not a dict");
    for (const char* name : {"models", "trader", "runtime"})
        modules[py::str(std::string("korvane.") + name)] = module.attr(name);
}

PyObject* panic_exception() {
    static PyObject* type = PyErr_NewExceptionWithDoc(
        "korvane.PanicException", "An operation of korvane stopped on a condition a sound run never reaches.",
        PyExc_BaseException, nullptr);
    return type;
}

void set_panic(const char* message) {
    if (PyObject* type = panic_exception()) PyErr_SetString(type, message);
}

/// Runs an entry point: a Python error becomes a null result with the error set, a stop
/// becomes the panic exception.
PyObject* guarded(ModuleDefinition& definition) {
    try {
        return make_module(definition).release().ptr();
    } catch (py::error_already_set& error) {
        error.restore();
    } catch (const base::Defect& defect) {
        set_panic(defect.what());
    } catch (const std::exception& error) {
        set_panic(error.what());
    }
    return nullptr;
}

void register_panic_translator() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    py::register_exception_translator([](std::exception_ptr pending) {
        try {
            if (pending) std::rethrow_exception(pending);
        } catch (const base::Defect& defect) {
            set_panic(defect.what());
        }
    });
}

PyObject* enter(ModuleDefinition& definition) {
    try {
        py::detail::get_internals();
        register_panic_translator();
    } catch (py::error_already_set& error) {
        error.restore();
        return nullptr;
    }
    return guarded(definition);
}

}  // namespace

}  // namespace korvane::bindings::python

namespace kbp = korvane::bindings::python;

extern "C" {
PYBIND11_EXPORT PyObject* PyInit_korvane() { return kbp::enter(kbp::korvane_module); }
PYBIND11_EXPORT PyObject* PyInit_models() { return kbp::enter(kbp::models_module); }
PYBIND11_EXPORT PyObject* PyInit_trader() { return kbp::enter(kbp::trader_module); }
PYBIND11_EXPORT PyObject* PyInit_runtime() { return kbp::enter(kbp::runtime_module); }
}
