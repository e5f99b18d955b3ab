// Candles per second through the local trader's update and matching pass, with resting limit
// and stop orders that never fill or of which a few fill per candle, and the heap each resting
// order holds.
#include <algorithm>
#include <cmath>
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "base/async/scheduler.hpp"
#include "base/text/number.hpp"
#include "base/uuid.hpp"
#include "korvane/datasource/row_list.hpp"
#include "korvane/runtime/playback.hpp"
#include "korvane/trader/simulated/local_trader.hpp"
#include "simulated_trader.hpp"

namespace {

using korvane::trader::CandleUpdate;
using korvane::trader::LocalTrader;
using zv_core::Exchange;

using bench::kBtc;
using bench::kStart;
using bench::thread_cpu_seconds;

// A candle row as the data service reads them: the rows of one reply share their names.
CandleUpdate candle_row(std::int64_t minute, double low, double high, double close) {
    static base::text::FieldRowBuilder row;
    row.add("start_time", std::to_string(kStart + minute * 60'000));
    row.add("open", base::text::format_f64(close));
    row.add("high", base::text::format_f64(high));
    row.add("low", base::text::format_f64(low));
    row.add("close", base::text::format_f64(close));
    row.add("volume", "12.5");
    return row.finish();
}

CandleUpdate candle(std::int64_t minute) {
    const double close = 100.0 + static_cast<double>(minute % 7) * 0.25;
    return candle_row(minute, close - 1, close + 1, close);
}

zv_core::OrderRequest limit_order(zv_core::OrderSide side, double price, std::string id = {}) {
    zv_core::OrderRequest request;
    request.currency_pair = kBtc;
    request.side = side;
    request.order_type = zv_core::OrderType::limit();
    request.quantity = 0.01;
    request.price = price;
    if (!id.empty()) request.client_order_id = zv_core::ClientOrderId(std::move(id));
    request.extra_params = zv_core::ExtraParams{};
    return request;
}

// A capital large enough never to run out; its balance then has 16 significant digits.
constexpr double kLargeCapital = 1e12;

std::unique_ptr<LocalTrader> trader_with_resting_orders(int resting, double capital = kLargeCapital) {
    auto trader = bench::simulated_trader(bench::backtest_config(capital));
    (void)trader->update_now(Exchange::BybitLinear, candle(0), kBtc);
    for (int i = 0; i < resting; ++i)  // far below every candle: never fills
        (void)trader->place_order_now(limit_order(zv_core::OrderSide::Buy, std::max(0.01, 50.0 - 0.01 * i))).value();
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

// A replay's candles with nothing resting: rows kept as they arrive (plain decimals as numbers),
// each read back with its numbers, which the update takes instead of reading the texts again.
// read_row:0 times the update alone (copying the row's texts, as the row is kept), read_row:1
// the row's reading and the update taking its texts (the replay's way), read_row:2 the reading
// alone: 1 less 2 is what the replay's update costs.
void BM_ReplayCandleUpdates(benchmark::State& state) {
    using Decimals = std::vector<std::optional<korvane::datasource::RowList::Decimal>>;
    auto trader = trader_with_resting_orders(0);
    korvane::datasource::RowList list;
    for (int minute = 1; minute <= 1024; ++minute) list.push_back(candle(minute));
    korvane::runtime::CandleNumberReader reader;
    Decimals decimals;
    std::vector<CandleUpdate> rows(1024);
    std::vector<korvane::trader::CandleNumbers> numbers;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        list.read(i, rows[i], &decimals);
        auto read = reader.read(rows[i], decimals);
        if (!read) return state.SkipWithError("a candle's numbers were not kept");
        numbers.push_back(*read);
    }
    const bool read_each = state.range(0) == 1, read_only = state.range(0) == 2;
    CandleUpdate row;
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t at = i++ & 1023;
        if (read_only) {
            list.read(at, row, &decimals);
            auto read = reader.read(row, decimals);
            benchmark::DoNotOptimize(read);
        } else if (read_each) {
            list.read(at, row, &decimals);
            auto read = reader.read(row, decimals);
            auto done = trader->update_taking(Exchange::BybitLinear, row, kBtc, &*read);
            benchmark::DoNotOptimize(done);
        } else {
            auto done = trader->update_now(Exchange::BybitLinear, rows[at], kBtc, &numbers[at]);
            benchmark::DoNotOptimize(done);
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["candles_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReplayCandleUpdates)->ArgName("read_row")->Arg(0)->Arg(1)->Arg(2);

// The same with resting stop orders whose triggers the candles never reach.
void BM_CandleUpdatesWithStops(benchmark::State& state) {
    auto trader = trader_with_resting_orders(0);
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        zv_core::OrderRequest request;
        request.currency_pair = kBtc;
        // Buy stops that rise to a trigger above the market, sell stops that fall to one below it:
        // triggered by neither side of a candle.
        request.side = i % 3 ? zv_core::OrderSide::Buy : zv_core::OrderSide::Sell;
        const auto direction = i % 3 ? zv_core::Direction::Up : zv_core::Direction::Down;
        request.order_type = i % 4 < 2 ? zv_core::OrderType::stop_market(direction, 0)
                                       : zv_core::OrderType::stop_limit(direction, 0);
        request.quantity = 0.01;
        request.price = 150.0;
        const double trigger = i % 3 ? 200.0 + 0.01 * static_cast<double>(i) : 50.0 - 0.01 * static_cast<double>(i);
        request.extra_params = zv_core::ExtraParams{{"stop_price", base::text::format_f64(trigger)}};
        (void)trader->place_order_now(request).value();
    }
    std::vector<CandleUpdate> candles;
    for (int minute = 1; minute <= 1024; ++minute) candles.push_back(candle(minute));
    std::size_t i = 0;
    for (auto _ : state) {
        auto done = trader->update_now(Exchange::BybitLinear, candles[i++ & 1023], kBtc);
        benchmark::DoNotOptimize(done);
    }
    if (trader->stop_orders().at(kBtc).size() != static_cast<std::size_t>(state.range(0)))
        state.SkipWithError("a stop order fired");
    state.counters["candles_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CandleUpdatesWithStops)->Arg(1000);

// 1,000 resting limit orders of which three fill per candle: each iteration times (in thread
// CPU time) a run of candles that walks up through a ladder of sell orders, then, untimed,
// lays the ladder again.
void BM_CandleUpdatesSomeFill(benchmark::State& state) {
    constexpr int kCandles = 100, kFillsPerCandle = 3, kLadder = kCandles * kFillsPerCandle;
    const auto resting = static_cast<int>(state.range(0));
    auto trader = trader_with_resting_orders(resting - kLadder);
    // Each ladder is laid above the last candle, so that it rests until the candles reach it.
    double ladder_base = 200.0;
    auto ladder_price = [&](int step) { return ladder_base + 0.01 * step; };
    std::int64_t minute = 1, next_id = 0;
    auto lay_ladder = [&] {
        for (int step = 0; step < kLadder; ++step)
            (void)trader->place_order_now(limit_order(zv_core::OrderSide::Sell, ladder_price(step), "L" + std::to_string(next_id++)))
                .value();
    };
    // Opening (and closing) on the tick in the middle, as a market's prices do.
    auto candle_over = [&](double low, double high) {
        return candle_row(minute++, low, high, std::round((low + high) * 50) / 100);
    };
    std::vector<CandleUpdate> candles;
    const auto& history = trader->state(Exchange::BybitLinear).trades.at(kBtc);
    for (auto _ : state) {
        lay_ladder();
        candles.clear();
        for (int c = 0; c < kCandles; ++c)
            candles.push_back(candle_over(ladder_price(c * kFillsPerCandle) - 0.005,
                                          ladder_price(c * kFillsPerCandle + kFillsPerCandle - 1) + 0.005));
        const auto trades_before = history.size();
        const double start = thread_cpu_seconds();
        for (auto& next : candles) {
            auto done = trader->update_now(Exchange::BybitLinear, std::move(next), kBtc);
            benchmark::DoNotOptimize(done);
        }
        state.SetIterationTime(thread_cpu_seconds() - start);
        if (history.size() - trades_before != static_cast<std::size_t>(kLadder)) state.SkipWithError("the ladder did not fill");
        if (trader->order_pools().at(kBtc).size() != static_cast<std::size_t>(resting - kLadder))
            state.SkipWithError("a resting order filled");
        ladder_base += 0.01 * kLadder + 1.0;
    }
    state.counters["candles_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kCandles), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CandleUpdatesSomeFill)->Arg(1000)->UseManualTime();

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
// every registration and close settlement reads the net position of the whole history. Each
// iteration times (in thread CPU time) a batch of round trips, then, untimed, puts the trader's
// state back as it was before the batch, so the history is `range(0)` long at every batch's
// start and does not grow with the number of iterations.
void market_round_trips(benchmark::State& state, double capital) {
    constexpr int kRoundTrips = 100;
    auto trader = trader_with_resting_orders(0, capital);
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
    auto& live = trader->state_mut(Exchange::BybitLinear);
    (void)live.net_position(kBtc, live.trades.at(kBtc));  // the saved state starts warm
    const korvane::trader::TraderState saved = live;
    const auto buy = market(zv_core::OrderSide::Buy), sell = market(zv_core::OrderSide::Sell);
    for (auto _ : state) {
        const double start = thread_cpu_seconds();
        for (int i = 0; i < kRoundTrips; ++i) {
            benchmark::DoNotOptimize(trader->place_order_now(buy));
            benchmark::DoNotOptimize(trader->place_order_now(sell));
        }
        state.SetIterationTime(thread_cpu_seconds() - start);
        if (live.trades.at(kBtc).size() != saved.trades.at(kBtc).size() + 2 * kRoundTrips)
            state.SkipWithError("a market order did not fill");
        bench::put_back_round_trips(live, saved);
    }
    state.counters["round_trip"] = benchmark::Counter(static_cast<double>(state.iterations() * kRoundTrips),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_MarketRoundTripWithHistory(benchmark::State& state) { market_round_trips(state, kLargeCapital); }
BENCHMARK(BM_MarketRoundTripWithHistory)->Arg(0)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same with a capital of 10,000, whose balance keeps a few significant digits: its amounts
// are read without the shortest-digits search that a 16-digit balance needs at every step.
void BM_MarketRoundTripSmallCapital(benchmark::State& state) { market_round_trips(state, 1e4); }
BENCHMARK(BM_MarketRoundTripSmallCapital)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The two ids every placement makes: the exchange order id (a random uuid's text) and, for a
// request without one, the client order id.
void BM_OrderIds(benchmark::State& state) {
    const boost::uuids::uuid bot_id{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(base::uuid::new_v4());
        benchmark::DoNotOptimize(zv_core::generate_client_order_id(bot_id, Exchange::BybitLinear));
    }
}
BENCHMARK(BM_OrderIds);

}  // namespace
