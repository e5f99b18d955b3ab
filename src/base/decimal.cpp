#include "base/decimal.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <system_error>

#include <fmt/format.h>

namespace base {

namespace {

using detail::kExactPowersOfTen;
using u128 = unsigned __int128;
using u64 = std::uint64_t;

constexpr std::array<u64, 20> pow10_u64 = [] {
    std::array<u64, 20> table{};
    u64 p = 1;
    for (auto& entry : table) {
        entry = p;
        p *= 10;
    }
    return table;
}();

constexpr std::array<u128, 39> pow10_u128_table = [] {
    std::array<u128, 39> table{};
    u128 p = 1;
    for (auto& entry : table) {
        entry = p;
        p *= 10;
    }
    return table;
}();

constexpr u128 pow10_u128(unsigned k) { return pow10_u128_table[k]; }

// Unsigned 256-bit integer for exact intermediate results: a 96-bit mantissa times 10^28 or
// times another 96-bit mantissa stays well inside it.
struct Wide {
    std::array<u64, 4> limb{};  // little-endian

    static Wide of(u128 v) {
        Wide w;
        w.limb[0] = static_cast<u64>(v);
        w.limb[1] = static_cast<u64>(v >> 64);
        return w;
    }

    static Wide product(u128 a, u128 b) {
        const u64 a0 = static_cast<u64>(a), a1 = static_cast<u64>(a >> 64);
        const u64 b0 = static_cast<u64>(b), b1 = static_cast<u64>(b >> 64);
        const u128 p00 = static_cast<u128>(a0) * b0, p01 = static_cast<u128>(a0) * b1;
        const u128 p10 = static_cast<u128>(a1) * b0, p11 = static_cast<u128>(a1) * b1;
        Wide w;
        w.limb[0] = static_cast<u64>(p00);
        const u128 mid = (p00 >> 64) + static_cast<u64>(p01) + static_cast<u64>(p10);
        w.limb[1] = static_cast<u64>(mid);
        const u128 high = (mid >> 64) + (p01 >> 64) + (p10 >> 64) + static_cast<u64>(p11);
        w.limb[2] = static_cast<u64>(high);
        w.limb[3] = static_cast<u64>(high >> 64) + static_cast<u64>(p11 >> 64);
        return w;
    }

    // Callers keep every result below 2^256.
    void mul_small(u64 factor) {
        u128 carry = 0;
        for (auto& l : limb) {
            const u128 p = static_cast<u128>(l) * factor + carry;
            l = static_cast<u64>(p);
            carry = p >> 64;
        }
    }

    void mul_pow10(unsigned k) {
        for (; k > 19; k -= 19) mul_small(pow10_u64[19]);
        mul_small(pow10_u64[k]);
    }

    /// Divides in place; returns the remainder.
    u64 div_small(u64 divisor) {
        u128 rem = 0;
        for (int i = 3; i >= 0; --i) {
            const u128 cur = (rem << 64) | limb[i];
            limb[i] = static_cast<u64>(cur / divisor);
            rem = cur % divisor;
        }
        return static_cast<u64>(rem);
    }

    void add(const Wide& other) {
        u128 carry = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const u128 s = static_cast<u128>(limb[i]) + other.limb[i] + carry;
            limb[i] = static_cast<u64>(s);
            carry = s >> 64;
        }
    }

    // Requires *this >= other.
    void sub(const Wide& other) {
        u64 borrow = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const u64 a = limb[i], b = other.limb[i];
            const u64 d = a - b;
            const u64 r = d - borrow;
            borrow = (a < b) || (d < borrow) ? 1 : 0;
            limb[i] = r;
        }
    }

    void shift_right(unsigned bits) {
        const unsigned limbs = bits / 64, rest = bits % 64;
        for (std::size_t i = 0; i < 4; ++i) {
            const std::size_t from = i + limbs;
            u64 shifted = from < 4 ? limb[from] >> rest : 0;
            if (rest != 0 && from + 1 < 4) shifted |= limb[from + 1] << (64 - rest);
            limb[i] = shifted;
        }
    }

