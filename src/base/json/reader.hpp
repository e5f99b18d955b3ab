#pragma once
// A pull reader: walks JSON text token by token without building values, so a caller can map a
// known layout straight into its own types. It accepts exactly what `parse` accepts and fails
// with the same messages and positions, so it needs no second reader behind it.
//
//     Reader in(text);
//     if (in.peek() != Kind::Object || !in.enter_object()) ...
//     std::string_view key;
//     while (in.next_key(key)) { ... read the member's value ... }
//     if (!in.ok() || !in.finish()) return in.error();
//
// Every step returns false on an error, after which the reader stays failed and error() tells
// what and where. next_key and next_element also return false at the end of their container,
// so a loop over them is followed by a check of ok(). Reading a value as another kind than the
// one peek() reports is a defect (it stops). The reader views the text, which must outlive it.
#include <bitset>
#include <optional>
#include <string>
#include <string_view>

#include "base/defect.hpp"
#include "base/json/io.hpp"
#include "base/json/lexer.hpp"
#include "base/json/value.hpp"

namespace base::json {

class Reader {
public:
    explicit Reader(std::string_view text) : lex_(text) {}

    bool ok() const { return ok_; }
    const Error& error() const { return lex_.error_; }
    /// Bytes read so far.
    std::size_t offset() const { return static_cast<std::size_t>(lex_.p_ - lex_.begin_); }

    /// The kind of the value that comes next (told by its first character, which is not read),
    /// or nothing on an error (no value there, or the reader already failed).
    std::optional<Kind> peek();

    /// Steps into the object or array that comes next (peek() told so).
    bool enter_object();
    bool enter_array();
    /// Reads up to the next member's value: its key (a view of the text, or of a buffer of the
    /// reader's when the key holds escapes, valid until the next key), then the ':'. False when
    /// the object ends here (its '}' is read) or on an error.
    bool next_key(std::string_view& key);
    /// Reads up to the next element. False when the array ends here (its ']' is read) or on an
    /// error.
    bool next_element();

    /// Reads a string that comes next. `out` views the text itself when the string holds no
    /// escape; otherwise it is decoded into `scratch` and views that.
    bool read_string(std::string_view& out, std::string& scratch);
    /// Reads a number that comes next; `text` is the number as written.
    bool read_number(std::string_view& text, bool& integral);
    bool read_bool(bool& out);
    bool read_null();
    /// Reads (and checks) the value that comes next, whatever it is.
    bool skip_value();

    /// Checks that nothing but white space follows the value read ("trailing characters").
    bool finish();

private:
    detail::Lexer lex_;
    std::string key_scratch_;
    std::string skip_scratch_;
    std::size_t depth_ = 0;
    // Whether the open container at each depth is an object.
    std::bitset<max_depth> in_object_;
    // No element or member of the innermost open container was reached yet.
    bool first_ = false;
    bool ok_ = true;

    bool failed() {
        ok_ = false;
        return false;
    }
    bool fail(const char* message) {
        lex_.peek_error(message);
        return failed();
    }
    /// Whether the value that comes next starts with `first`.
    bool at_value(char first) {
        if (!ok_) return false;
        lex_.skip_whitespace();
        return !lex_.at_end() && *lex_.p_ == first;
    }
    /// After at_value(first) said no: false on an error there, a defect when another value is.
    bool not_a(char first);
    /// peek() where no value is: the error, and nothing.
    std::optional<Kind> no_value();
    bool enter(char open, bool object);
    bool key(std::string_view& out, std::string& scratch);
};

// The steps taken for every value are defined here, so that they inline into the caller's loop.

inline std::optional<Kind> Reader::peek() {
    if (ok_) [[likely]] {
        lex_.skip_whitespace();
        if (!lex_.at_end()) [[likely]] {
            switch (*lex_.p_) {
                case 'n': return Kind::Null;
                case 't':
                case 'f': return Kind::Bool;
                case '"': return Kind::String;
                case '[': return Kind::Array;
                case '{': return Kind::Object;
                default:
                    if (*lex_.p_ == '-' || (*lex_.p_ >= '0' && *lex_.p_ <= '9')) return Kind::Number;
            }
        }
    }
    return no_value();
}

inline bool Reader::key(std::string_view& out, std::string& scratch) {
    if (!ok_) return false;
    if (depth_ == 0 || !in_object_[depth_]) base::stop("JSON reader: next_key outside an object");
    lex_.skip_whitespace();
    if (lex_.at_end()) return fail("EOF while parsing an object");
    if (*lex_.p_ == '}') {
        ++lex_.p_;
        --depth_;
        first_ = false;
        return false;
    }
    if (!first_) {
        if (*lex_.p_ != ',') return fail("expected `,` or `}`");
        ++lex_.p_;
        lex_.skip_whitespace();
        if (lex_.at_end()) return fail("EOF while parsing a value");
        if (*lex_.p_ == '}') return fail("trailing comma");
    }
    if (*lex_.p_ != '"') return fail("key must be a string");
    ++lex_.p_;
    if (!lex_.string(out, scratch)) return failed();
    lex_.skip_whitespace();
    if (lex_.at_end()) return fail("EOF while parsing an object");
    if (*lex_.p_ != ':') return fail("expected `:`");
    ++lex_.p_;
    first_ = false;
    return true;
}

inline bool Reader::next_key(std::string_view& out) { return key(out, key_scratch_); }

inline bool Reader::next_element() {
    if (!ok_) return false;
    if (depth_ == 0 || in_object_[depth_]) base::stop("JSON reader: next_element outside an array");
    lex_.skip_whitespace();
    if (lex_.at_end()) return fail("EOF while parsing a list");
    if (*lex_.p_ == ']') {
        ++lex_.p_;
        --depth_;
        first_ = false;
        return false;
    }
    if (!first_) {
        if (*lex_.p_ != ',') return fail("expected `,` or `]`");
        ++lex_.p_;
        lex_.skip_whitespace();
        if (lex_.at_end()) return fail("EOF while parsing a value");
        if (*lex_.p_ == ']') return fail("trailing comma");
    }
    first_ = false;
    return true;
}

inline bool Reader::read_string(std::string_view& out, std::string& scratch) {
    if (!at_value('"')) return not_a('"');
    ++lex_.p_;
    return lex_.string(out, scratch) || failed();
}

}  // namespace base::json
