#pragma once
// The JSON text forms of the model classes: every field type's JSON value and the
// special forms some fields use (display floats, nanosecond counts, RFC 3339 times).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json/json.hpp"
#include "bindings/python/utc_time.hpp"

namespace korvane::bindings::python {

using Json = base::json::Value;

/// A float as a JSON string of its shortest display text ("100", "1.5", "NaN", "inf").
Json f64_display(const double& value);
/// A UTC time as a JSON string of its nanoseconds since the epoch; stops when the count
/// leaves the signed 64-bit range.
Json datetime_nanos(const UtcTime& time);
/// A UTC time as a JSON string in RFC 3339 form.
Json datetime_rfc3339(const UtcTime& time);
std::string json_text(const Json& value);

template <class T>
struct JsonOf;

template <class T>
Json to_json(const T& value) {
    return JsonOf<T>::write(value);
}

/// Lifts a special form over an optional value (absent: null).
template <class T, Json (*Form)(const T&)>
Json optional_json(const std::optional<T>& value) {
    return value ? Form(*value) : Json();
}

template <>
struct JsonOf<double> {
    static Json write(double v);
};
template <>
struct JsonOf<bool> {
    static Json write(bool v);
};
template <>
struct JsonOf<std::string> {
    static Json write(const std::string& v);
};
template <>
struct JsonOf<std::uint64_t> {
    static Json write(std::uint64_t v);
};
template <>
struct JsonOf<std::int64_t> {
    static Json write(std::int64_t v);
};
template <>
struct JsonOf<std::uint16_t> {
    static Json write(std::uint16_t v) { return JsonOf<std::uint64_t>::write(v); }
};
template <class T>
struct JsonOf<std::optional<T>> {
    static Json write(const std::optional<T>& v) { return v ? to_json(*v) : Json(); }
};
template <class T>
struct JsonOf<std::vector<T>> {
    static Json write(const std::vector<T>& items) {
        Json out = Json::array();
        for (const auto& item : items) out.push_back(to_json(item));
        return out;
    }
};
template <class Map>
struct JsonOfStringMap {
    static Json write(const Map& map) {
        Json out = Json::object();
        for (const auto& [key, value] : map) out.push(key, to_json(value));
        return out;
    }
};
template <class T>
struct JsonOf<std::map<std::string, T>> : JsonOfStringMap<std::map<std::string, T>> {};
template <class T>
struct JsonOf<std::unordered_map<std::string, T>> : JsonOfStringMap<std::unordered_map<std::string, T>> {};

}  // namespace korvane::bindings::python
