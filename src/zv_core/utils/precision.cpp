#include "zv_core/utils/precision.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "base/decimal.hpp"
#include "base/log.hpp"
#include "base/text/number.hpp"

namespace zv_core::utils {

namespace {

constexpr const char* log_target = "zv_core::utils::precision";

base::Outcome<base::Decimal> to_decimal(double value) {
    auto decimal = base::Decimal::from_f64(value);
    if (!decimal) {
        std::string message = fmt::format("Failed to convert {} into Decimal", base::text::format_f64(value));
        KV_ERROR(log_target, "{}", message);
        return base::fail(base::Error(std::move(message)));
    }
    return decimal;
}

constexpr std::uint32_t max_precision = 9;

/// The most of a step the grid tolerance takes: less than half, so that a value halfway between
/// two grid points is never taken for either.
constexpr double kMostOfAStep = 0.4;

constexpr std::array<std::uint32_t, max_precision + 1> pow10 = {1,      10,      100,      1000,      10000,
                                                                 100000, 1000000, 10000000, 100000000, 1000000000};

// Truncation of a value no decimal of `factor`'s places reads back as (the check above
// failed). The decimals that read back as the value form an interval holding the value and its
// shortest decimal and no point of that grid, so cutting the shortest decimal cuts the same
// whole number of steps as cutting the exact double. Below 2^50 steps the rounded product is
// within a quarter step, so a grid point reading back as the value would have passed the check;
// from 1e-10 up the shortest decimal fits the decimal's scale, so the slower route cannot fail.
// Rounding is monotonic and whole steps are exact, so the rounded product can only have gone up
// onto the next whole step: the sign of the exact (fused) remainder shows when it did.
std::optional<double> truncate_off_grid(double value, double factor) {
    const double magnitude = std::fabs(value);
    if (!(magnitude >= 1e-10 && magnitude * factor < 0x1p50)) return std::nullopt;
    double steps = std::floor(magnitude * factor);
    if (std::fma(magnitude, factor, -steps) < 0) steps -= 1;
    return std::copysign(steps / factor, value) + 0.0;
}

/// The grid tolerance in steps, at most 0.4 of a step: where the doubles are that sparse (price/step
/// beyond about 4.5e14, a unit of precision an eighth of a step or more), a value farther from
/// every grid point still goes the asked way.
base::Decimal tolerance_in_steps(double value, double step) {
    return *base::Decimal::from_f64(std::min(kMostOfAStep, grid_tolerance(value, step) / step));
}

/// The whole number of steps a value of `steps` steps stands for: the nearest whole number when
/// within `tolerance` of it, else the one `rounding` asks for.
base::Decimal whole_steps(const base::Decimal& steps, const base::Decimal& tolerance, TickRounding rounding) {
    static const base::Decimal half = base::Decimal::from_u64(1) / base::Decimal::from_u64(2);
    const auto above_half = steps.checked_add(half);
    const base::Decimal nearest = above_half ? above_half->floor() : steps.floor();
    if (above_half && (steps - nearest).abs() <= tolerance) return nearest;
    switch (rounding) {
        case TickRounding::Down: return steps.floor();
        case TickRounding::Up: return -(-steps).floor();
        case TickRounding::Nearest: return nearest;
        case TickRounding::TowardZero: return steps.trunc();
    }
    return steps.trunc();
}

}  // namespace

double grid_tolerance(double value, double step) {
    constexpr double relative = 4 * std::numeric_limits<double>::epsilon();
    return std::max(std::fabs(step) * 1e-9, relative * std::fabs(value));
}

bool within_grid_tolerance(double value, double point, double step) {
    if (!std::isfinite(value) || !std::isfinite(point)) return false;
    const double tolerance = grid_tolerance(std::max(std::fabs(value), std::fabs(point)), step);
    return std::fabs(value - point) <= std::min(tolerance, kMostOfAStep * std::fabs(step));
}

base::Outcome<std::uint32_t> decimal_places(double value) {
    if (value == 0) return 0u;
    base::Decimal current = KV_TRY(to_decimal(value));
    const base::Decimal one = base::Decimal::from_u64(1);
    const base::Decimal ten = base::Decimal::from_u64(10);
    // A nonzero decimal becomes whole after at most 28 steps; only a value that rounded to zero
    // in the conversion never does.
    for (std::uint32_t count = 0; count <= base::Decimal::max_scale; ++count) {
        const base::Decimal integer = current.trunc();
        if (!integer.is_zero() && current / integer == one) return count;
        current = current * ten;
    }
    KV_ERROR(log_target, "Failed to convert {} into Decimal", base::text::format_f64(value));
    return 0u;
}

base::Outcome<double> truncate_to_precision(double value, std::uint32_t precision) {
    // A value that already reads back from a decimal of at most `precision` fraction digits has
    // a shortest decimal no longer than that, which truncation keeps: the value comes back (zero
    // without its sign, as from the decimal). The division is exact-then-rounded, so the check
    // is exact. A value clearly beyond the grid tolerance of every multiple (the fused remainder is
    // exact to far below it) is cut as the exact double; the rest take the decimal route.
    if (precision <= max_precision && std::fabs(value) < 1e15) {
        const double factor = pow10[precision];
        if (std::nearbyint(value * factor) / factor == value) return value + 0.0;
        const double magnitude = std::fabs(value);
        const double gap = std::fabs(std::fma(magnitude, factor, -std::nearbyint(magnitude * factor)));
        if (gap > 2 * grid_tolerance(value, 1.0 / factor) * factor)
            if (auto cut = truncate_off_grid(value, factor)) return *cut;
    }
    const base::Decimal decimal = KV_TRY(to_decimal(value));
    if (precision > max_precision)
        return base::fail(base::Error(
            fmt::format("Precision {} is above the largest supported precision {}", precision, max_precision)));
    const base::Decimal factor = base::Decimal::from_u64(pow10[precision]);
    auto scaled = decimal.checked_mul(factor);
    if (!scaled) {
        KV_ERROR(log_target, "Failed to truncate {} to {} decimal places: {}", base::text::format_f64(value), precision,
                 scaled.error().message());
        return value;
    }
    const base::Decimal whole =
        whole_steps(*scaled, tolerance_in_steps(value, 1.0 / pow10[precision]), TickRounding::TowardZero);
    return (whole / factor).to_f64();
}

base::Outcome<base::Decimal> steps_on_grid(double value, const base::Decimal& step, TickRounding rounding) {
    if (!(step > base::Decimal::from_u64(0)))
        return base::fail(base::Error(fmt::format("The tick {} is not a positive step", step.normalize().to_string())));
    const base::Decimal decimal = KV_TRY(to_decimal(value));
    auto steps = decimal.checked_div(step);
    if (!steps)
        return base::fail(base::Error(fmt::format("Failed to put {} on a tick of {}: {}", base::text::format_f64(value),
                                                  step.normalize().to_string(), steps.error().message())));
    // A value within the grid tolerance of a grid point is that point: the shortest text of a
    // double made by arithmetic (0.1 + 0.2, 114688 * 1.1) carries binary noise of a few units of
    // the value's own precision, which is no price of its own and must not move it a whole step.
    return whole_steps(*steps, tolerance_in_steps(value, step.to_f64()), rounding);
}

base::Outcome<double> round_to_tick(double value, double tick, TickRounding rounding) {
    if (!(tick > 0))
        return base::fail(base::Error(fmt::format("The tick {} is not a positive step", base::text::format_f64(tick))));
    const base::Decimal step = KV_TRY(to_decimal(tick));
    const base::Decimal whole = KV_TRY(steps_on_grid(value, step, rounding));
    auto on_grid = whole.checked_mul(step);
    if (!on_grid)
        return base::fail(base::Error(fmt::format("Failed to put {} on a tick of {}: {}", base::text::format_f64(value),
                                                  base::text::format_f64(tick), on_grid.error().message())));
    return on_grid->to_f64() + 0.0;
}

double position_margin(double quantity, double price, double leverage) { return quantity * price / leverage; }

}  // namespace zv_core::utils
