#pragma once
// The exchange-neutral description of a tradable market, option terms and candle intervals.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/time.hpp"
#include "zv_core/domain/exchanges/currency_pair.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"

namespace zv_core {

enum class OptionType : std::uint8_t { Put, Call };

template <>
struct EnumText<OptionType> {
    static std::span<const std::string_view> names();
    static std::span<const Spelling<OptionType>> spellings();
};

struct UnifiedOptionInfo {
    double price = 0.0;  // the strike
    std::string settle_coin;
    OptionType option_type = OptionType::Call;
    base::time::UtcDateTime delivery_time;

    std::string debug() const;
    bool operator==(const UnifiedOptionInfo&) const = default;
};

struct UnifiedSymbolInfo {
    CurrencyPair symbol;
    std::uint8_t quantity_precision = 0;
    std::uint8_t price_precision = 0;
    std::optional<UnifiedOptionInfo> option_info;
    Exchange exchange = Exchange::BinanceSpot;
    double tick_size = 0.0;
    double max_qty = 0.0;
    double min_qty = 0.0;
    double max_amount = 0.0;
    double min_amount = 0.0;
    std::optional<double> quanto_multiplier;

    std::string debug() const;
    bool operator==(const UnifiedSymbolInfo&) const = default;
};

/// Candle intervals, as the market-data topics name them.
enum class Interval : std::uint8_t {
    Tick,
    OneMinute,
    ThreeMinute,
    FiveMinute,
    FifteenMinute,
    ThirtyMinute,
    OneHour,
    TwoHour,
    FourHour,
    SixHour,
    TwelveHour,
    OneDay,
    ThreeDay,
    OneWeek,
    OneMonth,
};

/// "1m" or "1" is a minute, "m" or "M" a month; fails with "Invalid interval: {text}".
base::Outcome<Interval> parse_interval(std::string_view text);

}  // namespace zv_core
