// The strategy handlers and their shared order helpers over the simulated trader: the exact
// order requests they send, what they record, and closing positions.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "base/log.hpp"
#include "korvane/strategy/backtest_strategy.hpp"
#include "korvane/strategy/common.hpp"
#include "korvane/strategy/live_strategy.hpp"
#include "korvane/trader/simulated/trader_fixture.hpp"

namespace korvane::strategy {
namespace {

using trader::testing::kBtc;
using zv_core::Direction;
using zv_core::ExtraParams;
using zv_core::OrderRequest;
using zv_core::OrderType;
using Kind = zv_core::OrderType::Kind;
constexpr auto kBybit = Exchange::BybitLinear;

/// A simulated trader that records every order request it is given; it can pose as an exchange
/// trader (not local) and refuse a placement.
class RecordingTrader final : public StatefulTrader {
public:
    explicit RecordingTrader(std::unique_ptr<trader::LocalTrader> inner) : inner_(std::move(inner)) {}

    std::vector<OrderRequest> placed;
    std::vector<zv_core::CancelOrderRequest> cancelled;
    bool local = true;
    std::optional<std::string> refuse_next;
    // When set, the trader poses as an exchange holding this position: position() answers it and
    // every placement is taken.
    std::optional<Position> held;

    trader::LocalTrader& inner() { return *inner_; }

    Task<base::Outcome<base::Unit>> update(Exchange exchange, trader::CandleUpdate candle,
                                           CurrencyPair symbol) override {
        return inner_->update(exchange, std::move(candle), std::move(symbol));
    }
    Task<trader::OrderResult> place_order(Exchange exchange, OrderRequest request) override {
        placed.push_back(request);
        if (refuse_next) return refused(std::exchange(refuse_next, std::nullopt).value());
        if (held) return accepted(exchange, request);
        return inner_->place_order(exchange, std::move(request));
    }
    Task<trader::OrderResult> cancel_order(Exchange exchange,
                                                          zv_core::CancelOrderRequest request) override {
        cancelled.push_back(request);
        return inner_->cancel_order(exchange, std::move(request));
    }
    Task<base::Outcome<trader::Stream<zv_core::UnifiedOrderUpdate>>> subscribe_order_update(
        base::async::StopReceiver stop) override {
        return inner_->subscribe_order_update(std::move(stop));
    }
    Task<base::Outcome<trader::Stream<trader::Trade>>> subscribe_trade(base::async::StopReceiver stop) override {
        return inner_->subscribe_trade(std::move(stop));
    }
    Task<base::Outcome<trader::Stream<std::vector<trader::ActiveOrder>>>> subscribe_active_order_interval(
        base::async::StopReceiver stop) override {
        return inner_->subscribe_active_order_interval(std::move(stop));
    }
    Task<base::Outcome<double>> get_current_available_balance(Exchange exchange, CurrencyPair symbol) override {
        return inner_->get_current_available_balance(exchange, std::move(symbol));
    }
    Task<base::Outcome<std::vector<Position>>> all_position(Exchange exchange) override {
        return inner_->all_position(exchange);
    }
    Task<base::Outcome<Position>> position(Exchange exchange, CurrencyPair symbol) override {
        if (held) return held_now(*held);
        return inner_->position(exchange, std::move(symbol));
    }
    std::any as_any() const override { return local ? inner_->as_any() : std::any(); }
    std::any as_any_mut() override { return local ? inner_->as_any_mut() : std::any(); }
    const trader::TraderState& state(const Exchange& exchange) const override { return inner_->state(exchange); }
    trader::TraderState& state_mut(const Exchange& exchange) override { return inner_->state_mut(exchange); }
    trader::LocalTraderState local_state() override { return inner_->local_state(); }
    bool is_local() const override { return local; }
    std::string debug() const override { return "RecordingTrader"; }

private:
    static Task<base::Outcome<Position>> held_now(Position position) { co_return position; }
    static Task<trader::OrderResult> accepted(Exchange exchange, OrderRequest request) {
        co_return TraderOrderResponse{exchange, zv_core::ExchangeOrderId("1"),
                                      request.client_order_id.value_or(zv_core::ClientOrderId("c1")), {}};
    }
    static Task<trader::OrderResult> refused(std::string text) {
        co_return base::fail(base::Error(text));
    }
    std::unique_ptr<trader::LocalTrader> inner_;
};

template <class T>
T run(base::async::Task<T> task) {
    return base::async::block_on(std::move(task));
}

OrderRequest expected(OrderSide side, OrderType type, double quantity, double price, bool reduce, ExtraParams extra,
                      bool hedge = false) {
    OrderRequest request;
    request.currency_pair = kBtc;
    request.side = side;
    request.order_type = type;
    request.time_in_force = zv_core::TimeInForce::GTC;
    request.quantity = quantity;
    request.price = price;
    request.reduce_only = reduce;
    request.hedge_mode = hedge;
    request.extra_params = std::move(extra);
    return request;
}

OrderParams params(OrderSide side, double quantity, std::optional<double> limit = {},
                   std::optional<StopParams> stop = {}, bool reduce = false) {
    return OrderParams{side, quantity, limit, stop, reduce, kBtc, kBybit, false, std::nullopt};
}

template <class Handler>
class StrategyTest : public ::testing::Test {
public:
    void SetUp() override {
        auto params = trader::testing::config_for({"candles-1m-BTC/USDT-bybit"});
        auto local = run(trader::LocalTrader::create(params, symbols));
        ASSERT_TRUE(local);
        auto recording = std::make_unique<RecordingTrader>(std::move(*local));
        trader = recording.get();
        auto built = run(Handler::create(params_of(params), std::move(recording)));
        ASSERT_TRUE(built);
        strategy = std::move(*built);
        feed(0, 100);
    }
    static auto params_of(const runtime::BacktestStrategyParams& params) {
        if constexpr (std::is_same_v<Handler, BacktestStrategy>) {
            return params;
        } else {
            runtime::LiveStrategyParams live;
            live.candle_topics = params.candle_topics;
            return live;
        }
    }
    void feed(int minute, double close) {
        auto fed = trader->inner().update_now(kBybit, trader::testing::candle(minute, close, close, close), kBtc);
        ASSERT_TRUE(fed) << fed.error().message();
    }
    std::vector<trader::ActiveOrder> active_orders() { return trader->state(kBybit).active_orders->snapshot(); }
    const trader::OrderPool& pool() { return trader->inner().order_pools().at(kBtc); }