    // Callers keep every result below 2^256.
    void shift_left(unsigned bits) {
        const unsigned limbs = bits / 64, rest = bits % 64;
        for (int i = 3; i >= 0; --i) {
            const int from = i - static_cast<int>(limbs);
            u64 shifted = from >= 0 ? limb[from] << rest : 0;
            if (rest != 0 && from >= 1) shifted |= limb[from - 1] >> (64 - rest);
            limb[i] = shifted;
        }
    }

    void increment() {
        for (auto& l : limb)
            if (++l != 0) break;
    }

    friend std::strong_ordering operator<=>(const Wide& a, const Wide& b) {
        for (int i = 3; i >= 0; --i)
            if (a.limb[i] != b.limb[i]) return a.limb[i] <=> b.limb[i];
        return std::strong_ordering::equal;
    }

    bool fits96() const { return limb[3] == 0 && limb[2] == 0 && (limb[1] >> 32) == 0; }
    bool is_odd() const { return limb[0] & 1; }
    u128 low128() const { return (static_cast<u128>(limb[1]) << 64) | limb[0]; }
};

struct Fitted {
    u128 mantissa;
    std::uint32_t scale;
};

// Brings an exact value m / 10^scale into the representable form: drops digits while the scale
// exceeds 28 or the mantissa exceeds 96 bits, rounding half to even. `sticky` tells that nonzero
// digits were already dropped below m. No value: the integer part itself does not fit.
std::optional<Fitted> fit(Wide m, int scale, bool sticky = false) {
    if (scale <= static_cast<int>(Decimal::max_scale) && m.fits96())
        return Fitted{m.low128(), static_cast<std::uint32_t>(scale)};
    int last_dropped = -1;
    while (scale > static_cast<int>(Decimal::max_scale) || !m.fits96()) {
        if (scale == 0) return std::nullopt;
        if (last_dropped > 0) sticky = true;
        last_dropped = static_cast<int>(m.div_small(10));
        --scale;
    }
    if (last_dropped > 5 || (last_dropped == 5 && (sticky || m.is_odd()))) {
        m.increment();
        if (!m.fits96()) {
            // Only 2^96 itself: one digit less, rounded (2^96 / 10 ends in ...3.6).
            if (scale == 0) return std::nullopt;
            if (m.div_small(10) >= 5) m.increment();
            --scale;
        }
    }
    return Fitted{m.low128(), static_cast<std::uint32_t>(scale)};
}

