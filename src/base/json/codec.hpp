/*
 * Turns JSON values into C++ values and back by recursion: a container's codec calls read or
 * to_value for each part, which picks the part's own codec by its type. Reading ends at the first
 * part that fails, and the containers pass that error up as it is. Errors gain their place in two
 * stages: read gives one without a place the end of the value at hand, and from_str, which has the
 * text, then works out line and column. Writing returns a plain Value and has no error result;
 * what cannot be written, such as a map key with no string form, is a defect stop.
 */
#pragma once
// Typed mapping between C++ values and JSON: the Codec<T> customisation point, the entry points
// read / to_value / from_str / to_string, and the codecs of the standard types.
//
// A codec is a specialisation
//     template <> struct base::json::Codec<T> {
//         static base::Result<T, base::json::Error> read(const base::json::Value&);
//         static base::json::Value write(const T&);
//     };
// usually derived from RecordCodec, EnumCodec, UntaggedCodec or TaggedCodec.
#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/defect.hpp"
#include "base/json/error.hpp"
#include "base/json/io.hpp"
#include "base/json/value.hpp"
#include "base/result.hpp"
#include "base/text/number.hpp"

namespace base::json {

// Left undefined on purpose of the concepts below: for a type with no specialisation, the call
// they test does not compile, so they are false and the entry points refuse the type by name.
template <class T>
struct Codec;

// Looks at the declared signature, not the body. A std::vector of a type without a codec still
// counts as Readable, and the compile error comes from inside the vector's read.
template <class T>
concept Readable = requires(const Value& v) {
    { Codec<T>::read(v) } -> std::same_as<Result<T, Error>>;
};
template <class T>
concept Writable = requires(const T& x) {
    { Codec<T>::write(x) } -> std::convertible_to<Value>;
};

/// Reads a T from a value. An error that does not say where it arose is placed at the end of
/// `value`.
template <Readable T>
Result<T, Error> read(const Value& value) {
    Result<T, Error> result = Codec<T>::read(value);
    // Containers read their parts through this function too, so the innermost value places the
    // error first and the outer calls leave that place alone. A codec that called Codec<T>::read
    // on a part directly would have its error placed at the end of the whole container.
    if (!result.has_value()) result.error().at_end_of(value);
    return result;
}

/// The JSON value of `x`, objects with their members in the codec's order (a record's declaration
/// order). sorted(to_value(x)) gives the ordered-map form, keys in ascending byte order.
template <Writable T>
Value to_value(const T& x) {
    return Codec<T>::write(x);
}

/// What of a value a T's read looks at (see shape.hpp): its codec's `shape()` where it declares
/// one, the whole value otherwise.
template <class T>
const Shape* shape_of() {
    // A shape() with any other return type counts as none: the code still compiles, and the whole
    // value is kept.
    if constexpr (requires { { Codec<T>::shape() } -> std::same_as<const Shape*>; }) return Codec<T>::shape();
    else return nullptr;
}

/// Parses `text` and reads a T from it; errors carry the line and column in `text`. Only what
/// the read looks at is kept of the text; the rest is checked as parse checks it.
template <Readable T>
Result<T, Error> from_str(std::string_view text) {
    // The parse drops what the shape leaves out, so a codec's shape() must cover everything its
    // read looks at. When a read starts to look at more, the shape has to grow with it, or the new
    // part will seem absent from the text.
    Result<Value, Error> parsed = parse(text, shape_of<T>());
    if (!parsed.has_value()) return base::fail(std::move(parsed).error());
    Result<T, Error> result = read<T>(*parsed);
    // Done here because a Value has offsets but not the text they count in. A parse failure has
    // already gone out above, as parse made it.
    if (!result.has_value()) result.error().locate(text);
    return result;
}

/// Compact JSON text of `x`.
template <Writable T>
std::string to_string(const T& x) {
    return write(to_value(x));
}

// ---- a short fixed list of names, usable in constant declarations ---------------------------

class Names {
public:
    static constexpr std::size_t capacity = 8;
    constexpr Names() = default;
    constexpr Names(std::initializer_list<std::string_view> names) {
        for (std::string_view name : names) add(name);
    }
    constexpr void add(std::string_view name) {
        // In a constant declaration a ninth name fails to compile, since stop is no constant
        // expression; at run time it throws a Defect.
        if (count_ == capacity) base::stop("base::json::Names: too many names");
        items_[count_++] = name;
    }
    constexpr const std::string_view* begin() const { return items_.data(); }
    // Ends at the names added, not at the array's end: the empty views in the free slots are never
    // visited, so contains("") is false unless an empty name was added.
    constexpr const std::string_view* end() const { return items_.data() + count_; }
    constexpr std::size_t size() const { return count_; }
    constexpr bool contains(std::string_view name) const {
        for (std::string_view item : *this)
            if (item == name) return true;
        return false;
    }

private:
    // Views, not copies: the characters must outlive the list, as those of string literals do.
    std::array<std::string_view, capacity> items_{};
    std::size_t count_ = 0;
};

// ---- standard types ------------------------------------------------------------------------

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Goes by size and sign, so different C++ types of one width share a name: long and long long are
// both "i64" where both have 8 bytes.
template <class T>
constexpr std::string_view integer_name() {
    constexpr bool is_signed = std::is_signed_v<T>;
    switch (sizeof(T)) {
        case 1: return is_signed ? "i8" : "u8";
        case 2: return is_signed ? "i16" : "u16";
        case 4: return is_signed ? "i32" : "u32";
        default: return is_signed ? "i64" : "u64";
    }
}

// Tells two failures apart: a whole number outside T's range is an invalid value, while anything
// else, including a number that neither accessor takes, is an invalid type. For a u8, 300 is above
// 255 and -1 is below 0, so both are invalid values.
template <class T>
Result<T, Error> read_integer(const Value& v) {
    constexpr std::string_view expected = integer_name<T>();
    if (v.is_number()) {
        if (auto u = v.as_u64()) {
            // Compared as 64-bit unsigned before the cast, which would otherwise wrap: 300 would
            // become 44 in a u8.
            if (*u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return base::fail(invalid_value(v, expected));
            return static_cast<T>(*u);
        }
        if (auto i = v.as_i64()) {
            // The lower bound is enough here: as_u64 is asked first and has taken the numbers from
            // zero up. For an unsigned T the bound is 0, so a negative number fails.
            if (*i < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
                return base::fail(invalid_value(v, expected));
            return static_cast<T>(*i);
        }
    }
    return base::fail(invalid_type(v, expected));
}

/// Reads a map key given as a JSON object key.
template <class K>
Result<K, Error> read_key(const Member& member) {
    if constexpr (std::is_same_v<K, std::string>) {
        return member.key;
    } else if constexpr (std::is_integral_v<K> && !std::is_same_v<K, bool>) {
        if constexpr (std::is_signed_v<K>) {
            auto n = base::text::parse_i64(member.key);
            if (n && *n >= std::numeric_limits<K>::min() && *n <= std::numeric_limits<K>::max())
                return static_cast<K>(*n);
        } else {
            auto n = base::text::parse_u64(member.key);
            if (n && *n <= std::numeric_limits<K>::max()) return static_cast<K>(*n);
        }
        // Reached both by a key that is no integer and by one out of K's range: unlike a value, a
        // "300" for a u8 key is an invalid type. The Value built from the key text has no offsets,
        // so the place is set by hand; without it, read would put the error at the end of the
        // whole map.
        Error error = invalid_type(Value(member.key), integer_name<K>());
        if (member.key_end() != Value::no_offset) error.at_offset(member.key_end());
        return base::fail(std::move(error));
    } else {
        // The key becomes a Value so that K's own codec can read it. Both offsets are the key's
        // end, so an error from that codec lands there, as it does for integer keys.
        Value key(member.key);
        key.set_offsets(member.key_end(), member.key_end());
        return read<K>(key);
    }
}

template <class K>
std::string write_key(const K& key) {
    // Asked before the integer case, and copied as it stands. A key of another type goes through
    // its codec, which must give a string: a JSON object has no other kind of key.
    if constexpr (std::is_convertible_v<const K&, std::string_view>) {
        return std::string(std::string_view(key));
    } else if constexpr (std::is_integral_v<K>) {
        return std::to_string(key);
    } else {
        Value v = to_value(key);
        if (!v.is_string()) base::stop("a JSON object key must be written as a string");
        return v.string();
    }
}

template <class Map>
Result<Map, Error> read_map(const Value& v) {
    if (!v.is_object()) return base::fail(invalid_type(v, "a map"));
    Map out;
    for (const Member& member : v.members()) {
        auto key = read_key<typename Map::key_type>(member);
        if (!key) return base::fail(std::move(key).error());
        auto value = read<typename Map::mapped_type>(member.value);
        if (!value) return base::fail(std::move(value).error());
        // Assigns where emplace would keep the first: members "a": 1, then "a": 2 leave a = 2.
        // Keys are compared as K, so two different texts that read as the same key also count as
        // duplicates.
        out.insert_or_assign(std::move(*key), std::move(*value));
    }
    return out;
}

template <class Map>
Value write_map(const Map& map) {
    Value out = Value::object();
    out.members().reserve(map.size());
    // Members follow the map's own iteration order. For an unordered_map that order is
    // unspecified, so two equal maps can give different text; sorted() makes it stable.
    for (const auto& [key, value] : map) out.push(write_key(key), to_value(value));
    return out;
}

}  // namespace detail

// Passes the JSON through untouched, so a field of type Value can hold any content and its read
// cannot fail.
template <>
struct Codec<Value> {
    static Result<Value, Error> read(const Value& v) { return v; }
    static Value write(const Value& v) { return v; }
};

template <>
struct Codec<bool> {
    static Result<bool, Error> read(const Value& v) {
        if (v.is_bool()) return v.boolean();
        return base::fail(invalid_type(v, "a boolean"));
    }
    static Value write(bool b) { return Value(b); }
};

// bool has a codec of its own. char has none here, so using one is a compile error and not a
// silent choice between a number and a letter; signed char and unsigned char are read as i8 and
// u8.
template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
struct Codec<T> {
    static Result<T, Error> read(const Value& v) { return detail::read_integer<T>(v); }
    static Value write(T n) { return Value(n); }
};

template <>
struct Codec<double> {
    static Result<double, Error> read(const Value& v) {
        if (auto d = v.as_f64()) return *d;
        return base::fail(invalid_type(v, "f64"));
    }
    static Value write(double d) { return Value(d); }
};

template <>
struct Codec<float> {
    static Result<float, Error> read(const Value& v) {
        // Rounds to what a float can hold, without an error: 16777217 (2^24 + 1) reads as
        // 16777216.
        if (auto d = v.as_f64()) return static_cast<float>(*d);
        return base::fail(invalid_type(v, "f32"));
    }
    static Value write(float f) { return Value(f); }
};

template <>
struct Codec<std::string> {
    static Result<std::string, Error> read(const Value& v) {
        if (v.is_string()) return v.string();
        return base::fail(invalid_type(v, "a string"));
    }
    static Value write(const std::string& s) { return Value(s); }
};

/// null <-> nullopt; anything else is read as T.
template <class T>
struct Codec<std::optional<T>> {
    static Result<std::optional<T>, Error> read(const Value& v) {
        // Null is taken here before T's codec sees it. An optional<Value> therefore reads null as
        // nullopt, not as a null Value, and an optional of an optional loses the difference
        // between its two empty states when written and read back.
        if (v.is_null()) return std::optional<T>();
        auto inner = base::json::read<T>(v);
        if (!inner) return base::fail(std::move(inner).error());
        return std::optional<T>(std::move(*inner));
    }
    static Value write(const std::optional<T>& x) { return x ? to_value(*x) : Value(); }
    // T's shape serves unchanged, since a null has no parts to choose from.
    static const Shape* shape() { return shape_of<T>(); }
};

template <class T, class A>
struct Codec<std::vector<T, A>> {
    static Result<std::vector<T, A>, Error> read(const Value& v) {
        if (!v.is_array()) return base::fail(invalid_type(v, "a sequence"));
        std::vector<T, A> out;
        out.reserve(v.elements().size());
        for (const Value& element : v.elements()) {
            auto item = base::json::read<T>(element);
            if (!item) return base::fail(std::move(item).error());
            out.push_back(std::move(*item));
        }
        return out;
    }
    static Value write(const std::vector<T, A>& items) {
        Value::Array out;
        out.reserve(items.size());
        for (const auto& item : items) out.push_back(to_value(item));
        return Value(std::move(out));
    }
    static const Shape* shape() {
        // Holds the function shape_of<T>, not its result. A T that itself contains a vector of T
        // can thus have a shape: calling it here would enter this static's initialisation again.
        // Being static, the shape outlives the pointers handed out.
        static const Shape list{{}, &shape_of<T>};
        return &list;
    }
};

/// A JSON object; for duplicate keys the last value wins. Keys other than strings are read from
/// the key text (integers from their digits, enums by their spellings).
template <class K, class V, class C, class A>
struct Codec<std::map<K, V, C, A>> {
    static Result<std::map<K, V, C, A>, Error> read(const Value& v) {
        return detail::read_map<std::map<K, V, C, A>>(v);
    }
    static Value write(const std::map<K, V, C, A>& map) { return detail::write_map(map); }
};

template <class K, class V, class H, class E, class A>
struct Codec<std::unordered_map<K, V, H, E, A>> {
    static Result<std::unordered_map<K, V, H, E, A>, Error> read(const Value& v) {
        return detail::read_map<std::unordered_map<K, V, H, E, A>>(v);
    }
    static Value write(const std::unordered_map<K, V, H, E, A>& map) { return detail::write_map(map); }
};

/// A fixed-size JSON array: "a tuple of size N".
template <class... Ts>
struct Codec<std::tuple<Ts...>> {
    static std::string expecting() { return "a tuple of size " + std::to_string(sizeof...(Ts)); }

    static Result<std::tuple<Ts...>, Error> read(const Value& v) {
        if (!v.is_array()) return base::fail(invalid_type(v, expecting()));
        const auto& items = v.elements();
        // Filled in place afterwards, so every element type needs a default constructor.
        std::tuple<Ts...> out;
        std::optional<Error> failure;
        // The elements present are read before the length is judged, so a bad element is reported
        // ahead of a wrong length. With two integers expected, ["x"] fails on the "x", and [1]
        // fails as length 1 at the array's end.
        read_items(items, out, failure, std::index_sequence_for<Ts...>{});
        if (failure) return base::fail(std::move(*failure));
        if (items.size() < sizeof...(Ts)) {
            Error error = invalid_length(items.size(), expecting());
            return base::fail(std::move(error.at_end_of(v)));
        }
        if (items.size() > sizeof...(Ts)) {
            Error error("trailing characters");
            const Value& extra = items[sizeof...(Ts)];
            // Points just past the first character of the first surplus element. The place must be
            // set here, as read would otherwise move the error to the end of the array.
            if (extra.begin_offset() != Value::no_offset) error.at_offset(extra.begin_offset() + 1);
            return base::fail(std::move(error));
        }
        return out;
    }
    static Value write(const std::tuple<Ts...>& x) {
        Value::Array out;
        std::apply([&](const auto&... item) { (out.push_back(to_value(item)), ...); }, x);
        return Value(std::move(out));
    }

private:
    template <std::size_t... Is>
    static void read_items(const Value::Array& items, std::tuple<Ts...>& out,
                           std::optional<Error>& failure, std::index_sequence<Is...>) {
        // The index comes as a type, an integral_constant, because std::get needs it at compile
        // time. A fold cannot be left early, so after a failure the remaining calls return at once
        // and the first error is kept.
        auto one = [&](auto index) {
            constexpr std::size_t i = decltype(index)::value;
            if (failure || i >= items.size()) return;
            auto item = base::json::read<std::tuple_element_t<i, std::tuple<Ts...>>>(items[i]);
            if (!item) failure = std::move(item).error();
            else std::get<i>(out) = std::move(*item);
        };
        (one(std::integral_constant<std::size_t, Is>{}), ...);
    }
};

/// A JSON array of exactly N values: "an array of length N".
template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
    static std::string expecting() { return "an array of length " + std::to_string(N); }

    static Result<std::array<T, N>, Error> read(const Value& v) {
        if (!v.is_array()) return base::fail(invalid_type(v, expecting()));
        const auto& items = v.elements();
        std::array<T, N> out{};
        // Stops at the shorter of the two lengths; the checks after the loop then tell a short
        // array from a long one. As with tuples, a bad element is reported before a wrong length.
        for (std::size_t i = 0; i < N && i < items.size(); ++i) {
            auto item = base::json::read<T>(items[i]);
            if (!item) return base::fail(std::move(item).error());
            out[i] = std::move(*item);
        }
        if (items.size() < N) return base::fail(std::move(invalid_length(items.size(), expecting()).at_end_of(v)));
        if (items.size() > N) {
            Error error("trailing characters");
            if (items[N].begin_offset() != Value::no_offset) error.at_offset(items[N].begin_offset() + 1);
            return base::fail(std::move(error));
        }
        return out;
    }
    static Value write(const std::array<T, N>& items) {
        Value::Array out;
        out.reserve(N);
        for (const auto& item : items) out.push_back(to_value(item));
        return Value(std::move(out));
    }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
    static Result<std::pair<A, B>, Error> read(const Value& v) {
        // Read as a tuple of two, so its errors say "a tuple of size 2". The direct codec call
        // leaves an error without a place to the read of the pair itself, which has the same value
        // at hand.
        auto t = Codec<std::tuple<A, B>>::read(v);
        if (!t) return base::fail(std::move(t).error());
        return std::pair<A, B>(std::move(std::get<0>(*t)), std::move(std::get<1>(*t)));
    }
    static Value write(const std::pair<A, B>& x) {
        return Value::array({to_value(x.first), to_value(x.second)});
    }
};

}  // namespace base::json
