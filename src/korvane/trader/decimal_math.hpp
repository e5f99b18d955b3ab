#pragma once
// Exact decimal steps over doubles: each double becomes its shortest decimal (0.1 is one
// tenth), the arithmetic is exact, and the result is the nearest double.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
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

/// An exact decimal of a 64-bit mantissa and a scale of 0 to 18, for the usual amounts (a few
/// decimals, far inside 2^63), whose steps are plain integer steps. It takes the same digits and
/// scale as base::Decimal and keeps its scale rules (a sum has the larger scale, a product the
/// sum of the scales), so a result equals the decimal one digit for digit. A step that would
/// leave that range marks the result not `ok`: the caller then takes the decimal steps.
class Fixed {
public:
    constexpr Fixed() = default;  // zero, scale 0

    /// The value's shortest decimal, as base::Decimal::from_f64 takes it; not ok where that has
    /// no 64-bit form (and for NaN and the infinities).
    static Fixed of(double value) {
        if (const Fixed few = few_decimals(value); few.ok()) return few;
        // Many digits (an average price, a large balance with cents): the decimal's own reading.
        if (!std::isfinite(value)) return invalid();
        const auto decimal = base::Decimal::from_f64(value);
        return decimal ? of(*decimal) : invalid();
    }
    /// The value's digits when it has a few decimals, found without the shortest-digits search;
    /// not ok for others.
    static Fixed few_decimals(double value) {
        const bool negative = value < 0;
        const double magnitude = negative ? -value : value;
        double power = 1.0;
        for (std::uint8_t k = 0; k <= kMaxScale; ++k, power *= 10.0) {
            const double scaled = magnitude * power;
            if (!(scaled < 1e15)) break;
            const double m = std::nearbyint(scaled);
            if (std::fabs(scaled - m) < 0.25 && m / power == magnitude) {
                const auto mantissa = static_cast<std::int64_t>(m);
                return Fixed(negative ? -mantissa : mantissa, k);
            }
        }
        return invalid();
    }
    static Fixed of(const base::Decimal& value) {
        if (value.scale() > kMaxScale || value.mantissa() > static_cast<base::Decimal::Mantissa>(INT64_MAX)) return invalid();
        const auto mantissa = static_cast<std::int64_t>(value.mantissa());
        return Fixed(value.is_negative() ? -mantissa : mantissa, static_cast<std::uint8_t>(value.scale()));
    }

    bool ok() const { return ok_; }
    bool is_zero() const { return mantissa_ == 0; }
    bool is_negative() const { return mantissa_ < 0; }

    /// The nearest double, as base::Decimal::to_f64 gives it.
    double to_f64() const {
        const std::uint64_t magnitude = mantissa_ < 0 ? 0 - static_cast<std::uint64_t>(mantissa_) : mantissa_;
        if (magnitude <= (std::uint64_t{1} << 53)) return static_cast<double>(mantissa_) / kPowers[scale_];
        return to_decimal().to_f64();
    }
    base::Decimal to_decimal() const {
        const std::uint64_t magnitude = mantissa_ < 0 ? 0 - static_cast<std::uint64_t>(mantissa_) : mantissa_;
        return *base::Decimal::from_parts(magnitude, scale_, mantissa_ < 0);
    }

    friend Fixed operator+(const Fixed& a, const Fixed& b) { return add(a, b, false); }
    friend Fixed operator-(const Fixed& a, const Fixed& b) { return add(a, b, true); }
    friend Fixed operator*(const Fixed& a, const Fixed& b) {
        std::int64_t product = 0;
        if (!a.ok_ || !b.ok_ || a.scale_ + b.scale_ > kMaxScale || __builtin_mul_overflow(a.mantissa_, b.mantissa_, &product))
            return invalid();
        return Fixed(product, static_cast<std::uint8_t>(a.scale_ + b.scale_));
    }
    /// Compares values (both ok).
    friend bool operator<(const Fixed& a, const Fixed& b) { return a.wide(b.scale_) < b.wide(a.scale_); }
    friend bool operator==(const Fixed& a, const Fixed& b) { return a.wide(b.scale_) == b.wide(a.scale_); }

private:
    static constexpr std::uint8_t kMaxScale = 18;
    static constexpr std::int64_t kPowers64[kMaxScale + 1] = {
        1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000, 10000000000, 100000000000,
        1000000000000, 10000000000000, 100000000000000, 1000000000000000, 10000000000000000, 100000000000000000,
        1000000000000000000};
    static constexpr double kPowers[kMaxScale + 1] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                                      1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};

    constexpr Fixed(std::int64_t mantissa, std::uint8_t scale) : mantissa_(mantissa), scale_(scale) {}
    static Fixed invalid() {
        Fixed out;
        out.ok_ = false;
        return out;
    }
    // The mantissa at the larger of the two scales, in 128 bits (it always fits).
    __int128 wide(std::uint8_t other_scale) const {
        const std::uint8_t scale = std::max(scale_, other_scale);
        return static_cast<__int128>(mantissa_) * kPowers64[scale - scale_];
    }
    static Fixed add(const Fixed& a, const Fixed& b, bool subtract) {
        if (!a.ok_ || !b.ok_) return invalid();
        const std::uint8_t scale = std::max(a.scale_, b.scale_);
        std::int64_t x = 0, y = 0, sum = 0;
        if (__builtin_mul_overflow(a.mantissa_, kPowers64[scale - a.scale_], &x) ||
            __builtin_mul_overflow(b.mantissa_, kPowers64[scale - b.scale_], &y) ||
            (subtract ? __builtin_sub_overflow(x, y, &sum) : __builtin_add_overflow(x, y, &sum)))
            return invalid();
        return Fixed(sum, scale);
    }

    std::int64_t mantissa_ = 0;
    std::uint8_t scale_ = 0;
    bool ok_ = true;
};

/// a x b, exactly (through the shortest decimals of both).
inline double decimal_mul(double a, double b) {
    if (const Fixed product = Fixed::of(a) * Fixed::of(b); product.ok()) return product.to_f64();
    return (to_decimal(a) * to_decimal(b)).to_f64();
}

/// a - b, exactly. Subtracting zero or a value from itself needs no decimal steps.
inline double decimal_sub(double a, double b) {
    if (round_trips(a)) {
        if (b == 0.0) return a;
        if (a == b) return 0.0;
    }
    if (const Fixed difference = Fixed::of(a) - Fixed::of(b); difference.ok()) return difference.to_f64();
    return (to_decimal(a) - to_decimal(b)).to_f64();
}

/// a + b, exactly. Adding zero needs no decimal steps.
inline double decimal_add(double a, double b) {
    if (a == 0.0 && round_trips(b)) return b;
    if (b == 0.0 && round_trips(a)) return a;
    if (const Fixed sum = Fixed::of(a) + Fixed::of(b); sum.ok()) return sum.to_f64();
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
