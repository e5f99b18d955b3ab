#pragma once
// Reading JSON text into a Value and writing a Value as JSON text.
#include <string>
#include <string_view>

#include "base/json/error.hpp"
#include "base/json/shape.hpp"
#include "base/json/value.hpp"
#include "base/result.hpp"

namespace base::json {

/// Deepest nesting of arrays and objects the reader accepts ("recursion limit exceeded").
inline constexpr std::size_t max_depth = 128;

/// Reads exactly one JSON value (RFC 8259; UTF-8 checked), surrounded by nothing but white space.
/// Errors carry the line and column where reading stopped.
Result<Value, Error> parse(std::string_view text);
/// As parse, keeping of the text only what `shape` names (nullptr: all of it); what it leaves
/// out is checked all the same, so this fails where parse fails, with the same error.
Result<Value, Error> parse(std::string_view text, const Shape* shape);

/// Whether `text` is well-formed UTF-8, as the readers require of every string; ASCII text is
/// checked many bytes at a time.
bool is_utf8(std::string_view text);

/// Compact JSON text. Strings escape `"`, `\`, \n, \r, \t, \b, \f and other control characters as
/// \u00XX and keep non-ASCII text as is; numbers are written as they are held.
std::string write(const Value& value);
void write_to(std::string& out, const Value& value);

/// JSON text of a string (quoted and escaped).
std::string quote(std::string_view text);

}  // namespace base::json
