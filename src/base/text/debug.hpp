#pragma once
// Debug renderings of values: `Name { field: value }`, `Name(v)`, `Some(x)`, `None`, `[a, b]`,
// `{k: v}`, quoted and escaped strings, floats in their debug form. A multi-line (pretty) form
// puts each member on its own line, indented four spaces per level, each followed by a comma.
//
// A type joins in through one of (tried in this order):
//   a member   std::string debug(bool pretty) const   or   std::string debug() const
//   a free     std::string debug_string(const T&, bool pretty)  or  debug_string(const T&)
// found by argument-dependent lookup. A record shown as its members, each under its own name,
// gets its member function from KV_DEBUG_FIELDS (at the end of this file).
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/text/number.hpp"

namespace base::text {

/// A string in quotes with `"`, `\`, newline, return, tab and NUL escaped and other
/// non-printing characters as \u{hex}.
std::string debug_quoted(std::string_view text);

/// Indents every line after the first by four spaces (nested values of a pretty rendering).
std::string indent_lines(std::string_view text);

template <class T>
std::string debug(const T& value, bool pretty = false);

namespace detail {

template <class T>
concept HasDebugMemberPretty = requires(const T& v) {
    { v.debug(true) } -> std::convertible_to<std::string>;
};
template <class T>
concept HasDebugMember = requires(const T& v) {
    { v.debug() } -> std::convertible_to<std::string>;
};
template <class T>
concept HasDebugStringPretty = requires(const T& v) {
    { debug_string(v, true) } -> std::convertible_to<std::string>;
};
template <class T>
concept HasDebugString = requires(const T& v) {
    { debug_string(v) } -> std::convertible_to<std::string>;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct IsMap<std::unordered_map<K, V, H, E, A>> : std::true_type {};
template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};

/// Joins rendered items between `open` and `close`: "[a, b]" or, pretty, "[\n    a,\n    b,\n]".
std::string join_items(std::string_view open, const std::vector<std::string>& items,
                       std::string_view close, bool pretty);

}  // namespace detail

/// Builds `Name { a: 1, b: "x" }` (or `Name` when it has no fields).
class DebugStruct {
public:
    explicit DebugStruct(std::string_view name, bool pretty = false) : name_(name), pretty_(pretty) {}
    template <class T>
    DebugStruct& field(std::string_view name, const T& value) {
        return field_text(name, base::text::debug(value, pretty_));
    }
    /// A field whose value is already rendered.
    DebugStruct& field_text(std::string_view name, std::string rendered);
    std::string finish() const;

private:
    std::string name_;
    bool pretty_;
    std::vector<std::string> items_;
};

/// Builds `Name(a, b)` (or `Name` when it has no fields).
class DebugTuple {
public:
    explicit DebugTuple(std::string_view name, bool pretty = false) : name_(name), pretty_(pretty) {}
    template <class T>
    DebugTuple& field(const T& value) {
        items_.push_back(base::text::debug(value, pretty_));
        return *this;
    }
    DebugTuple& field_text(std::string rendered) {
        items_.push_back(std::move(rendered));
        return *this;
    }
    std::string finish() const;

private:
    std::string name_;
    bool pretty_;
    std::vector<std::string> items_;
};

/// Builds `[a, b]`.
class DebugList {
public:
    explicit DebugList(bool pretty = false) : pretty_(pretty) {}
    template <class T>
    DebugList& entry(const T& value) {
        items_.push_back(base::text::debug(value, pretty_));
        return *this;
    }
    std::string finish() const { return detail::join_items("[", items_, "]", pretty_); }

private:
    bool pretty_;
    std::vector<std::string> items_;
};

/// Builds `{k: v, k2: v2}`.
class DebugMap {
public:
    explicit DebugMap(bool pretty = false) : pretty_(pretty) {}
    template <class K, class V>
    DebugMap& entry(const K& key, const V& value) {
        items_.push_back(base::text::debug(key, pretty_) + ": " + base::text::debug(value, pretty_));
        return *this;
    }
    std::string finish() const { return detail::join_items("{", items_, "}", pretty_); }

private:
    bool pretty_;
    std::vector<std::string> items_;
};

namespace detail {
/// Takes the first name off a list of member names as the preprocessor writes it ("a, b, c").
std::string_view take_member_name(std::string_view& names);
}  // namespace detail

/// `type_name { a: .., b: .. }` from the members' names, listed as in "a, b", and their values
/// in the same order.
template <class... Members>
std::string debug_members(std::string_view type_name, bool pretty, std::string_view names, const Members&... members) {
    DebugStruct out(type_name, pretty);
    (out.field(detail::take_member_name(names), members), ...);
    return out.finish();
}

template <class T>
std::string debug(const T& value, bool pretty) {
    using U = std::remove_cvref_t<T>;
    if constexpr (detail::HasDebugMemberPretty<U>) {
        return value.debug(pretty);
    } else if constexpr (detail::HasDebugMember<U>) {
        return value.debug();
    } else if constexpr (detail::HasDebugStringPretty<U>) {
        return debug_string(value, pretty);
    } else if constexpr (detail::HasDebugString<U>) {
        return debug_string(value);
    } else if constexpr (std::is_same_v<U, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_same_v<U, char>) {
        return debug_quoted(std::string_view(&value, 1));
    } else if constexpr (std::is_integral_v<U>) {
        return std::to_string(value);
    } else if constexpr (std::is_same_v<U, float>) {
        return format_f32_debug(value);
    } else if constexpr (std::is_floating_point_v<U>) {
        return format_f64_debug(static_cast<double>(value));
    } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
        return debug_quoted(std::string_view(value));
    } else if constexpr (detail::IsOptional<U>::value) {
        if (!value) return "None";
        return DebugTuple("Some", pretty).field(*value).finish();
    } else if constexpr (detail::IsPair<U>::value) {
        return DebugTuple("", pretty).field(value.first).field(value.second).finish();
    } else if constexpr (detail::IsMap<U>::value) {
        DebugMap map(pretty);
        for (const auto& [k, v] : value) map.entry(k, v);
        return map.finish();
    } else if constexpr (detail::IsVector<U>::value) {
        DebugList list(pretty);
        for (const auto& item : value) list.entry(item);
        return list.finish();
    } else {
        static_assert(sizeof(U) == 0, "no debug rendering for this type");
    }
}

}  // namespace base::text

/// Defines `std::string Type::debug(bool pretty) const` as `Type { a: .., b: .. }` over the
/// members listed, each shown under its own name. Used at namespace scope in the .cpp file.
#define KV_DEBUG_FIELDS(Type, ...)                                                            \
    std::string Type::debug(bool pretty) const {                                              \
        return ::base::text::debug_members(#Type, pretty, #__VA_ARGS__, __VA_ARGS__);         \
    }

/// The same for a type whose `debug()` takes no flag: always on one line.
#define KV_DEBUG_FIELDS_ONE_LINE(Type, ...)                                                   \
    std::string Type::debug() const {                                                         \
        return ::base::text::debug_members(#Type, false, #__VA_ARGS__, __VA_ARGS__);          \
    }
