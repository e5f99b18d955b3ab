// The Bybit private position streams (linear, option, inverse) against the local Bybit REST and
// websocket mocks; the mock checks every auth frame by Bybit's recipe with its own code.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/async/scheduler.hpp"
#include "base/async/time.hpp"
#include "base/log.hpp"
#include "exchanges/bybit/ws/private_client.hpp"
#include "exchanges/registry/dispatch.hpp"
#include "support/bybit_mock.hpp"
#include "support/bybit_ws_mock.hpp"
#include "support/late_instruments_test.hpp"
#include "support/tls_test_ca.hpp"

namespace {

using namespace std::chrono_literals;
using korvane_test::BybitMock;
using korvane_test::BybitWsMock;
using zv_core::Exchange;
using zv_core::client::ws::Message;
using zv_core::client::ws::SubscriptionMessage;
using zv_exchanges::bybit::ws::MessageBuilder;
using zv_exchanges::bybit::ws::PrivateMarket;
using PositionList = std::vector<zv_core::UnifiedPosition>;

constexpr std::string_view key = "test-key";
constexpr std::string_view secret = "test-secret";
constexpr std::string_view jan_5_2025 = "1736064000000";

/// One pushed position; `category` empty: the key is left out.
std::string position(std::string_view symbol, std::string_view category, std::string_view size = "0.01") {
    return fmt::format(
        R"({{"positionIdx":0,"tradeMode":0,"riskId":1,"symbol":"{}","side":"Buy","size":"{}","entryPrice":"30000",)"
        R"("markPrice":"30010","positionValue":"300","positionIM":"30","positionMM":"3","unrealisedPnl":"0.1",)"
        R"("cumRealisedPnl":"-0.2","createdTime":"1","updatedTime":"1700000000000","tpslMode":"Full",{}"positionStatus":"Normal"}})",
        symbol, size, category.empty() ? std::string() : fmt::format(R"("category":"{}",)", category));
}

std::string push(const std::vector<std::string>& positions) {
    std::string data;
    for (const std::string& p : positions) data += (data.empty() ? "" : ",") + p;
    return R"({"id":"p1","topic":"position","creationTime":1700000000000,"data":[)" + data + "]}";
}

TEST(BybitWsMessageBuilder, WritesBybitsFrames) {
    MessageBuilder builder(zv_exchanges::bybit::ws::linear_market, "key", "secret", "wss://stream.bybit.com/v5/private");
    const SubscriptionMessage topic = zv_exchanges::bybit::ws::PrivateClient::position_subscription();
    struct Row {
        std::string got;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {builder.build_subscribe(topic).payload, R"({"args":["position"],"op":"subscribe"})"},
        {builder.build_unsubscribe(topic).payload, R"({"args":["position"],"op":"unsubscribe"})"},
        {builder.build_subscribe({"orderbook", {"BTC", "USDT"}, {{"depth", "50"}}}).payload,
         R"({"args":["orderbook.50.BTCUSDT"],"op":"subscribe"})"},
        {builder.heartbeat().payload, R"({"op":"ping"})"},
        {builder.auth_at(1700000000000),
         R"({"args":["key",1700000010000,"7ccf9bb4db01ad0e1ee2c3eef8d8b4730fc9bcab069e44972f6723cde7f692f3"],"op":"auth"})"},
        {MessageBuilder(zv_exchanges::bybit::ws::option_market, "", "secret", "wss://x").auth_at(1700000000000),
         R"({"op":"ping"})"},
        {MessageBuilder::topic_text({"orderbook", {"BTC", "USDT"}, {}}), "orderbook.1.BTCUSDT"},
        {MessageBuilder::topic_text({"kline", {"BTC", "USDT"}, {{"interval", "5"}, {"depth", "9"}}}), "kline.5.BTCUSDT"},
        {MessageBuilder::topic_text({"kline_lt", {"BTC", "USDT"}, {}}), "kline_lt.1.BTCUSDT"},
        {MessageBuilder::topic_text({"tickers", {"BTC", ""}, {}}), "tickers.BTC"},
        {MessageBuilder::topic_text({"order", {"BTC", "USDT"}, {}}), "order"},
        {MessageBuilder::topic_text({"Position", {"BTC", "USDT"}, {}}), "Position.BTCUSDT"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.got, row.expected);
    // The signature is Bybit's, as the mock computes it.
    EXPECT_EQ(korvane_test::bybit_signature("secret", "GET/realtime1700000010000"),
              "7ccf9bb4db01ad0e1ee2c3eef8d8b4730fc9bcab069e44972f6723cde7f692f3");
    // The markets write the same texts.
    MessageBuilder inverse(zv_exchanges::bybit::ws::inverse_market, "key", "secret", "wss://x");
    EXPECT_EQ(inverse.auth_at(1700000000000), builder.auth_at(1700000000000));
}

TEST(BybitWsMessageBuilder, OnlyASuccessfulReplyOfTheOpConfirmsAndARefusalIsLogged) {
    MessageBuilder builder(zv_exchanges::bybit::ws::linear_market, "key", "secret", "wss://x");
    const SubscriptionMessage topic = zv_exchanges::bybit::ws::PrivateClient::position_subscription();
    struct Row {
        Message reply;
        bool subscribe;
        bool unsubscribe;
        bool error_logged;
    };
    const std::vector<Row> rows = {
        {Message::text(R"({"success":true,"ret_msg":"","op":"subscribe","conn_id":"c1"})"), true, false, false},
        {Message::text(R"({"success":true,"ret_msg":"","op":"unsubscribe","conn_id":"c1"})"), false, true, false},
        {Message::text(R"({"success":false,"ret_msg":"denied","op":"subscribe","conn_id":"c1"})"), false, false, true},
        {Message::text(R"({"success":false,"ret_msg":"Invalid apikey","op":"auth","conn_id":"c1"})"), false, false, true},
        {Message::text(R"({"success":true,"ret_msg":"","op":"auth","conn_id":"c1"})"), false, false, false},
        {Message::text(R"({"op":"pong","args":["1"],"conn_id":"c1"})"), false, false, false},
        {Message::text(push({position("BTCUSDT", "linear")})), false, false, false},
        {Message::close(), false, false, false},
        {Message::text("not json"), false, false, false},
    };
    for (const Row& row : rows) {
        base::log::ScopedCapture logs{base::log::Level::Trace};
        EXPECT_EQ(builder.is_subscription_confirmed(topic, row.reply), row.subscribe) << row.reply.payload;
        EXPECT_EQ(builder.is_unsubscription_confirmed(topic, row.reply), row.unsubscribe) << row.reply.payload;
        EXPECT_EQ(logs->contains("Bybit refused the", base::log::Level::Error), row.error_logged) << row.reply.payload;
    }
}

struct MarketCase {
    const PrivateMarket* market;
    std::string client_id;
    std::string symbol;
    std::string category;
};

class BybitPrivateStreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }

