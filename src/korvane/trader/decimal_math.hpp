#pragma once
// Exact decimal steps over doubles: each double becomes its shortest decimal (0.1 is one
// tenth), the arithmetic is exact, and the result is the nearest double.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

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

/// An exact decimal of a signed mantissa `M` and a scale of 0 to `kMaxScale`, whose steps are
/// plain integer steps. It takes the same digits and scale as base::Decimal and keeps its scale
/// rules (a sum has the larger scale, a product the sum of the scales), so a result equals the
/// decimal one digit for digit. A step whose exact result leaves that range, or the decimal's
/// 96-bit mantissa, marks the result not `ok`: the caller then takes the decimal steps.
template <class M, std::uint8_t kMaxScale>
class BasicFixed {
public:
    constexpr BasicFixed() = default;  // zero, scale 0

    /// The value's shortest decimal, as base::Decimal::from_f64 takes it; not ok where that has
    /// none (NaN, the infinities, magnitudes beyond the decimal's range) or it leaves the range.
    static BasicFixed of(double value) {
        const bool negative = value < 0;
        if (const auto few = base::Decimal::few_decimal_digits(negative ? -value : value)) {
            const auto mantissa = static_cast<M>(few->digits);  // below 10^15, scale at most 22
            if (few->scale <= kMaxScale) return BasicFixed(negative ? -mantissa : mantissa, few->scale);
        }
        if (!std::isfinite(value) || value == 0) return value == 0 ? BasicFixed{} : invalid();
        const auto decimal = base::Decimal::from_f64_beyond_few(value);
        return decimal ? of(*decimal) : invalid();
    }
    /// ±digits / 10^scale; not ok beyond the range.
    static BasicFixed of_digits(std::uint64_t digits, std::uint8_t scale, bool negative) {
        if (scale > kMaxScale || Unsigned{digits} > kMaxMagnitude) return invalid();
        const auto mantissa = static_cast<M>(digits);
        return BasicFixed(negative ? -mantissa : mantissa, scale);
    }
    /// The same value in the other form's steps; not ok where it leaves this form's range.
    template <class N, std::uint8_t kOtherMaxScale>
    static BasicFixed of(const BasicFixed<N, kOtherMaxScale>& other) {
        using Wide = unsigned __int128;
        if (!other.ok_ || other.scale_ > kMaxScale || Wide(other.magnitude()) > Wide(kMaxMagnitude)) return invalid();
        return BasicFixed(static_cast<M>(other.mantissa_), other.scale_);
    }
    static BasicFixed of(const base::Decimal& value) {
        if (value.scale() > kMaxScale || value.mantissa() > static_cast<base::Decimal::Mantissa>(kMaxMagnitude)) return invalid();
        const auto mantissa = static_cast<M>(value.mantissa());
        return BasicFixed(value.is_negative() ? -mantissa : mantissa, static_cast<std::uint8_t>(value.scale()));
    }

    bool ok() const { return ok_; }
    bool is_zero() const { return mantissa_ == 0; }
    bool is_negative() const { return mantissa_ < 0; }
    M mantissa() const { return mantissa_; }
    std::uint8_t scale() const { return scale_; }

    /// The nearest double, as base::Decimal::to_f64 gives it.
    double to_f64() const {
        if (magnitude() <= (Unsigned{1} << 53) && scale_ <= 22)
            return static_cast<double>(static_cast<std::int64_t>(mantissa_)) / base::detail::kExactPowersOfTen[scale_];
        return to_f64_slow();
    }
    base::Decimal to_decimal() const { return *base::Decimal::from_parts(magnitude(), scale_, mantissa_ < 0); }

