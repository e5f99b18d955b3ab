// Money and positions of whole backtests through the backtest handler and the simulated trader:
// hand-computed scenarios (candles in, trades and balance out), and random order flows checked
// after every step against books kept independently from the trade list.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "base/decimal.hpp"
#include "base/text/number.hpp"
#include "korvane/strategy/backtest_strategy.hpp"
#include "korvane/strategy/common.hpp"
#include "korvane/trader/simulated/execution_steps.hpp"
#include "korvane/trader/simulated/trader_fixture.hpp"

namespace korvane::strategy {
namespace {

using trader::testing::kBtc;
using trader::testing::kMinute;
using trader::testing::kStartMillis;
using zv_core::Direction;
constexpr auto kBybit = Exchange::BybitLinear;

template <class T>
T run(base::async::Task<T> task) {
    return base::async::block_on(std::move(task));
}

base::Decimal dec(double value) { return base::Decimal::from_f64(value).value(); }

/// A backtest of BTC/USDT: the handler, its simulated trader and the fills it broadcast.
class Backtest {
public:
    explicit Backtest(double capital) {
        auto params = trader::testing::config_for({"candles-1m-BTC/USDT-bybit"}, capital);
        auto local = run(trader::LocalTrader::create(params, symbols_));
        EXPECT_TRUE(local);
        trader = local->get();
        updates.emplace(trader->watch_order_updates());
        auto built = run(BacktestStrategy::create(params, std::move(*local)));
        EXPECT_TRUE(built);
        strategy = std::move(*built);
    }

    /// A candle that opens where the last one closed (within its own range).
    void candle(int minute, double close, double low, double high) {
        bar(minute, std::isnan(close_) ? close : std::clamp(close_, low, high), high, low, close);
    }
    void bar(int minute, double open, double high, double low, double close) {
        auto fed = trader->update_now(kBybit, trader::testing::ohlc(minute, open, high, low, close), kBtc);
        ASSERT_TRUE(fed) << fed.error().message();
        open_ = open, low_ = low, high_ = high, close_ = close, minute_ = minute;
    }
    OrderOutcome open(OrderSide side, double quantity, std::optional<double> limit, std::optional<double> take_profit,
                      std::optional<double> stop_loss) {
        return run(strategy->open(kBybit, kBtc, side, quantity, false, limit, take_profit, stop_loss));
    }
    OrderOutcome order(OrderSide side, double quantity, std::optional<double> limit = {},
                       std::optional<StopParams> stop = {}, bool reduce = false,
                       std::optional<double> market_price = {}, bool hedge = false) {
        return run(strategy->order(OrderParams{side, quantity, limit, stop, reduce, kBtc, kBybit, hedge, market_price}));
    }
    std::string id_of(const OrderOutcome& placed) {
        EXPECT_TRUE(placed) << (placed ? "" : placed.error().message());
        return placed ? placed->client_order_id.value : "";
    }

    double balance() const { return trader->state(kBybit).available_balances.back().value; }
    const std::vector<trader::Trade>& trades() const { return trader->state(kBybit).trades.at(kBtc); }
    const trader::OrderPool& pool() const { return trader->order_pools().at(kBtc); }
    trader::Position position() const { return trader::position_from_trades(trader->state(kBybit), kBtc).value(); }

