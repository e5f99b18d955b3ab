#pragma once
// The run configuration: one variant per run mode, each with the settings that mode needs,
// read by the runtime and by the traders and strategies it builds. Debug texts never show the
// API secret.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/time.hpp"

namespace korvane::runtime {

using base::time::UtcDateTime;

/// The backtest's settings.
struct BacktestStrategyParams {
    std::vector<std::string> datasource_topics;
    std::vector<std::string> candle_topics;
    UtcDateTime start_date;
    UtcDateTime end_date;
    double initial_capital = 0;
    std::uint16_t data_count = 0;
    std::uint64_t active_order_interval = 0;
    std::string api_key;
    std::string api_secret;
    std::string permutation_id;

    bool operator==(const BacktestStrategyParams&) const = default;
    std::string debug() const;
};

/// The settings of a live (or paper) run.
struct LiveStrategyParams {
    std::vector<std::string> datasource_topics;
    std::vector<std::string> candle_topics;
    std::uint16_t data_count = 0;
    std::uint64_t active_order_interval = 0;
    std::optional<std::string> exchange_keys_path;
    std::string api_key;
    std::string api_secret;

    bool operator==(const LiveStrategyParams&) const = default;
    std::string debug() const;
};

/// The run's configuration by mode.
struct RuntimeModeConfig {
    enum class Mode : std::uint8_t { Backtest, Paper, Live, LiveTestnet };

    Mode mode = Mode::Backtest;
    std::variant<BacktestStrategyParams, LiveStrategyParams> params;

    static RuntimeModeConfig backtest(BacktestStrategyParams params) { return {Mode::Backtest, std::move(params)}; }
    static RuntimeModeConfig live(Mode mode, LiveStrategyParams params) { return {mode, std::move(params)}; }

    /// "Backtest", "Paper", "Live" or "LiveTestnet".
    std::string_view name() const { return mode_name(mode); }
    static std::string_view mode_name(Mode mode);

    const BacktestStrategyParams* backtest_params() const { return std::get_if<BacktestStrategyParams>(&params); }
    const LiveStrategyParams* live_params() const { return std::get_if<LiveStrategyParams>(&params); }

    bool operator==(const RuntimeModeConfig&) const = default;
    std::string debug() const;
};

/// Shown in place of a secret in debug texts.
inline constexpr std::string_view kRedacted = "<redacted>";

}  // namespace korvane::runtime
