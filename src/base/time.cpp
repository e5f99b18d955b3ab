/*
 * Converts between nanosecond UTC time points, Unix counts and text. On the way out, every text
 * form first splits the time point into calendar fields through civil() and then prints those
 * fields. On the way in, parse_rfc3339 walks the text left to right, checks each part before using
 * it, and combines date, time, fraction and offset into one nanosecond count. Input from outside
 * that is malformed or out of range comes back as a failed Outcome, while a bad format pattern
 * goes to stop(). The functions share no mutable state, so they can be called in any order.
 */
#include "base/time.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>

namespace base::time {

namespace {

using namespace std::chrono;

struct Civil {
    int year;
    unsigned month, day, hour, minute, second;
    std::int64_t nanos;  // within the second
};

// Flooring to the day, rather than truncating toward zero, keeps the time of day non-negative
// before 1970: -1 ns becomes 1969-12-31 23:59:59 with nanos 999999999.
Civil civil(UtcDateTime dt) {
    const auto day = std::chrono::floor<days>(dt);
    const year_month_day ymd{day};
    const hh_mm_ss<nanoseconds> tod{dt - day};
    return Civil{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                 static_cast<unsigned>(tod.hours().count()), static_cast<unsigned>(tod.minutes().count()),
                 static_cast<unsigned>(tod.seconds().count()), tod.subseconds().count()};
}

constexpr std::array<std::string_view, 12> month_abbreviations = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string rfc3339(const Civil& c, unsigned fraction_digits) {
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute,
                                  c.second);
    if (fraction_digits > 0) {
        // Padding to nine digits before cutting keeps the leading zeros: 5000000 ns gives
        // "005000000", and three digits of it give "005".
        const std::string nine = fmt::format("{:09}", c.nanos);
        out.push_back('.');
        out.append(nine, 0, std::min(fraction_digits, 9u));
    }
    out.push_back('Z');
    return out;
}

// Reads exactly `width` digits at `pos`.
bool read_digits(std::string_view text, std::size_t pos, std::size_t width, unsigned& out) {
    if (pos + width > text.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
}

}  // namespace

UtcDateTime now() { return time_point_cast<nanoseconds>(system_clock::now()); }

Outcome<UtcDateTime> from_unix_millis(std::int64_t millis) {
    // Checked before the conversion, because milliseconds are multiplied by 1000000 to become
    // nanoseconds and would overflow 64 bits beyond 9223372036854 either way.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1'000'000;
    if (millis > limit || millis < -limit)
        return fail(Error(fmt::format("{} milliseconds since the epoch lie outside the date-time range", millis)));
    return UtcDateTime(milliseconds(millis));
}

UtcDateTime from_unix_nanos(std::int64_t nanos) { return UtcDateTime(nanoseconds(nanos)); }

std::int64_t to_unix_secs(UtcDateTime dt) { return std::chrono::floor<seconds>(dt).time_since_epoch().count(); }

std::int64_t to_unix_millis(UtcDateTime dt) {
    return std::chrono::floor<milliseconds>(dt).time_since_epoch().count();
}

std::int64_t to_unix_nanos(UtcDateTime dt) { return dt.time_since_epoch().count(); }

std::string format_rfc3339(UtcDateTime dt, unsigned fraction_digits) { return rfc3339(civil(dt), fraction_digits); }

std::string format_rfc3339_auto(UtcDateTime dt) {
    const Civil c = civil(dt);
    unsigned digits = 0;
    // Picks the shortest group that loses nothing: 120000000 ns gives 3 digits, 1500000 gives 6
    // (".001500") and 1500 gives 9.
    if (c.nanos != 0) digits = c.nanos % 1'000'000 == 0 ? 3 : c.nanos % 1'000 == 0 ? 6 : 9;
    return rfc3339(c, digits);
}

Outcome<UtcDateTime> parse_rfc3339(std::string_view text) {
    auto invalid = [&](std::string_view why) {
        return fail(Error(fmt::format("Invalid RFC 3339 date-time \"{}\": {}", text, why)));
    };
    unsigned y, mo, d, h, mi, s;
    // The length test must stay ahead of the first direct index: with at least 19 characters,
    // every fixed position up to 18 exists.
    if (!read_digits(text, 0, 4, y) || text.size() < 19 || text[4] != '-' || !read_digits(text, 5, 2, mo) ||
        text[7] != '-' || !read_digits(text, 8, 2, d) ||
        (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !read_digits(text, 11, 2, h) ||
        text[13] != ':' || !read_digits(text, 14, 2, mi) || text[16] != ':' || !read_digits(text, 17, 2, s))
        return invalid("expected YYYY-MM-DDTHH:MM:SS");
    const year_month_day date{year{static_cast<int>(y)}, month{mo}, day{d}};
    if (!date.ok()) return invalid("no such date");
    // A leap second written as :60 is refused here.
    if (h > 23 || mi > 59 || s > 59) return invalid("no such time of day");

    std::size_t pos = 19;
    std::int64_t nanos = 0;
    if (pos < text.size() && text[pos] == '.') {
        const std::size_t first = ++pos;
        int kept = 0;
        // Digits past the ninth are still consumed, so that the offset is found after them, but
        // they no longer change nanos, which stays below one second.
        for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos)
            if (kept < 9) nanos = nanos * 10 + (text[pos] - '0'), ++kept;
        if (pos == first) return invalid("expected fraction digits after the point");
        // Scales a short fraction up to nanoseconds: ".5" leaves nanos at 5 with one digit kept,
        // and eight multiplications make it 500000000.
        for (; kept < 9; ++kept) nanos *= 10;
    }
    std::int64_t offset_minutes = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        unsigned oh, om;
        if (!read_digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
            !read_digits(text, pos + 4, 2, om) || oh > 23 || om > 59)
            return invalid("expected an offset +hh:mm or -hh:mm");
        // The cast to a signed type comes before the sign is applied; an unsigned product with -1
        // would wrap round.
        offset_minutes = (text[pos] == '-' ? -1 : 1) * static_cast<std::int64_t>(oh * 60 + om);
        pos += 6;
    } else {
        return invalid("expected Z or an offset");
    }
    if (pos != text.size()) return invalid("unexpected text after the date-time");

