// The client against the local data-service mock: exact requests, paging, refusals, TLS.
#include <set>

#include <gtest/gtest.h>

#include "base/async/scheduler.hpp"

#include "base/json/json.hpp"
#include "korvane/datasource/client.hpp"
#include "korvane/datasource/scoped_env.hpp"
#include "support/async_test.hpp"
#include "support/data_service_mock.hpp"
#include "support/scheduler_workers.hpp"
#include "support/tls_test_ca.hpp"

namespace {

using namespace korvane::datasource;
using korvane_test::DataServiceMock;
using korvane_test::ScopedEnv;
using base::Outcome;

constexpr std::int64_t kT = 1'700'000'040'000;  // a minute boundary
const std::string kCandles = "candles-1m-BTC/USDT-bybit|Normalized";

base::json::Value field(const std::string& request_line, std::string_view key) {
    auto parsed = base::json::parse(request_line);
    EXPECT_TRUE(parsed.has_value()) << request_line;
    return *parsed->find(key);
}

std::vector<std::string> logged(const DataServiceMock& mock, std::string_view key) {
    std::vector<std::string> out;
    for (const std::string& line : mock.requests()) {
        auto value = field(line, key);
        out.push_back(value.is_string() ? value.string() : base::json::write(value));
    }
    return out;
}

Outcome<DataMap> candles(std::uint64_t count, std::string key = "test-key") {
    return korvane_test::run_async(DataSourceClient::fetch_historical_candles(
        {kCandles}, count, UtcTime(std::chrono::milliseconds(kT + 999)), std::move(key), "test-secret"));
}

Outcome<DataMap> fetch_data(std::vector<std::string> topics) {
    return korvane_test::run_async(DataSourceClient::fetch_historical_data(std::move(topics), "test-key", "test-secret"));
}

TEST(DataSourceClientService, CandlePagesAreExactRequests) {
    DataServiceMock mock({"--history-start", std::to_string(kT - 1800 * 60'000)});
    ScopedEnv host("DATASOURCE_RESTFUL_HOST", mock.base_url());
    auto result = candles(2500);
    ASSERT_TRUE(result.has_value()) << result.error().message();

    const std::string topics = "topics=%5B%22candles-1m-BTC%2FUSDT-bybit%7CNormalized%22%5D";
    EXPECT_EQ(logged(mock, "raw_query"),
              (std::vector<std::string>{topics + "&count=1000&start=1700000040000",
                                        topics + "&count=1000&start=1699940040000",
                                        topics + "&count=500&start=1699880040000"}));
    EXPECT_EQ(logged(mock, "path"), std::vector<std::string>(3, "/historical_candles_normalized"));
    auto headers = field(mock.requests().at(0), "headers");
    EXPECT_EQ(headers.find("x-korvane-api-key")->string(), "test-key");
    EXPECT_EQ(headers.find("x-korvane-api-secret")->string(), "test-secret");

    // the history holds 1800 candles: the third page is empty
    ASSERT_EQ(result->size(), 1u);
    const auto& rows = result->at(kCandles);
    ASSERT_EQ(rows.size(), 1800u);
    EXPECT_EQ(rows.front().at("end_time"), std::to_string(kT - 999 * 60'000));
    EXPECT_EQ(rows.at(999).at("end_time"), std::to_string(kT));
}

TEST(DataSourceClientService, DataTopicsPageByProvider) {
    DataServiceMock mock({"--now", std::to_string(kT)});
    ScopedEnv host("DATASOURCE_RESTFUL_HOST", mock.base_url());
    const std::string coinglass =
        "coinglass|1h|futures/openInterest/ohlc-history?symbol=BTCUSDT&interval=h1&startTime=1692000000&"
        "endTime=1699200000|Normalized";
    const std::string cryptoquant =
        "cryptoquant|1m|btc/market-data/price?from=20230801T000000&to=20231119T000000&limit=100000|Normalized";
    auto result = fetch_data({coinglass, cryptoquant});
    ASSERT_TRUE(result.has_value()) << result.error().message();

    const std::string cg = "coinglass|1h|futures/openInterest/ohlc-history?symbol=BTCUSDT&interval=h1&";
    EXPECT_EQ(logged(mock, "topic"),
              (std::vector<std::string>{
                  cg + "startTime=1695600000&endTime=1699200000|Normalized",  // 2000 hours: two windows
                  cg + "startTime=1692000000&endTime=1695600000|Normalized",
                  cryptoquant,
                  // the first page's oldest row ends 100000 minutes before 2023-11-19
                  "cryptoquant|1m|btc/market-data/price?from=20230801T000000&limit=100000&to=20230910T132000|"
                  "Normalized"}));
    EXPECT_EQ(result->at(coinglass).size(), 2000u);
    EXPECT_EQ(result->at(cryptoquant).size(), 158'400u);  // a full page, then the rest back to "from"
}

TEST(DataSourceClientService, RepliesOfAnyStatusAreReadByTheirBody) {
    const std::string topic = "coinglass|1h|futures/basis/history?symbol=BTCUSDT|Normalized";
    struct Case {
        std::string rule;     // scripted answer for the topic
        std::string error;    // expected fetch error (whole); ends in "...": a prefix; empty: success
        std::size_t rows;
    };
    const Case cases[] = {
        {R"("status": 500, "body": {"other": [{"a": "1"}, {"a": "2"}]})", "", 2},
        {R"("body": {})", "", 0},
        {R"("status": 403, "body": {"code": 3, "_error": "Topic \"x\" denied"})",
         R"(DatasourceError { _error: "Topic \"x\" denied" } (the data service answered 403 Forbidden to GET )"
         "/historical_data_normalized)",
         0},
        {R"("status": 200, "body": {"_error": "busy"})", R"(DatasourceError { _error: "busy" })", 0},
        {R"("raw": "{\"k\": [{\"a\": 1}]}")", "invalid type: integer `1`, expected a string at line 1 column 14", 0},
        // answers that are not data: the status and the path, never the query or the credentials
        {R"("status": 404, "raw": "")",
         "EOF while parsing a value at line 1 column 0 (the data service answered 404 Not Found to GET "
         "/historical_data_normalized)",
         0},
        {R"("status": 500, "raw": "<html><body>Internal error</body></html>", "content_type": "text/html")",
         "expected value at line 1 column 1 (the data service answered 500 Internal Server Error to GET "
         "/historical_data_normalized)",
         0},
        {R"("drop": true)", "Read: ...", 0},
    };
    for (const Case& c : cases) {
        const std::string rules = R"({"rules": [{"topic": ")" + topic + R"(", )" + c.rule + "}]}";
        DataServiceMock mock({"--script", korvane_test::write_temp_file("rules.json", rules)});
        ScopedEnv host("DATASOURCE_RESTFUL_HOST", mock.base_url());
        auto result = fetch_data({topic});
        if (c.error.empty()) {
            ASSERT_TRUE(result.has_value()) << c.rule << ": " << result.error().message();
            EXPECT_EQ(result->size(), 1u);
            EXPECT_EQ(result->at(topic).size(), c.rows) << c.rule;
        } else {
            ASSERT_FALSE(result.has_value()) << c.rule;
            const std::string& message = result.error().message();
            if (c.error.ends_with("..."))
                EXPECT_EQ(message.rfind(c.error.substr(0, c.error.size() - 3), 0), 0u) << c.rule << ": " << message;
            else
                EXPECT_EQ(message, c.error) << c.rule;
            EXPECT_EQ(message.find("test-secret"), std::string::npos) << message;
        }
    }
}

TEST(DataSourceClientService, RefusedCredentialsNeverReachTheService) {
    DataServiceMock mock;
    ScopedEnv host("DATASOURCE_RESTFUL_HOST", mock.base_url());
    auto result = candles(5, "key\r\nx-evil: 1");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "Invalid API key: it holds a CR, LF or NUL character");
    EXPECT_TRUE(mock.requests().empty());
    {
        const std::string schemeless = "127.0.0.1:" + std::to_string(mock.port());
        ScopedEnv no_scheme("DATASOURCE_RESTFUL_HOST", schemeless);
        auto refused = candles(5);
        ASSERT_FALSE(refused.has_value());
        const std::string named = "Invalid data service URL \"" + schemeless + "/historical_candles_normalized\"";
        EXPECT_EQ(refused.error().message().rfind(named, 0), 0u) << refused.error().message();
        EXPECT_TRUE(mock.requests().empty());
    }

    auto wrong = candles(5, "wrong-key");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().message(),
              R"(DatasourceError { _error: "Unauthorized: invalid api key or secret" } (the data service answered )"
              "401 Unauthorized to GET /historical_candles_normalized)");
}

TEST(DataSourceClientService, TlsVerifiesTheServiceName) {
    korvane_test::trust_test_ca();
    struct Case {
        std::vector<std::string> names;  // the mock certificate's names
        bool ok;
    };
    const Case cases[] = {{{"localhost"}, true}, {{"other.example"}, false}};
    for (const Case& c : cases) {
        auto identity = korvane_test::test_ca().issue(c.names);
        DataServiceMock mock({"--tls-cert", korvane_test::write_temp_file("cert.pem", identity.certificate_pem),
                              "--tls-key", korvane_test::write_temp_file("key.pem", identity.private_key_pem)});
        ScopedEnv host("DATASOURCE_RESTFUL_HOST", "https://localhost:" + std::to_string(mock.port()));
        auto result = candles(3);
        if (c.ok) {
            ASSERT_TRUE(result.has_value()) << result.error().message();
            EXPECT_EQ(result->at(kCandles).size(), 3u);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_NE(result.error().message().find("certificate verify failed"), std::string::npos)
                << result.error().message();
            EXPECT_TRUE(mock.requests().empty());
        }
    }
}

TEST(DataSourceClientService, FetchesFromSeparateTasksShareOneConnection) {
    // Each fetch is a task of its own, placed on whichever of 16 workers is least busy.
    DataServiceMock mock({"--now", std::to_string(kT)});
    ScopedEnv host("DATASOURCE_RESTFUL_HOST", mock.base_url());
    base::async::Scheduler scheduler(16, korvane_test::stalls_never_hold);
    const UtcTime start{std::chrono::milliseconds(kT)};
    for (int i = 0; i < 6; ++i) {
        auto rows = scheduler.block_on(DataSourceClient::fetch_historical_candle_rows({kCandles}, 1500, start, "test-key", "test-secret"));
        ASSERT_TRUE(rows.has_value()) << rows.error().message();
        auto data = scheduler.block_on(DataSourceClient::fetch_historical_data(
            {"coinglass|1h|futures/basis/history?symbol=BTCUSDT|Normalized"}, "test-key", "test-secret"));
        ASSERT_TRUE(data.has_value()) << data.error().message();
    }
    const auto connections = logged(mock, "tcp_connection");
    EXPECT_EQ(connections.size(), 18u);  // two pages of candles and one of data, six times
    EXPECT_EQ(std::set<std::string>(connections.begin(), connections.end()), std::set<std::string>{"1"});
}

TEST(DecodeReplyText, CharsetsAndMalformedBytes) {
    struct Case {
        std::string body;
        std::optional<std::string_view> content_type;
        std::string text;
    };
    const Case cases[] = {
        {"caf\xc3\xa9", std::nullopt, "caf\xc3\xa9"},
        {"a\xff" "b", "application/json", "a\xef\xbf\xbd" "b"},
        {"\xf0\x9f\x98", "application/json; charset=utf-8", "\xef\xbf\xbd"},       // truncated: one replacement
        {"\xed\xa0\x80", std::nullopt, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},   // surrogate: byte by byte
        {"caf\xe9", "text/plain; charset=ISO-8859-1", "caf\xc3\xa9"},
        // other charsets are decoded as named, not read as UTF-8
        {"\x80" "5", "application/json; charset=windows-1252", "\xe2\x82\xac" "5"},
        {std::string("{\0}\0", 4), "application/json; charset=\"UTF-16LE\"", "{}"},
        {"\x82\xa0\x82", "text/plain; charset=Shift_JIS", "\xe3\x81\x82\xef\xbf\xbd"},  // cut sequence replaced
        {"caf\xc3\xa9", "text/plain; charset=no-such-charset", "caf\xc3\xa9"},         // unknown: UTF-8
        // another name of UTF-8: what iconv lets through malformed is replaced as well
        {"a\xfb\x90\x90\x90\x90" "b", "text/plain; charset=ISO-10646/UTF8/",
         "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" "b"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_reply_text(c.body, c.content_type), c.text) << c.body;
}

}  // namespace
