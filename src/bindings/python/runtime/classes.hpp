#pragma once
// The classes of korvane.runtime: Runtime, DataSourceResult and StrategyTrader.
#include <memory>

#include <pybind11/pybind11.h>

#include "bindings/python/models/records.hpp"
#include "korvane/runtime/strategy_requests.hpp"

namespace korvane::bindings::python::runtime {

namespace py = pybind11;

/// What a strategy handler trades through: the run's configuration and request sender. The
/// configuration is never changed, so the objects of one hook share it; `config` hands out copies.
struct StrategyTrader {
    std::shared_ptr<const models::RuntimeConfig> config;
    korvane::runtime::StrategyHandle request_sender;
};

py::class_<StrategyTrader> bind_strategy_trader();
py::object bind_runtime();
py::object bind_datasource_result();

/// "Exception: <text>" as one ERROR record under korvane::utils, as every Python exception of
/// these classes is logged.
void log_exception(const std::string& text);

}  // namespace korvane::bindings::python::runtime