    // Local time minus its offset is UTC: 1970-01-01T01:00:00+02:00 gives 3600 - 7200 = -3600,
    // which is 23:00 the day before.
    const std::int64_t secs = sys_days(date).time_since_epoch().count() * 86'400 + h * 3'600 + mi * 60 + s -
                              offset_minutes * 60;
    // A four-digit year can reach 9999, about 2.5e20 ns, which overflows 64 bits; the 128-bit
    // product lets the range be tested before narrowing.
    const __int128 total = static_cast<__int128>(secs) * 1'000'000'000 + nanos;
    if (total > std::numeric_limits<std::int64_t>::max() || total < std::numeric_limits<std::int64_t>::min())
        return invalid("outside the date-time range");
    return UtcDateTime(nanoseconds(static_cast<std::int64_t>(total)));
}

std::string format(UtcDateTime dt, std::string_view pattern) {
    const Civil c = civil(dt);
    std::string out;
    out.reserve(pattern.size() + 16);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out.push_back(pattern[i]);
            continue;
        }
        // Steps onto the specifier, and the end test comes before pattern[i] is read: "%Y%"
        // reaches it with i at 3, the pattern's size.
        if (++i == pattern.size()) stop("Date format pattern ends with a lone %");
        switch (pattern[i]) {
            case 'Y': fmt::format_to(std::back_inserter(out), "{:04}", c.year); break;
            case 'y': fmt::format_to(std::back_inserter(out), "{:02}", ((c.year % 100) + 100) % 100); break;
            case 'm': fmt::format_to(std::back_inserter(out), "{:02}", c.month); break;
            case 'd': fmt::format_to(std::back_inserter(out), "{:02}", c.day); break;
            case 'e': fmt::format_to(std::back_inserter(out), "{:>2}", c.day); break;
            // Months count from 1 and the table from 0.
            case 'b': out += month_abbreviations[c.month - 1]; break;
            case 'H': fmt::format_to(std::back_inserter(out), "{:02}", c.hour); break;
            case 'M': fmt::format_to(std::back_inserter(out), "{:02}", c.minute); break;
            case 'S': fmt::format_to(std::back_inserter(out), "{:02}", c.second); break;
            case '%': out.push_back('%'); break;
            default: stop(fmt::format("Unsupported date format specifier %{}", pattern[i]));
        }
    }
    return out;
}

}  // namespace base::time
