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
#include "korvane/trader/live/patient_connectors.hpp"
#include "exchanges/okx/okx_fixture.hpp"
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
    auto exchange_trader = trader(korvane_test::patient_connectors());
    auto [stop_tx, stop_rx] = base::async::stop_signal();
    auto updates = run(exchange_trader->subscribe_order_update(stop_rx));
    ASSERT_TRUE(updates) << updates.error().message();
    EXPECT_TRUE(capture->contains("Subscribed to okx_linear(mainnet)'s private order updates", Level::Info));
    // The order stream's two connections, and no more: okx_linear's positions are read over REST.
    ASSERT_EQ(ws.server().targets(), (std::vector<std::string>{"/ws/v5/private", "/ws/v5/business"}));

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
    EXPECT_TRUE(ws.server().wait_until([&] { return ws.server().closed_by_client(1) && ws.server().closed_by_client(2); }))
        << "closed with its trader";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(ws.server().connections(), 2u) << "and not reopened";
    EXPECT_TRUE(next(*updates).error().is_closed());
}

// An okx_option run, its option named whole in its candle topic, follows its orders on OKX's
// order channel for options: each update of the option the topic names, in the base coin (5
// contracts of 0.1 BTC are 0.5), under that option's pair.
TEST_F(OkxOrderStreamWire, AnOptionsOrdersReachTheTraderInTheBaseCoin) {
    constexpr std::string_view call = "BTC-USD-240628-60000-C";
    rest.route("/api/v5/public/instruments", [call](const korvane_test::RecordedRequest& request) {
        const bool family = korvane_test::target_query(request.target).find("instFamily=BTC-USD") != std::string::npos;
        return korvane_test::MockReply::text(
            200, korvane_test::okx_ok(family ? "[" + okx_test::option("BTC-USD", call, "C", "60000").json() + "]" : "[]"));
    });
    runtime::LiveStrategyParams option_params = params();
    option_params.candle_topics = {"candles-1m-BTC/USD-240628-60000-C-okx"};
    auto credentials = zv_core::ExchangeCredentials::create(Exchange::OkxOption, Environment::Mainnet, "test-key",
                                                            "test-secret", "test-pass");
    auto created = run(ExchangeTrader::create(std::nullopt, {credentials}, option_params, korvane_test::patient_connectors()));
    ASSERT_TRUE(created) << created.error().message();
    auto [stop_tx, stop_rx] = base::async::stop_signal();
    auto updates = run((*created)->subscribe_order_update(stop_rx));
    ASSERT_TRUE(updates) << updates.error().message();
    ASSERT_TRUE(ws.server().wait_until([&] { return ws.server().connections() >= 1; }));

    const auto push = [&](std::string_view state, std::string_view filled) {
        return korvane_test::okx_order_push("O7", "c7", state, filled, filled == "0" ? "" : "0.05", "", "",
                                            call, "OPTION");
    };
    const std::vector<std::pair<std::string, double>> steps{{"live", 0}, {"filled", 5}};
    for (const auto& [state, filled] : steps) {
        SCOPED_TRACE(state);
        ws.server().send(Message::text(push(state, filled == 0 ? "0" : "5")), 1);
        auto update = next(*updates);
        ASSERT_TRUE(update);
        EXPECT_EQ(update->exchange_order_id, "O7");
        EXPECT_EQ(update->exchange, Exchange::OkxOption);
        EXPECT_EQ(update->symbol, CurrencyPair("BTC", "USD-240628-60000-C"));
        EXPECT_DOUBLE_EQ(update->size, 0.5) << "5 contracts of 0.1 BTC";
        EXPECT_DOUBLE_EQ(update->filled_size, filled * 0.1);
    }
    stop_tx.send();
}

// Lost connections are not replaced here, so a drop ends the stream's updates: it is opened
// again, both connections anew, and the next updates arrive.
TEST_F(OkxOrderStreamWire, AStreamWhoseUpdatesEndedIsOpenedAgain) {
    base::log::ScopedCapture capture(Level::Info);
    OrderStreamOptions options;
    options.reconnect.replaces_lost_connections = false;
    options.first_reopen_wait = 50ms;
    options.longest_reopen_wait = 400ms;
    auto connectors = korvane_test::patient_connectors();
    connectors.order_stream = order_stream_opener(options);
    auto exchange_trader = trader(std::move(connectors));
    auto [stop_tx, stop_rx] = base::async::stop_signal();
    auto updates = run(exchange_trader->subscribe_order_update(stop_rx));
    ASSERT_TRUE(updates) << updates.error().message();
    ASSERT_TRUE(ws.server().wait_until([&] { return ws.server().connections() == 2; }))
        << "the order stream's two connections";

    ws.server().drop(2);
    ASSERT_TRUE(ws.server().wait_until([&] { return ws.server().connections() == 4; })) << "both opened again";
    EXPECT_TRUE(eventually([&] { return capture->contains("The order stream is open again", Level::Info); }));
    EXPECT_TRUE(capture->contains("[okx_linear(mainnet)]: The order stream has ended; opening it again", Level::Error));
    EXPECT_TRUE(ws.server().wait_until([&] { return ws.server().closed_by_client(1); })) << "the old one closed";
    ASSERT_TRUE(ws.wait_for_op("subscribe", 1, 4));
    ws.server().send(Message::text(okx_algo_push("A2", "s2", "live")), 4);
    auto update = next(*updates);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->exchange_order_id, "A2");
    EXPECT_EQ(update->status, zv_core::OrderStatus::Untriggered);

    exchange_trader.reset();
    EXPECT_TRUE(ws.server().wait_until([&] { return ws.server().closed_by_client(3) && ws.server().closed_by_client(4); }));
}

