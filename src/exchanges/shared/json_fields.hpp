#pragma once
// Record fields with the lenient number readers, declared once for every exchange's records:
//   lenient_f64(key, &T::m)         a number or a numeric text; written as a JSON string
//   lenient_u64(key, &T::m)         an unsigned integer or its text; written as a JSON string
//   f64_text(key, &T::m)            a numeric JSON string only; written as a JSON number
//   f64_as_text(key, &T::m)         a numeric JSON string only; written as a JSON string
//   u64_text(key, &T::m)            an unsigned-integer JSON string only; written as a JSON string
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json/record.hpp"
#include "zv_core/utils/deserializer.hpp"

namespace zv_exchanges::json_fields {

namespace de = zv_core::utils::deserializer;

template <class Owner>
constexpr auto lenient_f64(std::string_view key, double Owner::*member) {
    return base::json::field(key, member)
        .read_with(&de::deserialize_string_or_float)
        .write_with(&de::serialize_f64_as_string);
}

template <class Owner>
constexpr auto lenient_optional_f64(std::string_view key, std::optional<double> Owner::*member) {
    return base::json::field(key, member)
        .read_with(&de::deserialize_optional_string_or_float)
        .write_with(&de::serialize_optional_f64_as_string);
}

template <class Owner>
constexpr auto lenient_u64(std::string_view key, std::uint64_t Owner::*member) {
    return base::json::field(key, member)
        .read_with(&de::deserialize_string_or_u64)
        .write_with(&de::serialize_u64_as_string);
}

template <class Owner>
constexpr auto lenient_optional_u64(std::string_view key, std::optional<std::uint64_t> Owner::*member) {
    return base::json::field(key, member)
        .read_with(&de::deserialize_optional_string_or_u64)
        .write_with(&de::serialize_optional_u64_as_string);
}

template <class Owner>
constexpr auto f64_text(std::string_view key, double Owner::*member) {
    return base::json::field(key, member).read_with(&de::deserialize_f64_from_string);
}

template <class Owner>
constexpr auto f64_as_text(std::string_view key, double Owner::*member) {
    return f64_text(key, member).write_with(&de::serialize_f64_as_string);
}

template <class Owner>
constexpr auto u64_text(std::string_view key, std::uint64_t Owner::*member) {
    return base::json::field(key, member)
        .read_with(&de::deserialize_u64_from_string)
        .write_with(&de::serialize_u64_as_string);
}

}  // namespace zv_exchanges::json_fields
