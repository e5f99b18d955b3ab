/*
 * Checks how datasource topics are split, given a time window and written out again, and how
 * candle topics yield an interval, a pair and a venue. Most tests walk a table of cases and attach
 * the topic or input to a failure. The DataTopicSet tests build a set with set_of, change it
 * through a window call or set_to, then compare normalized_topics, the text that ends in
 * "|Normalized". The set is asked about a topic by the text it was added with, even after its
 * parameters have changed. The remaining tests pin the interval lengths and the compact UTC text
 * that the windows are written with.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/defect.hpp"
#include "korvane/datasource/topic.hpp"
#include "zv_core/domain/exchanges/currency_pair.hpp"
#include "zv_core/domain/exchanges/symbol_info.hpp"

namespace {

using korvane::datasource::compact_utc_text;
using korvane::datasource::DataTopicSet;
using korvane::datasource::interval_text_to_millis;
using korvane::datasource::UtcTime;
using Strings = std::vector<std::string>;

UtcTime at_ms(std::int64_t ms) { return UtcTime(std::chrono::milliseconds(ms)); }

// For topics that must be accepted. The streamed message is evaluated only when the check fails,
// so error() is not called on a good set.
DataTopicSet set_of(const Strings& topics) {
    auto set = DataTopicSet::from_topics(topics);
    EXPECT_TRUE(set.has_value()) << set.error().message();
    return std::move(set).value();
}

constexpr const char* kOpenInterest =
    "coinglass|1h|futures/openInterest/ohlc-history?exchange=Binance&symbol=BTCUSDT&interval=h1";

TEST(DataTopic, ReadKeepsThePiecesTheRequestsUse) {
    using Pairs = std::optional<Strings>;
    // Two splits of one text are compared. path, query and parameters come from the third "|"
    // piece alone, while head and tail cut the whole text at its first "?", wherever that is.
    // query tells a missing query (nullopt) from an empty one (a single empty string); parameters
    // is empty for a missing query and also when the piece has a second "?".
    struct Case {
        std::string text;
        std::string provider, path;
        Pairs query;
        Strings parameters;
        std::string head;
        Strings tail;
    };
    const Case cases[] = {
        {kOpenInterest, "coinglass", "futures/openInterest/ohlc-history",
         Strings{"exchange=Binance", "symbol=BTCUSDT", "interval=h1"},
         {"exchange=Binance", "symbol=BTCUSDT", "interval=h1"}, "coinglass|1h|futures/openInterest/ohlc-history",
         {"exchange=Binance", "symbol=BTCUSDT", "interval=h1"}},
        // no "?": no query, the whole text is the head
        {"cryptoquant|1d|btc/x|Normalized", "cryptoquant", "btc/x", std::nullopt, {}, "cryptoquant|1d|btc/x|Normalized", {}},
        // an empty query is one empty pair
        {"coinglass|1h|x?", "coinglass", "x", Strings{""}, {""}, "coinglass|1h|x", {""}},
        // the text's query runs on past the third piece, the third piece's query does not
        {"coinglass|1h|x?a=1&endTime=2|Normalized", "coinglass", "x", Strings{"a=1", "endTime=2"}, {"a=1", "endTime=2"},
         "coinglass|1h|x", {"a=1", "endTime=2|Normalized"}},
        // a second "?" in the third piece: the query stops there and gives no parameters
        {"coinglass|1h|x?a=1?b=2", "coinglass", "x", Strings{"a=1"}, {}, "coinglass|1h|x", {"a=1"}},
        // a "?" before the third piece moves the head and the text's query, not the path
        {"coin?glass|1h|x?a=1", "coin?glass", "x", Strings{"a=1"}, {"a=1"}, "coin", {"glass|1h|x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto topic = korvane::datasource::DataTopic::read(c.text);
        ASSERT_TRUE(topic.has_value()) << topic.error().message();
        EXPECT_EQ(topic->text, c.text);
        EXPECT_EQ(topic->provider, c.provider);
        EXPECT_EQ(topic->path, c.path);
        EXPECT_EQ(topic->query, c.query);
        EXPECT_EQ(topic->parameters, c.parameters);
        EXPECT_EQ(topic->head, c.head);
        EXPECT_EQ(topic->tail, c.tail);
    }
    // The pieces are counted by "|" alone: "coinglass?|1h" has two and is refused like the others,
    // with the full text in the message.
    for (std::string text : {"", "coinglass", "coinglass|1h", "coinglass?|1h"})
        EXPECT_EQ(korvane::datasource::DataTopic::read(text).error().message(),
                  "Invalid datasource topic, expected provider|interval|endpoint: " + text);
}

TEST(DataTopicSet, AddSplitsProviderAndParameters) {
    struct Case {
        std::string topic;
        std::string provider;
        Strings parameters;
    };
    const Case cases[] = {
        {kOpenInterest, "coinglass", {"exchange=Binance", "symbol=BTCUSDT", "interval=h1"}},
        {"cryptoquant|1d|btc/market-data/price?window=day", "cryptoquant", {"window=day"}},
        {"coinglass|1h|futures/x", "coinglass", {}},                 // no query
        {"coinglass|1h|futures/x?", "coinglass", {""}},             // empty query: one empty parameter
        {"coinglass|1h|futures/x?a=1?b=2", "coinglass", {}},        // a second "?" drops the query
        {"coinglass|1h|futures/x?a=1|Normalized", "coinglass", {"a=1"}},  // later pieces ignored
        {"other|1h|x?a=1", "other", {"a=1"}},
    };
    for (const Case& c : cases) {
        // The set holds only this topic, and both lookups below use its original text as the key.
        auto set = set_of({c.topic});
        EXPECT_EQ(set.provider(c.topic), c.provider) << c.topic;
        EXPECT_EQ(set.parameters(c.topic), c.parameters) << c.topic;
    }
}

TEST(DataTopicSet, RefusesTopicsWithoutThreePieces) {
    for (std::string topic : {"", "coinglass", "coinglass|1h"}) {
        // The bad topic follows a good one, so this also shows that one bad topic fails the whole
        // call and that the message names the bad one.
        auto set = DataTopicSet::from_topics({"cryptoquant|1d|a", topic});
        ASSERT_FALSE(set.has_value()) << topic;
        EXPECT_EQ(set.error().message(), "Invalid datasource topic, expected provider|interval|endpoint: " + topic);
    }
}

// For coinglass the start is the reference less count times the interval, and both ends are
// written in seconds. In the first case 10 * 14,400 s = 144,000 s, and 1,700,000,000 - 144,000 =
// 1,699,856,000. For cryptoquant no start is written: the reference becomes "to" and the count
// becomes "limit".
TEST(DataTopicSet, LiveWindow) {
    struct Case {
        std::string topic;
        std::uint16_t count;
        std::int64_t reference_ms;
        std::string rendered;
    };
    // In the case before the epoch the start is -1,500 - 3,600,000 = -3,601,500 ms, written as
    // -3601; rounding down would give -3602, and -2 for the end. In the cryptoquant case token=abc
    // goes because the word "token" contains "to". New parameters follow the ones that are kept,
    // so the expected texts depend on order.
    const Case cases[] = {
        // 10 intervals of 4 hours before 1,700,000,000.123 s
        {"coinglass|4h|futures/x?interval=h4&limit=3", 10, 1'700'000'000'123,
         "coinglass|4h|futures/x?interval=h4&limit=3&startTime=1699856000&endTime=1700000000|Normalized"},
        // no interval parameter: one hour per interval; old window replaced
        {"coinglass|1h|futures/x?startTime=1&endTime=2&exchange=Binance", 2, 7'200'000,
         "coinglass|1h|futures/x?exchange=Binance&startTime=0&endTime=7200|Normalized"},
        // a text the table does not know counts one minute
        {"coinglass|10m|futures/x?interval=10m", 3, 600'000,
         "coinglass|10m|futures/x?interval=10m&startTime=420&endTime=600|Normalized"},
        // any parameter naming startTime or endTime goes; symbol=TRENDUSDT stays
        {"coinglass|1h|futures/x?symbol=TRENDUSDT&endTimes=1&interval=h1&from=startTime", 1, 3'600'000,
         "coinglass|1h|futures/x?symbol=TRENDUSDT&interval=h1&startTime=0&endTime=3600|Normalized"},
        // the first parameter naming an interval anywhere gives the length
        {"coinglass|4h|futures/x?time_interval=h4&interval=h1", 1, 14'400'000,
         "coinglass|4h|futures/x?time_interval=h4&interval=h1&startTime=0&endTime=14400|Normalized"},
        // before the epoch the seconds truncate toward zero
        {"coinglass|1h|futures/x?interval=h1", 1, -1'500,
         "coinglass|1h|futures/x?interval=h1&startTime=-3601&endTime=-1|Normalized"},
        // cryptoquant: every parameter containing to/from/limit/format goes, whatever its place
        {"cryptoquant|1d|btc/x?window=day&from=1&limit=5&format=csv&token=abc&exchange=okx", 7,
         1'704'067'200'000,  // 2024-01-01T00:00:00Z
         "cryptoquant|1d|btc/x?window=day&exchange=okx&to=20240101T000000&limit=7|Normalized"},
    };
    for (const Case& c : cases) {
        auto set = set_of({c.topic});
        ASSERT_TRUE(set.set_live_window(c.count, at_ms(c.reference_ms)).has_value()) << c.topic;
        EXPECT_EQ(set.normalized_topics(), Strings{c.rendered}) << c.topic;
    }
}

// Both ends come from the caller, so no interval length is needed. A cryptoquant topic gets from,
// to and limit=100000, a coinglass topic startTime and endTime in whole seconds; the 999 ms of the
// end are dropped in both forms. A topic without a query gains one.
TEST(DataTopicSet, BacktestWindow) {
    const UtcTime start = at_ms(1'704'067'200'000);  // 2024-01-01T00:00:00Z
    const UtcTime end = at_ms(1'706'790'600'999);    // 2024-02-01T12:30:00.999Z
    struct Case {
        std::string topic;
        std::string rendered;
    };
    const Case cases[] = {
        {"cryptoquant|1d|btc/x?window=day&from=20240101T000000&limit=5",
         "cryptoquant|1d|btc/x?window=day&from=20240101T000000&to=20240201T123000&limit=100000|Normalized"},
        {"coinglass|1h|futures/x", "coinglass|1h|futures/x?startTime=1704067200&endTime=1706790600|Normalized"},
        // the backtest window drops a coinglass limit, unlike the live one, wherever it is named
        {"coinglass|1h|futures/x?limit=5&symbol=TRENDUSDT&startTime=9&maxlimit=2&x=endTime",
         "coinglass|1h|futures/x?symbol=TRENDUSDT&startTime=1704067200&endTime=1706790600|Normalized"},
    };
    for (const Case& c : cases) {
        auto set = set_of({c.topic});
        ASSERT_TRUE(set.set_backtest_window(start, end).has_value()) << c.topic;
        EXPECT_EQ(set.normalized_topics(), Strings{c.rendered}) << c.topic;
    }
}

// A failed window call is not rolled back. The first topic already has x=1, startTime and endTime,
// hence three parameters, while the refused topic and the one after it keep their single
// parameter. A caller that sees the error therefore holds a partly changed set.
TEST(DataTopicSet, WindowStopsAtUnrecognizedProviderKeepingEarlierChanges) {
    const Strings topics = {"coinglass|1h|a?x=1", "glassnode|1h|b?x=2", "cryptoquant|1d|c?x=3"};
    for (bool live : {true, false}) {
        auto set = set_of(topics);
        auto status = live ? set.set_live_window(1, at_ms(3'600'000)) : set.set_backtest_window(at_ms(0), at_ms(3'600'000));
        ASSERT_FALSE(status.has_value());
        EXPECT_EQ(status.error().message(), "Found unrecognized provider in topic: glassnode|1h|b?x=2");
        EXPECT_EQ(set.parameters(topics[0]).size(), 3u);
        EXPECT_EQ(set.parameters(topics[1]), Strings{"x=2"});
        EXPECT_EQ(set.parameters(topics[2]), Strings{"x=3"});
    }
}

// The topic is accepted when added, since "interval" is just a parameter at that point. Only the
// live window needs its value, to work out the length, and so reports the error.
TEST(DataTopicSet, RefusesCoinglassIntervalWithoutValue) {
    auto set = set_of({"coinglass|1h|a?interval"});
    auto status = set.set_live_window(1, at_ms(0));
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), "Invalid interval parameter in topic: coinglass|1h|a?interval");
}

TEST(DataTopicSet, SetToReplacesOnlyTheToParameter) {
    const std::string topic = "cryptoquant|1d|btc/x?window=day&to=20200101T000000&format=csv";
    auto set = set_of({topic});
    // The old value is removed and the new one goes to the end, after format=csv, rather than into
    // the old place. The argument is in milliseconds: 1,706,790,600,000 is 2024-02-01T12:30:00Z.
    ASSERT_TRUE(set.set_to(topic, 1'706'790'600'000).has_value());
    EXPECT_EQ(set.normalized_topics(),
              Strings{"cryptoquant|1d|btc/x?window=day&format=csv&to=20240201T123000|Normalized"});

    auto out_of_range = set.set_to(topic, std::numeric_limits<std::int64_t>::max());
    ASSERT_FALSE(out_of_range.has_value());
    EXPECT_EQ(out_of_range.error().message(), "Time is outside the supported dates: 9223372036854775807");
    // A time out of range comes back as an error, but a topic the set does not hold throws. The
    // cast to void discards the result on purpose, as only the exception matters.
    EXPECT_THROW((void)set.set_to("cryptoquant|1d|never-added", 0), base::Defect);
}

TEST(DataTopicSet, RendersDuplicatesAndEmptyParameterListsAndClears) {
    const std::string topic = "coinglass|1h|futures/x";
    auto set = set_of({topic, topic});
    // A topic given twice is rendered twice, and one without parameters still gets its "?". The
    // outer parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(set.normalized_topics(), (Strings{topic + "?|Normalized", topic + "?|Normalized"}));
    // Rendering must not change the set: "|Normalized" is not added a second time.
    EXPECT_EQ(set.normalized_topics(), set.normalized_topics());
    set.clear();
    EXPECT_TRUE(set.normalized_topics().empty());
    // A cleared set can be filled again, and nothing of the earlier topics shows in the result.
    ASSERT_TRUE(set.add_topic(topic + "?a=1").has_value());
    EXPECT_EQ(set.normalized_topics(), Strings{topic + "?a=1|Normalized"});
}

// Number and unit may stand in either order, and case matters: "1m" is a minute but "1M" is a
// month of 30 days, 30 * 86,400,000 = 2,592,000,000 ms. Texts outside the table, such as "10m",
// "3d", "1H" and the empty one, count as one minute instead of failing.
TEST(IntervalText, Millis) {
    const std::pair<const char*, std::int64_t> cases[] = {
        {"1m", 60'000},          {"m1", 60'000},         {"block", 60'000},      {"3m", 180'000},
        {"m3", 180'000},         {"5m", 300'000},        {"m5", 300'000},        {"15m", 900'000},
        {"m15", 900'000},        {"30m", 1'800'000},     {"m30", 1'800'000},     {"1h", 3'600'000},
        {"h1", 3'600'000},       {"hour", 3'600'000},    {"2h", 7'200'000},      {"h2", 7'200'000},
        {"4h", 14'400'000},      {"h4", 14'400'000},     {"6h", 21'600'000},     {"h6", 21'600'000},
        {"8h", 28'800'000},      {"h8", 28'800'000},     {"12h", 43'200'000},    {"h12", 43'200'000},
        {"1d", 86'400'000},      {"d1", 86'400'000},     {"day", 86'400'000},    {"1w", 604'800'000},
        {"w1", 604'800'000},     {"1M", 2'592'000'000},  {"M1", 2'592'000'000},  {"10m", 60'000},
        {"3d", 60'000},          {"1H", 60'000},         {"", 60'000},
    };
    for (auto [text, millis] : cases) EXPECT_EQ(interval_text_to_millis(text), millis) << text;
}

TEST(CandleTopic, IntervalAndCurrencyPair) {
    using zv_core::Interval;
    // The second "-" piece gives the interval. "240" is read as minutes, so it means four hours.
    const std::pair<const char*, Interval> intervals[] = {
        {"candles-15m-BTC/USDT-bybit|Normalized", Interval::FifteenMinute},
        {"candles-1M-BTC/USDT-bybit", Interval::OneMonth},
        {"candles-240-BTC/USDT-bybit", Interval::FourHour},
        {"candles-1m-BTC/USDT-bybit", Interval::OneMinute},
    };
    for (auto [topic, interval] : intervals) EXPECT_EQ(korvane::datasource::parse_interval_from_topic(topic).value(), interval) << topic;
    // An unknown interval is an error here, whereas interval_text_to_millis takes the same "10m"
    // for one minute.
    for (const char* topic : {"candles-10m-BTC/USDT-bybit", "candles", ""})
        EXPECT_EQ(korvane::datasource::parse_interval_from_topic(topic).error().message(), "Invalid interval from topic.") << topic;

    auto pair = korvane::datasource::parse_currency_pair_from_topic("candles-15m-BTC/USDT-bybit|Normalized");
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->base, "BTC");
    EXPECT_EQ(pair->quote, "USDT");
    // Only the part between the first and second "/" becomes the quote; the "X" after it is
    // dropped.
    EXPECT_EQ(korvane::datasource::parse_currency_pair_from_topic("candles-1m-ETH/USDC/X-bybit")->quote, "USDC");
    // Both a third piece without "/" and a missing third piece are refused.
    for (const char* topic : {"candles-1m-BTCUSDT-bybit", "candles-1m"})
        EXPECT_EQ(korvane::datasource::parse_currency_pair_from_topic(topic).error().message(),
                  std::string("Invalid currency pair from topic: ") + topic);
}

// A pair is its third "-" piece, and an OKX option's expiry, strike and type after it when the
// three pieces that follow are those terms; anything else after the pair is the venue.
TEST(CandleTopic, APairMayCarryAnOptionsTerms) {
    struct Case {
        const char* topic;
        const char* pair_text;
        zv_core::CurrencyPair pair;
        const char* venue;
    };
    // An option's terms become part of the quote: "BTC/USD-240628-60000-C-bybit" gives base BTC,
    // quote "USD-240628-60000-C" and venue bybit. The three terms are taken together or not at
    // all, so a single bad one leaves all three at the front of the venue. A strike may have a
    // decimal point, as in 3000.5, but no exponent, as in 6e4.
    const Case cases[] = {
        {"candles-1m-BTC/USDT-bybit", "BTC/USDT", {"BTC", "USDT"}, "bybit"},
        {"candles-1m-BTC/USD-240628-60000-C-bybit", "BTC/USD-240628-60000-C", {"BTC", "USD-240628-60000-C"}, "bybit"},
        {"candles-1h-ETH/USD-240628-3000.5-P-bybit|Normalized", "ETH/USD-240628-3000.5-P",
         {"ETH", "USD-240628-3000.5-P"}, "bybit"},
        {"candles-1m-BTC/USD-240628-60000-C", "BTC/USD-240628-60000-C", {"BTC", "USD-240628-60000-C"}, ""},
        // Not an option's terms: the expiry is no YYMMDD, the type no C or P, the strike no number.
        {"candles-1m-BTC/USD-2406-60000-C-bybit", "BTC/USD", {"BTC", "USD"}, "2406-60000-C-bybit"},
        {"candles-1m-BTC/USD-240628-60000-X-bybit", "BTC/USD", {"BTC", "USD"}, "240628-60000-X-bybit"},
        {"candles-1m-BTC/USD-240628-6e4-C-bybit", "BTC/USD", {"BTC", "USD"}, "240628-6e4-C-bybit"},
        {"candles-1m-BTC/USDT-okx-linear", "BTC/USDT", {"BTC", "USDT"}, "okx-linear"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topic);
        // The pair text and the parsed topic are checked side by side because both must agree on
        // where the pair ends.
        EXPECT_EQ(korvane::datasource::candle_topic_pair_text(c.topic), c.pair_text);
        const auto topic = korvane::datasource::CandleTopic::read(c.topic);
        EXPECT_EQ(topic.pair().value(), c.pair);
        EXPECT_EQ(topic.venue(), c.venue);
    }
    // Without a third piece the pair text is empty, where parse_currency_pair_from_topic reports
    // an error.
    EXPECT_EQ(korvane::datasource::candle_topic_pair_text("candles-1m"), "");
}

TEST(CandleTopic, VenueIsAllAfterTheThirdDashUpToABar) {
    // Dashes inside the venue are kept, so "okx-linear" stays whole. A topic with nothing after
    // the pair, and even an empty topic, reads as an empty venue rather than an error.
    const std::pair<const char*, const char*> cases[] = {
        {"candles-15m-BTC/USDT-bybit|Normalized", "bybit"},
        {"candles-1m-BTC/USDT-okx-linear", "okx-linear"},
        {"candles-1m-BTC/USDT-", ""},
        {"candles-1m-BTC/USDT", ""},
        {"", ""},
    };
    for (auto [topic, venue] : cases) EXPECT_EQ(korvane::datasource::CandleTopic::read(topic).venue(), venue) << topic;
}

TEST(CandleTopic, AVenueNamesAMarketByItsExchangeOrItself) {
    // Case, "-" and "_" make no difference, so "gateio" and "gate-io" both name gate_io_linear.
    // The venue must match the exchange part or the whole market name: "linear" alone, the longer
    // "bybitlinearx" and an empty venue name nothing, and "bybit-spot" fails although its exchange
    // is right.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"bybit", "bybit_linear", true},         {"Bybit", "bybit_linear", true},
        {"bybit-linear", "bybit_linear", true},  {"bybit_linear", "bybit_linear", true},
        {"binance", "bybit_linear", false},      {"okx-linear", "bybit_linear", false},
        {"bybit-spot", "bybit_linear", false},   {"", "bybit_linear", false},
        {"linear", "bybit_linear", false},       {"gateio", "gate_io_linear", true},
        {"gate-io", "gate_io_linear", true},     {"bybitlinearx", "bybit_linear", false},
    };
    for (auto [venue, market, names] : cases)
        EXPECT_EQ(korvane::datasource::venue_names_market(venue, market), names) << venue << " " << market;
}

TEST(IntervalMillis, EveryInterval) {
    using zv_core::Interval;
    // A tick counts as one minute and a month as 30 days. ThreeDay has its full length, 3 *
    // 86,400,000 = 259,200,000 ms, unlike the text "3d" in the table above.
    const std::pair<Interval, std::int64_t> cases[] = {
        {Interval::Tick, 60'000},          {Interval::OneMinute, 60'000},       {Interval::ThreeMinute, 180'000},
        {Interval::FiveMinute, 300'000},   {Interval::FifteenMinute, 900'000},  {Interval::ThirtyMinute, 1'800'000},
        {Interval::OneHour, 3'600'000},    {Interval::TwoHour, 7'200'000},      {Interval::FourHour, 14'400'000},
        {Interval::SixHour, 21'600'000},   {Interval::TwelveHour, 43'200'000},  {Interval::OneDay, 86'400'000},
        {Interval::ThreeDay, 259'200'000}, {Interval::OneWeek, 604'800'000},    {Interval::OneMonth, 2'592'000'000},
    };
    for (auto [interval, millis] : cases) EXPECT_EQ(korvane::datasource::interval_to_millis(interval), millis);
}

TEST(CompactUtcText, WritesDateTimeOrFailsOutsideTheRange) {
    // Milliseconds round down to the second: -1 gives 23:59:59 on the day before the epoch, not
    // 00:00:00, unlike the window's seconds, which are cut toward zero. The last case is 29
    // February 2000, a leap day in a century year.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "19700101T000000"},
        {1'706'790'600'999, "20240201T123000"},
        {-1, "19691231T235959"},
        {951'782'400'000, "20000229T000000"},
    };
    for (auto [ms, text] : cases) EXPECT_EQ(compact_utc_text(ms).value(), text) << ms;
    // Both ends of the 64-bit range must come back as errors that repeat the input, not as wrapped
    // dates.
    for (std::int64_t ms : {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()})
        EXPECT_EQ(compact_utc_text(ms).error().message(), fmt::format("Time is outside the supported dates: {}", ms));
}

}  // namespace
