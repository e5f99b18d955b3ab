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

/// a - b, exactly.
inline double decimal_sub(double a, double b) { return (to_decimal(a) - to_decimal(b)).to_f64(); }

}  // namespace korvane::trader::detail
