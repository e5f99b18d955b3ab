// The self-reconnecting live stream against the local mock: reconnection with its back-off and
// the same subscription, the first connection's errors, credentials that may not travel, TLS.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "korvane/datasource/client.hpp"
#include "korvane/datasource/scoped_env.hpp"
#include "korvane/datasource/ws_mock_control.hpp"
#include "support/tls_test_ca.hpp"

namespace {

using namespace korvane::datasource;
using namespace std::chrono_literals;
using base::log::Level;
using korvane_test::DataServiceMock;
using korvane_test::eventually;
using korvane_test::ScopedEnv;
using korvane_test::within_limit;
using korvane_test::ws_url_of;
using korvane_test::WsMockControl;

const std::vector<std::string> kTopics = {"candles-1m-BTC/USDT-bybit|Normalized",
                                          "coinglass|1h|futures/fundingRate?symbol=BTC|Normalized"};
const std::string kData = R"([{"json": ["coinglass|1h|futures/fundingRate?symbol=BTC|Normalized", {"value": "0.01"}]}])";
const TopicMessage kMessage{"coinglass|1h|futures/fundingRate?symbol=BTC|Normalized", {{"value", "0.01"}}};

/// Records the waits the stream asks for and takes each as a short real pause. The stream reads
/// the time from a clock that stands still until the test moves it on, so how long a
/// connection lasted never depends on how busy the machine is.
struct WaitLog {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::chrono::nanoseconds>> waits = std::make_shared<std::vector<std::chrono::nanoseconds>>();
    std::shared_ptr<std::atomic<std::chrono::nanoseconds>> elapsed =
        std::make_shared<std::atomic<std::chrono::nanoseconds>>(std::chrono::nanoseconds{});

