// The Gate.io private position streams against local Gate.io REST and websocket mocks.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/async/scheduler.hpp"
#include "base/async/time.hpp"
#include "base/json/json.hpp"
#include "base/log.hpp"
#include "exchanges/registry/dispatch.hpp"
#include "exchanges/gateio/mod.hpp"
#include "exchanges/gateio/ws/private_client.hpp"
#include "support/gateio_mock.hpp"
#include "support/late_instruments_test.hpp"
#include "support/tls_test_ca.hpp"
#include "support/ws_mock_server.hpp"

namespace {

using namespace std::chrono_literals;
using korvane_test::GateIoMock;
using korvane_test::WsMockServer;
using zv_core::client::ws::Message;
using zv_exchanges::gateio::ws::MessageBuilder;
using PositionList = std::vector<zv_core::UnifiedPosition>;

constexpr std::string_view key = "test-key";
constexpr std::string_view secret = "test-secret";

/// Acknowledges subscribe and unsubscribe requests the way Gate.io does.
std::vector<Message> acknowledge(std::size_t, const Message& m) {
    auto parsed = base::json::parse(m.payload);
    if (!parsed || !parsed->is_object() || !parsed->find("event")) return {};
    const std::string event = parsed->find("event")->string();
    const std::string channel = parsed->find("channel")->string();
    return {Message::text(fmt::format(
        R"({{"time":1700000000,"time_ms":1700000000000,"channel":"{}","event":"{}","error":null,"result":{{"status":"success"}}}})",
        channel, event))};
}

std::vector<Message> sent_with_event(const WsMockServer& server, std::string_view event, std::size_t connection = 0) {
    std::vector<Message> out;
    for (const Message& m : server.received(connection))
        if (m.payload.find(fmt::format(R"("event":"{}")", event)) != std::string::npos) out.push_back(m);
    return out;
}

/// A futures positions push with one position, every field present.
std::string futures_push(std::string_view contract, std::string_view mode, std::string_view size,
                         std::string_view entry_price = "30000") {
    return std::string(R"({"time":1,"time_ms":1,"channel":"futures.positions","event":"update","result":[{"contract":")") +
           std::string(contract) +
           R"(","cross_leverage_limit":0,"entry_price":)" + std::string(entry_price) +
           R"(,"history_pnl":0,"history_point":0,"last_close_pnl":0,"leverage":5,"leverage_max":100,"liq_price":30000,)"
           R"("maintenance_rate":0.005,"margin":1,"mode":")" +
           std::string(mode) + R"(","realised_pnl":0,"realised_point":0,"risk_limit":1000000,"size":)" +
           std::string(size) + R"(,"time":1,"time_ms":2,"user":"12345"}]})";
}

/// An options positions push with one position of 4 contracts.
std::string option_push(std::string_view contract) {
    return R"({"time":1,"channel":"options.positions","event":"update","error":null,"result":[{"contract":")" +
           std::string(contract) + R"(","entry_price":2.5,"realised_pnl":0,"size":4,"time":1,"time_ms":2,"user":"1"}]})";
}

/// One push of both positions: the first push's list with the second's appended.
std::string both(const std::string& first, const std::string& second) {
    const std::size_t from = second.find("[{") + 1;
    return first.substr(0, first.rfind("]}")) + "," + second.substr(from, second.rfind("]}") - from) + "]}";
}

class GateIoPositionStreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }

    void SetUp() override {
        ws.set_responder(acknowledge);
        gate.reply("GET", "/api/v4/futures/usdt/contracts",
                   "[" + korvane_test::gateio_contract("BTC_USDT", "0.0001", "0.1", 1, 1000000) + "]");
        gate.reply("GET", "/api/v4/futures/btc/contracts/",
                   "[" + korvane_test::gateio_contract("BTC_USD", "0", "0.5", 1, 1000000) + "]");
        gate.reply("GET", "/api/v4/futures/btc/accounts", R"({"user":12345,"currency":"BTC","total":"1"})");
        gate.reply("GET", "/api/v4/options/contracts",
                   "[" + korvane_test::gateio_option_contract("BTC_USDT-20240329-50000-C", "BTC_USDT", true) + "]");
        zv_exchanges::gateio::Hosts hosts;
        hosts.options_ws = "op-ws.gateio.ws";  // a name the test certificate carries
        zv_exchanges::gateio::set_hosts(hosts);
        const std::string connect_to = gate.connect_to_text() + fmt::format(",fx-ws.gateio.ws:443=127.0.0.1:{0},op-ws.gateio.ws:443=127.0.0.1:{0}", ws.port());
        setenv("KORVANE_CONNECT_TO", connect_to.c_str(), 1);
    }

    void TearDown() override {
        unsetenv("KORVANE_CONNECT_TO");
        zv_exchanges::gateio::set_hosts({});
        EXPECT_TRUE(gate.signature_failures().empty());
    }

    template <class T>
    T run(base::async::Task<T> task, std::chrono::seconds limit = 20s) {
        auto result = scheduler.block_on(base::async::timeout(limit, std::move(task)));
        if (!result) throw std::runtime_error("the task did not finish in time");
        return std::move(*result);
    }

    zv_exchanges::client::PositionStreamInputs inputs() {
        zv_exchanges::client::PositionStreamInputs in;
        in.api_key = std::string(key);
        in.api_secret = std::string(secret);
        in.settings = {zv_core::client::ws::RetryConfig{5, 1s}, 10s};
        in.cache = cache;
        return in;
    }

    zv_exchanges::client::OwnedPositionListener start(const zv_exchanges::gateio::ws::PrivateMarket& market) {
        auto started = run(zv_exchanges::gateio::ws::start_private_client(market, inputs()));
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

    GateIoMock gate{std::string(key), std::string(secret)};
    WsMockServer ws;
    zv_exchanges::client::SharedCache cache = zv_exchanges::client::make_in_memory_cache(16);
    base::async::Scheduler scheduler{2};
};

