#pragma once
// Decimal: an exact decimal number, ±mantissa / 10^scale with a 96-bit unsigned mantissa and a
// scale of 0 to 28 (at most 28-29 significant digits, magnitudes below about 7.9e28).
//
// Sums, differences and products are exact while they fit; digits beyond scale 28 or beyond the
// 96-bit mantissa are rounded half to even. Quotients keep as many digits as fit, also rounded
// half to even. Results beyond the 96-bit range are errors: the checked_* operations return them,
// the operators stop (a defect). 1.0 == 1.00; the scale is kept in the text form ("1.50").
#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <iterator>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace base {

namespace detail {
// Exact powers of ten as doubles (10^22 is the last one a double holds exactly).
inline constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
}  // namespace detail

class Decimal {
public:
    using Mantissa = unsigned __int128;
    static constexpr std::uint32_t max_scale = 28;
    /// 2^96 - 1, the largest mantissa.
    static constexpr Mantissa max_mantissa = (Mantissa{1} << 96) - 1;

    constexpr Decimal() = default;  // zero

    /// ±mantissa / 10^scale; fails when the mantissa exceeds 96 bits or the scale exceeds 28.
    static Outcome<Decimal> from_parts(Mantissa mantissa, std::uint32_t scale, bool negative);
    static Decimal from_i64(std::int64_t value);
    static Decimal from_u64(std::uint64_t value);
    /// Strict text: an optional sign, digits, an optional point with digits ("-12.50", "+3", ".5").
    /// Fraction digits beyond what fits are rounded half to even; an integer part beyond the range
    /// or any other character is an error.
    static Outcome<Decimal> from_string(std::string_view text);
    /// The shortest decimal that reads back as the same double (0.1 is exactly one tenth).
    /// NaN, the infinities and magnitudes beyond the range fail; digits beyond scale 28 are
    /// rounded half to even (a tiny magnitude becomes zero).
    static Outcome<Decimal> from_f64(double value);
    /// from_f64 of a finite nonzero value that few_decimals has no form for.
    static Outcome<Decimal> from_f64_beyond_few(double value);
    /// from_f64 of a value with a few decimals (a price, a size), without the shortest-digits
    /// search; nothing for other values (and for zero).
    static std::optional<Decimal> few_decimals(double value);
    /// The same for a magnitude (positive), as its digits m / 10^scale.
    struct FewDigits {
        std::uint64_t digits;
        std::uint8_t scale;
    };
    static std::optional<FewDigits> few_decimal_digits(double magnitude);
    static Decimal max();  // 79228162514264337593543950335

    /// The nearest double (correctly rounded).
    double to_f64() const;
    /// (dividend / divisor).to_f64(), mostly without building the quotient; stops where the
    /// division does.
    static double quotient_f64(const Decimal& dividend, const Decimal& divisor);
    /// Plain positional text keeping the scale: "1.50", "0", "-0.05". Zero has no sign.
    std::string to_string() const;

    Outcome<Decimal> checked_add(const Decimal& other) const;
    Outcome<Decimal> checked_sub(const Decimal& other) const;
    Outcome<Decimal> checked_mul(const Decimal& other) const;
    Outcome<Decimal> checked_div(const Decimal& other) const;

    /// Integer part, toward zero (scale 0).
    Decimal trunc() const;
    /// Largest integer not above the value (scale 0).
    Decimal floor() const;
    Decimal abs() const;
    /// The same value without trailing fraction zeros ("1.500" -> "1.5", "2.00" -> "2").
    Decimal normalize() const;

    bool is_zero() const { return mantissa_ == 0; }
    bool is_negative() const { return negative_; }
    std::uint32_t scale() const { return scale_; }
    Mantissa mantissa() const { return mantissa_; }

    Decimal operator-() const;
    // The operators stop on overflow and on division by zero.
    friend Decimal operator+(const Decimal& a, const Decimal& b);
    friend Decimal operator-(const Decimal& a, const Decimal& b);
    friend Decimal operator*(const Decimal& a, const Decimal& b);
    friend Decimal operator/(const Decimal& a, const Decimal& b);
    Decimal& operator+=(const Decimal& other) { return *this = *this + other; }
    Decimal& operator-=(const Decimal& other) { return *this = *this - other; }
    Decimal& operator*=(const Decimal& other) { return *this = *this * other; }
    Decimal& operator/=(const Decimal& other) { return *this = *this / other; }

    /// Compares values, not representations: 1.0 == 1.00.
    friend bool operator==(const Decimal& a, const Decimal& b) { return (a <=> b) == 0; }
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);

private:
    constexpr Decimal(Mantissa mantissa, std::uint8_t scale, bool negative)
        : mantissa_(mantissa), scale_(scale), negative_(negative && mantissa != 0) {}

    Outcome<Decimal> add_signed(const Decimal& other, bool negate_other) const;
    static Outcome<Decimal> parts_out_of_range(Mantissa mantissa, std::uint32_t scale);
    /// from_f64 of a value from 2^-16 to 2^53 in integer steps; nothing for other values.
    static std::optional<Decimal> shortest_digits(double value);
    /// few_decimal_digits beyond two decimals.
    static std::optional<FewDigits> more_decimal_digits(double magnitude);

    Mantissa mantissa_ = 0;
    std::uint8_t scale_ = 0;
    bool negative_ = false;
};

inline std::optional<Decimal::FewDigits> Decimal::few_decimal_digits(double magnitude) {
    // Prices and sizes mostly have a few decimals: the shortest digits are then m / 10^k for the
    // least k at which an integer m reads back as the value. Below 1e15 that m is the integer
    // nearest value x 10^k (both rounding errors together stay under 0.2), and no neighbour of
    // it reads back as the value too (they are several ulps apart). Up to two decimals (most
    // prices, sizes and balances) are tried one by one here.
    for (int k = 0; k <= 2; ++k) {
        const double scaled = magnitude * detail::kExactPowersOfTen[k];
        const double nearest = (scaled + 0x1p52) - 0x1p52;  // the nearest integer (ties to even), below 2^52
        if (!(scaled < 1e15)) return std::nullopt;
        if (std::fabs(scaled - nearest) < 0.25 && nearest / detail::kExactPowersOfTen[k] == magnitude && nearest != 0)
            return FewDigits{static_cast<std::uint64_t>(nearest), static_cast<std::uint8_t>(k)};
    }
    return more_decimal_digits(magnitude);
}

inline Outcome<Decimal> Decimal::from_parts(Mantissa mantissa, std::uint32_t scale, bool negative) {
    if (mantissa > max_mantissa || scale > max_scale) return parts_out_of_range(mantissa, scale);
    return Decimal(mantissa, static_cast<std::uint8_t>(scale), negative);
}

inline std::optional<Decimal> Decimal::few_decimals(double value) {
    const bool negative = value < 0;
    const auto few = few_decimal_digits(negative ? -value : value);
    if (!few) return std::nullopt;
    return Decimal(few->digits, few->scale, negative);
}

}  // namespace base
