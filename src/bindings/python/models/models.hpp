#pragma once
#include <pybind11/pybind11.h>

namespace korvane::bindings::python::models {

/// Adds the model classes to the new `korvane.models` module, in registration order.
void init_models(pybind11::module_ module);

}  // namespace korvane::bindings::python::models