TEST(GateIoMessageBuilder, SignsEachSubscriptionByTheChannelEventAndTime) {
    MessageBuilder linear(zv_exchanges::gateio::ws::linear_market, "k", "s", "wss://x");
    zv_core::client::ws::SubscriptionMessage positions{"positions", {"it doesn't", "matter"}, {{"contract", "!all"}}};
    const Message message = linear.subscription_at(positions, 1700000000);
    const std::string sign = korvane_test::gateio_hmac("s", "channel=futures.positions&event=subscribe&time=1700000000");
    EXPECT_EQ(message.payload,
              R"({"auth":{"KEY":"k","SIGN":")" + sign +
                  R"(","method":"api_key"},"channel":"futures.positions","event":"subscribe","payload":["!all"],"time":1700000000})");

    MessageBuilder inverse(zv_exchanges::gateio::ws::inverse_market, "k", "s", "wss://x");
    positions.params.emplace("user_id", "12345");
    EXPECT_NE(inverse.subscription_at(positions, 1).payload.find(R"("payload":["12345","!all"])"), std::string::npos);

    MessageBuilder option(zv_exchanges::gateio::ws::option_market, "k", "s", "wss://x");
    zv_core::client::ws::SubscriptionMessage balances{"cross_balances", {"a", "b"}, {}};
    EXPECT_NE(option.subscription_at(balances, 1).payload.find(R"("channel":"spot.cross_balances","event":"subscribe","payload":[])"),
              std::string::npos);
    EXPECT_EQ(base::json::parse(option.build_unsubscribe(balances).payload)->find("channel")->string(),
              "options.cross_balances");
    auto heartbeat = base::json::parse(option.heartbeat().payload);
    EXPECT_EQ(heartbeat->find("channel")->string(), "futures.ping");
    EXPECT_GT(*heartbeat->find("time")->as_u64(), 1'000'000'000'000u) << "milliseconds";
}

