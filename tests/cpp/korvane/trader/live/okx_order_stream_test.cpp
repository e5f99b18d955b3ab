// The exchange trader's OKX order stream on the OKX mocks: plain orders from the private
// websocket, stops from the business one, a triggered stop as one order; opened again should its
// updates end while the trader holds it; closed with its trader.
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/async/time.hpp"
#include "base/log.hpp"
#include "korvane/trader/live/exchange_trader.hpp"
#include "korvane/strategy/live_strategy.hpp"
#include "korvane/trader/live/order_streams.hpp"
#include "support/connector_test.hpp"
#include "support/okx_mock.hpp"
#include "support/okx_order_pushes.hpp"
#include "support/okx_ws_mock.hpp"
#include "support/tls_test_ca.hpp"

namespace korvane::trader::testing {
namespace {

using namespace std::chrono_literals;
using base::log::Level;
using connector_test::ScopedEnv;
using korvane_test::okx_algo_push;
using korvane_test::okx_order_push;
using zv_core::CurrencyPair;
using zv_core::Environment;
using zv_core::Exchange;
using zv_core::client::ws::Message;

template <class T>
T run(base::async::Task<T> task) {
    auto done = base::async::block_on(base::async::timeout(30s, std::move(task)));
    if (!done) throw std::runtime_error("the task did not finish in time");
    return std::move(*done);
}

template <class T>
base::Result<T, base::async::RecvError> next(Stream<T>& stream) {
    auto got = base::async::block_on(base::async::timeout(10s, stream.recv()));
    if (!got) throw std::runtime_error("nothing arrived in time");
    return std::move(*got);
}

bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 10'000 && !condition(); ++i) std::this_thread::sleep_for(1ms);
    return condition();
}

runtime::LiveStrategyParams params() {
    runtime::LiveStrategyParams p;
    p.candle_topics = {"candles-1m-BTC/USDT-okx"};
    p.api_key = "none";
    p.api_secret = "none";
    return p;
}

class OkxOrderStreamWire : public ::testing::Test {
protected:
    OkxOrderStreamWire()
        : ca_(korvane_test::trust_test_ca()),
          redirect_("KORVANE_CONNECT_TO", ws.connect_to_text() + "," + rest.server().connect_to("aws.okx.com") + "," +
                                              rest.server().connect_to("www.okx.com")) {
        rest.reply("/api/v5/public/instruments", korvane_test::okx_ok("[" + korvane_test::OkxInstrument{}.json() + "]"));
    }
    ~OkxOrderStreamWire() override {
        EXPECT_TRUE(ws.failures().empty()) << fmt::format("{}", fmt::join(ws.failures(), "\n"));
        EXPECT_TRUE(rest.failures().empty()) << fmt::format("{}", fmt::join(rest.failures(), "\n"));
    }

    std::unique_ptr<ExchangeTrader> trader(ExchangeTraderConnectors connectors) {
        auto credentials = zv_core::ExchangeCredentials::create(Exchange::OkxLinear, Environment::Mainnet, "test-key",
                                                                "test-secret", "test-pass");
        auto created = run(ExchangeTrader::create(std::nullopt, {credentials}, params(), std::move(connectors)));
        if (!created) throw std::runtime_error(created.error().message());
        return std::move(*created);
    }

    korvane_test::OkxMock rest{"test-key", "test-secret", "test-pass"};
    korvane_test::OkxWsMock ws{"test-key", "test-secret", "test-pass"};

private:
    std::string ca_;
    ScopedEnv redirect_;
};

TEST_F(OkxOrderStreamWire, PlainOrdersAndStopsReachTheTraderAsOneOrderUntilTheTraderIsGone) {
    base::log::ScopedCapture capture(Level::Info);
    auto exchange_trader = trader(default_exchange_connectors());
    auto [stop_tx, stop_rx] = base::async::stop_signal();
    auto updates = run(exchange_trader->subscribe_order_update(stop_rx));
    ASSERT_TRUE(updates) << updates.error().message();
    EXPECT_TRUE(capture->contains("Subscribed to okx_linear(mainnet)'s private order updates", Level::Info));
    // The order stream's two connections, then the position stream's: okx_linear's positions come
    // from it alone.
    ASSERT_EQ(ws.server().targets(), (std::vector<std::string>{"/ws/v5/private", "/ws/v5/business", "/ws/v5/private"}));

    struct Step {
        std::string what;
        std::size_t connection;
        std::string push;
        std::string exchange_id;
        zv_core::OrderStatus status;
        double filled;
    };
    const std::vector<Step> steps = {
        {"a stop placed", 2, okx_algo_push("A1", "s1", "live"), "A1", zv_core::OrderStatus::Untriggered, 0},
        {"the order it placed once triggered, filled: under the stop's id", 1,
         okx_order_push("O1", "s1", "filled", "5", "28990", "A1", "s1"), "A1", zv_core::OrderStatus::Filled, 0.05},
        {"a plain order", 1, okx_order_push("O2", "p1", "live", "0", ""), "O2", zv_core::OrderStatus::Created, 0},
    };
    for (const Step& step : steps) {
        ws.server().send(Message::text(step.push), step.connection);
        auto update = next(*updates);
        ASSERT_TRUE(update) << step.what;
        EXPECT_EQ(update->exchange_order_id, step.exchange_id) << step.what;
        EXPECT_EQ(update->status, step.status) << step.what;
        EXPECT_EQ(update->symbol, CurrencyPair("BTC", "USDT")) << step.what;
        EXPECT_DOUBLE_EQ(update->size, 0.05) << step.what << ": 5 contracts of 0.01 BTC";
        EXPECT_DOUBLE_EQ(update->filled_size, step.filled) << step.what;
        EXPECT_EQ(update->exchange, Exchange::OkxLinear) << step.what;
    }

    exchange_trader.reset();
    EXPECT_TRUE(ws.server().wait_until([&] {
        return ws.server().closed_by_client(1) && ws.server().closed_by_client(2) && ws.server().closed_by_client(3);
    })) << "closed with its trader";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(ws.server().connections(), 3u) << "and not reopened";
    EXPECT_TRUE(next(*updates).error().is_closed());
}

// Lost connections are not replaced here, so a drop ends the stream's updates: it is opened
// again, both connections anew, and the next updates arrive.
TEST_F(OkxOrderStreamWire, AStreamWhoseUpdatesEndedIsOpenedAgain) {
    base::log::ScopedCapture capture(Level::Info);
    OrderStreamOptions options;
    options.reconnect.replaces_lost_connections = false;
    options.first_reopen_wait = 50ms;
    options.longest_reopen_wait = 400ms;
    auto connectors = default_exchange_connectors();
    connectors.order_stream = order_stream_opener(options);
    auto exchange_trader = trader(std::move(connectors));
    auto [stop_tx, stop_rx] = base::async::stop_signal();
    auto updates = run(exchange_trader->subscribe_order_update(stop_rx));
    ASSERT_TRUE(updates) << updates.error().message();
    ASSERT_TRUE(ws.server().wait_until([&] { return ws.server().connections() == 3; }))
        << "the order stream's two connections and the position stream's";

    ws.server().drop(2);
    ASSERT_TRUE(ws.server().wait_until([&] { return ws.server().connections() == 5; })) << "both opened again";
    EXPECT_TRUE(eventually([&] { return capture->contains("The order stream is open again", Level::Info); }));
    EXPECT_TRUE(capture->contains("[okx_linear(mainnet)]: The order stream has ended; opening it again", Level::Error));
    EXPECT_TRUE(ws.server().wait_until([&] { return ws.server().closed_by_client(1); })) << "the old one closed";
    ASSERT_TRUE(ws.wait_for_op("subscribe", 1, 5));
    ws.server().send(Message::text(okx_algo_push("A2", "s2", "live")), 5);
    auto update = next(*updates);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->exchange_order_id, "A2");
    EXPECT_EQ(update->status, zv_core::OrderStatus::Untriggered);