// An order that fills while the order channel's connection is lost arrives Filled once the
// connection is made again: korvane looks it up (GET /api/v5/trade/order by "instId" and
// "clOrdId") and reads it as the channel would have pushed it, in the order's unit.
TEST_F(OkxOrderStreamWire, AnOrderThatFilledWhileItsConnectionWasLostArrivesFilledOnceItIsMadeAgain) {
    auto exchange_trader = trader(korvane_test::patient_connectors());
    auto [stop_tx, stop_rx] = base::async::stop_signal();
    auto updates = run(exchange_trader->subscribe_order_update(stop_rx));
    ASSERT_TRUE(updates) << updates.error().message();
    ASSERT_TRUE(ws.server().wait_until([&] { return ws.server().connections() == 2; }))
        << "the order stream's two connections";
    ASSERT_TRUE(ws.wait_for_op("subscribe", 1, 2));
    zv_core::OrderRequest order;
    order.currency_pair = CurrencyPair("BTC", "USDT");
    order.order_type = zv_core::OrderType::market();
    order.side = zv_core::OrderSide::Buy;
    order.quantity = 0.05;  // 5 contracts of 0.01 BTC
    order.client_order_id = zv_core::ClientOrderId("c9");
    auto placed = run(exchange_trader->place_order_as_given(exchange_trader->rest_client(Exchange::OkxLinear), order));
    ASSERT_TRUE(placed) << placed.error().to_string();
    // It fills, OKX's push of it lost with both connections.
    rest.fill(placed->exchange_order_id.value);
    ws.server().drop(1);
    ws.server().drop(2);
    ASSERT_TRUE(ws.server().wait_until([&] { return ws.server().connections() == 4; })) << "both made again";
    auto update = next(*updates);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->client_order_id, "c9");
    EXPECT_EQ(update->exchange_order_id, placed->exchange_order_id.value);
    EXPECT_EQ(update->status, zv_core::OrderStatus::Filled);
    EXPECT_DOUBLE_EQ(update->filled_size, 0.05);
    EXPECT_DOUBLE_EQ(update->size, 0.05);
    EXPECT_EQ(update->symbol, CurrencyPair("BTC", "USDT"));
    std::size_t look_ups = 0;
    for (const auto& request : rest.requests())
        if (request.method == "GET" && request.target.starts_with("/api/v5/trade/order?")) {
            ++look_ups;
            EXPECT_EQ(request.target, "/api/v5/trade/order?clOrdId=c9&instId=BTC-USDT-SWAP");
        }
    // Once each time a lost connection is made again: the two may come back one after the other.
    EXPECT_GE(look_ups, 1u);
    EXPECT_LE(look_ups, 2u);
    // The channel's own push of that fill, once back, is not delivered again.
    ASSERT_TRUE(ws.wait_for_op("subscribe", 1, 4));
    ws.server().send(Message::text(okx_order_push(placed->exchange_order_id.value, "c9", "filled", "5", "30000")), 3);
    ws.server().send(Message::text(okx_algo_push("A3", "s3", "live")), 4);
    auto after = next(*updates);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->exchange_order_id, "A3") << "the fill arrives once";
}

