#pragma once
// Decimal places and truncation of prices and quantities, computed in base::Decimal so that
// a double such as 0.29 counts as exactly twenty-nine hundredths.
#include <cstdint>

#include "base/error.hpp"

namespace zv_core::utils {

/// Decimal places of the value's shortest decimal text: 0.0001 -> 4, 12.5 -> 1, 100 -> 0.
/// NaN, the infinities and magnitudes beyond the decimal range are errors ("Failed to convert
/// {} into Decimal", also written as an ERROR record). A magnitude too small for 28 places
/// gives 0 after that ERROR record.
base::Outcome<std::uint32_t> decimal_places(double value);

/// The value cut (toward zero, never rounded) to `precision` decimal places, 0 to 9:
/// (101.239, 2) -> 101.23, (-1.999, 1) -> -1.9. Errors as for decimal_places; a precision above
/// 9 is an error. A value too large to scale by 10^precision has no fraction digits and comes
/// back unchanged (after an ERROR record).
base::Outcome<double> truncate_to_precision(double value, std::uint32_t precision);

/// Which way round_to_tick goes from a price between two ticks: Nearest takes the closer one
/// (the upper one at a tie).
enum class TickRounding : std::uint8_t { Down, Up, Nearest };

/// The value on a multiple of `tick` (a positive step such as 0.10 or 0.5), computed in decimal
/// so that no binary drift moves it off the grid: (30000.123, 0.10, Down) -> 30000.1, Up ->
/// 30000.2. A value already on the grid comes back unchanged, and so does one within a billionth of
/// a tick of a grid point, as that point: (0.1 + 0.2, 0.1, Up) -> 0.3.
/// Errors: a value or tick the decimal cannot hold ("Failed to convert {} into Decimal"), a tick
/// that is not positive, a quotient beyond the decimal's range.
base::Outcome<double> round_to_tick(double value, double tick, TickRounding rounding);

/// quantity * price / leverage in binary floating point.
double position_margin(double quantity, double price, double leverage);

}  // namespace zv_core::utils
