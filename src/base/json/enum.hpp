#pragma once
// String enums with several accepted spellings, declared once per enum:
//
//   template <> struct base::json::Codec<Side> : base::json::EnumCodec<Side> {
//       static constexpr std::string_view name = "Side";
//       static constexpr std::array variants = {
//           base::json::EnumVariant<Side>{Side::Buy, "Buy", "buy", {"Buy", "BUY"}},
//           base::json::EnumVariant<Side>{Side::Sell, "Sell", "sell", {"Sell", "SELL"}},
//       };
//       // optional: the list named by the unknown-variant error (default: the variant names)
//       // static constexpr std::array<std::string_view, 2> expected = {"buy", "sell"};
//   };
//
// Reading: a JSON string equal (exactly) to a variant's text or one of its further spellings;
// an object with a single key naming a variant and holding null or {} reads as that variant.
// Failures: "unknown variant `x`, expected one of `A`, `B`", "invalid type: ..., expected
// string or map", "invalid value: map, expected map with a single key".
// Writing: the variant's text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/codec.hpp"

namespace base::json {

template <class E>
struct EnumVariant {
    E value;
    /// The variant's name (its debug form).
    std::string_view name;
    /// The written text; always accepted on reading.
    std::string_view text;
    /// Further accepted spellings.
    Names also{};

    constexpr bool accepts(std::string_view s) const { return s == text || also.contains(s); }
};

template <class E>
struct EnumCodec {
    static Result<E, Error> read(const Value& v) {
        if (v.is_string()) return by_text(v.string(), v);
        if (v.is_object()) {
            const auto& members = v.members();
            if (members.size() != 1)
                return base::fail(invalid_value(Found{"map"}, "map with a single key").at_end_of(v));
            const Member& only = members.front();
            auto found = from_text(only.key);
            if (!found) {
                Error error = unknown_variant(only.key, expected_names());
                if (only.key_end() != Value::no_offset) error.at_offset(only.key_end());
                return base::fail(std::move(error));
            }
            const Value& payload = only.value;
            if (!(payload.is_null() || (payload.is_object() && payload.members().empty())))
                return base::fail(invalid_type(payload, "unit"));
            return *found;
        }
        return base::fail(invalid_type(v, "string or map"));
    }

    static Value write(const E& value) { return Value(text(value)); }

    /// The variant whose text or spellings equal `s`.
    static std::optional<E> from_text(std::string_view s) {
        for (const auto& variant : Codec<E>::variants)
            if (variant.accepts(s)) return variant.value;
        return std::nullopt;
    }
    /// The written text of `value`; stops on a value outside the table.
    static std::string_view text(E value) { return entry(value).text; }
    /// The variant name of `value`; stops on a value outside the table.
    static std::string_view name(E value) { return entry(value).name; }

    /// The names listed by the unknown-variant error.
    static std::vector<std::string_view> expected_names() {
        std::vector<std::string_view> out;
        if constexpr (requires { Codec<E>::expected; }) {
            for (std::string_view s : Codec<E>::expected) out.push_back(s);
        } else {
            for (const auto& variant : Codec<E>::variants) out.push_back(variant.name);
        }
        return out;
    }

private:
    static const EnumVariant<E>& entry(E value) {
        for (const auto& variant : Codec<E>::variants)
            if (variant.value == value) return variant;
        base::stop("enum value outside its variant table");
    }

    static Result<E, Error> by_text(const std::string& s, const Value& v) {
        if (auto found = from_text(s)) return *found;
        return base::fail(unknown_variant(s, expected_names()).at_end_of(v));
    }
};

}  // namespace base::json
