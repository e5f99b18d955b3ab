// Scenarios: candles replayed through a local trader, checking fills, trades, positions,
// balances and what the trader streams.
#include <array>
#include <chrono>
#include <gtest/gtest.h>

#include "base/async/time.hpp"
#include "base/log.hpp"
#include "trader_fixture.hpp"

namespace korvane::trader::testing {
namespace {

// Empties the stream without waiting: try_recv gives nothing once no message is queued, which ends
// the loop. A test therefore drains after the calls that send, and a second drain of the same
// stream returns just what was sent in between.
template <class T>
std::vector<T> drain(Stream<T>& stream) {
    std::vector<T> out;
    while (auto next = stream.try_recv()) out.push_back(std::move(*next));
    return out;
}

// Takes the request by value and replaces its whole map, so entries that order() may have put
// there are gone and the caller's request stays as it was. The values are text because the trader
// parses them itself at placement: "stop_price" gives the trigger of a stop order, "market_price"
// the fill price of a market order in place of the last price.
OrderRequest with_extra(OrderRequest request, std::map<std::string, std::string> extra) {
    request.extra_params = std::move(extra);
    return request;
}

const auto Buy = OrderSide::Buy;
const auto Sell = OrderSide::Sell;
const auto Market = OrderType::market();
const auto Limit = OrderType::limit();
// The direction and the 0.0 given here do not decide the trigger. The log test further down places
// a sell stop with this constant, "stop_price" 95 and a last price of 100, and the registered
// order reads Down and 95.0.
const auto StopMarket = OrderType::stop_market(zv_core::Direction::Up, 0.0);
const auto StopLimit = OrderType::stop_limit(zv_core::Direction::Up, 0.0);

// Builds an expected trade whose time is counted in minutes from the start of the replay: minute 2
// gives kStartMillis + 2 * kMinute. Since the time is part of the value, comparing with it also
// pins the candle on which a fill happened.
Trade trade(OrderSide side, double quantity, double price, int minute, TradeType type) {
    return Trade{quantity, side, price, kStartMillis + minute * kMinute, type};
}

// ---- creation --------------------------------------------------------------------------------

TEST_F(TraderTest, CreationTakesEachTopicSymbolOnce) {
    // Zeroed just before make, so that the count checked below covers this one creation.
    symbols.requests = 0;
    // Three topics but two distinct symbols, since BTC/USDT comes at 1m and at 5m. The symbol
    // source is asked three times, while the state keeps BTC/USDT once, at the place where it
    // first appeared.
    auto two = make({"bybit-1m-BTC/USDT", "bybit-5m-BTC/USDT", "bybit-1m-ETH/USDT"}, 500.0);
    ASSERT_TRUE(two);
    EXPECT_EQ(symbols.requests, 3) << "a repeated symbol is asked for again";
    const auto& state = two->state(Exchange::BybitLinear);
    EXPECT_EQ(state.symbols, (std::vector<CurrencyPair>{kBtc, kEth}));
    // The starting capital is one balance record stamped with the start of the replay, not with
    // the wall clock.
    EXPECT_EQ(state.available_balances,
              (std::vector<BalanceRecord>{{500.0, base::time::from_unix_millis(kStartMillis).value()}}));
    EXPECT_EQ(state.initial_capital, 500.0);
    // Both symbols have their empty pool, stop book and trade list from creation on, so at() finds
    // them before a candle or an order has arrived. A last price of 0.0 is the state before the
    // first candle, in which placement is refused.
    for (const auto& symbol : {kBtc, kEth}) {
        EXPECT_EQ(state.market.at(symbol).last_price, 0.0);
        EXPECT_EQ(state.symbol_info.at(symbol).price_precision, 2);
        EXPECT_TRUE(two->order_pools().at(symbol).empty());
        EXPECT_TRUE(two->stop_orders().at(symbol).empty());
        EXPECT_TRUE(two->performance().trades.at(symbol).empty());
    }
    EXPECT_EQ(state.market.size(), 2u);
    EXPECT_TRUE(two->is_local());
    // any_cast throws unless the stored type matches exactly, so the trader has to put a
    // LocalTrader* into the std::any, not a pointer to its base.
    EXPECT_EQ(std::any_cast<LocalTrader*>(two->as_any_mut()), two.get());
    // The trader's state was read under BybitLinear, yet asking for BinanceSpot and another symbol
    // gives the same 500: there is one balance, and these arguments do not select a different one.
    EXPECT_EQ(base::async::block_on(two->get_current_available_balance(Exchange::BinanceSpot, kEth)).value(), 500.0);
}

// A plain TEST without the fixture, because creation itself is what fails here. Rows differ from a
// working configuration in one respect each: an unlisted symbol, a failing source, a topic without
// its third piece, a pair without a slash, and an interval of zero.
TEST(LocalTraderCreation, RefusesWhatItCannotTrade) {
    const struct {
        std::vector<std::string> topics;
        std::uint64_t interval;
        std::optional<std::string> source_failure;
        // The beginning of the expected message, compared with starts_with below, so a row may
        // leave out a longer ending.
        std::string error;
    } cases[] = {
        {{"bybit-1m-XRP/USDT"}, 5, {}, "Failed to find symbol info for 'XRP/USDT'"},
        {{"bybit-1m-BTC/USDT"}, 5, "exchange down", "exchange down"},
        {{"bybit-1m"}, 5, {}, "Invalid candle topic 'bybit-1m': its third '-'-separated piece must be a BASE/QUOTE pair"},
        {{"bybit-1m-BTCUSDT"}, 5, {}, "Invalid candle topic 'bybit-1m-BTCUSDT'"},
        {{"bybit-1m-BTC/USDT"}, 0, {}, "active_order_interval must be a whole number of minutes from 1"},
    };
    for (const auto& c : cases) {
        // A new source for each row, so a failure set for one row cannot leak into the next.
        FakeSymbols symbols;
        symbols.failure = c.source_failure;
        auto config = config_for(c.topics);
        config.active_order_interval = c.interval;
        auto created = base::async::block_on(LocalTrader::create(config, symbols));
        // Has to be an ASSERT: error() is read on the next line and exists only when creation
        // failed. It also ends the whole table at the first row that is wrongly accepted.
        ASSERT_FALSE(created) << c.error;
        EXPECT_TRUE(created.error().message().starts_with(c.error)) << created.error().message();
    }
}

// The longest active-order interval the trader takes (the most whole minutes a clock duration
// holds): its first snapshot goes out at creation, and the next one not until that interval has
// passed, never at once as if the interval had run round past the clock's last moment.
TEST(LocalTraderCreation, TheLongestActiveOrderIntervalItTakesSendsOneSnapshotThenWaits) {
    using Minutes = std::chrono::duration<std::uint64_t, std::ratio<60>>;
    // duration_cast cuts toward zero, so the count of whole minutes converts back to a Duration
    // without passing its maximum. If Duration counted signed 64-bit nanoseconds, this would be
    // 153,722,867 minutes. Adding such an interval to a present time is what can overflow.
    const auto longest = std::uint64_t(std::chrono::duration_cast<Minutes>(base::async::Duration::max()).count());
    FakeSymbols symbols;
    auto config = config_for({"bybit-1m-BTC/USDT"});
    config.active_order_interval = longest;
    auto created = base::async::block_on(LocalTrader::create(config, symbols));
    ASSERT_TRUE(created) << created.error().message();
    auto snapshots = (*created)->watch_active_orders();
    // The 30 seconds merely keep a missing snapshot from hanging the test; a snapshot that is
    // there ends the wait early.
    auto first = base::async::block_on(base::async::timeout(std::chrono::seconds(30), snapshots.recv()));
    ASSERT_TRUE(first) << "no snapshot at creation";
    // Here running into the timeout is the passing case. The wait is short because it is spent in
    // full on each successful run, and it reads the same stream, so the first snapshot is not seen
    // again.
    auto second = base::async::block_on(base::async::timeout(std::chrono::milliseconds(20), snapshots.recv()));
    EXPECT_FALSE(second) << "a second snapshot came at once";
}

// ---- placement -------------------------------------------------------------------------------

TEST_F(TraderTest, PlacementRefusesBadOrdersAndChangesNothing) {
    // Placed before the first candle, when there is no last price to fill or reserve at. The order
    // is otherwise valid, so this must stay ahead of the feed below.
    auto before_update = trader->place_order_now(order(Buy, Market, 1));
    ASSERT_FALSE(before_update);
    EXPECT_EQ(before_update.error().message(), "No last price available, maybe `place_order` was called before `update`?");

    feed(0, 100, 99, 101);
    place(order(Buy, Limit, 1, 90, "resting"));
    // The resting order took 1 * 90 from 10'000, so this is 9'910. The refusals below must leave
    // exactly that, which also shows that none of them reserves money before it fails.
    const double reserved = balance();

    auto no_extra = order(Buy, Limit, 1, 90);
    // An absent map is refused, which is not the same as a map without the entry an order needs.
    // Here the optional itself is emptied.
    no_extra.extra_params.reset();
    auto other_symbol = order(Buy, Market, 1);
    other_symbol.currency_pair = kEth;
    // The rows cover text that does not parse, text that parses to a value that is not finite, and
    // numbers out of range. A quantity of 0.0004 is above zero but becomes 0.000 when cut to three
    // decimals. The last row reuses the id "resting" with another side, price and quantity: the id
    // alone makes it a duplicate.
    const struct {
        OrderRequest request;
        std::string error;
    } cases[] = {
        {no_extra, "`extra_params` must be provided to place_order call"},
        {with_extra(order(Buy, StopMarket, 1), {{"stop_price", "abc"}}), "invalid float literal"},
        {with_extra(order(Buy, Market, 1), {{"market_price", ""}}), "cannot parse float from empty string"},
        {with_extra(order(Buy, Market, 1), {{"market_price", "inf"}}), "\"market_price\" must be a finite number, got inf"},
        {with_extra(order(Buy, StopLimit, 1, 90), {{"stop_price", "nan"}}), "\"stop_price\" must be a finite number, got nan"},
        {order(Buy, Market, std::nan("")), "Order quantity must be a finite number, got nan"},
        {order(Buy, Market, 0.0004), "Order quantity must be above zero at the symbol's 3 decimal places, got 0.0004"},
        {order(Sell, Market, -1), "Order quantity must be above zero at the symbol's 3 decimal places, got -1"},
        {order(Buy, Limit, 1, INFINITY), "Order price must be a finite number, got inf"},
        {other_symbol, "Unknown symbol ETH/USDT: it is not among the backtest's candle topics"},
        {order(Sell, Limit, 2, 120, "resting"), "An order with client order id resting is already in the order pool"},
    };
    for (const auto& c : cases) {
        auto placed = trader->place_order_now(c.request);
        ASSERT_FALSE(placed) << c.error;
        EXPECT_EQ(placed.error().message(), c.error);
    }
    EXPECT_EQ(balance(), reserved);
    ASSERT_EQ(pool().size(), 1u);
    // The duplicate asked for 2 at 120; the price and quantity here show that it did not overwrite
    // the order already waiting under its id.
    EXPECT_EQ(pool().at("resting").associated_order_param.price, 90.0);
    EXPECT_EQ(pool().at("resting").associated_order_param.quantity, 1.0);
    EXPECT_TRUE(trader->stop_orders().at(kBtc).empty());
    EXPECT_TRUE(history().empty());
}

TEST_F(TraderTest, MarketOrdersFillAtPlacementAtTheTruncatedPrice) {
    feed(0, 100.567, 99, 101);
    // Both streams are opened before the first order, because a market order fills inside
    // place_order_now and its messages are already sent when that call returns.
    auto updates = trader->watch_order_updates();
    auto trades = trader->watch_trades();

    auto placed = trader->place_order_now(with_extra(order(Buy, Market, 0.12345), {{"market_price", "101.239"}}));
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->exchange, Exchange::BybitLinear);
    EXPECT_EQ(placed->exchange_order_id.value.size(), 36u);
    // No id was passed to order(), yet the result carries one, and the updates sent for the order
    // must use the same one.
    const std::string id = placed->client_order_id.value;
    EXPECT_FALSE(id.empty());
    place(order(Sell, Market, 0.1));  // at the last price, cut to 100.56