// Writes the plain text of ±m / 10^scale into `buf` (at least 64 bytes); returns its end.
char* write_text(char* buf, u128 m, unsigned scale, bool negative) {
    char digits[40];
    char* const digits_end = digits + sizeof digits;
    char* d = digits_end;
    do {
        *--d = static_cast<char>('0' + static_cast<int>(m % 10));
        m /= 10;
    } while (m != 0);
    const std::size_t count = static_cast<std::size_t>(digits_end - d);
    char* out = buf;
    if (negative) *out++ = '-';
    if (count <= scale) {
        *out++ = '0';
        *out++ = '.';
        for (std::size_t i = count; i < scale; ++i) *out++ = '0';
        return std::copy(d, digits_end, out);
    }
    out = std::copy(d, digits_end - scale, out);
    if (scale == 0) return out;
    *out++ = '.';
    return std::copy(digits_end - scale, digits_end, out);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// 10^0 to 10^28 as long doubles; exact up to 10^27, the last a 64-bit mantissa holds.
constexpr std::array<long double, Decimal::max_scale + 1> kLongPowersOfTen = [] {
    std::array<long double, Decimal::max_scale + 1> table{};
    long double p = 1.0L;
    for (auto& entry : table) {
        entry = p;
        p *= 10.0L;
    }
    return table;
}();

// The point halfway between a positive normal double and its neighbour above or below, as
// k x 2^exponent (exact).
struct Halfway {
    u64 k;
    int exponent;
};
Halfway halfway_point(double nearest, bool above) {
    const u64 bits = std::bit_cast<u64>(nearest);
    const u64 m = (bits & ((u64{1} << 52) - 1)) | (u64{1} << 52);
    const int e = static_cast<int>(bits >> 52) - 1075;  // nearest = m x 2^e
    if (above) return {2 * m + 1, e - 1};
    if (m == (u64{1} << 52) && (bits >> 52) > 1) return {4 * m - 1, e - 2};  // below a power of two: half a step
    return {2 * m - 1, e - 1};
}

// dividend / divisor (mantissas and scales) against k x 2^exponent, as two integers below 2^256:
// dividend.m x 10^divisor.scale x 2^-exponent against k x divisor.m x 10^dividend.scale (the
// powers of two on the side where they are positive). Nothing when a side would not fit.
struct Sides {
    Wide left, right;
};
std::optional<Sides> quotient_against(u128 dividend, unsigned dividend_scale, u128 divisor, unsigned divisor_scale,
                                      Halfway point) {
    auto bit_length = [](u128 v) {
        return v >> 64 ? 128 - __builtin_clzll(static_cast<u64>(v >> 64)) : 64 - __builtin_clzll(static_cast<u64>(v) | 1);
    };
    const int left_bits = bit_length(dividend) + bit_length(pow10_u128(divisor_scale)) + std::max(0, -point.exponent);
    const int right_bits =
        bit_length(point.k) + bit_length(divisor) + bit_length(pow10_u128(dividend_scale)) + std::max(0, point.exponent);
    if (left_bits > 255 || right_bits > 255) return std::nullopt;
    Sides sides{Wide::product(dividend, pow10_u128(divisor_scale)), Wide::product(point.k, divisor)};
    sides.right.mul_pow10(dividend_scale);
    if (point.exponent < 0)
        sides.left.shift_left(static_cast<unsigned>(-point.exponent));
    else
        sides.right.shift_left(static_cast<unsigned>(point.exponent));
    return sides;
}

// The double nearest m / 10^scale (m at most 96 bits, scale at most 28), ties to even. In
// 64-bit-mantissa steps the quotient is within 2^-62 of the exact value, far finer than a
// double's spacing, so the double nearest to it is the nearest to the exact value unless it lies
// close to a halfway point; those few are settled by an exact comparison with that point.
double wide_to_f64(u128 m, unsigned scale) {
    static_assert(std::numeric_limits<long double>::digits >= 64);
    const long double wide = static_cast<long double>(m) / kLongPowersOfTen[scale];
    const double nearest = static_cast<double>(wide);
    const u64 bits = std::bit_cast<u64>(nearest);
    const double neighbour = std::bit_cast<double>(wide >= nearest ? bits + 1 : bits - 1);
    const long double halfway = (static_cast<long double>(nearest) + neighbour) / 2;  // exact
    const long double margin = wide * 0x1p-60L;
    if (wide >= nearest ? wide < halfway - margin : wide > halfway + margin) return nearest;
    // Both sides fit 256 bits for every mantissa and scale a decimal holds.
    const auto sides = quotient_against(m, scale, 1, 0, halfway_point(nearest, neighbour > nearest));
    const auto order = sides->left <=> sides->right;
    if (order == 0) return bits % 2 == 0 ? nearest : neighbour;
    return (order > 0) == (neighbour > nearest) ? neighbour : nearest;
}

}  // namespace

Outcome<Decimal> Decimal::parts_out_of_range(Mantissa mantissa, std::uint32_t scale) {
    return fail(Error(fmt::format("Decimal out of range: mantissa {} with scale {}", Decimal(mantissa, 0, false).to_string(), scale)));
}

Decimal Decimal::from_i64(std::int64_t value) {
    const bool negative = value < 0;
    const u64 magnitude = negative ? u64{0} - static_cast<u64>(value) : static_cast<u64>(value);
    return Decimal(magnitude, 0, negative);
}

Decimal Decimal::from_u64(std::uint64_t value) { return Decimal(value, 0, false); }

Decimal Decimal::max() { return Decimal(max_mantissa, 0, false); }

