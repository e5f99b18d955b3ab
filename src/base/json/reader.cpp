#include "base/json/reader.hpp"

#include <fmt/format.h>

#include "base/defect.hpp"

namespace base::json {

std::optional<Kind> Reader::peek() {
    if (!ok_) return std::nullopt;
    lex_.skip_whitespace();
    if (lex_.at_end()) {
        fail("EOF while parsing a value");
        return std::nullopt;
    }
    switch (*lex_.p_) {
        case 'n': return Kind::Null;
        case 't':
        case 'f': return Kind::Bool;
        case '"': return Kind::String;
        case '[': return Kind::Array;
        case '{': return Kind::Object;
        default:
            if (*lex_.p_ == '-' || (*lex_.p_ >= '0' && *lex_.p_ <= '9')) return Kind::Number;
            fail("expected value");
            return std::nullopt;
    }
}

// The first character of the value that comes next, or null on an error.
const char* Reader::value_start() { return peek() ? lex_.p_ : nullptr; }

bool Reader::enter(char open, bool object) {
    const char* at = value_start();
    if (at == nullptr) return false;
    if (*at != open) base::stop(fmt::format("JSON reader: a '{}' was expected here, not '{}'", open, *at));
    if (depth_ + 1 >= max_depth) return fail("recursion limit exceeded");
    ++lex_.p_;
    ++depth_;
    in_object_[depth_] = object;
    first_ = true;
    return true;
}

bool Reader::enter_object() { return enter('{', true); }
bool Reader::enter_array() { return enter('[', false); }

bool Reader::key(std::string_view& out, std::string& scratch) {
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

bool Reader::next_key(std::string_view& out) { return key(out, key_scratch_); }

bool Reader::next_element() {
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

bool Reader::read_string(std::string_view& out, std::string& scratch) {
    const char* at = value_start();
    if (at == nullptr) return false;
    if (*at != '"') base::stop("JSON reader: read_string where no string is");
    ++lex_.p_;
    return lex_.string(out, scratch) || failed();
}

bool Reader::read_number(std::string_view& text, bool& integral) {
    if (peek() != Kind::Number) {
        if (!ok_) return false;
        base::stop("JSON reader: read_number where no number is");
    }
    return lex_.number(text, integral) || failed();
}

bool Reader::read_bool(bool& out) {
    const char* at = value_start();
    if (at == nullptr) return false;
    if (*at != 't' && *at != 'f') base::stop("JSON reader: read_bool where no boolean is");
    out = *at == 't';
    return lex_.literal(out ? "true" : "false") || failed();
}

bool Reader::read_null() {
    const char* at = value_start();
    if (at == nullptr) return false;
    if (*at != 'n') base::stop("JSON reader: read_null where no null is");
    return lex_.literal("null") || failed();
}

bool Reader::skip_value() {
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