    trader::testing::FakeSymbols symbols;
    RecordingTrader* trader = nullptr;
    std::unique_ptr<Handler> strategy;
};

using LiveStrategyTest = StrategyTest<LiveStrategy>;
using BacktestStrategyTest = StrategyTest<BacktestStrategy>;

TEST_F(LiveStrategyTest, RefusedOrderParametersSendNothing) {
    struct Case {
        const char* name;
        std::function<base::async::Task<OrderOutcome>(Strategy&)> call;
        std::string error;
    };
    const StopParams stop{90, Direction::Down};
    const std::vector<Case> cases = {
        {"market with limit and stop",
         [&](Strategy& s) { return market_order(s, params(OrderSide::Buy, 1, 99, stop), kBtc, {}, {}); },
         "Limit price must be None for market orders"},
        {"market with stop",
         [&](Strategy& s) { return market_order(s, params(OrderSide::Buy, 1, {}, stop), kBtc, {}, {}); },
         "Stop price must be None for market orders"},
        {"limit without limit", [&](Strategy& s) { return limit_order(s, params(OrderSide::Buy, 1), kBtc, {}, {}); },
         "Limit price must be specified for limit orders"},
        {"limit with stop",
         [&](Strategy& s) { return limit_order(s, params(OrderSide::Buy, 1, 99, stop), kBtc, {}, {}); },
         "Stop price must be None for limit orders"},
        {"stop without stop", [&](Strategy& s) { return stop_order(s, params(OrderSide::Buy, 1), kBtc); },
         "Stop params must be specified for stop orders"},
    };
    for (const auto& c : cases) {
        auto outcome = run(c.call(*strategy));
        ASSERT_FALSE(outcome) << c.name;
        EXPECT_EQ(outcome.error().message(), c.error) << c.name;
    }
    EXPECT_TRUE(trader->placed.empty());
}

TEST_F(LiveStrategyTest, OrdersCarryTheirPriceTypeAndExtraParameters) {
    struct Case {
        const char* name;
        bool local;
        std::function<base::async::Task<OrderOutcome>(Strategy&)> call;
        OrderRequest request;
    };
    auto with_market_price = params(OrderSide::Buy, 1);
    with_market_price.market_price = 101.5;
    const std::vector<Case> cases = {
        {"market with exits on the simulated trader", true,
         [&](Strategy& s) { return s.market_order(with_market_price, 105, 95); },
         expected(OrderSide::Buy, OrderType::market(), 1, 100, false,
                  {{"market_price", "101.5"}, {"takeProfit", "105"}, {"stopLoss", "95"}, {"tpslMode", "Partial"}})},
        {"market on an exchange trader is priced 0", false,
         [&](Strategy& s) { return s.market_order(params(OrderSide::Sell, 0.5), {}, 95.25); },
         expected(OrderSide::Sell, OrderType::market(), 0.5, 0, false,
                  {{"stopLoss", "95.25"}, {"tpslMode", "Partial"}})},
        {"order with limit and stop is a stop-limit", true,
         [&](Strategy& s) {
             return s.order(params(OrderSide::Buy, 1, 98, StopParams{101, Direction::Up}));
         },
         expected(OrderSide::Buy, OrderType::stop_limit(Direction::Up, 101), 1, 98, false, {{"stop_price", "101"}})},
        {"order with only a stop is a stop-market at the last price", true,
         [&](Strategy& s) {
             return s.order(params(OrderSide::Sell, 1, {}, StopParams{90, Direction::Down}, true));
         },
         expected(OrderSide::Sell, OrderType::stop_market(Direction::Down, 90), 1, 100, true, {{"stop_price", "90"}})},
        {"open with a limit passes its exits on", true,
         [&](Strategy& s) { return s.open(kBybit, kBtc, OrderSide::Buy, 2, false, 95, 110, 90); },
         expected(OrderSide::Buy, OrderType::limit(), 2, 95, false,
                  {{"takeProfit", "110"}, {"stopLoss", "90"}, {"tpslMode", "Partial"}})},
    };
    for (const auto& c : cases) {
        trader->placed.clear();
        trader->local = c.local;
        auto outcome = run(c.call(*strategy));
        if (c.local) {
            EXPECT_TRUE(outcome) << c.name << ": " << outcome.error().message();
        }
        ASSERT_EQ(trader->placed.size(), 1u) << c.name;
        EXPECT_EQ(trader->placed[0], c.request) << c.name << "\n" << trader->placed[0].debug();
    }
}

TEST_F(LiveStrategyTest, PlacedLimitOrdersThatAreNotReduceOnlyBecomeActiveOrders) {
    auto opened = run(strategy->open(kBybit, kBtc, OrderSide::Buy, 2, false, 95, 110, 90));
    ASSERT_TRUE(opened);
    ASSERT_TRUE(run(strategy->order(params(OrderSide::Buy, 1))));                  // market: not recorded
    ASSERT_TRUE(run(strategy->order(params(OrderSide::Sell, 1, 120, {}, true))));  // reduce-only: not recorded
    auto limit = run(strategy->order(params(OrderSide::Buy, 3, 90)));
    ASSERT_TRUE(limit);
    trader->refuse_next = "refused";
    EXPECT_FALSE(run(strategy->order(params(OrderSide::Buy, 4, 91))));  // failed: not recorded
    EXPECT_EQ(active_orders(), (std::vector<trader::ActiveOrder>{
                                   trader::ActiveOrder(2, 110, 90, OrderSide::Buy, opened->client_order_id.value),
                                   trader::ActiveOrder(3, {}, {}, OrderSide::Buy, limit->client_order_id.value)}));

    ASSERT_TRUE(run(strategy->cancel(kBybit, kBtc, limit->client_order_id.value)));
    ASSERT_EQ(trader->cancelled.size(), 1u);
    EXPECT_EQ(trader->cancelled[0].order_id, zv_core::OrderId(zv_core::ClientOrderId(limit->client_order_id.value)));
    EXPECT_EQ(trader->cancelled[0].currency_pair, kBtc);
    EXPECT_EQ(trader->cancelled[0].extra_params, std::nullopt);
}

TEST_F(LiveStrategyTest, AnOrderUpdateNeedsASimulatedOrExchangeTrader) {
    trader->local = false;
    auto handled = run(strategy->handle_order_update(zv_core::UnifiedOrderUpdate{}));
    ASSERT_FALSE(handled);
    EXPECT_EQ(
        handled.error().message(),
        "Failed to handle order update: unable to downcast dyn StatefulTrader to either LocalTrader or ExchangeTrader");
    EXPECT_EQ(strategy->performance().error().message(), "Backtest performance is not supported in LiveTrade");
}

TEST_F(BacktestStrategyTest, OpenPlacesExitsAsLinkedReduceOnlyOrdersOnceTheEntryIsPlaced) {
    struct Case {
        const char* name;
        OrderSide side;
        std::optional<double> take_profit, stop_loss;
        std::optional<std::string> refuse_entry;
        std::vector<OrderRequest> requests;
        std::size_t linked_pairs;
    };
    const std::vector<Case> cases = {
        {"buy with both exits",
         OrderSide::Buy,
         110,
         90,
         {},
         {expected(OrderSide::Buy, OrderType::market(), 2, 100, false, {}),
          expected(OrderSide::Sell, OrderType::limit(), 2, 110, true, {}),
          expected(OrderSide::Sell, OrderType::stop_market(Direction::Up, 90), 2, 100, true, {{"stop_price", "90"}})},
         1},
        {"sell with a stop-loss",
         OrderSide::Sell,
         {},
         120,
         {},
         {expected(OrderSide::Sell, OrderType::market(), 2, 100, false, {}),
          expected(OrderSide::Buy, OrderType::stop_market(Direction::Down, 120), 2, 100, true,
                   {{"stop_price", "120"}})},
         0},
        {"no exits", OrderSide::Buy, {}, {}, {}, {expected(OrderSide::Buy, OrderType::market(), 2, 100, false, {})}, 0},
        {"refused entry places no exits",
         OrderSide::Buy,
         110,
         90,
         "no margin",
         {expected(OrderSide::Buy, OrderType::market(), 2, 100, false, {})},
         0},
    };
    for (const auto& c : cases) {
        trader->placed.clear();
        trader->inner().associated_orders().clear();
        trader->refuse_next = c.refuse_entry;
        auto updates = trader->inner().watch_order_updates();
        auto opened = run(strategy->open(kBybit, kBtc, c.side, 2, false, {}, c.take_profit, c.stop_loss));
        EXPECT_EQ(opened.has_value(), !c.refuse_entry) << c.name;
        if (c.refuse_entry) {
            EXPECT_EQ(opened.error().message(), *c.refuse_entry) << c.name;
        }
        // The entry goes through the trader; the exits are linked to it in the simulated
        // trader as they are placed there.
        EXPECT_EQ(trader->placed, std::vector<OrderRequest>{c.requests.front()}) << c.name;
        using Exit = std::tuple<OrderSide, OrderType, double, double, bool>;
        std::vector<Exit> exits, expected_exits;
        for (std::size_t i = 1; i < c.requests.size(); ++i) {
            const auto& r = c.requests[i];
            expected_exits.emplace_back(r.side, r.order_type, r.quantity, r.price, r.reduce_only);
        }
        std::vector<zv_core::UnifiedOrderUpdate> created;
        while (auto update = updates.try_recv())
            if (update->status == zv_core::OrderStatus::Created) created.push_back(std::move(*update));
        for (const auto& u : created)
            if (u.is_reduce_only) exits.emplace_back(u.side, u.order_type, u.size, u.price, u.is_reduce_only);
        EXPECT_EQ(exits, expected_exits) << c.name;
        const auto& linked = trader->inner().associated_orders();
        ASSERT_EQ(linked.size(), c.linked_pairs) << c.name;
        if (c.linked_pairs == 0) continue;
        const auto& pool = this->pool();
        // The pair names the exit orders; the entry's id comes back. (The sell's entry closed the
        // long before it, so its stop loss had nothing to exit and went at once, with its pair.)
        const auto& pair = linked.back();
        EXPECT_EQ(pair.limit_order_id.has_value(), c.take_profit.has_value()) << c.name;
        EXPECT_TRUE(pair.stop_order_id) << c.name;
        EXPECT_TRUE(pool.contains(*pair.stop_order_id)) << c.name;
        EXPECT_NE(opened->client_order_id.value, *pair.stop_order_id) << c.name;
    }
}

TEST_F(BacktestStrategyTest, ATakeProfitThatCannotTradeRefusesTheWholeOpen) {
    auto opened = run(strategy->open(kBybit, kBtc, OrderSide::Buy, 2, false, {}, std::nan(""), 90));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "Take profit price must be a finite number, got NaN");
    EXPECT_TRUE(trader->placed.empty());  // not even the entry
    EXPECT_TRUE(trader->inner().associated_orders().empty());
}

// Over a trader that places the exits as plain orders, an exit can be refused after its entry was
// placed: what of the bracket still rests is withdrawn, each with its update, and the error says
// what stands.
TEST_F(BacktestStrategyTest, AnExitRefusedAfterItsEntryWithdrawsWhatRestsOfTheBracket) {
    struct Case {
        const char* name;
        std::optional<double> limit;
        std::string error;  // before the entry's id
        std::string stands;
        double long_after;
        std::size_t cancelled_updates;
    };
    const std::vector<Case> cases = {
        {"a resting entry whose take profit has no position to reduce", 95,
         "A reduce-only Sell order of BTC/USDT has no position to reduce: the position is flat (the bracket was "
         "withdrawn: its entry ",
         " had not filled and was cancelled with the bracket)", 0, 1},
        // The bracket's stop loss rises by the entry's side, which a plain stop order keeps.
        {"a filled entry whose stop loss is past its trigger", {},
         "A Sell stop order of BTC/USDT rising to 90 would trigger at once: the last price 100 is at or above its "
         "trigger (the bracket was withdrawn: its entry ",
         " filled and its position is open without the bracket's exits; any exit placed already was cancelled)", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        trader->local = false;
        auto updates = trader->inner().watch_order_updates();
        auto opened = run(strategy->open(kBybit, kBtc, OrderSide::Buy, 1, false, c.limit, 110, 90));
        ASSERT_FALSE(opened);
        std::vector<zv_core::UnifiedOrderUpdate> sent;
        while (auto update = updates.try_recv()) sent.push_back(std::move(*update));
        ASSERT_FALSE(sent.empty());
        const std::string& entry_id = sent.front().client_order_id;  // the entry's Created update
        EXPECT_EQ(opened.error().message(), c.error + entry_id + c.stands);
        EXPECT_TRUE(pool().empty());
        EXPECT_TRUE(trader->inner().stop_orders().at(kBtc).empty());
        EXPECT_EQ(trader->inner().position_now(kBtc)->long_.quantity, c.long_after);
        EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                                [](const auto& u) { return u.status == zv_core::OrderStatus::Cancelled; }),
                  c.cancelled_updates);
    }
}

