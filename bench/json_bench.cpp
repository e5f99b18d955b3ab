// JSON throughput on a data-service candle page: parsing, pull reading, typed record reading,
// writing.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "base/json/reader.hpp"
#include "zv_core/utils/deserializer.hpp"

namespace json = base::json;
namespace de = zv_core::utils::deserializer;

namespace {

struct Candle {
    std::uint64_t start_time = 0;
    double open = 0;
    double high = 0;
    double low = 0;
    double close = 0;
    double volume = 0;
    std::string symbol;
};

constexpr int page_rows = 100000;

/// A page shaped like the data service's: {"data":[{...}, ...]} with numbers sent as texts.
const std::string& candle_page() {
    static const std::string page = [] {
        std::string out = R"({"topic":"candles.BTCUSDT.1m","data":[)";
        for (int i = 0; i < page_rows; ++i) {
            if (i) out += ',';
            const double base = 42000.5 + (i % 977) * 0.25;
            out += R"({"start_time":")" + std::to_string(1700000000000LL + 60000LL * i) + R"(","open":")" +
                   std::to_string(base).substr(0, 7) + R"(","high":")" + std::to_string(base + 12.5).substr(0, 7) +
                   R"(","low":")" + std::to_string(base - 7.25).substr(0, 7) + R"(","close":")" +
                   std::to_string(base + 1.75).substr(0, 7) + R"(","volume":")" +
                   std::to_string(12.345 + i % 101).substr(0, 6) + R"(","symbol":"BTCUSDT"})";
        }
        out += "]}";
        return out;
    }();
    return page;
}

struct Page {
    std::string topic;
    std::vector<Candle> data;
};

}  // namespace

template <>
struct base::json::Codec<Candle> : base::json::RecordCodec<Candle> {
    static constexpr std::string_view name = "Candle";
    static constexpr auto fields = std::make_tuple(
        json::field("start_time", &Candle::start_time)
            .read_with(&de::deserialize_string_or_u64)
            .write_with(&de::serialize_u64_as_string),
        json::field("open", &Candle::open).read_with(&de::deserialize_string_or_float).write_with(&de::serialize_f64_as_string),
        json::field("high", &Candle::high).read_with(&de::deserialize_string_or_float).write_with(&de::serialize_f64_as_string),
        json::field("low", &Candle::low).read_with(&de::deserialize_string_or_float).write_with(&de::serialize_f64_as_string),
        json::field("close", &Candle::close).read_with(&de::deserialize_string_or_float).write_with(&de::serialize_f64_as_string),
        json::field("volume", &Candle::volume).read_with(&de::deserialize_string_or_float).write_with(&de::serialize_f64_as_string),
        json::field("symbol", &Candle::symbol));
};

template <>
struct base::json::Codec<Page> : base::json::RecordCodec<Page> {
    static constexpr std::string_view name = "Page";
    static constexpr auto fields =
        std::make_tuple(json::field("topic", &Page::topic), json::field("data", &Page::data));
};

static void BM_ParseCandlePage(benchmark::State& state) {
    const std::string& page = candle_page();
    for (auto _ : state) {
        auto value = json::parse(page);
        if (!value) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
    state.SetItemsProcessed(state.iterations() * page_rows);
}
BENCHMARK(BM_ParseCandlePage)->Unit(benchmark::kMillisecond);

// The pull reader visiting every key and value of the page, as a reader mapping rows into its
// own types does.
static void BM_PullCandlePage(benchmark::State& state) {
    const std::string& page = candle_page();
    std::string scratch;
    for (auto _ : state) {
        json::Reader in(page);
        std::size_t rows = 0, value_bytes = 0;
        std::string_view key, text;
        bool ok = in.enter_object();
        while (ok && in.next_key(key)) {
            if (in.peek() != json::Kind::Array) {
                ok = in.skip_value();
                continue;
            }
            ok = in.enter_array();
            while (ok && in.next_element()) {
                ok = in.enter_object();
                ++rows;
                while (ok && in.next_key(key)) {
                    ok = in.read_string(text, scratch);
                    value_bytes += text.size();
                }
            }
        }
        if (!in.ok() || !in.finish() || rows != page_rows) state.SkipWithError("pull failed");
        benchmark::DoNotOptimize(value_bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
    state.SetItemsProcessed(state.iterations() * page_rows);
}
BENCHMARK(BM_PullCandlePage)->Unit(benchmark::kMillisecond);

// Checking the page without looking at it.
static void BM_SkipCandlePage(benchmark::State& state) {
    const std::string& page = candle_page();
    for (auto _ : state) {
        json::Reader in(page);
        if (!in.skip_value() || !in.finish()) state.SkipWithError("skip failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
    state.SetItemsProcessed(state.iterations() * page_rows);
}
BENCHMARK(BM_SkipCandlePage)->Unit(benchmark::kMillisecond);

static void BM_ReadCandlePageTyped(benchmark::State& state) {
    const std::string& page = candle_page();
    for (auto _ : state) {
        auto read = json::from_str<Page>(page);
        if (!read || read->data.size() != page_rows) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
    state.SetItemsProcessed(state.iterations() * page_rows);
}
BENCHMARK(BM_ReadCandlePageTyped)->Unit(benchmark::kMillisecond);

static void BM_ReadTypedFromValue(benchmark::State& state) {
    const std::string& page = candle_page();
    const json::Value value = *json::parse(page);
    for (auto _ : state) {
        auto read = json::read<Page>(value);
        if (!read || read->data.size() != page_rows) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
    state.SetItemsProcessed(state.iterations() * page_rows);
}
BENCHMARK(BM_ReadTypedFromValue)->Unit(benchmark::kMillisecond);

static void BM_WriteCandlePage(benchmark::State& state) {
    const json::Value value = *json::parse(candle_page());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = json::write(value);
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(state.iterations() * page_rows);
}
BENCHMARK(BM_WriteCandlePage)->Unit(benchmark::kMillisecond);

static void BM_WriteTypedCandles(benchmark::State& state) {
    const Page page = *json::from_str<Page>(candle_page());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = json::to_string(page.data);
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(state.iterations() * page_rows);
}
BENCHMARK(BM_WriteTypedCandles)->Unit(benchmark::kMillisecond);