    EXPECT_EQ(drain(trades), (std::vector<Trade>{trade(Buy, 0.123, 101.23, 0, TradeType::Open),
                                                 trade(Sell, 0.1, 100.56, 0, TradeType::Close)}));
    EXPECT_EQ(history(), (std::vector<Trade>{trade(Buy, 0.123, 101.23, 0, TradeType::Open),
                                             trade(Sell, 0.1, 100.56, 0, TradeType::Close)}));
    auto sent = drain(updates);
    ASSERT_EQ(sent.size(), 4u) << "placement and fill of each order";
    EXPECT_EQ(sent[0].exchange_order_id, placed->exchange_order_id.value);
    EXPECT_EQ(sent[0].client_order_id, id);
    // The placement update already shows the cut quantity, not the 0.12345 that was asked for,
    // with all of it still to be filled.
    EXPECT_EQ(sent[0].size, 0.123);
    EXPECT_EQ(sent[0].remain_size, 0.123);
    EXPECT_EQ(sent[0].price, 101.23);
    EXPECT_EQ(sent[1].exchange_order_id, "");
    EXPECT_EQ(sent[1].filled_size, 0.123);
    EXPECT_EQ(sent[1].remain_size, 0.0);
    // An order's two updates follow each other directly, so even positions are placements and odd
    // ones fills. The second order is not announced until the first one has been filled.
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].status, i % 2 ? zv_core::OrderStatus::Filled : zv_core::OrderStatus::Created) << i;
        EXPECT_EQ(sent[i].exchange, Exchange::BybitLinear);
    }
    EXPECT_TRUE(pool().empty());
    // 0.123 bought less 0.1 sold leaves 0.023. The close lowers the quantity and leaves the entry
    // price at 101.23, although it was filled at 100.56.
    EXPECT_EQ(position().long_, (PositionData{0.023, 101.23}));
    // The opening order reserved last price times quantity and paid its fill price when it
    // filled; the close gave back what it closed.
    EXPECT_DOUBLE_EQ(balance(), 10'000.0 - 101.23 * 0.123 + 100.56 * 0.1);
}

