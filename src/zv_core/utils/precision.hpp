#pragma once
// Decimal places and truncation of prices and quantities, computed in base::Decimal so that
// a double such as 0.29 counts as exactly twenty-nine hundredths.
#include <cstdint>

#include "base/decimal.hpp"
#include "base/error.hpp"

namespace zv_core::utils {

/// Decimal places of the value's shortest decimal text: 0.0001 -> 4, 12.5 -> 1, 100 -> 0.
/// NaN, the infinities and magnitudes beyond the decimal range are errors ("Failed to convert
/// {} into Decimal", also written as an ERROR record). A magnitude too small for 28 places
/// gives 0 after that ERROR record.
base::Outcome<std::uint32_t> decimal_places(double value);

/// The value cut (toward zero) to `precision` decimal places, 0 to 9: (101.239, 2) -> 101.23,
/// (-1.999, 1) -> -1.9. A value within the grid tolerance of a multiple of 10^-precision is that
/// multiple (0.3 - 0.1 to 3 places is 0.2, not 0.199): the grid rule of round_to_tick with
/// TickRounding::TowardZero. Errors as for decimal_places; a precision above 9 is an error. A value
/// too large to scale by 10^precision has no fraction digits and comes back unchanged (after an
/// ERROR record).
base::Outcome<double> truncate_to_precision(double value, std::uint32_t precision);

/// Which way round_to_tick goes from a value between two grid points: Nearest takes the closer one
/// (the upper one at a tie), TowardZero cuts a quantity down to its step.
enum class TickRounding : std::uint8_t { Down, Up, Nearest, TowardZero };

/// How far a value may lie from a point of a grid of `step` and still be that point: four units of
/// the double's relative precision at the value (a few ulps: the noise that arithmetic such as
/// 114688 * 1.1 or 0.3 - 0.1 leaves), or a billionth of a step, whichever is larger. The grid rule
/// takes at most 0.4 of a step of it (it reaches that only beyond price/step of about 4.5e14).
double grid_tolerance(double value, double step);

/// Whether `value` and `point` are the same amount on a grid of `step`: no farther apart than the
/// grid tolerance of the larger, and never more than 0.4 of a step (0.3 - 0.1 and 0.2 on a step
/// of 0.001 are; 0.2 and 0.2001 are not).
bool within_grid_tolerance(double value, double point, double step);

/// The grid rule itself, on a step given in decimal (a lot of 0.01 contracts of 0.0001 BTC each is
/// a step of 0.000001 BTC): the whole number of steps the value stands for. A value within
/// grid_tolerance of a multiple is that multiple, whichever way was asked; only a value farther
/// from every multiple goes the asked way. round_to_tick and truncate_to_precision, and every
/// client that counts contracts or lots, go through it. Errors: a value the decimal cannot hold
/// ("Failed to convert {} into Decimal", also an ERROR record), a step that is not positive, a
/// quotient beyond the decimal's range.
base::Outcome<base::Decimal> steps_on_grid(double value, const base::Decimal& step, TickRounding rounding);

/// The grid rule, for every price, trigger and quantity that goes onto a grid: the value on a
/// multiple of `tick` (a positive step such as 0.10 or 0.5), computed in decimal so that no binary
/// drift moves it off the grid. A value within grid_tolerance of a grid point is that point,
/// whichever way was asked, at any magnitude: (114688 * 1.10, 0.01, Up) -> 126156.8,
/// (0.1 + 0.2, 1e-8, Up) -> 0.3. Only a value farther from every point goes the asked way:
/// (30000.123, 0.10, Down) -> 30000.1, Up -> 30000.2.
/// Errors: a value or tick the decimal cannot hold ("Failed to convert {} into Decimal"), a tick
/// that is not positive, a quotient beyond the decimal's range.
base::Outcome<double> round_to_tick(double value, double tick, TickRounding rounding);

/// quantity * price / leverage in binary floating point.
double position_margin(double quantity, double price, double leverage);

}  // namespace zv_core::utils
