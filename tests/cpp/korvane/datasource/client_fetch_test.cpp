#include <gtest/gtest.h>

#include <functional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "korvane/datasource/client.hpp"

namespace {

using namespace korvane::datasource;
using base::Outcome;

struct Call {
    std::string path;
    std::string topic;
    std::vector<QueryPair> extra;
};

// Answers every request through `respond` and records it.
class FakeRest : public DataServiceRest {
public:
    std::function<Outcome<ReplyLists>(const Call&)> respond;
    std::vector<Call> calls;

    boost::asio::awaitable<Outcome<ReplyLists>> get(std::string_view path, const std::string& topic,
                                                    std::vector<QueryPair> extra) override {
        calls.push_back({std::string(path), topic, std::move(extra)});
        co_return respond(calls.back());
    }
};

template <class T>
T run(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    auto result = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run();
    return result.get();
}

std::vector<DataRow> rows(int n, const std::string& tag, std::int64_t first_end = 0) {
    std::vector<DataRow> out;
    for (int i = 0; i < n; ++i) out.push_back({{"tag", tag}, {"end_time", std::to_string(first_end - i)}});
    return out;
}

std::vector<std::string> topics_of(const std::vector<Call>& calls) {
    std::vector<std::string> out;
    for (const Call& c : calls) out.push_back(c.topic);
    return out;
}

std::vector<std::string> tags(const std::vector<DataRow>& list) {
    std::vector<std::string> out;
    for (const DataRow& r : list) out.push_back(r.at("tag"));
    return out;
}

const std::string kHourly =
    "coinglass|1h|futures/openInterest/ohlc-history?symbol=BTCUSDT&interval=h1&startTime=0&endTime=9000000|"
    "Normalized";
const std::string kSingle = "coinglass|1h|futures/basis/history?symbol=BTCUSDT|Normalized";
const std::string kCryptoquant = "cryptoquant|1d|btc/market-data/price?window=day&to=20240301T000000|Normalized";

TEST(FetchHistoricalData, PagesWindowsNewestFirstUnderTheRequestedTopic) {
    FakeRest rest;
    int page = 0;
    rest.respond = [&](const Call&) { return ReplyLists{{"service-key", rows(1, "p" + std::to_string(page++))}}; };
    auto result = run(fetch_historical_data(rest, {kHourly, kSingle, kHourly}));
    ASSERT_TRUE(result.has_value()) << result.error().message();

    const std::string base = "coinglass|1h|futures/openInterest/ohlc-history?symbol=BTCUSDT&interval=h1&";
    EXPECT_EQ(topics_of(rest.calls),
              (std::vector<std::string>{base + "startTime=5400000&endTime=9000000|Normalized",
                                        base + "startTime=1800000&endTime=5400000|Normalized",
                                        base + "startTime=-1800000&endTime=1800000|Normalized", kSingle,
                                        base + "startTime=5400000&endTime=9000000|Normalized",
                                        base + "startTime=1800000&endTime=5400000|Normalized",
                                        base + "startTime=-1800000&endTime=1800000|Normalized"}));
    for (const Call& c : rest.calls) {
        EXPECT_EQ(c.path, historical_data_path);
        EXPECT_TRUE(c.extra.empty());
    }
    ASSERT_EQ(result->size(), 2u);  // keyed by requested topics, never by the service's keys
    EXPECT_EQ(tags(result->at(kHourly)), (std::vector<std::string>{"p0", "p1", "p2", "p4", "p5", "p6"}));
    EXPECT_EQ(tags(result->at(kSingle)), std::vector<std::string>{"p3"});
}

TEST(FetchHistoricalData, PagingStopsAtAnEmptyListOrAnEmptyWindow) {
    FakeRest rest;
    rest.respond = [](const Call&) { return ReplyLists{{"a", {}}, {"b", rows(2, "x")}}; };
    const std::string empty_window =
        "coinglass|1h|futures/liquidation/history?interval=h1&startTime=5&endTime=5|Normalized";
    auto result = run(fetch_historical_data(rest, {kHourly, empty_window}));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(rest.calls.size(), 1u);
    EXPECT_EQ(tags(result->at(kHourly)), (std::vector<std::string>{"x", "x"}));
    EXPECT_TRUE(result->at(empty_window).empty());
    EXPECT_TRUE(run(fetch_historical_data(rest, {}))->empty());
    EXPECT_EQ(rest.calls.size(), 1u);
}

TEST(FetchHistoricalData, CryptoquantChainsFullPagesByLastEndTime) {
    FakeRest rest;
    rest.respond = [&](const Call&) {
        if (rest.calls.size() == 1) return ReplyLists{{"k", rows(100'000, "full", 1'706'790'600'500)}};
        return ReplyLists{{"k", rows(99'999, "short")}, {"dropped", rows(1, "dropped")}};
    };
    auto result = run(fetch_historical_data(rest, {kCryptoquant}));
    ASSERT_TRUE(result.has_value()) << result.error().message();
    // the last row of the full page ends at 1,706,790,500,501 ms: 2024-02-01T12:28:20Z
    EXPECT_EQ(topics_of(rest.calls),
              (std::vector<std::string>{kCryptoquant,
                                        "cryptoquant|1d|btc/market-data/price?window=day&to=20240201T122820|Normalized"}));
    EXPECT_EQ(result->size(), 1u);
    EXPECT_EQ(result->at(kCryptoquant).size(), 199'999u);
}

TEST(FetchHistoricalData, FailuresEndTheWholeFetch) {
    auto full_page_ending = [](std::optional<std::string> end_time) {
        auto page = rows(100'000, "x");
        if (end_time) page.back().set("end_time", *end_time);
        else page.back() = DataRow{{"tag", "x"}};
        return page;
    };
    struct Case {
        std::string name;
        std::vector<std::string> topics;
        std::function<Outcome<ReplyLists>(const Call&)> respond;
        std::string message;
        std::size_t calls;
    };
    const Case cases[] = {
        {"service refusal", {kSingle, kHourly},
         [](const Call&) { return base::fail(base::Error(R"(DatasourceError { _error: "no" })")); },
         R"(DatasourceError { _error: "no" })", 1},
        {"refusal mid-paging", {kHourly},
         [](const Call& c) -> Outcome<ReplyLists> {
             if (c.topic.find("endTime=9000000") != std::string::npos) return ReplyLists{{"k", rows(1, "x")}};
             return base::fail(base::Error("broken"));
         },
         "broken", 2},
        {"full page without end_time", {kCryptoquant},
         [&](const Call&) { return ReplyLists{{"k", full_page_ending(std::nullopt)}}; },
         "End time is guaranteed in a full page", 1},
        {"full page with a decimal end_time", {kCryptoquant},
         [&](const Call&) { return ReplyLists{{"k", full_page_ending("17.5")}}; },
         "End time retrieve is not i64 parseable: 17.5", 1},
        {"full page ending outside the dates", {kCryptoquant},
         [&](const Call&) { return ReplyLists{{"k", full_page_ending("-9223372036854775808")}}; },
         "Time is outside the supported dates: -9223372036854775808", 1},
        {"full pages that do not move back in time", {"cryptoquant|1d|btc/x?to=20240201T122820|Normalized"},
         [&](const Call&) { return ReplyLists{{"k", rows(100'000, "x", 1'706'790'500'501 + 99'999)}}; },
         "Data service paging made no progress: cryptoquant|1d|btc/x?to=20240201T122820|Normalized", 1},
        {"malformed topic", {"coinglass|1h"}, [](const Call&) { return ReplyLists{}; },
         "Invalid datasource topic, expected provider|interval|endpoint: coinglass|1h", 0},
        {"paged topic without query", {"coinglass|1h|futures/liquidation/history"},
         [](const Call&) { return ReplyLists{}; },
         "Paged datasource topic has no query: coinglass|1h|futures/liquidation/history", 0},
    };
    for (const Case& c : cases) {
        FakeRest rest;
        rest.respond = c.respond;
        auto result = run(fetch_historical_data(rest, c.topics));
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().message(), c.message) << c.name;
        EXPECT_EQ(rest.calls.size(), c.calls) << c.name;
    }
}

TEST(FetchHistoricalData, CryptoquantReplyWithoutListsEndsTheTopic) {
    FakeRest rest;
    rest.respond = [](const Call&) { return ReplyLists{}; };
    auto result = run(fetch_historical_data(rest, {kCryptoquant}));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(rest.calls.size(), 1u);
    EXPECT_TRUE(result->at(kCryptoquant).empty());
}

TEST(FetchHistoricalCandles, PagesOfAThousandSteppingBack) {
    const std::string minute = "candles-1m-BTC/USDT-bybit|Normalized";
    const std::string hour = "candles-1h-ETH/USDT-bybit|Normalized";
    const UtcTime now = UtcTime(std::chrono::milliseconds(1'700'000'000'999));
    constexpr std::int64_t t = 1'700'000'000'000;
    using Pages = std::vector<std::pair<std::string, std::string>>;  // (count, start) per request
    struct Case {
        std::string name;
        std::vector<std::string> topics;
        std::uint64_t count;
        std::optional<UtcTime> start;
        Pages pages;
    };
    const Case cases[] = {
        {"count 0", {minute}, 0, std::nullopt, {}},
        {"count 1000", {minute}, 1000, std::nullopt, {{"1000", std::to_string(t)}}},
        {"count 1001", {minute}, 1001, std::nullopt, {{"1000", std::to_string(t)}, {"1", std::to_string(t - 60'000'000)}}},
        {"count 2500 from a start with a fraction", {minute}, 2500, UtcTime(std::chrono::milliseconds(5'000'750)),
         {{"1000", "5000000"}, {"1000", "-55000000"}, {"500", "-115000000"}}},
        {"two intervals, one reference", {minute, hour}, 1001, std::nullopt,
         {{"1000", std::to_string(t)}, {"1", std::to_string(t - 60'000'000)},
          {"1000", std::to_string(t)}, {"1", std::to_string(t - 3'600'000'000)}}},
    };
    for (const Case& c : cases) {
        FakeRest rest;
        rest.respond = [](const Call& call) { return ReplyLists{{"svc:" + call.topic, rows(1, call.extra[0].value)}}; };
        auto result = run(fetch_historical_candles(rest, c.topics, c.count, c.start, now));
        ASSERT_TRUE(result.has_value()) << c.name;
        Pages pages;
        for (const Call& call : rest.calls) {
            EXPECT_EQ(call.path, historical_candles_path);
            ASSERT_EQ(call.extra.size(), 2u);
            EXPECT_EQ(call.extra[0].key, "count");
            EXPECT_EQ(call.extra[1].key, "start");
            pages.emplace_back(call.extra[0].value, call.extra[1].value);
        }
        EXPECT_EQ(pages, c.pages) << c.name;
        std::size_t merged = 0;
        for (const auto& [key, list] : *result) {
            EXPECT_EQ(key.rfind("svc:", 0), 0u) << "rows stay under the service's key";
            merged += list.size();
        }
        EXPECT_EQ(merged, c.pages.size()) << c.name;
    }
}

TEST(FetchHistoricalCandles, EmptyListsEndTheTopic) {
    const std::string topic = "candles-1m-BTC/USDT-bybit";
    const UtcTime now{};
    struct Case {
        std::string name;
        std::uint64_t count;
        std::vector<std::string> merged_tags;
    };
    // Each reply: an empty list between two non-empty ones.
    const Case cases[] = {
        {"full page: every non-empty list is kept, no further page", 2000, {"before", "after"}},
        {"remainder page: lists after the empty one are dropped", 500, {"before"}},
    };
    for (const Case& c : cases) {
        FakeRest rest;
        rest.respond = [](const Call&) {
            return ReplyLists{{"a", rows(1, "before")}, {"b", {}}, {"c", rows(1, "after")}};
        };
        auto result = run(fetch_historical_candles(rest, {topic}, c.count, std::nullopt, now));
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(rest.calls.size(), 1u) << c.name;
        std::vector<std::string> merged;
        for (const char* key : {"a", "b", "c"})
            if (result->count(key)) merged.push_back(tags(result->at(key)).at(0));
        EXPECT_EQ(merged, c.merged_tags) << c.name;
        EXPECT_FALSE(result->count("b")) << c.name;
    }
}

TEST(FetchHistoricalCandles, InvalidIntervalEndsTheFetch) {
    FakeRest rest;
    rest.respond = [](const Call&) { return ReplyLists{{"k", rows(1, "x")}}; };
    for (std::string topic : {"candles-2m-BTC/USDT-bybit", "candles"}) {
        auto result = run(fetch_historical_candles(rest, {"candles-1m-BTC/USDT-bybit", topic}, 5, std::nullopt, {}));
        ASSERT_FALSE(result.has_value()) << topic;
        EXPECT_EQ(result.error().message(), "Invalid interval from topic.");
    }
}

TEST(ReadReply, RefusalsRowsAndReaderErrors) {
    struct Case {
        std::string body;
        std::string error;  // empty: reads
        ReplyLists lists;
    };
    const Case cases[] = {
        {"{}", "", {}},
        {R"({"b": [{"end_time": "2", "close": "1.5"}], "a": []})", "",
         {{"b", {{{"end_time", "2"}, {"close", "1.5"}}}}, {"a", {}}}},
        {R"({"k": [{"x": "1"}], "k": [{"x": "2"}]})", "", {{"k", {{{"x", "2"}}}}}},
        {R"({"_error": "Invalid \"topic\"", "code": 400})", R"(DatasourceError { _error: "Invalid \"topic\"" })", {}},
        {R"(["denied"])", R"(DatasourceError { _error: "denied" })", {}},
        {R"({"k": [{"x": 1}]})", "invalid type: integer `1`, expected a string at line 1 column 14", {}},
        {R"({"k": {"x": "1"}})", "invalid type: map, expected a sequence at line 1 column 6", {}},
        {R"([])", "invalid type: sequence, expected a map at line 1 column 0", {}},
        {"not json", "expected ident at line 1 column 2", {}},
        {R"({"_error": 5})", "invalid type: integer `5`, expected a sequence at line 1 column 12", {}},
    };
    for (const Case& c : cases) {
        auto reply = read_reply(c.body);
        if (c.error.empty()) {
            ASSERT_TRUE(reply.has_value()) << c.body << ": " << reply.error().message();
            EXPECT_EQ(*reply, c.lists) << c.body;
        } else {
            ASSERT_FALSE(reply.has_value()) << c.body;
            EXPECT_EQ(reply.error().message(), c.error) << c.body;
        }
    }
}

TEST(TopicsQueryValue, IsAJsonArrayOfTheTopic) {
    EXPECT_EQ(topics_query_value("candles-1m-BTC/USDT-bybit|Normalized"), R"(["candles-1m-BTC/USDT-bybit|Normalized"])");
    EXPECT_EQ(topics_query_value("a\"b\\c"), R"(["a\"b\\c"])");
}

}  // namespace
