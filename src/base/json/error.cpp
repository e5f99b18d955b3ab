/*
 * Formats the messages of failed JSON reads and works out where in the text they arose. Builders
 * given a Value also record a byte offset through placed; those given a Found or a name leave it
 * unset. Line and column stay 0 until locate or set_position fills them, so locate must run on the
 * same text the offsets were counted in before to_string can show a recorded offset.
 */
#include "base/json/error.hpp"

#include <fmt/format.h>

#include "base/text/debug.hpp"
#include "base/text/number.hpp"

namespace base::json {

std::string Error::to_string() const {
    if (line_ == 0) return message_;
    return fmt::format("{} at line {} column {}", message_, line_, column_);
}

std::string Error::debug() const {
    return fmt::format("Error({}, line: {}, column: {})", base::text::debug_quoted(message_), line_, column_);
}

// An offset already set wins, so an error placed deeper inside a value keeps its more exact spot.
Error& Error::at_end_of(const Value& value) {
    if (offset_ == npos && value.end_offset() != Value::no_offset) offset_ = value.end_offset();
    return *this;
}

Error& Error::locate(std::string_view source) {
    if (offset_ == npos) return *this;
    // An offset beyond the source is cut to its length, which keeps the loop inside the text.
    const std::size_t end = std::min(offset_, source.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < end; ++i) {
        if (source[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    line_ = line;
    column_ = end - line_start;
    return *this;
}

std::string describe(const Value& value) {
    switch (value.kind()) {
        case Kind::Null: return "null";
        case Kind::Bool: return value.boolean() ? "boolean `true`" : "boolean `false`";
        case Kind::Number:
            // Unsigned is tried before signed, so the second test is what names negative integers;
            // a number that fits neither is named as floating point.
            if (auto u = value.as_u64()) return fmt::format("integer `{}`", *u);
            if (auto i = value.as_i64()) return fmt::format("integer `{}`", *i);
            return fmt::format("floating point `{}`", base::text::format_f64_json(value.as_f64().value_or(0)));
        case Kind::String: return "string " + base::text::debug_quoted(value.string());
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    return "null";
}

namespace {

/// Where an error about `found` arose: after a scalar, before an array or object.
Error placed(Error error, const Value& found) {
    const bool container = found.is_array() || found.is_object();
    const std::uint32_t offset = container ? found.begin_offset() : found.end_offset();
    // Without a recorded offset the error stays unplaced and prints as the bare message.
    if (offset != Value::no_offset) error.at_offset(offset);
    return error;
}

}  // namespace

Error invalid_type(const Value& found, std::string_view expected) {
    // Found only views the string made by describe; that temporary lives until the end of this
    // statement, after the message has been formatted into the Error's own string.
    return placed(invalid_type(Found{describe(found)}, expected), found);
}

Error invalid_type(Found found, std::string_view expected) {
    return Error(fmt::format("invalid type: {}, expected {}", found.text, expected));
}

Error invalid_value(const Value& found, std::string_view expected) {
    return placed(invalid_value(Found{describe(found)}, expected), found);
}

Error invalid_value(Found found, std::string_view expected) {
    return Error(fmt::format("invalid value: {}, expected {}", found.text, expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
    return Error(fmt::format("invalid length {}, expected {}", length, expected));
}

Error missing_field(std::string_view name) { return Error(fmt::format("missing field `{}`", name)); }

Error duplicate_field(std::string_view name) { return Error(fmt::format("duplicate field `{}`", name)); }

// An empty list would give just "one of ", so unknown_field and unknown_variant deal with that
// case before calling.
std::string one_of(const std::vector<std::string_view>& names) {
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

Error unknown_field(std::string_view name, const std::vector<std::string_view>& expected) {
    if (expected.empty()) return Error(fmt::format("unknown field `{}`, there are no fields", name));
    return Error(fmt::format("unknown field `{}`, expected {}", name, one_of(expected)));
}

Error unknown_variant(std::string_view name, const std::vector<std::string_view>& expected) {
    if (expected.empty()) return Error(fmt::format("unknown variant `{}`, there are no variants", name));
    return Error(fmt::format("unknown variant `{}`, expected {}", name, one_of(expected)));
}

Error no_variant_matched(std::string_view name) {
    return Error(fmt::format("data did not match any variant of untagged enum {}", name));
}

}  // namespace base::json