Outcome<Decimal> Decimal::from_string(std::string_view text) {
    auto invalid = [&] { return fail(Error(fmt::format("Invalid decimal text \"{}\"", text))); };
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

    // Digits beyond these bounds cannot change the rounded result, apart from being nonzero.
    constexpr int max_integer_digits = 29;
    constexpr int kept_fraction_digits = max_scale + 1;
    Wide m;
    int integer_digits = 0, fraction_digits = 0, digit_count = 0;
    bool sticky = false, point = false, out_of_range = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (!is_digit(c)) return invalid();
        ++digit_count;
        if (!point) {
            if (integer_digits == 0 && c == '0') continue;  // leading zeros carry nothing
            if (++integer_digits > max_integer_digits) {
                out_of_range = true;
                continue;
            }
        } else {
            if (fraction_digits == kept_fraction_digits) {
                sticky |= c != '0';
                continue;
            }
            ++fraction_digits;
        }
        m.mul_small(10);
        m.add(Wide::of(static_cast<u128>(c - '0')));
    }
    if (digit_count == 0) return invalid();
    if (out_of_range) return fail(Error(fmt::format("Decimal text \"{}\" is out of range", text)));
    auto fitted = fit(m, fraction_digits, sticky);
    if (!fitted) return fail(Error(fmt::format("Decimal text \"{}\" is out of range", text)));
    return Decimal(fitted->mantissa, static_cast<std::uint8_t>(fitted->scale), negative);
}

std::optional<Decimal> Decimal::shortest_digits(double value) {
    // value = ±m x 2^e with a 53-bit m. In units of 10^-k, with k chosen so that the value has
    // 17 to 18 integer digits there, the doubles that read back as the value form an interval
    // holding at least one integer; the shortest digits are the multiples of the largest power of
    // ten that still has one in it, and of those the nearest to the value (ties to even), as the
    // shortest-digits writer picks them. All steps are exact 128-bit integer steps while
    // 2^-16 <= |value| < 2^53; other values take the general path.
    const auto bits = std::bit_cast<u64>(value);
    const int biased_exponent = static_cast<int>(bits >> 52 & 0x7ff);
    const u64 m = (bits & ((u64{1} << 52) - 1)) | (u64{1} << 52);
    const int e = biased_exponent - 1075;  // value = ±m x 2^e
    if (biased_exponent == 0 || e > 0 || e < -68) return std::nullopt;
    // floor(log10(2^(e + 52))) from below, so that |value| x 10^k >= 10^16.
    const int k = 16 - ((e + 52) * 78913 >> 18);  // 78913 / 2^18 is log10(2) within 2^-22
    const unsigned shift = static_cast<unsigned>(2 - e);  // units of 2^(e - 2): room for the bounds' halves
    const u128 power = pow10_u128(static_cast<unsigned>(k));
    const u128 scaled = static_cast<u128>(m) * 4 * power;  // the value, in 10^-k over 2^shift
    // The neighbours are one step of 2^e away, except below a power of two (half a step).
    const u128 above = scaled + 2 * power;
    const u128 below = scaled - (m == (u64{1} << 52) && biased_exponent > 1 ? power : 2 * power);
    const bool bounds_read_back = m % 2 == 0;  // halfway cases round to even
    const u128 fraction_mask = (u128{1} << shift) - 1;
    u64 high = static_cast<u64>(above >> shift);
    if (!bounds_read_back && (above & fraction_mask) == 0) --high;
    u64 low = static_cast<u64>(below >> shift) + ((below & fraction_mask) != 0 ? 1 : 0);
    if (!bounds_read_back && (below & fraction_mask) == 0) ++low;
    if (low > high) return std::nullopt;  // cannot happen at 17 digits; kept safe
    // Drops as many digits as leave an integer in the interval (having one at 10^j means having
    // one at every finer power), 16, 8, 4, 2 and 1 at a time.
    int dropped = 0;
    auto drop = [&]<u64 power>(int digits) {
        const u64 next_low = low / power + (low % power != 0 ? 1 : 0), next_high = high / power;
        if (next_low > next_high) return;
        low = next_low, high = next_high, dropped += digits;
    };
    drop.operator()<10'000'000'000'000'000>(16);
    drop.operator()<100'000'000>(8);
    drop.operator()<10'000>(4);
    drop.operator()<100>(2);
    drop.operator()<10>(1);
    // The multiple of 10^dropped nearest the value, kept inside the interval.
    const u64 step = pow10_u64[static_cast<std::size_t>(dropped)];
    const u64 whole = static_cast<u64>(scaled >> shift);
    const u128 fraction = scaled & fraction_mask, half_unit = u128{1} << (shift - 1);
    u64 digits = whole / step;
    const u64 rest = whole % step;
    // Compares (rest + fraction / 2^shift) with step / 2.
    int versus_half;
    if (2 * rest + 2 <= step) versus_half = -1;
    else if (2 * rest > step) versus_half = 1;
    else if (2 * rest == step) versus_half = fraction == 0 ? 0 : 1;
    else versus_half = fraction < half_unit ? -1 : (fraction == half_unit ? 0 : 1);
    if (versus_half > 0 || (versus_half == 0 && digits % 2 == 1)) ++digits;
    digits = std::clamp(digits, low, high);
    const bool negative = value < 0;
    if (dropped >= k) return Decimal(static_cast<u128>(digits) * pow10_u128(static_cast<unsigned>(dropped - k)), 0, negative);
    return Decimal(digits, static_cast<std::uint8_t>(k - dropped), negative);
}

