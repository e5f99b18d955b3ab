#pragma once
// Records: structs mapped to JSON objects field by field, declared once per struct:
//
//   template <> struct base::json::Codec<Candle> : base::json::RecordCodec<Candle> {
//       static constexpr std::string_view name = "Candle";
//       static constexpr auto fields = std::make_tuple(
//           base::json::field("symbol", &Candle::symbol).alias("s"),
//           base::json::field("close", &Candle::close).read_with(&read_price),
//           base::json::field("ts", &Candle::ts),                    // optional: absent -> nullopt
//           base::json::field("tags", &Candle::tags).defaulted());   // absent -> left as constructed
//       // optional: static constexpr bool deny_unknown_fields = true;
//       // optional: static constexpr bool tuple = true;            (array form only, keys unused)
//       // optional: static constexpr std::string_view description = "struct variant E::V";
//   };
//
// Reading an object: members in document order; a key (main or alias) is matched exactly;
// unknown keys are skipped (or refused with deny_unknown_fields); a field met twice fails with
// "duplicate field `main`" before its value is read; a field's value is read by its read_with
// function or its type's codec. At the end, absent fields in declaration order: defaulted ones
// keep the value the record was constructed with, std::optional ones without read_with become
// nullopt, any other fails with "missing field `main`".
// Reading an array: the values in declaration order; too few fail with "invalid length N,
// expected struct Name with M elements" (defaulted fields may be left out at the end), too many
// fail. Any other JSON value: "invalid type: ..., expected struct Name".
// Writing: an object with the main keys in declaration order.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json/codec.hpp"

namespace base::json {

template <class Owner, class T>
struct Field {
    using owner_type = Owner;
    using value_type = T;
    using Reader = Result<T, Error> (*)(const Value&);
    using Writer = Value (*)(const T&);
    using Predicate = bool (*)(const T&);
    using Maker = T (*)();

    std::string_view key;
    T Owner::*member;
    Names aliases{};
    Reader reader = nullptr;
    Writer writer = nullptr;
    Predicate skip_write_when = nullptr;
    Maker default_maker = nullptr;
    // Which of the functions above are set. Kept as flags because a function's address is not
    // usable in constant expressions under every compiler setting (sanitizers).
    bool has_reader = false;
    bool has_writer = false;
    bool has_skip_when = false;
    bool has_default_maker = false;
    bool is_defaulted = false;
    bool read_skipped = false;
    bool write_skipped = false;

    /// A further key accepted on reading; it counts as the same field.
    constexpr Field alias(std::string_view other) const {
        Field f = *this;
        f.aliases.add(other);
        return f;
    }
    /// Reads the field's value with `fn` instead of its type's codec.
    constexpr Field read_with(Reader fn) const {
        Field f = *this;
        f.reader = fn;
        f.has_reader = true;
        return f;
    }
    /// Writes the field's value with `fn` instead of its type's codec.
    constexpr Field write_with(Writer fn) const {
        Field f = *this;
        f.writer = fn;
        f.has_writer = true;
        return f;
    }
    /// An absent key leaves the member as the record was constructed.
    constexpr Field defaulted() const {
        Field f = *this;
        f.is_defaulted = true;
        return f;
    }
    /// An absent key sets the member to `make()`.
    constexpr Field defaulted(Maker make) const {
        Field f = *this;
        f.is_defaulted = true;
        f.default_maker = make;
        f.has_default_maker = true;
        return f;
    }
    /// Leaves the member out of the written object when `pred` holds for it.
    constexpr Field skip_if(Predicate pred) const {
        Field f = *this;
        f.skip_write_when = pred;
        f.has_skip_when = true;
        return f;
    }
    /// Leaves an empty std::optional member out of the written object.
    constexpr Field skip_if_none() const
        requires detail::IsOptional<T>::value
    {
        return skip_if([](const T& x) { return !x.has_value(); });
    }
    /// Never read: the key is treated as unknown and the member keeps its constructed value.
    constexpr Field skip_read() const {
        Field f = *this;
        f.read_skipped = true;
        return f;
    }
    /// Never written.
    constexpr Field skip_write() const {
        Field f = *this;
        f.write_skipped = true;
        return f;
    }

