#include "base/text/utf8.hpp"

#include <string_view>

#include "base/json/io.hpp"

namespace base::text {
namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 with `invalid` set to the length of the
// maximal invalid prefix there (at least 1), which lossy decoding replaces by one U+FFFD.
std::size_t utf8_sequence(std::string_view text, std::size_t i, std::size_t& invalid) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    invalid = 1;
    if (lead < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xbf;  // allowed range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) length = 2;
    else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;  // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= text.size()) return 0;
        const unsigned char c = at(i + k);
        if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xbf)) return 0;
        invalid = k + 1;
    }
    return length;
}

}  // namespace

std::string utf8_lossy(std::string text) {
    if (base::json::is_utf8(text)) return text;
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t invalid = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (std::size_t n = utf8_sequence(text, i, invalid)) {
            out.append(text, i, n);
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            i += invalid;
        }
    }
    return out;
}

}  // namespace base::text
