#pragma once
// Value: one JSON value as read or as built for writing.
//
// Numbers keep the text they were written with, so a read value writes back unchanged and
// every conversion is exact: as_u64/as_i64 only for numbers written as integers (no fraction,
// no exponent) within range, as_f64 correctly rounded for any number.
// Objects keep their members in document order, duplicate keys included, so record readers can
// refuse duplicates. Every read value knows where it stood in the source text (byte offsets).
#include <cstdint>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace base::json {

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

struct Member;

class Value {
public:
    using Array = std::vector<Value>;
    using Object = std::vector<Member>;
    /// Offset value of a value that was not read from text.
    static constexpr std::uint32_t no_offset = UINT32_MAX;

    Value() {}  // null
    Value(std::nullptr_t) {}
    Value(bool b) : kind_(Kind::Bool) { u_.boolean = b; }
    template <class I>
        requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
    Value(I n) : kind_(Kind::Number), integral_(true) {
        new (&u_.text) std::string(std::to_string(n));
    }
    /// A finite double becomes a number in its shortest JSON form ("100.5", "31000.0", "1e16");
    /// NaN and the infinities become null, as JSON has no text for them.
    Value(double d);
    /// A float is written with the shortest digits that read back to the same float ("0.1").
    Value(float f);
    Value(std::string s) : kind_(Kind::String) { new (&u_.text) std::string(std::move(s)); }
    Value(std::string_view s) : kind_(Kind::String) { new (&u_.text) std::string(s); }
    Value(const char* s) : kind_(Kind::String) { new (&u_.text) std::string(s); }
    Value(Array a) : kind_(Kind::Array) { new (&u_.array) Array(std::move(a)); }
    Value(Object o);  // defined below, where Member is complete

    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value() { destroy(); }

    static Value array(std::initializer_list<Value> items = {});
    static Value object(std::initializer_list<Member> members = {});
    /// A number from JSON number text, kept verbatim (e.g. an exact decimal); stops on bad text.
    static Value number_from_text(std::string_view text);

    Kind kind() const { return kind_; }
    bool is_null() const { return kind_ == Kind::Null; }
    bool is_bool() const { return kind_ == Kind::Bool; }
    bool is_number() const { return kind_ == Kind::Number; }
    bool is_string() const { return kind_ == Kind::String; }
    bool is_array() const { return kind_ == Kind::Array; }
    bool is_object() const { return kind_ == Kind::Object; }
    /// A number written as an integer: no fraction and no exponent.
    bool is_integer() const { return kind_ == Kind::Number && integral_; }

    std::optional<bool> as_bool() const;
    /// Integer numbers from 0 to 2^64-1.
    std::optional<std::uint64_t> as_u64() const;
    /// Integer numbers from -2^63 to 2^63-1.
    std::optional<std::int64_t> as_i64() const;
    /// Any number, correctly rounded; magnitudes beyond the double range give +-inf.
    std::optional<double> as_f64() const;
    /// The text of a string.
    std::optional<std::string_view> as_string() const;

    // Checked access: stop (a program defect) when the value is of another kind.
    bool boolean() const;
    const std::string& string() const;
    /// The number as written ("1.50", "-3", "1e5").
    const std::string& number_text() const;
    const Array& elements() const;
    Array& elements();
    const Object& members() const;
    Object& members();

    /// Elements of an array or members of an object; 0 otherwise.
    std::size_t size() const;
    /// The first member named `key`, or nullptr (also when this is no object).
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    /// How many members are named `key`.
    std::size_t count(std::string_view key) const;

    /// Appends to an array (a null value becomes an empty array first).
    Value& push_back(Value v);
    /// Appends a member, keeping insertion order and any earlier member of the same key
    /// (a null value becomes an empty object first). Record writers use this.
    Value& push(std::string key, Value v);
    /// Ordered-map insert: keeps members in ascending byte order of their keys and replaces the
    /// value of an existing key (a null value becomes an empty object first).
    Value& insert(std::string key, Value v);

    /// Offset of the value's first byte in the source text, or no_offset.
    std::uint32_t begin_offset() const { return begin_; }
    /// Offset one past the value's last byte in the source text, or no_offset.
    std::uint32_t end_offset() const { return end_; }
    void set_offsets(std::uint32_t begin, std::uint32_t end) {
        begin_ = begin;
        end_ = end;
    }

    /// Structural equality: numbers compare by value when both are integers or both are not,
    /// by text otherwise; objects compare member by member in order. Offsets are ignored.
    bool operator==(const Value& other) const;

private:
    friend class Parser;
    friend struct Member;

    void destroy() noexcept;
    void take(Value&& other) noexcept;
    void copy(const Value& other);

    // One payload, chosen by kind_: kept small, as large documents hold millions of values.
    union Storage {
        bool boolean;
        std::string text;  // strings and number texts
        Array array;
        Object object;
        Storage() : boolean(false) {}
        ~Storage() {}
    } u_;
    Kind kind_ = Kind::Null;
    bool integral_ = false;
    std::uint32_t begin_ = no_offset;
    std::uint32_t end_ = no_offset;
    // End of the key of the object member holding this value (kept here, where the layout
    // has room, rather than in Member).
    std::uint32_t key_end_ = no_offset;
};

struct Member {
    std::string key;
    Value value;

    /// Offset one past the key's closing quote in the source text, or Value::no_offset.
    std::uint32_t key_end() const { return value.key_end_; }

    bool operator==(const Member& other) const { return key == other.key && value == other.value; }
};

inline Value::Value(Object o) : kind_(Kind::Object) { new (&u_.object) Object(std::move(o)); }

inline void Value::destroy() noexcept {
    switch (kind_) {
        case Kind::Number:
        case Kind::String: u_.text.~basic_string(); break;
        case Kind::Array: u_.array.~vector(); break;
        case Kind::Object: u_.object.~vector(); break;
        default: break;
    }
    kind_ = Kind::Null;
}

inline void Value::take(Value&& other) noexcept {
    kind_ = other.kind_;
    integral_ = other.integral_;
    begin_ = other.begin_;
    end_ = other.end_;
    key_end_ = other.key_end_;
    switch (kind_) {
        case Kind::Bool: u_.boolean = other.u_.boolean; break;
        case Kind::Number:
        case Kind::String: new (&u_.text) std::string(std::move(other.u_.text)); break;
        case Kind::Array: new (&u_.array) Array(std::move(other.u_.array)); break;
        case Kind::Object: new (&u_.object) Object(std::move(other.u_.object)); break;
        default: break;
    }
}

inline Value::Value(Value&& other) noexcept { take(std::move(other)); }

inline Value& Value::operator=(Value&& other) noexcept {
    if (this == &other) return *this;
    if (kind_ == Kind::Array || kind_ == Kind::Object) {
        // `other` may be part of this value (v = std::move(v.elements()[0])): take it out first.
        Value kept(std::move(other));
        destroy();
        take(std::move(kept));
    } else {
        destroy();
        take(std::move(other));
    }
    return *this;
}

/// A copy with every object's keys in ascending byte order, the last of duplicate keys kept
/// (the shape of an ordered map of JSON values).
Value sorted(const Value& value);

}  // namespace base::json