TEST(GateIoStreamPositions, ConvertByTheMarketsRules) {
    using zv_exchanges::gateio::ws::StreamPosition;
    const StreamPosition linear{"BTC_USDT", 100, 10, 50, 6.1, "single", -1.25, -3, 1700000000000};
    auto unified = zv_exchanges::gateio::ws::stream_position_to_unified(linear, zv_exchanges::gateio::ws::linear_market, 0.01);
    ASSERT_TRUE(unified.has_value());
    EXPECT_DOUBLE_EQ(unified->quantity, 0.03);
    EXPECT_DOUBLE_EQ(unified->value, 3);
    EXPECT_EQ(unified->position_side, zv_core::PositionSide::OneWayShort);
    EXPECT_EQ(unified->cumulative_realized_pnl, -1.25);
    EXPECT_EQ(base::time::to_unix_millis(*unified->updated_time), 1700000000000);
    EXPECT_EQ(unified->unrealized_pnl, 0.0) << "a push without the unrealised PnL";
    EXPECT_EQ(unified->margin, zv_core::PositionMargin::Isolated);
    StreamPosition with_pnl = linear;
    with_pnl.unrealised_pnl = 0.008;
    with_pnl.leverage = 0;
    unified = zv_exchanges::gateio::ws::stream_position_to_unified(with_pnl, zv_exchanges::gateio::ws::linear_market, 0.01);
    ASSERT_TRUE(unified.has_value());
    EXPECT_EQ(unified->unrealized_pnl, 0.008);
    EXPECT_EQ(unified->margin, zv_core::PositionMargin::Cross) << "leverage 0 is cross margin";
    EXPECT_EQ(zv_exchanges::gateio::ws::stream_position_to_unified(linear, zv_exchanges::gateio::ws::linear_market, std::nullopt)
                  .error()
                  .to_string(),
              "Cannot find symbol info for BTC_USDT in exchange gate_io_linear");

    StreamPosition inverse{"BTC_USD", 40000, 5, 30000, 1, "hedge", 0, -50, 0};
    unified = zv_exchanges::gateio::ws::stream_position_to_unified(inverse, zv_exchanges::gateio::ws::inverse_market, std::nullopt);
    ASSERT_TRUE(unified.has_value());
    EXPECT_EQ(unified->position_side, zv_core::PositionSide::HedgeShort);
    EXPECT_EQ(unified->quantity, -50) << "inverse positions keep the exchange's sign";
    EXPECT_EQ(unified->value, -2'000'000);
    inverse.mode = "hedge";
    inverse.size = 0;
    EXPECT_EQ(zv_exchanges::gateio::ws::stream_position_to_unified(inverse, zv_exchanges::gateio::ws::inverse_market, std::nullopt)
                  ->position_side,
              zv_core::PositionSide::HedgeLong);
    inverse.mode = "dual_long";
    EXPECT_EQ(zv_exchanges::gateio::ws::stream_position_to_unified(inverse, zv_exchanges::gateio::ws::inverse_market, std::nullopt)
                  .error()
                  .to_string(),
              "Unknown position mode: dual_long");

    const StreamPosition option{"BTC_USDT-20240329-50000-C", 2.5, 0, 0, 0, "", 0, 0, 0};
    unified = zv_exchanges::gateio::ws::stream_position_to_unified(option, zv_exchanges::gateio::ws::option_market, 0.01);
    ASSERT_TRUE(unified.has_value());
    EXPECT_EQ(unified->position_side, zv_core::PositionSide::OneWayShort);
    EXPECT_EQ(unified->leverage, 1.0);
}

TEST(GateIoStreamMessages, EachMarketReadsItsOwnEnvelopeStrictly) {
    using zv_exchanges::gateio::ws::inverse_market;
    using zv_exchanges::gateio::ws::linear_market;
    using zv_exchanges::gateio::ws::option_market;
    using zv_exchanges::gateio::ws::PrivateMarket;
    using zv_exchanges::gateio::ws::read_position_push;
    const std::string push = futures_push("BTC_USDT", "single", "-3");
    auto edit = [&](std::string_view from, std::string_view to) {
        std::string out = push;
        out.replace(out.find(from), from.size(), to);
        return out;
    };
    const std::string option_push =
        R"({"time":1,"channel":"options.positions","event":"update","error":null,"result":[{"contract":"BTC_USDT-20240329-50000-C",)"
        R"("entry_price":2.5,"realised_pnl":0,"size":4,"time":1,"time_ms":2,"user":"1"}]})";
    struct Case {
        const PrivateMarket* market;
        std::string text;
        int positions;           // -1: no position list
        std::string_view error;  // empty: the message reads
    };
    const Case cases[] = {
        {&linear_market, push, 1, ""},
        {&linear_market, edit(R"("time_ms":1,)", R"("timeMs":1,)"), 1, ""},
        {&linear_market, edit(R"("time_ms":1,)", R"("timeMs":1,"time_ms":1,)"), 0, "duplicate field `timeMs`"},
        {&linear_market, edit(R"("time_ms":1,)", ""), 0, "missing field `timeMs`"},
        {&linear_market, edit(R"("time_ms":1,)", R"("time_ms":1,"data":[],)"), 0, "duplicate field `data`"},
        {&linear_market, R"({"time":1,"time_ms":1,"channel":"futures.positions","event":"subscribe","id":7})", -1, ""},
        {&linear_market, R"({"time":1,"time_ms":1,"channel":"futures.positions","event":"subscribe","result":null})", -1, ""},
        {&linear_market, R"({"time":1,"time_ms":1,"channel":"futures.positions","event":"update","result":[]})", 0, ""},
        {&linear_market, R"({"time":1,"time_ms":1,"channel":"c","event":"subscribe","result":{"status":"success"}})", 0,
         "invalid type"},
        {&inverse_market, edit(R"("event":"update",)", R"("event":"update","error":{"code":1},)"), 1, ""},
        {&linear_market, edit(R"("leverage_max":100)", R"("leverage_max":256)"), 0, "invalid value"},
        {&linear_market, edit(R"("leverage_max":100)", R"("leverage_max":255)"), 1, ""},
        {&linear_market, edit(R"("risk_limit":1000000)", R"("risk_limit":1.5)"), 0, "invalid type"},
        {&linear_market, edit(R"("size":-3)", R"("size":2.5)"), 1, ""},
        {&linear_market, edit(R"("size":-3)", R"("size":"-0.5")"), 1, ""},
        {&linear_market, edit(R"("size":-3)", R"("size":-3,"unrealised_pnl":"0.008")"), 1, ""},
        {&linear_market, edit(R"("size":-3)", R"("size":-3,"unrealised_pnl":"abc")"), 0, "float"},
        {&linear_market, edit(R"("entry_price":30000)", R"("entry_price":"30000")"), 0, "invalid type"},
        {&linear_market, edit(R"(,"user":"12345")", ""), 0, "missing field `user`"},
        {&linear_market, edit(R"("mode":"single",)", ""), 0, "missing field `mode`"},
        {&option_market, option_push, 1, ""},
        {&option_market, std::string(option_push).replace(option_push.find(R"("error":null)"), 12, R"("error":{"code":1})"), 0,
         "invalid type"},
        {&option_market, std::string(option_push).replace(option_push.find(R"("time":1,)"), 9, R"("time":1,"time_ms":5,)"), 1,
         ""},
        {&option_market, std::string(option_push).replace(option_push.find(R"("user":"1")"), 10, R"("user":1)"), 0,
         "invalid type"},
    };
    for (const Case& c : cases) {
        auto read = read_position_push(c.text, *c.market);
        if (!c.error.empty()) {
            ASSERT_FALSE(read.has_value()) << c.text;
            EXPECT_NE(read.error().to_string().find(c.error), std::string::npos) << read.error().to_string();
        } else {
            ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().to_string();
            EXPECT_EQ(read->has_value() ? static_cast<int>((*read)->size()) : -1, c.positions) << c.text;
        }
    }
    auto with_pnl = read_position_push(edit(R"("size":-3)", R"("size":"-3","unrealised_pnl":"0.008")"), linear_market);
    ASSERT_TRUE(with_pnl.has_value() && with_pnl->has_value());
    EXPECT_EQ((*with_pnl)->front().unrealised_pnl, 0.008);
    EXPECT_EQ((*with_pnl)->front().size, -3);
}