    exchange_trader.reset();
    EXPECT_TRUE(ws.server().wait_until([&] {
        return ws.server().closed_by_client(3) && ws.server().closed_by_client(4) && ws.server().closed_by_client(5);
    }));
}

/// A net position of `contracts` BTC-USDT-SWAP contracts as OKX pushes it (below zero: short).
std::string okx_net_position_push(std::string_view contracts) {
    return fmt::format(
        R"({{"arg":{{"channel":"positions","uid":"7","instType":"SWAP"}},"data":[{{"adl":"1","availPos":"{0}",)"
        R"("avgPx":"30000","ccy":"USDT","imr":"15","instId":"BTC-USDT-SWAP","instType":"SWAP","lever":"10",)"
        R"("liab":"","liabCcy":"","liqPx":"27000","markPx":"30005","mgnMode":"cross","notionalUsd":"600",)"
        R"("optVal":"","pos":"{0}","posCcy":"","posId":"1","posSide":"net","upl":"0","uTime":"1704164645123"}}]}})",
        contracts);
}

// okx_linear reads no position over REST: a live close takes the position its private stream
// pushed, and sends a reduce-only order for no more than that.
TEST_F(OkxOrderStreamWire, ALiveCloseClosesThePositionTheStreamHolds) {
    auto exchange_trader = trader(default_exchange_connectors());
    auto [stop_tx, stop_rx] = base::async::stop_signal();
    auto updates = run(exchange_trader->subscribe_order_update(stop_rx));
    ASSERT_TRUE(updates) << updates.error().message();
    ASSERT_TRUE(ws.server().wait_until([&] { return ws.server().connections() == 3; }));
    ASSERT_TRUE(ws.wait_for_op("subscribe", 1, 3));
    ws.server().send(Message::text(okx_net_position_push("-2")), 3);  // short 2 contracts of 0.01 BTC
    ExchangeTrader& held = *exchange_trader;
    ASSERT_TRUE(eventually([&] {
        auto position = run(held.position(Exchange::OkxLinear, CurrencyPair("BTC", "USDT")));
        return position && position->short_.quantity == 0.02;
    }));

    rest.reply("/api/v5/trade/order", korvane_test::okx_ok(R"([{"ordId":"9","clOrdId":"","sCode":"0","sMsg":""}])"));
    auto strategy = run(strategy::LiveStrategy::create(params(), std::move(exchange_trader)));
    ASSERT_TRUE(strategy) << strategy.error().message();
    auto closed = run((*strategy)->close(zv_core::OrderSide::Sell, Exchange::OkxLinear, CurrencyPair("BTC", "USDT"),
                                         0.05, false));
    ASSERT_TRUE(closed) << closed.error().message();
    const auto sent = rest.requests_to("/api/v5/trade/order");
    ASSERT_EQ(sent.size(), 1u);
    for (const char* member : {R"("side":"buy")", R"("ordType":"market")", R"("reduceOnly":true)", R"("sz":"2")"})
        EXPECT_NE(sent[0].body.find(member), std::string::npos) << member << " in " << sent[0].body;

    strategy->reset();
    EXPECT_TRUE(ws.server().wait_until([&] {
        return ws.server().closed_by_client(1) && ws.server().closed_by_client(2) && ws.server().closed_by_client(3);
    })) << "every stream closed with its trader";
}

}  // namespace
}  // namespace korvane::trader::testing
