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

template <class T>
struct TaggedCodec {
    static std::string expecting() { return "internally tagged enum " + std::string(Codec<T>::name); }

    static Result<T, Error> read(const Value& v) {
        const std::string_view tag = Codec<T>::tag;
        if (v.is_object()) {
            const Value* tag_value = nullptr;
            std::size_t chosen = 0;
            std::size_t tag_count = 0;
            for (const Member& member : v.members()) {
                if (member.key != tag) continue;
                if (tag_value) {
                    Error error = duplicate_field(tag);
                    if (member.key_end != Value::no_offset) error.at_offset(member.key_end);
                    return base::fail(std::move(error));
                }
                tag_value = &member.value;
                ++tag_count;
                auto index = variant_index(member.value);
                if (!index) return base::fail(std::move(index).error());
                chosen = *index;
            }
            if (!tag_value) return base::fail(missing_field(tag).at_end_of(v));
            Value payload = Value::object();
            payload.members().reserve(v.members().size() - tag_count);
            for (const Member& member : v.members())
                if (member.key != tag) payload.members().push_back(member);
            payload.set_offsets(v.begin_offset(), v.end_offset());
            return read_payload(chosen, payload, v);
        }
        if (v.is_array()) {
            const auto& items = v.elements();
            if (items.empty()) return base::fail(missing_field(tag).at_end_of(v));
            auto index = variant_index(items.front());
            if (!index) return base::fail(std::move(index).error());
            Value payload(Value::Array(items.begin() + 1, items.end()));
            payload.set_offsets(v.begin_offset(), v.end_offset());
            return read_payload(*index, payload, v);
        }
        return base::fail(invalid_type(v, expecting()));
    }

    static Value write(const T& x) {
        for (const auto& variant : Codec<T>::variants) {
            if (!variant.holds(x)) continue;
            Value payload = variant.write(x);
            Value out = Value::object();
            out.members().reserve(payload.size() + 1);
            out.push(std::string(Codec<T>::tag), Value(variant.tag));
            if (payload.is_object())
                for (Member& member : payload.members()) out.members().push_back(std::move(member));
            return out;
        }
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
        return base::fail(unknown_variant(tag_value.string(), expected_names()).at_end_of(tag_value));
    }

    /// The payload was taken out of `whole`: its errors are placed at the end of `whole`.
    static Result<T, Error> read_payload(std::size_t index, const Value& payload, const Value& whole) {
        Result<T, Error> r = Codec<T>::variants[index].read(payload);
        if (!r.has_value()) {
            Error error(std::move(r).error().message());
            if (whole.end_offset() != Value::no_offset) error.at_offset(whole.end_offset());
            return base::fail(std::move(error));
        }
        return r;
    }
};

}  // namespace base::json
