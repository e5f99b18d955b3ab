#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/time.hpp"
#include "zv_core/utils/time.hpp"

namespace {

using zv_core::utils::DeliveryDateStyle;
using zv_core::utils::format_delivery_date;

constexpr const char* target = "zv_core::utils::time";

TEST(DeliveryDate, FormatsPerOptionMarket) {
    struct Case {
        std::string millis;
        DeliveryDateStyle style;
        std::string text;
    };
    const std::string march_29_0800 = "1711699200000";
    const std::string march_29_2359 = "1711756799999";  // the last millisecond of the day
    const std::string april_5 = "1712275200000";
    const std::vector<Case> cases = {
        {march_29_0800, DeliveryDateStyle::ShortYearMonthDay, "240329"},
        {march_29_0800, DeliveryDateStyle::DayMonthShortYear, "29MAR24"},
        {march_29_0800, DeliveryDateStyle::FullYearMonthDay, "20240329"},
        {march_29_2359, DeliveryDateStyle::ShortYearMonthDay, "240329"},
        {march_29_2359, DeliveryDateStyle::DayMonthShortYear, "29MAR24"},
        {april_5, DeliveryDateStyle::DayMonthShortYear, " 5APR24"},
        {april_5, DeliveryDateStyle::FullYearMonthDay, "20240405"},
        {"+" + april_5, DeliveryDateStyle::ShortYearMonthDay, "240405"},
        {"-86400000", DeliveryDateStyle::ShortYearMonthDay, "691231"},
        {"0", DeliveryDateStyle::DayMonthShortYear, " 1JAN70"},
    };
    base::log::ScopedCapture capture;
    for (const auto& c : cases) {
        auto text = format_delivery_date(c.millis, c.style);
        ASSERT_TRUE(text.has_value()) << c.millis << ": " << text.error().message();
        EXPECT_EQ(*text, c.text) << c.millis;
    }
    EXPECT_TRUE(capture->entries().empty());
}

TEST(DeliveryDate, OtherMarketsWarnAndGiveNotImplemented) {
    base::log::ScopedCapture capture;
    EXPECT_EQ(format_delivery_date("1711699200000", DeliveryDateStyle::NotAnOption).value(), "NOTIMPLEMENTED");
    const auto entries = capture->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, base::log::Level::Warn);
    EXPECT_EQ(entries[0].target, target);
    EXPECT_EQ(entries[0].message, "Only option need delivery date");
}

TEST(DeliveryDate, TextThatIsNoMillisecondCountIsAnErrorNamingIt) {
    const std::vector<std::string> bad = {"",     "+",   "-",      "abc",   "12a",  " 1711699200000", "1711699200000 ",
                                          "1.5",  "+-1", "--1",    "1e12",  "0x10", "99999999999999999999",
                                          "9223372036854775807", "-9223372036854775808"};
    for (auto style : {DeliveryDateStyle::ShortYearMonthDay, DeliveryDateStyle::NotAnOption}) {
        for (const auto& text : bad) {
            base::log::ScopedCapture capture;
            auto r = format_delivery_date(text, style);
            ASSERT_FALSE(r.has_value()) << '"' << text << "\" gave " << *r;
            EXPECT_NE(r.error().message().find('"' + text + '"'), std::string::npos) << r.error().message();
            EXPECT_TRUE(capture->entries().empty());  // no NOTIMPLEMENTED warning either
        }
    }
}

TEST(UtilsTime, DatetimeFromMillis) {
    EXPECT_EQ(base::time::format_rfc3339(zv_core::utils::datetime_from_millis(-1).value(), 3),
              "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(base::time::format_rfc3339(zv_core::utils::datetime_from_millis(1711699200123).value(), 3),
              "2024-03-29T08:00:00.123Z");
    EXPECT_FALSE(zv_core::utils::datetime_from_millis(std::numeric_limits<std::int64_t>::max()).has_value());
}

TEST(UtilsTime, ClockReadings) {
    const std::string text = zv_core::utils::now_rfc3339_millis();
    ASSERT_EQ(text.size(), 24u) << text;
    EXPECT_EQ(text[19], '.');
    EXPECT_EQ(text.back(), 'Z');
    const auto parsed = base::time::parse_rfc3339(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(base::time::to_unix_nanos(*parsed) % 1'000'000, 0);  // whole milliseconds

    const auto before = base::time::to_unix_secs(base::time::now());
    const auto secs = zv_core::utils::now_unix_secs();
    const auto after = base::time::to_unix_secs(base::time::now());
    EXPECT_LE(before, static_cast<std::int64_t>(secs));
    EXPECT_LE(static_cast<std::int64_t>(secs), after);
    EXPECT_GT(before, 1'700'000'000);
}

}  // namespace
