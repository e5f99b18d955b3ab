#pragma once
// Tables of accepted spellings for the domain enums. Every exchange spells a value its own
// way; the reader accepts each listed spelling exactly (case-sensitive, no trimming) and
// reports unknown texts against the canonical names.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace zv_core {

template <class E>
struct Spelling {
    std::string_view text;
    E value;
};

/// Specialised per enum (definitions in the enum's .cpp):
///   static std::span<const std::string_view> names();     canonical names, declaration order
///   static std::span<const Spelling<E>> spellings();      every accepted spelling
template <class E>
struct EnumText;

template <class E>
concept SpelledEnum = requires {
    { EnumText<E>::names() } -> std::convertible_to<std::span<const std::string_view>>;
    { EnumText<E>::spellings() } -> std::convertible_to<std::span<const Spelling<E>>>;
};

/// The value whose spelling equals `text` byte for byte, or nothing.
template <class E>
constexpr std::optional<E> find_spelling(std::span<const Spelling<E>> table, std::string_view text) {
    for (const auto& s : table)
        if (s.text == text) return s.value;
    return std::nullopt;
}

template <SpelledEnum E>
std::optional<E> parse_enum(std::string_view text) {
    return find_spelling<E>(EnumText<E>::spellings(), text);
}

/// The variant name (debug form).
template <SpelledEnum E>
std::string_view enum_name(E value) {
    return EnumText<E>::names()[static_cast<std::size_t>(value)];
}

}  // namespace zv_core
