// Conversions between the Python model records and the records of the simulated trader and
// the strategy layer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bindings/python/models/domain.hpp"

namespace models = korvane::bindings::python::models;
namespace trader = korvane::trader;
namespace strategy = korvane::strategy;
using korvane::bindings::python::UtcTime;
using zv_core::CurrencyPair;

TEST(ModelsTraderRecords, ActiveOrdersKeepEveryValue) {
    const trader::ActiveOrder cases[] = {
        {1.5, 110.0, 90.0, zv_core::OrderSide::Buy, "c-1"},
        {0.25, std::nullopt, 90.0, zv_core::OrderSide::Sell, "c-2"},
        {3.0, 110.0, std::nullopt, zv_core::OrderSide::Buy, ""},
        {0.0, std::nullopt, std::nullopt, zv_core::OrderSide::Sell, "c-4"},
    };
    for (const auto& record : cases) {
        const models::ActiveOrder order = models::from_domain(record);
        EXPECT_EQ(order.client_order_id, record.client_order_id);
        EXPECT_EQ(order.params.quantity, record.params.quantity);
        EXPECT_EQ(order.params.take_profit, record.params.take_profit);
        EXPECT_EQ(order.params.stop_loss, record.params.stop_loss);
        EXPECT_EQ(order.params.side,
                  record.params.side == zv_core::OrderSide::Buy ? models::OrderSide::Buy : models::OrderSide::Sell);
    }

    // A hand-over keeps the records' order; none gives an empty list.
    const std::vector<trader::ActiveOrder> list(std::begin(cases), std::end(cases));
    const std::vector<models::ActiveOrder> converted = models::from_domain_list(list);
    ASSERT_EQ(converted.size(), 4u);
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(converted[i].client_order_id, list[i].client_order_id);
    EXPECT_TRUE(models::from_domain_list(std::vector<trader::ActiveOrder>{}).empty());
}

TEST(ModelsTraderRecords, PositionsCarryBothSides) {
    const trader::Position cases[] = {
        {CurrencyPair("BTC", "USDT"), {2.0, 30000.5}, {0.0, 0.0}},
        {CurrencyPair("eth", ""), {0.0, 0.0}, {1.25, 1999.75}},
        {CurrencyPair("SOL", "USDC"), {-0.0, std::numeric_limits<double>::infinity()}, {3.0, 20.0}},
    };
    for (const auto& record : cases) {
        const models::Position position = models::from_domain(record);
        EXPECT_EQ(position.symbol.base, record.symbol.base);
        EXPECT_EQ(position.symbol.quote, record.symbol.quote);
        EXPECT_EQ(position.long_side.quantity, record.long_.quantity);
        EXPECT_EQ(position.long_side.avg_price, record.long_.avg_price);
        EXPECT_EQ(position.short_side.quantity, record.short_.quantity);
        EXPECT_EQ(position.short_side.avg_price, record.short_.avg_price);
    }
    const std::vector<models::Position> all = models::from_domain_list(std::vector<trader::Position>(cases, cases + 3));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].symbol.base, "eth");
}

TEST(ModelsTraderRecords, TradesBecomeOpenedTrades) {
    const trader::Trade cases[] = {
        {1.0, zv_core::OrderSide::Buy, 27000.5, 1704067200123, trader::TradeType::Open},
        {0.5, zv_core::OrderSide::Sell, 100.0, -1, trader::TradeType::Close},
        {std::numeric_limits<double>::quiet_NaN(), zv_core::OrderSide::Sell, 0.0, 0, trader::TradeType::Open},
        {2.0, zv_core::OrderSide::Buy, 1.0, std::numeric_limits<std::int64_t>::min(), trader::TradeType::Close},
    };
    for (const auto& record : cases) {
        const models::OpenedTrade trade = models::from_domain(record);
        if (std::isnan(record.quantity)) {
            EXPECT_TRUE(std::isnan(trade.quantity));
        } else {
            EXPECT_EQ(trade.quantity, record.quantity);
        }
        EXPECT_EQ(trade.side,
                  record.side == zv_core::OrderSide::Buy ? models::OrderSide::Buy : models::OrderSide::Sell);
        EXPECT_EQ(trade.entry_price, record.entry_price);
        EXPECT_EQ(trade.entry_time, record.entry_time);
    }
}