TEST_F(GateIoPositionStreamTest, PushesAreLoggedAsTheirEnvelopeAndTheBtcMarketSkipsUnreadableOnesSilently) {
    base::log::ScopedCapture logs{base::log::Level::Trace};
    auto linear = start(zv_exchanges::gateio::ws::linear_market);
    auto rx = listen(*linear);
    ws.send(Message::text(R"({"time":1,"time_ms":1,"channel":"futures.positions","event":"update","result":{"status":1}})"));
    ws.send(Message::text(futures_push("ETH_USDT", "single", "2")));
    ws.send(Message::text(futures_push("BTC_USDT", "single", "2")));
    ASSERT_EQ(next(rx).size(), 1u);
    EXPECT_EQ(korvane_test::warnings(logs, "zv_exchanges::gateio::linear::ws::private::unified_position_listener"),
              std::vector<std::string>{"[gateio-linear_contract-websocket-private]: Left out the position on ETH_USDT: the "
                                       "stream does not know this instrument; looking it up"});
    const auto listener = logs->messages("zv_exchanges::gateio::linear::ws::private::position_listener");
    EXPECT_NE(std::find_if(listener.begin(), listener.end(),
                           [](const std::string& m) {
                               return m.starts_with("[gateio-linear_contract-websocket-private]: Received position response: "
                                                    "Response { time: 1, time_ms: 1, channel: \"futures.positions\", "
                                                    "event: \"update\", data: Some([Position { contract: \"BTC_USDT\"");
                           }),
              listener.end());
    EXPECT_NE(std::find_if(listener.begin(), listener.end(),
                           [](const std::string& m) {
                               return m.starts_with("Failed to deserialize position changes response: invalid type");
                           }),
              listener.end());

    auto inverse = start(zv_exchanges::gateio::ws::inverse_market);
    auto inverse_rx = listen(*inverse);
    ws.send(Message::text(R"({"time":1,"time_ms":1,"channel":"futures.positions","event":"update","result":{"status":2}})"));
    ws.send(Message::text(futures_push("BTC_USD", "single", "-50", "40000")));
    ASSERT_EQ(next(inverse_rx).size(), 1u);
    for (const std::string& m : logs->messages("zv_exchanges::gateio::inverse::ws::private::position_listener"))
        EXPECT_EQ(m.find("Failed to deserialize"), std::string::npos) << m;

    { auto dropped = std::move(rx); }
    ASSERT_TRUE(ws.wait_until([&] { return !sent_with_event(ws, "unsubscribe", 1).empty(); }));
    const auto unsubscribing = logs->messages("zv_exchanges::gateio::linear::ws::private::position_listener");
    EXPECT_NE(std::find_if(unsubscribing.begin(), unsubscribing.end(),
                           [](const std::string& m) {
                               return m.starts_with("[gateio-linear_contract-websocket-private]: Unsubscribing from "
                                                    "position topic: [SubscriptionMessage");
                           }),
              unsubscribing.end());
}

