#include "zv_core/utils/deserializer.hpp"

#include <cmath>
#include <limits>
#include <string_view>

#include "base/text/number.hpp"

namespace zv_core::utils::deserializer {

namespace {

using base::fail;
namespace text = base::text;

constexpr std::string_view string_or_float = "StringOrFloat";

/// The text with every ',' deleted; `buffer` holds the result when there was one to delete.
std::string_view without_commas(std::string_view s, std::string& buffer) {
    if (s.find(',') == std::string_view::npos) return s;
    buffer.reserve(s.size());
    for (char c : s)
        if (c != ',') buffer += c;
    return buffer;
}

base::Result<double, Error> float_text(std::string_view s) {
    auto parsed = text::parse_f64(s);
    if (!parsed) return fail(Error("error while parsing a float"));
    return *parsed;
}

template <class T, class E>
base::Result<T, Error> with_message(base::Result<T, E> parsed) {
    if (!parsed) return fail(Error(std::string(parsed.error().message())));
    return *parsed;
}

/// The JSON reader's own failure for a value that is not a string.
Error not_a_string(const Value& value) { return base::json::invalid_type(value, "a string"); }

}  // namespace

base::Result<double, Error> deserialize_string_or_float(const Value& value) {
    if (value.is_string()) {
        std::string buffer;
        std::string_view s = without_commas(value.string(), buffer);
        if (s == "INF") return std::numeric_limits<double>::infinity();
        return float_text(s);
    }
    if (auto number = value.as_f64()) return *number;
    return fail(base::json::no_variant_matched(string_or_float));
}

base::Result<std::optional<double>, Error> deserialize_optional_string_or_float(const Value& value) {
    if (value.is_string()) {
        std::string buffer;
        std::string_view s = without_commas(value.string(), buffer);
        if (s == "INF") return std::optional<double>(std::numeric_limits<double>::infinity());
        if (s.empty() || s == "UNKNOWN") return std::optional<double>();
        auto parsed = float_text(s);
        if (!parsed) return fail(std::move(parsed).error());
        return std::optional<double>(*parsed);
    }
    if (auto number = value.as_f64()) return std::optional<double>(*number);
    if (value.is_null()) return std::optional<double>();
    return fail(base::json::no_variant_matched("StringOrFloatOpt"));
}

base::Result<std::uint64_t, Error> deserialize_string_or_u64(const Value& value) {
    if (value.is_string()) {
        if (value.string() == "INF") return std::numeric_limits<std::uint64_t>::max();
        return with_message(text::parse_u64(value.string()));
    }
    if (auto number = value.as_u64()) return *number;
    return fail(base::json::no_variant_matched("StringOrU64"));
}

base::Result<std::optional<std::uint64_t>, Error> deserialize_optional_string_or_u64(const Value& value) {
    using Out = std::optional<std::uint64_t>;
    if (value.is_string()) {
        const std::string& s = value.string();
        if (s == "INF") return Out(std::numeric_limits<std::uint64_t>::max());
        if (s.empty() || s == "UNKNOWN") return Out();
        auto parsed = with_message(text::parse_u64(s));
        if (!parsed) return fail(std::move(parsed).error());
        return Out(*parsed);
    }
    if (auto number = value.as_u64()) return Out(*number);
    if (value.is_null()) return Out();
    return fail(base::json::no_variant_matched("StringOrU64Opt"));
}

base::Result<std::int64_t, Error> deserialize_string_or_i64(const Value& value) {
    if (value.is_string()) {
        if (value.string() == "INF") return std::numeric_limits<std::int64_t>::max();
        return with_message(text::parse_i64(value.string()));
    }
    if (auto number = value.as_i64()) return *number;
    return fail(base::json::no_variant_matched("StringOrI64"));
}

base::Result<bool, Error> deserialize_string_or_bool(const Value& value) {
    if (value.is_string()) return deserialize_bool_from_string(value);
    if (value.is_bool()) return value.boolean();
    // The text-or-boolean choice reports its failure under the float choice's name.
    return fail(base::json::no_variant_matched(string_or_float));
}

base::Result<double, Error> deserialize_f64_from_string(const Value& value) {
    if (!value.is_string()) return fail(not_a_string(value));
    return with_message(text::parse_f64(value.string()));
}

base::Result<std::optional<double>, Error> deserialize_optional_f64_from_string(const Value& value) {
    if (!value.is_string()) return fail(not_a_string(value));
    if (value.string().empty()) return std::optional<double>();
    auto parsed = with_message(text::parse_f64(value.string()));
    if (!parsed) return fail(std::move(parsed).error());
    return std::optional<double>(*parsed);
}

base::Result<std::uint64_t, Error> deserialize_u64_from_string(const Value& value) {
    if (!value.is_string()) return fail(not_a_string(value));
    return with_message(text::parse_u64(value.string()));
}

base::Result<std::optional<std::uint64_t>, Error> deserialize_optional_u64_from_string(const Value& value) {
    if (!value.is_string()) return fail(not_a_string(value));
    if (value.string().empty()) return std::optional<std::uint64_t>();
    auto parsed = with_message(text::parse_u64(value.string()));
    if (!parsed) return fail(std::move(parsed).error());
    return std::optional<std::uint64_t>(*parsed);
}

base::Result<std::int64_t, Error> deserialize_i64_from_string(const Value& value) {
    if (!value.is_string()) return fail(not_a_string(value));
    return with_message(text::parse_i64(value.string()));
}

base::Result<bool, Error> deserialize_bool_from_string(const Value& value) {
    if (!value.is_string()) return fail(not_a_string(value));
    const std::string& s = value.string();
    if (s == "true") return true;
    if (s == "false") return false;
    return fail(Error("provided string was not `true` or `false`"));
}

base::Result<std::optional<std::string>, Error> deserialize_optional_nonempty_string(const Value& value) {
    if (!value.is_string()) return fail(not_a_string(value));
    if (value.string().empty()) return std::optional<std::string>();
    return std::optional<std::string>(value.string());
}

Value serialize_f64_as_string(const double& value) { return Value(text::format_f64(value)); }

Value serialize_optional_f64_as_string(const std::optional<double>& value) {
    return value ? serialize_f64_as_string(*value) : Value();
}

Value serialize_u64_as_string(const std::uint64_t& value) { return Value(std::to_string(value)); }

Value serialize_optional_u64_as_string(const std::optional<std::uint64_t>& value) {
    return value ? serialize_u64_as_string(*value) : Value();
}

Value serialize_i64_as_string(const std::int64_t& value) { return Value(std::to_string(value)); }

Value serialize_bool_as_string(const bool& value) { return Value(value ? "true" : "false"); }

Value serialize_optional_f64_as_text(const std::optional<double>& value) {
    return value ? serialize_f64_as_string(*value) : Value("");
}

Value serialize_optional_u64_as_text(const std::optional<std::uint64_t>& value) {
    return value ? serialize_u64_as_string(*value) : Value("");
}

Value serialize_optional_nonempty_string(const std::optional<std::string>& value) {
    return value ? Value(*value) : Value("");
}

}  // namespace zv_core::utils::deserializer