    /// Options under which every connection counts as proven (`proving_time` zero) unless given.
    LiveStreamOptions options(std::chrono::milliseconds connect_timeout = 10s,
                              std::chrono::nanoseconds proving_time = {}) const {
        LiveStreamOptions out;
        out.backoff_unit = 1ms;
        out.proving_time = proving_time;
        out.sleep = [mutex = mutex, waits = waits](std::chrono::nanoseconds wait) -> base::async::Task<void> {
            {
                std::lock_guard lock(*mutex);
                waits->push_back(wait);
            }
            co_await base::async::sleep(wait);
        };
        out.clock = [elapsed = elapsed] { return std::chrono::steady_clock::time_point{} + elapsed->load(); };
        out.connect.connect_timeout = connect_timeout;
        return out;
    }
    void move_clock_on(std::chrono::nanoseconds by) const { *elapsed = elapsed->load() + by; }
    std::vector<std::chrono::nanoseconds> taken() const {
        std::lock_guard lock(*mutex);
        return *waits;
    }
};

LiveTopicStream open_stream(LiveStreamOptions options, const std::vector<std::string>& topics = kTopics) {
    auto opened = within_limit(DataSourceClient::open_live_stream("test-key", "test-secret", topics, std::move(options)));
    if (!opened) throw std::runtime_error("open_live_stream failed: " + opened.error().text());
    return std::move(*opened);
}

/// The next item with data, skipping those without (an answered ping, say).
TopicMessage next_message(LiveTopicStream& stream) {
    for (;;)
        if (auto item = within_limit(stream.next())) return std::move(*item);
}

TEST(LiveTopicStream, ReconnectsWithGrowingWaitsAndTheSameSubscription) {
    base::log::ScopedCapture capture(Level::Trace);
    DataServiceMock mock;
    WsMockControl control(mock);
    ScopedEnv url("DATASOURCE_WS_URL", ws_url_of(mock));
    WaitLog log;
    LiveTopicStream stream = open_stream(log.options());
    setenv("DATASOURCE_WS_URL", "ws://127.0.0.1:1/elsewhere", 1);  // read once, when opened

    control.push(kData);
    EXPECT_EQ(next_message(stream), kMessage);

    // closed by the server; three refused attempts, then a connection
    control.reject(R"({"status": 503, "times": 3})");
    control.push(R"([{"close": {"code": 1001, "reason": "restart"}}])");
    EXPECT_EQ(within_limit(stream.next()), std::nullopt);
    EXPECT_EQ(log.taken(), (std::vector<std::chrono::nanoseconds>{1ms, 2ms, 4ms}));
    EXPECT_EQ(stream.retry_delay_secs(), 1u);
    EXPECT_EQ(korvane_test::count_logged(capture.sink(), Level::Warn, "Received close frame (code 1001, reason 'restart')"), 1u);
    control.push(kData);  // over the new connection
    EXPECT_EQ(next_message(stream), kMessage);
    EXPECT_EQ(control.connections().size(), 2u);

    // dropped; the first attempt after it succeeds at once, without a wait
    control.push(R"([{"drop": true}])");
    EXPECT_EQ(within_limit(stream.next()), std::nullopt);
    EXPECT_EQ(log.taken().size(), 3u);

    // a later run of failures starts again from one unit
    control.reject(R"({"status": 403, "times": 1})");
    control.push(R"([{"close": {"code": 1000, "reason": ""}}])");
    EXPECT_EQ(within_limit(stream.next()), std::nullopt);
    EXPECT_EQ(log.taken(), (std::vector<std::chrono::nanoseconds>{1ms, 2ms, 4ms, 1ms}));
    control.push(kData);
    EXPECT_EQ(next_message(stream), kMessage);

    const auto connections = control.connections();
    ASSERT_EQ(connections.size(), 4u);
    const std::string subscription = build_subscription_message(kTopics, "test-key", "test-secret").payload;
    for (const auto& connection : connections.elements())
        EXPECT_EQ(connection.find("received")->elements().at(0).string(), subscription);
    EXPECT_EQ(control.upgrades(), 8u);  // four accepted, four refused
    EXPECT_EQ(korvane_test::count_logged(capture.sink(), Level::Debug,
                                         "[DataSourceClient] Disconnected, attempting reconnection."), 3u);
    EXPECT_EQ(korvane_test::count_logged(capture.sink(), Level::Debug, "[DataSourceClient] Successfully reconnected."), 3u);
    for (const auto& entry : capture->entries())
        EXPECT_EQ(entry.message.find("test-secret"), std::string::npos) << entry.message;
}

TEST(LiveTopicStream, ConnectionsThatEndEarlyAreFollowedByGrowingWaits) {
    DataServiceMock mock;
    WsMockControl control(mock);
    ScopedEnv url("DATASOURCE_WS_URL", ws_url_of(mock));
    WaitLog log;
    LiveTopicStream stream = open_stream(log.options(10s, 300ms));
    const auto drop = [&] {
        control.push(R"([{"drop": true}])");
        EXPECT_EQ(within_limit(stream.next()), std::nullopt);
    };

    // A service that ends every connection at once is reconnected to after growing waits.
    for (int i = 0; i < 4; ++i) drop();
    EXPECT_EQ(log.taken(), (std::vector<std::chrono::nanoseconds>{1ms, 2ms, 4ms, 8ms}));

    // A connection that lasted the proving time is replaced at once, and the waits start over.
    log.move_clock_on(300ms);
    drop();
    EXPECT_EQ(log.taken().size(), 4u);
    drop();
    EXPECT_EQ(log.taken().back(), 1ms);
    control.push(kData);
    EXPECT_EQ(next_message(stream), kMessage);
    EXPECT_EQ(control.connections().size(), 7u);
    EXPECT_EQ(control.upgrades(), 7u);  // no attempt failed: every wait came from an early end
}

TEST(LiveTopicStream, StalledReconnectionCountsAsAFailedAttempt) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor stalled(io, {boost::asio::ip::make_address("127.0.0.1"), 0});  // never accepts
    DataServiceMock mock;
    WsMockControl control(mock);
    // The URL names a host that the connect-address override points at the mock, then at the
    // stalled listener, then at the mock again.
    const std::string to_mock = "data.test:80=127.0.0.1:" + std::to_string(mock.port());
    ScopedEnv url("DATASOURCE_WS_URL", "ws://data.test/ws");
    ScopedEnv redirect("KORVANE_CONNECT_TO", to_mock);
    WaitLog log;
    auto options = log.options(300ms);
    auto record = options.sleep;
    options.sleep = [record, to_mock](std::chrono::nanoseconds wait) -> base::async::Task<void> {
        setenv("KORVANE_CONNECT_TO", to_mock.c_str(), 1);
        co_await record(wait);
    };
    LiveTopicStream stream = open_stream(std::move(options));

