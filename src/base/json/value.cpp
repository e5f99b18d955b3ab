/*
 * Builds, copies, queries, edits and compares JSON values held in a tagged union, where kind_
 * tells which payload is alive. Constructors and copy() create that payload by placement new, and
 * the accessors test kind_ before touching it. Numbers live as text and are converted only when a
 * caller asks for a machine type. The appending and inserting methods turn a null into an empty
 * container first, then go through the checked accessors, which stop on any other wrong kind.
 */
#include "base/json/value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "base/defect.hpp"
#include "base/text/number.hpp"

namespace base::json {

namespace {

/// JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view s, bool& integral) {
    std::size_t i = 0;
    const auto digit = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
    if (i < s.size() && s[i] == '-') ++i;
    if (!digit(i)) return false;
    // A leading 0 stands alone: for "01" the scan halts at index 1 of 2, and the final length
    // check refuses the text.
    if (s[i] == '0') ++i;
    else
        while (digit(i)) ++i;
    // Depends on the spelling, not the amount: "1.0" and "1e5" both turn it off again below.
    integral = true;
    if (i < s.size() && s[i] == '.') {
        integral = false;
        ++i;
        if (!digit(i)) return false;
        while (digit(i)) ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        integral = false;
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digit(i)) return false;
        while (digit(i)) ++i;
    }
    return i == s.size();
}

[[noreturn]] void wrong_kind(const char* wanted) {
    base::stop(std::string("JSON value is not ") + wanted);
}

}  // namespace

Value::Value(double d) {
    // Returning early leaves the default kind_, Null, with no payload built, so the destructor has
    // nothing to release.
    if (!std::isfinite(d)) return;
    new (&u_.text) std::string(base::text::format_f64_json(d));
    kind_ = Kind::Number;
}

Value::Value(float f) {
    if (!std::isfinite(f)) return;
    new (&u_.text) std::string(base::text::format_f32_json(f));
    kind_ = Kind::Number;
}

// Builds the payload over raw storage and destroys nothing, so it must run only on a value that
// holds no live string, array or object. Nested values are copied in depth through their vectors.
void Value::copy(const Value& other) {
    switch (other.kind_) {
        case Kind::Bool: u_.boolean = other.u_.boolean; break;
        case Kind::Number:
        case Kind::String: new (&u_.text) std::string(other.u_.text); break;
        case Kind::Array: new (&u_.array) Array(other.u_.array); break;
        case Kind::Object: new (&u_.object) Object(other.u_.object); break;
        default: break;
    }
    kind_ = other.kind_;
    integral_ = other.integral_;
    begin_ = other.begin_;
    end_ = other.end_;
    key_end_ = other.key_end_;
}

Value::Value(const Value& other) { copy(other); }

Value& Value::operator=(const Value& other) {
    if (this != &other) {
        // The full copy comes first: if an allocation throws, this value is still unchanged, and a
        // source nested inside this value is copied before the old payload is destroyed.
        Value fresh(other);
        *this = std::move(fresh);
    }
    return *this;
}

Value Value::array(std::initializer_list<Value> items) { return Value(Array(items)); }

Value Value::object(std::initializer_list<Member> members) { return Value(Object(members)); }

Value Value::number_from_text(std::string_view text) {
    bool integral = false;
    if (!is_json_number(text, integral)) base::stop("not a JSON number: " + std::string(text));
    // Built as a string, then relabelled: strings and numbers share u_.text, so changing kind_
    // keeps the payload valid.
    Value v(text);
    v.kind_ = Kind::Number;
    v.integral_ = integral;
    return v;
}

std::optional<bool> Value::as_bool() const {
    if (kind_ != Kind::Bool) return std::nullopt;
    return u_.boolean;
}

std::optional<std::uint64_t> Value::as_u64() const {
    if (!is_integer()) return std::nullopt;
    const std::string& text = u_.text;
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || ptr != text.data() + text.size()) {
        // from_chars accepts no minus sign for an unsigned type, so "-0" fails above and is let
        // through here as 0. "-5" and 2^64 give nullopt.
        if (text == "-0") return 0;
        return std::nullopt;
    }
    return n;
}

std::optional<std::int64_t> Value::as_i64() const {
    if (!is_integer()) return std::nullopt;
    const std::string& text = u_.text;
    std::int64_t n = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return n;
}

