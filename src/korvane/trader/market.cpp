#include "korvane/trader/market.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/text/debug.hpp"
#include "base/text/number.hpp"

namespace korvane::trader {

namespace {

// The field `key` of `update`, read at its slot when the row has the slots' list of names.
const std::string* field(const CandleUpdate& update, const MarketData::FieldSlots& slots, std::size_t slot,
                         const char* key) {
    if (slots.names && update.names() == slots.names) return &update.value(slot);
    return update.find(key);
}

base::Outcome<double> read_finite(const CandleUpdate& update, const MarketData::FieldSlots& slots, std::size_t slot,
                                  const char* key) {
    const std::string* found = field(update, slots, slot, key);
    if (!found) return base::fail(base::Error("update can only have candle data"));
    auto value = base::text::parse_f64(*found);
    if (!value || !std::isfinite(*value))
        return base::fail(base::Error(fmt::format("candle {} must be a finite number, got {}", key, *found)));
    return *value;
}

}  // namespace

base::Outcome<MarketData> MarketData::from_candle_update(CandleUpdate update) {
    MarketData out;
    if (auto read = out.update_from(update); !read) return base::fail(std::move(read).error());
    return out;
}

base::Outcome<MarketData::Checked> MarketData::check(const CandleUpdate& update, const CandleNumbers* known) const {
    CandleNumbers read;
    if (!known) {
        const std::string* start = field(update, slots, slots.start_time, "start_time");
        if (!start) return base::fail(base::Error("Failed to parse start time from candle data"));
        auto millis = base::text::parse_i64(*start);
        if (!millis) return base::fail(base::Error(std::string(millis.error().message())));
        read.start_ms = *millis;
    }
    auto time = base::time::from_unix_millis(known ? known->start_ms : read.start_ms);
    if (!time) return base::fail(base::Error("Failed to parse timestamp from candle data"));
    if (known) return Checked{*time, *known};
    auto close = read_finite(update, slots, slots.close, "close");
    if (!close) return base::fail(std::move(close).error());
    auto volume = read_finite(update, slots, slots.volume, "volume");
    if (!volume) return base::fail(std::move(volume).error());
    read.close = *close;
    read.volume = *volume;
    return Checked{*time, read};
}

void MarketData::take(const Checked& checked, bool slots_wanted) {
    if (slots_wanted && candle->names() != slots.names) {
        const auto slot = [&](const char* key) { return std::size_t(candle->find(key) - &candle->value(0)); };
        slots = FieldSlots{candle->names(), slot("start_time"), slot("close"), slot("volume")};
    }
    price_range = {};
    last_price = checked.numbers.close;
    last_volume = checked.numbers.volume;
    current_time = checked.time;
}

base::Outcome<base::Unit> MarketData::update_from(const CandleUpdate& update, const CandleNumbers* known) {
    auto checked = check(update, known);
    if (!checked) return base::fail(std::move(checked).error());
    // Assigned over the last candle: a candle of the same fields reuses its storage.
    if (candle)
        *candle = update;
    else
        candle.emplace(update);
    take(*checked, !known);
    return base::Unit{};
}

base::Outcome<base::Unit> MarketData::update_taking(CandleUpdate& update, const CandleNumbers* known) {
    auto checked = check(update, known);
    if (!checked) return base::fail(std::move(checked).error());
    if (candle)
        std::swap(*candle, update);
    else
        candle.emplace(std::move(update));
    take(*checked, !known);
    return base::Unit{};
}

std::string MarketData::debug() const {
    return base::text::DebugStruct("MarketData")
        .field("candle", candle)
        .field("last_price", last_price)
        .field("last_volume", last_volume)
        .field_text("current_time", base::time::format_rfc3339_auto(current_time))
        .finish();
}

}  // namespace korvane::trader
