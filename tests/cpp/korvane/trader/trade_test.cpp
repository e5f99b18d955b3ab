#include <gtest/gtest.h>

#include <random>

#include "korvane/trader/state.hpp"
#include "korvane/trader/trade.hpp"

namespace korvane::trader {
namespace {

using zv_core::OrderSide;
constexpr auto Buy = OrderSide::Buy;
constexpr auto Sell = OrderSide::Sell;

Trade t(OrderSide side, double quantity, double price, std::int64_t time, TradeType type = TradeType::Open) {
    return Trade{quantity, side, price, time, type};
}

TEST(CondenseTrades, NetPositionOfAHistory) {
    const struct {
        const char* name;
        std::vector<Trade> history;
        Trade expected;
    } cases[] = {
        {"round trip keeps the side and price", {t(Buy, 1, 100, 1), t(Sell, 1, 110, 2)}, t(Buy, 0, 100, 2)},
        {"crossing zero opens at the trade's price", {t(Buy, 1, 100, 1), t(Sell, 3, 110, 2)}, t(Sell, 2, 110, 2)},
        {"same side averages", {t(Buy, 1, 100, 1), t(Buy, 3, 120, 2)}, t(Buy, 4, 115, 2)},
        {"decimal sums are exact", {t(Buy, 0.1, 3, 1), t(Buy, 0.2, 3, 2)}, t(Buy, 0.3, 3, 2)},
        {"folded in time order", {t(Sell, 3, 110, 2), t(Buy, 1, 100, 1)}, t(Sell, 2, 110, 2)},
        {"equal times keep history order", {t(Buy, 2, 100, 5), t(Sell, 1, 90, 5), t(Sell, 2, 80, 5)}, t(Sell, 1, 80, 5)},
        {"a lone close record comes back as it is", {t(Sell, 2, 50, 7, TradeType::Close)}, t(Sell, 2, 50, 7, TradeType::Close)},
    };
    for (const auto& c : cases) {
        auto net = condense_trades(c.history, false);
        ASSERT_TRUE(net) << c.name;
        ASSERT_EQ(net->size(), 1u) << c.name;
        EXPECT_EQ(net->front(), c.expected) << c.name << ": " << net->front().debug();
    }
    EXPECT_FALSE(condense_trades({}, false));
    EXPECT_FALSE(condense_trades({}, true));
}

TEST(CondenseTrades, HedgeModeKeepsLongAndShortApart) {
    auto sides = condense_trades({t(Buy, 2, 10, 1), t(Sell, 1, 20, 2), t(Sell, 1, 12, 3, TradeType::Close)}, true);
    ASSERT_TRUE(sides);
    ASSERT_EQ(sides->size(), 2u);
    EXPECT_EQ((*sides)[0].side, Buy);
    EXPECT_EQ(((*sides)[0].quantity), 1.0);
    EXPECT_EQ(((*sides)[0].entry_price), 10.0);
    EXPECT_EQ((*sides)[1].side, Sell);
    EXPECT_EQ(((*sides)[1].quantity), 1.0);
    EXPECT_EQ(((*sides)[1].entry_price), 20.0);

    auto over_closed = condense_trades({t(Buy, 1, 10, 1), t(Buy, 1, 10, 2), t(Sell, 5, 12, 3, TradeType::Close)}, true);
    EXPECT_EQ((*over_closed)[0].quantity, 0.0);
    EXPECT_EQ((*over_closed)[0].entry_price, 0.0);

    auto lone_sell = condense_trades({t(Sell, 2, 10, 1)}, true);
    EXPECT_EQ((*lone_sell)[0].quantity, 0.0);
    EXPECT_EQ((*lone_sell)[0].side, Buy);
    EXPECT_EQ((*lone_sell)[1], t(Sell, 2, 10, 1));
}

TEST(NetPositionCache, AgreesWithCondensingTheWholeHistory) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> quantity(1, 30), price(90, 110), step(-1, 3);
    NetPositionCache cache;
    std::vector<Trade> history;
    std::int64_t time = 0;
    for (int i = 0; i < 400; ++i) {
        time += step(random);  // sometimes earlier than the trade before
        history.push_back(t(quantity(random) % 2 ? Buy : Sell, quantity(random) / 10.0, price(random) + 0.25, time));
        const auto whole = condense_trades(history, false);
        ASSERT_EQ(cache.net(history), whole->front()) << "after " << history.size() << " trades";
        ASSERT_EQ(cache.net(history), whole->front()) << "asked twice";
    }
    history.back().quantity += 1;  // changed under the cache
    EXPECT_EQ(cache.net(history), condense_trades(history, false)->front());
    // A long run in time order, then trades placed far back in it.
    history.clear();
    for (int i = 0; i < 200; ++i) {
        const std::int64_t at = i < 150 ? i : 300 - i;
        history.push_back(t(quantity(random) % 2 ? Buy : Sell, quantity(random) / 10.0, price(random) + 0.25, at));
        ASSERT_EQ(cache.net(history), condense_trades(history, false)->front()) << "after " << history.size() << " trades";
    }
    history.resize(1);
    EXPECT_EQ(cache.net(history), history.front());
    EXPECT_EQ(cache.net({}), std::nullopt);
}

TEST(Positions, FromTradeHistories) {
    TraderState state;
    const zv_core::CurrencyPair btc{"BTC", "USDT"}, eth{"ETH", "USDT"};
    state.trades[btc] = {t(Buy, 1, 100, 1), t(Sell, 3, 110, 2)};
    state.trades[eth] = {};

    auto btc_position = position_from_trades(state, btc);
    ASSERT_TRUE(btc_position);
    EXPECT_EQ(btc_position->symbol, btc);
    EXPECT_EQ(btc_position->short_, (PositionData{2, 110}));
    EXPECT_EQ(btc_position->long_, PositionData{});

    auto all = positions_from_trades(state);
    ASSERT_EQ(all.size(), 2u);
    for (const auto& position : all)
        if (position.symbol == eth) {
            EXPECT_EQ(position, (Position{eth, {}, {}}));
        }

    auto unknown = position_from_trades(state, {"XRP", "USDT"});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "[Runtime: Update] Failed to retrieve trades from state due to unrecognized symbol.");
    EXPECT_EQ(Position{}.symbol.base, "");
}

TEST(Trade, DebugForm) {
    EXPECT_EQ(t(Sell, 1.5, 100, 42, TradeType::Close).debug(),
              "Trade { quantity: 1.5, side: Sell, entry_price: 100.0, entry_time: 42, trade_type: Close }");
}

}  // namespace
}  // namespace korvane::trader
