// Reading data-service history pages: rows per second and heap per million rows.
//
// The pages look like the local service mock's candle pages (json.dumps layout, seven text
// fields per row, prices with up to four decimals). Counters:
//   rows/s            rows read (and freed again, as every page is in the end) per second of
//                     CPU time, on one core
//   peak_MB_per_Mrow  highest heap in use while reading a page, above what was in use before,
//                     scaled to one million rows (the reply text itself is not counted)
//   kept_MB_per_Mrow  heap the rows still hold once read, scaled to one million rows
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdlib>
#include <new>

#include <fmt/format.h>

#include "korvane/datasource/client.hpp"

namespace {

// Heap accounting of this process, switched on only around the measured reads.
struct HeapCount {
    bool on = false;
    std::int64_t in_use = 0;
    std::int64_t peak = 0;
};
HeapCount heap;

void* counted_new(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    if (heap.on) {
        heap.in_use += static_cast<std::int64_t>(malloc_usable_size(p));
        if (heap.in_use > heap.peak) heap.peak = heap.in_use;
    }
    return p;
}

void counted_delete(void* p) {
    if (p == nullptr) return;
    if (heap.on) heap.in_use -= static_cast<std::int64_t>(malloc_usable_size(p));
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return counted_new(size); }
void* operator new[](std::size_t size) { return counted_new(size); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }

namespace {

namespace ds = korvane::datasource;

// A number with up to four decimals from `low` to `low` + `range`, spread by `seed`.
std::string decimal(std::uint64_t seed, std::uint64_t low, std::uint64_t range) {
    const std::uint64_t ticks = low * 10'000 + (seed * 2'654'435'761u) % (range * 10'000);
    std::string text = fmt::format("{}.{:04}", ticks / 10'000, ticks % 10'000);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

std::string candle_page(std::size_t rows) {
    std::string body = R"({"candles-1m-BTC/USDT-bybit|Normalized": [)";
    for (std::size_t i = 0; i < rows; ++i) {
        const std::uint64_t t = 1'700'000'000'000 + i * 60'000;
        body += fmt::format(R"({}{{"start_time": "{}", "end_time": "{}", "open": "{}", "high": "{}", )"
                            R"("low": "{}", "close": "{}", "volume": "{}"}})",
                            i ? ", " : "", t, t + 60'000, decimal(4 * i, 42'000, 1'000),
                            decimal(4 * i + 1, 42'000, 1'000), decimal(4 * i + 2, 42'000, 1'000),
                            decimal(4 * i + 3, 42'000, 1'000), decimal(i, 10, 10));
    }
    return body + "]}";
}

void report_rows(benchmark::State& state, std::size_t rows) {
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations() * rows),
                                                  benchmark::Counter::kIsRate);
}

void report_heap(benchmark::State& state, std::size_t rows, const std::string& body) {
    heap = {.on = true};
    {
        auto reply = ds::read_reply(body);
        const double per_million = 1e6 / static_cast<double>(rows) / (1 << 20);
        state.counters["peak_MB_per_Mrow"] = static_cast<double>(heap.peak) * per_million;
        state.counters["kept_MB_per_Mrow"] = static_cast<double>(heap.in_use) * per_million;
        heap.on = false;
    }
}

// The reply reader alone.
void read_page(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(0));
    const std::string body = candle_page(rows);
    for (auto _ : state) {
        auto reply = ds::read_reply(body);
        if (!reply || reply->front().second.size() != rows) state.SkipWithError("page not read");
        benchmark::DoNotOptimize(reply);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    report_rows(state, rows);
    report_heap(state, rows, body);
}
BENCHMARK(read_page)->Arg(1000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// What the client does with a reply body: decode the text, then read it.
void decode_and_read_page(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(0));
    const std::string body = candle_page(rows);
    for (auto _ : state) {
        state.PauseTiming();
        std::string received = body;  // the body as the HTTP client hands it over
        state.ResumeTiming();
        auto reply = ds::read_reply(ds::decode_reply_text(std::move(received), "application/json; charset=utf-8"));
        benchmark::DoNotOptimize(reply);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    report_rows(state, rows);
}
BENCHMARK(decode_and_read_page)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
