// Candles per second through the local trader's update and matching pass, with resting limit
// orders that never fill, and the heap each resting order holds.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "base/async/scheduler.hpp"
#include "base/text/number.hpp"
#include "korvane/trader/local_trader.hpp"

namespace {

using korvane::trader::CandleUpdate;
using korvane::trader::LocalTrader;
using zv_core::CurrencyPair;
using zv_core::Exchange;

const CurrencyPair kBtc{"BTC", "USDT"};
constexpr std::int64_t kStart = 1'700'000'000'000;

class Symbols : public korvane::trader::SymbolInfoSource {
public:
    base::async::Task<base::Outcome<SymbolInfoMap>> get_symbol_info(const CurrencyPair& symbol) override {
        zv_core::UnifiedSymbolInfo info;
        info.symbol = symbol;
        info.quantity_precision = 3;
        info.price_precision = 2;
        co_return SymbolInfoMap{{symbol.to_exchange_symbol(Exchange::BybitLinear), info}};
    }
};

CandleUpdate candle(std::int64_t minute) {
    const double close = 100.0 + static_cast<double>(minute % 7) * 0.25;
    return CandleUpdate{{"start_time", std::to_string(kStart + minute * 60'000)},
                        {"open", base::text::format_f64(close)},
                        {"high", base::text::format_f64(close + 1)},
                        {"low", base::text::format_f64(close - 1)},
                        {"close", base::text::format_f64(close)},
                        {"volume", "12.5"}};
}

std::unique_ptr<LocalTrader> trader_with_resting_orders(int resting) {
    Symbols symbols;
    korvane::runtime::BacktestStrategyParams config;
    config.candle_topics = {"bybit-1m-BTC/USDT"};
    config.start_date = base::time::from_unix_millis(kStart).value();
    config.initial_capital = 1e12;
    config.active_order_interval = 60;
    auto trader = std::move(base::async::block_on(LocalTrader::create(config, symbols)).value());
    (void)trader->update_now(Exchange::BybitLinear, candle(0), kBtc);
    for (int i = 0; i < resting; ++i) {
        zv_core::OrderRequest request;
        request.currency_pair = kBtc;
        request.side = zv_core::OrderSide::Buy;
        request.order_type = zv_core::OrderType::limit();
        request.quantity = 0.01;
        request.price = 50.0 - 0.01 * i;  // far below every candle: never fills
        request.extra_params = zv_core::ExtraParams{};
        (void)trader->place_order_now(request).value();
    }
    return trader;
}

void BM_CandleUpdates(benchmark::State& state) {
    auto trader = trader_with_resting_orders(static_cast<int>(state.range(0)));
    std::vector<CandleUpdate> candles;
    for (int minute = 1; minute <= 1024; ++minute) candles.push_back(candle(minute));
    std::size_t i = 0;
    for (auto _ : state) {
        auto done = trader->update_now(Exchange::BybitLinear, candles[i++ & 1023], kBtc);
        benchmark::DoNotOptimize(done);
    }
    if (trader->order_pools().at(kBtc).size() != static_cast<std::size_t>(state.range(0)))
        state.SkipWithError("a resting order filled");
    state.SetItemsProcessed(state.iterations());
    state.counters["candles_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CandleUpdates)->Arg(0)->Arg(10)->Arg(1000);

// Heap held per resting order: its pool entry and the order update the trader's own channel
// keeps (up to the channel's capacity).
void BM_MemoryPerRestingOrder(benchmark::State& state) {
    constexpr int kOrders = 10'000;
    double per_order = 0;
    for (auto _ : state) {
        const auto before = mallinfo2().uordblks;
        auto trader = trader_with_resting_orders(kOrders);
        const auto after = mallinfo2().uordblks;
        per_order = static_cast<double>(after - before) / kOrders;
        state.PauseTiming();
        trader.reset();
        state.ResumeTiming();
    }
    state.counters["bytes_per_order"] = per_order;
}
BENCHMARK(BM_MemoryPerRestingOrder)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// A market order that opens and one that closes, on a history of `range(0)` earlier trades:
// every registration and close settlement condenses the whole history.
void BM_MarketRoundTripWithHistory(benchmark::State& state) {
    auto trader = trader_with_resting_orders(0);
    auto market = [](zv_core::OrderSide side) {
        zv_core::OrderRequest request;
        request.currency_pair = kBtc;
        request.side = side;
        request.order_type = zv_core::OrderType::market();
        request.quantity = 0.01;
        request.extra_params = zv_core::ExtraParams{};
        return request;
    };
    for (std::int64_t i = 0; i < state.range(0) / 2; ++i) {
        (void)trader->update_now(Exchange::BybitLinear, candle(i + 1), kBtc);
        (void)trader->place_order_now(market(zv_core::OrderSide::Buy)).value();
        (void)trader->place_order_now(market(zv_core::OrderSide::Sell)).value();
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(trader->place_order_now(market(zv_core::OrderSide::Buy)));
        benchmark::DoNotOptimize(trader->place_order_now(market(zv_core::OrderSide::Sell)));
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_MarketRoundTripWithHistory)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
