// Money and positions of whole backtests through the backtest handler and the simulated trader:
// hand-computed scenarios (candles in, trades and balance out), and random order flows checked
// after every step against books kept independently from the trade list.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <set>

#include "base/decimal.hpp"
#include "korvane/strategy/backtest_strategy.hpp"
#include "korvane/strategy/common.hpp"
#include "korvane/trader/trader_fixture.hpp"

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

    void candle(int minute, double close, double low, double high) {
        auto fed = trader->update_now(kBybit, trader::testing::candle(minute, close, low, high), kBtc);
        ASSERT_TRUE(fed) << fed.error().message();
        low_ = low, high_ = high, minute_ = minute;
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
    double low_ = 0, high_ = 0;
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
        {"a reduce-only order on the side of the position waits for one to reduce",
         [](Backtest& b) {
             b.id_of(b.order(S::Sell, 2));                    // short 2 at 100
             b.id_of(b.order(S::Sell, 1, 104, {}, true));     // nothing to reduce yet
             b.candle(1, 100, 99, 105);                       // touched while short: waits
             b.candle(2, 100, 99, 101);
             b.id_of(b.order(S::Buy, 3));                     // closes the short, long 1
             b.candle(3, 104, 100, 105);                      // now it closes the long
         },
         {{S::Sell, 2, 100, 0}, {S::Buy, 3, 100, 2}, {S::Sell, 1, 104, 3}},
         10'004,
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
        {"a reduce-only limit the candle has passed fills at the candle's nearest price",
         [](Backtest& b) {
             b.id_of(b.order(S::Buy, 1));
             b.id_of(b.order(S::Sell, 1, 90, {}, true));
             b.candle(1, 100, 95, 102);
         },
         {{S::Buy, 1, 100, 0}, {S::Sell, 1, 95, 1}},
         9'995,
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

// Runs random order flows and checks after every candle and every request that (a) no
// reduce-only fill opens, grows or flips a position, (b) available balance + reserved margin of
// resting orders + open positions at their entry prices = initial capital + realized profit,
// and (c) each trade's price lies within the candle it filled in (or is an explicit market
// price) and its time is that candle's.
TEST(BacktestAccounting, RandomOrderFlowsConserveMoney) {
    constexpr double kCapital = 100'000;
    for (std::uint64_t seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 rng(seed);
        auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
        auto cents = [](double v) { return std::round(v * 100) / 100; };
        const bool hedge = seed % 3 == 0;

        Backtest b(kCapital);
        Books books;
        std::set<double> market_prices;  // explicit prices given to market orders
        std::size_t checked = 0;
        auto check = [&](const std::string& step) {
            SCOPED_TRACE(step);
            const auto& trades = b.trades();
            std::vector<zv_core::UnifiedOrderUpdate> fills;
            while (auto update = b.updates->try_recv())
                if (update->filled_size > 0) fills.push_back(std::move(*update));
            ASSERT_EQ(fills.size(), trades.size() - checked) << "one order update per fill";
            for (std::size_t i = 0; checked < trades.size(); ++checked, ++i) {
                const auto& t = trades[checked];
                const auto& fill = fills[i];
                if (fill.is_reduce_only) {
                    ASSERT_TRUE(books.side && *books.side != t.side && dec(t.quantity) <= books.quantity)
                        << "reduce-only fill " << t.debug() << " against " << books.quantity.to_string();
                }
                EXPECT_TRUE((t.entry_price >= b.low_ && t.entry_price <= b.high_) || market_prices.contains(t.entry_price))
                    << t.debug() << " outside [" << b.low_ << ", " << b.high_ << "], filled by " << fill.order_type.debug()
                    << (fill.is_reduce_only ? " reduce-only" : "") << " placed at " << base::time::to_unix_millis(fill.order_time);
                EXPECT_EQ(t.entry_time, kStartMillis + b.minute_ * kMinute) << t.debug();
                EXPECT_EQ(fill.price, t.entry_price);
                books.apply(t.side, t.quantity, t.entry_price);
            }
            base::Decimal reserved;
            for (const auto& [id, entry] : b.pool()) reserved += dec(entry.reserved);
            const auto held = dec(b.balance()) + reserved + books.cost;
            const auto owned = dec(kCapital) + books.realized;
            ASSERT_EQ(held, owned) << held.to_string() << " != " << owned.to_string();
        };

        double last = 100;
        b.candle(0, last, last, last);
        for (int minute = 1; minute <= 40 && !::testing::Test::HasFatalFailure(); ++minute) {
            const double close = cents(std::clamp(last + uniform(-4, 4), 80.0, 120.0));
            const double low = cents(std::min(last, close) - uniform(0, 2));
            const double high = cents(std::max(last, close) + uniform(0, 2));
            b.candle(minute, close, low, high);
            check("candle " + std::to_string(minute));
            last = close;
            for (int n = pick(4); n > 0 && !::testing::Test::HasFatalFailure(); --n) {
                const auto side = pick(2) ? OrderSide::Buy : OrderSide::Sell;
                const double quantity = 0.5 * (1 + pick(4));
                const bool reduce = pick(3) == 0;
                const double up = side == OrderSide::Buy ? 1 : -1;  // towards profit for `side`
                std::string step;
                switch (pick(6)) {
                    case 0: {
                        std::optional<double> market_price;
                        if (pick(3) == 0) market_prices.insert(*(market_price = cents(uniform(80, 120))));
                        (void)b.order(side, quantity, {}, {}, reduce, market_price, hedge);
                        step = "market";
                        break;
                    }
                    case 1:
                        (void)b.order(side, quantity, cents(last - up * uniform(-2, 6)), {}, reduce, {}, hedge);
                        step = "limit";
                        break;
                    case 2: {
                        const double trigger = cents(last + uniform(-6, 6));
                        const auto direction = trigger >= last ? Direction::Up : Direction::Down;
                        std::optional<double> limit;
                        if (pick(3) == 0) limit = cents(trigger + uniform(-1, 1));
                        (void)b.order(side, quantity, limit, StopParams{trigger, direction}, reduce, {}, hedge);
                        step = "stop";
                        break;
                    }
                    case 3: {
                        std::optional<double> entry, take_profit, stop_loss;
                        if (pick(2)) entry = cents(last - up * uniform(0, 4));
                        const double base = entry.value_or(last);
                        if (pick(4)) take_profit = cents(base + up * uniform(1, 8));
                        if (pick(4)) stop_loss = cents(base - up * uniform(1, 8));
                        (void)run(b.strategy->open(kBybit, kBtc, side, quantity, hedge, entry, take_profit, stop_loss));
                        step = "bracket";
                        break;
                    }
                    case 4: {
                        if (b.pool().empty()) break;
                        auto at = b.pool().begin();
                        std::advance(at, pick(static_cast<int>(b.pool().size())));
                        (void)run(b.strategy->cancel(kBybit, kBtc, at->first));
                        step = "cancel";
                        break;
                    }
                    default: {
                        const auto open = b.position();
                        const double size = std::max(open.long_.quantity, open.short_.quantity);
                        (void)run(b.strategy->close(side, kBybit, kBtc, pick(2) && size > 0 ? size : quantity, hedge));
                        step = "close";
                        break;
                    }
                }
                check(step + " after candle " + std::to_string(minute));
            }
        }
    }
}

}  // namespace
}  // namespace korvane::strategy
