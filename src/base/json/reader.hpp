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
// so a loop over them is followed by a check of ok().
#include <bitset>
#include <optional>
#include <string>
#include <string_view>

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
    const char* value_start();
    bool enter(char open, bool object);
    bool key(std::string_view& out, std::string& scratch);
};

}  // namespace base::json
