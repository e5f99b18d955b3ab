#pragma once
// Values of several shapes.
//
// Untagged: alternatives tried in order, the first that reads wins; none gives
// "data did not match any variant of untagged enum Name".
//   - read_untagged<T>(value, "Name", reader1, reader2, ...) with readers Result<T, Error>(const Value&);
//   - UntaggedCodec<std::variant<A, B>>: a codec base trying A, then B (needs `name`).
//
// Internally tagged: an object whose tag member (e.g. "exchange") names the alternative and
// whose other members are that alternative's payload:
//
//   template <> struct base::json::Codec<Creds> : base::json::TaggedCodec<Creds> {
//       static constexpr std::string_view name = "Creds";
//       static constexpr std::string_view tag = "exchange";
//       static constexpr std::array variants = {
//           base::json::alternative<BybitKeys, Creds>("bybit", {"BYBIT"}),
//           base::json::alternative<OkxKeys, Creds>("okx"),
//       };
//       // optional: static constexpr std::array<std::string_view, N> expected = {...};
//   };
//
// Reading: the tag met twice gives "duplicate field `tag`", a tag that is not a string
// "invalid type: ..., expected variant identifier", an unknown tag "unknown variant `x`,
// expected one of ...", no tag "missing field `tag`". An array reads as [tag, payload values...].
// Any other value: "invalid type: ..., expected internally tagged enum Name".
// Writing: the tag member first, then the payload's members.
// read_internally_tagged / write_internally_tagged serve types whose tag is read by a codec of
// its own (e.g. an enum with many spellings) rather than by a table of tag texts.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json/codec.hpp"

namespace base::json {

template <class T, class... Readers>
Result<T, Error> read_untagged(const Value& v, std::string_view name, Readers&&... readers) {
    std::optional<T> out;
    auto attempt = [&](auto& reader) {
        if (out) return;
        Result<T, Error> r = reader(v);
        if (r.has_value()) out.emplace(std::move(r).value());
    };
    (attempt(readers), ...);
    if (out) return std::move(*out);
    return base::fail(no_variant_matched(name).at_end_of(v));
}

template <class V>
struct UntaggedCodec;

template <class... Alts>
struct UntaggedCodec<std::variant<Alts...>> {
    using Variant = std::variant<Alts...>;
    static Result<Variant, Error> read(const Value& v) {
        return read_untagged<Variant>(v, Codec<Variant>::name, [](const Value& x) -> Result<Variant, Error> {
            auto r = Codec<Alts>::read(x);
            if (!r) return base::fail(std::move(r).error());
            return Variant(std::in_place_type<Alts>, std::move(*r));
        }...);
    }
    static Value write(const Variant& x) {
        return std::visit([](const auto& alt) { return to_value(alt); }, x);
    }
};

/// One alternative of an internally tagged type T.
template <class T>
struct TaggedVariant {
    /// The written tag text; always accepted on reading.
    std::string_view tag;
    /// Further accepted tag texts.
    Names also{};
    /// Reads the payload: an object without the tag member, or an array without the tag.
    Result<T, Error> (*read)(const Value& payload) = nullptr;
    /// Writes the payload object (without the tag).
    Value (*write)(const T&) = nullptr;
    /// Whether a T holds this alternative.
    bool (*holds)(const T&) = nullptr;

