// The decimal steps of one simulated fill, each alone: reading a double's shortest digits (a
// price, a 17-digit average, a large balance), the double of a wide decimal, reservations from a
// large balance, the double of an average's quotient, and a position's same-side fold. Times
// are thread CPU time.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "base/decimal.hpp"
#include "korvane/trader/decimal_math.hpp"
#include "korvane/trader/trade.hpp"
#include "thread_cpu_clock.hpp"

namespace {

using bench::thread_cpu_seconds;

// Runs `step` `kBatch` times per iteration, timing the batch in thread CPU time; the figure
// per step is the `per_step` counter.
template <class Step>
void timed_batches(benchmark::State& state, Step&& step) {
    constexpr int kBatch = 1000;
    for (auto _ : state) {
        const double start = thread_cpu_seconds();
        for (int i = 0; i < kBatch; ++i) step(i);
        state.SetIterationTime(thread_cpu_seconds() - start);
    }
    state.counters["per_step"] = benchmark::Counter(static_cast<double>(state.iterations() * kBatch),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

constexpr std::array<double, 4> kPrices = {200.01, 0.01, 30123.5, 2.0001};
constexpr std::array<double, 4> kAverages = {201.39460539460551, 200.50500000000002, 3.3333333333333335,
                                             30137.272727272728};
constexpr std::array<double, 4> kBalances = {999999999969.6828, 999999998000.00012, 1234567.891, 9999.87};

void BM_ShortestDigits(benchmark::State& state) {
    const auto& values = state.range(0) == 0 ? kPrices : state.range(0) == 1 ? kAverages : kBalances;
    timed_batches(state, [&](int i) { benchmark::DoNotOptimize(base::Decimal::from_f64(values[i & 3])); });
}
BENCHMARK(BM_ShortestDigits)->ArgName("prices_averages_balances")->Arg(0)->Arg(1)->Arg(2)->UseManualTime();

void BM_WideDecimalToDouble(benchmark::State& state) {
    // A 28-digit average and a 16-digit balance, as quotients and large sums leave them.
    const std::array<base::Decimal, 2> values = {*base::Decimal::from_string("201.39460539460551448551448551"),
                                                 *base::Decimal::from_string("999999999969.6828")};
    timed_batches(state, [&](int i) { benchmark::DoNotOptimize(values[i & 1].to_f64()); });
}
BENCHMARK(BM_WideDecimalToDouble)->UseManualTime();

// A run of reservations taken from a 16-digit balance (a large capital less values of four
// decimals): read from the double each time (0), or through the balance's cache, which keeps
// each result's exact decimal (1).
void BM_BalanceReservations(benchmark::State& state) {
    korvane::trader::detail::ShortestDecimal cache;
    const bool cached = state.range(0) == 1;
    double balance = 999999999969.6828;
    timed_batches(state, [&](int i) {
        const double value = (10025 + 25 * (i & 7)) / 10000.0;  // 1.0025 to 1.02
        balance = cached ? cache.subtract(balance, value) : korvane::trader::detail::decimal_sub(balance, value);
        if (balance < 9e11) balance = 999999999969.6828;
        benchmark::DoNotOptimize(balance);
    });
}
BENCHMARK(BM_BalanceReservations)->ArgName("cached")->Arg(0)->Arg(1)->UseManualTime();

// (average x held + price x quantity) / (held + quantity) to a double, with the quotient built
// (0) or without (1).
void BM_AverageQuotientToDouble(benchmark::State& state) {
    const auto weighted = *base::Decimal::from_string("204.5151000000000099");
    const auto sum = *base::Decimal::from_string("1.02");
    const bool direct = state.range(0) == 1;
    timed_batches(state, [&](int) {
        benchmark::DoNotOptimize(direct ? base::Decimal::quotient_f64(weighted, sum) : (weighted / sum).to_f64());
    });
}
BENCHMARK(BM_AverageQuotientToDouble)->ArgName("direct")->Arg(0)->Arg(1)->UseManualTime();

// The net position after each of a run of sell fills at prices with cents, the average entry
// price keeping 17 digits: one fold per fill.
void BM_SameSideFold(benchmark::State& state) {
    constexpr int kFills = 1000;
    std::vector<korvane::trader::Trade> history;
    history.reserve(kFills);
    for (auto _ : state) {
        korvane::trader::NetPositionCache cache;
        history.clear();
        const double start = thread_cpu_seconds();
        for (int i = 0; i < kFills; ++i) {
            const double price = (20000 + i % 300) / 100.0;  // cents, as placement truncates them
            history.push_back({0.01, zv_core::OrderSide::Sell, price, i, korvane::trader::TradeType::Open});
            benchmark::DoNotOptimize(cache.net(history));
        }
        state.SetIterationTime(thread_cpu_seconds() - start);
    }
    state.counters["per_fill"] = benchmark::Counter(static_cast<double>(state.iterations() * kFills),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SameSideFold)->UseManualTime();

}  // namespace
