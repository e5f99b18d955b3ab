/*
 * Checks the conversions between UTC moments, Unix counts and text, and the arithmetic on
 * nanosecond spans. Most tests run a table of inputs and expected results through one function and
 * attach the input to the failure message. Moments are built from Unix counts or parsed from text,
 * then read back as text or as counts, so a fault in a builder can also show up in a formatting
 * test. Two limits recur: counts round down rather than towards zero, and a moment must fit a
 * signed 64-bit count of nanoseconds, roughly the years 1677 to 2262.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/time.hpp"

namespace {

namespace t = base::time;

constexpr std::int64_t march_29_2024_0800 = 1711699200000;

// Unwraps the result directly, so it suits only counts whose nanoseconds fit in 64 bits; tests of
// the range itself call from_unix_millis and look at has_value().
t::UtcDateTime at_millis(std::int64_t millis) { return t::from_unix_millis(millis).value(); }

TEST(Time, FormatsRfc3339WithTheAskedFraction) {
    struct Case {
        std::int64_t nanos;
        unsigned digits;
        std::string text;
    };
    // Digits past the asked fraction are cut, not rounded: 999'999'999 ns with three digits gives
    // .999 and does not carry into 08:00:01. Before 1970 the fraction still counts forward from
    // the lower second, so -1'000'000 ns reads 23:59:59.999.
    const std::vector<Case> cases = {
        {march_29_2024_0800 * 1'000'000 + 123'456'789, 3, "2024-03-29T08:00:00.123Z"},
        {march_29_2024_0800 * 1'000'000 + 123'456'789, 0, "2024-03-29T08:00:00Z"},
        {march_29_2024_0800 * 1'000'000 + 123'456'789, 9, "2024-03-29T08:00:00.123456789Z"},
        {march_29_2024_0800 * 1'000'000 + 999'999'999, 3, "2024-03-29T08:00:00.999Z"},  // truncated
        {0, 3, "1970-01-01T00:00:00.000Z"},
        {-1'000'000, 3, "1969-12-31T23:59:59.999Z"},
        {1709251199999LL * 1'000'000, 3, "2024-02-29T23:59:59.999Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(t::format_rfc3339(t::from_unix_nanos(c.nanos), c.digits), c.text) << c.nanos;

    // The automatic form takes the shortest of no, three, six or nine digits that loses nothing:
    // 123'456'000 ns needs six, while a single nanosecond needs all nine.
    const std::vector<std::pair<std::int64_t, std::string>> automatic = {
        {0, "1970-01-01T00:00:00Z"},
        {123'000'000, "1970-01-01T00:00:00.123Z"},
        {123'456'000, "1970-01-01T00:00:00.123456Z"},
        {1, "1970-01-01T00:00:00.000000001Z"},
    };
    for (const auto& [nanos, text] : automatic) EXPECT_EQ(t::format_rfc3339_auto(t::from_unix_nanos(nanos)), text);
}

TEST(Time, ParsesRfc3339IntoUtc) {
    // The offset is subtracted to reach UTC: 08:00 at -01:30 becomes 09:30, and 00:30 at +01:00
    // falls back into the previous year. Lower-case t and z and a space as separator are accepted,
    // and fraction digits after the ninth are dropped.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2024-03-29T08:00:00+08:00", "2024-03-29T00:00:00.000000000Z"},
        {"2024-03-29T08:00:00-01:30", "2024-03-29T09:30:00.000000000Z"},
        {"2024-03-29t08:00:00.5z", "2024-03-29T08:00:00.500000000Z"},
        {"2024-03-29 08:00:00.1234567891234Z", "2024-03-29T08:00:00.123456789Z"},
        {"2024-01-01T00:30:00+01:00", "2023-12-31T23:30:00.000000000Z"},
        {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00.000000000Z"},
        {"1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999000000Z"},
    };
    for (const auto& [text, utc] : cases) {
        auto dt = t::parse_rfc3339(text);
        ASSERT_TRUE(dt.has_value()) << text << ": " << dt.error().message();
        EXPECT_EQ(t::format_rfc3339(*dt, 9), utc) << text;
    }
    // The years 3000 and 1600 are well formed but lie outside the nanosecond range, so they must
    // fail instead of wrapping round to another date.
    for (std::string_view bad : {"", "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-03-29T24:00:00Z",
                                 "2024-03-29T08:60:00Z", "2024-03-29T08:00:00", "2024-03-29T08:00:00.Z",
                                 "2024-03-29T08:00:00+0800", "2024-03-29T08:00:00+08", "2024-3-29T08:00:00Z",
                                 "2024-03-29X08:00:00Z", "2024-03-29T08:00:00Zjunk", " 2024-03-29T08:00:00Z",
                                 "3000-01-01T00:00:00Z", "1600-01-01T00:00:00Z"}) {
        auto dt = t::parse_rfc3339(bad);
        EXPECT_FALSE(dt.has_value()) << bad;
        // The error exists only when parsing failed, hence the guard; its message has to quote the
        // rejected text.
        if (!dt) {
            EXPECT_NE(dt.error().message().find(std::string(bad)), std::string::npos);
        }
    }
}

TEST(Time, UnixCountsRoundTowardNegativeInfinity) {
    // Division towards zero would turn -1 ns into 0 ms and 0 s; rounding down gives -1 for both.
    const auto dt = t::from_unix_nanos(-1);
    EXPECT_EQ(t::to_unix_nanos(dt), -1);
    EXPECT_EQ(t::to_unix_millis(dt), -1);
    EXPECT_EQ(t::to_unix_secs(dt), -1);
    EXPECT_EQ(t::to_unix_millis(at_millis(march_29_2024_0800)), march_29_2024_0800);
    EXPECT_EQ(t::to_unix_secs(t::from_unix_nanos(1'999'999'999)), 1);

    // The largest whole millisecond count that fits is 9'223'372'036'854; one more, times
    // 1'000'000, exceeds the 64-bit maximum. The same bound holds with the sign turned.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1'000'000;
    EXPECT_TRUE(t::from_unix_millis(limit).has_value());
    EXPECT_TRUE(t::from_unix_millis(-limit).has_value());
    for (std::int64_t bad : {limit + 1, -limit - 1, std::numeric_limits<std::int64_t>::max(),
                             std::numeric_limits<std::int64_t>::min()})
        EXPECT_FALSE(t::from_unix_millis(bad).has_value()) << bad;
}

// Spans and moments moved past what a count of nanoseconds holds stay at its ends, of the sign
// they ran towards; within it they are the plain sum. Coarser spans beyond it read as its ends.
TEST(Time, SaturatingArithmeticHoldsAtTheEnds) {
    using std::chrono::nanoseconds;
    constexpr nanoseconds most = nanoseconds::max(), least = nanoseconds::min();
    struct Case {
        nanoseconds a, b, sum;
    };
    // The last row has ends of opposite sign, which cannot overflow: the minimum lies one further
    // from zero than the maximum, so the sum is -1.
    const Case cases[] = {
        {nanoseconds(5), nanoseconds(-7), nanoseconds(-2)},
        {most, nanoseconds(-1), most - nanoseconds(1)},
        {most - nanoseconds(1), nanoseconds(1), most},
        {most, nanoseconds(1), most},
        {most, most, most},
        {least, nanoseconds(-1), least},
        {least, least, least},
        {most, least, nanoseconds(-1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} + {}", c.a.count(), c.b.count()));
        EXPECT_EQ(t::saturating_add(c.a, c.b), c.sum);
        EXPECT_EQ(t::saturating_add(c.b, c.a), c.sum);
    }
    const t::UtcDateTime now = at_millis(march_29_2024_0800);
    EXPECT_EQ(t::saturating_add(now, std::chrono::seconds(1)), now + std::chrono::seconds(1));
    EXPECT_EQ(t::saturating_add(now, most).time_since_epoch(), most);
    EXPECT_EQ(t::saturating_add(t::from_unix_nanos(-1), least).time_since_epoch(), least);

    EXPECT_EQ(t::saturating_nanoseconds(std::chrono::milliseconds(3)), nanoseconds(3'000'000));
    EXPECT_EQ(t::saturating_nanoseconds(std::chrono::milliseconds(-3)), nanoseconds(-3'000'000));
    EXPECT_EQ(t::saturating_nanoseconds(std::chrono::milliseconds::max()), most);
    EXPECT_EQ(t::saturating_nanoseconds(std::chrono::milliseconds::min()), least);
    // 300 years of 365 days are about 9.46e18 ns, just past the maximum of about 9.22e18, although
    // the count of hours itself is small.
    EXPECT_EQ(t::saturating_nanoseconds(std::chrono::hours(24 * 365 * 300)), most);
    EXPECT_EQ(t::saturating_nanoseconds(std::chrono::hours(-24 * 365 * 300)), least);
}

// Spans counted in seconds as a double (how a caller's time-out in seconds reads) hold at the ends
// of a count of nanoseconds past it, however far past (infinities too), and within it are the
// nanoseconds they say, up to the last whole second it holds.
TEST(Time, SaturatingNanosecondsOfSecondsAsADoubleHoldAtTheEnds) {
    using std::chrono::nanoseconds;
    using Seconds = std::chrono::duration<double>;
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double seconds;
        nanoseconds expected;
    } cases[] = {
        {1.5, nanoseconds(1'500'000'000)},
        {-1.5, nanoseconds(-1'500'000'000)},
        {9e9, nanoseconds(9'000'000'000'000'000'000)},
        {-9e9, nanoseconds(-9'000'000'000'000'000'000)},
        {9'223'372'036.0, nanoseconds(9'223'372'036'000'000'000)},
        {9'223'372'037.0, nanoseconds::max()},
        {-9'223'372'037.0, nanoseconds::min()},
        {1e300, nanoseconds::max()},
        {-1e300, nanoseconds::min()},
        {inf, nanoseconds::max()},
        {-inf, nanoseconds::min()},
    };
    // 9'223'372'036 s is the last whole second that fits; its nanosecond count is exactly
    // representable as a double, so equality can be asked for.
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} s", c.seconds));
        EXPECT_EQ(t::saturating_nanoseconds(Seconds(c.seconds)), c.expected);
    }
}

TEST(Time, StrftimeStyleFormat) {
    const auto april_5 = at_millis(1712275200000 + 13 * 3'600'000 + 7 * 60'000 + 9'000);  // 2024-04-05T13:07:09Z
    // %e pads a one-digit day with a space, so the 5th reads " 5"; %% prints a single percent
    // sign.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"%y%m%d", "240405"},
        {"%Y%m%d", "20240405"},
        {"%e%b%y", " 5Apr24"},
        {"%d.%m.%Y %H:%M:%S 100%%", "05.04.2024 13:07:09 100%"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& [pattern, text] : cases) EXPECT_EQ(t::format(april_5, pattern), text) << pattern;
    EXPECT_EQ(t::format(at_millis(march_29_2024_0800), "%e%b"), "29Mar");
    EXPECT_EQ(t::format(at_millis(0), "%y"), "70");

    const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int m = 1; m <= 12; ++m) {
        // The month needs its leading zero, because the parser refuses one-digit months.
        auto dt = t::parse_rfc3339(fmt::format("2023-{:02}-15T00:00:00Z", m));
        EXPECT_EQ(t::format(*dt, "%b"), months[m - 1]);
    }
    // An unknown conversion and a lone % at the end of a pattern throw, unlike bad input to the
    // parser, which comes back as an error value.
    EXPECT_THROW(t::format(april_5, "%Q"), base::Defect);
    EXPECT_THROW(t::format(april_5, "50%"), base::Defect);
}

}  // namespace
