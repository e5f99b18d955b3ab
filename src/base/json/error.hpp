#pragma once
// Error of the JSON reader and writer: a message and, when it arose in a text, its line and
// column. Display form: the message alone, or message + " at line L column C".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/value.hpp"

namespace base::json {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}

    const std::string& message() const { return message_; }
    /// 1-based line; 0 when the error has no position.
    std::size_t line() const { return line_; }
    std::size_t column() const { return column_; }
    bool has_position() const { return line_ != 0; }

    /// "msg" or "msg at line L column C".
    std::string to_string() const;
    /// Error("msg", line: L, column: C)
    std::string debug() const;

    /// Where in the source text the error arose, as a count of bytes read up to it; set by the
    /// readers, turned into line and column by locate().
    bool has_offset() const { return offset_ != npos; }
    std::size_t offset() const { return offset_; }
    Error& at_offset(std::size_t offset) {
        offset_ = offset;
        return *this;
    }
    /// Sets the offset to the end of `value` (for a value that was read whole) unless already set.
    Error& at_end_of(const Value& value);
    /// Turns the offset into line and column within `source`.
    Error& locate(std::string_view source);
    Error& set_position(std::size_t line, std::size_t column) {
        line_ = line;
        column_ = column;
        return *this;
    }

    bool operator==(const Error& other) const {
        return message_ == other.message_ && line_ == other.line_ && column_ == other.column_;
    }

private:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::string message_;
    std::size_t line_ = 0;
    std::size_t column_ = 0;
    std::size_t offset_ = npos;
};

// ---- messages of the typed readers ------------------------------------------------------------

/// What a value is, as the messages name it: "null", "boolean `true`", "integer `5`",
/// "floating point `1.5`", "string \"abc\"", "sequence", "map".
std::string describe(const Value& value);

/// A description of what was met, for messages about things that are no Value
/// (e.g. Found{"unit variant"}, Found{"map"}).
struct Found {
    std::string_view text;
};

/// "invalid type: <found>, expected <expected>", positioned at the value (containers at their
/// start, other values at their end).
Error invalid_type(const Value& found, std::string_view expected);
/// "invalid type: <found.text>, expected <expected>", without position.
Error invalid_type(Found found, std::string_view expected);
/// "invalid value: <found>, expected <expected>".
Error invalid_value(const Value& found, std::string_view expected);
Error invalid_value(Found found, std::string_view expected);
/// "invalid length <n>, expected <expected>".
Error invalid_length(std::size_t length, std::string_view expected);
/// "missing field `<name>`".
Error missing_field(std::string_view name);
/// "duplicate field `<name>`".
Error duplicate_field(std::string_view name);
/// "unknown field `<name>`, expected `a`" / "... `a` or `b`" / "... one of `a`, `b`, `c`" /
/// "..., there are no fields".
Error unknown_field(std::string_view name, const std::vector<std::string_view>& expected);
/// "unknown variant `<name>`, expected ..." (the list formatted as for unknown_field, "there are
/// no variants" when empty).
Error unknown_variant(std::string_view name, const std::vector<std::string_view>& expected);
/// "data did not match any variant of untagged enum <name>".
Error no_variant_matched(std::string_view name);

/// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(const std::vector<std::string_view>& names);

}  // namespace base::json
