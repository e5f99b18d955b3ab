// Registration and fills of pool entries, one order update at a time.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "base/log.hpp"
#include "korvane/trader/decimal_math.hpp"
#include "korvane/trader/simulated/order_pool.hpp"
#include "support/forked_child.hpp"

namespace korvane::trader {
namespace {

using Kind = OrderPoolState::Kind;
using zv_core::OrderSide;
namespace broadcast = base::async::broadcast;

const zv_core::CurrencyPair kBtc{"BTC", "USDT"};
// Set apart from the update's time below, so the time a trade or an entry carries tells which of
// the two it was taken from: 5'000 is the market's, 2'000 the update's.
const auto kMarketTime = base::time::from_unix_millis(5'000).value();
const auto kUpdateTime = base::time::from_unix_millis(2'000).value();

// One account with a balance of 1'000 and a last price of 10, against updates priced at 20. The
// prices differ so that a reservation shows which was used: 3 units take 60 at the order's price
// and 30 at the last price.
struct PoolFixture {
    PoolFixture() {
        state.available_balances.push_back({1'000.0, {}});
        state.trades[kBtc] = {};
        state.market[kBtc] = MarketData{std::nullopt, 10.0, 0.0, kMarketTime};
    }
    // Builds an update for the order c1, leaving the fields not named here at their defaults. The
    // amounts are taken as given and need not add up, which the fill cases below make use of.
    zv_core::UnifiedOrderUpdate update(double size, double filled, double remain, OrderSide side = OrderSide::Buy,
                                       bool reduce_only = false, zv_core::OrderType type = zv_core::OrderType::limit()) {
        zv_core::UnifiedOrderUpdate u;
        u.symbol = kBtc;
        u.order_type = type;
        u.side = side;
        u.size = size;
        u.filled_size = filled;
        u.remain_size = remain;
        u.price = 20.0;
        u.client_order_id = "c1";
        u.updated_time = kUpdateTime;
        u.is_reduce_only = reduce_only;
        return u;
    }
    void apply(const zv_core::UnifiedOrderUpdate& u) { apply_order_update(state, pool, u, trade_tx); }

    TraderState state;
    OrderPool pool;
    std::pair<broadcast::Sender<Trade>, broadcast::Receiver<Trade>> channel = broadcast::channel<Trade>(16);
    // Refers to this fixture's own channel, so it stands after the channel in the declaration
    // order. A copied fixture would still send on the channel of the one it was copied from.
    broadcast::Sender<Trade>& trade_tx = channel.first;
};

TEST(ApplyOrderUpdate, RegistersOpeningAndClosingOrders) {
    // Balances follow from size 3: a limit order leaves 1'000 - 60 = 940, a market order 1'000 -
    // 30 = 970, and an order that closes reserves nothing. Trades in the history are quantity,
    // side, price, time and type. In the last case a sale of 1 and a purchase of 1 net to 0, so
    // the new sell order has nothing to close and opens.
    const struct {
        const char* name;
        std::vector<Trade> history;
        OrderSide side;
        bool reduce_only;
        zv_core::OrderType type;
        Kind kind;
        double balance;
    } cases[] = {
        {"limit opens and reserves price times size", {}, OrderSide::Buy, false, zv_core::OrderType::limit(), Kind::OpenCreated, 1'000 - 20 * 3},
        {"market reserves last price times size", {}, OrderSide::Buy, false, zv_core::OrderType::market(), Kind::OpenCreated, 1'000 - 10 * 3},
        {"reduce-only closes", {}, OrderSide::Buy, true, zv_core::OrderType::limit(), Kind::CloseCreated, 1'000},
        {"against the position closes", {{1, OrderSide::Sell, 5, 0, TradeType::Open}}, OrderSide::Buy, false, zv_core::OrderType::limit(), Kind::CloseCreated, 1'000},
        {"with the position opens", {{1, OrderSide::Buy, 5, 0, TradeType::Open}}, OrderSide::Buy, false, zv_core::OrderType::limit(), Kind::OpenCreated, 1'000 - 60},
        {"a flat position has no side", {{1, OrderSide::Sell, 5, 0, TradeType::Open}, {1, OrderSide::Buy, 5, 1, TradeType::Close}},
         OrderSide::Sell, false, zv_core::OrderType::limit(), Kind::OpenCreated, 1'000 - 60},
    };
    for (const auto& c : cases) {
        PoolFixture f;
        f.state.trades[kBtc] = c.history;
        base::log::ScopedCapture capture;
        // Nothing filled and 3 remaining, for an id the pool does not hold: this registers the
        // order instead of filling it.
        f.apply(f.update(3, 0, 3, c.side, c.reduce_only, c.type));
        const auto& entry = f.pool.at("c1");
        EXPECT_EQ(entry.kind, c.kind) << c.name;
        EXPECT_EQ(f.state.available_balances.back().value, c.balance) << c.name;
        EXPECT_EQ(entry.created_at, kMarketTime) << c.name;
        // The entry gives back the request the update stands for, under its own client order id.
        zv_core::OrderRequest registered;
        registered.currency_pair = kBtc;
        registered.side = c.side;
        registered.order_type = c.type;
        registered.time_in_force = zv_core::TimeInForce::GTC;
        registered.quantity = 3;
        registered.client_order_id = zv_core::ClientOrderId("c1");
        registered.price = 20;
        registered.reduce_only = c.reduce_only;
        EXPECT_EQ(entry.request(), registered) << c.name;
        EXPECT_EQ(f.state.trades[kBtc], c.history) << c.name << ": registration records no trade";
        EXPECT_TRUE(capture->entries().empty()) << c.name;
    }
}

TEST(ApplyOrderUpdate, FillsMoveEntriesAlong) {
    // The quantity and time columns say what the recorded trade takes from the update. With size
    // 3, filled 1 and remain 2, an order that opens records 1 at the update's time, and one that
    // closes records 3. A remainder of 0 completes the order; NaN does not compare equal to 0, so
    // that last case stays partial.
    const struct {
        const char* name;
        Kind from;
        double size, filled, remain;
        Kind to;
        double quantity;
        std::int64_t time;
        std::size_t own_trades;
        const char* info;  // expected INFO record, or none
    } cases[] = {
        {"open complete", Kind::OpenCreated, 3, 3, 0, Kind::OpenFilled, 3, 2'000, 1, "[ORDER_POOL] Updated OpenCreated -> OpenFilled for c1"},
        {"open partial", Kind::OpenCreated, 3, 1, 2, Kind::OpenPartiallyFilled, 1, 2'000, 1, nullptr},
        {"open partial again takes the size", Kind::OpenPartiallyFilled, 3, 1, 1, Kind::OpenPartiallyFilled, 3, 2'000, 2, nullptr},
        {"open partial then complete", Kind::OpenPartiallyFilled, 3, 2, 0, Kind::OpenFilled, 2, 2'000, 2,
         "[ORDER_POOL] Updated OpenPartiallyFilled -> OpenFilled for c1"},
        {"close complete at the market time", Kind::CloseCreated, 3, 3, 0, Kind::CloseFilled, 3, 5'000, 1,
         "[ORDER_POOL] Updated CloseCreated -> CloseFilled for c1"},
        {"close partial", Kind::CloseCreated, 3, 1, 2, Kind::ClosePartiallyFilled, 3, 2'000, 1, "[ORDER_POOL] Updated TradeHistory -> "},
        {"close partial again", Kind::ClosePartiallyFilled, 3, 1, 1, Kind::ClosePartiallyFilled, 1, 5'000, 2, nullptr},
        {"close partial then complete", Kind::ClosePartiallyFilled, 3, 2, 0, Kind::CloseFilled, 3, 5'000, 2,
         "[ORDER_POOL] Updated ClosePartiallyFilled -> CloseFilled for c1"},
        {"remain NaN is partial", Kind::OpenCreated, 3, 1, std::nan(""), Kind::OpenPartiallyFilled, 1, 2'000, 1, nullptr},
    };
    for (const auto& c : cases) {
        PoolFixture f;
        // Subscribed before the update is applied, since a broadcast receiver gets what is sent
        // after it joins.
        auto receiver = f.trade_tx.subscribe();
        OrderPoolState entry;
        entry.kind = c.from;
        entry.created_at = kUpdateTime;
        // Entries that start partly filled bring one earlier trade, so they end with two trades of
        // their own. The account's history starts empty all the same and must hold just the new
        // one.
        if (c.from == Kind::OpenPartiallyFilled || c.from == Kind::ClosePartiallyFilled)
            entry.trades.push_back({1, OrderSide::Buy, 20, 0, TradeType::Open});
        f.pool.emplace("c1", entry);
        base::log::ScopedCapture capture(base::log::Level::Info);
        f.apply(f.update(c.size, c.filled, c.remain));

        const auto& after = f.pool.at("c1");
        EXPECT_EQ(after.kind, c.to) << c.name;
        const bool opens = c.from == Kind::OpenCreated || c.from == Kind::OpenPartiallyFilled;
        const Trade expected{c.quantity, OrderSide::Buy, 20.0, c.time, opens ? TradeType::Open : TradeType::Close};
        EXPECT_EQ(f.state.trades[kBtc], std::vector<Trade>{expected}) << c.name;
        EXPECT_EQ(after.trades.size(), c.own_trades) << c.name;
        EXPECT_EQ(after.trades.back(), expected) << c.name;
        EXPECT_EQ(*receiver.try_recv(), expected) << c.name;
        const auto infos = capture->messages();
        if (c.info) {
            ASSERT_EQ(infos.size(), 1u) << c.name;
            EXPECT_TRUE(infos[0].starts_with(c.info)) << c.name << ": " << infos[0];
        } else {
            EXPECT_TRUE(infos.empty()) << c.name;
        }
    }
}

TEST(ApplyOrderUpdate, ZeroFillsAndClosedChannels) {
    for (auto kind : {Kind::OpenCreated, Kind::CloseCreated}) {
        PoolFixture f;
        f.pool.emplace("c1", OrderPoolState{kind, {}, kUpdateTime, {}, 0});
        f.apply(f.update(3, 0, 3));
        EXPECT_EQ(f.pool.at("c1").kind, kind) << "a fill of nothing changes nothing";
        EXPECT_TRUE(f.state.trades[kBtc].empty());
    }

    PoolFixture f;
    // Leaves the sender without a receiver: a new receiver replaces the fixture's, and the next
    // line moves it into a local that ends at once.
    f.channel.second = f.trade_tx.subscribe();
    { auto drop = std::move(f.channel.second); }
    f.pool.emplace("c1", OrderPoolState{Kind::OpenCreated, {}, kUpdateTime, {}, 0});
    base::log::ScopedCapture capture;
    f.apply(f.update(3, 3, 0));
    // A failed send does not undo the fill: the entry and the history change as they would with a
    // listener, and the failure shows in the log.
    EXPECT_EQ(f.pool.at("c1").kind, Kind::OpenFilled);
    EXPECT_EQ(f.state.trades[kBtc].size(), 1u);
    const auto messages = capture->messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], "Failed to send trade updates: channel closed");
    EXPECT_TRUE(messages[1].starts_with("[ORDER_POOL] Updated TradeHistory -> {"));
}

TEST(ExecutePoolOrder, BroadcastsTheFillWithItsStatus) {
    PoolFixture f;
    auto [update_tx, update_rx] = broadcast::channel<zv_core::UnifiedOrderUpdate>(16);
    // The broadcast update must carry this exchange, which the test gives nowhere else.
    const PassContext context{kBtc, zv_core::Exchange::OkxLinear, f.trade_tx};
    zv_core::OrderRequest params;
    params.currency_pair = kBtc;
    params.order_type = zv_core::OrderType::limit();
    // Chosen because 0.3 - 0.1 in binary floating point gives 0.19999999999999998, which would
    // fail the exact check for 0.2 below. The reserved 6 in the entry is 0.3 at a price of 20.
    params.quantity = 0.3;
    params.price = 20;
    params.client_order_id = zv_core::ClientOrderId("c1");
    f.pool.emplace("c1", OrderPoolState{Kind::OpenCreated, params, kUpdateTime, {}, 6});

    ASSERT_TRUE(execute_pool_order(context, f.state, f.pool, Order{params, kUpdateTime}, 0.1, update_tx));
    auto partial = update_rx.try_recv();
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->remain_size, 0.2) << "0.3 - 0.1 in decimal arithmetic";
    EXPECT_EQ(partial->status, zv_core::OrderStatus::PartiallyFilled);
    EXPECT_EQ(partial->exchange, zv_core::Exchange::OkxLinear);
    EXPECT_EQ(partial->exchange_order_id, "");
    EXPECT_EQ(partial->order_time, kUpdateTime);
    EXPECT_EQ(f.pool.at("c1").kind, Kind::OpenPartiallyFilled);

    // The remainder is the order's own quantity less this fill, 0.3 - 0.3 = 0, and takes no
    // account of the 0.1 filled before.
    ASSERT_TRUE(execute_pool_order(context, f.state, f.pool, Order{params, kUpdateTime}, 0.3, update_tx));
    auto complete = update_rx.try_recv();
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->remain_size, 0.0);
    EXPECT_EQ(complete->status, zv_core::OrderStatus::Filled);
    EXPECT_EQ(f.pool.at("c1").kind, Kind::OpenFilled);

    // c1 is complete by now but still in the pool, since filling an order does not remove it. Of
    // these two, c2 is complete as well, while c3 is partly filled and has to survive the
    // clean-up.
    f.pool.emplace("c2", OrderPoolState{Kind::CloseFilled, params, kUpdateTime, {}, 0});
    f.pool.emplace("c3", OrderPoolState{Kind::OpenPartiallyFilled, params, kUpdateTime, {}, 0});
    base::log::ScopedCapture capture;
    remove_filled_orders(f.pool);
    EXPECT_EQ(f.pool.size(), 1u);
    EXPECT_TRUE(f.pool.contains("c3"));
    EXPECT_EQ(capture->messages(), (std::vector<std::string>{"[ORDER_POOL] Removed Filled order c1 from order_pool.",
                                                             "[ORDER_POOL] Removed Filled order c2 from order_pool."}));
    { auto drop = std::move(update_rx); }
    // With its receiver gone the update channel refuses the send, and this comes back as an error,
    // not as a thrown defect. The trade channel keeps its receiver, so the error is the update
    // channel's.
    auto closed = execute_pool_order(context, f.state, f.pool, Order{params, kUpdateTime}, 0.0, update_tx);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().message(), "channel closed");
}

// The keys sort a map, which needs a consistent order. Plain comparison of doubles has NaN unequal
// to itself and neither above nor below a number, so the key gives it a place: equal to NaN and
// after 1e300.
TEST(StopOrderKey, OrdersAsFloatsWithNanLast) {
    const double nan = std::nan("");
    EXPECT_EQ((StopOrderKey{100, 95}), (StopOrderKey{100, 95}));
    EXPECT_EQ((StopOrderKey{nan, nan}), (StopOrderKey{nan, nan}));
    EXPECT_LT((StopOrderKey{1e300, 0}), (StopOrderKey{nan, 0}));
    EXPECT_LT((StopOrderKey{100, 95}), (StopOrderKey{100, 96}));
    // Both zeros are one key, so stops filed under either land in the same list.
    EXPECT_EQ((StopOrderKey{0.0, 1}), (StopOrderKey{-0.0, 1}));
}

TEST(OrderPoolState, DebugForms) {
    OrderPoolState entry{Kind::OpenCreated, {}, base::time::from_unix_millis(0).value(), {}, 5};
    const auto created = entry.debug();
    EXPECT_TRUE(created.starts_with("OpenCreated { associated_order_param: OrderRequest {")) << created;
    EXPECT_TRUE(created.ends_with(", created_at: 1970-01-01T00:00:00Z }")) << created;
    entry.kind = Kind::CloseFilled;
    EXPECT_TRUE(entry.debug().ends_with(", created_at: 1970-01-01T00:00:00Z, trades: [] }"));
}

}  // namespace
}  // namespace korvane::trader

namespace korvane::trader {
namespace {

// A pass over books built by hand, with a market snapshot that holds no candle: stops fire and
// limit orders fill by the last price.
struct HandBuiltBooks {
    // Subscripting the pool and the book creates empty ones for the symbol. A pass looks them up
    // and stops with a defect when one is missing.
    HandBuiltBooks(double last_price) {
        state.available_balances.push_back({1'000.0, {}});
        state.trades[kBtc] = {};
        state.market[kBtc] = MarketData{std::nullopt, last_price, 0.0, kMarketTime};
        pools[kBtc];
        books[kBtc];
    }
    // Puts an order straight into the pool, and under a key in the book when one is given, without
    // the registration step. Nothing is reserved and the balance stays at 1'000. An id used twice
    // keeps its first pool entry.
    void add(const std::string& id, zv_core::OrderType type, double price, std::optional<StopOrderKey> key = {},
             zv_core::OrderSide side = zv_core::OrderSide::Buy) {
        zv_core::OrderRequest request;
        request.currency_pair = kBtc;
        request.side = side;
        request.order_type = type;
        request.quantity = 1;
        request.price = price;
        request.client_order_id = zv_core::ClientOrderId(id);
        pools[kBtc].emplace(id, OrderPoolState{Kind::OpenCreated, request, kUpdateTime, {}, 0});
        if (key) books[kBtc].add(*key, StopOrder{id, request});
    }
    base::Outcome<base::Unit> pass() {
        // The view is local to the call, yet the tests read the results from the fixture's
        // members: the pass works on those through it.
        LocalTraderState view{pools, books, state, performance, pairs};
        return handle_order_execution(view, updates.first, trades.first, kBtc, zv_core::Exchange::BybitLinear);
    }

    TraderState state;
    std::map<zv_core::CurrencyPair, OrderPool> pools;
    std::map<zv_core::CurrencyPair, StopOrderBook> books;
    Performance performance;
    AssociatedOrders pairs;
    std::pair<broadcast::Sender<zv_core::UnifiedOrderUpdate>, broadcast::Receiver<zv_core::UnifiedOrderUpdate>> updates =
        broadcast::channel<zv_core::UnifiedOrderUpdate>(64);
    std::pair<broadcast::Sender<Trade>, broadcast::Receiver<Trade>> trades = broadcast::channel<Trade>(64);
};

TEST(PassWithoutCandle, StopsFireByTheLastPrice) {
    using zv_core::OrderSide;
    // A buy stop fires when the last price is at its trigger or above, a sell stop at or below.
    // Each side has the exact price, a miss by 0.01 and a price beyond the trigger.
    const struct {
        OrderSide side;
        double trigger, last;
        bool fires;
    } cases[] = {
        {OrderSide::Buy, 110, 110, true},  {OrderSide::Buy, 110, 109.99, false}, {OrderSide::Buy, 110, 111, true},
        {OrderSide::Sell, 90, 90, true},   {OrderSide::Sell, 90, 90.01, false},  {OrderSide::Sell, 90, 50, true},
    };
    for (const auto& c : cases) {
        HandBuiltBooks books(c.last);
        // The entry price in the key is 100 while the last prices are others, so the check of the
        // fill price can tell them apart: the sell with trigger 90 at a last price of 50 fills at
        // 50.
        books.add("s", zv_core::OrderType::stop_market(zv_core::Direction::Up, 0), 100, StopOrderKey{100, c.trigger}, c.side);
        ASSERT_TRUE(books.pass());
        EXPECT_EQ(books.books[kBtc].empty(), c.fires) << c.trigger << " at " << c.last;
        // ASSERT, because back() on an empty history is undefined. One pass both fires the stop
        // and fills the order it becomes.
        ASSERT_EQ(books.state.trades[kBtc].size(), c.fires ? 1u : 0u) << c.trigger << " at " << c.last;
        if (c.fires) {
            EXPECT_EQ(books.state.trades[kBtc].back().entry_price, c.last) << "fills at the last price";
        }
    }
}

TEST(PassWithoutCandle, LimitOrdersFillWhenMarketableAtTheLastPrice) {
    // A buy limit of 100 fills at 100 and at 99.99, in each case at the last price and not at its
    // limit, and rests at 100.01. The pass also takes the filled order out, hence the empty pool.
    for (double last : {100.0, 100.01, 99.99}) {
        HandBuiltBooks books(last);
        books.add("L", zv_core::OrderType::limit(), 100);
        ASSERT_TRUE(books.pass());
        EXPECT_EQ(books.pools[kBtc].empty(), last <= 100.0) << last;
        if (last <= 100.0) {
            EXPECT_EQ(books.state.trades[kBtc].back().entry_price, last);
        }
    }
}

}  // namespace
}  // namespace korvane::trader

namespace korvane::trader {
namespace {

TEST(DecimalSteps, ShortcutsGiveWhatTheDecimalStepsGive) {
    using detail::decimal_add;
    using detail::decimal_sub;
    using detail::to_decimal;
    // Hand-picked sizes far apart, both signs and both zeros; random ones scaled by 1e-14 to 1e29
    // join them below, from a fixed seed so that a failure repeats.
    std::vector<double> values{0.1, 0.3, 1.0, 2.5, 123.456, 0.001, 1e-11, 1e27, 9.999999999999999e26, 1.2345678901234567e-11,
                               -0.7, -1e27, 1e-12, 5e27, 1e-30, 0.0, -0.0};
    std::mt19937_64 rng(7);
    for (int i = 0; i < 2'000; ++i)
        values.push_back(std::uniform_real_distribution<double>(-1, 1)(rng) *
                         std::pow(10.0, std::uniform_int_distribution<int>(-14, 29)(rng)));
    for (double a : values) {
        // The bits of what a step gives, or none where it stops for want of a decimal form.
        auto bits = [](auto step) -> std::optional<std::uint64_t> {
            // Bits are compared rather than values because 0.0 == -0.0 holds although the two
            // differ. An input that stops the long way must stop the shortcut too: no value equals
            // only no value.
            try {
                return std::bit_cast<std::uint64_t>(step());
            } catch (const base::Defect&) {
                return std::nullopt;
            }
        };
        // The long way, through decimals for both operands. The shortcuts are then asked for a -
        // 0, a - a, a + 0 and 0 + a; the last shares its expected result with a + 0, as the sum
        // does not depend on the order.
        const auto sub_zero = bits([&] { return (to_decimal(a) - to_decimal(0.0)).to_f64(); });
        const auto sub_self = bits([&] { return (to_decimal(a) - to_decimal(a)).to_f64(); });
        const auto add_zero = bits([&] { return (to_decimal(a) + to_decimal(0.0)).to_f64(); });
        EXPECT_EQ(bits([&] { return decimal_sub(a, 0.0); }), sub_zero) << a;
        EXPECT_EQ(bits([&] { return decimal_sub(a, a); }), sub_self) << a;
        EXPECT_EQ(bits([&] { return decimal_add(a, 0.0); }), add_zero) << a;
        EXPECT_EQ(bits([&] { return decimal_add(0.0, a); }), add_zero) << a;
    }
}

}  // namespace
}  // namespace korvane::trader

namespace korvane::trader {
namespace {

// The ids of the pool's entries that the index finds, in key order.
template <class Found>
std::vector<std::string> ids(const std::vector<Found>& found) {
    // Works for iterators and pointers to entries alike. Sorting makes the checks independent of
    // the order in which the index hands entries out.
    std::vector<std::string> out;
    for (auto at : found) out.push_back(at->first);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(OrderPoolIndex, FollowsEntriesThroughChangesCopiesAndMoves) {
    auto entry = [](OrderSide side, zv_core::OrderType type, double price, bool reduce_only = false, Kind kind = Kind::OpenCreated) {
        zv_core::OrderRequest request;
        request.side = side;
        request.order_type = type;
        request.price = price;
        request.reduce_only = reduce_only;
        return OrderPoolState{kind, request, kUpdateTime, {}, 0};
    };
    OrderPool pool;
    pool.emplace("b100", entry(OrderSide::Buy, zv_core::OrderType::limit(), 100));
    pool.emplace("b105", entry(OrderSide::Buy, zv_core::OrderType::limit(), 105));
    pool.emplace("b105r", entry(OrderSide::Buy, zv_core::OrderType::limit(), 105, true));
    pool.emplace("s90", entry(OrderSide::Sell, zv_core::OrderType::limit(), 90));
    pool.emplace("nan", entry(OrderSide::Sell, zv_core::OrderType::limit(), std::nan("")));
    pool.emplace("m", entry(OrderSide::Buy, zv_core::OrderType::market(), 0));
    // Not a limit order yet, so neither search finds it until its type is changed below. The
    // filled one after it is still filed by its price as well as among the filled entries.
    pool.emplace("stop", entry(OrderSide::Sell, zv_core::OrderType::stop_market(zv_core::Direction::Up, 0), 95));
    pool.emplace("done", entry(OrderSide::Sell, zv_core::OrderType::limit(), 95, false, Kind::CloseFilled));
    EXPECT_FALSE(pool.emplace("m", entry(OrderSide::Sell, zv_core::OrderType::limit(), 1)).second) << "an id is taken once";

    auto limits = [](const OrderPool& p, OrderSide side, bool reduce_only, double low, double high) {
        std::vector<const OrderPool::value_type*> found;
        p.find_limit_orders(side, reduce_only, low, high, found);
        return ids(found);
    };
    auto markets = [](const OrderPool& p) {
        std::vector<const OrderPool::value_type*> found;
        p.find_market_orders(found);
        return ids(found);
    };
    using Ids = std::vector<std::string>;
    EXPECT_EQ(limits(pool, OrderSide::Buy, false, 100, 105), (Ids{"b100", "b105"})) << "both ends included";
    EXPECT_EQ(limits(pool, OrderSide::Buy, false, 100.5, 104), Ids{});
    EXPECT_EQ(limits(pool, OrderSide::Buy, true, 0, 1e9), Ids{"b105r"});
    EXPECT_EQ(limits(pool, OrderSide::Sell, false, -1e300, 1e300), (Ids{"done", "s90"})) << "a NaN price is nowhere";
    EXPECT_EQ(markets(pool), Ids{"m"});
    EXPECT_EQ(ids(pool.filled_entries()), Ids{"done"});

    // A stop order that fires becomes a limit order; a fill moves an entry to the filled ones.
    pool.modify(pool.find("stop"), [](OrderPoolState& e) { e.associated_order_param.order_type = zv_core::OrderType::limit(); });
    // Where an entry is filed depends on its kind, type, side, price and reduce-only flag, so a
    // change goes through modify, which files it again afterwards.
    pool.modify(pool.find("b100"), [](OrderPoolState& e) { e.kind = Kind::OpenFilled; });
    EXPECT_EQ(limits(pool, OrderSide::Sell, false, 95, 95), (Ids{"done", "stop"}));
    EXPECT_EQ(ids(pool.filled_entries()), (Ids{"b100", "done"}));
    try {
        pool.modify(pool.find("b105"), [](OrderPoolState& e) {
            // The price is changed before the throw, so an index that skipped the re-filing would
            // still look for b105 at 105.
            e.associated_order_param.price = 200;
            throw base::Defect("interrupted");
        });
    } catch (const base::Defect&) {
    }
    EXPECT_EQ(limits(pool, OrderSide::Buy, false, 200, 200), Ids{"b105"}) << "re-filed even when the change throws";

    // A copy has an index of its own and renders its entries under its own keys; a moved-from
    // pool is empty; an entry copied out of a pool has no key.
    OrderPool copy = pool;
    // Taken before the original is emptied, to show that the copy does not lean on the original's
    // entries or keys.
    const std::string rendered = pool.debug(false);
    pool.erase("b105");
    pool.clear();
    EXPECT_EQ(copy.debug(false), rendered);
    EXPECT_EQ(copy.at("s90").request().client_order_id, zv_core::ClientOrderId("s90"));
    // An entry gets its client order id from the key it sits under in a pool. A copy on its own
    // sits under none, so its request has no id.
    EXPECT_FALSE(OrderPoolState(copy.at("s90")).request().client_order_id);
    EXPECT_EQ(limits(copy, OrderSide::Buy, false, 200, 200), Ids{"b105"});
    EXPECT_EQ(ids(copy.filled_entries()), (Ids{"b100", "done"}));
    OrderPool moved = std::move(copy);
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(markets(moved), Ids{"m"});
    EXPECT_EQ(moved.erase("m"), 1u);
    EXPECT_EQ(markets(moved), Ids{});
    EXPECT_EQ(moved.size(), 7u);
    EXPECT_EQ(moved.at("s90").request().client_order_id, zv_core::ClientOrderId("s90"));
}

TEST(OrderPoolEntries, HeldEntriesRenderTheirOwnIdsAndVisitInIdOrder) {
    // Ids kept in the key itself and on the heap, inserted out of order.
    const std::vector<std::string> ids = {std::string(40, 'z'), "b", std::string(31, 'm'), std::string(32, 'm'), "a"};
    OrderPool pool;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        zv_core::OrderRequest request;
        request.price = static_cast<double>(i);
        EXPECT_TRUE(pool.emplace(ids[i], OrderPoolState{Kind::OpenCreated, request, kUpdateTime}).second) << ids[i];
    }
    auto taken = pool.emplace("b", OrderPoolState{Kind::CloseFilled});
    EXPECT_FALSE(taken.second);
    EXPECT_EQ(taken.first->second.kind, Kind::OpenCreated) << "a taken id keeps its entry";

    std::vector<std::string> visited;
    for (const auto& [id, entry] : pool) {
        visited.push_back(id);
        EXPECT_EQ(entry.request().client_order_id, zv_core::ClientOrderId(std::string(id))) << std::string(id);
    }
    auto sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(visited, sorted);

    // An entry changed in place, even by assignment from a copy, is still the one the pool holds.
    OrderPoolState copy = pool.at("a");
    // The copy has no key, and assigning it over a held entry must not carry that over: the entry
    // takes the new kind and still answers with the id a.
    copy.kind = Kind::OpenFilled;
    EXPECT_FALSE(copy.request().client_order_id);
    pool.modify(pool.find("a"), [&](OrderPoolState& held) { held = copy; });
    EXPECT_EQ(pool.at("a").kind, Kind::OpenFilled);
    EXPECT_EQ(pool.at("a").request().client_order_id, zv_core::ClientOrderId("a"));
    EXPECT_EQ(pool.at("a"), copy) << "where an entry sits is not part of its value";
}

// Removed entries' storage is used again by later ones: a later entry must show nothing of an
// earlier one (its id, kind, fills, reservation or filing), whether its id is kept in the key
// or on the heap.
TEST(OrderPoolEntries, LaterEntriesShowNothingOfRemovedOnes) {
    // One entry's make-up. The two batches below pick ids and kinds by different remainders of i,
    // so short and long ids, and filled and unfilled entries, follow one another in many mixes.
    struct Case {
        std::string id;
        Kind kind;
        zv_core::OrderType type;
        OrderSide side;
        double price;
        std::size_t fills;
        double reserved;
    };
    const auto limit = zv_core::OrderType::limit(), market = zv_core::OrderType::market();
    auto make = [](const Case& c) {
        zv_core::OrderRequest request;
        request.side = c.side;
        request.order_type = c.type;
        request.price = c.price;
        std::vector<Trade> trades;
        for (std::size_t i = 0; i < c.fills; ++i) trades.push_back(Trade{1.0 + i, c.side, c.price, 7, TradeType::Open});
        return OrderPoolState{c.kind, request, kUpdateTime, trades, c.reserved};
    };
    std::vector<Case> first, later;
    for (int i = 0; i < 12; ++i) {
        const std::string n = std::to_string(i);
        // Even numbers are unfilled with no trades, odd ones filled with as many trades as their
        // number, up to 11, and every one reserves 3. The later entries reserve 0 and have at most
        // one trade, so anything left over would show.
        first.push_back({i % 3 ? "old" + n : std::string(40, 'o') + n, i % 2 ? Kind::OpenFilled : Kind::CloseCreated,
                         i % 4 ? limit : market, OrderSide::Sell, 50.0 + i, i % 2 ? std::size_t(i) : 0u, 3.0});
        later.push_back({i % 2 ? "new" + n : std::string(35, 'n') + n, i % 3 ? Kind::OpenCreated : Kind::CloseFilled,
                         i % 4 ? market : limit, OrderSide::Buy, 100.0 + i, i % 3 ? 0u : 1u, 0.0});
    }
    OrderPool pool;
    for (const auto& c : first) pool.emplace(c.id, make(c));
    // Takes out the six filled entries, and the loop after it the six others, so storage comes
    // back by both ways of removal. The callback is given the removed ids, which are not needed
    // here.
    pool.erase_filled([](std::string_view) {});
    while (!pool.empty()) pool.erase(pool.begin());
    OrderPool fresh;
    for (const auto& c : later) {
        ASSERT_TRUE(pool.emplace(c.id, make(c)).second) << c.id;
        fresh.emplace(c.id, make(c));
    }
    EXPECT_EQ(pool, fresh);
    EXPECT_EQ(pool.debug(false), fresh.debug(false));
    for (const auto& c : later) {
        EXPECT_EQ(pool.at(c.id), make(c)) << c.id;
        EXPECT_EQ(pool.at(c.id).request().client_order_id, zv_core::ClientOrderId(c.id));
    }
    auto found = [](const OrderPool& p) {
        std::vector<const OrderPool::value_type*> out;
        p.find_market_orders(out);
        p.find_limit_orders(OrderSide::Buy, false, -1e300, 1e300, out);
        p.find_limit_orders(OrderSide::Sell, false, -1e300, 1e300, out);
        return ids(out);
    };
    EXPECT_EQ(found(pool), found(fresh));
    EXPECT_EQ(ids(pool.filled_entries()), ids(fresh.filled_entries()));
}

// Pairs are found by any of their ids and leave nothing behind when dropped.
TEST(AssociatedOrders, FindsPairsByAnyIdAndDropsThemWhole) {
    AssociatedOrders pairs;
    // True sets the limit side of the pair, false the stop side, and both calls go to the one pair
    // known by entry-1. With the pushed pair that makes 3 + 2 = 5 linked ids.
    pairs.set_exit("entry-1", true, "tp-1");
    pairs.set_exit("entry-1", false, "sl-1");
    pairs.push_back(AssociatedOrderPair{"tp-2", "sl-2"});
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs.linked_ids(), 5u);
    for (const char* id : {"entry-1", "tp-1", "sl-1"})
        EXPECT_EQ(pairs.find(id), &*pairs.begin()) << id;
    EXPECT_EQ(pairs.find("sl-2"), &pairs.back());
    EXPECT_EQ(pairs.find("other"), nullptr);
    EXPECT_EQ(pairs.begin()->limit_order_id, "tp-1");
    EXPECT_EQ(pairs.begin()->stop_order_id, "sl-1");

    pairs.erase("sl-1");  // by any of its ids: all three go
    EXPECT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs.linked_ids(), 2u);
    EXPECT_EQ(pairs.find("entry-1"), nullptr);
    EXPECT_EQ(pairs.find("tp-1"), nullptr);
    pairs.erase("nothing");
    EXPECT_EQ(pairs.size(), 1u);

    // An id another pair names already stays with that pair.
    pairs.push_back(AssociatedOrderPair{"tp-2", "sl-3"});
    EXPECT_EQ(pairs.find("tp-2"), &*pairs.begin());
    // Drops the later pair, which also names tp-2. The link from tp-2 belongs to the first pair
    // and must stay, leaving its 2 ids.
    pairs.erase("sl-3");
    EXPECT_EQ(pairs.find("tp-2"), &*pairs.begin());
    EXPECT_EQ(pairs.linked_ids(), 2u);
}

// An exit set again replaces the one before: the old id no longer finds the pair, and dropping
// the pair leaves no id behind.
TEST(AssociatedOrders, AnExitSetAgainForgetsTheIdItReplaces) {
    AssociatedOrders pairs;
    pairs.set_exit("entry-1", true, "tp-1");
    pairs.set_exit("entry-1", false, "sl-1");
    pairs.set_exit("entry-1", true, "tp-2");
    ASSERT_EQ(pairs.size(), 1u);
    // entry-1, tp-2 and sl-1: the replaced tp-1 would make it 4 if its link were kept.
    EXPECT_EQ(pairs.linked_ids(), 3u);
    EXPECT_EQ(pairs.find("tp-1"), nullptr);
    EXPECT_EQ(pairs.find("tp-2"), &*pairs.begin());
    EXPECT_EQ(pairs.begin()->limit_order_id, "tp-2");
    pairs.set_exit("entry-1", false, "sl-1");  // the same id again stays linked
    EXPECT_EQ(pairs.find("sl-1"), &*pairs.begin());
    EXPECT_EQ(pairs.linked_ids(), 3u);
    pairs.erase("entry-1");
    EXPECT_EQ(pairs.linked_ids(), 0u);
    EXPECT_EQ(pairs.find("tp-1"), nullptr);
}

TEST(StopOrderBookIndex, FindsTheKeysWhoseTriggerACandleReaches) {
    // Keys are entry price, then trigger. One key, (100, 110), holds a sell and a buy stop, and
    // two have a NaN trigger, which compares false with any price and so is not reached.
    StopOrderBook book;
    const double nan = std::nan("");
    auto stop = [](const char* id, zv_core::OrderSide side) {
        zv_core::OrderRequest request;
        request.side = side;
        return StopOrder{id, request};
    };
    using zv_core::OrderSide;
    // Buy stops are reached by a high at or above their trigger, sell stops by a low at or below.
    book.add({100, 95}, stop("b95", OrderSide::Buy));
    book.add({90, 95}, stop("s95", OrderSide::Sell));
    book.add({100, 105}, stop("b105", OrderSide::Buy));
    book.add({100, 110}, stop("s110", OrderSide::Sell));
    book.add({100, 110}, stop("b110", OrderSide::Buy));
    book.add({nan, 100}, stop("s100", OrderSide::Sell));
    book.add({100, nan}, stop("bnan", OrderSide::Buy));
    book.add({101, nan}, stop("snan", OrderSide::Sell));
    // A low of 96 and a high of 104 reach the buy at 95, as 104 is above it, and the sells at 110
    // and 100, as 96 is below them. The buy at 105 and the sell at 95 are missed.
    auto reached = [&](double low, double high) {
        std::vector<StopOrderKey> keys;
        book.find_reached(low, high, keys);
        return keys;
    };
    using Keys = std::vector<StopOrderKey>;
    EXPECT_EQ(reached(96, 104), (Keys{{100, 95}, {100, 110}, {nan, 100}})) << "in key order, each key once";
    // The high of 112 reaches the three buys, and the low of 111 is above each sell trigger, so
    // (100, 110) is here for its buy.
    EXPECT_EQ(reached(111, 112), (Keys{{100, 95}, {100, 105}, {100, 110}}));
    // The reverse: 90 is under the buy triggers and 80 under the sell triggers, so the sells alone
    // are reached. The NaN entry price sorts last.
    EXPECT_EQ(reached(80, 90), (Keys{{90, 95}, {100, 110}, {nan, 100}}));
    EXPECT_EQ(reached(95, 95), (Keys{{90, 95}, {100, 95}, {100, 110}, {nan, 100}})) << "ends included";
    // Taking a key's only buy stop out leaves it reached by lows only.
    book.erase_order("b110");
    EXPECT_EQ(reached(111, 112), (Keys{{100, 95}, {100, 105}}));
    EXPECT_EQ(book.at({100, 110}).size(), 1u);
    // An empty list in place of a key's orders takes the key out, so no key stays behind without
    // orders.
    book.replace({100, 110}, {});
    EXPECT_FALSE(book.contains({100, 110}));
    book.erase(StopOrderKey{100, 95});
    book.erase_if([](const auto& key_orders) { return key_orders.first.entry_price == 90; });
    // Left are (100, 105), (nan, 100) and the two with a NaN trigger, which is the size of 4
    // checked on the copy. A high of 104 stays under 105.
    EXPECT_EQ(reached(96, 104), (Keys{{nan, 100}}));
    StopOrderBook copy = book;
    book.clear();
    EXPECT_EQ(copy.size(), 4u);
    EXPECT_EQ(reached(0, 1e9), Keys{});
    book = copy;
    EXPECT_EQ(reached(105, 105), (Keys{{100, 105}}));
}

// A pass looks each record of its symbol up once, where it first needs it: a missing one stops
// the pass there, with that step's text; one nothing needs is never looked for.
TEST(PassWithMissingRecords, StopsWhereTheRecordIsFirstNeeded) {
    enum class Missing { Market, Pool, Book, Trades };
    const struct {
        const char* name;
        Missing missing;
        std::optional<zv_core::OrderType> resting;  // an order in the pool, at entry = trigger
        bool stop_key;                             // whose stop key fires at any price
        const char* stop;                          // the defect's text; null: the pass succeeds
    } cases[] = {
        {"market", Missing::Market, {}, false, "[Runtime: OrderExecution] Unable to get market data due to unrecognized symbol"},
        {"pool", Missing::Pool, {}, false,
         "[Runtime: OrderExecution] Failed to retrieve order pool due to unrecognized symbol."},
        {"book", Missing::Book, {}, false,
         "[Runtime: OrderExecution] Failed to retrieve stop orders due to unrecognized symbol"},
        {"trades, nothing resting", Missing::Trades, {}, false, nullptr},
        {"trades, a market order fills", Missing::Trades, zv_core::OrderType::market(), false,
         "[Runtime: OrdeExecution] Failed to retrieve trades due to unrecognized symbol"},
        {"trades, a stop fires", Missing::Trades, zv_core::OrderType::stop_market(zv_core::Direction::Up, 0), true,
         "[Runtime: OrdeExecution] Failed to retrieve trades due to unrecognized symbol"},
    };
    for (const auto& c : cases) {
        HandBuiltBooks books(100);
        if (c.resting)
            books.add("o", *c.resting, 100, c.stop_key ? std::optional(StopOrderKey{100, 100}) : std::nullopt);
        // The record is removed after the order has been added, as add writes to the pool and the
        // book by subscript and would create them again.
        switch (c.missing) {
            case Missing::Market: books.state.market.clear(); break;
            case Missing::Pool: books.pools.clear(); break;
            case Missing::Book: books.books.clear(); break;
            case Missing::Trades: books.state.trades.clear(); break;
        }
        std::string outcome = "ok";
        try {
            // A returned error gets a prefix and a defect does not, so a case that expects a
            // defect's text fails if the pass returns that text as an error.
            if (auto done = books.pass(); !done) outcome = "error: " + done.error().message();
        } catch (const base::Defect& defect) {
            outcome = defect.what();
        }
        EXPECT_EQ(outcome, c.stop ? c.stop : "ok") << c.name;
    }
}

}  // namespace
}  // namespace korvane::trader

namespace korvane::trader {
namespace {

// An update with every field set from `seed`, as a step would build it directly.
zv_core::UnifiedOrderUpdate update_of(unsigned seed, const zv_core::CurrencyPair& symbol, const std::string& exchange_id,
                                      const std::string& client_id) {
    const bool odd = seed % 2;
    // Fields follow the seed by different rules so that a mixed-up pair shows. Seed 3 gives a stop
    // market, Sell, IOC, times 3 and 7, size 4.5, filled 0.75, remainder 4, price 25 and status
    // Filled.
    return zv_core::UnifiedOrderUpdate{
        .symbol = symbol,
        .order_type = seed % 3 ? zv_core::OrderType::limit() : zv_core::OrderType::stop_market(zv_core::Direction::Down, seed),
        .side = odd ? OrderSide::Sell : OrderSide::Buy,
        .time_in_force = odd ? zv_core::TimeInForce::IOC : zv_core::TimeInForce::GTC,
        .exchange_order_id = exchange_id,
        .order_time = base::time::from_unix_millis(seed).value(),
        .updated_time = base::time::from_unix_millis(2 * seed + 1).value(),
        .size = 1.5 + seed,
        .filled_size = 0.25 * seed,
        .remain_size = 7.0 - seed,
        .price = 100.0 / (seed + 1),
        .client_order_id = client_id,
        .status = odd ? zv_core::OrderStatus::Filled : zv_core::OrderStatus::Created,
        .exchange = odd ? zv_core::Exchange::BinanceLinear : zv_core::Exchange::BybitLinear,
        .is_reduce_only = seed % 4 == 1,
        .is_hedge_mode = seed % 5 == 2,
    };
}

const zv_core::UnifiedOrderUpdate& set_from(ReusedOrderUpdate& reused, const zv_core::UnifiedOrderUpdate& wanted) {
    // The symbol and ids in the copied fields are replaced by values that must not come through:
    // the result has to take them from the separate arguments. What is returned belongs to
    // `reused`, so it is read while that object lives.
    zv_core::UnifiedOrderUpdate fields = wanted;
    fields.symbol = {};
    fields.exchange_order_id = "ignored";
    fields.client_order_id = "ignored too";
    return reused.set(fields, wanted.symbol, wanted.exchange_order_id, wanted.client_order_id);
}

TEST(ReusedOrderUpdate, GivesTheUpdateBuiltDirectlyWhateverTheKeptTextsWere) {
    // Texts that grow, shrink, keep their length, go empty and leave the inline room, in turn.
    const std::vector<std::string> ids = {"",  "c1", std::string(28, 'a'), std::string(28, 'b'), std::string(36, '-'),
                                          "x", std::string(15, 'y'), std::string(16, 'z'), std::string(100, 'w'), ""};
    const std::vector<zv_core::CurrencyPair> symbols = {{"BTC", "USDT"}, {"ETH", "USDT"}, {"DOGE", ""}, {}, {"BTC", "USDT"},
                                                        {std::string(20, 'L'), "QUOTE"}};
    std::mt19937 rng(7);
    for (unsigned step = 0; step < 400; ++step) {
        // The first ten steps take the client ids in the listed order, so those growths and
        // shrinkings are certain to happen; after that the picks are random.
        const auto wanted = update_of(step, symbols[rng() % symbols.size()], ids[rng() % ids.size()],
                                      step < ids.size() ? ids[step] : ids[rng() % ids.size()]);
        // Made anew in each step and gone at its end, so that the next one finds the update and
        // texts that this step left.
        ReusedOrderUpdate reused;
        EXPECT_EQ(set_from(reused, wanted), wanted) << step;
    }
}

TEST(ReusedOrderUpdate, NestedUsesKeepEachOthersUpdates) {
    // Deeper than the levels kept on the thread: the deepest ones get updates of their own.
    constexpr unsigned kDepth = 7;
    std::vector<zv_core::UnifiedOrderUpdate> wanted;
    for (unsigned level = 0; level < kDepth; ++level)
        wanted.push_back(update_of(level, {"L" + std::to_string(level), "USDT"}, std::string(30 + level, 'e'),
                                   "client-" + std::string(25, char('a' + level))));
    for (int round = 0; round < 2; ++round) {  // the second round finds the kept updates filled
        // Held by pointer so that the seven uses overlap and can be ended in a chosen order, the
        // last one first.
        std::vector<std::unique_ptr<ReusedOrderUpdate>> held;
        std::vector<const zv_core::UnifiedOrderUpdate*> got;
        for (unsigned level = 0; level < kDepth; ++level) {
            held.push_back(std::make_unique<ReusedOrderUpdate>());
            got.push_back(&set_from(*held.back(), wanted[level]));
        }
        for (unsigned level = 0; level < kDepth; ++level) EXPECT_EQ(*got[level], wanted[level]) << level;
        while (!held.empty()) held.pop_back();  // innermost first, as scopes end
    }
    ReusedOrderUpdate after;  // the levels are free again
    EXPECT_EQ(set_from(after, wanted[3]), wanted[3]);
}

TEST(OrderPoolEntries, ManySpareNodesServeALadderLaidAgain) {
    // A ladder of orders fills and is laid again: the nodes its fills leave serve the new orders,
    // which must show nothing of the old ones (whose trade lists were of every size).
    auto entry = [](int i, std::size_t fills, Kind kind) {
        zv_core::OrderRequest request;
        request.side = i % 2 ? OrderSide::Buy : OrderSide::Sell;
        request.order_type = i % 3 ? zv_core::OrderType::limit() : zv_core::OrderType::market();
        request.price = 10.0 + i;
        request.quantity = 1.0 + i;
        std::vector<Trade> trades;
        for (std::size_t f = 0; f < fills; ++f) trades.push_back(Trade{0.5 + f, request.side, request.price, 9, TradeType::Open});
        return OrderPoolState{kind, request, kUpdateTime, trades, 0.5 * i};
    };
    OrderPool pool;
    for (int i = 0; i < 200; ++i) pool.emplace("rest" + std::to_string(i), entry(i, 0, Kind::OpenCreated));
    // Each rung is of a filled kind, with 0 to 8 trades, so erase_filled takes all 150 and leaves
    // the 200 resting ones.
    for (int i = 0; i < 150; ++i)
        pool.emplace("rung" + std::to_string(i), entry(i, std::size_t(i % 9), i % 2 ? Kind::OpenFilled : Kind::CloseFilled));
    std::vector<std::string> removed;
    // The id is copied into a string, as the view given to the callback points at text of an entry
    // that is on its way out.
    pool.erase_filled([&](std::string_view id) { removed.push_back(std::string(id)); });
    EXPECT_EQ(removed.size(), 150u);
    EXPECT_TRUE(std::is_sorted(removed.begin(), removed.end()));
    for (int i = 0; i < 120; ++i) pool.erase(pool.find("rest" + std::to_string(i)));  // fewer left: fewer nodes kept

    OrderPool fresh;
    // Built from what should be left, rest120 to rest199, plus the new ladder: 80 + 150 = 230
    // entries.
    for (int i = 120; i < 200; ++i) fresh.emplace("rest" + std::to_string(i), entry(i, 0, Kind::OpenCreated));
    for (int i = 0; i < 150; ++i) {
        const std::string id = "new" + std::to_string(i);
        // Numbers from 1000 up give prices, quantities and reservations that no old entry had, so
        // a value left over from one would show.
        const auto laid = entry(1000 + i, std::size_t(i % 3), i % 4 ? Kind::OpenCreated : Kind::ClosePartiallyFilled);
        ASSERT_TRUE(pool.emplace(id, laid).second) << id;
        fresh.emplace(id, laid);
    }
    EXPECT_EQ(pool, fresh);
    EXPECT_EQ(pool.debug(false), fresh.debug(false));
    std::vector<const OrderPool::value_type*> found_pool, found_fresh;
    for (auto* p : {&pool, &fresh}) {
        auto& out = p == &pool ? found_pool : found_fresh;
        p->find_market_orders(out);
        p->find_limit_orders(OrderSide::Buy, false, -1e300, 1e300, out);
        p->find_limit_orders(OrderSide::Sell, false, -1e300, 1e300, out);
    }
    EXPECT_EQ(ids(found_pool), ids(found_fresh));
}

// Every order of the pool refers to one copy of its symbol, found under a lock of the process's:
// a child forked while a thread of its parent makes orders of two symbols in turn (so that each
// order looks its symbol up, the fork landing anywhere in it) makes its own orders.
TEST(PooledOrder, AForkedChildMakesOrdersWhateverAThreadOfItsParentWasMaking) {
    if (!korvane::testing::kForksBesideBusyThreadsRun) GTEST_SKIP() << korvane::testing::kForksBesideBusyThreadsSkipped;
    // The parent's thread works with eth and sol. The child makes orders of ada, which that thread
    // does not touch, and of eth, which can be there already: one symbol to be added and one to be
    // found.
    const zv_core::CurrencyPair eth{"ETH", "USDT"}, sol{"SOL", "USDT"}, ada{"ADA", "USDT"};
    const auto order_of = [](const zv_core::CurrencyPair& pair) {
        zv_core::OrderRequest request;
        request.currency_pair = pair;
        return PooledOrder(request);
    };
    const int forks = 200;
    const int fine = korvane::testing::children_fine_while_busy(
        forks,
        [&] {
            (void)order_of(eth);
            (void)order_of(sol);
        },
        [&] { return order_of(ada).currency_pair() == ada && order_of(eth).currency_pair() == eth ? 0 : 1; });
    EXPECT_EQ(fine, forks) << "children forked before the first that did not do what it should";
}

}  // namespace
}  // namespace korvane::trader
