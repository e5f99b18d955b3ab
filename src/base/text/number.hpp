#pragma once
// Number text: strict parsing of decimal number texts and the fixed text forms of floats
// used in payloads, logs and debug renderings.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace base::text {

struct ParseFloatError {
    enum class Kind : std::uint8_t { Empty, Invalid };
    Kind kind;
    /// "cannot parse float from empty string" or "invalid float literal".
    std::string_view message() const;
    bool operator==(const ParseFloatError&) const = default;
};

struct ParseIntError {
    enum class Kind : std::uint8_t { Empty, InvalidDigit, PosOverflow, NegOverflow };
    Kind kind;
    /// "cannot parse integer from empty string", "invalid digit found in string",
    /// "number too large to fit in target type" or "number too small to fit in target type".
    std::string_view message() const;
    bool operator==(const ParseIntError&) const = default;
};

/// Float text: optional sign, then digits with an optional '.' (at least one digit in all) and an
/// optional exponent, or one of nan / inf / infinity in any letter case. The whole text must match.
/// Gives the nearest double; magnitudes beyond the finite range read as infinity, tiny ones as 0.
Result<double, ParseFloatError> parse_f64(std::string_view text);

/// True when `text` follows the float grammar of parse_f64.
bool is_float_text(std::string_view text);

/// Unsigned integer text: optional '+', then one or more ASCII digits.
Result<std::uint64_t, ParseIntError> parse_u64(std::string_view text);
/// Signed integer text: optional '+' or '-', then one or more ASCII digits.
Result<std::int64_t, ParseIntError> parse_i64(std::string_view text);

/// Display form: shortest round-trip digits, always positional ("1", "0.1",
/// "1000000000000000000000", "-0"); "NaN", "inf", "-inf".
std::string format_f64(double value);

/// Debug form: like format_f64 but whole values end in ".0" and magnitudes below 1e-4 or from
/// 1e16 up use exponent form ("1.0", "1e16", "1.5e-7", "-0.0", "NaN", "inf").
std::string format_f64_debug(double value);

/// JSON form: shortest round-trip digits, ".0" on whole values, exponent form when the decimal
/// point would sit more than 16 places right or 5 places left ("100.5", "31000.0", "0.0001",
/// "1e16", "1.5e-7", "-0.0"). Only meaningful for finite values; non-finite give "null".
std::string format_f64_json(double value);

/// The same three forms for a float, with the shortest digits that read back to the same float.
std::string format_f32(float value);
std::string format_f32_debug(float value);
std::string format_f32_json(float value);

}  // namespace base::text