    void SetUp() override {
        rest.serve_instruments("linear", {korvane_test::bybit_linear_instrument("BTCUSDT", "BTC", "USDT", "0.001", "100", "0.1")});
        rest.serve_instruments("inverse", {korvane_test::bybit_inverse_instrument("BTCUSD", "BTC", "USD", "1", "1000000", "0.5")});
        rest.serve_instruments("option", {korvane_test::bybit_option_instrument("BTC-5JAN25-100000-C", "BTC", "Call",
                                                                                jan_5_2025, "0.01", "100")});
        const std::string connect_to = rest.server().connect_to("api.bybit.com") + "," +
                                       rest.server().connect_to("api-testnet.bybit.com") + "," + stream.connect_to_text();
        setenv("KORVANE_CONNECT_TO", connect_to.c_str(), 1);
    }

    void TearDown() override {
        unsetenv("KORVANE_CONNECT_TO");
        EXPECT_TRUE(rest.signature_failures().empty());
        EXPECT_TRUE(stream.auth_failures().empty());
    }

    template <class T>
    T run(base::async::Task<T> task, std::chrono::seconds limit = 20s) {
        auto result = scheduler.block_on(base::async::timeout(limit, std::move(task)));
        if (!result) throw std::runtime_error("the task did not finish in time");
        return std::move(*result);
    }