    friend BasicFixed operator+(const BasicFixed& a, const BasicFixed& b) { return add(a, b, false); }
    friend BasicFixed operator-(const BasicFixed& a, const BasicFixed& b) { return add(a, b, true); }
    friend BasicFixed operator*(const BasicFixed& a, const BasicFixed& b) {
        if (!a.ok_ || !b.ok_ || a.scale_ + b.scale_ > kMaxScale) return invalid();
        // Factors below half of M's bits cannot overflow it: the common case needs no check.
        constexpr unsigned kHalfBits = sizeof(M) * 4 - 1;
        M product = 0;
        if ((a.magnitude() | b.magnitude()) >> kHalfBits == 0)
            product = a.mantissa_ * b.mantissa_;
        else if (__builtin_mul_overflow(a.mantissa_, b.mantissa_, &product))
            return invalid();
        return checked(product, static_cast<std::uint8_t>(a.scale_ + b.scale_));
    }
    /// Compares values (both ok).
    friend bool operator<(const BasicFixed& a, const BasicFixed& b) { return compare(a, b) < 0; }
    friend bool operator==(const BasicFixed& a, const BasicFixed& b) { return compare(a, b) == 0; }

private:
    template <class, std::uint8_t>
    friend class BasicFixed;
    using Unsigned = std::conditional_t<(sizeof(M) > 8), unsigned __int128, std::uint64_t>;
    // A 64-bit mantissa is always within the decimal's 96 bits; a wider one is bounded by them.
    static constexpr Unsigned kMaxMagnitude = sizeof(M) > 8 ? Unsigned(base::Decimal::max_mantissa) : Unsigned(~M{0}) >> 1;
    static constexpr auto kPowers = [] {
        std::array<M, kMaxScale + 1> table{};
        M p = 1;
        for (auto& entry : table) {
            entry = p;
            if (&entry != &table.back()) p *= 10;
        }
        return table;
    }();