TEST_F(GateIoPositionStreamTest, AServerGoneForGoodNeverEndsTheListener) {
    base::log::ScopedCapture logs{base::log::Level::Trace};
    auto client = start(zv_exchanges::gateio::ws::inverse_market);
    auto rx = listen(*client);
    // A close frame is replaced like a drop; with no new connection accepted, the waits grow.
    ws.stop_listening();
    ws.send(Message::close());
    for (int i = 0; i < 1000 && !logs->contains("Try again in 1s"); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(logs->contains("Try again in 1s", base::log::Level::Warn));
    EXPECT_TRUE(rx.try_recv().error().is_empty());
    EXPECT_TRUE(logs->messages("zv_exchanges::gateio::inverse::ws::private::unified_position_listener").empty());
}

TEST_F(GateIoPositionStreamTest, LinearPushesReachTheTraderAndTheStreamSurvivesReconnects) {
    auto client = start(zv_exchanges::gateio::ws::linear_market);
    EXPECT_EQ(client->client_id(), "gateio-linear_contract-websocket-private");
    EXPECT_EQ(run(client->base_url()), "wss://fx-ws.gateio.ws/v4/ws/usdt");
    auto rx = listen(*client);
    auto subscriptions = sent_with_event(ws, "subscribe");
    ASSERT_EQ(subscriptions.size(), 1u);
    EXPECT_EQ(korvane_test::gateio_ws_signature_failure(key, secret, subscriptions[0].payload), "");
    auto parsed = base::json::parse(subscriptions[0].payload);
    const std::string time = parsed->find("time")->number_text();
    const std::string sign = korvane_test::gateio_hmac(secret, "channel=futures.positions&event=subscribe&time=" + time);
    EXPECT_EQ(subscriptions[0].payload,
              R"({"auth":{"KEY":"test-key","SIGN":")" + sign +
                  R"(","method":"api_key"},"channel":"futures.positions","event":"subscribe","payload":["!all"],"time":)" + time + "}");

    ws.send(Message::text(
        R"({"time":1700000001,"time_ms":1700000001000,"channel":"futures.positions","event":"update","result":[)"
        R"({"contract":"BTC_USDT","cross_leverage_limit":0,"entry_price":30000,"history_pnl":0,"history_point":0,)"
        R"("last_close_pnl":0,"leverage":10,"leverage_max":100,"liq_price":20000,"maintenance_rate":0.005,"margin":9,)"
        R"("mode":"single","realised_pnl":-0.5,"realised_point":0,"risk_limit":1000000,"size":-3,"time":1700000001,)"
        R"("time_ms":1700000001000,"user":"12345"}]})"));
    PositionList positions = next(rx);
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].symbol, zv_core::CurrencyPair("BTC", "USDT"));
    EXPECT_DOUBLE_EQ(positions[0].quantity, 0.0003);
    EXPECT_EQ(positions[0].position_side, zv_core::PositionSide::OneWayShort);
    EXPECT_EQ(positions[0].exchange, zv_core::Exchange::GateIoLinear);

    ws.drop();
    ASSERT_TRUE(ws.wait_until([&] { return ws.connections() == 2 && !sent_with_event(ws, "subscribe", 2).empty(); }));
    auto again = sent_with_event(ws, "subscribe", 2);
    EXPECT_EQ(korvane_test::gateio_ws_signature_failure(key, secret, again[0].payload), "");
    ws.send(Message::text(futures_push("BTC_USDT", "dual_long", "2")));
    positions = next(rx);
    EXPECT_EQ(positions[0].position_side, zv_core::PositionSide::HedgeLong);

    { auto dropped = std::move(rx); }
    ASSERT_TRUE(ws.wait_until([&] { return !sent_with_event(ws, "unsubscribe").empty(); }));
    auto unsubscribe = base::json::parse(sent_with_event(ws, "unsubscribe")[0].payload);
    EXPECT_EQ(unsubscribe->find("channel")->string(), "futures.positions");
}

