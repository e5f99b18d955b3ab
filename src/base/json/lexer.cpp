/*
 * Scans the literals, numbers and strings of a JSON text by moving the cursor p_ towards end_, and
 * checks raw string bytes as UTF-8. A scanning method returns true with p_ just past what it read,
 * or stores an error in error_ and returns false, which its callers pass straight on. The error
 * position is taken from p_, so where the cursor stands at a failure decides the reported column.
 * The UTF-8 helpers also serve is_utf8, which works on a text without a Lexer.
 */
#include "base/json/lexer.hpp"

#include <array>
#include <cmath>

#include "base/json/io.hpp"
#include "base/text/number.hpp"

namespace base::json::detail {

namespace {

// Plain has to stay 0: make_string_classes starts from a zeroed table and sets only the other
// classes.
enum CharClass : std::uint8_t { Plain = 0, Quote, Backslash, Control, NonAscii };

constexpr std::array<std::uint8_t, 256> make_string_classes() {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = Control;
    t['"'] = Quote;
    t['\\'] = Backslash;
    for (int c = 0x80; c < 0x100; ++c) t[static_cast<std::size_t>(c)] = NonAscii;
    return t;
}
constexpr std::array<std::uint8_t, 256> string_classes = make_string_classes();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects a code point up to 0x10FFFF that is no surrogate; escape makes sure of both. For example
// 0xE9 takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give the bytes C3 A9.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the well-formed multi-byte UTF-8 sequence at `p`, or 0.
std::size_t utf8_sequence(const char* p, const char* end) {
    // Reading past the end yields 0, which is no continuation byte, so a sequence cut off by the
    // end fails the range tests without a separate length check.
    const auto byte = [&](std::size_t k) -> unsigned { return p + k < end ? static_cast<unsigned char>(p[k]) : 0u; };
    const unsigned b0 = byte(0);
    std::size_t length = 0;
    // Narrowing this range after certain first bytes rejects overlong forms (E0, F0), surrogates
    // (ED) and code points above 0x10FFFF (F4). ED A0 80 would be U+D800, but A0 exceeds the limit
    // 9F, so the result is 0.
    unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) length = 2;
    else if (b0 == 0xE0) length = 3, lo = 0xA0;
    else if (b0 >= 0xE1 && b0 <= 0xEC) length = 3;
    else if (b0 == 0xED) length = 3, hi = 0x9F;
    else if (b0 >= 0xEE && b0 <= 0xEF) length = 3;
    else if (b0 == 0xF0) length = 4, lo = 0x90;
    else if (b0 >= 0xF1 && b0 <= 0xF3) length = 4;
    else if (b0 == 0xF4) length = 4, hi = 0x8F;
    bool valid = length != 0 && byte(1) >= lo && byte(1) <= hi;
    for (std::size_t k = 2; valid && k < length; ++k) valid = byte(k) >= 0x80 && byte(k) <= 0xBF;
    return valid ? length : 0;
}

// The first byte at or after `p` that is not ASCII, many bytes at a time.
const char* ascii_end(const char* p, const char* end) {
#ifdef __SSE2__
    for (; end - p >= 16; p += 16) {
        if (const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))))
            return p + std::countr_zero(static_cast<unsigned>(high));
    }
#endif
    for (; end - p >= 8; p += 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        // Each byte's top bit marks it as non-ASCII. On a little-endian machine the lowest set bit
        // belongs to the earliest byte: if byte 3 is the first such byte, bit 31 is the lowest
        // set, and 31 / 8 = 3.
        if (const std::uint64_t high = word & 0x8080808080808080u) return p + std::countr_zero(high) / 8;
    }
    while (p != end && static_cast<unsigned char>(*p) < 0x80) ++p;
    return p;
}

}  // namespace

// Reports the count of bytes consumed so far, so callers step over an offending byte first when
// the position should include it.
bool Lexer::fail_here(const char* message) {
    error_ = Error(message);
    error_.at_offset(static_cast<std::size_t>(p_ - begin_)).locate({begin_, static_cast<std::size_t>(end_ - begin_)});
    return false;
}

// Counts the byte at p_ as read without moving the cursor; at the end of the text there is no such
// byte, hence the limit.
bool Lexer::peek_error(const char* message) {
    error_ = Error(message);
    const std::size_t at = std::min(static_cast<std::size_t>(p_ - begin_) + 1, static_cast<std::size_t>(end_ - begin_));
    error_.at_offset(at).locate({begin_, static_cast<std::size_t>(end_ - begin_)});
    return false;
}

// The caller has already matched the first letter, so it is skipped unchecked and comparison
// starts at index 1.
bool Lexer::literal(std::string_view word) {
    ++p_;
    for (std::size_t i = 1; i < word.size(); ++i) {
        if (p_ == end_) return fail_here("EOF while parsing a value");
        if (*p_++ != word[i]) return fail_here("expected ident");
    }
    return true;
}

