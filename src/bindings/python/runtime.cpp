#include "bindings/python/bridge/bridge.hpp"
#include "bindings/python/model.hpp"
#include "bindings/python/modules.hpp"
#include "bindings/python/runtime/classes.hpp"
#include "bindings/python/runtime/hooks.hpp"

namespace korvane::bindings::python {

void init_runtime(pybind11::module_ module) {
    bridge::install_exit_hook();
    runtime::bind_playback();
    add_class(module, runtime::bind_runtime());
    add_class(module, runtime::bind_datasource_result());
    add_class(module, runtime::bind_strategy_trader());
}

}  // namespace korvane::bindings::python