TEST_F(BacktestStrategyTest, CloseSendsAReduceOnlyMarketOrderForTheOpenSide) {
    ASSERT_TRUE(run(strategy->order(params(OrderSide::Buy, 2))));
    feed(1, 100);  // fills the buy: long 2
    trader->placed.clear();

    struct Case {
        const char* name;
        OrderSide side;
        double quantity;
        bool hedge;
        std::size_t orders;  // closing orders placed
    };
    base::log::ScopedCapture capture;
    for (const auto& c : std::vector<Case>{{"hedge mode, no short side", OrderSide::Sell, 2, true, 0},
                                           {"one-way, part of the long", OrderSide::Buy, 1, false, 1}}) {
        trader->placed.clear();
        capture->clear();
        ASSERT_TRUE(run(strategy->close(c.side, kBybit, kBtc, c.quantity, c.hedge))) << c.name;
        ASSERT_EQ(trader->placed.size(), c.orders) << c.name;
        if (c.orders) {
            EXPECT_EQ(trader->placed[0], expected(OrderSide::Sell, OrderType::market(), 1, 100, true, {})) << c.name;
        } else {
            EXPECT_EQ(capture->messages("korvane::strategy::common"),
                      std::vector<std::string>{"Attempted call to strategy.close() with no position to close."})
                << c.name;
        }
    }
}

