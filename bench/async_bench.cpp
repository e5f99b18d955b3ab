// Channel throughput across worker threads: values per second from senders to receivers.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/async/broadcast.hpp"
#include "base/async/mpsc.hpp"

namespace {

using namespace base::async;

constexpr int kBatch = 20'000;  // per iteration; below the broadcast capacity, so nothing lags

Scheduler& bench_scheduler() {
    static Scheduler scheduler(4);
    return scheduler;
}

// One sender, N receivers that each read every value.
void BM_BroadcastSendRecv(benchmark::State& state) {
    const int receivers = static_cast<int>(state.range(0));
    auto& scheduler = bench_scheduler();
    for (auto _ : state) {
        scheduler.block_on([](int receivers) -> Task<void> {
            auto [tx, rx] = broadcast::channel<std::int64_t>(65'535);
            std::vector<JoinHandle<std::int64_t>> readers;
            for (int r = 0; r < receivers; ++r) {
                readers.push_back(spawn([](broadcast::Receiver<std::int64_t> rx) -> Task<std::int64_t> {
                    std::int64_t sum = 0;
                    while (auto got = co_await rx.recv()) sum += *got;
                    co_return sum;
                }(rx)));
            }
            { auto first = std::move(rx); }
            for (std::int64_t i = 0; i < kBatch; ++i) (void)tx.send(i);
            { auto last = std::move(tx); }
            for (auto& r : readers) benchmark::DoNotOptimize(co_await r.join());
        }(receivers));
    }
    state.SetItemsProcessed(state.iterations() * kBatch * receivers);
}
BENCHMARK(BM_BroadcastSendRecv)->Arg(1)->Arg(4)->UseRealTime();

// N senders into one bounded queue of 1,024 slots (senders wait for room), one receiver.
void BM_MpscSendRecv(benchmark::State& state) {
    const int senders = static_cast<int>(state.range(0));
    auto& scheduler = bench_scheduler();
    for (auto _ : state) {
        scheduler.block_on([](int senders) -> Task<void> {
            auto [tx, rx] = mpsc::channel<std::int64_t>(1'024);
            for (int s = 0; s < senders; ++s) {
                spawn([](mpsc::Sender<std::int64_t> tx, int count) -> Task<void> {
                    for (std::int64_t i = 0; i < count; ++i) (void)co_await tx.send(i);
                }(tx, kBatch / senders));
            }
            { auto ours = std::move(tx); }
            std::int64_t sum = 0;
            while (auto got = co_await rx.recv()) sum += *got;
            benchmark::DoNotOptimize(sum);
        }(senders));
    }
    state.SetItemsProcessed(state.iterations() * (kBatch / senders) * senders);
}
BENCHMARK(BM_MpscSendRecv)->Arg(1)->Arg(4)->UseRealTime();

// The same queue unbounded: sends never wait.
void BM_MpscUnboundedSendRecv(benchmark::State& state) {
    auto& scheduler = bench_scheduler();
    for (auto _ : state) {
        scheduler.block_on([]() -> Task<void> {
            auto [tx, rx] = mpsc::unbounded_channel<std::int64_t>();
            spawn([](mpsc::UnboundedSender<std::int64_t> tx) -> Task<void> {
                for (std::int64_t i = 0; i < kBatch; ++i) (void)tx.send(i);
                co_return;
            }(std::move(tx)));
            std::int64_t sum = 0;
            while (auto got = co_await rx.recv()) sum += *got;
            benchmark::DoNotOptimize(sum);
        }());
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_MpscUnboundedSendRecv)->UseRealTime();

}  // namespace