// Adding 0.1 and 0.2 as plain doubles gives 0.30000000000000004, while the position has to read
// 0.3. Quantities summed naively over the trades would fail here.
TEST_F(TraderTest, TradesCondenseIntoExactPositions) {
    feed(0, 3, 2, 4);
    place(order(Buy, Market, 0.1));
    place(order(Buy, Market, 0.2));
    EXPECT_EQ(position().long_, (PositionData{0.3, 3.0}));
    auto all = base::async::block_on(trader->all_position(Exchange::BybitLinear)).value();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], position());
    // A symbol outside the topics is an error, not an empty position, so a caller can tell a flat
    // symbol from one the trader does not know.
    auto unknown = base::async::block_on(trader->position(Exchange::BybitLinear, kEth));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "[Runtime: Update] Failed to retrieve trades from state due to unrecognized symbol.");
}

// ---- limit orders ----------------------------------------------------------------------------

TEST(LimitOrders, MatchAgainstALaterCandle) {
    // Reduce-only orders are placed against an opposite position of 1 opened at 100, unless
    // `no_position`; the last price at placement is 100, the candle after it spans 95 to 105 and
    // opens at `open`. A marketable order fills at once, at the last price.
    const struct {
        const char* name;
        OrderSide side;
        double price;
        bool reduce_only;
        // Minute 0 has two meanings. With a fill expected, the order is marketable and no further
        // candle is fed; without one, a second candle carrying the placement time is fed and must
        // not match, although its high of 105 reaches the limit of 103.
        int candle_minute;  // of the candle after placement (placement is at minute 0)
        // Empty when the order has to stay in the pool. The price may be better than the limit: a
        // sell at 102 on a candle opening at 104 fills at 104, and a buy at 98 on one opening at
        // 96 fills at 96.
        std::optional<double> fill;
        // Defaults to 100, between the low of 95 and the high of 105, so rows that leave it out
        // test a limit reached during the candle and not at its open.
        double open = 100;
    } cases[] = {
        {"sell reached by the high", Sell, 103, false, 1, 103},
        {"buy reached by the low", Buy, 97, false, 1, 97},
        {"buy at the low", Buy, 95, false, 1, 95},
        {"buy below the range", Buy, 94, false, 1, {}},
        {"sell above the range", Sell, 110, false, 1, {}},
        {"sell the market opens above fills at the open", Sell, 102, false, 1, 104, 104},
        {"buy the market opens below fills at the open", Buy, 98, false, 1, 96, 96},
        {"marketable sell fills at once", Sell, 90, false, 0, 100},
        {"marketable buy fills at once", Buy, 110, false, 0, 100},
        {"reduce-only sell reached by the high", Sell, 103, true, 1, 103},
        {"reduce-only buy reached by the low", Buy, 97, true, 1, 97},
        {"reduce-only sell the market opens above fills at the open", Sell, 102, true, 1, 104, 104},
        {"reduce-only marketable sell fills at once", Sell, 90, true, 0, 100},
        {"reduce-only sell above the range", Sell, 110, true, 1, {}},
        {"reduce-only buy below the range", Buy, 90, true, 1, {}},
        {"a candle of the placement time", Sell, 103, false, 0, {}},
    };
    for (const auto& c : cases) {
        // Gives each row a trader, balance and history of its own inside one TEST. The fixture's
        // TestBody is pure virtual, so an empty one is needed to create the object, and SetUp is
        // called by hand because the framework runs it only for tests it creates itself.
        struct Case : TraderTest {
            void TestBody() override {}
        } t;
        t.SetUp();
        t.feed(0, 100, 99, 101);
        const bool positioned = c.reduce_only;
        // A reduce-only order is refused while the position is flat, so the opposite side is
        // opened first: a long before a reduce-only sell, a short before a reduce-only buy.
        if (positioned) t.place(order(c.side == Sell ? Buy : Sell, Market, 1));
        t.place(order(c.side, Limit, 1, c.price, "L", c.reduce_only));
        const bool at_once = c.fill && c.candle_minute == 0;
        ASSERT_EQ(t.pool().size(), at_once ? 0u : 1u) << c.name;
        if (!at_once) {
            auto fed = t.trader->update_now(Exchange::BybitLinear, ohlc(c.candle_minute, c.open, 105, 95, 100), kBtc);
            ASSERT_TRUE(fed) << c.name;
        }
        EXPECT_EQ(t.pool().empty(), c.fill.has_value()) << c.name;
        // The market order that opened the position is itself a trade, so the reduce-only rows
        // start counting from one.
        const std::size_t before = positioned ? 1 : 0;
        ASSERT_EQ(t.history().size(), before + (c.fill ? 1 : 0)) << c.name;
        if (c.fill) {
            // The expected time is that of the matching candle, or minute 0 for an order filled at
            // placement. The last trade is compared because the opening one, if there is one,
            // stands before it.
            EXPECT_EQ(t.history().back(), trade(c.side, 1, *c.fill, c.candle_minute,
                                                c.reduce_only ? TradeType::Close : TradeType::Open))
                << c.name;
        }
    }
}

// Both limits lie outside the range 95 to 105, so even a complete candle would fill neither. What
// is tested is that a needed bound which is absent or not finite fails the update and is not taken
// as a limit not reached.
TEST_F(TraderTest, MatchingNeedsTheCandleRange) {
    feed(0, 100, 99, 101);
    place(order(Buy, Limit, 1, 94, "B"));   // reads the low
    place(order(Sell, Limit, 1, 106, "S"));  // reads the high
    auto no_low = candle(1, 100, 95, 105);
    no_low.erase("low");
    auto missing = trader->update_now(Exchange::BybitLinear, no_low, kBtc);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "candle has no \"low\" value");
    auto bad_high = candle(2, 100, 95, 105);
    // "inf" is valid text for a floating-point number, so parsing alone lets it through; the
    // separate check for a finite value has to catch it.
    bad_high.set("high", "inf");
    auto infinite = trader->update_now(Exchange::BybitLinear, bad_high, kBtc);
    ASSERT_FALSE(infinite);
    EXPECT_EQ(infinite.error().message(), "candle high must be a finite number, got inf");
    // The failed updates neither filled nor dropped the two resting orders.
    EXPECT_EQ(pool().size(), 2u);

    auto unknown = trader->update_now(Exchange::BybitLinear, candle(3, 1, 1, 1), kEth);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "Unknown symbol ETH/USDT: it is not among the backtest's candle topics");
}