// A live close reads the exchange's position and sends no more than it holds: the held quantity
// when the asked one is the same amount on the quantity grid (arithmetic noise of a close
// sized by subtraction), else the smaller of the two. A spot market holds no position: refused,
// nothing sent.
TEST_F(LiveStrategyTest, ALiveCloseSendsNoMoreThanTheExchangeHolds) {
    trader->local = false;
    struct Case {
        const char* name;
        Exchange exchange;
        OrderSide side;
        trader::Position held;
        double asked;
        double sent;        // 0: nothing sent
        std::string error;  // when not empty, the close fails with it
    };
    const auto long_of = [](double quantity) { return trader::Position{kBtc, {quantity, 100}, {}}; };
    const auto short_of = [](double quantity) { return trader::Position{kBtc, {}, {quantity, 100}}; };
    const std::vector<Case> cases = {
        {"more than the long", kBybit, OrderSide::Buy, long_of(0.01), 0.05, 0.01, ""},
        {"part of the long", kBybit, OrderSide::Buy, long_of(0.3), 0.1, 0.1, ""},
        {"the long, sized by arithmetic", kBybit, OrderSide::Buy, long_of(0.2), 0.3 - 0.1, 0.2, ""},
        {"the long, sized by multiplication", kBybit, OrderSide::Buy, long_of(2.1), 0.7 * 3, 2.1, ""},
        {"more than the short", kBybit, OrderSide::Sell, short_of(2), 5, 2, ""},
        {"a spot market", Exchange::BybitSpot, OrderSide::Buy, long_of(1), 1, 0,
         "close() is for positions: bybit_spot is a spot market, which holds coins, not positions; sell or buy back "
         "BTC/USDT with open() or order()"},
        {"a spot market on margin", Exchange::OkxSpotMargin, OrderSide::Sell, short_of(1), 1, 0,
         "close() is for positions: okx_spot_margin is a spot market, which holds coins, not positions; sell or buy "
         "back BTC/USDT with open() or order()"},
    };
    for (const auto& c : cases) {
        trader->placed.clear();
        trader->held = c.held;
        auto closed = run(strategy->close(c.side, c.exchange, kBtc, c.asked, false));
        if (!c.error.empty()) {
            ASSERT_FALSE(closed) << c.name;
            EXPECT_EQ(closed.error().message(), c.error) << c.name;
            EXPECT_TRUE(trader->placed.empty()) << c.name;
            continue;
        }
        ASSERT_TRUE(closed) << c.name << ": " << closed.error().message();
        ASSERT_EQ(trader->placed.size(), 1u) << c.name;
        const OrderRequest& order = trader->placed[0];
        EXPECT_EQ(order.side, opposite(c.side)) << c.name;
        EXPECT_EQ(order.order_type, OrderType::market()) << c.name;
        EXPECT_TRUE(order.reduce_only) << c.name;
        EXPECT_EQ(order.quantity, c.sent) << c.name;
    }
}

