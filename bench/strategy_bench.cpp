// A backtest strategy's open and close at once, as a Python strategy reaches them: the strategy
// layer's requests around the simulated trader's placement.
#include <benchmark/benchmark.h>

#include <time.h>

#include <memory>
#include <string>

#include "base/async/scheduler.hpp"
#include "base/text/number.hpp"
#include "korvane/strategy/backtest_strategy.hpp"
#include "korvane/trader/simulated/local_trader.hpp"
#include "simulated_trader.hpp"

namespace {

using korvane::strategy::BacktestStrategy;
using korvane::trader::CandleUpdate;
using korvane::trader::LocalTrader;
using zv_core::Exchange;
using zv_core::OrderSide;

using bench::kBtc;
using bench::kStart;
using bench::thread_cpu_seconds;

CandleUpdate candle(std::int64_t minute, double close) {
    return CandleUpdate{{"start_time", std::to_string(kStart + minute * 60'000)},
                        {"open", base::text::format_f64(close)},
                        {"high", base::text::format_f64(close + 1)},
                        {"low", base::text::format_f64(close - 1)},
                        {"close", base::text::format_f64(close)},
                        {"volume", "12.5"}};
}

// Market open and full close round trips of one symbol; with exits:1 the open also places a
// take-profit and a stop-loss, which the close withdraws with their pair. Each iteration times (in thread CPU time) a batch of round trips, then, untimed,
// puts the trader's state back as it was before the batch, so the trade history does not grow
// with the number of iterations.
void BM_StrategyOpenClose(benchmark::State& state) {
    constexpr int kRoundTrips = 100;
    const bool exits = state.range(0) != 0;
    const auto config = bench::backtest_config(1e4);
    auto local = bench::simulated_trader(config);
    LocalTrader& trader = *local;
    (void)trader.update_now(Exchange::BybitLinear, candle(0, 100.0), kBtc);
    auto strategy = std::move(base::async::block_on(BacktestStrategy::create(config, std::move(local))).value());
    const auto take_profit = exits ? std::optional<double>(110.0) : std::nullopt;
    const auto stop_loss = exits ? std::optional<double>(90.0) : std::nullopt;

    auto& live = trader.state_mut(Exchange::BybitLinear);
    (void)live.net_position(kBtc, live.trades.at(kBtc));
    const korvane::trader::TraderState saved = live;
    for (auto _ : state) {
        const double start = thread_cpu_seconds();
        for (int i = 0; i < kRoundTrips; ++i) {
            auto opened = strategy->open_now(Exchange::BybitLinear, kBtc, OrderSide::Buy, 0.01, false, std::nullopt,
                                             take_profit, stop_loss);
            if (!*opened) return state.SkipWithError(opened->error().message().c_str());
            auto closed = strategy->close_now(OrderSide::Buy, Exchange::BybitLinear, kBtc, 0.01, false);
            if (!*closed) return state.SkipWithError(closed->error().message().c_str());
        }
        state.SetIterationTime(thread_cpu_seconds() - start);
        if (live.trades.at(kBtc).size() != saved.trades.at(kBtc).size() + 2 * kRoundTrips)
            return state.SkipWithError("a market order did not fill");
        if (!trader.order_pools().at(kBtc).empty()) return state.SkipWithError("an order was left resting");
        if (!trader.associated_orders().empty()) return state.SkipWithError("a bracket pair outlived its orders");
        bench::put_back_round_trips(live, saved);
    }
    state.counters["round_trip"] = benchmark::Counter(static_cast<double>(state.iterations() * kRoundTrips),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StrategyOpenClose)->ArgName("exits")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A strategy that opens a market bracket on every one-minute candle, whose take profit fills on
// the next candle: the work per candle must not grow with the number of brackets the run has
// seen. Each iteration is a whole run of `candles` candles on a fresh trader, timed in thread CPU
// time; ns_per_candle is the figure to compare across lengths.
void BM_BracketEveryCandle(benchmark::State& state) {
    const auto candles = static_cast<int>(state.range(0));
    const auto config = bench::backtest_config(1e9);
    for (auto _ : state) {
        auto local = bench::simulated_trader(config);
        LocalTrader& trader = *local;
        auto strategy = std::move(base::async::block_on(BacktestStrategy::create(config, std::move(local))).value());
        const double start = thread_cpu_seconds();
        for (int minute = 0; minute < candles; ++minute) {
            // Closes alternate between 100 and 100.25; every high reaches the last take profit.
            const double close = 100.0 + (minute % 2) * 0.25;
            if (!trader.update_now(Exchange::BybitLinear, candle(minute, close), kBtc))
                return state.SkipWithError("a candle was refused");
            auto opened = strategy->open_now(Exchange::BybitLinear, kBtc, OrderSide::Buy, 0.01, false, std::nullopt,
                                             close + 0.1, close - 5);
            if (!*opened) return state.SkipWithError(opened->error().message().c_str());
        }
        state.SetIterationTime(thread_cpu_seconds() - start);
        // Every bracket but the last took its profit; only the last one's two exits rest.
        if (trader.state(Exchange::BybitLinear).trades.at(kBtc).size() != 2 * std::size_t(candles) - 1)
            return state.SkipWithError("a take profit did not fill on the next candle");
        if (trader.order_pools().at(kBtc).size() != 2 || trader.associated_orders().size() != 1)
            return state.SkipWithError("an ended bracket left something behind");
    }
    state.counters["ns_per_candle"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(candles) / 1e9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BracketEveryCandle)->ArgName("candles")->Arg(10'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