    constexpr bool accepts(std::string_view s) const { return s == tag || also.contains(s); }
};

/// The alternative of std::variant type V that holds an Alt, read and written by Alt's codec.
template <class Alt, class V>
constexpr TaggedVariant<V> alternative(std::string_view tag, Names also = {}) {
    return TaggedVariant<V>{
        tag,
        also,
        [](const Value& payload) -> Result<V, Error> {
            auto r = base::json::read<Alt>(payload);
            if (!r) return base::fail(std::move(r).error());
            return V(std::in_place_type<Alt>, std::move(*r));
        },
        [](const V& x) -> Value { return to_value(std::get<Alt>(x)); },
        [](const V& x) { return std::holds_alternative<Alt>(x); },
    };
}

/// Reads an internally tagged value named `name` whose tag member is `tag`:
///   resolve(const Value& tag_value) -> Result<K, Error>      chooses the alternative, when the tag is met;
///   read(K chosen, const Value& payload) -> Result<T, Error>  reads the rest: the object without the tag
///                                                              member, or the array without its first element.
/// Failures inside the payload are placed at the end of the whole value.
template <class T, class Resolve, class Read>
Result<T, Error> read_internally_tagged(const Value& v, std::string_view name, std::string_view tag,
                                        Resolve&& resolve, Read&& read) {
    using Chosen = typename std::invoke_result_t<Resolve&, const Value&>::value_type;
    std::optional<Chosen> chosen;
    Value payload;
    if (v.is_object()) {
        std::size_t tag_count = 0;
        for (const Member& member : v.members()) {
            if (member.key != tag) continue;
            if (chosen) {
                Error error = duplicate_field(tag);
                if (member.key_end() != Value::no_offset) error.at_offset(member.key_end());
                return base::fail(std::move(error));
            }
            auto resolved = resolve(member.value);
            if (!resolved) return base::fail(std::move(resolved.error().at_end_of(member.value)));
            chosen.emplace(std::move(*resolved));
            ++tag_count;
        }
        if (!chosen) return base::fail(missing_field(tag).at_end_of(v));
        Value::Object rest;
        rest.reserve(v.members().size() - tag_count);
        for (const Member& member : v.members())
            if (member.key != tag) rest.push_back(member);
        payload = Value(std::move(rest));
    } else if (v.is_array()) {
        const auto& items = v.elements();
        if (items.empty()) return base::fail(missing_field(tag).at_end_of(v));
        auto resolved = resolve(items.front());
        if (!resolved) return base::fail(std::move(resolved.error().at_end_of(items.front())));
        chosen.emplace(std::move(*resolved));
        payload = Value(Value::Array(items.begin() + 1, items.end()));
    } else {
        return base::fail(invalid_type(v, "internally tagged enum " + std::string(name)));
    }
    Result<T, Error> result = read(std::move(*chosen), static_cast<const Value&>(payload));
    if (!result.has_value()) {
        Error error(std::move(result).error().message());
        if (v.end_offset() != Value::no_offset) error.at_offset(v.end_offset());
        return base::fail(std::move(error));
    }
    return result;
}

/// Writes an internally tagged value: the tag member first, then the payload object's members.
Value write_internally_tagged(std::string_view tag, Value tag_value, Value payload);

template <class T>
struct TaggedCodec {
    static Result<T, Error> read(const Value& v) {
        return read_internally_tagged<T>(
            v, Codec<T>::name, Codec<T>::tag, &variant_index,
            [](std::size_t index, const Value& payload) { return Codec<T>::variants[index].read(payload); });
    }

    static Value write(const T& x) {
        for (const auto& variant : Codec<T>::variants)
            if (variant.holds(x)) return write_internally_tagged(Codec<T>::tag, Value(variant.tag), variant.write(x));
        base::stop("tagged value holds no declared alternative");
    }

    /// The tag texts listed by the unknown-variant error.
    static std::vector<std::string_view> expected_names() {
        std::vector<std::string_view> out;
        if constexpr (requires { Codec<T>::expected; }) {
            for (std::string_view s : Codec<T>::expected) out.push_back(s);
        } else {
            for (const auto& variant : Codec<T>::variants) out.push_back(variant.tag);
        }
        return out;
    }

private:
    static Result<std::size_t, Error> variant_index(const Value& tag_value) {
        if (!tag_value.is_string()) return base::fail(invalid_type(tag_value, "variant identifier"));
        const auto& variants = Codec<T>::variants;
        for (std::size_t i = 0; i < variants.size(); ++i)
            if (variants[i].accepts(tag_value.string())) return i;
        return base::fail(unknown_variant(tag_value.string(), expected_names()));
    }
};

}  // namespace base::json
