#include "zv_core/utils/precision.hpp"

#include <array>
#include <cmath>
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

}  // namespace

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
    // is exact.
    if (precision <= max_precision && std::fabs(value) < 1e15) {
        const double factor = pow10[precision];
        if (std::nearbyint(value * factor) / factor == value) return value + 0.0;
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
    return (scaled->trunc() / factor).to_f64();
}

base::Outcome<double> round_to_tick(double value, double tick, TickRounding rounding) {
    if (!(tick > 0))
        return base::fail(base::Error(fmt::format("The tick {} is not a positive step", base::text::format_f64(tick))));
    const base::Decimal decimal = KV_TRY(to_decimal(value));
    const base::Decimal step = KV_TRY(to_decimal(tick));
    auto steps = decimal.checked_div(step);
    if (!steps)
        return base::fail(base::Error(fmt::format("Failed to put {} on a tick of {}: {}", base::text::format_f64(value),
                                                  base::text::format_f64(tick), steps.error().message())));
    // A value within a billionth of a tick of a grid point is that point: the shortest text of a
    // double made by arithmetic (0.1 + 0.2, 0.7 * 3) carries binary noise that is no price of its
    // own and must not move the price a whole tick.
    static const base::Decimal half = base::Decimal::from_u64(1) / base::Decimal::from_u64(2);
    static const base::Decimal tolerance = base::Decimal::from_u64(1) / base::Decimal::from_u64(1000000000);
    const auto above_half = steps->checked_add(half);
    const base::Decimal nearest = above_half ? above_half->floor() : steps->floor();
    base::Decimal whole;
    if (above_half && (*steps - nearest).abs() <= tolerance) {
        whole = nearest;
    } else {
        switch (rounding) {
            case TickRounding::Down: whole = steps->floor(); break;
            case TickRounding::Up: whole = -(-*steps).floor(); break;
            case TickRounding::Nearest: whole = nearest; break;
        }
    }
    auto on_grid = whole.checked_mul(step);
    if (!on_grid)
        return base::fail(base::Error(fmt::format("Failed to put {} on a tick of {}: {}", base::text::format_f64(value),
                                                  base::text::format_f64(tick), on_grid.error().message())));
    return on_grid->to_f64() + 0.0;
}

double position_margin(double quantity, double price, double leverage) { return quantity * price / leverage; }

}  // namespace zv_core::utils
