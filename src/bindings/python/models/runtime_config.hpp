#pragma once
// RuntimeConfig: its checked constructor and its conversion into the runtime's
// configuration.
#include <pybind11/pybind11.h>

#include "base/error.hpp"
#include "bindings/python/models/records.hpp"
#include "korvane/runtime/config.hpp"

namespace korvane::bindings::python::models {

/// RuntimeConfig(mode, datasource_topics, candle_topics, active_order_interval,
/// permutation_id=None, api_key=None, api_secret=None, exchange_keys=None,
/// initial_capital=None, start_time=None, end_time=None, data_count=None).
RuntimeConfig make_runtime_config(const pybind11::args& args, const pybind11::kwargs& kwargs);

/// The runtime's configuration for the record's mode; an error names the first missing
/// field the mode needs. A backtest without initial capital stops.
base::Outcome<korvane::runtime::RuntimeModeConfig> from_runtime_config(RuntimeConfig config);

}  // namespace korvane::bindings::python::models
