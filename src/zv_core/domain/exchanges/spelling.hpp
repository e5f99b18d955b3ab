#pragma once
// Helpers over the enum tables of the domain enums. Every enum declares its table once, as a
// base::json::EnumCodec: the canonical name, the written text and every further spelling the
// exchanges send. Reading is exact (case-sensitive, no trimming).
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/json/enum.hpp"

namespace zv_core {

template <class E>
concept TabledEnum = std::is_enum_v<E> && requires { base::json::Codec<E>::variants; };

/// The value that `text` spells, or nothing.
template <TabledEnum E>
std::optional<E> parse_enum(std::string_view text) {
    return base::json::EnumCodec<E>::from_text(text);
}

/// The variant name (debug form).
template <TabledEnum E>
std::string_view enum_name(E value) {
    return base::json::EnumCodec<E>::name(value);
}

/// Debug rendering (found by argument-dependent lookup from base::text::debug).
template <TabledEnum E>
std::string debug_string(E value) {
    return std::string(enum_name(value));
}

/// Reader of enums whose JSON form is a string and nothing else (no single-key map form).
template <class E>
struct StringEnumCodec : base::json::EnumCodec<E> {
    static base::Result<E, base::json::Error> read(const base::json::Value& value) {
        if (!value.is_string()) return base::fail(base::json::invalid_type(value, "a string"));
        return base::json::EnumCodec<E>::read(value);
    }
};

}  // namespace zv_core
