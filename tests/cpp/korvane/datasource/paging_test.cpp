#include <gtest/gtest.h>

#include <limits>
#include <set>

#include <fmt/format.h>

#include "korvane/datasource/paging.hpp"
#include "korvane/datasource/topic.hpp"

namespace {

using namespace korvane::datasource;
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The kind and the plan of a topic text, read as the fetch reads it.
base::Outcome<DataFetchKind> data_fetch_kind_of(const std::string& text) {
    return data_fetch_kind(KV_TRY(DataTopic::read(text)));
}

base::Outcome<TimeWindowPager> plan_of(const std::string& text) {
    return TimeWindowPager::plan(KV_TRY(DataTopic::read(text)));
}

TEST(DataFetchKind, ByExactEndpointThenProvider) {
    const std::pair<const char*, DataFetchKind> cases[] = {
        {"coinglass|1h|futures/openInterest/ohlc-history?interval=h1", DataFetchKind::TimeWindows},
        {"coinglass|1h|futures/takerBuySellVolume/history", DataFetchKind::TimeWindows},
        {"cryptoquant|1h|futures/liquidation/history?x=1", DataFetchKind::TimeWindows},
        {"coinglass|1h|futures/liquidation/history/extra", DataFetchKind::Single},
        {"cryptoquant|1d|btc/market-data/price?window=day", DataFetchKind::Cryptoquant},
        {"coinglass|1h|futures/basis/history", DataFetchKind::Single},
    };
    for (auto [topic, kind] : cases) EXPECT_EQ(data_fetch_kind_of(topic).value(), kind) << topic;
    EXPECT_FALSE(data_fetch_kind_of("coinglass|1h").has_value());
}

struct Window {
    std::int64_t start, end;
    bool operator==(const Window&) const = default;
};

// Drives a pager to its end; `empty_replies` says which replies (by request number) held an empty list.
std::vector<Window> windows_of(TimeWindowPager pager, std::set<std::size_t> empty_replies = {}) {
    std::vector<Window> seen;
    while (auto page = pager.next_page()) {
        seen.push_back({page->start, page->end});
        EXPECT_TRUE(pager.page_done(empty_replies.count(seen.size() - 1) > 0).has_value());
        if (seen.size() > 10) break;
    }
    return seen;
}

TimeWindowPager plan(const std::string& topic) {
    auto pager = plan_of(topic);
    EXPECT_TRUE(pager.has_value()) << (pager ? "" : pager.error().message());
    return std::move(pager).value();
}

std::string hourly(std::int64_t start, std::int64_t end) {
    return fmt::format("coinglass|1h|futures/fundingRate/ohlc-history?interval=h1&startTime={}&endTime={}", start, end);
}

TEST(TimeWindowPager, PagesNewestWindowFirst) {
    constexpr std::int64_t span = 3'600'000;  // 1000 hours in seconds
    constexpr std::int64_t end = 10'000'000'000;
    struct Case {
        std::string name;
        std::string topic;
        std::set<std::size_t> empty_replies;
        std::vector<Window> windows;
    };
    const Case cases[] = {
        {"start equals end", hourly(end, end), {}, {}},
        {"exactly 1000 rows", hourly(end - span, end), {}, {{end - span, end}}},
        {"999 rows", hourly(end - span + 3600, end), {}, {{end - span, end}}},
        {"2500 rows", hourly(end - 2 * span - span / 2, end), {},
         {{end - span, end}, {end - 2 * span, end - span}, {end - 3 * span, end - 2 * span}}},
        {"empty list ends paging", hourly(end - 3 * span, end), {0}, {{end - span, end}}},
        {"empty list in the final page changes nothing", hourly(end - span, end), {0}, {{end - span, end}}},
        {"end before start", hourly(end, end - 7200), {}, {{end - 7200 - span, end - 7200}}},
        {"no interval: step 0", "coinglass|1h|futures/liquidation/history?startTime=1&endTime=5", {},
         {{5, 5}, {5, 5}}},
        {"windows down to the lowest time", hourly(kMin, kMin + 2 * span), {},
         {{kMin + span, kMin + 2 * span}, {kMin, kMin + span}}},
    };
    for (const Case& c : cases) EXPECT_EQ(windows_of(plan(c.topic), c.empty_replies), c.windows) << c.name;
}

// Windows or counts beyond the 64-bit range are refused, never cut to the range's edge.
TEST(TimeWindowPager, RefusesWindowsBeyondTheRange) {
    constexpr std::int64_t span = 3'600'000;
    const std::string too_wide = hourly(kMin, kMax);
    const std::string below_start = hourly(0, kMin + span / 2);
    for (const std::string& topic : {too_wide, below_start}) {
        auto pager = plan_of(topic);
        ASSERT_FALSE(pager.has_value()) << topic;
        EXPECT_EQ(pager.error().message(), "Paging window moves beyond the 64-bit time range: " + topic);
    }

    // The third window would start below the range: two pages, then the error.
    const std::string topic = hourly(kMin, kMin + 2 * span + span / 2);
    auto pager = plan(topic);
    std::vector<Window> seen;
    base::Outcome<base::Unit> moved = base::Unit{};
    while (auto page = pager.next_page()) {
        seen.push_back({page->start, page->end});
        moved = pager.page_done(false);
        if (!moved) break;
    }
    EXPECT_EQ(seen, (std::vector<Window>{{kMin + span + span / 2, kMin + 2 * span + span / 2},
                                         {kMin + span / 2, kMin + span + span / 2}}));
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error().message(), "Paging window moves beyond the 64-bit time range: " + topic);
    EXPECT_FALSE(pager.next_page());
}

