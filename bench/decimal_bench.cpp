// Throughput of the decimal paths behind order quantities and prices.
#include <benchmark/benchmark.h>

#include <array>

#include "base/decimal.hpp"
#include "zv_core/utils/precision.hpp"

namespace {

constexpr std::array<double, 8> values = {101.239, 0.29, 4.35, 30123.456789, 0.000123456, 8.2, 1234567.891, 0.1 + 0.2};

// truncate_to_precision calls per second.
void BM_TruncateToPrecision(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        auto r = zv_core::utils::truncate_to_precision(values[i++ % values.size()], 4);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TruncateToPrecision);

// The same steps spelled out: from_f64, multiply, integer part, divide, to_f64.
void BM_DecimalRoundTrip(benchmark::State& state) {
    const base::Decimal factor = base::Decimal::from_u64(10000);
    std::size_t i = 0;
    for (auto _ : state) {
        const base::Decimal d = *base::Decimal::from_f64(values[i++ % values.size()]);
        benchmark::DoNotOptimize((d * factor).trunc() / factor);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecimalRoundTrip);

void BM_DecimalPlaces(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        auto r = zv_core::utils::decimal_places(values[i++ % values.size()]);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecimalPlaces);

void BM_DecimalWeightedAverage(benchmark::State& state) {
    const base::Decimal q1 = *base::Decimal::from_f64(0.1), p1 = *base::Decimal::from_f64(30123.5);
    const base::Decimal q2 = *base::Decimal::from_f64(0.25), p2 = *base::Decimal::from_f64(30150.75);
    for (auto _ : state) {
        const base::Decimal sum = q1 + q2;
        benchmark::DoNotOptimize(((p1 * q1 + p2 * q2) / sum).to_f64());
    }
}
BENCHMARK(BM_DecimalWeightedAverage);

}  // namespace