    setenv("KORVANE_CONNECT_TO", ("data.test:80=127.0.0.1:" + std::to_string(stalled.local_endpoint().port())).c_str(), 1);
    control.push(R"([{"drop": true}])");
    EXPECT_EQ(within_limit(stream.next()), std::nullopt);
    EXPECT_EQ(log.taken(), std::vector<std::chrono::nanoseconds>{1ms});
    control.push(kData);
    EXPECT_EQ(next_message(stream), kMessage);
}

TEST(LiveTopicStream, WaitsNeverShrinkHoweverLongTheFailuresLast) {
    DataServiceMock mock;
    WsMockControl control(mock);
    ScopedEnv url("DATASOURCE_WS_URL", ws_url_of(mock));
    auto waits = std::make_shared<std::vector<std::chrono::nanoseconds>>();
    LiveStreamOptions options;
    options.backoff_unit = std::chrono::nanoseconds(1);
    options.proving_time = {};
    options.sleep = [waits](std::chrono::nanoseconds wait) -> base::async::Task<void> {
        waits->push_back(wait);  // taken at once: only the sequence matters here
        co_return;
    };
    LiveTopicStream stream = open_stream(std::move(options));
    control.reject(R"({"status": 503, "times": 70})");
    control.push(R"([{"close": {"code": 1000, "reason": ""}}])");
    EXPECT_EQ(within_limit(stream.next()), std::nullopt);

    ASSERT_EQ(waits->size(), 70u);
    EXPECT_EQ(waits->at(0), std::chrono::nanoseconds(1));
    EXPECT_EQ(waits->at(10), std::chrono::nanoseconds(1024));
    EXPECT_TRUE(std::is_sorted(waits->begin(), waits->end()));
    EXPECT_GT(waits->back(), std::chrono::hours(24 * 365));  // 2^69 units saturate, far beyond a year
    EXPECT_EQ(stream.retry_delay_secs(), 1u);
}

base::async::Task<void> until_waiting(std::shared_ptr<std::atomic<int>> waits) {
    for (;;) {
        if (*waits > 0) co_return;
        co_await base::async::sleep(1ms);
    }
}

base::async::Task<std::variant<TopicItem, std::monostate>> race_until_waiting(LiveTopicStream& stream,
                                                                            std::shared_ptr<std::atomic<int>> waits) {
    using namespace boost::asio::experimental::awaitable_operators;
    co_return co_await (stream.next() || until_waiting(std::move(waits)));
}

TEST(LiveTopicStream, AWaitBetweenAttemptsEndsWhenTheReaderGivesUp) {
    DataServiceMock mock;
    WsMockControl control(mock);
    ScopedEnv url("DATASOURCE_WS_URL", ws_url_of(mock));
    auto waits = std::make_shared<std::atomic<int>>(0);
    LiveStreamOptions options;
    options.proving_time = {};
    options.sleep = [waits](std::chrono::nanoseconds wait) -> base::async::Task<void> {
        ++*waits;
        co_await base::async::sleep(std::chrono::hours(1));
    };
    std::optional<LiveTopicStream> stream = open_stream(std::move(options));
    control.reject(R"({"status": 503, "times": 100})");
    control.push(R"([{"close": {"code": 1000, "reason": ""}}])");
    // the reader stops waiting for an item once the stream waits after its first refused attempt
    auto raced = within_limit(race_until_waiting(*stream, waits));
    EXPECT_EQ(raced.index(), 1u);
    EXPECT_EQ(*waits, 1);
    stream.reset();
    EXPECT_EQ(control.upgrades(), 2u);
}

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kT = 1'700'000'040'000;  // a minute boundary
const std::string kCandleTopic = "candles-1m-BTC/USDT-bybit|Normalized";

/// A frame of the candle of kCandleTopic starting `start`, open or closed.
std::string candle_frame(std::int64_t start, bool closed) {
    return fmt::format(R"({{"json": ["{}", {{"start_time": "{}", "end_time": "{}", "open": "100", "high": "101",
                       "low": "99", "close": "100.5", "volume": "1", "confirm": "{}"}}]}})",
                       kCandleTopic, start, start + kMinute, closed ? "true" : "false");
}

/// start_time and confirm of a message, e.g. "1700000040000 true".
std::string candle_of(const TopicMessage& message) {
    return message.fields.at("start_time") + " " + message.fields.at("confirm");
}