// A live close reads what OKX holds, over REST, right before it sizes its order: a close called
// on the entry's fill update closes the position though OKX has pushed no position since (its
// positions channel is a push of its own, which may come later). One reduce-only order for the
// quantity held, on both swap markets.
TEST_F(OkxOrderStreamWire, ACloseOnTheEntrysFillClosesWhatOkxHoldsThoughNoPositionWasPushed) {
    rest.reply("/api/v5/public/instruments",
               korvane_test::okx_ok("[" + korvane_test::OkxInstrument::linear_swap("BTC", "0.01").json() + "," +
                                    korvane_test::OkxInstrument::inverse_swap("BTC", "100").json() + "]"));
    struct Row {
        Exchange exchange;
        const char* topic;
        CurrencyPair symbol;
        korvane_test::OkxPosition held;
        zv_core::OrderSide closed_side;
        double asked;
        std::string target;
        std::vector<std::string> members;
        PositionData long_held, short_held;
    };
    // 5 contracts of 0.01 BTC; short 3 contracts of 100 USD.
    const auto linear_long = korvane_test::OkxPosition::held("SWAP", "BTC-USDT-SWAP", "net", "5");
    const auto inverse_short = korvane_test::OkxPosition::held("SWAP", "BTC-USD-SWAP", "net", "-3");
    const std::vector<Row> rows{
        {Exchange::OkxLinear, "candles-1m-BTC/USDT-okx", CurrencyPair("BTC", "USDT"), linear_long,
         zv_core::OrderSide::Buy, 0.5, "/api/v5/account/positions?instId=BTC-USDT-SWAP&instType=SWAP",
         {R"("instId":"BTC-USDT-SWAP")", R"("side":"sell")", R"("sz":"5")"}, PositionData{0.05, 30000}, {}},
        {Exchange::OkxInverse, "candles-1m-BTC/USD-okx", CurrencyPair("BTC", "USD"), inverse_short,
         zv_core::OrderSide::Sell, 1000, "/api/v5/account/positions?instId=BTC-USD-SWAP&instType=SWAP",
         {R"("instId":"BTC-USD-SWAP")", R"("side":"buy")", R"("sz":"3")"}, {}, PositionData{300, 30000}},
    };
    std::size_t connections = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(zv_core::enum_name(row.exchange)));
        rest.set_positions({row.held});
        auto live = params();
        live.candle_topics = {row.topic};
        auto credentials = zv_core::ExchangeCredentials::create(row.exchange, Environment::Mainnet, "test-key",
                                                                "test-secret", "test-pass");
        auto created = run(ExchangeTrader::create(std::nullopt, {credentials}, live, korvane_test::patient_connectors()));
        ASSERT_TRUE(created) << created.error().message();
        auto [stop_tx, stop_rx] = base::async::stop_signal();
        auto updates = run((*created)->subscribe_order_update(stop_rx));
        ASSERT_TRUE(updates) << updates.error().message();
        ASSERT_TRUE(ws.server().wait_until([&] { return ws.server().connections() >= connections + 2; }))
            << "the order stream's two connections";
        ASSERT_TRUE(ws.wait_for_op("subscribe", 1, connections + 1));
        // Every position of the market, as after a gap in the stream.
        auto all = run((*created)->all_position(row.exchange));
        EXPECT_TRUE(all) << all.error().message();
        if (all) EXPECT_EQ(*all, (std::vector<Position>{Position{row.symbol, row.long_held, row.short_held}}));
        const std::size_t reads = rest.requests_to("/api/v5/account/positions").size();
        const std::size_t placed = rest.requests_to("/api/v5/trade/order").size();
        auto strategy = run(strategy::LiveStrategy::create(live, std::move(*created)));
        ASSERT_TRUE(strategy) << strategy.error().message();

        ws.server().send(Message::text(okx_order_push("E1", "e1", "filled", "5", "30000", "", "", row.held.inst_id)),
                         connections + 1);
        auto fill = next(*updates);
        ASSERT_TRUE(fill);
        ASSERT_EQ(fill->status, zv_core::OrderStatus::Filled);
        auto closed = run((*strategy)->close(row.closed_side, row.exchange, row.symbol, row.asked, false));
        ASSERT_TRUE(closed) << closed.error().message();

        const auto read = rest.requests_to("/api/v5/account/positions");
        ASSERT_EQ(read.size(), reads + 1) << "one read of the position, right before the order";
        EXPECT_EQ(read.back().target, row.target);
        const auto sent = rest.requests_to("/api/v5/trade/order");
        ASSERT_EQ(sent.size(), placed + 1) << "one order";
        for (const std::string& member : row.members)
            EXPECT_NE(sent.back().body.find(member), std::string::npos) << member << " in " << sent.back().body;
        for (const char* member : {R"("ordType":"market")", R"("reduceOnly":true)"})
            EXPECT_NE(sent.back().body.find(member), std::string::npos) << member << " in " << sent.back().body;

        EXPECT_EQ(ws.server().connections(), connections + 2) << "no position stream: the position is read over REST";

        strategy->reset();
        EXPECT_TRUE(ws.server().wait_until([&] {
            return ws.server().closed_by_client(connections + 1) && ws.server().closed_by_client(connections + 2);
        })) << "every stream closed with its trader";
        connections += 2;
    }
}

}  // namespace
}  // namespace korvane::trader::testing
