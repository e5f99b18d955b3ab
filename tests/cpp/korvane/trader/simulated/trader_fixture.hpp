#pragma once
// A local trader over fake symbol information, with helpers to feed candles and place orders.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/scheduler.hpp"
#include "base/text/number.hpp"
#include "korvane/trader/simulated/local_trader.hpp"

namespace korvane::trader::testing {

using zv_core::CurrencyPair;
using zv_core::Exchange;
using zv_core::OrderRequest;
using zv_core::OrderSide;
using zv_core::OrderType;

inline const CurrencyPair kBtc{"BTC", "USDT"};
inline const CurrencyPair kEth{"ETH", "USDT"};
constexpr std::int64_t kStartMillis = 1'700'000'000'000;
constexpr std::int64_t kMinute = 60'000;

/// Symbol information for BTC/USDT (quantity precision 3, price precision 2, at most 100 per
/// order) and ETH/USDT.
class FakeSymbols : public SymbolInfoSource {
public:
    base::async::Task<base::Outcome<SymbolInfoMap>> get_symbol_info(const CurrencyPair& symbol) override {
        ++requests;
        if (failure) co_return base::fail(base::Error(*failure));
        SymbolInfoMap map;
        for (const auto& pair : {kBtc, kEth}) {
            zv_core::UnifiedSymbolInfo info;
            info.symbol = pair;
            info.quantity_precision = 3;
            info.price_precision = 2;
            info.max_qty = 100;
            info.exchange = Exchange::BybitLinear;
            map.emplace(pair.to_exchange_symbol(Exchange::BybitLinear), info);
        }
        co_return map;
    }
    int requests = 0;
    std::optional<std::string> failure;
};

inline runtime::BacktestStrategyParams config_for(std::vector<std::string> topics, double capital = 10'000.0) {
    runtime::BacktestStrategyParams params;
    params.candle_topics = std::move(topics);
    params.start_date = base::time::from_unix_millis(kStartMillis).value();
    params.initial_capital = capital;
    params.active_order_interval = 5;
    return params;
}

inline std::string number(double value) { return base::text::format_f64(value); }

/// A candle starting `minute` minutes after the start date.
inline CandleUpdate ohlc(int minute, double open, double high, double low, double close) {
    return CandleUpdate{{"start_time", std::to_string(kStartMillis + minute * kMinute)},
                        {"open", number(open)},
                        {"high", number(high)},
                        {"low", number(low)},
                        {"close", number(close)},
                        {"volume", "1"}};
}

/// The same opening at its close.
inline CandleUpdate candle(int minute, double close, double low, double high) {
    return CandleUpdate{{"start_time", std::to_string(kStartMillis + minute * kMinute)},
                        {"open", number(close)},
                        {"high", number(high)},
                        {"low", number(low)},
                        {"close", number(close)},
                        {"volume", "1"}};
}

inline OrderRequest order(OrderSide side, OrderType type, double quantity, double price = 0.0, std::string id = {},
                          bool reduce_only = false) {
    OrderRequest request;
    request.currency_pair = kBtc;
    request.side = side;
    request.order_type = type;
    // A stop waits for the price to come to it from the market's side: a buy stop rises to its
    // trigger, a sell stop falls to it.
    const auto direction = side == OrderSide::Buy ? zv_core::Direction::Up : zv_core::Direction::Down;
    if (type.kind() == OrderType::Kind::StopMarket) request.order_type = OrderType::stop_market(direction, type.trigger_price());
    if (type.kind() == OrderType::Kind::StopLimit) request.order_type = OrderType::stop_limit(direction, type.trigger_price());
    request.quantity = quantity;
    request.price = price;
    request.reduce_only = reduce_only;
    if (!id.empty()) request.client_order_id = zv_core::ClientOrderId(id);
    request.extra_params = zv_core::ExtraParams{};
    return request;
}

class TraderTest : public ::testing::Test {
public:
    void SetUp() override { trader = make({"bybit-1m-BTC/USDT"}); }

    std::unique_ptr<LocalTrader> make(std::vector<std::string> topics, double capital = 10'000.0) {
        auto created = base::async::block_on(LocalTrader::create(config_for(std::move(topics), capital), symbols));
        EXPECT_TRUE(created) << (created ? "" : created.error().message());
        return created ? std::move(*created) : nullptr;
    }

    void feed(int minute, double close, double low, double high) {
        auto done = trader->update_now(Exchange::BybitLinear, candle(minute, close, low, high), kBtc);
        ASSERT_TRUE(done) << done.error().message();
    }
    /// A candle without a range: no low or high needed, the last price is its close.
    void place(OrderRequest request) {
        auto placed = trader->place_order_now(std::move(request));
        ASSERT_TRUE(placed) << placed.error().message();
    }
    double balance() const { return trader->state(Exchange::BybitLinear).available_balances.back().value; }
    const std::vector<Trade>& history() const { return trader->state(Exchange::BybitLinear).trades.at(kBtc); }
    const OrderPool& pool() const { return trader->order_pools().at(kBtc); }
    Position position() const { return position_from_trades(trader->state(Exchange::BybitLinear), kBtc).value(); }

    FakeSymbols symbols;
    std::unique_ptr<LocalTrader> trader;
};

/// A trader of its own for one case of a table: after a candle closing at 100 (low 99, high
/// 101), with `orders` placed on it.
struct TableCase : TraderTest {
    explicit TableCase(const std::vector<OrderRequest>& orders) {
        SetUp();
        feed(0, 100, 99, 101);
        for (const auto& request : orders) place(request);
    }
    void TestBody() override {}
};

}  // namespace korvane::trader::testing
