#pragma once
// The checked constructor of RuntimeConfig.
#include <array>
#include <cstddef>

#include <pybind11/pybind11.h>

#include "bindings/python/models/records.hpp"

namespace korvane::bindings::python::models {

/// The constructor's parameters, in order; the first four are required.
inline constexpr std::array runtime_config_params{
    "mode",          "datasource_topics", "candle_topics", "active_order_interval",
    "permutation_id", "api_key",          "api_secret",    "exchange_keys",
    "initial_capital", "start_time",      "end_time",      "data_count"};
inline constexpr std::size_t runtime_config_required = 4;

/// RuntimeConfig(mode, datasource_topics, candle_topics, active_order_interval,
/// permutation_id=None, api_key=None, api_secret=None, exchange_keys=None,
/// initial_capital=None, start_time=None, end_time=None, data_count=None).
RuntimeConfig make_runtime_config(const pybind11::args& args, const pybind11::kwargs& kwargs);

}  // namespace korvane::bindings::python::models