std::optional<Decimal::FewDigits> Decimal::more_decimal_digits(double magnitude) {
    // For the least k, m is no multiple of ten and the value is within 0.2 of m x 10^(j - k) at
    // every larger j too: so the trailing zeros of the integer nearest the value at the largest j
    // name the only k to try. Where the integer steps of shortest_digits take over, more
    // decimals are left to them.
    const int last =
        magnitude >= 0x1p-16 && magnitude < 0x1p53 ? 10 : static_cast<int>(std::size(kExactPowersOfTen)) - 1;
    // floor(log10(magnitude)) or one less, from the binary exponent.
    const int binary_exponent = static_cast<int>(std::bit_cast<std::uint64_t>(magnitude) >> 52) - 1023;
    int top = std::min(last, 14 - (binary_exponent * 78913 >> 18));
    if (top >= 0 && !(magnitude * kExactPowersOfTen[top] < 1e15)) --top;
    if (top < 0) return std::nullopt;
    const double scaled = magnitude * kExactPowersOfTen[top];
    const double nearest = (scaled + 0x1p52) - 0x1p52;
    if (!(std::fabs(scaled - nearest) < 0.25) || nearest == 0) return std::nullopt;
    std::uint64_t m = static_cast<std::uint64_t>(nearest);
    int k = top;
    auto drop_zeros = [&]<std::uint64_t power>(int digits) {
        if (k >= digits && m % power == 0) m /= power, k -= digits;
    };
    drop_zeros.operator()<100'000'000>(8);
    drop_zeros.operator()<10'000>(4);
    drop_zeros.operator()<100>(2);
    drop_zeros.operator()<10>(1);  // up to 15 zeros: m is below 10^15
    if (static_cast<double>(m) / kExactPowersOfTen[k] != magnitude) return std::nullopt;
    return FewDigits{m, static_cast<std::uint8_t>(k)};
}


Outcome<Decimal> Decimal::from_f64(double value) {
    if (!std::isfinite(value))
        return fail(Error(fmt::format("Cannot represent {} as a decimal", value)));
    if (value == 0) return Decimal();
    if (auto few = few_decimals(value)) return *few;
    return from_f64_beyond_few(value);
}

Outcome<Decimal> Decimal::from_f64_beyond_few(double value) {
    if (auto shortest = shortest_digits(value)) return *shortest;
    // Shortest round-trip digits in scientific form, "d.ddde±x".
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (ec != std::errc()) return fail(Error(fmt::format("Cannot represent {} as a decimal", value)));

    const char* p = buf;
    const bool negative = *p == '-';
    if (negative) ++p;
    u64 digits = 0;
    int digit_count = 0;
    for (; p != end && *p != 'e'; ++p) {
        if (*p == '.') continue;
        digits = digits * 10 + static_cast<u64>(*p - '0');
        ++digit_count;
    }
    int exponent = 0;
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
    const int power = exponent - (digit_count - 1);  // value = digits * 10^power

    auto out_of_range = [&] {
        return fail(Error(fmt::format("Cannot represent {} as a decimal: out of range", value)));
    };
    if (power >= 0) {
        if (digit_count + power > 29) return out_of_range();
        Wide m = Wide::of(digits);
        m.mul_pow10(static_cast<unsigned>(power));
        if (!m.fits96()) return out_of_range();
        return Decimal(m.low128(), 0, negative);
    }
    const int scale = -power;
    // Below half a unit of the last place (10^-28) whatever the digits: zero.
    if (scale > static_cast<int>(max_scale) + digit_count) return Decimal(0, max_scale, false);
    auto fitted = fit(Wide::of(digits), scale);
    return Decimal(fitted->mantissa, static_cast<std::uint8_t>(fitted->scale), negative);
}

