#pragma once
// Lenient field readers and writers for exchange payloads, where one quantity may arrive as a
// JSON number, a numeric text (with thousands separators), an empty text, the markers "INF"
// and "UNKNOWN", or null. Attach them to record fields with read_with / write_with.
//
// Choice readers try "text" first, then the number (or boolean / null) alternative; a value
// that fits none fails with "data did not match any variant of untagged enum <Choice>".
// Text-only readers accept JSON strings only.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json/json.hpp"

namespace zv_core::utils::deserializer {

using base::json::Error;
using base::json::Value;

// ---- choice readers ----
/// Number as is; text: commas removed, "INF" is +inf, else float text.
base::Result<double, Error> deserialize_string_or_float(const Value& value);
/// Like deserialize_string_or_float; null, "" and "UNKNOWN" are absent.
base::Result<std::optional<double>, Error> deserialize_optional_string_or_float(const Value& value);
/// Integer 0..2^64-1; text: "INF" is the maximum, else unsigned integer text.
base::Result<std::uint64_t, Error> deserialize_string_or_u64(const Value& value);
/// Like deserialize_string_or_u64; null, "" and "UNKNOWN" are absent.
base::Result<std::optional<std::uint64_t>, Error> deserialize_optional_string_or_u64(const Value& value);
/// Signed 64-bit integer; text: "INF" is the maximum, else signed integer text.
base::Result<std::int64_t, Error> deserialize_string_or_i64(const Value& value);
/// A JSON boolean, or the text "true" / "false".
base::Result<bool, Error> deserialize_string_or_bool(const Value& value);

// ---- text-only readers ----
base::Result<double, Error> deserialize_f64_from_string(const Value& value);
/// "" is absent.
base::Result<std::optional<double>, Error> deserialize_optional_f64_from_string(const Value& value);
base::Result<std::uint64_t, Error> deserialize_u64_from_string(const Value& value);
/// "" is absent.
base::Result<std::optional<std::uint64_t>, Error> deserialize_optional_u64_from_string(const Value& value);
base::Result<std::int64_t, Error> deserialize_i64_from_string(const Value& value);
base::Result<bool, Error> deserialize_bool_from_string(const Value& value);
/// "" is absent; any other text as is.
base::Result<std::optional<std::string>, Error> deserialize_optional_nonempty_string(const Value& value);

// ---- writers: numbers as JSON strings ----
/// Shortest round-trip digits, positional, no point on whole values; "NaN", "inf", "-inf".
Value serialize_f64_as_string(const double& value);
/// Absent: null.
Value serialize_optional_f64_as_string(const std::optional<double>& value);
Value serialize_u64_as_string(const std::uint64_t& value);
/// Absent: null.
Value serialize_optional_u64_as_string(const std::optional<std::uint64_t>& value);
Value serialize_i64_as_string(const std::int64_t& value);
/// "true" or "false".
Value serialize_bool_as_string(const bool& value);
/// Absent: "", the form the text-only optional readers take.
Value serialize_optional_f64_as_text(const std::optional<double>& value);
/// Absent: "", the form the text-only optional readers take.
Value serialize_optional_u64_as_text(const std::optional<std::uint64_t>& value);
/// Absent: "", which deserialize_optional_nonempty_string reads as absent.
Value serialize_optional_nonempty_string(const std::optional<std::string>& value);

}  // namespace zv_core::utils::deserializer
