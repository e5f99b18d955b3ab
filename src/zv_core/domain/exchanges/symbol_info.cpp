#include "zv_core/domain/exchanges/symbol_info.hpp"

#include <array>

#include <fmt/format.h>

#include "base/text/debug.hpp"

namespace zv_core {
namespace {

template <class E>
struct Spelling {
    std::string_view text;
    E value;
};

using I = Interval;
// Bare numbers are minutes; a lone "m" is a month like "M", only "1m" is a minute.
constexpr auto interval_spellings = std::to_array<Spelling<Interval>>({
    {"tick", I::Tick},        {"1m", I::OneMinute},      {"1", I::OneMinute},       {"3m", I::ThreeMinute},
    {"3", I::ThreeMinute},    {"5m", I::FiveMinute},     {"5", I::FiveMinute},      {"15m", I::FifteenMinute},
    {"15", I::FifteenMinute}, {"30m", I::ThirtyMinute},  {"30", I::ThirtyMinute},   {"1h", I::OneHour},
    {"60", I::OneHour},       {"2h", I::TwoHour},        {"120", I::TwoHour},       {"4h", I::FourHour},
    {"240", I::FourHour},     {"6h", I::SixHour},        {"360", I::SixHour},       {"12h", I::TwelveHour},
    {"720", I::TwelveHour},   {"1d", I::OneDay},         {"1D", I::OneDay},         {"D", I::OneDay},
    {"d", I::OneDay},         {"3d", I::ThreeDay},       {"3D", I::ThreeDay},       {"1w", I::OneWeek},
    {"W", I::OneWeek},        {"w", I::OneWeek},         {"1W", I::OneWeek},        {"1M", I::OneMonth},
    {"M", I::OneMonth},       {"m", I::OneMonth},
});

}  // namespace

namespace detail {

base::Result<base::time::UtcDateTime, base::json::Error> read_utc_date_time(const base::json::Value& value) {
    if (!value.is_string()) return base::fail(base::json::invalid_type(value, "an RFC 3339 formatted date and time string"));
    auto time = base::time::parse_rfc3339(value.string());
    if (!time) return base::fail(base::json::Error(time.error().message()));
    return *time;
}

base::json::Value write_utc_date_time(const base::time::UtcDateTime& time) {
    return base::json::Value(base::time::format_rfc3339_auto(time));
}

}  // namespace detail

std::string UnifiedOptionInfo::debug() const {
    return base::text::DebugStruct("UnifiedOptionInfo")
        .field("price", price)
        .field("settle_coin", settle_coin)
        .field("option_type", option_type)
        .field_text("delivery_time", base::time::format_rfc3339_auto(delivery_time))
        .finish();
}

std::string UnifiedSymbolInfo::debug() const {
    return base::text::DebugStruct("UnifiedSymbolInfo")
        .field("symbol", symbol)
        .field("quantity_precision", quantity_precision)
        .field("price_precision", price_precision)
        .field("option_info", option_info)
        .field("exchange", exchange)
        .field("tick_size", tick_size)
        .field("max_qty", max_qty)
        .field("min_qty", min_qty)
        .field("max_amount", max_amount)
        .field("min_amount", min_amount)
        .field("quanto_multiplier", quanto_multiplier)
        .finish();
}

base::Outcome<Interval> parse_interval(std::string_view text) {
    for (const auto& s : interval_spellings)
        if (s.text == text) return s.value;
    return base::fail(base::Error(fmt::format("Invalid interval: {}", text)));
}

}  // namespace zv_core
