/*
 * Converts unsigned 128-bit integers to decimal text and back one digit at a time, telling a
 * number out of range apart from a value of the wrong type.
 */
#include "base/json/u128.hpp"

#include <algorithm>

namespace base::json {

std::string u128_text(unsigned __int128 n) {
    std::string out;
    // The body runs once even for 0, which gives "0" rather than empty text. Digits come out
    // lowest first, hence the reverse below.
    do {
        out.push_back(static_cast<char>('0' + static_cast<unsigned>(n % 10)));
        n /= 10;
    } while (n != 0);
    std::reverse(out.begin(), out.end());
    return out;
}

Result<unsigned __int128, Error> Codec<unsigned __int128>::read(const Value& value) {
    constexpr std::string_view expected = "u128";
    if (!value.is_number()) return base::fail(invalid_type(value, expected));
    const std::string& text = value.number_text();
    if (!text.empty() && text[0] == '-') {
        // A negative integer is out of range; a negative fraction is the wrong type.
        if (!value.is_integer()) return base::fail(invalid_type(value, expected));
        return base::fail(Error("number out of range").at_end_of(value));
    }
    if (!value.is_integer()) return base::fail(invalid_type(value, expected));
    constexpr unsigned __int128 max = ~static_cast<unsigned __int128>(0);
    unsigned __int128 out = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return base::fail(invalid_type(value, expected));
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Tested before the multiplication, as unsigned overflow would wrap silently: out * 10 +
        // digit fits exactly when out is at most (max - digit) / 10, rounded down.
        if (out > (max - digit) / 10) return base::fail(Error("number out of range").at_end_of(value));
        out = out * 10 + digit;
    }
    return out;
}

}  // namespace base::json