// Needs at least one byte at p_. The result is a view of the source spelling, not a converted
// value, and integral turns false on any fraction or exponent, so 1e2 does not count as integral.
bool Lexer::number(std::string_view& text, bool& integral) {
    const char* start = p_;
    integral = true;
    if (*p_ == '-') ++p_;
    if (p_ == end_ || !is_digit(*p_)) {
        if (p_ != end_) ++p_;
        return fail_here("invalid number");
    }
    if (*p_ == '0') {
        ++p_;
        // JSON allows no digits after a leading zero, so 01 fails here while 0 and 0.5 go on.
        if (p_ != end_ && is_digit(*p_)) return peek_error("invalid number");
    } else {
        while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    if (p_ != end_ && *p_ == '.') {
        integral = false;
        ++p_;
        if (p_ == end_) return peek_error("EOF while parsing a value");
        if (!is_digit(*p_)) return peek_error("invalid number");
        while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    bool exponent = false;
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
        integral = false;
        exponent = true;
        ++p_;
        if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        if (p_ == end_) return fail_here("EOF while parsing a value");
        if (!is_digit(*p_)) {
            ++p_;
            return fail_here("invalid number");
        }
        while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    text = std::string_view(start, static_cast<std::size_t>(p_ - start));
    // Only a number with an exponent or hundreds of digits can leave the double range.
    if (!integral && (exponent || text.size() > 300)) {
        auto value = base::text::parse_f64(text);
        // A text such as 1e400 is grammatical but converts to infinity, so it is refused here.
        if (value && (*value == HUGE_VAL || *value == -HUGE_VAL)) return fail_here("number out of range");
    }
    return true;
}

// Starts just after the opening quote and ends just past the closing one. Without escapes, out
// views the source itself; otherwise it views scratch and holds only until scratch is next
// changed.
bool Lexer::string_with_specials(std::string_view& out, std::string& scratch) {
    const char* start = p_;
    // Start of the bytes not yet copied to scratch. For a\nb, the backslash copies "a", escape
    // adds the newline, run moves to "b", and the closing quote copies that last piece.
    const char* run = p_;
    bool escaped = false;
    for (;;) {
        // Fast path: plain ASCII.
        while (p_ != end_ && string_classes[static_cast<unsigned char>(*p_)] == Plain) ++p_;
        if (p_ == end_) return fail_here("EOF while parsing a string");
        switch (string_classes[static_cast<unsigned char>(*p_)]) {
            case Quote:
                if (escaped) {
                    scratch.append(run, p_);
                    out = scratch;
                } else {
                    out = std::string_view(start, static_cast<std::size_t>(p_ - start));
                }
                ++p_;
                return true;
            case Backslash:
                // Cleared at the first escape only, to drop what an earlier string left while
                // keeping the pieces of this one.
                if (!escaped) scratch.clear();
                escaped = true;
                scratch.append(run, p_);
                ++p_;
                if (!escape(scratch)) return false;
                run = p_;
                break;
            case Control:
                ++p_;
                return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            default:
                // The checked bytes stay part of the current run and are copied later along with
                // their neighbours.
                if (!skip_utf8()) return false;
                break;
        }
    }
}

/// Checks one multi-byte UTF-8 sequence at p_ and steps over it.
bool Lexer::skip_utf8() {
    const std::size_t length = utf8_sequence(p_, end_);
    if (length == 0) {
        ++p_;
        return fail_here("invalid unicode code point");
    }
    p_ += length;
    return true;
}

bool Lexer::read_hex4(std::uint32_t& out) {
    if (end_ - p_ < 4) {
        p_ = end_;
        return fail_here("EOF while parsing a string");
    }
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) {
        const int h = hex_value(p_[i]);
        if (h < 0) {
            // The cursor passes all four characters whichever of them was bad, so the reported
            // position is the same for each.
            p_ += 4;
            return fail_here("invalid escape");
        }
        n = n * 16 + static_cast<std::uint32_t>(h);
    }
    p_ += 4;
    out = n;
    return true;
}

/// Reads the escape after a backslash.
bool Lexer::escape(std::string& out) {
    if (p_ == end_) return fail_here("EOF while parsing a string");
    const char c = *p_++;
    switch (c) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': break;
        default: return fail_here("invalid escape");
    }
    std::uint32_t cp = 0;
    if (!read_hex4(cp)) return false;
    // A low surrogate can't come first; it is accepted only as the second half of a pair, below.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (p_ == end_) return fail_here("EOF while parsing a string");
        if (*p_ != '\\') {
            ++p_;
            return fail_here("unexpected end of hex escape");
        }
        ++p_;
        if (p_ == end_) return fail_here("EOF while parsing a string");
        if (*p_ != 'u') {
            ++p_;
            return fail_here("unexpected end of hex escape");
        }
        ++p_;
        std::uint32_t low = 0;
        if (!read_hex4(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return true;
}

}  // namespace base::json::detail

namespace base::json {

bool is_utf8(std::string_view text) {
    const char* end = text.data() + text.size();
    // Jumps from one non-ASCII byte to the next, so utf8_sequence, which returns 0 for an ASCII
    // byte too, is never called on one.
    for (const char* p = detail::ascii_end(text.data(), end); p != end; p = detail::ascii_end(p, end)) {
        const std::size_t length = detail::utf8_sequence(p, end);
        if (length == 0) return false;
        p += length;
    }
    return true;
}

}  // namespace base::json
