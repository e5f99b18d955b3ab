#include "bindings/python/modules.hpp"

namespace korvane::bindings::python {

// `Trader` is added here once the live-trading classes exist.
void init_trader(pybind11::module_) {}

}  // namespace korvane::bindings::python
