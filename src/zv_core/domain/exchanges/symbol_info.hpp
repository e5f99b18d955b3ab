#pragma once
// The exchange-neutral description of a tradable market, option terms and candle intervals.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json/enum.hpp"
#include "base/json/record.hpp"
#include "base/time.hpp"
#include "zv_core/domain/exchanges/currency_pair.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"

namespace zv_core {

enum class OptionType : std::uint8_t { Put, Call };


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

template <>
struct base::json::Codec<zv_core::OptionType> : zv_core::StringEnumCodec<zv_core::OptionType> {
    using V = base::json::EnumVariant<zv_core::OptionType>;
    using E = zv_core::OptionType;
    static constexpr std::string_view name = "OptionType";
    static constexpr std::array variants = {
        V{E::Put, "Put", "Put", {"P", "PUT", "p", "put"}},
        V{E::Call, "Call", "Call", {"C", "CALL", "c", "call"}},
    };
};

namespace zv_core::detail {
/// RFC 3339 text with any offset, kept in UTC; written with Z and a fraction only when nonzero.
base::Result<base::time::UtcDateTime, base::json::Error> read_utc_date_time(const base::json::Value& value);
base::json::Value write_utc_date_time(const base::time::UtcDateTime& time);
}  // namespace zv_core::detail

template <>
struct base::json::Codec<zv_core::UnifiedOptionInfo> : base::json::RecordCodec<zv_core::UnifiedOptionInfo> {
    using T = zv_core::UnifiedOptionInfo;
    static constexpr std::string_view name = "UnifiedOptionInfo";
    static constexpr auto fields = std::make_tuple(
        base::json::field("price", &T::price),
        base::json::field("settle_coin", &T::settle_coin),
        base::json::field("option_type", &T::option_type),
        base::json::field("delivery_time", &T::delivery_time)
            .read_with(&zv_core::detail::read_utc_date_time)
            .write_with(&zv_core::detail::write_utc_date_time));
};

template <>
struct base::json::Codec<zv_core::UnifiedSymbolInfo> : base::json::RecordCodec<zv_core::UnifiedSymbolInfo> {
    using T = zv_core::UnifiedSymbolInfo;
    static constexpr std::string_view name = "UnifiedSymbolInfo";
    static constexpr auto fields = std::make_tuple(
        base::json::field("symbol", &T::symbol),
        base::json::field("quantity_precision", &T::quantity_precision),
        base::json::field("price_precision", &T::price_precision),
        base::json::field("option_info", &T::option_info),
        base::json::field("exchange", &T::exchange),
        base::json::field("tick_size", &T::tick_size),
        base::json::field("max_qty", &T::max_qty),
        base::json::field("min_qty", &T::min_qty),
        base::json::field("max_amount", &T::max_amount),
        base::json::field("min_amount", &T::min_amount),
        base::json::field("quanto_multiplier", &T::quanto_multiplier));
};