    constexpr bool matches(std::string_view k) const { return k == key || aliases.contains(k); }
    /// Absent from an object without failing.
    constexpr bool may_be_absent() const {
        return is_defaulted || read_skipped || (detail::IsOptional<T>::value && !has_reader);
    }
};

template <class Owner, class T>
constexpr Field<Owner, T> field(std::string_view key, T Owner::*member) {
    return Field<Owner, T>{key, member};
}

namespace detail {

/// Calls f(integral_constant<I>) for every I in order.
template <class F, std::size_t... Is>
constexpr void for_each_index(F&& f, std::index_sequence<Is...>) {
    (f(std::integral_constant<std::size_t, Is>{}), ...);
}

/// Calls f(integral_constant<I>) for the I equal to `index`.
template <std::size_t N, class F>
void visit_index(std::size_t index, F&& f) {
    [&]<std::size_t... Is>(std::index_sequence<Is...>) {
        (void)((index == Is ? (f(std::integral_constant<std::size_t, Is>{}), true) : false) || ...);
    }(std::make_index_sequence<N>{});
}

std::string with_elements(std::string_view expecting, std::size_t count);

}  // namespace detail

template <class T>
struct RecordCodec {
    static Result<T, Error> read(const Value& v) {
        if (v.is_array()) return read_array(v);
        if (v.is_object() && !is_tuple()) return read_object(v);
        return base::fail(invalid_type(v, expecting()));
    }

    static Value write(const T& x) {
        if constexpr (is_tuple()) {
            Value::Array out;
            out.reserve(field_count);
            each_field([&](auto index) {
                constexpr const auto& f = std::get<decltype(index)::value>(fields());
                if constexpr (!f.write_skipped) out.push_back(write_field<decltype(index)::value>(x));
            });
            return Value(std::move(out));
        } else {
            Value out = Value::object();
            out.members().reserve(field_count);
            each_field([&](auto index) {
                constexpr std::size_t I = decltype(index)::value;
                constexpr const auto& f = std::get<I>(fields());
                if constexpr (!f.write_skipped) {
                    if constexpr (f.has_skip_when) {
                        if (f.skip_write_when(x.*(f.member))) return;
                    }
                    out.push(std::string(f.key), write_field<I>(x));
                }
            });
            return out;
        }
    }

    /// The members an object's read looks at: those of the readable fields, each with the shape
    /// its type's codec reads (the whole value for a field read by its own function). None (the
    /// whole object) for a record that refuses unknown members, reads arrays only, or whose codec
    /// reads it in a way of its own.
    static const Shape* shape() {
        if constexpr (deny_unknown() || is_tuple()) {
            return nullptr;
        } else {
            static const Shape* const record = []() -> const Shape* {
                // Told at run time: a function's address is not a constant expression under every
                // compiler setting (sanitizers).
                if (&Codec<T>::read != &RecordCodec::read) return nullptr;
                static const Shape out = [] {
                    Shape members;
                    each_field([&](auto index) {
                        constexpr const auto& f = std::get<decltype(index)::value>(fields());
                        using F = typename std::remove_cvref_t<decltype(f)>::value_type;
                        if constexpr (!f.read_skipped) {
                            ShapeOf member = &whole;
                            if constexpr (!f.has_reader) member = &shape_of<F>;
                            members.members.push_back({f.key, member});
                            for (std::string_view alias : f.aliases) members.members.push_back({alias, member});
                        }
                    });
                    return members;
                }();
                return &out;
            }();
            return record;
        }
    }

    /// "struct Name", "tuple struct Name" or the codec's own `description`.
    static std::string expecting() {
        if constexpr (requires { Codec<T>::description; }) {
            return std::string(Codec<T>::description);
        } else {
            return std::string(is_tuple() ? "tuple struct " : "struct ") + std::string(Codec<T>::name);
        }
    }

    /// Reads the record from an object's members.
    static Result<T, Error> read_object(const Value& v) {
        T out{};
        std::array<bool, field_count> seen{};
        std::size_t hint = 0;
        for (const Member& member : v.members()) {
            std::size_t index = find_key(member.key, hint);
            if (index == npos) {
                if constexpr (deny_unknown()) {
                    Error error = unknown_field(member.key, key_list());
                    if (member.key_end() != Value::no_offset) error.at_offset(member.key_end());
                    return base::fail(std::move(error));
                }
                continue;
            }
            hint = index + 1;
            if (seen[index]) {
                Error error = duplicate_field(main_key(index));
                if (member.key_end() != Value::no_offset) error.at_offset(member.key_end());
                return base::fail(std::move(error));
            }
            seen[index] = true;
            std::optional<Error> failure;
            detail::visit_index<field_count>(index, [&](auto i) {
                failure = read_field<decltype(i)::value>(member.value, out);
            });
            if (failure) return base::fail(std::move(*failure));
        }
        std::optional<Error> failure;
        each_field([&](auto index) {
            constexpr std::size_t I = decltype(index)::value;
            constexpr const auto& f = std::get<I>(fields());
            if (failure || seen[I]) return;
            if constexpr (f.has_default_maker) {
                out.*(f.member) = f.default_maker();
            } else if constexpr (!f.may_be_absent()) {
                failure = missing_field(f.key);
                failure->at_end_of(v);
            }
        });
        if (failure) return base::fail(std::move(*failure));
        return out;
    }