    constexpr BasicFixed(M mantissa, std::uint8_t scale) : mantissa_(mantissa), scale_(scale) {}
    // to_f64 beyond 2^53 or 10^22, kept out of line so that the common case inlines.
    [[gnu::noinline]] double to_f64_slow() const { return to_decimal().to_f64(); }
    static BasicFixed invalid() {
        BasicFixed out;
        out.ok_ = false;
        return out;
    }
    static BasicFixed checked(M mantissa, std::uint8_t scale) {
        const Unsigned magnitude = mantissa < 0 ? Unsigned(0) - Unsigned(mantissa) : Unsigned(mantissa);
        return magnitude <= kMaxMagnitude ? BasicFixed(mantissa, scale) : invalid();
    }
    Unsigned magnitude() const { return mantissa_ < 0 ? Unsigned(0) - Unsigned(mantissa_) : Unsigned(mantissa_); }
    // The mantissa at `scale` (at least its own); false when that leaves M.
    bool at_scale(std::uint8_t scale, M& out) const {
        if (scale == scale_) {
            out = mantissa_;
            return true;
        }
        return !__builtin_mul_overflow(mantissa_, kPowers[scale - scale_], &out);
    }
    static int compare(const BasicFixed& a, const BasicFixed& b) {
        const std::uint8_t scale = std::max(a.scale_, b.scale_);
        M x = 0, y = 0;
        if (!a.at_scale(scale, x) || !b.at_scale(scale, y)) {
            const auto order = a.to_decimal() <=> b.to_decimal();
            return order < 0 ? -1 : (order > 0 ? 1 : 0);
        }
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    static BasicFixed add(const BasicFixed& a, const BasicFixed& b, bool subtract) {
        if (!a.ok_ || !b.ok_) return invalid();
        const std::uint8_t scale = std::max(a.scale_, b.scale_);
        M x = 0, y = 0, sum = 0;
        if (!a.at_scale(scale, x) || !b.at_scale(scale, y) ||
            (subtract ? __builtin_sub_overflow(x, y, &sum) : __builtin_add_overflow(x, y, &sum)))
            return invalid();
        return checked(sum, scale);
    }

    M mantissa_ = 0;
    std::uint8_t scale_ = 0;
    bool ok_ = true;
};

/// Amounts of a few decimals (prices, sizes, balances): 64-bit steps, scale 0 to 18.
using Fixed = BasicFixed<std::int64_t, 18>;
/// Products of amounts of many digits (an average price times a size): 128-bit steps within the
/// decimal's 96-bit mantissa, scale 0 to 28.
using WideFixed = BasicFixed<__int128, base::Decimal::max_scale>;

/// Whether `exact`, whose nearest double is `value`, is that double's shortest decimal; then
/// `shortest` is it as Fixed::of(value) reads it (no trailing fraction zeros). Sums and
/// differences of amounts mostly are, so their results need no search for their digits. False
/// where that is not certain.
inline bool shortest_from_exact(const Fixed& exact, double value, Fixed& shortest) {
    if (!exact.ok()) return false;
    if (exact.is_zero()) {
        if (value != 0.0) return false;
        shortest = Fixed{};
        return true;
    }
    const bool negative = exact.is_negative();
    auto digits = static_cast<std::uint64_t>(negative ? -exact.mantissa() : exact.mantissa());
    std::uint8_t scale = exact.scale();
    while (scale > 0 && digits % 10 == 0) digits /= 10, --scale;
    const Fixed normal = Fixed::of_digits(digits, scale, negative);
    // Up to 15 significant digits every decimal reads back from its double, and no other of as
    // few digits is as near: it is the shortest.
    if (digits < 1'000'000'000'000'000) {
        shortest = normal;
        return true;
    }
    if (scale == 0) return false;
    // Otherwise it is the shortest when the double's rounding interval holds it, no multiple of
    // ten of its last digit (a shorter decimal), and no decimal of its length nearer the double.
    // Everything in units of 2^(q - 2) x 10^-scale, for value = m x 2^q below 2^53.
    const auto bits = std::bit_cast<std::uint64_t>(value < 0 ? -value : value);
    const int biased_exponent = static_cast<int>(bits >> 52);
    const int q = biased_exponent - 1075;
    if (biased_exponent == 0 || q > 0 || q < -62) return false;
    using U128 = unsigned __int128;
    const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const U128 power = static_cast<std::uint64_t>(base::detail::kExactPowersOfTen[scale]);  // exact to 10^18
    const U128 at = U128{m} * power * 4;
    const U128 above = at + power * 2, below = at - (m == (std::uint64_t{1} << 52) && biased_exponent > 1 ? power : power * 2);
    const unsigned shift = static_cast<unsigned>(2 - q);
    const U128 unit = U128{1} << shift;
    const U128 place = U128{digits} << shift;
    const U128 shorter_below = U128{digits - digits % 10} << shift, shorter_above = shorter_below + unit * 10;
    const U128 distance = place > at ? place - at : at - place;
    if (!(below < place && place < above) || !(distance * 2 < unit) || !(shorter_below < below && above < shorter_above))
        return false;
    shortest = normal;
    return true;
}

/// The shortest decimal of one double at a time (a balance), kept for as long as that double is
/// asked for again, so that steps which leave it as it was do not search its digits anew; a
/// step that knows the exact decimal of its result leaves that instead.
class ShortestDecimal {
public:
    const Fixed& of(double value) {
        const auto bits = std::bit_cast<std::uint64_t>(value);
        if (!known_ || bits != bits_) {
            bits_ = bits;
            decimal_ = Fixed::of(value);
            known_ = true;
        }
        return decimal_;
    }

    /// Keeps `exact`, whose nearest double is `value`, where it is that double's shortest decimal.
    void remember(double value, const Fixed& exact) {
        const auto bits = std::bit_cast<std::uint64_t>(value);
        if (known_ && bits == bits_) return;  // a step that left the value as it was
        if (Fixed shortest; shortest_from_exact(exact, value, shortest)) {
            bits_ = bits;
            decimal_ = shortest;
            known_ = true;
        }
    }

    /// decimal_sub(value, amount), reading `value` here and keeping the result's decimal.
    double subtract(double value, double amount);

private:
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

inline double ShortestDecimal::subtract(double value, double amount) {
    if (round_trips(value)) {
        if (amount == 0.0) return value;
        if (value == amount) return 0.0;
    }
    if (const Fixed difference = of(value) - Fixed::of(amount); difference.ok()) {
        const double result = difference.to_f64();
        remember(result, difference);
        return result;
    }
    return (to_decimal(value) - to_decimal(amount)).to_f64();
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
