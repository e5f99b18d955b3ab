// Reading data-service replies: a full cryptoquant page (100,000 rows) and a candle page.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "korvane/datasource/client.hpp"

namespace {

std::string page(std::size_t rows) {
    std::string body = R"({"candles-1m-BTC/USDT-bybit|Normalized": [)";
    for (std::size_t i = 0; i < rows; ++i) {
        const std::uint64_t t = 1'700'000'000'000 + i * 60'000;
        body += fmt::format(R"({}{{"start_time": "{}", "end_time": "{}", "open": "42000.5", "high": "42010.25", )"
                            R"("low": "41990.75", "close": "42005.5", "volume": "12.345"}})",
                            i ? ", " : "", t, t + 60'000);
    }
    return body + "]}";
}

void read_page(benchmark::State& state) {
    const std::string body = page(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto reply = korvane::datasource::read_reply(body);
        benchmark::DoNotOptimize(reply);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(read_page)->Arg(1000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
