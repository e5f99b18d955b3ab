#pragma once
// The token level shared by the tree parser and the pull reader: white space, literals, numbers
// and strings (escapes decoded, UTF-8 checked), and errors placed where reading stopped. Both
// readers build on it, so they accept the same texts and fail with the same messages.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/json/error.hpp"

namespace base::json::detail {

static_assert(std::endian::native == std::endian::little, "the string scan reads words little-endian");

class Lexer {
public:
    explicit Lexer(std::string_view text)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    const char* begin_;
    const char* p_;
    const char* end_;
    Error error_;

    bool at_end() const { return p_ == end_; }

    /// An error after everything up to `p_` was read.
    bool fail_here(const char* message);
    /// An error at the next character (the one just looked at).
    bool peek_error(const char* message);

    void skip_whitespace() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    /// Reads `word` ("null", "true", "false") whose first letter is at `p_`.
    bool literal(std::string_view word);
    /// Reads a number starting at `p_` (a '-' or a digit); `text` is its text as written.
    bool number(std::string_view& text, bool& integral);
    /// Reads a string body after its opening quote, up to and including the closing quote.
    /// `out` views the text itself when it holds no escape, else `scratch`, where it is decoded.
    bool string(std::string_view& out, std::string& scratch) {
        // Fast path: plain ASCII up to the closing quote.
        const char* end = plain_ascii_end(p_);
        if (end == end_ || *end != '"') return string_with_specials(out, scratch);
        out = std::string_view(p_, static_cast<std::size_t>(end - p_));
        p_ = end + 1;
        return true;
    }

private:
    /// The first byte at or after `p` that is a quote, a backslash, a control character or not
    /// ASCII, looking at sixteen (SSE2) or eight bytes at a time.
    const char* plain_ascii_end(const char* p) const {
#ifdef __SSE2__
        const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
        for (; end_ - p >= 16; p += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // Signed: bytes of 0x80 and above count as below the space, as control characters do.
            const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                                 _mm_cmplt_epi8(bytes, space));
            if (const int mask = _mm_movemask_epi8(special)) return p + std::countr_zero(static_cast<unsigned>(mask));
        }
#endif
        constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
        for (; end_ - p >= 8; p += 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            const auto zero_byte = [&](std::uint64_t v) { return (v - ones) & ~v & highs; };
            const std::uint64_t special = zero_byte(word ^ (ones * '"')) | zero_byte(word ^ (ones * '\\')) |
                                          ((word - ones * 0x20) & ~word & highs) | (word & highs);
            // Little-endian: the lowest flagged byte is the first special one (borrows only
            // flag bytes above a truly special one).
            if (special != 0) return p + std::countr_zero(special) / 8;
        }
        for (; p != end_; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        }
        return p;
    }
    bool string_with_specials(std::string_view& out, std::string& scratch);
    bool skip_utf8();
    bool read_hex4(std::uint32_t& out);
    bool escape(std::string& out);
};

}  // namespace base::json::detail
