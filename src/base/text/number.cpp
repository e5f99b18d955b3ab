/*
 * Parses decimal text into doubles and 64-bit integers and formats floating-point values in
 * display, debug and JSON forms. Each parser strips the sign, tries a quick path for short plain
 * input and falls back to a general one that covers the full range; parse_u64 has just the general
 * loop. Formatting first reduces a value to its shortest digits and the position of the point, and
 * the forms then differ only in layout, in when they use an exponent and in how they show special
 * values. Results do not depend on the process locale.
 */
#include "base/text/number.hpp"

#include <bit>
#include <charconv>
#include <cstring>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace base::text {

std::string_view ParseFloatError::message() const {
    return kind == Kind::Empty ? "cannot parse float from empty string" : "invalid float literal";
}

std::string_view ParseIntError::message() const {
    switch (kind) {
        case Kind::Empty: return "cannot parse integer from empty string";
        case Kind::InvalidDigit: return "invalid digit found in string";
        case Kind::PosOverflow: return "number too large to fit in target type";
        case Kind::NegOverflow: return "number too small to fit in target type";
    }
    return "invalid digit found in string";
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of eight ASCII digits at `p`, all read at once; false when one is not a digit.
bool eight_digits(const char* p, std::uint64_t& out) {
    // Copying through memcpy allows any alignment of `p`. The swap on big-endian machines puts the
    // first digit in the lowest byte, as the arithmetic below expects.
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    // Each byte must have 3 as its high nibble both before and after adding 6, which holds just
    // for 0x30 to 0x39. ':' is 0x3A and becomes 0x40, so it fails.
    if (((v & 0xF0F0F0F0F0F0F0F0) | (((v + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4)) != 0x3333333333333333)
        return false;
    v -= 0x3030303030303030;
    // Every even byte now holds a two-digit number: "12345678" gives 12, 34, 56 and 78. The odd
    // bytes hold leftovers that the masks below remove.
    v = v * 10 + (v >> 8);  // pairs
    // Both products collect their sum in the upper 32 bits: the first gives 12 * 1000000 + 56 *
    // 100, the second 34 * 10000 + 78. Together they make 12345678.
    out = (((v & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
           (((v >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
          32;
    return true;
}

bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_word[i]) return false;
    }
    return true;
}

/// Digits with an optional point (at least one digit) and an optional exponent.
bool is_decimal_text(std::string_view s) {
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    return i == s.size();
}

// Exact powers of ten as doubles (10^22 is the last one a double holds exactly).
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

/// The value of plain "digits" or "digits.digits" text whose digits fit a double's mantissa
/// exactly: one exact division then rounds correctly, as a full conversion would. False for any
/// other text, which takes the full path.
bool plain_decimal_value(std::string_view s, double& out) {
    std::uint64_t mantissa = 0;
    std::size_t i = 0, whole = 0, fraction = 0;
    for (; i < s.size() && is_digit(s[i]); ++i, ++whole) mantissa = mantissa * 10 + std::uint64_t(s[i] - '0');
    // Nineteen digits always fit 64 bits. A longer run may have wrapped around in the loop above,
    // but unsigned wrapping is defined and the result is dropped here.
    if (whole == 0 || whole > 19) return false;
    if (i < s.size()) {
        if (s[i] != '.') return false;
        for (++i; i < s.size() && is_digit(s[i]); ++i, ++fraction) {
            if (whole + fraction >= 19) return false;
            mantissa = mantissa * 10 + std::uint64_t(s[i] - '0');
        }
        if (fraction == 0 || i != s.size()) return false;
    }
    // Up to 2^53 every integer converts to double exactly. Beyond that the conversion could round
    // once and the division a second time.
    if (mantissa > (std::uint64_t(1) << 53)) return false;
    // "1.25" becomes 125 / 100. With at least one whole digit and 19 in all, `fraction` is at most
    // 18 and stays inside the table.
    out = static_cast<double>(mantissa) / kExactPowersOfTen[fraction];
    return true;
}

locale_t c_locale() {
    // Created on first use and kept for the life of the process.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return locale;
}

/// Decimal text that follows the grammar; from_chars refuses results beyond the double range,
/// which strtod in the C locale rounds to infinity or zero as wanted.
double decimal_value(std::string_view text) {
    double value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && ptr == text.data() + text.size()) return value;
    // strtod_l needs a terminating NUL, which a string_view does not promise.
    std::string copy(text);
    return strtod_l(copy.c_str(), nullptr, c_locale());
}

}  // namespace

// Accepts the same texts as parse_f64 without computing a value; a change to the grammar of one
// has to be made in both.
bool is_float_text(std::string_view text) {
    std::string_view body = text;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity") ||
        equals_ignoring_case(body, "nan"))
        return true;
    return is_decimal_text(body);
}

Result<double, ParseFloatError> parse_f64(std::string_view text) {
    if (text.empty()) return base::fail(ParseFloatError{ParseFloatError::Kind::Empty});
    bool negative = false;
    std::string_view body = text;
    // Just one sign is taken off. A lone "-" leaves an empty body, which falls through every test
    // to Invalid, and so does "+-5".
    if (body[0] == '+' || body[0] == '-') {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    // Negating the finished value keeps the sign of zero: "-0" gives -0.0.
    if (double plain = 0; plain_decimal_value(body, plain)) return negative ? -plain : plain;
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity"))
        return negative ? -HUGE_VAL : HUGE_VAL;
    if (equals_ignoring_case(body, "nan")) return negative ? -std::nan("") : std::nan("");
    if (!is_decimal_text(body)) return base::fail(ParseFloatError{ParseFloatError::Kind::Invalid});
    double magnitude = decimal_value(body);
    return negative ? -magnitude : magnitude;
}

Result<std::uint64_t, ParseIntError> parse_u64(std::string_view text) {
    using Kind = ParseIntError::Kind;
    if (text.empty()) return base::fail(ParseIntError{Kind::Empty});
    std::string_view digits = text;
    // '-' is not stripped, so "-1" and even "-0" report InvalidDigit.
    if (digits[0] == '+') {
        if (digits.size() == 1) return base::fail(ParseIntError{Kind::InvalidDigit});
        digits.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        if (!is_digit(c)) return base::fail(ParseIntError{Kind::InvalidDigit});
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since the product itself could wrap. After 1844674407370955161
        // the limit still admits a 5, which reaches UINT64_MAX, but for a 6 it drops to
        // 1844674407370955160 and the text overflows.
        if (value > (UINT64_MAX - digit) / 10) return base::fail(ParseIntError{Kind::PosOverflow});
        value = value * 10 + digit;
    }
    return value;
}

Result<std::int64_t, ParseIntError> parse_i64(std::string_view text) {
    using Kind = ParseIntError::Kind;
    if (text.empty()) return base::fail(ParseIntError{Kind::Empty});
    std::string_view digits = text;
    bool negative = false;
    if (digits[0] == '+' || digits[0] == '-') {
        if (digits.size() == 1) return base::fail(ParseIntError{Kind::InvalidDigit});
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    std::int64_t value = 0;
    // Eighteen nines are still below INT64_MAX, so this path needs no overflow checks. The length
    // counts leading zeros too, so a long text of a small number takes the loop below.
    if (digits.size() <= 18) {  // cannot overflow
        std::size_t i = 0;
        std::uint64_t eight = 0;
        for (; i + 8 <= digits.size(); i += 8) {  // eight digits at a time (a millisecond time has 13)
            if (!eight_digits(digits.data() + i, eight)) return base::fail(ParseIntError{Kind::InvalidDigit});
            value = value * 100'000'000 + static_cast<std::int64_t>(eight);
        }
        for (; i < digits.size(); ++i) {
            if (!is_digit(digits[i])) return base::fail(ParseIntError{Kind::InvalidDigit});
            value = value * 10 + static_cast<std::int64_t>(digits[i] - '0');
        }
        return negative ? -value : value;
    }
    // Accumulate towards the sign so that the full range, INT64_MIN included, fits.
    for (char c : digits) {
        if (!is_digit(c)) return base::fail(ParseIntError{Kind::InvalidDigit});
        const auto digit = static_cast<std::int64_t>(c - '0');
        if (negative) {
            // Division truncates towards zero, which suits this bound: after -922337203685477580
            // an 8 is accepted and gives INT64_MIN, while a 9 moves the limit to
            // -922337203685477579 and overflows.
            if (value < (INT64_MIN + digit) / 10) return base::fail(ParseIntError{Kind::NegOverflow});
            value = value * 10 - digit;
        } else {
            if (value > (INT64_MAX - digit) / 10) return base::fail(ParseIntError{Kind::PosOverflow});
            value = value * 10 + digit;
        }
    }
    return value;
}

namespace {

/// Shortest round-trip digits of a finite nonzero |value| and the exponent of the first one:
/// value = 0.d1d2d3... * 10^point, i.e. `point` digits stand before the decimal point.
struct Shortest {
    std::string digits;
    int point = 0;
};

template <class F>
Shortest shortest(F value) {
    char buf[64];
    // Without a precision, to_chars writes the fewest digits that read back to the same F. 1234.5
    // gives "1.2345e+03", hence digits "12345" and point 4.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    Shortest out;
    std::size_t e = text.find('e');
    for (char c : text.substr(0, e))
        if (c != '.') out.digits.push_back(c);
    int exponent = 0;
    // from_chars accepts a minus but no plus, so a '+' is stepped over.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
    out.point = exponent + 1;
    return out;
}

template <class F>
std::string non_finite(F value) {
    // NaN is tested first because it compares false with zero and would otherwise come out as
    // "inf".
    if (std::isnan(value)) return "NaN";
    return value < 0 ? "-inf" : "inf";
}

/// digits laid out with `point` digits before the decimal point, padded with zeros.
std::string positional(const Shortest& s, bool whole_gets_point) {
    const int length = static_cast<int>(s.digits.size());
    std::string out;
    // The value is below 1, so zeros fill the gap after the point: 0.05 has digits "5" and point
    // -1 and becomes "0.05".
    if (s.point <= 0) {
        out = "0.";
        out.append(static_cast<std::size_t>(-s.point), '0');
        out += s.digits;
    } else if (s.point >= length) {
        out = s.digits;
        out.append(static_cast<std::size_t>(s.point - length), '0');
        if (whole_gets_point) out += ".0";
    } else {
        out = s.digits.substr(0, static_cast<std::size_t>(s.point));
        out += '.';
        out += s.digits.substr(static_cast<std::size_t>(s.point));
    }
    return out;
}

std::string exponential(const Shortest& s) {
    std::string out(1, s.digits[0]);
    if (s.digits.size() > 1) {
        out += '.';
        out += s.digits.substr(1);
    }
    out += 'e';
    // `point` counts from before the first digit, whereas the exponent counts from after it, hence
    // the minus one.
    out += std::to_string(s.point - 1);
    return out;
}


// Never uses an exponent, however long the text gets: 1e21 is written as a 1 and 21 zeros.
template <class F>
std::string display_form(F value) {
    if (!std::isfinite(value)) return non_finite(value);
    // signbit also sees the sign of -0.0, which a comparison with zero would miss. shortest()
    // works on the magnitude, so the sign has to be put back here.
    const char* sign = std::signbit(value) ? "-" : "";
    if (value == 0) return std::string(sign) + "0";
    return sign + positional(shortest(value), false);
}

template <class F>
std::string debug_form(F value) {
    if (!std::isfinite(value)) return non_finite(value);
    const char* sign = std::signbit(value) ? "-" : "";
    if (value == 0) return std::string(sign) + "0.0";
    const F magnitude = std::fabs(value);
    Shortest s = shortest(value);
    // For doubles, 1e15 is written as "1000000000000000.0" and 1e16 as "1e16"; 0.0001 stays
    // positional and 0.00001 becomes "1e-5".
    if (magnitude < 1e-4 || magnitude >= 1e16) return sign + exponential(s);
    return sign + positional(s, true);
}

template <class F>
std::string json_form(F value) {
    // JSON has no notation for NaN or the infinities.
    if (!std::isfinite(value)) return "null";
    const char* sign = std::signbit(value) ? "-" : "";
    if (value == 0) return std::string(sign) + "0.0";
    Shortest s = shortest(value);
    // Positional while the point stays within 16 places right or 5 places left of the digits.
    if (s.point > -5 && s.point <= 16) return sign + positional(s, true);
    return sign + exponential(s);
}

}  // namespace

std::string format_f64(double value) { return display_form(value); }
std::string format_f64_debug(double value) { return debug_form(value); }
std::string format_f64_json(double value) { return json_form(value); }
// The float versions must not widen to double first: 0.1f prints as "0.1", but as a double it
// would need "0.10000000149011612".
std::string format_f32(float value) { return display_form(value); }
std::string format_f32_debug(float value) { return debug_form(value); }
std::string format_f32_json(float value) { return json_form(value); }

}  // namespace base::text
