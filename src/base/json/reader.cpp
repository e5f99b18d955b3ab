/*
 * Enters containers, reads scalars, skips whole values and checks the end of the text. Each typed
 * read tests the next character through at_value and hands a mismatch to not_a, which returns
 * false for bad input but stops on a valid value of another kind. A failure clears ok_, after
 * which the steps here return false without reading on.
 */
#include "base/json/reader.hpp"

#include <fmt/format.h>

#include "base/defect.hpp"

namespace base::json {

std::optional<Kind> Reader::no_value() {
    if (ok_) fail(lex_.at_end() ? "EOF while parsing a value" : "expected value");
    return std::nullopt;
}

bool Reader::not_a(char first) {
    if (!peek()) return false;
    base::stop(fmt::format("JSON reader: a value starting with '{}' was expected here, not '{}'", first, *lex_.p_));
}

bool Reader::enter(char open, bool object) {
    if (!at_value(open)) return not_a(open);
    // Also keeps the new depth a valid index into in_object_, which holds max_depth bits.
    if (depth_ + 1 >= max_depth) return fail("recursion limit exceeded");
    ++lex_.p_;
    ++depth_;
    in_object_[depth_] = object;
    first_ = true;
    return true;
}

bool Reader::enter_object() { return enter('{', true); }
bool Reader::enter_array() { return enter('[', false); }

bool Reader::read_number(std::string_view& text, bool& integral) {
    if (!at_value('-') && (!ok_ || lex_.at_end() || *lex_.p_ < '0' || *lex_.p_ > '9')) return not_a('0');
    return lex_.number(text, integral) || failed();
}

bool Reader::read_bool(bool& out) {
    if (!at_value('t') && !at_value('f')) return not_a('t');
    out = *lex_.p_ == 't';
    return lex_.literal(out ? "true" : "false") || failed();
}

bool Reader::read_null() {
    if (!at_value('n')) return not_a('n');
    return lex_.literal("null") || failed();
}

bool Reader::skip_value() {
    // Nesting is tracked by depth_ instead of recursion: for `[1,[]]` met at depth 0 it goes 1, 2,
    // 1, 0, and the return to 0 ends the skip.
    const std::size_t outer = depth_;
    std::string_view text;
    bool flag = false;
    for (;;) {
        const auto kind = peek();
        if (!kind) return false;
        bool read = false;
        switch (*kind) {
            case Kind::Null: read = read_null(); break;
            case Kind::Bool: read = read_bool(flag); break;
            case Kind::Number: read = read_number(text, flag); break;
            case Kind::String: read = read_string(text, skip_scratch_); break;
            case Kind::Array: read = enter_array(); break;
            case Kind::Object: read = enter_object(); break;
        }
        if (!read) return false;
        // On to the next value within, leaving the containers that end.
        for (;;) {
            if (depth_ == outer) return true;
            // False means either that a container closed, leaving depth_ one lower to test again,
            // or an error, which ok_ tells. Using skip_scratch_ keeps the key view from next_key
            // valid.
            if (in_object_[depth_] ? key(text, skip_scratch_) : next_element()) break;
            if (!ok_) return false;
        }
    }
}

bool Reader::finish() {
    if (!ok_) return false;
    if (depth_ != 0) base::stop("JSON reader: finish inside an open container");
    lex_.skip_whitespace();
    if (!lex_.at_end()) return fail("trailing characters");
    return true;
}

}  // namespace base::json