// Gate.io cuts contract sizes toward zero on a websocket whose upgrade did not ask for decimal
// sizes: the futures streams ask for them on every connection, the options stream does not.
TEST_F(GateIoPositionStreamTest, FuturesStreamsAskForDecimalSizesOnEveryConnection) {
    auto client = start(zv_exchanges::gateio::ws::linear_market);
    auto rx = listen(*client);
    for (std::size_t connection : {1u, 2u}) {
        SCOPED_TRACE(connection);
        EXPECT_EQ(ws.upgrade_header("X-Gate-Size-Decimal", connection), "1");
        ws.send(Message::text(korvane_test::gateio_ws_push(futures_push("BTC_USDT", "single", "\"0.6\""),
                                                           ws.upgrade_header("X-Gate-Size-Decimal", connection))),
                connection);
        PositionList positions = next(rx);
        ASSERT_EQ(positions.size(), 1u);
        EXPECT_DOUBLE_EQ(positions[0].quantity, 0.00006) << "0.6 contracts of 0.0001 BTC, not 0 (closed)";
        if (connection == 1) {
            ws.drop();
            ASSERT_TRUE(ws.wait_until([&] { return ws.connections() == 2 && !sent_with_event(ws, "subscribe", 2).empty(); }));
        }
    }
    EXPECT_EQ(korvane_test::gateio_ws_push(futures_push("BTC_USDT", "single", "\"1.7\""), std::nullopt),
              base::json::write(*base::json::parse(futures_push("BTC_USDT", "single", "1"))))
        << "without the header the mock pushes whole contracts";
}

TEST_F(GateIoPositionStreamTest, OnlyTheLastListenerOfAConnectionUnsubscribes) {
    auto client = start(zv_exchanges::gateio::ws::linear_market);
    auto first = listen(*client);
    auto second = listen(*client);
    EXPECT_EQ(sent_with_event(ws, "subscribe").size(), 1u) << "the second listener joins the first's subscription";
    { auto dropped = std::move(first); }
    EXPECT_FALSE(ws.wait_until([&] { return !sent_with_event(ws, "unsubscribe").empty(); }, 300ms))
        << "one consumer leaving never cuts off another";
    ws.send(Message::text(futures_push("BTC_USDT", "single", "2")));
    EXPECT_EQ(next(second).size(), 1u) << "the second still receives";
    { auto dropped = std::move(second); }
    ASSERT_TRUE(ws.wait_until([&] { return sent_with_event(ws, "unsubscribe").size() == 1; }));
    EXPECT_TRUE(ws.is_open(1)) << "the client keeps the connection";
    client.reset();
    EXPECT_TRUE(ws.wait_until([&] { return ws.closed_by_client(1); })) << "and closes it as it goes";
}

TEST_F(GateIoPositionStreamTest, AnyReplyConfirmsButAnErrorReplyIsLogged) {
    ws.set_responder([](std::size_t, const Message& m) {
        if (m.payload.find(R"("event":"subscribe")") == std::string::npos) return std::vector<Message>{};
        return std::vector<Message>{Message::text(
            R"({"time":1,"time_ms":1,"channel":"futures.positions","event":"subscribe","error":{"code":2,"message":"invalid key"}})")};
    });
    std::size_t connection = 0;
    for (const auto* market : {&zv_exchanges::gateio::ws::linear_market, &zv_exchanges::gateio::ws::inverse_market}) {
        SCOPED_TRACE(market->builder_log_target);
        base::log::ScopedCapture logs{base::log::Level::Trace};
        auto client = start(*market);
        auto rx = listen(*client);
        EXPECT_EQ(sent_with_event(ws, "subscribe", connection++).size(), 1u) << "the first reply confirms";
        std::vector<std::string> warnings;
        for (const auto& entry : logs->entries())
            if (entry.level == base::log::Level::Warn && entry.target == market->builder_log_target)
                warnings.push_back(entry.message);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("does not confirm it"), std::string::npos) << warnings[0];
    }
}

TEST_F(GateIoPositionStreamTest, TheInverseStreamNamesTheAccountsUserId) {
    auto client = start(zv_exchanges::gateio::ws::inverse_market);
    EXPECT_EQ(gate.requests_to("GET", "/api/v4/futures/btc/accounts").size(), 1u);
    auto rx = listen(*client);
    auto subscriptions = sent_with_event(ws, "subscribe");
    ASSERT_EQ(subscriptions.size(), 1u);
    EXPECT_NE(subscriptions[0].payload.find(R"("payload":["12345","!all"])"), std::string::npos) << subscriptions[0].payload;
    EXPECT_EQ(korvane_test::gateio_ws_signature_failure(key, secret, subscriptions[0].payload), "");
    ws.send(Message::text(futures_push("BTC_USD", "single", "-50", "40000")));
    PositionList positions = next(rx);
    EXPECT_EQ(positions[0].quantity, -50) << "a short inverse position keeps its minus";
    EXPECT_EQ(positions[0].position_side, zv_core::PositionSide::OneWayShort);
    EXPECT_EQ(positions[0].exchange, zv_core::Exchange::GateIoInverse);
}