TEST(TimeWindowPager, PageTopicReplacesTheWindowOnly) {
    auto pager = plan("coinglass|x|futures/fundingRate/ohlc-history?exchange=Binance&interval=h1&startTime=1&endTime=2");
    auto page = pager.next_page();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->topic,
              "coinglass|x|futures/fundingRate/ohlc-history?exchange=Binance&interval=h1&startTime=-3599998&endTime=2|"
              "Normalized");

    // Every pair naming startTime or endTime anywhere makes way for the window.
    auto odd = plan("coinglass|x|futures/fundingRate/ohlc-history?interval=h1&maxendTime=7&startTime=1&endTime=2");
    EXPECT_EQ(odd.next_page()->topic,
              "coinglass|x|futures/fundingRate/ohlc-history?interval=h1&startTime=-3599998&endTime=2|Normalized");

    // symbol=TRENDUSDT contains "end" but is not the end time
    auto trend = plan("coinglass|1h|futures/liquidation/history?symbol=TRENDUSDT&interval=h1&startTime=0&endTime=3600");
    EXPECT_EQ(trend.count(), 1);
    EXPECT_EQ(trend.next_page()->topic,
              "coinglass|1h|futures/liquidation/history?symbol=TRENDUSDT&interval=h1&startTime=-3596400&endTime=3600|"
              "Normalized");
}

// The kept pairs come from the text's query, which runs on to the text's next "?": a pair
// before "|Normalized" that names no window carries the suffix into the page topic.
TEST(TimeWindowPager, PageTopicKeepsTheTextsQueryAsItIs) {
    const std::pair<std::string, std::string> cases[] = {
        {"coinglass|1h|futures/liquidation/history?endTime=3600&startTime=0&interval=h1|Normalized",
         "coinglass|1h|futures/liquidation/history?interval=h1|Normalized&startTime=-3596400&endTime=3600|Normalized"},
        {"coinglass|1h|futures/liquidation/history?interval=h1&startTime=0&endTime=3600?x=1",
         "coinglass|1h|futures/liquidation/history?interval=h1&startTime=-3596400&endTime=3600|Normalized"},
        // the window is read up to the second "?" too: startTime=7 is not read
        {"coinglass|1h|futures/liquidation/history?interval=h1&endTime=3600?startTime=7",
         "coinglass|1h|futures/liquidation/history?interval=h1&startTime=-3596400&endTime=3600|Normalized"},
    };
    for (const auto& [topic, page] : cases) {
        auto first = plan(topic).next_page();
        ASSERT_TRUE(first) << topic;
        EXPECT_EQ(first->topic, page) << topic;
    }
}

