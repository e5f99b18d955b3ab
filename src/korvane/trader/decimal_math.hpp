#pragma once
// Exact decimal steps over doubles: each double becomes its shortest decimal (0.1 is one
// tenth), the arithmetic is exact, and the result is the nearest double.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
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

/// An exact decimal of a mantissa of at most 96 bits and a scale of 0 to 28, as base::Decimal
/// holds, whose steps are plain 128-bit integer steps. It takes the same digits and scale as
/// base::Decimal and keeps its scale rules (a sum has the larger scale, a product the sum of the
/// scales), so a result equals the decimal one digit for digit. A step whose exact result the
/// decimal would have to round (beyond 96 bits or scale 28) marks the result not `ok`: the
/// caller then takes the decimal steps.
class Fixed {
public:
    constexpr Fixed() = default;  // zero, scale 0

    /// The value's shortest decimal, as base::Decimal::from_f64 takes it; not ok where that has
    /// none (NaN, the infinities, magnitudes beyond the decimal's range).
    static Fixed of(double value) {
        if (auto few = base::Decimal::few_decimals(value)) return of(*few);
        if (!std::isfinite(value)) return invalid();
        const auto decimal = base::Decimal::from_f64(value);
        return decimal ? of(*decimal) : invalid();
    }
    static Fixed of(const base::Decimal& value) {
        const auto mantissa = static_cast<Mantissa>(value.mantissa());  // at most 96 bits
        return Fixed(value.is_negative() ? -mantissa : mantissa, static_cast<std::uint8_t>(value.scale()));
    }

    bool ok() const { return ok_; }
    /// Drops trailing fraction zeros; false (and unchanged) when more than `digits` significant
    /// digits remain.
    bool normalize_up_to(int digits) {
        Mantissa m = mantissa_;
        std::uint8_t scale = scale_;
        while (scale > 0 && m % 10 == 0) m /= 10, --scale;
        const Unsigned magnitude = m < 0 ? Unsigned(0) - Unsigned(m) : Unsigned(m);
        if (magnitude >= Unsigned(kPowers128[static_cast<std::size_t>(digits)])) return false;
        mantissa_ = m;
        scale_ = m == 0 ? 0 : scale;
        return true;
    }
    bool is_zero() const { return mantissa_ == 0; }
    bool is_negative() const { return mantissa_ < 0; }

    /// The nearest double, as base::Decimal::to_f64 gives it.
    double to_f64() const {
        if (magnitude() <= (Unsigned{1} << 53) && scale_ <= 22) return static_cast<double>(static_cast<std::int64_t>(mantissa_)) / kPowers[scale_];
        return to_decimal().to_f64();
    }
    base::Decimal to_decimal() const { return *base::Decimal::from_parts(magnitude(), scale_, mantissa_ < 0); }