// The passes of orders placed on one candle share its low and high; the next candle's pass
// reads its own.
TEST_F(TraderTest, EachCandleIsMatchedByItsOwnRange) {
    feed(0, 100, 99, 101);
    // S and T are one apart, so that a candle can reach the first and miss the second. Both are
    // above the high of 101 and start out waiting.
    place(order(Sell, Limit, 1, 103, "S"));
    place(order(Sell, Limit, 1, 104, "T"));
    EXPECT_TRUE(history().empty());
    feed(1, 103, 102, 103.5);  // reaches S only
    ASSERT_EQ(history().size(), 1u);
    EXPECT_EQ(history()[0].entry_price, 103.0);
    // Placing an order runs the matching again on the current candle. Its high is still 103.5, so
    // T at 104 must not fill in this extra pass.
    place(order(Sell, Limit, 1, 110, "U"));  // its pass on the same candle leaves T waiting
    EXPECT_TRUE(pool().contains("T"));
    // If the high of 103.5 were kept from the candle before, T would be missed here. With this
    // candle's own high of 104.5 it fills at 104, while U at 110 stays out of reach.
    feed(2, 104, 103.9, 104.5);  // reaches T only
    ASSERT_EQ(history().size(), 2u);
    EXPECT_EQ(history()[1].entry_price, 104.0);
    EXPECT_TRUE(pool().contains("U"));
}

// With an empty pool there is nothing to match, so a shortcut would be tempting; the row and the
// symbol must still be checked as when orders are waiting.
TEST_F(TraderTest, ACandleWithNothingRestingStillChecksItsRowAndSymbol) {
    feed(0, 100, 99, 101);
    auto bad = candle(1, 100, 95, 105);
    bad.set("close", "x");
    auto refused = trader->update_now(Exchange::BybitLinear, bad, kBtc);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "failed to update: candle close must be a finite number, got x");
    // The bad row must fail before it touches the market state, so the last price is still the 100
    // of the first candle.
    EXPECT_EQ(trader->state(Exchange::BybitLinear).market.at(kBtc).last_price, 100.0);
    auto unknown = trader->update_now(Exchange::BybitLinear, candle(2, 1, 1, 1), kEth);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "Unknown symbol ETH/USDT: it is not among the backtest's candle topics");
    // and the symbol used before is still found after another was asked for
    ASSERT_TRUE(trader->update_now(Exchange::BybitLinear, candle(3, 102, 101, 103), kBtc));
    EXPECT_EQ(trader->state(Exchange::BybitLinear).market.at(kBtc).last_price, 102.0);
}

// ---- balances --------------------------------------------------------------------------------

