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
// take-profit and a stop-loss (the close withdraws the stop-loss, and the take-profit is then
// cancelled). Each iteration times (in thread CPU time) a batch of round trips, then, untimed,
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
            if (exits) {
                const auto& kept = trader.associated_orders().back().limit_order_id.value();
                auto cancelled = strategy->cancel_now(Exchange::BybitLinear, kBtc, kept);
                if (!*cancelled) return state.SkipWithError(cancelled->error().message().c_str());
            }
        }
        state.SetIterationTime(thread_cpu_seconds() - start);
        if (live.trades.at(kBtc).size() != saved.trades.at(kBtc).size() + 2 * kRoundTrips)
            return state.SkipWithError("a market order did not fill");
        if (!trader.order_pools().at(kBtc).empty()) return state.SkipWithError("an order was left resting");
        bench::put_back_round_trips(live, saved);
        trader.associated_orders().clear();
    }
    state.counters["round_trip"] = benchmark::Counter(static_cast<double>(state.iterations() * kRoundTrips),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StrategyOpenClose)->ArgName("exits")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