    /// Reads the record from an array's elements, in declaration order.
    static Result<T, Error> read_array(const Value& v) {
        T out{};
        const auto& items = v.elements();
        std::size_t next = 0;
        std::optional<Error> failure;
        each_field([&](auto index) {
            constexpr std::size_t I = decltype(index)::value;
            constexpr const auto& f = std::get<I>(fields());
            if (failure) return;
            if constexpr (f.read_skipped) {
                if constexpr (f.has_default_maker) out.*(f.member) = f.default_maker();
                return;
            }
            if (next < items.size()) {
                failure = read_field<I>(items[next++], out);
            } else if constexpr (f.is_defaulted) {
                if constexpr (f.has_default_maker) out.*(f.member) = f.default_maker();
            } else {
                failure = invalid_length(I - skipped_before<I>(), with_count());
                failure->at_end_of(v);
            }
        });
        if (failure) return base::fail(std::move(*failure));
        if (next < items.size()) {
            Error error("trailing characters");
            const Value& extra = items[next];
            if (extra.begin_offset() != Value::no_offset) error.at_offset(extra.begin_offset() + 1);
            return base::fail(std::move(error));
        }
        return out;
    }

private:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    static constexpr const auto& fields() { return Codec<T>::fields; }
    static const Shape* whole() { return nullptr; }
    static constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Codec<T>::fields)>>;

    static constexpr bool is_tuple() {
        if constexpr (requires { Codec<T>::tuple; }) return Codec<T>::tuple;
        return false;
    }
    static constexpr bool deny_unknown() {
        if constexpr (requires { Codec<T>::deny_unknown_fields; }) return Codec<T>::deny_unknown_fields;
        return false;
    }

    template <class F>
    static void each_field(F&& f) {
        detail::for_each_index(f, std::make_index_sequence<field_count>{});
    }

    template <std::size_t I>
    static constexpr std::size_t skipped_before() {
        std::size_t n = 0;
        [&]<std::size_t... Js>(std::index_sequence<Js...>) {
            ((n += std::get<Js>(fields()).read_skipped ? 1 : 0), ...);
        }(std::make_index_sequence<I>{});
        return n;
    }

    static std::string with_count() {
        return detail::with_elements(expecting(), field_count - skipped_before<field_count>());
    }

    static std::string_view main_key(std::size_t index) {
        std::string_view key;
        detail::visit_index<field_count>(index, [&](auto i) { key = std::get<decltype(i)::value>(fields()).key; });
        return key;
    }

    /// Every readable key with its field index, main keys and aliases in declaration order.
    static const std::vector<std::pair<std::string_view, std::size_t>>& keys() {
        static const auto table = [] {
            std::vector<std::pair<std::string_view, std::size_t>> out;
            each_field([&](auto index) {
                constexpr std::size_t I = decltype(index)::value;
                constexpr const auto& f = std::get<I>(fields());
                if constexpr (!f.read_skipped) {
                    out.emplace_back(f.key, I);
                    for (std::string_view alias : f.aliases) out.emplace_back(alias, I);
                }
            });
            return out;
        }();
        return table;
    }

    static std::vector<std::string_view> key_list() {
        std::vector<std::string_view> out;
        for (const auto& entry : keys()) out.push_back(entry.first);
        return out;
    }

    /// Index of the field named `key`, trying the fields from `hint` on first (members usually
    /// come in declaration order); npos when no field has that key.
    static std::size_t find_key(std::string_view key, std::size_t hint) {
        const auto& table = keys();
        for (const auto& [k, index] : table)
            if (index >= hint && k == key) return index;
        for (const auto& [k, index] : table)
            if (index < hint && k == key) return index;
        return npos;
    }

    template <std::size_t I>
    static std::optional<Error> read_field(const Value& value, T& out) {
        constexpr const auto& f = std::get<I>(fields());
        using F = typename std::remove_cvref_t<decltype(f)>::value_type;
        Result<F, Error> result = [&]() -> Result<F, Error> {
            if constexpr (f.has_reader) return f.reader(value);
            else return base::json::read<F>(value);
        }();
        if (!result.has_value()) {
            Error error = std::move(result).error();
            error.at_end_of(value);
            return error;
        }
        out.*(f.member) = std::move(*result);
        return std::nullopt;
    }

    template <std::size_t I>
    static Value write_field(const T& x) {
        constexpr const auto& f = std::get<I>(fields());
        if constexpr (f.has_writer) return f.writer(x.*(f.member));
        else return to_value(x.*(f.member));
    }
};

}  // namespace base::json