/// The candle requests the mock has served: their query's count and start.
/// The history's rows: one candle opening at each of `starts`.
std::vector<base::text::FieldRow> history_rows(const std::vector<std::int64_t>& starts) {
    std::vector<base::text::FieldRow> rows;
    for (std::int64_t start : starts)
        rows.push_back(base::text::FieldRow{{"start_time", std::to_string(start)}, {"close", "100.5"}});
    return rows;
}

std::vector<std::string> error_records(base::log::ScopedCapture& capture) {
    std::vector<std::string> errors;
    for (const auto& entry : capture->entries())
        if (entry.level == Level::Error) errors.push_back(entry.message);
    return errors;
}

std::vector<std::string> candle_requests(const DataServiceMock& mock) {
    std::vector<std::string> out;
    for (const std::string& line : mock.requests()) {
        auto entry = base::json::parse(line);
        if (!entry || entry->find("path")->string() != "/historical_candles_normalized") continue;
        std::string count, start;
        for (const auto& pair : entry->find("query")->elements()) {
            if (pair.elements().at(0).string() == "count") count = pair.elements().at(1).string();
            if (pair.elements().at(0).string() == "start") start = pair.elements().at(1).string();
        }
        out.push_back(count + " " + start);
    }
    return out;
}

TEST(LiveTopicStream, CandlesThatClosedWhileTheStreamWasDownComeFromTheHistoryInOrderOnceEach) {
    base::log::ScopedCapture capture(Level::Debug);
    DataServiceMock mock;
    WsMockControl control(mock);
    ScopedEnv url("DATASOURCE_WS_URL", ws_url_of(mock));
    ScopedEnv host("DATASOURCE_RESTFUL_HOST", mock.base_url());
    WaitLog log;
    LiveTopicStream stream = open_stream(log.options(), {kCandleTopic, kTopics[1]});

    control.push("[" + candle_frame(kT, false) + "," + candle_frame(kT, true) + "]");
    EXPECT_EQ(candle_of(next_message(stream)), std::to_string(kT) + " false");
    EXPECT_EQ(candle_of(next_message(stream)), std::to_string(kT) + " true");

    // Down across two closes; the history answers on its third try.
    control.push(R"([{"drop": true}])");
    EXPECT_EQ(within_limit(stream.next()), std::nullopt);
    control.call(zv_core::client::http::Method::Post, "/_mock/script",
                 R"({"rules": [{"path": "/historical_candles_normalized", "status": 503,
                    "body": {"_error": "busy"}, "times": 2}]})");
    control.push("[" + kData.substr(1, kData.size() - 2) + "," + candle_frame(kT + 3 * kMinute, false) + "]");
    EXPECT_EQ(next_message(stream), kMessage);  // another topic's data is not held back
    std::vector<std::string> seen;
    for (int i = 0; i < 3; ++i) seen.push_back(candle_of(next_message(stream)));
    EXPECT_EQ(seen, (std::vector<std::string>{std::to_string(kT + kMinute) + " true",
                                              std::to_string(kT + 2 * kMinute) + " true",
                                              std::to_string(kT + 3 * kMinute) + " false"}));
    EXPECT_EQ(candle_requests(mock), (std::vector<std::string>(3, fmt::format("4 {}", kT + 3 * kMinute))));
    EXPECT_EQ(log.taken(), (std::vector<std::chrono::nanoseconds>{1ms, 2ms}));

    // A close the live stream sends again is dropped; the next one comes through.
    control.push("[" + candle_frame(kT + 2 * kMinute, true) + "," + candle_frame(kT + 3 * kMinute, true) + "]");
    EXPECT_EQ(candle_of(next_message(stream)), std::to_string(kT + 3 * kMinute) + " true");

    // Back before the next close: nothing is owed, nothing fetched.
    control.push(R"([{"drop": true}])");
    EXPECT_EQ(within_limit(stream.next()), std::nullopt);
    control.push("[" + candle_frame(kT + 4 * kMinute, false) + "]");
    EXPECT_EQ(candle_of(next_message(stream)), std::to_string(kT + 4 * kMinute) + " false");
    EXPECT_EQ(candle_requests(mock).size(), 3u);

    // A history that stays down: said once, and the live candles go on.
    control.push(R"([{"drop": true}])");
    EXPECT_EQ(within_limit(stream.next()), std::nullopt);
    control.call(zv_core::client::http::Method::Post, "/_mock/script",
                 R"({"rules": [{"path": "/historical_candles_normalized", "status": 503,
                    "body": {"_error": "busy"}, "times": -1}]})");
    control.push("[" + candle_frame(kT + 6 * kMinute, false) + "]");
    EXPECT_EQ(candle_of(next_message(stream)), std::to_string(kT + 6 * kMinute) + " false");
    const std::string said = "[DataSourceClient] The candles of " + kCandleTopic + " that closed while the stream was down";
    std::size_t errors = 0;
    for (const auto& entry : capture->entries())
        errors += entry.level == Level::Error && entry.message.starts_with(said);
    EXPECT_EQ(errors, 1u);
}

