#pragma once
// Exact decimal steps over doubles: each double becomes its shortest decimal (0.1 is one
// tenth), the arithmetic is exact, and the result is the nearest double.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "base/decimal.hpp"
#include "base/defect.hpp"

namespace korvane::trader::detail {

/// Values reaching here were checked finite when they entered the trader; a failure is a defect.
inline base::Decimal to_decimal(double value) {
    auto decimal = base::Decimal::from_f64(value);
    if (!decimal) base::stop(fmt::format("{} has no decimal form: {}", value, decimal.error().message()));
    return *decimal;
}

/// Whether `value` comes back unchanged from its decimal form: its shortest digits (at most 17)
/// fit the decimal's 28 digits without rounding or overflow.
inline bool round_trips(double value) {
    const double magnitude = value < 0 ? -value : value;
    return magnitude >= 1e-11 && magnitude <= 1e27;
}

/// a - b, exactly. Subtracting zero or a value from itself needs no decimal steps.
inline double decimal_sub(double a, double b) {
    if (round_trips(a)) {
        if (b == 0.0) return a;
        if (a == b) return 0.0;
    }
    return (to_decimal(a) - to_decimal(b)).to_f64();
}

/// a + b, exactly. Adding zero needs no decimal steps.
inline double decimal_add(double a, double b) {
    if (a == 0.0 && round_trips(b)) return b;
    if (b == 0.0 && round_trips(a)) return a;
    return (to_decimal(a) + to_decimal(b)).to_f64();
}

/// `value` rounded half to even to at most `scale` fraction digits.
inline base::Decimal round_to_scale(const base::Decimal& value, std::uint32_t scale) {
    if (value.scale() <= scale) return value;
    base::Decimal::Mantissa divisor = 1;
    for (std::uint32_t i = scale; i < value.scale(); ++i) divisor *= 10;
    auto kept = value.mantissa() / divisor;
    const auto rest = value.mantissa() % divisor;
    if (rest * 2 > divisor || (rest * 2 == divisor && kept % 2 == 1)) ++kept;
    auto rounded = base::Decimal::from_parts(kept, scale, value.is_negative());
    if (!rounded) base::stop(fmt::format("{} does not round: {}", value.to_string(), rounded.error().message()));
    return *rounded;
}

/// Fraction digits a share of a cost basis is rounded to, unless the cost itself has more.
inline constexpr std::uint32_t kCostShareScale = 8;

/// The part of a position's cost basis `cost` (for `quantity`) that `closed` of it takes: all of
/// it for the whole position, otherwise cost x closed / quantity rounded once, to 8 fraction
/// digits or the cost's own if it has more. The position keeps exactly the rest, so closing in
/// parts moves no more and no less than the cost that was paid.
inline base::Decimal cost_share(const base::Decimal& cost, const base::Decimal& quantity, const base::Decimal& closed) {
    if (closed >= quantity || quantity.is_zero()) return cost;
    return round_to_scale(cost * closed / quantity, std::max(kCostShareScale, cost.scale()));
}

}  // namespace korvane::trader::detail