TEST(TimeWindowPager, RefusesMalformedTopics) {
    const std::pair<std::string, std::string> cases[] = {
        {"coinglass|1h", "Invalid datasource topic, expected provider|interval|endpoint: coinglass|1h"},
        {"coinglass|1h|futures/liquidation/history", "Paged datasource topic has no query: coinglass|1h|futures/liquidation/history"},
        {"coinglass|1h|futures/liquidation/history?startTime", "Missing value of startTime in topic: coinglass|1h|futures/liquidation/history?startTime"},
        {"coinglass|1h|futures/liquidation/history?interval", "Missing value of interval in topic: coinglass|1h|futures/liquidation/history?interval"},
        {"coinglass|1h|futures/liquidation/history?endTime=12a",
         "Invalid endTime in topic, the backtest set window must be whole epoch seconds: coinglass|1h|futures/liquidation/history?endTime=12a"},
        {"coinglass|1h|futures/liquidation/history?startTime=99999999999999999999",
         "Invalid startTime in topic, the backtest set window must be whole epoch seconds: coinglass|1h|futures/liquidation/history?startTime=99999999999999999999"},
    };
    for (const auto& [topic, message] : cases) {
        auto pager = plan_of(topic);
        ASSERT_FALSE(pager.has_value()) << topic;
        EXPECT_EQ(pager.error().message(), message);
    }
    EXPECT_TRUE(plan_of("coinglass|1h|futures/liquidation/history?startTime=+5&endTime=-5").has_value());
}

TEST(CandlePager, StepsBackOnePagePerThousandCandles) {
    constexpr std::int64_t t = 1'700'000'000'000;
    constexpr std::int64_t s = 60'000'000;  // 1000 one-minute candles
    struct Page {
        std::uint64_t count;
        std::int64_t start;
        bool last;
        bool operator==(const Page&) const = default;
    };
    struct Case {
        std::string name;
        std::uint64_t count;
        std::int64_t reference;
        std::set<std::size_t> empty_replies;
        std::vector<Page> pages;
    };
    const Case cases[] = {
        {"none", 0, t, {}, {}},
        {"one full page", 1000, t, {}, {{1000, t, false}}},
        {"full page and one", 1001, t, {}, {{1000, t, false}, {1, t - s, true}}},
        {"2500", 2500, t, {}, {{1000, t, false}, {1000, t - s, false}, {500, t - 2 * s, true}}},
        {"empty first page", 2500, t, {0}, {{1000, t, false}}},
        {"close to the lowest time", 2500, kMin + 3 * s, {},
         {{1000, kMin + 3 * s, false}, {1000, kMin + 2 * s, false}, {500, kMin + s, true}}},
    };
    for (const Case& c : cases) {
        auto pager = CandlePager::plan(c.count, c.reference, 60'000);
        ASSERT_TRUE(pager.has_value()) << c.name;
        std::vector<Page> seen;
        while (auto page = pager->next_page()) {
            seen.push_back({page->count, page->start, page->last});
            EXPECT_TRUE(pager->page_done(c.empty_replies.count(seen.size() - 1) > 0).has_value()) << c.name;
            if (seen.size() > 10) break;
        }
        EXPECT_EQ(seen, c.pages) << c.name;
    }
}

// Reference times stepping below the 64-bit range are refused, never held at the range's edge.
TEST(CandlePager, RefusesReferenceTimesBelowTheRange) {
    constexpr std::int64_t s = 60'000'000;
    EXPECT_EQ(CandlePager::plan(10, kMin + s / 2, 60'000).error().message(),
              "Paging window moves beyond the 64-bit time range");

    auto pager = CandlePager::plan(3000, kMin + s + s / 2, 60'000);
    ASSERT_TRUE(pager.has_value());
    std::vector<std::int64_t> starts;
    base::Outcome<base::Unit> moved = base::Unit{};
    while (auto page = pager->next_page()) {
        starts.push_back(page->start);
        moved = pager->page_done(false);
        if (!moved) break;
    }
    EXPECT_EQ(starts, (std::vector<std::int64_t>{kMin + s + s / 2}));
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error().message(), "Paging window moves beyond the 64-bit time range");
    EXPECT_FALSE(pager->next_page());
}

}  // namespace