// The closing order for each shape of history, one-way and hedged: the whole order, the open
// quantity it closes, or why there is none.
TEST_F(BacktestStrategyTest, TheClosingOrderNamesThePositionOnItsSide) {
    using trader::Trade;
    using trader::TradeType;
    auto trade = [](OrderSide side, double quantity, std::int64_t at, TradeType type = TradeType::Open) {
        return Trade{quantity, side, 100.0, trader::testing::kStartMillis + at, type};
    };
    struct Case {
        const char* name;
        std::vector<Trade> history;
        OrderSide side;
        bool hedge;
        std::optional<double> open_quantity;  // nothing: no closing order, the missing position logged
        std::string error;                    // when not empty, closing fails with it
    };
    const std::vector<Trade> long_then_short{trade(OrderSide::Buy, 3, 0), trade(OrderSide::Sell, 1, 1)};
    const std::vector<Case> cases = {
        {"no trades", {}, OrderSide::Buy, false, {}, ""},
        {"one-way long", {trade(OrderSide::Buy, 2, 0)}, OrderSide::Buy, false, 2, ""},
        {"one-way long, netted", long_then_short, OrderSide::Buy, false, 2, ""},
        {"one-way short", {trade(OrderSide::Sell, 1.5, 0)}, OrderSide::Sell, false, 1.5, ""},
        {"one-way flat",
         {trade(OrderSide::Buy, 2, 0), trade(OrderSide::Sell, 2, 1, TradeType::Close)},
         OrderSide::Buy, false, {}, ""},
        {"one-way, the other side", {trade(OrderSide::Buy, 2, 0)}, OrderSide::Sell, false, {},
         "Cannot close a Sell position of BTC/USDT: the open position is Buy 2"},
        {"hedged long beside a short", long_then_short, OrderSide::Buy, true, 3, ""},
        {"hedged short beside a long", long_then_short, OrderSide::Sell, true, 1, ""},
        {"hedged, no short", {trade(OrderSide::Buy, 2, 0)}, OrderSide::Sell, true, {}, ""},
        {"hedged lone short", {trade(OrderSide::Sell, 1, 0)}, OrderSide::Sell, true, 1, ""},
        {"hedged, no trades", {}, OrderSide::Sell, true, {}, ""},
    };
    base::log::ScopedCapture capture;
    for (const auto& c : cases) {
        trader->state_mut(kBybit).trades.at(kBtc) = c.history;
        capture->clear();
        auto closing = closing_order(*strategy, c.side, kBybit, kBtc, 0.5, c.hedge);
        if (!c.error.empty()) {
            ASSERT_FALSE(closing) << c.name;
            EXPECT_EQ(closing.error().message(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(closing) << c.name << ": " << closing.error().message();
        ASSERT_EQ(closing->has_value(), c.open_quantity.has_value()) << c.name;
        EXPECT_EQ(capture->messages("korvane::strategy::common").size(), c.open_quantity ? 0u : 1u) << c.name;
        if (!c.open_quantity) continue;
        const OrderParams expected_order{opposite(c.side), 0.5, std::nullopt, std::nullopt, true,
                                         kBtc,             kBybit, c.hedge,   std::nullopt};
        EXPECT_EQ((*closing)->order, expected_order) << c.name << "\n" << (*closing)->order.debug();
        EXPECT_EQ((*closing)->open_quantity, *c.open_quantity) << c.name;
    }
    auto outside = closing_order(*strategy, OrderSide::Buy, kBybit, CurrencyPair("DOGE", "USDT"), 1, false);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().message(), "No trade history for symbol DOGE/USDT: it is not among the run's topics");
}

// The linked pair names exactly the exit orders resting in the pool.
TEST_F(BacktestStrategyTest, OpenLinksTheIdsOfTheExitOrdersItPlaced) {
    auto opened = run(strategy->open(kBybit, kBtc, OrderSide::Buy, 2, false, {}, 110, 90));
    ASSERT_TRUE(opened);
    const auto& linked = trader->inner().associated_orders();
    ASSERT_EQ(linked.size(), 1u);
    std::optional<std::string> take_profit, stop_loss;
    for (const auto& [id, entry] : pool()) {
        const auto& request = entry.associated_order_param;
        if (!request.reduce_only) continue;
        (request.order_type.kind() == Kind::Limit ? take_profit : stop_loss) = id;
    }
    ASSERT_TRUE(take_profit && stop_loss);
    EXPECT_EQ(linked.back().limit_order_id, take_profit);
    EXPECT_EQ(linked.back().stop_order_id, stop_loss);
}

TEST_F(BacktestStrategyTest, AFullCloseWithdrawsTheOrdersThatWereReducingThePosition) {
    ASSERT_TRUE(run(strategy->order(params(OrderSide::Buy, 2))));
    feed(1, 100);
    auto resting = run(strategy->order(params(OrderSide::Buy, 1, 80)));                                     // kept
    auto exit = run(strategy->order(params(OrderSide::Sell, 2, 130, {}, true)));                            // withdrawn
    auto stop = run(strategy->order(params(OrderSide::Sell, 2, {}, StopParams{70, Direction::Down}, true)));  // withdrawn
    ASSERT_TRUE(resting && exit && stop);
    const double balance_before = trader->state(kBybit).available_balances.back().value;

    // A refused close changes nothing.
    trader->refuse_next = "exchange down";
    auto refused = run(strategy->close(OrderSide::Buy, kBybit, kBtc, 2, false));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "exchange down");
    EXPECT_EQ(pool().size(), 3u);

    ASSERT_TRUE(run(strategy->close(OrderSide::Buy, kBybit, kBtc, 2, false)));
    std::vector<std::string> kept;
    for (const auto& [id, entry] : pool())
        if (entry.associated_order_param.order_type.kind() != Kind::Market) kept.push_back(id);
    EXPECT_EQ(kept, std::vector<std::string>{resting->client_order_id.value});
    EXPECT_TRUE(trader->inner().stop_orders().at(kBtc).empty());
    // The sale of 2 at 100 came in; the resting buy keeps its reservation.
    EXPECT_EQ(trader->state(kBybit).available_balances.back().value, balance_before + 200);
}

TEST_F(BacktestStrategyTest, CloseFailsForASymbolOutsideTheRun) {
    auto closed = run(strategy->close(OrderSide::Buy, kBybit, CurrencyPair("DOGE", "USDT"), 1, false));
    ASSERT_FALSE(closed);
    EXPECT_NE(closed.error().message().find("DOGE/USDT"), std::string::npos);
    auto price = strategy->get_current_price(kBybit, CurrencyPair("DOGE", "USDT"));
    ASSERT_FALSE(price);
    EXPECT_TRUE(price.error().message().starts_with(
        "[Runtime: CurrentPrice] Failed to retreve market data due to unrecgonized symbol"));
    // The run's candles come from Bybit: OKX's market has none.
    auto okx = strategy->get_current_price(Exchange::OkxLinear, kBtc);
    ASSERT_FALSE(okx);
    EXPECT_TRUE(okx.error().message().starts_with("No market data for symbol BTC/USDT on okx_linear")) << okx.error().message();
}

TEST_F(BacktestStrategyTest, PerformanceListsEverySymbolWithItsTrades) {
    auto before = strategy->performance();
    ASSERT_TRUE(before);
    EXPECT_EQ(before->trades.size(), 1u);
    EXPECT_TRUE(before->trades.at(kBtc).empty());
    ASSERT_TRUE(run(strategy->order(params(OrderSide::Buy, 2))));
    feed(1, 100);
    auto after = strategy->performance();
    ASSERT_EQ(after->trades.at(kBtc).size(), 1u);
    EXPECT_EQ(after->trades.at(kBtc)[0].quantity, 2);

    trader->local = false;  // a handler over another trader stops instead of guessing
    EXPECT_THROW((void)strategy->performance(), base::Defect);
}


// The in-place forms and the task forms, each on its own simulated trader fed the same candles:
// every step gives the expected answer and leaves the same account behind in both.
TEST(BacktestStrategyAtOnce, EveryOrderOperationAnswersAsItsTaskDoes) {
    struct Twin {
        trader::testing::FakeSymbols symbols;
        trader::LocalTrader* trader = nullptr;
        std::unique_ptr<BacktestStrategy> strategy;
        std::vector<std::string> ids;  // of every order placed, in turn
    };
    auto make_twin = [](Twin& twin) {
        auto params = trader::testing::config_for({"candles-1m-BTC/USDT-bybit"});
        auto local = run(trader::LocalTrader::create(params, twin.symbols));
        ASSERT_TRUE(local);
        twin.trader = local->get();
        auto built = run(BacktestStrategy::create(params, std::move(*local)));
        ASSERT_TRUE(built);
        twin.strategy = std::move(*built);
    };
    Twin by_task, at_once;
    make_twin(by_task);
    make_twin(at_once);

    using Answer = std::function<std::string(Twin&, bool now)>;
    auto text = [](Twin& twin, const auto& outcome) -> std::string {
        if (!outcome) return "error: " + outcome.error().message();
        if constexpr (std::is_same_v<std::decay_t<decltype(*outcome)>, TraderOrderResponse>) {
            twin.ids.push_back(outcome->client_order_id.value);
            return "placed";
        }
        return "ok";
    };
    auto open = [&](OrderSide side, double quantity, std::optional<double> limit, std::optional<double> take_profit,
                    std::optional<double> stop_loss, CurrencyPair symbol = kBtc) -> Answer {
        return [=](Twin& twin, bool now) {
            auto& s = *twin.strategy;
            return text(twin, now ? *s.open_now(kBybit, symbol, side, quantity, false, limit, take_profit, stop_loss)
                                  : run(s.open(kBybit, symbol, side, quantity, false, limit, take_profit, stop_loss)));
        };
    };
    auto order = [&](OrderParams order) -> Answer {
        return [=](Twin& twin, bool now) {
            return text(twin, now ? *twin.strategy->order_now(order) : run(twin.strategy->order(order)));
        };
    };
    auto cancel = [&](std::optional<std::size_t> placed) -> Answer {
        return [=](Twin& twin, bool now) {
            const std::string id = placed ? twin.ids.at(*placed) : "no-such-order";
            auto& s = *twin.strategy;
            return text(twin, now ? *s.cancel_now(kBybit, kBtc, id) : run(s.cancel(kBybit, kBtc, id)));
        };
    };
    auto close = [&](OrderSide side, double quantity, bool hedge = false) -> Answer {
        return [=](Twin& twin, bool now) {
            auto& s = *twin.strategy;
            return text(twin, now ? *s.close_now(side, kBybit, kBtc, quantity, hedge)
                                  : run(s.close(side, kBybit, kBtc, quantity, hedge)));
        };
    };
    const std::string placed = "placed", ok = "ok";
    struct Step {
        const char* name;
        Answer answer;
        std::string expected;
        double expected_long;
        std::size_t expected_pool;
        std::optional<double> then_close;  // a candle fed after the step
    };
    const std::vector<Step> steps = {
        {"close with nothing open", close(OrderSide::Buy, 1), ok, 0, 0, {}},
        {"open with both exits", open(OrderSide::Buy, 2, {}, 110, 90), placed, 2, 2, 100},
        {"open a resting limit", open(OrderSide::Buy, 1, 80, {}, {}), placed, 2, 3, {}},
        {"open an unknown symbol", open(OrderSide::Buy, 1, {}, {}, {}, CurrencyPair("DOGE", "USDT")),
         "error: No market data for symbol DOGE/USDT: it is not among the run's topics", 2, 3, {}},
        {"order a stop-limit", order(params(OrderSide::Buy, 1, 98, StopParams{104, Direction::Up})), placed, 2, 4, {}},
        {"order a stop-market", order(params(OrderSide::Buy, 1, {}, StopParams{105, Direction::Up}, false)), placed, 2, 5, {}},
        {"order a reduce-only limit", order(params(OrderSide::Sell, 1, 130, {}, true)), placed, 2, 6, {}},
        {"cancel the resting limit", cancel(3), placed, 2, 5, {}},
        {"cancel an unknown order", cancel({}),
         "error: Failed to find order with ClientOrderId(\"no-such-order\") in the order pool", 2, 5, {}},
        {"close the wrong side", close(OrderSide::Sell, 1),
         "error: Cannot close a Sell position of BTC/USDT: the open position is Buy 2", 2, 5, {}},
        {"close part of the long", close(OrderSide::Buy, 1), ok, 1, 5, 101},
        {"close the missing short in hedge mode", close(OrderSide::Sell, 1, true), ok, 1, 5, 102},
        // A full close withdraws all but the reduce-only limit orders.
        {"close the rest", close(OrderSide::Buy, 1), ok, 0, 2, 103},
    };
    int minute = 0;
    for (Twin* twin : {&by_task, &at_once})
        ASSERT_TRUE(twin->trader->update_now(kBybit, trader::testing::candle(minute, 100, 100, 100), kBtc));
    for (const auto& step : steps) {
        base::log::ScopedCapture capture;
        EXPECT_EQ(step.answer(by_task, false), step.expected) << step.name;
        const auto task_log = capture->messages("korvane::strategy::common");
        capture->clear();
        EXPECT_EQ(step.answer(at_once, true), step.expected) << step.name;
        EXPECT_EQ(capture->messages("korvane::strategy::common").size(), task_log.size()) << step.name;
        if (step.then_close) {
            ++minute;
            const double close_price = *step.then_close;
            for (Twin* twin : {&by_task, &at_once})
                ASSERT_TRUE(twin->trader->update_now(
                    kBybit, trader::testing::candle(minute, close_price, close_price, close_price), kBtc));
        }
        for (Twin* twin : {&by_task, &at_once}) {
            EXPECT_EQ(twin->trader->position_now(kBtc)->long_.quantity, step.expected_long) << step.name;
            EXPECT_EQ(twin->trader->order_pools().at(kBtc).size(), step.expected_pool) << step.name;
        }
        EXPECT_EQ(at_once.trader->position_now(kBtc).value(), by_task.trader->position_now(kBtc).value())
            << step.name;
        EXPECT_EQ(at_once.trader->available_balance_now().value(), by_task.trader->available_balance_now().value())
            << step.name;
        EXPECT_EQ(at_once.trader->associated_orders().size(), by_task.trader->associated_orders().size())
            << step.name;
        EXPECT_EQ(at_once.trader->state(kBybit).active_orders->snapshot().size(),
                  by_task.trader->state(kBybit).active_orders->snapshot().size())
            << step.name;
    }
    EXPECT_EQ(at_once.ids.size(), by_task.ids.size());
}

}  // namespace
}  // namespace korvane::strategy
