#pragma once
// Decimal: an exact decimal number, ±mantissa / 10^scale with a 96-bit unsigned mantissa and a
// scale of 0 to 28 (at most 28-29 significant digits, magnitudes below about 7.9e28).
//
// Sums, differences and products are exact while they fit; digits beyond scale 28 or beyond the
// 96-bit mantissa are rounded half to even. Quotients keep as many digits as fit, also rounded
// half to even. Results beyond the 96-bit range are errors: the checked_* operations return them,
// the operators stop (a defect). 1.0 == 1.00; the scale is kept in the text form ("1.50").
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace base {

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
    /// from_f64 of a value from 2^-16 to 2^53 in integer steps; nothing for other values.
    static std::optional<Decimal> shortest_digits(double value);
    /// from_f64 of a value with a few decimals; nothing when the value needs the full path.
    static std::optional<Decimal> few_decimals(double value);

    Mantissa mantissa_ = 0;
    std::uint8_t scale_ = 0;
    bool negative_ = false;
};

}  // namespace base