TEST(LiveTopicStream, GapCandlesTheHistoryLacksAreAskedForAgainThenSaidLostOnce) {
    // Down across three closes (the candles of kT + 1, 2 and 3 minutes are owed); each history
    // answer lists the starts it holds, in minutes after kT (nothing: the fetch fails).
    using Answer = std::optional<std::vector<int>>;
    struct Case {
        const char* name;
        std::vector<Answer> answers;  // the last one repeats
        std::vector<int> delivered;   // the closed candles before the live one, in minutes after kT
        std::string error;            // the one ERROR; empty: none
    };
    const Case cases[] = {
        {"short, then whole", {std::vector<int>{1}, std::vector<int>{3, 1, 2}}, {1, 2, 3}, ""},
        {"failing, then whole", {std::nullopt, std::vector<int>{1, 2, 3}}, {1, 2, 3}, ""},
        {"never the newest", {std::vector<int>{2, 1}}, {1, 2},
         "are lost: 1 candles, opening from 2023-11-14 22:17:00 to 2023-11-14 22:17:00 UTC: "
         "the history answered without 1 of them"},
        {"no row", {std::vector<int>{}}, {},
         "are lost: 3 candles, opening from 2023-11-14 22:15:00 to 2023-11-14 22:17:00 UTC: "
         "the history answered without 3 of them"},
        {"down", {std::nullopt}, {}, "are lost: 3 candles, opening from 2023-11-14 22:15:00 to 2023-11-14 22:17:00 UTC: "},
    };
    for (const Case& c : cases) {
        base::log::ScopedCapture capture(Level::Debug);
        DataServiceMock mock;
        WsMockControl control(mock);
        ScopedEnv url("DATASOURCE_WS_URL", ws_url_of(mock));
        WaitLog log;
        auto options = log.options();
        auto asked = std::make_shared<std::vector<std::string>>();
        options.history = [asked, answers = c.answers](std::string, std::uint64_t count, std::int64_t until)
            -> base::async::Task<base::Outcome<std::vector<base::text::FieldRow>>> {
            const Answer answer = answers[std::min(asked->size(), answers.size() - 1)];
            asked->push_back(fmt::format("{} {}", count, (until - kT) / kMinute));
            if (!answer) co_return base::fail(base::Error("busy"));
            std::vector<std::int64_t> starts;
            for (int minute : *answer) starts.push_back(kT + minute * kMinute);
            co_return history_rows(starts);
        };
        LiveTopicStream stream = open_stream(std::move(options), {kCandleTopic});
        control.push("[" + candle_frame(kT, true) + "]");
        EXPECT_EQ(candle_of(next_message(stream)), std::to_string(kT) + " true") << c.name;
        control.push(R"([{"drop": true}])");
        EXPECT_EQ(within_limit(stream.next()), std::nullopt) << c.name;
        control.push("[" + candle_frame(kT + 4 * kMinute, false) + "]");
        std::vector<int> delivered;
        for (;;) {
            TopicMessage message = next_message(stream);
            if (message.fields.at("confirm") == "false") {
                EXPECT_EQ(message.fields.at("start_time"), std::to_string(kT + 4 * kMinute)) << c.name;
                break;
            }
            delivered.push_back(static_cast<int>((std::stoll(message.fields.at("start_time")) - kT) / kMinute));
        }
        EXPECT_EQ(delivered, c.delivered) << c.name;
        const std::vector<std::string> errors = error_records(capture);
        if (c.error.empty()) {
            EXPECT_TRUE(errors.empty()) << c.name << ": " << (errors.empty() ? "" : errors[0]);
        } else {
            ASSERT_EQ(errors.size(), 1u) << c.name;
            EXPECT_EQ(errors[0].substr(0, errors[0].find(" are lost")),
                      "[DataSourceClient] The candles of " + kCandleTopic + " that closed while the stream was down")
                << c.name;
            EXPECT_TRUE(errors[0].find(c.error) != std::string::npos) << c.name << ": " << errors[0];
        }
        // A failed fill leaves nothing owed: the next gap asks only from the live candle on.
        const std::size_t fetches = asked->size();
        EXPECT_EQ(fetches, c.error.empty() ? 2u : 4u) << c.name;
        control.push(R"([{"drop": true}])");
        EXPECT_EQ(within_limit(stream.next()), std::nullopt) << c.name;
        control.push("[" + candle_frame(kT + 6 * kMinute, false) + "]");
        for (;;) {
            TopicMessage message = next_message(stream);
            if (message.fields.at("confirm") == "false") break;
        }
        ASSERT_GT(asked->size(), fetches) << c.name;
        EXPECT_EQ(asked->at(fetches), "3 6") << c.name;  // owed from kT + 4 minutes (open when last seen)
    }
}