double Decimal::to_f64() const {
    if (mantissa_ <= (Mantissa{1} << 53) && scale_ < std::size(kExactPowersOfTen)) {
        const double magnitude = static_cast<double>(static_cast<u64>(mantissa_)) / kExactPowersOfTen[scale_];
        return negative_ ? -magnitude : magnitude;
    }
    const double magnitude = wide_to_f64(mantissa_, scale_);
    return negative_ ? -magnitude : magnitude;
}

double Decimal::quotient_f64(const Decimal& dividend, const Decimal& divisor) {
    auto by_the_quotient = [&] { return (dividend / divisor).to_f64(); };
    if (dividend.is_zero() || divisor.is_zero()) return by_the_quotient();
    // The quotient in long double, within 2^-61 of the exact one; the decimal quotient keeps at
    // least 24 significant digits from 10^-4 on, so it is within 2^-79 of the exact one too.
    const int power = static_cast<int>(divisor.scale_) - static_cast<int>(dividend.scale_);
    long double q = static_cast<long double>(dividend.mantissa_) / static_cast<long double>(divisor.mantissa_);
    q = power >= 0 ? q * kLongPowersOfTen[static_cast<std::size_t>(power)] : q / kLongPowersOfTen[static_cast<std::size_t>(-power)];
    if (!(q >= 1e-4L && q < 1e28L)) return by_the_quotient();
    const bool negative = dividend.negative_ != divisor.negative_;
    const double nearest = static_cast<double>(q);
    const u64 bits = std::bit_cast<u64>(nearest);
    const double neighbour = std::bit_cast<double>(q >= nearest ? bits + 1 : bits - 1);
    const long double halfway = (static_cast<long double>(nearest) + neighbour) / 2;  // exact
    const long double margin = q * 0x1p-60L;
    if (q >= nearest ? q < halfway - margin : q > halfway + margin) return negative ? -nearest : nearest;
    // Close to the halfway point: the exact quotient's side of it, unless it lies so close that
    // the decimal's rounding might cross it.
    const auto sides = quotient_against(dividend.mantissa_, dividend.scale_, divisor.mantissa_, divisor.scale_,
                                        halfway_point(nearest, neighbour > nearest));
    if (!sides) return by_the_quotient();
    const auto& [left, right] = *sides;
    const auto order = left <=> right;
    Wide gap = order > 0 ? left : right;
    gap.sub(order > 0 ? right : left);
    Wide tolerance = right;
    tolerance.shift_right(79);
    if (!(tolerance < gap)) return by_the_quotient();
    return (order > 0) == (neighbour > nearest) ? (negative ? -neighbour : neighbour) : (negative ? -nearest : nearest);
}

std::string Decimal::to_string() const {
    char buf[64];
    return std::string(buf, write_text(buf, mantissa_, scale_, negative_));
}

Outcome<Decimal> Decimal::add_signed(const Decimal& other, bool negate_other) const {
    const bool other_negative = other.negative_ != negate_other && other.mantissa_ != 0;
    const unsigned scale = std::max(scale_, other.scale_);
    Wide a = Wide::of(mantissa_), b = Wide::of(other.mantissa_);
    a.mul_pow10(scale - scale_);
    b.mul_pow10(scale - other.scale_);
    bool negative;
    if (negative_ == other_negative) {
        a.add(b);
        negative = negative_;
    } else if (a >= b) {
        a.sub(b);
        negative = negative_;
    } else {
        b.sub(a);
        a = b;
        negative = other_negative;
    }
    auto fitted = fit(a, static_cast<int>(scale));
    if (!fitted)
        return fail(Error(fmt::format("Decimal overflow: {} {} {}", to_string(), negate_other ? '-' : '+',
                                      other.to_string())));
    return Decimal(fitted->mantissa, static_cast<std::uint8_t>(fitted->scale), negative);
}

Outcome<Decimal> Decimal::checked_add(const Decimal& other) const { return add_signed(other, false); }

