#pragma once
// Exact decimal steps over doubles: each double becomes its shortest decimal (0.1 is one
// tenth), the arithmetic is exact, and the result is the nearest double.
#include <fmt/format.h>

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

}  // namespace korvane::trader::detail