    friend Fixed operator+(const Fixed& a, const Fixed& b) { return add(a, b, false); }
    friend Fixed operator-(const Fixed& a, const Fixed& b) { return add(a, b, true); }
    friend Fixed operator*(const Fixed& a, const Fixed& b) {
        if (!a.ok_ || !b.ok_ || a.scale_ + b.scale_ > kMaxScale) return invalid();
        const auto scale = static_cast<std::uint8_t>(a.scale_ + b.scale_);
        if (std::int64_t small = 0; a.small() && b.small() &&
                                    !__builtin_mul_overflow(std::int64_t(a.mantissa_), std::int64_t(b.mantissa_), &small))
            return Fixed(small, scale);
        Mantissa product = 0;
        if (__builtin_mul_overflow(a.mantissa_, b.mantissa_, &product)) return invalid();
        return checked(product, scale);
    }
    /// Compares values (both ok).
    friend bool operator<(const Fixed& a, const Fixed& b) { return compare(a, b) < 0; }
    friend bool operator==(const Fixed& a, const Fixed& b) { return compare(a, b) == 0; }

private:
    using Mantissa = __int128;
    using Unsigned = unsigned __int128;
    static constexpr std::uint8_t kMaxScale = base::Decimal::max_scale;
    static constexpr Unsigned kMaxMagnitude = base::Decimal::max_mantissa;
    static constexpr double kPowers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                           1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    static constexpr std::int64_t kPowers64[19] = {
        1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000, 10000000000, 100000000000,
        1000000000000, 10000000000000, 100000000000000, 1000000000000000, 10000000000000000, 100000000000000000,
        1000000000000000000};
    static constexpr auto kPowers128 = [] {
        std::array<Mantissa, kMaxScale + 1> table{};
        Mantissa p = 1;
        for (auto& entry : table) {
            entry = p;
            p *= 10;
        }
        return table;
    }();
    constexpr Fixed(Mantissa mantissa, std::uint8_t scale) : mantissa_(mantissa), scale_(scale) {}
    static Fixed invalid() {
        Fixed out;
        out.ok_ = false;
        return out;
    }
    static Fixed checked(Mantissa mantissa, std::uint8_t scale) {
        const Unsigned magnitude = mantissa < 0 ? Unsigned(0) - Unsigned(mantissa) : Unsigned(mantissa);
        return magnitude <= kMaxMagnitude ? Fixed(mantissa, scale) : invalid();
    }
    bool small() const { return mantissa_ == Mantissa(std::int64_t(mantissa_)); }
    Unsigned magnitude() const { return mantissa_ < 0 ? Unsigned(0) - Unsigned(mantissa_) : Unsigned(mantissa_); }
    // The mantissa at `scale` (at least its own); false when that leaves 128 bits.
    bool at_scale(std::uint8_t scale, Mantissa& out) const {
        return !__builtin_mul_overflow(mantissa_, kPowers128[scale - scale_], &out);
    }
    static int compare(const Fixed& a, const Fixed& b) {
        const std::uint8_t scale = std::max(a.scale_, b.scale_);
        Mantissa x = 0, y = 0;
        if (!a.at_scale(scale, x) || !b.at_scale(scale, y)) {
            const auto order = a.to_decimal() <=> b.to_decimal();
            return order < 0 ? -1 : (order > 0 ? 1 : 0);
        }
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    static Fixed add(const Fixed& a, const Fixed& b, bool subtract) {
        if (!a.ok_ || !b.ok_) return invalid();
        const std::uint8_t scale = std::max(a.scale_, b.scale_);
        // Mostly a few digits at a few decimals: 64-bit steps.
        if (std::int64_t x = 0, y = 0, sum = 0;
            a.small() && b.small() && scale <= 18 &&
            !__builtin_mul_overflow(std::int64_t(a.mantissa_), kPowers64[scale - a.scale_], &x) &&
            !__builtin_mul_overflow(std::int64_t(b.mantissa_), kPowers64[scale - b.scale_], &y) &&
            !(subtract ? __builtin_sub_overflow(x, y, &sum) : __builtin_add_overflow(x, y, &sum)))
            return Fixed(sum, scale);
        Mantissa x = 0, y = 0, sum = 0;
        if (!a.at_scale(scale, x) || !b.at_scale(scale, y) ||
            (subtract ? __builtin_sub_overflow(x, y, &sum) : __builtin_add_overflow(x, y, &sum)))
            return invalid();
        return checked(sum, scale);
    }

    Mantissa mantissa_ = 0;
    std::uint8_t scale_ = 0;
    bool ok_ = true;
};

/// The shortest decimal of one double at a time (a balance), kept for as long as that double is
/// asked for again, so that steps which leave it as it was do not search its digits anew.
class ShortestDecimal {
public:
    const Fixed& of(double value) {
        const auto bits = std::bit_cast<std::uint64_t>(value);
        if (!known_ || bits != bits_) remember(bits, Fixed::of(value));
        return decimal_;
    }
    /// Notes that `value` is the nearest double to `exact`; when `exact` has at most 15
    /// significant digits it is `value`'s shortest decimal (two decimals of 15 digits never share
    /// a double), and is kept with its trailing zeros dropped, as the shortest digits have them.
    void wrote(double value, Fixed exact) {
        if (!exact.ok() || !exact.normalize_up_to(15)) return;
        remember(std::bit_cast<std::uint64_t>(value), exact);
    }

private:
    void remember(std::uint64_t bits, const Fixed& decimal) {
        bits_ = bits;
        decimal_ = decimal;
        known_ = true;
    }
    std::uint64_t bits_ = 0;
    Fixed decimal_;
    bool known_ = false;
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