TEST(LiveTopicStream, MonthlyGapCandlesAreOwedByCalendarMonth) {
    // The first of each month, 00:00 UTC.
    constexpr std::int64_t kNov = 1'698'796'800'000, kDec = 1'701'388'800'000, kJan = 1'704'067'200'000,
                           kFeb = 1'706'745'600'000, kMar = 1'709'251'200'000, kApr = 1'711'929'600'000;
    const std::string topic = "candles-1M-BTC/USDT-bybit|Normalized";
    const auto frame = [&](std::int64_t start, std::int64_t end, bool closed) {
        return fmt::format(R"({{"json": ["{}", {{"start_time": "{}", "end_time": "{}", "close": "100.5",
                           "confirm": "{}"}}]}})",
                           topic, start, end, closed ? "true" : "false");
    };
    struct Case {
        const char* name;
        std::int64_t seen, seen_end;  // the last candle seen before the loss
        bool seen_closed;
        std::int64_t back, back_end;  // the open candle the stream comes back with
        std::vector<std::int64_t> history;    // the starts the history holds
        std::vector<std::int64_t> delivered;  // the closed candles handed over before the open one
        std::size_t fetches;
        std::string error;  // in the one ERROR; empty: none
    };
    const Case cases[] = {
        {"three months the history lacks", kNov, kDec, true, kMar, kApr, {}, {}, 4,
         "are lost: 3 candles, opening from 2023-12-01 00:00:00 to 2024-02-01 00:00:00 UTC"},
        {"February (29 days) seen open and lost across its close", kFeb, kMar, false, kMar, kApr, {kFeb}, {kFeb}, 1,
         ""},
        {"March (31 days) seen open and lost across its close", kMar, kApr, false, kApr, kApr + 30 * 86'400'000LL,
         {kMar}, {kMar}, 1, ""},
        {"two months, the history holds both", kDec, kJan, false, kFeb, kMar, {kDec, kJan}, {kDec, kJan}, 1, ""},
        {"back within the month after its close was seen", kFeb, kMar, true, kMar, kApr, {kFeb}, {}, 0, ""},
    };
    for (const Case& c : cases) {
        base::log::ScopedCapture capture(Level::Debug);
        DataServiceMock mock;
        WsMockControl control(mock);
        ScopedEnv url("DATASOURCE_WS_URL", ws_url_of(mock));
        WaitLog log;
        auto options = log.options();
        auto asked = std::make_shared<std::size_t>(0);
        options.history = [asked, held = c.history](std::string, std::uint64_t, std::int64_t)
            -> base::async::Task<base::Outcome<std::vector<base::text::FieldRow>>> {
            ++*asked;
            co_return history_rows(held);
        };
        LiveTopicStream stream = open_stream(std::move(options), {topic});
        control.push("[" + frame(c.seen, c.seen_end, c.seen_closed) + "]");
        EXPECT_EQ(next_message(stream).fields.at("start_time"), std::to_string(c.seen)) << c.name;
        control.push(R"([{"drop": true}])");
        EXPECT_EQ(within_limit(stream.next()), std::nullopt) << c.name;
        control.push("[" + frame(c.back, c.back_end, false) + "]");
        std::vector<std::int64_t> delivered;
        for (;;) {
            TopicMessage message = next_message(stream);
            if (message.fields.at("confirm") == "false") {
                EXPECT_EQ(message.fields.at("start_time"), std::to_string(c.back)) << c.name;
                break;
            }
            delivered.push_back(std::stoll(message.fields.at("start_time")));
        }
        EXPECT_EQ(delivered, c.delivered) << c.name;
        EXPECT_EQ(*asked, c.fetches) << c.name;
        const std::vector<std::string> errors = error_records(capture);
        if (c.error.empty()) {
            EXPECT_TRUE(errors.empty()) << c.name << ": " << (errors.empty() ? "" : errors[0]);
        } else {
            ASSERT_EQ(errors.size(), 1u) << c.name;
            EXPECT_NE(errors[0].find(c.error), std::string::npos) << c.name << ": " << errors[0];
        }
    }
}