TEST(ModelsTraderRecords, PerformanceKeysTradesBySymbolText) {
    const trader::Trade buy{1.0, zv_core::OrderSide::Buy, 100.0, 1000, trader::TradeType::Open};
    const trader::Trade sell{1.0, zv_core::OrderSide::Sell, 110.0, 2000, trader::TradeType::Close};
    const trader::Trade eth{2.0, zv_core::OrderSide::Buy, 2000.0, 1500, trader::TradeType::Open};

    EXPECT_TRUE(models::from_domain(trader::Performance{}).trades.empty());

    trader::Performance run;
    run.trades[CurrencyPair("BTC", "USDT")] = {buy, sell};
    run.trades[CurrencyPair("ETH", "USDT")] = {eth};
    run.trades[CurrencyPair("SOL", "USDT")] = {};
    const auto performance = models::from_domain(run);
    ASSERT_EQ(performance.trades.size(), 3u);
    const auto& btc = performance.trades.at("BTCUSDT");
    ASSERT_EQ(btc.size(), 2u);  // in the run's order
    EXPECT_EQ(std::make_tuple(btc[0].side, btc[0].entry_price, btc[0].entry_time),
              std::make_tuple(models::OrderSide::Buy, 100.0, std::int64_t{1000}));
    EXPECT_EQ(std::make_tuple(btc[1].side, btc[1].entry_price, btc[1].entry_time),
              std::make_tuple(models::OrderSide::Sell, 110.0, std::int64_t{2000}));
    EXPECT_EQ(performance.trades.at("ETHUSDT").size(), 1u);
    EXPECT_TRUE(performance.trades.at("SOLUSDT").empty());

    // BT/CUSDT and BTC/USDT share a key: the later symbol in the run's order holds it whole.
    trader::Performance clash;
    clash.trades[CurrencyPair("BT", "CUSDT")] = {buy, buy, buy};
    clash.trades[CurrencyPair("BTC", "USDT")] = {sell};
    const auto merged = models::from_domain(clash);
    ASSERT_EQ(merged.trades.size(), 1u);
    ASSERT_EQ(merged.trades.at("BTCUSDT").size(), 1u);
    EXPECT_EQ(merged.trades.at("BTCUSDT")[0].side, models::OrderSide::Sell);
}

TEST(ModelsTraderRecords, ValuesWithTimeKeepNanoseconds) {
    const std::pair<double, std::int64_t> cases[] = {
        {100.0, 0}, {-1.5, 1704067200123456789}, {0.0, -1}, {std::numeric_limits<double>::infinity(), 1}};
    for (const auto& [value, nanos] : cases) {
        const auto converted = models::from_domain(strategy::ValueWithTime{value, base::time::from_unix_nanos(nanos)});
        EXPECT_EQ(converted.value, value);
        EXPECT_EQ(converted.timestamp, UtcTime::from_unix_nanos(nanos)) << nanos;
    }
}

namespace {
models::OrderParams order_params() {
    models::OrderParams params;
    params.side = models::OrderSide::Buy;
    params.quantity = 1.0;
    params.symbol = models::Symbol{"BTC", "USDT"};
    params.exchange = models::Exchange::BybitLinear;
    return params;
}
}  // namespace

TEST(ModelsStrategyParams, OrderParamsBecomeTheStrategyForm) {
    struct Case {
        const char* name;
        models::OrderParams params;
        strategy::OrderParams expected;
    };
    std::vector<Case> cases;
    {
        strategy::OrderParams expected;
        expected.side = zv_core::OrderSide::Buy;
        expected.quantity = 1.0;
        expected.symbol = CurrencyPair("BTC", "USDT");
        expected.exchange = zv_core::Exchange::BybitLinear;
        cases.push_back({"market order", order_params(), expected});
    }
    {
        auto params = order_params();
        params.side = models::OrderSide::Sell;
        params.quantity = -2.5;
        params.limit = 99.5;
        params.stop = models::StopParams{100.0, models::Direction::Up};
        params.reduce = true;
        params.symbol = models::Symbol{"eth ", ""};
        params.exchange = models::Exchange::ZoomexInverse;
        params.is_hedge_mode = true;
        params.market_price = 101.0;
        strategy::OrderParams expected{zv_core::OrderSide::Sell,
                                       -2.5,
                                       99.5,
                                       strategy::StopParams{100.0, zv_core::Direction::Up},
                                       true,
                                       CurrencyPair("eth ", ""),
                                       zv_core::Exchange::ZoomexInverse,
                                       true,
                                       101.0};
        cases.push_back({"every field, limit and stop together", params, expected});
    }
    {
        auto params = order_params();
        params.stop = models::StopParams{0.0, models::Direction::Down};
        params.exchange = models::Exchange::BinanceSpot;
        strategy::OrderParams expected;
        expected.quantity = 1.0;
        expected.stop = strategy::StopParams{0.0, zv_core::Direction::Down};
        expected.symbol = CurrencyPair("BTC", "USDT");
        expected.exchange = zv_core::Exchange::BinanceSpot;
        cases.push_back({"downward stop", params, expected});
    }
    for (const auto& c : cases) {
        const strategy::OrderParams converted = models::to_domain(c.params);
        EXPECT_EQ(converted, c.expected) << c.name << "\n" << converted.debug() << "\n" << c.expected.debug();
    }
}