    trader::testing::FakeSymbols symbols_;
    trader::LocalTrader* trader = nullptr;
    std::unique_ptr<BacktestStrategy> strategy;
    std::optional<trader::Stream<zv_core::UnifiedOrderUpdate>> updates;
    double open_ = 0, low_ = 0, high_ = 0, close_ = std::nan("");
    int minute_ = 0;
};

struct ExpectedTrade {
    OrderSide side;
    double quantity;
    double price;
    int minute;
    bool operator==(const ExpectedTrade&) const = default;
};

void PrintTo(const ExpectedTrade& t, std::ostream* out) {
    *out << zv_core::as_str(t.side) << ' ' << t.quantity << " @" << t.price << " minute " << t.minute;
}

const char* kind_name(const zv_core::OrderType& type) {
    switch (type.kind()) {
        case zv_core::OrderType::Kind::Market: return "Market";
        case zv_core::OrderType::Kind::Limit: return "Limit";
        case zv_core::OrderType::Kind::StopMarket: return "StopMarket";
        case zv_core::OrderType::Kind::StopLimit: return "StopLimit";
        default: return "other";
    }
}

std::vector<ExpectedTrade> trades_of(const Backtest& b) {
    std::vector<ExpectedTrade> out;
    for (const auto& t : b.trades())
        out.push_back({t.side, t.quantity, t.entry_price, static_cast<int>((t.entry_time - kStartMillis) / kMinute)});
    return out;
}

TEST(BacktestAccounting, ScenariosEndWithHandComputedTradesAndBalances) {
    using S = OrderSide;
    struct Case {
        const char* name;
        std::function<void(Backtest&)> script;
        std::vector<ExpectedTrade> trades;
        double balance;
        std::size_t resting;  // orders left in the pool
    };
    const std::vector<Case> cases = {
        {"a bracket's take profit waits for its limit entry",
         [](Backtest& b) {
             ASSERT_TRUE(run(b.strategy->open(kBybit, kBtc, S::Buy, 1, false, 95, 110, 90)));
             b.candle(1, 110, 105, 112);  // the take profit is touched before the entry
             b.candle(2, 96, 94, 99);     // the entry fills
             b.candle(3, 111, 100, 112);  // the take profit fills; its stop loss goes
         },
         {{S::Buy, 1, 95, 2}, {S::Sell, 1, 110, 3}},
         10'015,
         0},
        {"a bracket's stop loss waits for its limit entry",
         [](Backtest& b) {
             ASSERT_TRUE(run(b.strategy->open(kBybit, kBtc, S::Buy, 1, false, 95, 120, 90)));
             b.candle(1, 100, 89, 101);  // reaches the stop loss and the entry
             b.candle(2, 89, 88, 96);    // the stop loss fires at its trigger
         },
         {{S::Buy, 1, 95, 1}, {S::Sell, 1, 90, 2}},
         9'995,
         0},
        {"closing the side that is not open is refused",
         [](Backtest& b) {
             b.id_of(b.order(S::Sell, 2));
             auto closed = run(b.strategy->close(S::Buy, kBybit, kBtc, 2, false));
             ASSERT_FALSE(closed);
             EXPECT_EQ(closed.error().message(), "Cannot close a Buy position of BTC/USDT: the open position is Sell 2");
             b.candle(1, 100, 99, 101);
         },
         {{S::Sell, 2, 100, 0}},
         9'800,
         0},
        {"a reduce-only order on the side of the position is refused",
         [](Backtest& b) {
             b.id_of(b.order(S::Sell, 2));  // short 2 at 100
             auto refused = b.order(S::Sell, 1, 104, {}, true);
             ASSERT_FALSE(refused);
             EXPECT_EQ(refused.error().message(),
                       "A reduce-only Sell order of BTC/USDT has no position to reduce: the open position is Sell 2");
             b.candle(1, 100, 99, 105);
             b.id_of(b.order(S::Buy, 3));  // closes the short, long 1
             b.candle(2, 104, 100, 105);   // nothing is left to close it
         },
         {{S::Sell, 2, 100, 0}, {S::Buy, 3, 100, 1}},
         9'900,
         0},
        {"a reduce-only order larger than the position closes the position only",
         [](Backtest& b) {
             b.id_of(b.order(S::Buy, 1));
             b.id_of(b.order(S::Sell, 2, 105, {}, true));
             b.candle(1, 104, 100, 106);
         },
         {{S::Buy, 1, 100, 0}, {S::Sell, 1, 105, 1}},
         10'005,
         0},
        {"a stop entry settles at its trigger",
         [](Backtest& b) {
             b.id_of(b.order(S::Buy, 1, {}, StopParams{103, Direction::Up}));
             b.candle(1, 104, 99, 104);
             b.id_of(b.order(S::Sell, 1, {}, {}, false, 103));
         },
         {{S::Buy, 1, 103, 1}, {S::Sell, 1, 103, 1}},
         10'000,
         0},
        {"a market price round trip leaves the balance where it was",
         [](Backtest& b) {
             b.id_of(b.order(S::Buy, 1, {}, {}, false, 110));
             b.id_of(b.order(S::Sell, 1, {}, {}, false, 110));
         },
         {{S::Buy, 1, 110, 0}, {S::Sell, 1, 110, 0}},
         10'000,
         0},
        {"a short's take profit fills when the low reaches it",
         [](Backtest& b) {
             b.id_of(b.order(S::Sell, 1));
             b.id_of(b.order(S::Buy, 1, 90, {}, true));
             b.candle(1, 92, 88, 95);
         },
         {{S::Sell, 1, 100, 0}, {S::Buy, 1, 90, 1}},
         10'010,
         0},
        {"a reduce-only limit marketable when placed fills at once at the last price",
         [](Backtest& b) {
             b.id_of(b.order(S::Buy, 1));
             b.id_of(b.order(S::Sell, 1, 90, {}, true));
             b.candle(1, 100, 95, 102);
         },
         {{S::Buy, 1, 100, 0}, {S::Sell, 1, 100, 0}},
         10'000,
         0},
        {"a short grown at two prices pays back exactly its cost's share when partly closed",
         [](Backtest& b) {
             b.id_of(b.order(S::Sell, 1));                         // short 1 at 100
             b.id_of(b.order(S::Sell, 2, {}, {}, false, 101));     // short 3, cost 302
             b.id_of(b.order(S::Buy, 1, {}, {}, false, 99));       // a third of 302 is 100.66666667
         },
         {{S::Sell, 1, 100, 0}, {S::Sell, 2, 101, 0}, {S::Buy, 1, 99, 0}},
         9'800.33333334,  // 10'000 - 302 + 2 x 100.66666667 - 99
         0},
        {"closing that short in two steps returns the balance its prices give",
         [](Backtest& b) {
             b.id_of(b.order(S::Sell, 1));
             b.id_of(b.order(S::Sell, 2, {}, {}, false, 101));
             b.id_of(b.order(S::Buy, 1, {}, {}, false, 99));
             b.id_of(b.order(S::Buy, 2, {}, {}, false, 99));
         },
         {{S::Sell, 1, 100, 0}, {S::Sell, 2, 101, 0}, {S::Buy, 1, 99, 0}, {S::Buy, 2, 99, 0}},
         10'005,
         0},
        {"limit fills carry the candle they filled in",
         [](Backtest& b) {
             b.id_of(b.order(S::Buy, 1, 95));
             b.candle(1, 98, 96, 99);
             b.candle(2, 96, 94, 97);
             b.id_of(b.order(S::Sell, 1, 100));
             b.candle(3, 100, 96, 101);
         },
         {{S::Buy, 1, 95, 2}, {S::Sell, 1, 100, 3}},
         10'005,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Backtest b(10'000);
        b.candle(0, 100, 100, 100);
        c.script(b);
        EXPECT_EQ(trades_of(b), c.trades);
        EXPECT_EQ(b.balance(), c.balance);
        EXPECT_EQ(b.pool().size(), c.resting);
    }
}

// Each case starts after a candle (open 100, high 100.5, low 99.5, close 100); bars are given as
// open, high, low, close. The trades, their minutes and the final balance are computed by hand.
TEST(BacktestAccounting, FillsFollowPlacementGapsAndTheirPositions) {
    using S = OrderSide;
    struct Case {
        const char* name;
        std::function<void(Backtest&)> script;
        std::vector<ExpectedTrade> trades;
        double balance;
        std::size_t resting;
        double capital = 10'000;
        std::optional<std::vector<std::string>> cancelled = std::nullopt;  // the Cancelled updates, in order
    };
    const std::vector<Case> cases = {
        {"a bracket placed on a long takes profit only after its own entry fills",
         [](Backtest& b) {
             b.id_of(b.order(S::Buy, 1));
             ASSERT_TRUE(b.open(S::Buy, 1, 97, 99.5, 90));  // the take profit is marketable now
             b.bar(1, 99, 99.5, 96.5, 98);                   // the entry fills; too early for its exits
             b.bar(2, 98, 100, 97.5, 99.8);                  // the take profit, at its price
         },
         {{S::Buy, 1, 100, 0}, {S::Buy, 1, 97, 1}, {S::Sell, 1, 99.5, 2}},
         9'902.5,
         0,
         10'000,
         std::vector<std::string>{"Sell StopMarket 1"}},
        {"a market bracket's take profit waits for the next candle and takes its stop loss along",
         [](Backtest& b) {
             ASSERT_TRUE(b.open(S::Buy, 1, {}, 100.1, 95));
             b.bar(1, 100, 100.4, 99.8, 100.2);  // the take profit, at its price
             b.id_of(b.order(S::Buy, 1));
             b.bar(2, 100.2, 100.3, 94, 95);  // no stop loss is left to close the new long
         },
         {{S::Buy, 1, 100, 0}, {S::Sell, 1, 100.1, 1}, {S::Buy, 1, 100.2, 1}},
         9'899.9,
         0,
         10'000,
         std::vector<std::string>{"Sell StopMarket 1"}},
        {"a long's bracket with its exits swapped is refused whole",
         [](Backtest& b) {
             auto refused = b.open(S::Buy, 1, {}, 90, 110);
             ASSERT_FALSE(refused);
             EXPECT_EQ(refused.error().message(),
                       "The take profit 90 of a Buy bracket of BTC/USDT must be above its entry price 100");
             b.id_of(b.order(S::Buy, 1));
             b.bar(1, 100, 111, 89, 96);  // nothing closes the long
         },
         {{S::Buy, 1, 100, 0}},
         9'900,
         0,
         10'000,
         std::vector<std::string>{}},
        {"a buy stop that falls to its trigger goes onto the tick below it",
         [](Backtest& b) {
             b.id_of(b.order(S::Buy, 1, {}, StopParams{95.004, Direction::Down}));  // at 95
             b.bar(1, 99, 99.5, 95.01, 96);  // above the trigger
             b.bar(2, 95.5, 96, 94.9, 95.2);
         },
         {{S::Buy, 1, 95, 2}},
         9'905,
         0},
        {"a sell stop that rises to its trigger goes onto the tick above it",
         [](Backtest& b) {
             b.id_of(b.order(S::Sell, 1, {}, StopParams{104.996, Direction::Up}));  // at 105
             b.bar(1, 101, 104.99, 100, 104);  // below the trigger
             b.bar(2, 104.5, 105.5, 104, 105);
         },
         {{S::Sell, 1, 105, 2}},
         9'895,
         0},
        {"a bracket whose entry would close a short outlives that short",
         [](Backtest& b) {
             b.id_of(b.order(S::Sell, 1));
             ASSERT_TRUE(b.open(S::Buy, 1, 95, 105, 90));
             ASSERT_TRUE(run(b.strategy->close(S::Sell, kBybit, kBtc, 1, false)));
             b.bar(1, 100, 100.5, 94, 96);   // the entry opens a long
             b.bar(2, 96, 106, 95.5, 105);   // its take profit closes it
         },
         {{S::Sell, 1, 100, 0}, {S::Buy, 1, 100, 0}, {S::Buy, 1, 95, 1}, {S::Sell, 1, 105, 2}},
         10'010,
         0,
         10'000,
         std::vector<std::string>{"Sell StopMarket 1"}},
        {"a plain order on the other side stays when the position ends",
         [](Backtest& b) {
             b.id_of(b.order(S::Buy, 1));
             b.id_of(b.order(S::Sell, 1, 110));
             ASSERT_TRUE(run(b.strategy->close(S::Buy, kBybit, kBtc, 1, false)));
             b.bar(1, 100, 111, 99, 108);  // the sell limit opens a short
         },
         {{S::Buy, 1, 100, 0}, {S::Sell, 1, 100, 0}, {S::Sell, 1, 110, 1}},
         9'890,
         0,
         10'000,
         std::vector<std::string>{}},
        {"a buy stop that falls to its trigger waits for the price to come down",
         [](Backtest& b) {
             b.id_of(b.order(S::Buy, 1, {}, StopParams{95, Direction::Down}));
             b.bar(1, 100, 101, 99, 100);
             b.bar(2, 99, 99.5, 94, 96);
         },
         {{S::Buy, 1, 95, 2}},
         9'905,
         0},
        {"a sell stop that rises to its trigger waits for the price to come up",
         [](Backtest& b) {
             b.id_of(b.order(S::Sell, 1, {}, StopParams{103, Direction::Up}));
             b.bar(1, 100, 102, 99, 101);
             b.bar(2, 101, 104, 100.5, 103.5);
         },
         {{S::Sell, 1, 103, 2}},
         9'897,
         0},
        {"a reduce-only market order with nothing to reduce is refused",
         [](Backtest& b) {
             auto refused = b.order(S::Sell, 1, {}, {}, true);
             ASSERT_FALSE(refused);
             EXPECT_EQ(refused.error().message(),
                       "A reduce-only Sell order of BTC/USDT has no position to reduce: the position is flat");
             b.id_of(b.order(S::Buy, 1, 99));
             b.bar(1, 100, 100.5, 98.5, 99.5);
             b.bar(2, 99.5, 103, 99.5, 102.5);
         },
         {{S::Buy, 1, 99, 1}},
         9'901,
         0},
        {"stop triggers go onto the tick on the side that never fires early",
         [](Backtest& b) {
             b.id_of(b.order(S::Buy, 1, {}, StopParams{100.234, Direction::Up}));     // at 100.24
             b.id_of(b.order(S::Sell, 1, {}, StopParams{99.876, Direction::Down}));  // at 99.87
             b.bar(1, 100, 100.3, 99.8, 100.2);
         },
         {{S::Buy, 1, 100.24, 1}, {S::Sell, 1, 99.87, 1}},
         9'999.63,
         0},
        {"a bracket's stop loss is not triggered by the candle it was placed after",
         [](Backtest& b) {
             ASSERT_TRUE(b.open(S::Buy, 1, {}, 101, 99.6));
             b.bar(1, 100, 100.4, 99.8, 100.2);   // reaches neither exit
             b.bar(2, 100.2, 101.5, 100.1, 101.2);  // the take profit, at its price
         },
         {{S::Buy, 1, 100, 0}, {S::Sell, 1, 101, 2}},
         10'001,
         0},
        {"a buy stop inside the last candle's range waits for a later candle",
         [](Backtest& b) {
             b.id_of(b.order(S::Buy, 1, {}, StopParams{100.3, Direction::Up}));
             b.bar(1, 100, 100.2, 99.8, 100.1);
             b.bar(2, 100.1, 100.6, 100, 100.5);
         },
         {{S::Buy, 1, 100.3, 2}},
         9'899.7,
         0},
        {"a buy limit the market opens below fills at the open",
         [](Backtest& b) {
             b.id_of(b.order(S::Buy, 1, 95));
             b.bar(1, 92, 92, 90, 91);
         },
         {{S::Buy, 1, 92, 1}},
         9'908,
         0},
        {"a marketable buy limit fills at once at the last price",
         [](Backtest& b) {
             b.id_of(b.order(S::Buy, 1, 105));
             b.bar(1, 100, 101, 99, 100);
         },
         {{S::Buy, 1, 100, 0}},
         9'900,
         0},
        {"a buy stop the market opens above fills at the open",
         [](Backtest& b) {
             b.id_of(b.order(S::Buy, 1, {}, StopParams{103, Direction::Up}));
             b.bar(1, 105, 106, 104, 105);
         },
         {{S::Buy, 1, 105, 1}},
         9'895,
         0},
        {"a long's stop loss the price gaps through fills at the open",
         [](Backtest& b) {
             b.id_of(b.order(S::Buy, 1));
             b.id_of(b.order(S::Sell, 1, {}, StopParams{97, Direction::Down}, true));
             b.bar(1, 92, 92, 90, 91);
             b.bar(2, 95, 98, 95, 97);
         },
         {{S::Buy, 1, 100, 0}, {S::Sell, 1, 92, 1}},
         9'992,
         0},
        {"a cancelled bracket takes its exits along",
         [](Backtest& b) {
             const auto entry = b.id_of(b.open(S::Buy, 1, 97, 105, 85));
             ASSERT_TRUE(run(b.strategy->cancel(kBybit, kBtc, entry)));
             b.id_of(b.order(S::Buy, 1));
             b.bar(1, 100, 106, 99, 104);
         },
         {{S::Buy, 1, 100, 0}},
         9'900,
         0,
         10'000,
         std::vector<std::string>{"Buy Limit 1", "Sell Limit 1", "Sell StopMarket 1"}},
        {"close() takes the closed position's exits along",
         [](Backtest& b) {
             ASSERT_TRUE(b.open(S::Buy, 1, {}, 110, 90));
             ASSERT_TRUE(run(b.strategy->close(S::Buy, kBybit, kBtc, 1, false)));
             b.id_of(b.order(S::Buy, 1, 97));
             b.bar(1, 100, 111, 96, 108);
         },
         {{S::Buy, 1, 100, 0}, {S::Sell, 1, 100, 0}, {S::Buy, 1, 97, 1}},
         9'903,
         0},
        {"an exit that ends its position leaves the other orders alone",
         [](Backtest& b) {
             b.id_of(b.order(S::Buy, 1));
             b.id_of(b.order(S::Sell, 1, 105, {}, true));
             b.id_of(b.order(S::Sell, 1, 104, {}, true));
             b.id_of(b.order(S::Buy, 1, 95));
             b.bar(1, 100, 106, 99, 105);  // the first exit fills and ends the long; the second goes
             b.bar(2, 96, 96, 94, 95);     // the independent buy limit fills
         },
         {{S::Buy, 1, 100, 0}, {S::Sell, 1, 105, 1}, {S::Buy, 1, 95, 2}},
         9'910,
         0},
        {"a loss larger than the balance takes it below zero",
         [](Backtest& b) {
             b.id_of(b.order(S::Buy, 2));
             b.bar(1, 40, 40, 40, 40);
             b.id_of(b.order(S::Sell, 2));
         },
         {{S::Buy, 2, 100, 0}, {S::Sell, 2, 40, 1}},
         -20,
         0,
         100},
        {"a sell limit goes up to the tick, never below its price",
         [](Backtest& b) {
             b.id_of(b.order(S::Buy, 1));
             b.id_of(b.order(S::Sell, 1, 100.372, {}, true));  // rests at 100.38
             b.bar(1, 100, 100.375, 99.9, 100.2);
             b.bar(2, 100.2, 100.5, 100.1, 100.4);
         },
         {{S::Buy, 1, 100, 0}, {S::Sell, 1, 100.38, 2}},
         10'000.38,
         0},
        {"one candle reaching both exits fills the stop loss",
         [](Backtest& b) {
             ASSERT_TRUE(b.open(S::Buy, 1, {}, 105, 95));
             b.bar(1, 100, 106, 94, 100);
         },
         {{S::Buy, 1, 100, 0}, {S::Sell, 1, 95, 1}},
         9'995,
         0},
        {"a bracket's exits are active from the candle after their entry fills",
         [](Backtest& b) {
             ASSERT_TRUE(b.open(S::Buy, 1, 97, 105, 90));
             b.bar(1, 98, 106, 96, 104);  // the entry fills; its take profit is reached too early
             b.bar(2, 104, 104.5, 103, 104);
             b.bar(3, 104, 106, 103, 105);
         },
         {{S::Buy, 1, 97, 1}, {S::Sell, 1, 105, 3}},
         10'008,
         0},
        {"a stop-limit the market opens past rests as a limit from the next candle",
         [](Backtest& b) {
             b.id_of(b.order(S::Buy, 1, 101, StopParams{100.5, Direction::Up}));
             b.bar(1, 102, 103, 101.5, 102);  // triggered at the open 102, above its limit
             b.bar(2, 101.8, 102, 100.8, 101);
         },
         {{S::Buy, 1, 101, 2}},
         9'899,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Backtest b(c.capital);
        b.bar(0, 100, 100.5, 99.5, 100);
        c.script(b);
        EXPECT_EQ(trades_of(b), c.trades);
        EXPECT_EQ(b.balance(), c.balance);
        EXPECT_EQ(b.pool().size(), c.resting);
        EXPECT_TRUE(b.trader->stop_orders().at(kBtc).empty() || c.resting > 0);
        if (c.cancelled) {
            std::vector<std::string> cancelled;
            while (auto update = b.updates->try_recv())
                if (update->status == zv_core::OrderStatus::Cancelled)
                    cancelled.push_back(fmt::format("{} {} {}", zv_core::as_str(update->side), kind_name(update->order_type),
                                                    base::text::format_f64(update->size)));
            EXPECT_EQ(cancelled, *c.cancelled);
        }
    }
}

// A price that cannot trade, a bracket the exchange refuses or a stop already past its trigger
// is refused with a text naming it, and nothing is registered: no order, no update, no link.
TEST(BacktestAccounting, RefusedOrdersAndBracketsPlaceNothing) {
    using S = OrderSide;
    const struct {
        const char* name;
        std::function<OrderOutcome(Backtest&)> placing;
        const char* error;
    } cases[] = {
        {"open with a limit", [](Backtest& b) { return b.open(S::Buy, 1, -5, {}, {}); }, "Limit price must be above zero, got -5"},
        {"open with a take profit", [](Backtest& b) { return b.open(S::Buy, 1, {}, -5, {}); },
         "Take profit price must be above zero, got -5"},
        {"open with a stop loss", [](Backtest& b) { return b.open(S::Buy, 1, 95, 110, 0); },
         "Stop loss price must be above zero, got 0"},
        {"a limit order", [](Backtest& b) { return b.order(S::Buy, 1, -5); }, "Limit price must be above zero, got -5"},
        {"a limit order below the tick", [](Backtest& b) { return b.order(S::Buy, 1, 0.004); },
         "Limit price must be above zero, got 0.004"},
        {"a stop order", [](Backtest& b) { return b.order(S::Sell, 1, {}, StopParams{-5, Direction::Down}); },
         "Stop price must be above zero, got -5"},
        {"a market price", [](Backtest& b) { return b.order(S::Buy, 1, {}, {}, false, -5); },
         "Market price must be above zero, got -5"},
        // An exit price that is above zero but not on the tick: refused before the entry fills.
        {"a market short's take profit below the tick", [](Backtest& b) { return b.open(S::Sell, 1, {}, 0.004, 110); },
         "Limit price must be above zero, got 0.004"},
        {"a resting long's stop loss below the tick", [](Backtest& b) { return b.open(S::Buy, 1, 95, 110, 0.004); },
         "Stop price must be above zero, got 0.004"},
        {"a bracket above the maximum quantity", [](Backtest& b) { return b.open(S::Buy, 150, 95, 110, 90); },
         "Order quantity 150 is above the maximum order quantity 100 of BTC/USDT"},
        // Exits on the wrong side of the entry price: the limit of a limit entry, the last price
        // of a market one.
        {"a long's take profit at its entry", [](Backtest& b) { return b.open(S::Buy, 1, {}, 100, 90); },
         "The take profit 100 of a Buy bracket of BTC/USDT must be above its entry price 100"},
        {"a long's stop loss above its entry", [](Backtest& b) { return b.open(S::Buy, 1, 95, 110, 96); },
         "The stop loss 96 of a Buy bracket of BTC/USDT must be below its entry price 95"},
        {"a short's take profit above its entry", [](Backtest& b) { return b.open(S::Sell, 1, 101, 102, 105); },
         "The take profit 102 of a Sell bracket of BTC/USDT must be below its entry price 101"},
        {"a short's stop loss below its entry", [](Backtest& b) { return b.open(S::Sell, 1, {}, 90, 99.99); },
         "The stop loss 99.99 of a Sell bracket of BTC/USDT must be above its entry price 100"},
        {"a long's stop loss that goes onto the tick of its entry", [](Backtest& b) { return b.open(S::Buy, 1, 95, 110, 95.004); },
         "The stop loss 95 of a Buy bracket of BTC/USDT must be below its entry price 95"},
        // Stops whose market has already passed their trigger the way they were to cross it.
        {"a buy stop rising to a trigger below the price",
         [](Backtest& b) { return b.order(S::Buy, 1, {}, StopParams{95, Direction::Up}); },
         "A Buy stop order of BTC/USDT rising to 95 would trigger at once: the last price 100 is at or above its trigger"},
        {"a sell stop-limit rising to the last price",
         [](Backtest& b) { return b.order(S::Sell, 1, 99, StopParams{100, Direction::Up}); },
         "A Sell stop order of BTC/USDT rising to 100 would trigger at once: the last price 100 is at or above its trigger"},
        {"a sell stop falling to a trigger above the price",
         [](Backtest& b) { return b.order(S::Sell, 1, {}, StopParams{100.004, Direction::Down}); },
         "A Sell stop order of BTC/USDT falling to 100 would trigger at once: the last price 100 is at or below its trigger"},
        {"a buy stop falling to a trigger above the price",
         [](Backtest& b) { return b.order(S::Buy, 1, {}, StopParams{103, Direction::Down}); },
         "A Buy stop order of BTC/USDT falling to 103 would trigger at once: the last price 100 is at or below its trigger"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Backtest b(10'000);
        b.bar(0, 100, 100.5, 99.5, 100);
        auto placed = c.placing(b);
        if (placed) {
            ADD_FAILURE() << "placed";
            continue;
        }
        EXPECT_EQ(placed.error().message(), c.error);
        EXPECT_EQ(b.balance(), 10'000);
        EXPECT_TRUE(b.pool().empty());
        EXPECT_TRUE(b.trader->stop_orders().at(kBtc).empty());
        EXPECT_TRUE(b.trades().empty());
        EXPECT_TRUE(b.trader->associated_orders().empty());
        EXPECT_TRUE(b.trader->state(kBybit).active_orders->orders.empty());
        EXPECT_FALSE(b.updates->try_recv()) << "an order update was sent";
    }
}

// Fills and cancellations reach the strategy as Filled and Cancelled updates, and the active
// orders lose them.
TEST(BacktestAccounting, FillsAndCancelsEndTheirActiveOrders) {
    using S = OrderSide;
    Backtest b(10'000);
    b.bar(0, 100, 100.5, 99.5, 100);
    const auto filled = b.id_of(b.order(S::Buy, 1, 95));
    const auto cancelled = b.id_of(b.order(S::Buy, 1, 90));
    auto active = [&] {
        std::vector<std::string> ids;
        const auto& set = *b.trader->state(kBybit).active_orders;
        for (const auto& order : set.orders) ids.push_back(order.client_order_id);
        return ids;
    };
    ASSERT_EQ(active(), (std::vector<std::string>{filled, cancelled}));
    b.bar(1, 96, 97, 94, 95);
    ASSERT_TRUE(run(b.strategy->cancel(kBybit, kBtc, cancelled)));
    std::vector<std::pair<std::string, zv_core::OrderStatus>> statuses;
    while (auto update = b.updates->try_recv()) statuses.emplace_back(update->client_order_id, update->status);
    using zv_core::OrderStatus;
    EXPECT_EQ(statuses, (std::vector<std::pair<std::string, OrderStatus>>{{filled, OrderStatus::Created},
                                                                         {cancelled, OrderStatus::Created},
                                                                         {filled, OrderStatus::Filled},
                                                                         {cancelled, OrderStatus::Cancelled}}));
    EXPECT_TRUE(active().empty());
    EXPECT_EQ(b.balance(), 9'905);

    // A limit order marketable when placed fills at once: it never becomes an active order, nor
    // does a bracket entry that does.
    b.id_of(b.order(S::Sell, 1, 90));
    b.id_of(b.open(S::Buy, 1, 110, 120, 80));
    EXPECT_TRUE(active().empty());
    EXPECT_EQ(b.trades().size(), 3u);
}

// The share of a position's cost `cost` (for `quantity`) that closing `closed` of it takes: all
// of it for the whole position, else cost x closed / quantity rounded half to even to 8 fraction
// digits, or to the cost's own digits if it has more.
base::Decimal share_of(const base::Decimal& cost, const base::Decimal& quantity, const base::Decimal& closed) {
    if (closed == quantity) return cost;
    const auto digits = std::max<std::uint32_t>(8, cost.scale());
    const auto unit = base::Decimal::from_string("1" + std::string(digits, '0')).value();
    const auto scaled = cost * closed / quantity * unit;
    auto whole = scaled.floor();
    const auto half = dec(0.5), rest = scaled - whole;
    if (rest > half || (rest == half && (whole / dec(2)).floor() * dec(2) != whole)) whole += dec(1);
    return whole / unit;
}

// The books of a trade list kept apart from the trader: the net position at its cost and the
// profit its closes realized, all in exact decimals.
struct Books {
    std::optional<OrderSide> side;  // of an open position
    base::Decimal quantity, cost, realized;

    void apply(OrderSide trade_side, double trade_quantity, double trade_price) {
        const auto q = dec(trade_quantity), x = dec(trade_price);
        base::Decimal closed;
        if (side && *side != trade_side) {
            closed = std::min(quantity, q);
            const auto share = share_of(cost, quantity, closed);
            realized += *side == OrderSide::Buy ? x * closed - share : share - x * closed;
            cost -= share;
            quantity -= closed;
            if (quantity.is_zero()) side.reset();
        }
        const auto opened = q - closed;
        if (!opened.is_zero()) {
            side = trade_side;
            quantity += opened;
            cost += x * opened;
        }
    }
};

// What the flow below placed, as it asked for it.
struct Placed {
    zv_core::OrderType::Kind kind;
    OrderSide side;
    double price = 0;    // a limit's
    double trigger = 0;  // a stop's
    bool reduce = false;
    int minute = 0;      // the latest candle when it was placed
    bool rises = false;  // a stop's: triggered by the price rising to it
    std::string entry;   // a bracket exit's entry
};

// Runs random order flows and checks after every candle and every request that (a) no
// reduce-only fill opens, grows or flips a position, (b) available balance + reserved margin of
// resting orders + open positions at their entry prices = initial capital + realized profit,
// (c) each trade's price lies within the candle it filled in (or is an explicit market price)
// and its time is that candle's, (d) a fill in the candle its order was placed in is a market
// or marketable order at the last price, a fill a candle brought is at the price its rule gives
// (the open where the market gapped past the order), and a fill after a placement is at the last
// price, (e) a candle that reaches a resting order by its rule fills or withdraws it, (f) a
// flat position keeps no reduce-only order but a bracket's exit waiting for its entry, (g) no
// bracket exit fills before, or in the candle of, its entry's fill, (h) no exit of a cancelled
// entry stays in the pool or the stop book, (i) the engine never withdraws an order placed
// without reduce-only, and (j) every order that leaves the pool unfilled sends one Cancelled
// update, (k) no bracket pair, stop-book entry or active order outlives the orders it is kept
// for, and (l) a refused request leaves the pool, the stop book, the balance and the trades as
// they were. Every flow runs twice: the trades agree.
TEST(BacktestAccounting, RandomOrderFlowsConserveMoney) {
    using Kind = zv_core::OrderType::Kind;
    constexpr double kCapital = 100'000;
    // How often the flows reached the cases the checks are about.
    std::size_t brackets_on_a_position = 0, closing_entries = 0, marketable_take_profits = 0, far_side_stops = 0,
                stops_past_their_trigger = 0, refused_requests = 0, linked_pairs_seen = 0;
    auto flow = [&](std::uint64_t seed) {
        std::mt19937_64 rng(seed);
        auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
        auto cents = [](double v) { return std::round(v * 100) / 100; };
        const bool hedge = seed % 3 == 0;

        Backtest b(kCapital);
        Books books;
        std::set<double> market_prices;  // explicit prices given to market orders
        std::map<std::string, Placed> placed;
        std::map<std::string, int> entry_filled;  // bracket entries by the minute they filled in
        std::set<std::string> cancelled, cancelled_by_flow, resting_before;
        std::size_t checked = 0;
        auto check = [&](const std::string& step, bool candle_pass) {
            SCOPED_TRACE(step);
            const auto& trades = b.trades();
            std::vector<zv_core::UnifiedOrderUpdate> fills;
            std::set<std::string> left;  // filled or cancelled in this step
            while (auto update = b.updates->try_recv()) {
                const std::string& id = update->client_order_id;
                if (update->status == zv_core::OrderStatus::Cancelled) {
                    EXPECT_TRUE(cancelled.insert(id).second) << id << " was cancelled twice";
                    const auto known = placed.find(id);
                    EXPECT_TRUE(known == placed.end() || known->second.reduce || cancelled_by_flow.contains(id))
                        << id << ", placed without reduce-only, was withdrawn by the engine";
                    left.insert(id);
                }
                if (update->filled_size > 0) fills.push_back(std::move(*update));
            }
            ASSERT_EQ(fills.size(), trades.size() - checked) << "one order update per fill";
            for (std::size_t i = 0; checked < trades.size(); ++checked, ++i) {
                const auto& t = trades[checked];
                const auto& fill = fills[i];
                EXPECT_EQ(fill.status, zv_core::OrderStatus::Filled);
                if (fill.is_reduce_only) {
                    ASSERT_TRUE(books.side && *books.side != t.side && dec(t.quantity) <= books.quantity)
                        << "reduce-only fill " << t.debug() << " against " << books.quantity.to_string();
                }
                const bool market_price = market_prices.contains(t.entry_price);
                EXPECT_TRUE((t.entry_price >= b.low_ && t.entry_price <= b.high_) || market_price)
                    << t.debug() << " outside [" << b.low_ << ", " << b.high_ << "], filled by " << fill.order_type.debug()
                    << (fill.is_reduce_only ? " reduce-only" : "") << " placed at " << base::time::to_unix_millis(fill.order_time);
                EXPECT_EQ(t.entry_time, kStartMillis + b.minute_ * kMinute) << t.debug();
                EXPECT_EQ(fill.price, t.entry_price);
                auto known = placed.find(fill.client_order_id);
                left.insert(fill.client_order_id);
                if (known != placed.end() && !known->second.entry.empty()) {
                    const auto entry = entry_filled.find(known->second.entry);
                    EXPECT_TRUE(entry != entry_filled.end() && entry->second < b.minute_)
                        << t.debug() << ": a bracket exit filled before, or in the candle of, its entry's fill";
                }
                if (known != placed.end() && fill.status == zv_core::OrderStatus::Filled)
                    entry_filled.emplace(fill.client_order_id, b.minute_);
                const bool same_candle = base::time::to_unix_millis(fill.order_time) == t.entry_time;
                if (same_candle || !candle_pass) {
                    EXPECT_TRUE(t.entry_price == b.close_ || market_price) << t.debug() << " not at the last price";
                    if (same_candle && known != placed.end()) {
                        EXPECT_TRUE(known->second.kind == Kind::Market || known->second.kind == Kind::Limit)
                            << t.debug() << ": a stop filled in the candle it was placed in";
                    }
                } else if (known != placed.end()) {
                    const Placed& order = known->second;
                    const bool buy = order.side == OrderSide::Buy;
                    switch (order.kind) {
                        case Kind::Limit:
                            EXPECT_EQ(t.entry_price, buy ? std::min(b.open_, order.price) : std::max(b.open_, order.price))
                                << t.debug() << " of a limit at " << order.price;
                            break;
                        case Kind::StopMarket:
                            EXPECT_EQ(t.entry_price,
                                      order.rises ? std::max(b.open_, order.trigger) : std::min(b.open_, order.trigger))
                                << t.debug() << " of a stop at " << order.trigger << (order.rises ? " rising" : " falling");
                            break;
                        case Kind::StopLimit:
                            EXPECT_TRUE(buy ? t.entry_price <= order.price : t.entry_price >= order.price)
                                << t.debug() << " worse than its limit " << order.price;
                            break;
                        default:
                            EXPECT_EQ(t.entry_price, b.close_) << t.debug();
                            break;
                    }
                }
                books.apply(t.side, t.quantity, t.entry_price);
            }
            base::Decimal reserved;
            for (const auto& [id, entry] : b.pool()) reserved += dec(entry.reserved);
            const auto held = dec(b.balance()) + reserved + books.cost;
            const auto owned = dec(kCapital) + books.realized;
            ASSERT_EQ(held, owned) << held.to_string() << " != " << owned.to_string();
            if (!books.side) {
                for (const auto& [id, entry] : b.pool())
                    EXPECT_FALSE(entry.associated_order_param.reduce_only && !entry.awaiting_entry)
                        << id.view() << " rests reduce-only with no position: " << entry.debug() << " after "
                        << base::text::debug(b.trades());
            }
            std::set<std::string> resting, stops;
            for (const auto& [id, entry] : b.pool()) resting.emplace(id.view());
            for (const auto& [key, orders] : b.trader->stop_orders().at(kBtc))
                for (const auto& stop : orders) stops.insert(stop.client_order_id);
            // (k) What the trader keeps per order or bracket lives only while its orders do.
            const auto& pairs = b.trader->associated_orders();
            std::size_t pair_ids = 0;
            for (const auto& pair : pairs) {
                bool live = false;
                for (const auto& id : {pair.limit_order_id, pair.stop_order_id, pair.entry_order_id}) {
                    if (!id) continue;
                    ++pair_ids;
                    live = live || resting.contains(*id);
                }
                EXPECT_TRUE(live) << pair.debug() << " outlived its bracket";
            }
            EXPECT_EQ(pairs.linked_ids(), pair_ids) << "a bracket id outlived its pair";
            linked_pairs_seen += pairs.size();
            for (const auto& id : stops) EXPECT_TRUE(resting.contains(id)) << "stop " << id << " outlived its order";
            for (const auto& order : b.trader->state(kBybit).active_orders->orders)
                EXPECT_TRUE(resting.contains(order.client_order_id))
                    << "active order " << order.client_order_id << " outlived its order";
            for (const auto& id : resting_before)
                EXPECT_TRUE(resting.contains(id) || left.contains(id)) << id << " left the pool without an update";
            for (const auto& [id, order] : placed) {
                if (order.entry.empty() || !cancelled.contains(order.entry)) continue;
                EXPECT_FALSE(resting.contains(id) || stops.contains(id)) << id << " outlived its cancelled entry";
            }
            resting_before = std::move(resting);
        };
        // The resting orders a candle reaches by their rules must not rest on after it.
        auto check_reached = [&](const trader::OrderPool& before, std::optional<OrderSide> side_before) {
            for (const auto& [id, entry] : b.pool()) {
                const auto was = before.find(id.view());
                if (was == before.end() || entry.awaiting_entry || entry.active_after != was->second.active_after) continue;
                const auto& order = entry.associated_order_param;
                if (order.order_type.kind() != was->second.associated_order_param.order_type.kind()) continue;
                if (order.reduce_only && !(side_before && *side_before != order.side && books.side == side_before))
                    continue;
                const bool buy = order.side == OrderSide::Buy;
                bool reached = false;
                switch (order.order_type.kind()) {
                    case Kind::Limit:
                        reached = buy ? b.low_ <= order.price : b.high_ >= order.price;
                        break;
                    case Kind::StopMarket:
                    case Kind::StopLimit: {
                        const Placed& stop = placed.at(std::string(id.view()));
                        reached = stop.rises ? b.high_ >= stop.trigger : b.low_ <= stop.trigger;
                        break;
                    }
                    default:
                        break;
                }
                EXPECT_FALSE(reached) << id.view() << " was reached by the candle of minute " << b.minute_
                                      << " and rests on: " << entry.debug();
            }
        };

        double last = 100;
        b.candle(0, last, last, last);
        for (int minute = 1; minute <= 40 && !::testing::Test::HasFatalFailure(); ++minute) {
            const double close = cents(std::clamp(last + uniform(-4, 4), 80.0, 120.0));
            // Now and then the market opens away from the last close.
            const double open = pick(4) == 0 ? cents(std::clamp(last + uniform(-6, 6), 80.0, 120.0)) : last;
            const double low = cents(std::min(open, close) - uniform(0, 2));
            const double high = cents(std::max(open, close) + uniform(0, 2));
            const trader::OrderPool before = b.pool();
            const auto side_before = books.side;
            b.bar(minute, open, high, low, close);
            check("candle " + std::to_string(minute), true);
            check_reached(before, side_before);
            last = close;
            for (int n = pick(4); n > 0 && !::testing::Test::HasFatalFailure(); --n) {
                const auto side = pick(2) ? OrderSide::Buy : OrderSide::Sell;
                const double quantity = 0.5 * (1 + pick(4));
                const bool reduce = pick(3) == 0;
                const double up = side == OrderSide::Buy ? 1 : -1;  // towards profit for `side`
                const auto exit_side = side == OrderSide::Buy ? OrderSide::Sell : OrderSide::Buy;
                // (l) A refused request changes nothing.
                const trader::OrderPool pool_before = b.pool();
                const trader::StopOrderBook stops_before = b.trader->stop_orders().at(kBtc);
                const double balance_before = b.balance();
                const std::size_t trades_before = b.trades().size();
                bool refused = false;
                auto note = [&](const OrderOutcome& outcome, Placed order) {
                    if (outcome) placed.emplace(outcome->client_order_id.value, order);
                    refused = !outcome;
                };
                std::string step;
                switch (pick(6)) {
                    case 0: {
                        std::optional<double> market_price;
                        if (pick(3) == 0) market_prices.insert(*(market_price = cents(uniform(80, 120))));
                        note(b.order(side, quantity, {}, {}, reduce, market_price, hedge), {Kind::Market, side, 0, 0, reduce, minute, false, {}});
                        step = "market";
                        break;
                    }
                    case 1: {
                        const double limit = cents(last - up * uniform(-2, 6));
                        note(b.order(side, quantity, limit, {}, reduce, {}, hedge), {Kind::Limit, side, limit, 0, reduce, minute, false, {}});
                        step = "limit";
                        break;
                    }
                    case 2: {
                        const double trigger = cents(last + uniform(-6, 6));
                        // Mostly towards the trigger from the market; now and then the other way,
                        // so that it waits for the price to cross it from the far side.
                        auto direction = trigger > last ? Direction::Up : Direction::Down;
                        if (pick(4) == 0) direction = direction == Direction::Up ? Direction::Down : Direction::Up;
                        // A stop the price has passed already the way it was to cross is refused.
                        const bool past = direction == Direction::Up ? trigger <= last : trigger >= last;
                        // Against its side's usual way: a buy falling to its trigger, a sell rising.
                        if (!past && (direction == Direction::Up) != (side == OrderSide::Buy)) ++far_side_stops;
                        std::optional<double> limit;
                        if (pick(3) == 0) limit = cents(trigger + uniform(-1, 1));
                        const bool reduce_refused = reduce && !(books.side && *books.side != side);
                        auto outcome = b.order(side, quantity, limit, StopParams{trigger, direction}, reduce, {}, hedge);
                        note(outcome, {limit ? Kind::StopLimit : Kind::StopMarket, side, limit.value_or(0), trigger, reduce,
                                       minute, direction == Direction::Up, {}});
                        if (past) {
                            ++stops_past_their_trigger;
                            EXPECT_FALSE(outcome) << "a stop past its trigger was placed";
                        } else if (!reduce_refused) {
                            EXPECT_TRUE(outcome) << outcome.error().message();
                        }
                        step = "stop";
                        break;
                    }
                    case 3: {
                        std::optional<double> entry, take_profit, stop_loss;
                        if (pick(2)) entry = cents(last - up * uniform(0, 4));
                        const double base = entry.value_or(last);
                        // Now and then a take profit on the market's side of the last price.
                        if (pick(4)) take_profit = cents(base + up * (pick(5) ? uniform(1, 8) : -uniform(0, 3)));
                        if (pick(4)) stop_loss = cents(base - up * uniform(1, 8));
                        if (books.side) ++(*books.side == side ? brackets_on_a_position : closing_entries);
                        if (take_profit && (side == OrderSide::Buy ? *take_profit <= last : *take_profit >= last))
                            ++marketable_take_profits;
                        auto opened = run(b.strategy->open(kBybit, kBtc, side, quantity, hedge, entry, take_profit, stop_loss));
                        note(opened, {entry ? Kind::Limit : Kind::Market, side, entry.value_or(0), 0, false, minute, false, {}});
                        // An exit on the wrong side of its entry's price refuses the bracket.
                        const bool inverted = take_profit && (up > 0 ? *take_profit <= base : *take_profit >= base);
                        EXPECT_EQ(!opened, inverted) << (opened ? "an inverted bracket was placed" : opened.error().message());
                        const std::string entry_id = opened ? opened->client_order_id.value : "";
                        // Its pair is gone already when its exits went at once.
                        if (const auto* linked = b.trader->associated_orders().find(entry_id)) {
                            const auto& pair = *linked;
                            // A bracket's stop loss falls or rises by its side.
                            if (pair.limit_order_id)
                                placed.emplace(*pair.limit_order_id,
                                               Placed{Kind::Limit, exit_side, *take_profit, 0, true, minute, false, entry_id});
                            if (pair.stop_order_id)
                                placed.emplace(*pair.stop_order_id, Placed{Kind::StopMarket, exit_side, 0, *stop_loss, true,
                                                                           minute, exit_side == OrderSide::Buy, entry_id});
                        }
                        step = "bracket";
                        break;
                    }
                    case 4: {
                        if (b.pool().empty()) break;
                        // Chosen by placement: the ids end in random characters.
                        std::vector<std::pair<std::uint64_t, std::string>> resting;
                        for (const auto& [id, entry] : b.pool()) resting.emplace_back(entry.sequence, std::string(id.view()));
                        std::sort(resting.begin(), resting.end());
                        const std::string& chosen = resting[pick(static_cast<int>(resting.size()))].second;
                        cancelled_by_flow.insert(chosen);
                        refused = !run(b.strategy->cancel(kBybit, kBtc, chosen));
                        step = "cancel";
                        break;
                    }
                    default: {
                        const auto open_position = b.position();
                        const double size = std::max(open_position.long_.quantity, open_position.short_.quantity);
                        refused = !run(b.strategy->close(side, kBybit, kBtc, pick(2) && size > 0 ? size : quantity, hedge));
                        step = "close";
                        break;
                    }
                }
                if (refused) {
                    ++refused_requests;
                    EXPECT_EQ(b.pool(), pool_before) << step << " was refused but changed the pool";
                    EXPECT_EQ(b.trader->stop_orders().at(kBtc), stops_before) << step << " was refused but changed the stop book";
                    EXPECT_EQ(b.balance(), balance_before) << step << " was refused but changed the balance";
                    EXPECT_EQ(b.trades().size(), trades_before) << step << " was refused but traded";
                }
                check(step + " after candle " + std::to_string(minute), false);
            }
        }
        return trades_of(b);
    };
    for (std::uint64_t seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const auto first = flow(seed);
        if (::testing::Test::HasFatalFailure()) return;
        EXPECT_EQ(flow(seed), first) << "a second run traded otherwise";
    }
    EXPECT_GT(brackets_on_a_position, 200u);
    EXPECT_GT(closing_entries, 200u);
    EXPECT_GT(marketable_take_profits, 100u);
    EXPECT_GT(far_side_stops, 200u);
    EXPECT_GT(stops_past_their_trigger, 200u);
    EXPECT_GT(refused_requests, 500u);
    EXPECT_GT(linked_pairs_seen, 1000u);
}

}  // namespace
}  // namespace korvane::strategy