TEST(LiveTopicStream, AGapFillHoldsBackOnlyItsOwnTopicAndEndsWithinItsTimeLimit) {
    const std::string other = "candles-1m-ETH/USDT-bybit|Normalized";
    const auto frame = [](const std::string& topic, std::int64_t start, bool closed) {
        std::string text = candle_frame(start, closed);
        return text.replace(text.find(kCandleTopic), kCandleTopic.size(), topic);
    };
    base::log::ScopedCapture capture(Level::Debug);
    DataServiceMock mock;
    WsMockControl control(mock);
    ScopedEnv url("DATASOURCE_WS_URL", ws_url_of(mock));
    WaitLog log;
    auto options = log.options();
    options.gap_fill_limit = 300ms;
    // The history of kCandleTopic never answers; the other's holds nothing owed.
    options.history = [](std::string topic, std::uint64_t, std::int64_t)
        -> base::async::Task<base::Outcome<std::vector<base::text::FieldRow>>> {
        if (topic == kCandleTopic) co_await base::async::sleep(std::chrono::hours(1));
        co_return std::vector<base::text::FieldRow>{};
    };
    LiveTopicStream stream = open_stream(std::move(options), {kCandleTopic, other});
    control.push("[" + frame(kCandleTopic, kT, true) + "," + frame(other, kT, true) + "]");
    EXPECT_EQ(next_message(stream).topic, kCandleTopic);
    EXPECT_EQ(next_message(stream).topic, other);
    control.push(R"([{"drop": true}])");
    EXPECT_EQ(within_limit(stream.next()), std::nullopt);

    // kCandleTopic's first candle after the loss waits for its fill (one candle owed); the other
    // topic's candles, pushed after it, come through meanwhile.
    const auto pushed = std::chrono::steady_clock::now();
    control.push("[" + frame(kCandleTopic, kT + 2 * kMinute, false) + "," + frame(other, kT + kMinute, true) + "," +
                 frame(kCandleTopic, kT + 2 * kMinute, true) + "," + frame(other, kT + 2 * kMinute, false) + "]");
    TopicMessage first = next_message(stream);
    EXPECT_EQ(first.topic + " " + candle_of(first), other + " " + std::to_string(kT + kMinute) + " true");
    TopicMessage second = next_message(stream);
    EXPECT_EQ(second.topic + " " + candle_of(second), other + " " + std::to_string(kT + 2 * kMinute) + " false");

    // Then the fill's time is up: its candle is said lost, and the topic's waiting messages follow in order.
    std::vector<std::string> held;
    for (int i = 0; i < 2; ++i) held.push_back(candle_of(next_message(stream)));
    EXPECT_GE(std::chrono::steady_clock::now() - pushed, 300ms);
    EXPECT_EQ(held, (std::vector<std::string>{std::to_string(kT + 2 * kMinute) + " false",
                                              std::to_string(kT + 2 * kMinute) + " true"}));
    std::vector<std::string> errors;
    for (const auto& entry : capture->entries())
        if (entry.level == Level::Error) errors.push_back(entry.message);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "[DataSourceClient] The candles of " + kCandleTopic +
                             " that closed while the stream was down are lost: 1 candles, opening from "
                             "2023-11-14 22:15:00 to 2023-11-14 22:15:00 UTC: not fetched within 300 ms");
}