    zv_exchanges::client::PositionStreamInputs inputs(zv_core::client::ws::Duration confirm = 10s) {
        zv_exchanges::client::PositionStreamInputs in;
        in.api_key = std::string(key);
        in.api_secret = std::string(secret);
        in.settings = {zv_core::client::ws::RetryConfig{5, 1s}, confirm};
        in.cache = cache;
        return in;
    }

    std::unique_ptr<zv_exchanges::bybit::ws::PrivateClient> start(const PrivateMarket& market) {
        auto started = run(zv_exchanges::bybit::ws::start_private_client(market, inputs()));
        if (!started) throw std::runtime_error(started.error().to_string());
        return std::move(*started);
    }

    base::async::mpsc::Receiver<PositionList> listen(const zv_exchanges::client::UnifiedPositionListener& client) {
        auto rx = run(client.listen_unified_positions());
        if (!rx) throw std::runtime_error(rx.error().to_string());
        return std::move(*rx);
    }

    PositionList next(base::async::mpsc::Receiver<PositionList>& rx) {
        auto got = run(rx.recv());
        if (!got) throw std::runtime_error("the position stream ended");
        return std::move(*got);
    }

    BybitMock rest{std::string(key), std::string(secret)};
    BybitWsMock stream{std::string(key), std::string(secret)};
    zv_exchanges::client::SharedCache cache = zv_exchanges::client::make_in_memory_cache(16);
    base::async::Scheduler scheduler{2};
};