TEST_F(GateIoPositionStreamTest, TheOptionStreamUsesTheOptionsChannel) {
    auto client = start(zv_exchanges::gateio::ws::option_market);
    EXPECT_EQ(run(client->base_url()), "wss://op-ws.gateio.ws/v4/ws");
    auto rx = listen(*client);
    auto subscriptions = sent_with_event(ws, "subscribe");
    ASSERT_EQ(subscriptions.size(), 1u);
    EXPECT_NE(subscriptions[0].payload.find(R"("channel":"options.positions")"), std::string::npos);
    EXPECT_EQ(korvane_test::gateio_ws_signature_failure(key, secret, subscriptions[0].payload), "");
    EXPECT_EQ(ws.upgrade_header("X-Gate-Size-Decimal"), std::nullopt) << "options count whole contracts";
    ws.send(Message::text(
        R"({"time":1,"channel":"options.positions","event":"update","error":null,"result":[{"contract":"BTC_USDT-20240329-50000-C",)"
        R"("entry_price":2.5,"realised_pnl":0,"size":4,"time":1,"time_ms":2,"user":"1"}]})"));
    PositionList positions = next(rx);
    EXPECT_DOUBLE_EQ(positions[0].quantity, 0.04);
    EXPECT_EQ(positions[0].position_side, zv_core::PositionSide::OneWayLong);
    EXPECT_EQ(positions[0].exchange, zv_core::Exchange::GateIoOption);
}

TEST_F(GateIoPositionStreamTest, AnUnreachableWebsocketEndsStartUpBeforeAnyRestRequest) {
    ws.stop_listening();
    for (const auto* market : {&zv_exchanges::gateio::ws::linear_market, &zv_exchanges::gateio::ws::inverse_market,
                               &zv_exchanges::gateio::ws::option_market}) {
        auto started = run(zv_exchanges::gateio::ws::start_private_client(*market, inputs()));
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error().to_string().rfind("Websocket client: ", 0), 0u) << started.error().to_string();
    }
    EXPECT_TRUE(gate.requests().empty()) << gate.requests().size() << " REST requests were sent";
}

