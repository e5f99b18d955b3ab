#include "bindings/python/modules.hpp"

namespace korvane::bindings::python {

// `Runtime`, `DataSourceResult` and `StrategyTrader` are added here, in that order, once
// the runtime classes exist.
void init_runtime(pybind11::module_) {}

}  // namespace korvane::bindings::python
