#pragma once
// The token level shared by the tree parser and the pull reader: white space, literals, numbers
// and strings (escapes decoded, UTF-8 checked), and errors placed where reading stopped. Both
// readers build on it, so they accept the same texts and fail with the same messages.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/error.hpp"

namespace base::json::detail {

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
    bool string(std::string_view& out, std::string& scratch);

private:
    bool skip_utf8();
    bool read_hex4(std::uint32_t& out);
    bool escape(std::string& out);
};

}  // namespace base::json::detail