std::optional<double> Value::as_f64() const {
    if (kind_ != Kind::Number) return std::nullopt;
    auto parsed = base::text::parse_f64(u_.text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

std::optional<std::string_view> Value::as_string() const {
    if (kind_ != Kind::String) return std::nullopt;
    return std::string_view(u_.text);
}

bool Value::boolean() const {
    if (kind_ != Kind::Bool) wrong_kind("a boolean");
    return u_.boolean;
}

const std::string& Value::string() const {
    if (kind_ != Kind::String) wrong_kind("a string");
    return u_.text;
}

const std::string& Value::number_text() const {
    if (kind_ != Kind::Number) wrong_kind("a number");
    return u_.text;
}

const Value::Array& Value::elements() const {
    if (kind_ != Kind::Array) wrong_kind("an array");
    return u_.array;
}

Value::Array& Value::elements() {
    if (kind_ != Kind::Array) wrong_kind("an array");
    return u_.array;
}

const Value::Object& Value::members() const {
    if (kind_ != Kind::Object) wrong_kind("an object");
    return u_.object;
}

Value::Object& Value::members() {
    if (kind_ != Kind::Object) wrong_kind("an object");
    return u_.object;
}

std::size_t Value::size() const {
    if (kind_ == Kind::Array) return u_.array.size();
    if (kind_ == Kind::Object) return u_.object.size();
    return 0;
}

const Value* Value::find(std::string_view key) const {
    if (kind_ != Kind::Object) return nullptr;
    for (const Member& m : u_.object)
        if (m.key == key) return &m.value;
    return nullptr;
}

Value* Value::find(std::string_view key) {
    // The const overload does the search; dropping const from its result is sound because this
    // object is itself not const.
    return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

std::size_t Value::count(std::string_view key) const {
    if (kind_ != Kind::Object) return 0;
    std::size_t n = 0;
    for (const Member& m : u_.object) n += m.key == key ? 1 : 0;
    return n;
}

Value& Value::push_back(Value v) {
    if (kind_ == Kind::Null) *this = Value(Array{});
    elements().push_back(std::move(v));
    return *this;
}

Value& Value::push(std::string key, Value v) {
    if (kind_ == Kind::Null) *this = Value(Object{});
    members().push_back(Member{std::move(key), std::move(v)});
    return *this;
}

Value& Value::insert(std::string key, Value v) {
    if (kind_ == Kind::Null) *this = Value(Object{});
    Object& object = members();
    // The binary search needs members already in ascending key order. If push() added them in
    // another order, an existing key can be missed and a second member of that name inserted.
    auto it = std::lower_bound(object.begin(), object.end(), key,
                               [](const Member& m, const std::string& k) { return m.key < k; });
    if (it != object.end() && it->key == key) it->value = std::move(v);
    else object.insert(it, Member{std::move(key), std::move(v)});
    return *this;
}

bool Value::operator==(const Value& other) const {
    if (kind_ != other.kind_) return false;
    switch (kind_) {
        case Kind::Null: return true;
        case Kind::Bool: return u_.boolean == other.u_.boolean;
        case Kind::String: return u_.text == other.u_.text;
        case Kind::Array: return u_.array == other.u_.array;
        case Kind::Object: return u_.object == other.u_.object;
        case Kind::Number:
            // The integer 1 and the number 1.0 are therefore unequal, though both convert to the
            // same double.
            if (integral_ != other.integral_) return false;
            if (integral_) {
                // Signed comparison covers negatives, and makes "-0" equal "0"; the unsigned one
                // below adds values up to 2^64-1. Integers that fit neither way are equal only if
                // their texts match.
                if (auto a = as_i64(), b = other.as_i64(); a && b) return *a == *b;
                if (auto a = as_u64(), b = other.as_u64(); a && b) return *a == *b;
                return u_.text == other.u_.text;
            }
            // Compared as doubles, so 1.50 equals 1.5, and different decimals that round to the
            // same double are equal too.
            return as_f64() == other.as_f64();
    }
    return false;
}

Value sorted(const Value& value) {
    switch (value.kind()) {
        case Kind::Array: {
            Value::Array out;
            out.reserve(value.elements().size());
            for (const Value& v : value.elements()) out.push_back(sorted(v));
            return Value(std::move(out));
        }
        case Kind::Object: {
            Value out = Value::object();
            // Filling `out` through insert() alone keeps it ordered for the next search, and a
            // later duplicate overwrites the earlier one: {b:1, a:2, b:3} becomes {a:2, b:3}.
            for (const Member& m : value.members()) out.insert(m.key, sorted(m.value));
            return out;
        }
        default: {
            Value copy = value;
            // Rebuilt arrays and objects start without begin and end offsets, so the copied leaves
            // drop theirs as well.
            copy.set_offsets(Value::no_offset, Value::no_offset);
            return copy;
        }
    }
}

}  // namespace base::json
