/*
 * Renders strategy parameters and the runtime mode as debug text: each parameter struct lists its
 * own fields, and the mode config wraps the text of whichever struct it holds in a tuple.
 */
#include "korvane/config/config.hpp"

#include "base/text/debug.hpp"

namespace korvane::runtime {

namespace {
std::string debug_time(const UtcDateTime& time) { return base::time::format_rfc3339_auto(time); }
}  // namespace

std::string BacktestStrategyParams::debug() const {
    return base::text::DebugStruct("BacktestStrategyParams")
        .field("datasource_topics", datasource_topics)
        .field("candle_topics", candle_topics)
        .field_text("start_date", debug_time(start_date))
        .field_text("end_date", debug_time(end_date))
        .field("initial_capital", initial_capital)
        .field("data_count", data_count)
        .field("active_order_interval", active_order_interval)
        .field("api_key", api_key)
        .field_text("api_secret", std::string(kRedacted))
        .field("permutation_id", permutation_id)
        .finish();
}

// Unlike the backtest form it has no dates, capital or permutation id, but shows the exchange keys
// path; the secret's value is never read, kRedacted stands in its place.
std::string LiveStrategyParams::debug() const {
    return base::text::DebugStruct("LiveStrategyParams")
        .field("datasource_topics", datasource_topics)
        .field("candle_topics", candle_topics)
        .field("data_count", data_count)
        .field("active_order_interval", active_order_interval)
        .field("exchange_keys_path", exchange_keys_path)
        .field("api_key", api_key)
        .field_text("api_secret", std::string(kRedacted))
        .finish();
}

std::string_view RuntimeModeConfig::mode_name(Mode mode) {
    switch (mode) {
        case Mode::Backtest: return "Backtest";
        case Mode::Paper: return "Paper";
        case Mode::Live: return "Live";
        case Mode::LiveTestnet: return "LiveTestnet";
    }
    // Reached only by a value outside the four enumerators, such as a cast integer; without a
    // default label, compilers can warn when a new mode lacks a case.
    return "Unknown";
}

std::string RuntimeModeConfig::debug() const {
    // Every alternative of params must offer debug(), or this does not compile.
    const std::string payload = std::visit([](const auto& p) { return p.debug(); }, params);
    return base::text::DebugTuple(name()).field_text(payload).finish();
}

}  // namespace korvane::runtime