TEST_F(BybitPrivateStreamTest, EachMarketAuthenticatesSubscribesAndForwardsItsPositions) {
    const std::vector<MarketCase> cases = {
        {&zv_exchanges::bybit::ws::linear_market, "bybit-linear_v5-websocket-private", "BTCUSDT", "linear"},
        {&zv_exchanges::bybit::ws::option_market, "bybit-option_v5-websocket-private", "BTC-5JAN25-100000-C", "option"},
        {&zv_exchanges::bybit::ws::inverse_market, "bybit-inverse_v5-websocket-private", "BTCUSD", "inverse"},
    };
    for (const MarketCase& c : cases) {
        SCOPED_TRACE(c.client_id);
        const std::size_t connection = stream.server().connections() + 1;
        auto client = start(*c.market);
        EXPECT_EQ(client->client_id(), c.client_id);
        EXPECT_EQ(client->exchange(), c.market->exchange);
        EXPECT_EQ(run(client->base_url()), "wss://stream.bybit.com/v5/private");
        EXPECT_EQ(client->debug(), R"(Client { endpoint: "wss://stream.bybit.com/v5/private" })");
        EXPECT_EQ(stream.server().targets().back(), "/v5/private");

        auto rx = listen(*client);
        const auto frames = stream.server().received(connection);
        ASSERT_GE(frames.size(), 2u);
        EXPECT_NE(frames[0].payload.find(R"("op":"auth")"), std::string::npos) << "auth first";
        EXPECT_EQ(frames[1].payload, R"({"args":["position"],"op":"subscribe"})");

        base::log::ScopedCapture logs{base::log::Level::Trace};
        // A position of another market is left out; so is one on a symbol the market does not
        // list, said once, and the push still delivers the rest.
        stream.push(push({position(c.symbol, c.category), position("XYZUSDT", c.category)}));
        stream.push(push({position(c.symbol, c.category, "0.02"), position("XYZUSDT", c.category),
                          position(c.symbol, c.category == "inverse" ? "linear" : "inverse")}));
        for (const double quantity : {0.01, 0.02}) {
            PositionList positions = next(rx);
            ASSERT_EQ(positions.size(), 1u);
            EXPECT_EQ(positions[0].exchange, c.market->exchange);
            EXPECT_DOUBLE_EQ(positions[0].quantity, quantity);
        }
        EXPECT_EQ(korvane_test::warnings(logs, c.market->unified_log_target),
                  std::vector<std::string>{"[" + c.client_id + "]: Left out the position on XYZUSDT: the stream does "
                                           "not know this instrument; looking it up"});

        { auto dropped = std::move(rx); }
        ASSERT_TRUE(stream.server().wait_until(
            [&] { return stream.frames_with_op("unsubscribe", connection).size() == 1; }));
        EXPECT_EQ(stream.frames_with_op("unsubscribe", connection)[0], R"({"args":["position"],"op":"unsubscribe"})");
    }
}

TEST_F(BybitPrivateStreamTest, TheLinearListenerKeepsLinearAndUncategorisedPositionsInOrder) {
    auto client = start(zv_exchanges::bybit::ws::linear_market);
    auto rx = listen(*client);
    stream.push(push({position("BTCUSDT", "linear", "0.01"), position("BTCUSDT", "", "0.02"),
                      position("BTCUSDT", "inverse", "0.03")}));
    PositionList positions = next(rx);
    ASSERT_EQ(positions.size(), 2u);
    EXPECT_DOUBLE_EQ(positions[0].quantity, 0.01);
    EXPECT_DOUBLE_EQ(positions[1].quantity, 0.02);
    EXPECT_EQ(positions[0].symbol, zv_core::CurrencyPair("BTC", "USDT"));
}

TEST_F(BybitPrivateStreamTest, APositionPushThatDoesNotReadIsLoggedNamingTheStreamAndTheNextArrives) {
    auto client = start(zv_exchanges::bybit::ws::linear_market);
    auto rx = listen(*client);
    base::log::ScopedCapture logs{base::log::Level::Trace};
    // Lacking every field but the symbol, as a short push would.
    stream.push(R"({"id":"p1","topic":"position","creationTime":1700000000000,"data":[{"symbol":"BTCUSDT"}]})");
    stream.push(push({position("BTCUSDT", "linear", "0.02")}));
    PositionList positions = next(rx);
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_DOUBLE_EQ(positions[0].quantity, 0.02);
    const auto said = korvane_test::warnings(logs, zv_exchanges::bybit::ws::linear_market.listener_log_target);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(said[0].starts_with("[bybit-linear_v5-websocket-private]: Failed to read position response: ")) << said[0];
}

TEST_F(BybitPrivateStreamTest, OnlyTheLastListenerOfAConnectionUnsubscribes) {
    base::log::ScopedCapture logs{base::log::Level::Trace};
    auto client = start(zv_exchanges::bybit::ws::linear_market);
    auto first = listen(*client);
    auto second = listen(*client);
    { auto dropped = std::move(first); }
    stream.push(push({position("BTCUSDT", "linear")}));
    EXPECT_EQ(next(second).size(), 1u) << "the second still receives";
    EXPECT_TRUE(stream.frames_with_op("unsubscribe").empty());
    { auto dropped = std::move(second); }
    ASSERT_TRUE(stream.server().wait_until([&] { return stream.frames_with_op("unsubscribe").size() == 1; }));
    // The unsubscription went out after anything sent before it: the auth answer, which reaches
    // the subscription's wait first, made no second subscription.
    EXPECT_EQ(stream.frames_with_op("subscribe"), std::vector<std::string>{R"({"args":["position"],"op":"subscribe"})"});
    EXPECT_FALSE(logs->contains("Trying to subscribe"));
}

TEST_F(BybitPrivateStreamTest, AHeartbeatAnswerBeforeTheSubscriptionAnswerSendsNoSecondSubscription) {
    base::log::ScopedCapture logs{base::log::Level::Trace};
    stream.hold("subscribe");
    auto client = start(zv_exchanges::bybit::ws::linear_market);
    auto listening = std::async(std::launch::async, [&] { return listen(*client); });
    ASSERT_TRUE(stream.server().wait_until([&] { return stream.frames_with_op("subscribe").size() == 1; }));
    // The answer to a heartbeat overtakes the subscription's answer, as it may on the exchange.
    stream.push(R"({"op":"pong","args":["1700000000000"],"conn_id":"c1"})");
    stream.push(R"({"success":true,"ret_msg":"","op":"subscribe","conn_id":"c1"})");
    { auto rx = listening.get(); }  // subscribed; dropping the one listener unsubscribes
    ASSERT_TRUE(stream.server().wait_until([&] { return stream.frames_with_op("unsubscribe").size() == 1; }));
    EXPECT_EQ(stream.frames_with_op("subscribe"), std::vector<std::string>{R"({"args":["position"],"op":"subscribe"})"});
    EXPECT_FALSE(logs->contains("Trying to subscribe"));
}

TEST_F(BybitPrivateStreamTest, EveryConnectionAuthenticatesAnewAndResubscribes) {
    auto client = start(zv_exchanges::bybit::ws::inverse_market);
    auto rx = listen(*client);
    stream.server().drop();
    ASSERT_TRUE(stream.server().wait_until([&] {
        return stream.server().connections() == 2 && stream.frames_with_op("subscribe", 2).size() == 1;
    }));
    EXPECT_EQ(stream.frames_with_op("auth", 2).size(), 1u);
    stream.push(push({position("BTCUSD", "inverse")}));
    EXPECT_EQ(next(rx)[0].exchange, Exchange::BybitInverse);
}

TEST_F(BybitPrivateStreamTest, ARefusedSubscriptionFailsByTimeOutWithTheRefusalLogged) {
    stream.refuse("subscribe");
    base::log::ScopedCapture logs{base::log::Level::Trace};
    auto started = run(zv_exchanges::bybit::ws::start_private_client(zv_exchanges::bybit::ws::linear_market, inputs(300ms)));
    ASSERT_TRUE(started.has_value()) << started.error().to_string();
    auto rx = run((*started)->listen_unified_positions());
    ASSERT_FALSE(rx.has_value());
    EXPECT_NE(rx.error().to_string().find("position"), std::string::npos) << rx.error().to_string();
    EXPECT_TRUE(logs->contains("Bybit refused the subscribe request: refused", base::log::Level::Error));
    EXPECT_FALSE(logs->contains(std::string(key)));
}

TEST_F(BybitPrivateStreamTest, ARefusedAuthIsLoggedWithoutTheKey) {
    stream.refuse("auth");
    stream.refuse("subscribe");
    base::log::ScopedCapture logs{base::log::Level::Trace};
    auto started = run(zv_exchanges::bybit::ws::start_private_client(zv_exchanges::bybit::ws::option_market, inputs(300ms)));
    ASSERT_TRUE(started.has_value()) << started.error().to_string();
    EXPECT_FALSE(run((*started)->listen_unified_positions()).has_value());
    EXPECT_FALSE(logs->contains(std::string(key)));
}

TEST_F(BybitPrivateStreamTest, ARefusedOrUnansweredAuthReplacesTheConnectionOnGrowingWaitsUntilAccepted) {
    // Short schedule and growing waits, so that a few refusals reach the growing waits; a login
    // unanswered for the attempt time-out counts as refused.
    zv_core::client::ws::ReconnectConfig brisk;
    brisk.retries_generator = std::make_shared<const std::function<std::vector<zv_core::client::ws::Duration>()>>(
        [] { return std::vector<zv_core::client::ws::Duration>(2, 5ms); });
    brisk.first_growing_wait = 20ms;
    brisk.longest_growing_wait = 40ms;
    brisk.attempt_timeout = 200ms;
    const std::string refusal = "[bybit-linear_v5-websocket-private]: Authentication refused: refused";
    const std::string no_answer =
        "[bybit-linear_v5-websocket-private]: No answer to the authentication within 200ms, reconnecting";
    struct Row {
        std::string name;
        bool listening_before;  // refused on a reconnection of a stream in use, or from the first connection
        bool answered;          // the auth is refused, or left unanswered
    };
    for (const Row& row : {Row{"refused on a reconnection", true, true}, Row{"refused from the first connection", false, true},
                           Row{"unanswered on a reconnection", true, false},
                           Row{"unanswered from the first connection", false, false}}) {
        SCOPED_TRACE(row.name);
        BybitWsMock peer{std::string(key), std::string(secret)};
        setenv("KORVANE_CONNECT_TO", (rest.server().connect_to("api.bybit.com") + "," + peer.connect_to_text()).c_str(), 1);
        base::log::ScopedCapture logs{base::log::Level::Trace};
        auto in = inputs(2s);
        in.reconnect = brisk;
        const auto fail_auth = [&] { row.answered ? peer.refuse("auth") : peer.hold("auth"); };
        if (!row.listening_before) fail_auth();
        auto started = run(zv_exchanges::bybit::ws::start_private_client(zv_exchanges::bybit::ws::linear_market, in));
        ASSERT_TRUE(started.has_value()) << started.error().to_string();
        auto& client = **started;
        std::optional<base::async::mpsc::Receiver<PositionList>> rx;
        if (row.listening_before) {
            rx = listen(client);
            fail_auth();
            peer.drop();
        } else {
            auto refused = run(client.listen_unified_positions());
            ASSERT_FALSE(refused.has_value()) << "a listener cannot subscribe on a connection without a login";
            EXPECT_NE(refused.error().to_string().find(row.answered ? "refused" : "Timeout after 2s"), std::string::npos)
                << refused.error().to_string();
        }

        // Each refused or unanswered connection is closed and replaced, after ever longer waits;
        // each is logged at ERROR (with Bybit's reason for a refusal), and no subscription goes
        // out unauthenticated.
        const std::size_t first_refused = row.listening_before ? 2 : 1;
        ASSERT_TRUE(peer.server().wait_until([&] { return peer.server().connections() >= first_refused + 4; }));
        for (std::size_t c = first_refused; c < first_refused + 4; ++c) {
            EXPECT_EQ(peer.frames_with_op("auth", c).size(), 1u) << c;
            EXPECT_TRUE(peer.frames_with_op("subscribe", c).empty()) << c;
            EXPECT_TRUE(peer.server().wait_until([&] { return !peer.server().is_open(c); })) << c << " stays open";
        }
        std::size_t refusals = 0, unanswered = 0;
        for (const auto& entry : logs->entries()) {
            refusals += entry.level == base::log::Level::Error && entry.message == refusal;
            unanswered += entry.level == base::log::Level::Error && entry.message == no_answer;
        }
        EXPECT_GE(row.answered ? refusals : unanswered, 4u);
        EXPECT_EQ(row.answered ? unanswered : refusals, 0u);
        EXPECT_TRUE(logs->contains("Try again in 40ms", base::log::Level::Warn));
        EXPECT_FALSE(logs->contains(std::string(key)));

        // Accepted again: the stream is back in use.
        peer.allow("auth");
        // A listener started while the connection at hand is still a refused one fails at once.
        for (int attempt = 0; !rx && attempt < 40; ++attempt) {
            auto listening = run(client.listen_unified_positions());
            if (listening) rx = std::move(*listening);
            else if (row.answered)
                EXPECT_NE(listening.error().to_string().find("Authentication refused: refused"), std::string::npos);
            if (!rx) std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(rx.has_value());
        ASSERT_TRUE(peer.server().wait_until([&] { return peer.frames_with_op("subscribe").size() == 1; }));
        peer.push(push({position("BTCUSDT", "linear")}));
        EXPECT_EQ(next(*rx).size(), 1u);
        started->reset();
    }
}

TEST_F(BybitPrivateStreamTest, TheConnectionClosesWithItsLastOwner) {
    auto& server = stream.server();
    {
        SCOPED_TRACE("the client goes first, then its listener");
        auto client = start(zv_exchanges::bybit::ws::linear_market);
        auto rx = listen(*client);
        client.reset();
        stream.push(push({position("BTCUSDT", "linear")}));
        EXPECT_EQ(next(rx).size(), 1u) << "the listener keeps the connection";
        EXPECT_EQ(server.open_connections(), 1u);
        { auto dropped = std::move(rx); }
        ASSERT_TRUE(server.wait_until([&] { return server.closed_by_client(1); }));
        EXPECT_EQ(stream.frames_with_op("unsubscribe", 1).size(), 1u) << "unsubscribed before closing";
    }
    {
        SCOPED_TRACE("the listener goes first, then the client");
        auto client = start(zv_exchanges::bybit::ws::option_market);
        { auto rx = listen(*client); }
        ASSERT_TRUE(server.wait_until([&] { return stream.frames_with_op("unsubscribe", 2).size() == 1; }));
        EXPECT_TRUE(server.is_open(2)) << "the client keeps the connection";
        client.reset();
        ASSERT_TRUE(server.wait_until([&] { return server.closed_by_client(2); }));
    }
    {
        SCOPED_TRACE("a start that fails after connecting");
        rest.reply("/v5/market/instruments-info", korvane_test::bybit_error(10001, "params error"));
        auto started = run(zv_exchanges::bybit::ws::start_private_client(zv_exchanges::bybit::ws::inverse_market, inputs()));
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(server.connections(), 3u) << "it had connected";
        ASSERT_TRUE(server.wait_until([&] { return server.closed_by_client(3); }));
    }
    std::this_thread::sleep_for(500ms);  // several reconnection waits
    EXPECT_EQ(server.open_connections(), 0u);
    EXPECT_EQ(server.connections(), 3u) << "none reopened";
}

TEST_F(BybitPrivateStreamTest, APositionOnASymbolListedSinceTheStartIsLookedUpAndNeverHidesTheOthers) {
    korvane_test::MinuteClock clock;
    zv_exchanges::bybit::ws::StartOptions options;
    options.clock = clock.clock();

    struct Case {
        const PrivateMarket* market;
        std::string category;
        std::string known;         // a symbol the stream was built with
        std::string built_with;    // its instrument
        std::string listed;        // one listed since, with its instrument ("" when not listed)
        std::string instrument;
        std::optional<std::vector<double>> late;  // delivered once looked up, without a push
        std::vector<double> second;  // quantities of a push after the look-up's answer
    };
    const std::string btc_linear = korvane_test::bybit_linear_instrument("BTCUSDT", "BTC", "USDT", "0.001", "100", "0.1");
    const std::vector<Case> cases = {
        {&zv_exchanges::bybit::ws::linear_market, "linear", "BTCUSDT", btc_linear, "DOGEUSDT",
         korvane_test::bybit_linear_instrument("DOGEUSDT", "DOGE", "USDT", "1", "100000", "0.0001"), {{30}}, {0.01, 30}},
        {&zv_exchanges::bybit::ws::option_market, "option", "BTC-5JAN25-100000-C",
         korvane_test::bybit_option_instrument("BTC-5JAN25-100000-C", "BTC", "Call", jan_5_2025, "0.01", "100"),
         "BTC-12JAN25-100000-C",
         korvane_test::bybit_option_instrument("BTC-12JAN25-100000-C", "BTC", "Call", "1736668800000", "0.01", "100"),
         {{30}}, {0.01, 30}},
        {&zv_exchanges::bybit::ws::inverse_market, "inverse", "BTCUSD",
         korvane_test::bybit_inverse_instrument("BTCUSD", "BTC", "USD", "1", "1000000", "0.5"), "ETHUSD",
         korvane_test::bybit_inverse_instrument("ETHUSD", "ETH", "USD", "1", "1000000", "0.05"), {{30}}, {0.01, 30}},
        {&zv_exchanges::bybit::ws::linear_market, "linear", "BTCUSDT", btc_linear, "XRPUSDT", "", std::nullopt, {0.01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listed);
        base::log::ScopedCapture logs{base::log::Level::Info};
        const std::string look_up = "category=" + c.category + "&symbol=" + c.listed;
        auto lookups = [&] {
            std::size_t n = 0;
            for (const auto& request : rest.requests_to("/v5/market/instruments-info"))
                n += korvane_test::target_query(request.target) == look_up;
            return n;
        };
        const std::size_t asked_before = lookups();
        auto client = run(zv_exchanges::bybit::ws::start_private_client(*c.market, inputs(), options));
        ASSERT_TRUE(client.has_value()) << client.error().to_string();
        auto rx = listen(**client);
        // Listed once the stream has started, beside what the stream was built with.
        if (!c.instrument.empty()) rest.serve_instruments(c.category, {c.built_with + "," + c.instrument});
        const std::string pushed = push({position(c.known, c.category), position(c.listed, c.category, "30")});
        const auto send = [&] { stream.push(pushed); };
        korvane_test::expect_looked_up_once(
            logs, {(*client)->client_id(), c.listed, c.market->unified_log_target, {0.01}, c.late, c.second, asked_before},
            rx, send, lookups);
        if (c.instrument.empty())
            korvane_test::expect_asked_again_after_ten_minutes(clock, asked_before + 1, rx, send, lookups, c.second);
    }
}

TEST_F(BybitPrivateStreamTest, TheRegistryStartsTheMarketsAndRefusesDemoAndSpot) {
    for (Exchange exchange : {Exchange::BybitLinear, Exchange::BybitOption, Exchange::BybitInverse}) {
        auto credentials = zv_core::ExchangeCredentials::create(exchange, zv_core::Environment::Testnet,
                                                                std::string(key), std::string(secret), "");
        auto started = run(zv_exchanges::client::subscribe_unified_positions(
            credentials, std::nullopt, {zv_core::client::ws::RetryConfig{5, 1s}, 10s}, {}, std::nullopt, cache));
        ASSERT_TRUE(started.has_value()) << started.error().to_string();
        EXPECT_EQ((*started)->exchange(), exchange);
        EXPECT_EQ(run((*started)->base_url()), "wss://stream-testnet.bybit.com/v5/private");
    }

    const std::size_t upgrades = stream.server().upgrade_requests();
    const std::size_t requests = rest.requests().size();
    struct Refusal {
        Exchange exchange;
        zv_core::Environment environment;
        std::string text;
    };
    const std::vector<Refusal> refusals = {
        {Exchange::BybitLinear, zv_core::Environment::Demo, "Unknown: not implemented: Demo environment is not supported on Bybit"},
        {Exchange::BybitOption, zv_core::Environment::Demo, "Unknown: not implemented: Demo environment is not supported on Bybit"},
        {Exchange::BybitInverse, zv_core::Environment::Demo, "Unknown: not implemented: Demo environment is not supported on Bybit"},
        {Exchange::BybitSpot, zv_core::Environment::Mainnet, "Unknown: Spot market does not support position listener"},
    };
    for (const Refusal& r : refusals) {
        auto credentials = zv_core::ExchangeCredentials::create(r.exchange, r.environment, std::string(key),
                                                                std::string(secret), "");
        auto refused = run(zv_exchanges::client::subscribe_unified_positions(
            credentials, std::nullopt, {zv_core::client::ws::RetryConfig{5, 1s}, 10s}, {}, std::nullopt, cache));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().to_string(), r.text);
    }
    EXPECT_EQ(stream.server().upgrade_requests(), upgrades);
    EXPECT_EQ(rest.requests().size(), requests);
}

TEST_F(BybitPrivateStreamTest, AGivenClientIdIsUsedUnchanged) {
    auto in = inputs();
    in.client_id = "";
    auto started = run(zv_exchanges::bybit::ws::start_private_client(zv_exchanges::bybit::ws::linear_market, std::move(in)));
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ((*started)->client_id(), "");
}

}  // namespace
