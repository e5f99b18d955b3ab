/*
 * Turns a Retry-After value, or a date header's text, into chrono values without allocating. Text
 * made up of digits alone is counted as seconds; other text goes to three date parsers, each
 * reading from the start with a Reader of its own, so a failed form leaves nothing behind for the
 * next. The parsers pass their pieces to one function that checks the calendar. Text that does not
 * fit gives an empty optional, not an exception.
 */
#include "zv_core/client/rest/retry_after.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/time.hpp"

namespace zv_core::client::rest {

namespace {

// Strips blanks and tabs only, so a line break stays and makes the later parse fail. The result is
// a view into the caller's text; text of blanks alone becomes empty.
std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// The whole of `text`, digits only, as a number; none for anything else or past `most`.
std::optional<int> number_of(std::string_view text, int most) {
    if (text.empty()) return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (!is_digit(c)) return std::nullopt;
        // The value is at most `most` before each step, so stopping as soon as it passes keeps the
        // product small: with 9999 it never exceeds 99999.
        value = value * 10 + (c - '0');
        if (value > most) return std::nullopt;
    }
    return value;
}

/// Reads the text it was made with from its start, piece by piece.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}
    bool done() const { return text_.empty(); }
    /// Takes `literal` when the text goes on with it.
    bool take(std::string_view literal) {
        if (!text_.starts_with(literal)) return false;
        text_.remove_prefix(literal.size());
        return true;
    }
    /// Takes exactly `count` digits.
    std::optional<int> digits(std::size_t count) {
        // The width is fixed: "6 " read as two digits fails on the blank. A failed read takes
        // nothing from the text.
        if (text_.size() < count) return std::nullopt;
        auto value = number_of(text_.substr(0, count), 9999);
        if (value) text_.remove_prefix(count);
        return value;
    }
    /// Takes the longest run of letters.
    std::string_view word() {
        std::size_t n = 0;
        while (n < text_.size() && ((text_[n] >= 'A' && text_[n] <= 'Z') || (text_[n] >= 'a' && text_[n] <= 'z'))) ++n;
        // The view points into the text being read, not into the reader, so it stays valid once
        // the prefix is removed. With no letter at the start it is empty, which matches no day or
        // month name.
        const std::string_view out = text_.substr(0, n);
        text_.remove_prefix(n);
        return out;
    }

private:
    std::string_view text_;
};

// Names are compared exactly, case included: "sun" or "SUN" is refused.
constexpr std::array<std::string_view, 7> short_days{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> long_days{"Monday", "Tuesday", "Wednesday", "Thursday",
                                                    "Friday", "Saturday", "Sunday"};
// Kept in calendar order, because month_of derives the number from the position: "Nov" at index 10
// gives 11.
constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& names) {
    return std::find(names.begin(), names.end(), word) != names.end();
}

std::optional<unsigned> month_of(std::string_view word) {
    const auto at = std::find(months.begin(), months.end(), word);
    if (at == months.end()) return std::nullopt;
    return static_cast<unsigned>(at - months.begin()) + 1;
}

/// "hh:mm:ss", each in its range (a leap second's 60 allowed, as RFC 9110's grammar does).
std::optional<std::chrono::seconds> time_of_day(Reader& in) {
    const auto hours = in.digits(2);
    if (!hours || !in.take(":")) return std::nullopt;
    const auto minutes = in.digits(2);
    if (!minutes || !in.take(":")) return std::nullopt;
    const auto seconds = in.digits(2);
    // The digits have been read by now, so only the ranges are left to check. A second of 60 is
    // added as it is: 23:59:60 comes out as midnight of the next day.
    if (!seconds || *hours > 23 || *minutes > 59 || *seconds > 60) return std::nullopt;
    return std::chrono::hours(*hours) + std::chrono::minutes(*minutes) + std::chrono::seconds(*seconds);
}

// Takes month and time as optionals so that the parsers can read on past a bad one and have it
// refused here.
std::optional<std::chrono::sys_seconds> at(int year, std::optional<unsigned> month, int day,
                                           std::optional<std::chrono::seconds> time) {
    if (!month || !time) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(*month),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // Refuses days the month does not have, such as 31 Feb, or 29 Feb outside a leap year.
    if (!date.ok()) return std::nullopt;
    return std::chrono::sys_days(date) + *time;
}

/// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<std::chrono::sys_seconds> imf_fixdate(std::string_view text) {
    Reader in(text);
    if (!one_of(in.word(), short_days) || !in.take(", ")) return std::nullopt;
    const auto day = in.digits(2);
    if (!day || !in.take(" ")) return std::nullopt;
    const auto month = month_of(in.word());
    if (!in.take(" ")) return std::nullopt;
    const auto year = in.digits(4);
    if (!year || !in.take(" ")) return std::nullopt;
    const auto time = time_of_day(in);
    // Nothing may follow the zone: "GMT+1" leaves text over and is refused.
    if (!in.take(" GMT") || !in.done()) return std::nullopt;
    return at(*year, month, *day, time);
}

/// "Sunday, 06-Nov-94 08:49:37 GMT": a two-digit year, of this century unless that puts it more
/// than 50 years ahead (RFC 9110, section 5.6.7).
std::optional<std::chrono::sys_seconds> rfc850_date(std::string_view text, int this_year) {
    Reader in(text);
    if (!one_of(in.word(), long_days) || !in.take(", ")) return std::nullopt;
    const auto day = in.digits(2);
    if (!day || !in.take("-")) return std::nullopt;
    const auto month = month_of(in.word());
    if (!in.take("-")) return std::nullopt;
    const auto two = in.digits(2);
    if (!two || !in.take(" ")) return std::nullopt;
    const auto time = time_of_day(in);
    if (!in.take(" GMT") || !in.done()) return std::nullopt;
    // With this_year 2024, "94" first becomes 2094, past 2074, and so 1994; "70" becomes 2070 and
    // stays.
    int year = this_year - this_year % 100 + *two;
    if (year > this_year + 50) year -= 100;
    return at(year, month, *day, time);
}

/// "Sun Nov  6 08:49:37 1994"
std::optional<std::chrono::sys_seconds> asctime_date(std::string_view text) {
    Reader in(text);
    if (!one_of(in.word(), short_days) || !in.take(" ")) return std::nullopt;
    const auto month = month_of(in.word());
    if (!in.take(" ")) return std::nullopt;
    // The blank before the day is already taken, so a second one means a padded single digit: "Nov
    // 6" reads one digit, "Nov 16" two.
    std::optional<int> day = in.take(" ") ? in.digits(1) : in.digits(2);
    if (!day || !in.take(" ")) return std::nullopt;
    const auto time = time_of_day(in);
    if (!in.take(" ")) return std::nullopt;
    const auto year = in.digits(4);
    if (!year || !in.done()) return std::nullopt;
    return at(*year, month, *day, time);
}

int year_of(std::chrono::sys_seconds when) {
    // A calendar date is built from whole days; floor rounds down for times before 1970 too, where
    // a plain cast would round towards zero.
    return static_cast<int>(std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(when)).year());
}

}  // namespace

// The order of attempts does not affect the result: after the weekday the forms differ ("Sun,",
// "Sun ", "Sunday,"), and word() takes all the letters, so "Sunday" never passes as "Sun". Only
// the last form needs the current year, so the clock is read only when the other two fail.
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text) {
    text = trimmed(text);
    if (auto date = imf_fixdate(text)) return date;
    if (auto date = asctime_date(text)) return date;
    return rfc850_date(text, year_of(std::chrono::floor<std::chrono::seconds>(base::time::now())));
}

std::optional<std::chrono::nanoseconds> retry_after_wait(std::string_view retry_after,
                                                         std::chrono::sys_seconds answered) {
    const std::string_view text = trimmed(retry_after);
    // Must come before the digit test, which holds for empty text and would turn it into a wait of
    // zero.
    if (text.empty()) return std::nullopt;
    if (std::all_of(text.begin(), text.end(), is_digit)) {
        // Seconds: past the longest wait, however many digits, it is the longest.
        std::int64_t seconds = 0;
        for (const char c : text) {
            seconds = seconds * 10 + (c - '0');
            // Checked at each digit, so the sum cannot overflow however long the text is. Leading
            // zeros keep it at 0 and never trigger this.
            if (seconds >= longest_retry_after.count()) return longest_retry_after;
        }
        return std::chrono::seconds(seconds);
    }
    const auto date = parse_http_date(text);
    if (!date) return std::nullopt;
    // A date already reached is a wait of zero, not none, so the caller can tell "ask again now"
    // from text that names no wait.
    if (*date <= answered) return std::chrono::nanoseconds::zero();
    // The cap is applied in seconds, before the conversion to nanoseconds: a date in the year 9999
    // would overflow 64-bit nanoseconds, while the 100-year limit fits.
    return std::min<std::chrono::seconds>(*date - answered, longest_retry_after);
}

}  // namespace zv_core::client::rest