TEST(LiveTopicStream, FirstConnectionErrorsComeBackWithoutRetry) {
    DataServiceMock mock;
    WsMockControl control(mock);
    ScopedEnv url("DATASOURCE_WS_URL", ws_url_of(mock));
    control.reject(R"({"status": 401, "body": "Unauthorized", "times": 2})");
    WaitLog log;
    auto opened = within_limit(DataSourceClient::open_live_stream("test-key", "test-secret", kTopics, log.options()));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().text(), "Connection rejected: [Code: 401 Unauthorized] Unauthorized");
    EXPECT_EQ(control.upgrades(), 1u);
    EXPECT_TRUE(log.taken().empty());
}

TEST(LiveTopicStream, CredentialsThatCannotTravelAreRefusedBeforeConnecting) {
    struct Case {
        std::string key;
        std::string secret;
        std::string text;
    };
    const Case cases[] = {
        {"key\r\nx", "s3cr3t-value", "Failed to connect: Invalid API key: it holds a CR, LF or NUL character"},
        {"key", "s3cr3t\nvalue", "Failed to connect: Invalid API secret: it holds a CR, LF or NUL character"},
        {"key", std::string("s3cr3t\0value", 12), "Failed to connect: Invalid API secret: it holds a CR, LF or NUL character"},
    };
    DataServiceMock mock;
    ScopedEnv url("DATASOURCE_WS_URL", ws_url_of(mock));
    base::log::ScopedCapture capture(Level::Trace);
    for (const Case& c : cases) {
        auto opened = within_limit(DataSourceClient::open_live_stream(c.key, c.secret, kTopics));
        ASSERT_FALSE(opened.has_value()) << c.text;
        EXPECT_EQ(opened.error().kind(), DataSourceClientError::Kind::ConnectFailed);
        EXPECT_EQ(opened.error().text(), c.text);
        EXPECT_EQ(opened.error().debug().find("s3cr3t"), std::string::npos);
    }
    EXPECT_EQ(WsMockControl(mock).upgrades(), 0u);
    EXPECT_TRUE(capture->entries().empty());
}

TEST(LiveTopicStream, TlsVerifiesTheServiceCertificateAndName) {
    korvane_test::trust_test_ca();
    struct Case {
        std::vector<std::string> names;  // of the mock's certificate
        std::string url;                 // "{port}" stands for the mock's port; empty: the built-in URL
        std::string redirect;            // KORVANE_CONNECT_TO, "{port}" as above
        std::string error;               // the start of the error text; empty: connects
    };
    const Case cases[] = {
        {{"localhost"}, "wss://localhost:{port}/ws", "", ""},
        {{"datasource.korvane.invalid"}, "", "datasource.korvane.invalid:443=127.0.0.1:{port}", ""},
        {{"other.example"}, "wss://localhost:{port}/ws", "", "Failed to connect: TLS error: certificate verify failed"},
        {{"localhost"}, "", "datasource.korvane.invalid:443=127.0.0.1:{port}",
         "Failed to connect: TLS error: certificate verify failed"},
    };
    for (const Case& c : cases) {
        auto identity = korvane_test::test_ca().issue(c.names);
        DataServiceMock mock({"--tls-cert", korvane_test::write_temp_file("cert.pem", identity.certificate_pem),
                              "--tls-key", korvane_test::write_temp_file("key.pem", identity.private_key_pem)});
        auto fill = [&](std::string text) {
            if (auto at = text.find("{port}"); at != std::string::npos) text.replace(at, 6, std::to_string(mock.port()));
            return text;
        };
        ScopedEnv url("DATASOURCE_WS_URL", c.url.empty() ? nullptr : fill(c.url).c_str());
        ScopedEnv redirect("KORVANE_CONNECT_TO", c.redirect.empty() ? nullptr : fill(c.redirect).c_str());
        auto opened = within_limit(DataSourceClient::open_live_stream("test-key", "test-secret", kTopics));
        if (!c.error.empty()) {
            ASSERT_FALSE(opened.has_value()) << c.names[0];
            EXPECT_EQ(opened.error().text().rfind(c.error, 0), 0u) << opened.error().text();
            continue;
        }
        ASSERT_TRUE(opened.has_value()) << c.names[0] << ": " << opened.error().text();
        WsMockControl control(mock, c.url.empty() ? "https://datasource.korvane.invalid"
                                                   : "https://localhost:" + std::to_string(mock.port()));
        control.push(kData);
        EXPECT_EQ(next_message(*opened), kMessage);
    }
}

}  // namespace