TEST_F(GateIoPositionStreamTest, APositionOnAnUnknownContractIsLeftOutAndNeverHidesTheOthers) {
    struct Case {
        const zv_exchanges::gateio::ws::PrivateMarket* market;
        std::string push;
        std::string unknown;
    };
    const std::vector<Case> cases = {
        {&zv_exchanges::gateio::ws::linear_market,
         both(futures_push("BTC_USDT", "single", "2"), futures_push("ETH_USDT", "single", "3")), "ETH_USDT"},
        {&zv_exchanges::gateio::ws::option_market,
         both(option_push("BTC_USDT-20240329-60000-C"), option_push("BTC_USDT-20240329-50000-C")),
         "BTC_USDT-20240329-60000-C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unknown);
        base::log::ScopedCapture logs{base::log::Level::Warn};
        auto client = start(*c.market);
        auto rx = listen(*client);
        for (int push = 0; push < 2; ++push) {
            ws.send(Message::text(c.push));
            EXPECT_EQ(next(rx).size(), 1u) << "the known position arrives";
        }
        EXPECT_EQ(korvane_test::warnings(logs, c.market->unified_log_target),
                  std::vector<std::string>{"[" + client->client_id() + "]: Left out the position on " + c.unknown +
                                           ": the stream does not know this instrument; looking it up"});
    }
}

TEST_F(GateIoPositionStreamTest, APositionOnAContractListedSinceTheStartIsLookedUpAndNeverHidesTheOthers) {
    // Listed since the start: ETH_USDT of 0.01 ETH a contract and an option of a new expiry of
    // 0.1 BTC a contract; XRP_USDT is not listed.
    gate.reply("GET", "/api/v4/futures/usdt/contracts/ETH_USDT",
               korvane_test::gateio_contract("ETH_USDT", "0.01", "0.01", 1, 1000000));
    gate.reply("GET", "/api/v4/options/contracts/BTC_USDT-20240405-50000-C",
               korvane_test::gateio_option_contract("BTC_USDT-20240405-50000-C", "BTC_USDT", true, "50000", "0.1",
                                                    1712275200));
    gate.reply("GET", "/api/v4/futures/usdt/contracts/XRP_USDT",
               R"({"label":"CONTRACT_NOT_FOUND","message":"Contract not found"})", 400);
    korvane_test::MinuteClock clock;
    zv_exchanges::gateio::ws::StartOptions options;
    options.clock = clock.clock();

    struct Case {
        const zv_exchanges::gateio::ws::PrivateMarket* market;
        std::string push;           // a known position, then one on `listed`
        std::string listed;
        std::string look_up;        // the look-up's path
        std::vector<double> first;  // quantities of the first push
        std::optional<std::vector<double>> late;  // delivered once looked up, without a push
        std::vector<double> second; // and of a push after the look-up's answer
    };
    const std::vector<Case> cases = {
        {&zv_exchanges::gateio::ws::linear_market,
         both(futures_push("BTC_USDT", "single", "2"), futures_push("ETH_USDT", "single", "3")), "ETH_USDT",
         "/api/v4/futures/usdt/contracts/ETH_USDT", {0.0002}, {{0.03}}, {0.0002, 0.03}},
        {&zv_exchanges::gateio::ws::option_market,
         both(option_push("BTC_USDT-20240329-50000-C"), option_push("BTC_USDT-20240405-50000-C")),
         "BTC_USDT-20240405-50000-C", "/api/v4/options/contracts/BTC_USDT-20240405-50000-C", {0.04}, {{0.4}},
         {0.04, 0.4}},
        {&zv_exchanges::gateio::ws::linear_market,
         both(futures_push("BTC_USDT", "single", "2"), futures_push("XRP_USDT", "single", "3")), "XRP_USDT",
         "/api/v4/futures/usdt/contracts/XRP_USDT", {0.0002}, std::nullopt, {0.0002}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listed);
        base::log::ScopedCapture logs{base::log::Level::Info};
        const auto lookups = [&] { return gate.requests_to("GET", c.look_up).size(); };
        auto client = run(zv_exchanges::gateio::ws::start_private_client(*c.market, inputs(), options));
        ASSERT_TRUE(client.has_value()) << client.error().to_string();
        auto rx = listen(**client);
        const auto send = [&] { ws.send(Message::text(c.push)); };
        korvane_test::expect_looked_up_once(
            logs, {(*client)->client_id(), c.listed, c.market->unified_log_target, c.first, c.late, c.second, 0}, rx,
            send, lookups);
        if (c.listed == "XRP_USDT")
            korvane_test::expect_asked_again_after_ten_minutes(clock, 1, rx, send, lookups, c.second);
    }
}

TEST_F(GateIoPositionStreamTest, ARestFailureAfterConnectingReleasesTheConnection) {
    // Each market's REST side fails after the websocket has connected: the user-id read of the
    // BTC-settled market, the contract list of the others.
    struct Case {
        const zv_exchanges::gateio::ws::PrivateMarket* market;
        std::string failing_path;
    };
    const std::vector<Case> cases = {
        {&zv_exchanges::gateio::ws::inverse_market, "/api/v4/futures/btc/accounts"},
        {&zv_exchanges::gateio::ws::linear_market, "/api/v4/futures/usdt/contracts"},
        {&zv_exchanges::gateio::ws::option_market, "/api/v4/options/contracts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing_path);
        SetUp();
        gate.reply("GET", c.failing_path, R"({"label":"INVALID_KEY","message":"Invalid key"})", 401);
        const std::size_t connections = ws.connections();
        auto started = run(zv_exchanges::gateio::ws::start_private_client(*c.market, inputs()));
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error().to_string(),
                  R"(Unknown: Type: Authentication Message: {"label":"INVALID_KEY","message":"Invalid key"} Code None)"
                  " (the exchange answered 401 Unauthorized to GET " +
                      c.failing_path + ")");
        EXPECT_EQ(ws.connections(), connections + 1) << "the websocket connects first";
        EXPECT_TRUE(ws.wait_until([&] { return ws.open_connections() == 0; })) << "the connection is left open";
    }
}

TEST_F(GateIoPositionStreamTest, TheRegistryStartsTheStreamsAndRefusesDemo) {
    auto credentials = zv_core::ExchangeCredentials::create(zv_core::Exchange::GateIoLinear,
                                                            zv_core::Environment::Mainnet, std::string(key),
                                                            std::string(secret), "");
    auto started = run(zv_exchanges::client::subscribe_unified_positions(
        credentials, std::nullopt, {zv_core::client::ws::RetryConfig{5, 1s}, 10s}, {}, std::nullopt, cache));
    ASSERT_TRUE(started.has_value()) << started.error().to_string();
    EXPECT_EQ((*started)->exchange(), zv_core::Exchange::GateIoLinear);

    const std::size_t connections = ws.upgrade_requests();
    const std::size_t requests = gate.requests().size();
    auto demo = zv_core::ExchangeCredentials::create(zv_core::Exchange::GateIoOption, zv_core::Environment::Demo,
                                                     std::string(key), std::string(secret), "");
    auto refused = run(zv_exchanges::client::subscribe_unified_positions(
        demo, std::nullopt, {zv_core::client::ws::RetryConfig{5, 1s}, 10s}, {}, std::nullopt, cache));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(), "Unknown: not implemented: Demo environment is not supported on GateIO");
    EXPECT_EQ(ws.upgrade_requests(), connections);
    EXPECT_EQ(gate.requests().size(), requests);
}

}  // namespace
