#pragma once
// Initialisers of the submodules `trader` and `runtime`; each adds its classes with
// add_class (bindings/python/model.hpp).
#include <pybind11/pybind11.h>

namespace korvane::bindings::python {

void init_trader(pybind11::module_ module);
void init_runtime(pybind11::module_ module);

}  // namespace korvane::bindings::python