TEST(Settlement, ClosesCreditTheClosedQuantity) {
    // Starting from 10'000, an opening takes price times quantity and a close returns the entry
    // cost plus the profit. For a short of 10 at 100, buying 5 back at 90 returns 500 + 50, hence
    // 9'550; buying all 10 back at 120 returns 1'000 - 200, hence 9'800. Selling 3 against a long
    // of 1 returns 100 for the closed part and takes 200 for the new short of 2.
    const struct {
        const char* name;
        std::vector<OrderRequest> orders;  // all placed on one candle whose close is 100
        double balance;
        // A side that was just closed keeps its entry price with a quantity of zero, {0, 100}.
        // Once the other side has been opened, the earlier one reads as {} again, as the rows that
        // turn a long into a short expect.
        PositionData long_, short_;
        std::size_t resting = 0;  // orders left waiting in the pool
    } cases[] = {
        {"long opened", {order(Buy, Market, 10)}, 9'000, {10, 100}, {}},
        {"long closed in part at a profit",
         {order(Buy, Market, 10), with_extra(order(Sell, Market, 4), {{"market_price", "110"}})},
         9'440, {6, 100}, {}},
        {"short closed in part at cost", {order(Sell, Market, 10), order(Buy, Market, 5)}, 9'500, {}, {5, 100}},
        {"short closed in part at a profit",
         {order(Sell, Market, 10), with_extra(order(Buy, Market, 5), {{"market_price", "90"}})},
         9'550, {}, {5, 100}},
        {"short closed whole at a loss",
         {order(Sell, Market, 10), with_extra(order(Buy, Market, 10), {{"market_price", "120"}})},
         9'800, {}, {0, 100}},
        {"a close beyond the position opens the other side",
         {order(Buy, Market, 1), order(Sell, Market, 3)}, 9'800, {}, {2, 100}},
        {"and closing that side again", {order(Buy, Market, 1), order(Sell, Market, 3), order(Buy, Market, 2)},
         10'000, {}, {0, 100}},
        {"after a round trip the other side opens",
         {order(Buy, Market, 1), order(Sell, Market, 1), order(Sell, Market, 2)}, 9'800, {}, {2, 100}},
        {"a reduce-only order closes no more than the position",
         {order(Buy, Market, 1), order(Sell, Market, 3, 0, "ro", true)}, 10'000, {0, 100}, {}},
    };
    for (const auto& c : cases) {
        // Built anew for each row with its orders already placed, so balances and positions do not
        // carry over.
        TableCase t(c.orders);
        EXPECT_DOUBLE_EQ(t.balance(), c.balance) << c.name;
        EXPECT_EQ(t.position().long_, c.long_) << c.name;
        EXPECT_EQ(t.position().short_, c.short_) << c.name;
        EXPECT_EQ(t.pool().size(), c.resting) << c.name;
    }
}

TEST_F(TraderTest, CancellingGivesBackTheReservation) {
    feed(0, 100, 99, 101);
    place(order(Buy, Limit, 2, 90, "L"));
    // A limit order reserves at its own price, not at the last price: 2 * 90 = 180, where the last
    // price would have taken 200.
    EXPECT_EQ(balance(), 10'000.0 - 180.0);

    auto cancelled = trader->cancel_order_now({kBtc, zv_core::ClientOrderId("L"), {}});
    ASSERT_TRUE(cancelled);
    // A cancel answers with this fixed text in place of the order's exchange id, so a caller has
    // to recognise the order by its client order id.
    EXPECT_EQ(cancelled->exchange_order_id.value, "BACKTESTING");
    EXPECT_EQ(cancelled->client_order_id.value, "L");
    EXPECT_EQ(balance(), 10'000.0);
    EXPECT_TRUE(pool().empty());

    // Cancelling twice is an error, and the reservation is not returned a second time.
    auto again = trader->cancel_order_now({kBtc, zv_core::ClientOrderId("L"), {}});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "Failed to find order with ClientOrderId(\"L\") in the order pool");
    // The symbol is looked up before the order, so the message names the unknown symbol and not a
    // missing order.
    auto other = trader->cancel_order_now({kEth, zv_core::ClientOrderId("L"), {}});
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message(), "Unknown symbol ETH/USDT: it is not among the backtest's candle topics");

    // A reduce-only order reserves nothing and gives nothing back.
    place(order(Buy, Market, 1));
    // Needs the long opened just before it, as a reduce-only order is refused while flat. The
    // balance is 9'900 both before and after it is cancelled.
    place(order(Sell, Limit, 1, 120, "tp", true));
    const double held = balance();
    ASSERT_TRUE(trader->cancel_order_now({kBtc, zv_core::ClientOrderId("tp"), {}}));
    EXPECT_EQ(balance(), held);
}

TEST_F(TraderTest, AnEndedPositionTakesItsExitsAlongAndNothingElse) {
    feed(0, 100, 99, 101);
    place(order(Buy, Market, 1));
    place(order(Sell, Limit, 1, 106, "close-a", true));
    place(order(Sell, Limit, 1, 105, "close-b", true));
    place(order(Buy, Limit, 1, 50, "entry"));
    // The opening orders took 100 and 50; the two closes took nothing, although together they ask
    // for twice the position.
    EXPECT_EQ(balance(), 10'000.0 - 100 - 50);

    // Opened after the placements, so it carries just what the next candle causes.
    auto updates = trader->watch_order_updates();
    // Both closes are reached; the one placed first closes the position and the other goes.
    ASSERT_TRUE(trader->update_now(Exchange::BybitLinear, ohlc(1, 104, 110, 104, 108), kBtc));
    std::vector<std::pair<std::string, zv_core::OrderStatus>> sent;
    for (const auto& update : drain(updates)) sent.emplace_back(update.client_order_id, update.status);
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, zv_core::OrderStatus>>{
                        {"close-a", zv_core::OrderStatus::Filled}, {"close-b", zv_core::OrderStatus::Cancelled}}));
    ASSERT_EQ(pool().size(), 1u);
    // The entry opens a position and does not reduce one, so the end of the long leaves it alone,
    // and its 50 stay reserved in the balance below.
    EXPECT_TRUE(pool().contains("entry"));
    EXPECT_EQ(history().back(), trade(Sell, 1, 106, 1, TradeType::Close));
    EXPECT_EQ(position().long_, (PositionData{0, 100}));
    EXPECT_EQ(balance(), 10'000.0 - 100 - 50 + 106);
}

// ---- stop orders -----------------------------------------------------------------------------

TEST_F(TraderTest, StopLossWinsOverTakeProfitWithinOneCandle) {
    // One candle does not tell whether its low or its high came first. When it reaches both exits,
    // the trader takes the worse outcome for the position: the stop at 95, not the take profit at
    // 110.
    feed(0, 100, 99, 101);
    place(order(Buy, Market, 1));
    place(order(Sell, Limit, 1, 110, "tp", true));
    place(with_extra(order(Sell, StopMarket, 1, 0, "sl", true), {{"stop_price", "95"}}));
    // Links the two exits by their client order ids. The test adds the pair itself, as neither
    // request names its partner.
    trader->associated_orders().push_back({"tp", "sl"});
    ASSERT_EQ(trader->stop_orders().at(kBtc).size(), 1u);
    // The key holds the last price at placement, 100, and then the trigger, 95. Stops that agree
    // in both share one entry in the book.
    EXPECT_TRUE(trader->stop_orders().at(kBtc).contains(StopOrderKey{100, 95}));

    // Starts after the placements, so their log records do not mix with those of the candle.
    base::log::ScopedCapture capture;
    auto updates = trader->watch_order_updates();
    feed(1, 100, 90, 115);  // reaches both the stop and the take-profit

    EXPECT_EQ(history().back(), trade(Sell, 1, 95, 1, TradeType::Close));
    EXPECT_EQ(history().size(), 2u);
    EXPECT_TRUE(pool().empty());
    EXPECT_TRUE(trader->stop_orders().at(kBtc).empty());
    EXPECT_DOUBLE_EQ(balance(), 10'000.0 - 100 + 95);
    auto sent = drain(updates);
    // A triggered stop sends two updates: one when it turns into a market order, with nothing
    // filled yet, and one for the fill. Consumers that count updates as fills would count it
    // twice.
    ASSERT_EQ(sent.size(), 3u) << "trigger (nothing filled) and fill of the stop, the take profit cancelled";
    EXPECT_EQ(sent[0].filled_size, 0.0);
    EXPECT_EQ(sent[1].filled_size, 1.0);
    EXPECT_EQ(sent[1].price, 95.0);
    EXPECT_EQ(sent[2].client_order_id, "tp");
    EXPECT_EQ(sent[2].status, zv_core::OrderStatus::Cancelled);

    // The records of the pass, in order.
    std::vector<std::string> prefixes;
    // Keeps the tag before the first space and drops the rest, so the test fixes the order of the
    // records without their full text. Adding, removing or moving a log statement in this path
    // means changing the list below.
    for (const auto& message : capture->messages("korvane::trader::local_trader"))
        prefixes.push_back(message.substr(0, message.find(' ')));
    EXPECT_EQ(prefixes, (std::vector<std::string>{"[STOP_ORDERS]", "[STOP_ORDER_EXECUTION]", "[COMPLETE_STOP_ORDER]",
                                                  "[PENDING_ORDERS]", "[ORDER_POOL]", "[EXECUTION]", "[EXECUTION]",
                                                  "[ORDER_POOL]", "[ORDER_POOL]", "[ORDER_POOL]", "[ORDER_POOL]"}));
    EXPECT_TRUE(capture->contains("[ORDER_POOL] Cancelled order tp", base::log::Level::Info));
    EXPECT_TRUE(capture->contains("[COMPLETE_STOP_ORDER] Completed stop orders at entry price 100 and trigger price 95"));
    EXPECT_TRUE(capture->contains("[EXECUTION] remaining_qty: 1.0"));
    EXPECT_TRUE(capture->contains("[ORDER_POOL] Updated CloseCreated -> CloseFilled for sl", base::log::Level::Info));
    EXPECT_TRUE(capture->contains("[ORDER_POOL] Removed Filled order sl from order_pool.", base::log::Level::Info));
}

// The mirror of the test before: the high of 112 reaches 110 and the low of 105 stays above the
// stop.
TEST_F(TraderTest, TakeProfitWithdrawsItsStopLoss) {
    feed(0, 100, 99, 101);
    place(order(Buy, Market, 1));
    place(order(Sell, Limit, 1, 110, "tp", true));
    place(with_extra(order(Sell, StopMarket, 1, 0, "sl", true), {{"stop_price", "95"}}));
    trader->associated_orders().push_back({"tp", "sl"});

    feed(1, 110, 105, 112);
    EXPECT_EQ(history().back(), trade(Sell, 1, 110, 1, TradeType::Close));
    EXPECT_TRUE(pool().empty());
    // The stop has to leave the book as well as the pool; otherwise a later candle down to 95
    // would still find its key.
    EXPECT_TRUE(trader->stop_orders().at(kBtc).empty());
    EXPECT_DOUBLE_EQ(balance(), 10'000.0 - 100 + 110);
}

// Stops a candle triggers fill before the limit orders it reaches, in placement order: here they
// end the position, and the take profit goes with it.
TEST_F(TraderTest, TriggeredStopsFillBeforeLimitOrders) {
    feed(0, 100, 99, 101);
    place(order(Buy, Market, 1));
    // Half the position in each exit: neither stop closes the long of 1 alone, and it takes both
    // to make the take profit pointless.
    place(order(Sell, Limit, 0.5, 110, "tp", true));
    place(with_extra(order(Sell, StopMarket, 0.5, 0, "s1", true), {{"stop_price", "95"}}));
    place(with_extra(order(Sell, StopMarket, 0.5, 0, "sl", true), {{"stop_price", "95"}}));
    trader->associated_orders().push_back({"tp", "sl"});

    auto updates = trader->watch_order_updates();
    feed(1, 100, 90, 115);  // reaches the key {100, 95} and the take profit
    std::vector<std::pair<std::string, double>> sent;
    for (const auto& update : drain(updates)) sent.emplace_back(update.client_order_id, update.filled_size);
    // Both stops are first turned into market orders, with nothing filled, and filled only
    // afterwards, so the updates come as two triggers, two fills and then the withdrawn take
    // profit.
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, double>>{{"s1", 0.0}, {"sl", 0.0}, {"s1", 0.5}, {"sl", 0.5}, {"tp", 0.0}}));
    EXPECT_EQ(history(), (std::vector<Trade>{trade(Buy, 1, 100, 0, TradeType::Open),
                                             trade(Sell, 0.5, 95, 1, TradeType::Close),
                                             trade(Sell, 0.5, 95, 1, TradeType::Close)}));
    EXPECT_TRUE(pool().empty());
    EXPECT_TRUE(trader->stop_orders().at(kBtc).empty());
    EXPECT_EQ(position().long_.quantity, 0.0);
    // Each half returns 0.5 * 95 = 47.5, which gives 9'995 in the end.
    EXPECT_EQ(balance(), 10'000.0 - 100 + 47.5 + 47.5);
}

// A close that ends the position withdraws the exits listed after it in the pass.
TEST_F(TraderTest, AnEndedPositionWithdrawsTheExitsListedAfterIt) {
    feed(0, 100, 99, 101);
    place(order(Buy, Market, 1));
    // One price for all three, so that placement order alone decides which of them fills.
    for (const char* id : {"close-a", "close-b", "close-c"}) place(order(Sell, Limit, 1, 105, id, true));
    place(order(Buy, Limit, 1, 50, "entry"));

    auto updates = trader->watch_order_updates();
    ASSERT_TRUE(trader->update_now(Exchange::BybitLinear, ohlc(1, 104, 110, 104, 108), kBtc));
    std::vector<std::string> sent;
    for (const auto& update : drain(updates)) sent.push_back(update.client_order_id);
    // The first is the fill, the other two are withdrawals, which the single closing trade and the
    // balance below confirm.
    EXPECT_EQ(sent, (std::vector<std::string>{"close-a", "close-b", "close-c"}));
    EXPECT_EQ(pool().size(), 1u);
    EXPECT_EQ(history().size(), 2u);
    EXPECT_EQ(balance(), 10'000.0 - 100 - 50 + 105);
}

// The pending list as the pass logs it: a resting order with its request and a triggered stop
// order as the trigger made it (extra parameters, market time and all).
TEST_F(TraderTest, ThePendingListIsLoggedWithItsRequests) {
    feed(0, 100, 99, 101);
    place(order(Buy, Market, 1));
    place(order(Sell, Limit, 1, 120, "tp", true));
    place(with_extra(order(Sell, StopMarket, 1, 0, "sl", true), {{"stop_price", "95"}}));

    base::log::ScopedCapture capture;
    // The low of 94 triggers the stop at 95, while the high of 101 leaves the take profit at 120
    // waiting, so the list holds both kinds of entry.
    feed(1, 100, 94, 101);
    std::string pending;
    for (const auto& message : capture->messages("korvane::trader::local_trader"))
        if (message.starts_with("[PENDING_ORDERS]")) pending = message;
    // The triggered stop first, then the resting orders in placement order.
    EXPECT_EQ(pending,
              "[PENDING_ORDERS] [PendingOrder { order: Order { params: OrderRequest { currency_pair: CurrencyPair { base: \"BTC\", "
              "quote: \"USDT\" }, side: Sell, order_type: Market, time_in_force: GTC, quantity: 1.0, "
              "client_order_id: Some(ClientOrderId(\"sl\")), price: 95.0, reduce_only: true, post_only: false, "
              "hedge_mode: false, extra_params: Some({\"stop_price\": \"95\"}) }, "
              "created_at: 2023-11-14T22:13:20Z }, client_order_id: \"sl\", filled_quantity: 0.0 }, "
              "PendingOrder { order: Order { params: OrderRequest { currency_pair: CurrencyPair { base: \"BTC\", "
              "quote: \"USDT\" }, side: Sell, order_type: Limit, time_in_force: GTC, quantity: 1.0, "
              "client_order_id: Some(ClientOrderId(\"tp\")), price: 120.0, reduce_only: true, post_only: false, "
              "hedge_mode: false, extra_params: None }, created_at: 2023-11-14T22:13:20Z }, "
              "client_order_id: \"tp\", filled_quantity: 0.0 }, "
              "PendingOrder { order: Order { params: OrderRequest { currency_pair: CurrencyPair { base: \"BTC\", "
              "quote: \"USDT\" }, side: Sell, order_type: StopMarket { trigger_direction: Down, "
              "trigger_price: 95.0 }, time_in_force: GTC, quantity: 1.0, "
              "client_order_id: Some(ClientOrderId(\"sl\")), price: 100.0, reduce_only: true, post_only: false, "
              "hedge_mode: false, extra_params: None }, created_at: 2023-11-14T22:13:20Z }, "
              "client_order_id: \"sl\", filled_quantity: 0.0 }]");
}

// A trigger inside the candle fills at the trigger; one the candle opens past fills at the open,
// so a stop at 103 pays 105 on an open of 105. A stop limit adds its limit: with trigger 103 and
// limit 104, an open of 105 triggers it but is too dear, the second candle never falls below 105,
// and the third, down to 103, fills it at 104.
TEST(StopOrders, FireWhenTheCandleReachesTheTrigger) {
    const struct {
        const char* name;
        OrderRequest request;
        std::vector<std::array<double, 3>> candles;  // (open, high, low) from minute 1 on, closing at the open
        std::vector<Trade> trades;                   // after the market buy of 1 at 100
    } cases[] = {
        {"stop market opens at the trigger",
         with_extra(order(Buy, StopMarket, 1, 0, "s"), {{"stop_price", "103"}}),
         {{100, 102, 100}, {102, 104, 102}},
         {trade(Buy, 1, 103, 2, TradeType::Open)}},
        {"stop market the market opens above fills at the open",
         with_extra(order(Buy, StopMarket, 1, 0, "s"), {{"stop_price", "103"}}),
         {{105, 106, 104}},
         {trade(Buy, 1, 105, 1, TradeType::Open)}},
        {"stop limit triggered within its limit fills at once",
         with_extra(order(Buy, StopLimit, 1, 104, "s"), {{"stop_price", "103"}}),
         {{102, 103.5, 102}},
         {trade(Buy, 1, 103, 1, TradeType::Open)}},
        {"stop limit the market opens past rests as a limit from the next candle",
         with_extra(order(Buy, StopLimit, 1, 104, "s"), {{"stop_price", "103"}}),
         {{105, 106, 105}, {105, 106, 105}, {104.5, 105, 103}},
         {trade(Buy, 1, 104, 3, TradeType::Open)}},
        {"stop limit never reached stays",
         with_extra(order(Buy, StopLimit, 1, 104, "s"), {{"stop_price", "120"}}),
         {{102, 110, 102}},
         {}},
        {"reduce-only stop limit closes on a later candle",
         with_extra(order(Sell, StopLimit, 1, 94, "s", true), {{"stop_price", "95"}}),
         {{99, 99, 95.5}, {94, 96, 93}},
         {trade(Sell, 1, 94, 2, TradeType::Close)}},
    };
    for (const auto& c : cases) {
        // A fresh fixture for each row, set up by hand as in the limit order table.
        struct Case : TraderTest {
            void TestBody() override {}
        } t;
        t.SetUp();
        t.feed(0, 100, 99, 101);
        t.place(order(Buy, Market, 1));
        t.place(c.request);
        int minute = 1;
        for (const auto& [open, high, low] : c.candles) {
            // The close is set equal to the open, so the open, high and low of a row are what
            // decide its outcome.
            ASSERT_TRUE(t.trader->update_now(Exchange::BybitLinear, ohlc(minute++, open, high, low, open), kBtc));
        }
        // Skips the market buy that starts each row, leaving the trades the stop order caused.
        std::vector<Trade> after(t.history().begin() + 1, t.history().end());
        EXPECT_EQ(after, c.trades) << c.name;
        EXPECT_EQ(t.pool().empty(), !c.trades.empty()) << c.name;
        // The name is turned into a std::string because comparing two char pointers would compare
        // addresses. In that single row the trigger of 120 is never reached and the key has to
        // stay; in the others it goes when the stop is triggered.
        EXPECT_EQ(t.trader->stop_orders().at(kBtc).empty(), c.name != std::string("stop limit never reached stays"))
            << c.name;
    }
}

TEST_F(TraderTest, StopOrdersOfOneKeyFireTogether) {
    feed(0, 100, 99, 101);
    place(order(Buy, Market, 1));
    place(order(Sell, Market, 1));  // flat again: opening stop orders still fill
    place(with_extra(order(Buy, StopMarket, 1, 0, "a"), {{"stop_price", "105"}}));
    // Same last price and same trigger as "a", so it joins the same key {100, 105} behind it and
    // does not make a second one.
    place(with_extra(order(Buy, StopMarket, 2, 0, "b"), {{"stop_price", "105"}}));
    // A reference into the trader, not a copy: the check after the candle reads the updated book
    // through it.
    const auto& book = trader->stop_orders().at(kBtc);
    ASSERT_EQ(book.size(), 1u);
    ASSERT_EQ(book.begin()->second.size(), 2u);
    EXPECT_EQ(book.begin()->second[0].client_order_id, "a");

    // Opens at 104, below the trigger, so both fill at 105 and not at the open.
    ASSERT_TRUE(trader->update_now(Exchange::BybitLinear, ohlc(1, 104, 106, 104, 106), kBtc));
    EXPECT_EQ(position().long_, (PositionData{3, 105}));
    EXPECT_TRUE(pool().empty());
    EXPECT_TRUE(book.empty());
    // Placement took 3 * 100 and the fill raised that to 3 * 105, leaving 9'685. Without the
    // adjustment at the fill the balance would stay at 9'700.
    EXPECT_DOUBLE_EQ(balance(), 10'000.0 - 3 * 105) << "reserved at the last price, paid at the trigger";
}

TEST_F(TraderTest, ACancelledStopOrderFiresWithoutEffect) {
    feed(0, 100, 99, 101);
    place(order(Buy, Market, 1));
    place(order(Sell, Market, 1));  // flat
    place(with_extra(order(Buy, StopMarket, 1, 0, "s"), {{"stop_price", "105"}}));
    place(order(Buy, Limit, 1, 50, "keep"));
    // Takes the order out of the pool and returns the 100 it had reserved, so that the 50 of
    // "keep" are all that is missing at the end.
    ASSERT_TRUE(trader->cancel_order_now({kBtc, zv_core::ClientOrderId("s"), {}}));

    // Runs from 104 to 106 and so reaches the trigger of 105, with the cancelled order no longer
    // there to fill.
    feed(1, 106, 104, 106);
    EXPECT_TRUE(trader->stop_orders().at(kBtc).empty()) << "the key went";
    EXPECT_TRUE(pool().contains("keep")) << "no stop executed, so the flat position withdraws nothing";
    EXPECT_EQ(balance(), 10'000.0 - 50);
}

TEST_F(TraderTest, AFlatPositionWithdrawsTheStopThatWasReducingIt) {
    feed(0, 100, 99, 101);
    place(order(Buy, Market, 1));
    place(with_extra(order(Sell, StopMarket, 1, 0, "s", true), {{"stop_price", "95"}}));
    // An ordinary sell, not one of the exits, ends the position here; the stop must be withdrawn
    // all the same, and at placement, without waiting for a candle.
    place(order(Sell, Market, 1));  // flat: the position the stop was reducing is gone, and the stop with it
    EXPECT_TRUE(pool().empty());
    EXPECT_TRUE(trader->stop_orders().at(kBtc).empty());
    place(order(Buy, Limit, 1, 50, "entry"));
    EXPECT_EQ(balance(), 10'000.0 - 50);

    // The low of 94 passes the old trigger of 95. A stop left behind would sell into a flat
    // position or withdraw other orders, so the pool, the trades and the balance are checked
    // again.
    feed(1, 96, 94, 97);
    EXPECT_EQ(pool().size(), 1u) << "the entry rests on";
    EXPECT_EQ(history().size(), 2u);
    EXPECT_EQ(balance(), 10'000.0 - 50);
}

// As an exchange refuses them: nothing is registered, no update is sent and no money moves.
TEST_F(TraderTest, OrdersTheExchangeWouldRefuseAreRefusedWhole) {
    // A reduce-only order needs a position on the opposite side: being flat is refused, and so is
    // a sell while the position is already a short of 2. The maximum quantity is 100, and 100.001
    // is the smallest step above it at three decimals.
    const struct {
        const char* name;
        std::vector<OrderRequest> before;  // placed first, on the candle closing at 100
        OrderRequest refused;
        const char* error;
    } cases[] = {
        {"a reduce-only market order while flat", {}, order(Sell, Market, 1, 0, "r", true),
         "A reduce-only Sell order of BTC/USDT has no position to reduce: the position is flat"},
        {"a reduce-only limit after a round trip", {order(Buy, Market, 1), order(Sell, Market, 1)},
         order(Buy, Limit, 1, 90, "r", true),
         "A reduce-only Buy order of BTC/USDT has no position to reduce: the position is flat"},
        {"a reduce-only stop on the side of the position", {order(Sell, Market, 2)},
         with_extra(order(Sell, StopMarket, 1, 0, "r", true), {{"stop_price", "95"}}),
         "A reduce-only Sell order of BTC/USDT has no position to reduce: the open position is Sell 2"},
        {"a quantity above the symbol's maximum", {}, order(Buy, Market, 1e9, 0, "r"),
         "Order quantity 1000000000 is above the maximum order quantity 100 of BTC/USDT"},
        {"a limit above the maximum", {order(Buy, Market, 1)}, order(Sell, Limit, 100.001, 110, "r"),
         "Order quantity 100.001 is above the maximum order quantity 100 of BTC/USDT"},
    };
    for (const auto& c : cases) {
        // Prepared with market orders only, which fill at once. That is why an empty pool after
        // the refusal proves that the refused order was not registered.
        TableCase t(c.before);
        const double balance = t.balance();
        const auto trades = t.history().size();
        // Opened after the earlier orders, so a single message would have to come from the refused
        // one.
        auto updates = t.trader->watch_order_updates();
        auto placed = t.trader->place_order_now(c.refused);
        ASSERT_FALSE(placed) << c.name;
        EXPECT_EQ(placed.error().message(), c.error) << c.name;
        EXPECT_TRUE(t.pool().empty()) << c.name;
        EXPECT_TRUE(t.trader->stop_orders().at(kBtc).empty()) << c.name;
        EXPECT_TRUE(drain(updates).empty()) << c.name;
        EXPECT_EQ(t.balance(), balance) << c.name;
        EXPECT_EQ(t.history().size(), trades) << c.name;
    }
}

TEST_F(TraderTest, TheBalanceFollowsTheTradesBelowZero) {
    // Replaces the fixture's trader with one that owns 100, a tenth of what the first order costs.
    trader = make({"bybit-1m-BTC/USDT"}, 100.0);
    feed(0, 100, 99, 101);
    place(order(Buy, Market, 10));
    // 100 - 10 * 100 = -900. Code that reads the balance must be ready for a negative number.
    EXPECT_EQ(balance(), -900.0) << "opening orders are not checked against the balance";
    place(order(Sell, Market, 1));
    // Closing 1 of the 10 at cost returns 100 and leaves -800; raising the balance to zero at some
    // point would lose the true result of the replay.
    EXPECT_EQ(balance(), -800.0) << "no balance is raised to zero";
}

// ---- order updates from outside ----------------------------------------------------------------

TEST_F(TraderTest, APartlyFilledOpeningOrderFillsItsRest) {
    feed(0, 100, 99, 101);
    place(order(Buy, Limit, 10, 90, "p"));
    // An update as an exchange would report it, built by hand: 4 of the 10 are filled and 6
    // remain. It names the resting order by its client order id.
    zv_core::UnifiedOrderUpdate partial;
    partial.symbol = kBtc;
    partial.order_type = Limit;
    partial.size = 10;
    partial.filled_size = 4;
    partial.remain_size = 6;
    partial.price = 90;
    partial.client_order_id = "p";
    partial.status = zv_core::OrderStatus::PartiallyFilled;
    // Records a trade for the 4 as well as changing the state of the order, which is why the
    // history holds two trades after the next candle.
    ASSERT_TRUE(trader->process_order_pool_now(partial));
    EXPECT_EQ(pool().at("p").kind, OrderPoolState::Kind::OpenPartiallyFilled);

    auto updates = trader->watch_order_updates();
    // The low of 89 reaches the limit of 90, so the remaining 6 fill at that price. Filling the
    // original 10 again would make the position 14.
    feed(1, 92, 89, 95);
    EXPECT_TRUE(pool().empty());
    ASSERT_EQ(history().size(), 2u);
    EXPECT_EQ(history()[0].quantity + history()[1].quantity, 10.0);
    auto sent = drain(updates);
    // The stream was opened after the partial fill, so the one update is that of the remainder.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size, 6.0) << "what was left of the order";
    EXPECT_EQ(sent[0].filled_size, 6.0);
    EXPECT_EQ(position().long_, (PositionData{10, 90}));
}

TEST_F(TraderTest, OrderUpdatesWithUnknownStatusesAreRefused) {
    feed(0, 100, 99, 101);
    zv_core::UnifiedOrderUpdate update;
    update.symbol = kBtc;
    // The update names a symbol the trader knows, so it is the status that gets it refused.
    update.status = zv_core::OrderStatus::Rejected;
    auto refused = base::async::block_on(trader->process_order_pool(update));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "[VERIFY_ORDER_UPDATE] Received order update with status Rejected, which can't be handled locally");
}

// ---- the asynchronous interface ---------------------------------------------------------------

TEST_F(TraderTest, AsynchronousOperationsDoTheSame) {
    // The calls below go through the base interface, as code holding some StatefulTrader would
    // make them, and not through the *_now methods used so far.
    StatefulTrader& boxed = *trader;
    // Three different exchanges are passed in this test, yet they all reach the same state, and
    // the placed order reports BybitLinear.
    ASSERT_TRUE(base::async::block_on(boxed.update(Exchange::BinanceSpot, candle(0, 100, 99, 101), kBtc)));
    // The candle's low is 99, exactly the limit, but it is the candle of the placement itself, so
    // the order waits with its 99 reserved. That gives the 9'901 below and leaves something to
    // cancel.
    auto placed = base::async::block_on(boxed.place_order(Exchange::OkxSpot, order(Buy, Limit, 1, 99, "x")));
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->exchange, Exchange::BybitLinear);
    EXPECT_EQ(base::async::block_on(boxed.get_current_available_balance(Exchange::BybitLinear, kBtc)).value(), 9'901.0);
    auto cancelled = base::async::block_on(boxed.cancel_order(Exchange::BybitLinear, {kBtc, zv_core::ClientOrderId("x"), {}}));
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(base::async::block_on(boxed.get_current_available_balance(Exchange::BybitLinear, kBtc)).value(), 10'000.0);
}

}  // namespace
}  // namespace korvane::trader::testing
