#pragma once
// The market snapshot a trader keeps per symbol: the last candle and what it says.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/text/field_row.hpp"
#include "base/time.hpp"

namespace korvane::trader {

/// A candle as the runtime hands it over: text keys to text values ("start_time", "close",
/// "volume", "open", "high", "low", ...).
using CandleUpdate = base::text::FieldRow;

/// A candle's start time (Unix milliseconds), close and volume as reading its texts gives them,
/// when they were read with its row and need not be read again.
struct CandleNumbers {
    std::int64_t start_ms = 0;
    double close = 0.0;
    double volume = 0.0;
};

struct MarketData {
    std::optional<CandleUpdate> candle;  // absent until the first candle arrives
    double last_price = 0.0;             // the candle's close
    double last_volume = 0.0;            // the candle's volume
    base::time::UtcDateTime current_time;  // the candle's start

    /// The snapshot of `update`: its start time, close and volume, with the whole map kept.
    /// Every field comes from the update; a close or volume that is not a finite number is
    /// refused.
    static base::Outcome<MarketData> from_candle_update(CandleUpdate update);
    /// The same in place: this snapshot becomes that of `update`, or stays as it is when the
    /// update is refused.
    /// With `known`, the update's start time, close and volume are those numbers.
    base::Outcome<base::Unit> update_from(const CandleUpdate& update, const CandleNumbers* known = nullptr);
    /// The same, taking the update's texts instead of copying them: `update` is left holding
    /// the texts of another candle (storage to read the next row into).
    base::Outcome<base::Unit> update_taking(CandleUpdate& update, const CandleNumbers* known = nullptr);

    /// Where start time, close and volume sit in rows of one list of names (that of the last
    /// candle read), so that rows read alongside it are read without looking names up.
    struct FieldSlots {
        std::shared_ptr<const CandleUpdate::Names> names;
        std::size_t start_time = 0, close = 0, volume = 0;
        bool operator==(const FieldSlots&) const { return true; }  // a cache, not part of the value
    };
    FieldSlots slots{};

    /// The candle's "open", "low" and "high" as numbers once a matching pass has read them, so
    /// that the passes of later orders on the same candle do not read them again. Every update
    /// clears it.
    struct PriceRange {
        std::optional<double> open, low, high;
        bool operator==(const PriceRange&) const { return true; }  // a cache, not part of the value
    };
    mutable PriceRange price_range{};

    struct Checked {
        base::time::UtcDateTime time;
        CandleNumbers numbers;
    };
    base::Outcome<Checked> check(const CandleUpdate& update, const CandleNumbers* known) const;
    void take(const Checked& checked, bool slots_wanted);

    /// MarketData { candle: Some({..}), last_price: 1.0, last_volume: 2.0, current_time: ... }
    std::string debug() const;
    bool operator==(const MarketData&) const = default;
};

}  // namespace korvane::trader