Outcome<Decimal> Decimal::checked_sub(const Decimal& other) const { return add_signed(other, true); }

Outcome<Decimal> Decimal::checked_mul(const Decimal& other) const {
    const bool negative = negative_ != other.negative_;
    auto fitted = fit(Wide::product(mantissa_, other.mantissa_), scale_ + other.scale_);
    if (!fitted)
        return fail(Error(fmt::format("Decimal overflow: {} * {}", to_string(), other.to_string())));
    return Decimal(fitted->mantissa, static_cast<std::uint8_t>(fitted->scale), negative);
}

Outcome<Decimal> Decimal::checked_div(const Decimal& other) const {
    if (other.is_zero()) return fail(Error(fmt::format("Decimal division by zero: {} / 0", to_string())));
    auto overflow = [&] {
        return fail(Error(fmt::format("Decimal overflow: {} / {}", to_string(), other.to_string())));
    };
    // Long division, one decimal digit at a time, while the quotient fits; both mantissas are
    // below 2^96, so ten times the remainder fits 128 bits.
    const u128 divisor = other.mantissa_;
    u128 q = mantissa_ / divisor;
    u128 r = mantissa_ % divisor;
    int scale = static_cast<int>(scale_) - static_cast<int>(other.scale_);
    for (; scale < 0; ++scale) {
        r *= 10;
        q = q * 10 + r / divisor;
        r %= divisor;
        if (q > max_mantissa) return overflow();
    }
    while (r != 0 && scale < static_cast<int>(max_scale)) {
        const u128 next = q * 10 + (r * 10) / divisor;
        if (next > max_mantissa) break;
        q = next;
        r = (r * 10) % divisor;
        ++scale;
    }
    // Round half to even on the remainder.
    if (r != 0) {
        const u128 twice = r * 2;
        if (twice > divisor || (twice == divisor && (q & 1))) {
            ++q;
            if (q > max_mantissa) {
                if (scale == 0) return overflow();
                auto fitted = fit(Wide::of(q), scale);
                q = fitted->mantissa;
                scale = static_cast<int>(fitted->scale);
            }
        }
    }
    return Decimal(q, static_cast<std::uint8_t>(scale), negative_ != other.negative_);
}

Decimal Decimal::trunc() const {
    return Decimal(mantissa_ / pow10_u128(scale_), 0, negative_);
}

Decimal Decimal::floor() const {
    const Decimal integer = trunc();
    if (negative_ && mantissa_ % pow10_u128(scale_) != 0) return integer - Decimal(1, 0, false);
    return integer;
}

Decimal Decimal::abs() const { return Decimal(mantissa_, scale_, false); }

Decimal Decimal::normalize() const {
    u128 m = mantissa_;
    std::uint8_t scale = scale_;
    while (scale > 0 && m % 10 == 0) {
        m /= 10;
        --scale;
    }
    return Decimal(m, m == 0 ? 0 : scale, negative_);
}

Decimal Decimal::operator-() const { return Decimal(mantissa_, scale_, !negative_); }

namespace {
Decimal or_stop(Outcome<Decimal> result) {
    if (!result) stop(result.error().message());
    return *result;
}
}  // namespace

Decimal operator+(const Decimal& a, const Decimal& b) { return or_stop(a.checked_add(b)); }
Decimal operator-(const Decimal& a, const Decimal& b) { return or_stop(a.checked_sub(b)); }
Decimal operator*(const Decimal& a, const Decimal& b) { return or_stop(a.checked_mul(b)); }
Decimal operator/(const Decimal& a, const Decimal& b) { return or_stop(a.checked_div(b)); }

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
    if (a.negative_ != b.negative_) return a.negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
    std::strong_ordering magnitude = std::strong_ordering::equal;
    if (a.scale_ == b.scale_) {
        magnitude = a.mantissa_ <=> b.mantissa_;
    } else {
        const unsigned scale = std::max(a.scale_, b.scale_);
        Wide x = Wide::of(a.mantissa_), y = Wide::of(b.mantissa_);
        x.mul_pow10(scale - a.scale_);
        y.mul_pow10(scale - b.scale_);
        magnitude = x <=> y;
    }
    return a.negative_ ? 0 <=> magnitude : magnitude;
}

}  // namespace base
