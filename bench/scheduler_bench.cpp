// Tasks that come one at a time beside a worker held in long native steps, back to back: four
// workers each run a long-lived task (their counts tie, as when every worker carries a stream or a
// loop), the first one's in steps of `step` ms, and a caller spawns one short task at a time
// through block_on, `gap` ms after the last one's answer. The first spawn comes 50 ms into the
// first step. "caught" counts the tasks that ran on the held worker and started more than 20 ms
// after their spawn, waiting there for a step's end; the start times run from spawn to start.
// With `others` above zero the other workers run native steps of that many ms too, each followed
// by `idle` ms on a timer (0: back to back, a bare trip through the loop), so that every worker
// counts as held (each step past 20 ms marks its worker for 20 ms): a task then goes where it
// would wait least, and "late" counts the tasks, on any worker, that started more than 50 ms
// after their spawn. The other workers' steps are spread over a step (the second starts a third
// of a step and its idle time after the first, the third two thirds): the least a task could
// wait is then about a third of their step, less the idle time. With `then` above zero the other
// workers' steps alternate between `others` and `then` ms (a loop doing two kinds of work in
// turn), the second and third worker starting one step later than the first, so that at any
// moment some are in a long step and some in a short one.
//
// The hooks' own cost: a stamp read as the scheduler reads it for each task it places, a
// handler's begin and end on a publishing thread (every handler a worker runs pays it), and a
// spawn with its join from outside the scheduler, on idle workers.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/handler_stamp.hpp"
#include "base/async/scheduler.hpp"
#include "base/async/time.hpp"

namespace {

using namespace std::chrono_literals;
using base::async::Scheduler;
using base::async::Task;
using Clock = std::chrono::steady_clock;

constexpr int kWorkers = 4;
constexpr int kTasks = 100;

// Back to the worker's loop, and on at once.
Task<void> yield_once() {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

void BM_SequentialTasksBesideAWorkerInLongSteps(benchmark::State& state) {
    const auto step = std::chrono::milliseconds(state.range(0));
    const auto gap = std::chrono::milliseconds(state.range(1));
    const auto others = std::chrono::milliseconds(state.range(2));
    const auto idle = std::chrono::milliseconds(state.range(3));
    const auto then = std::chrono::milliseconds(state.range(4));
    int caught = 0;
    int on_held = 0;
    int late_tasks = 0;
    std::vector<double> starts_ms;
    for (auto _ : state) {
        Scheduler scheduler(kWorkers);
        auto release = std::make_shared<std::atomic<bool>>(false);
        auto held_thread = std::make_shared<std::atomic<std::thread::id>>();
        std::vector<base::async::JoinHandle<void>> long_lived;
        long_lived.push_back(scheduler.spawn([](auto release, auto held_thread, auto step) -> Task<void> {
            held_thread->store(std::this_thread::get_id());
            while (!release->load()) {
                std::this_thread::sleep_for(step);  // one native step
                co_await yield_once();
            }
        }(release, held_thread, step)));
        for (int i = 1; i < kWorkers; ++i)
            long_lived.push_back(scheduler.spawn([](auto release, auto step, auto idle, auto phase, auto then) -> Task<void> {
                if (phase > 0ms) co_await base::async::sleep(phase);
                for (bool second = false; !release->load(); second = !second) {
                    if (step > 0ms) std::this_thread::sleep_for(second && then > 0ms ? then : step);
                    if (step == 0ms)
                        co_await base::async::sleep(5ms);
                    else if (idle > 0ms)
                        co_await base::async::sleep(idle);
                    else
                        co_await yield_once();
                }
            }(release, others, idle,
              then > 0ms ? (i == 1 ? 0ms : others + idle) : (others + idle) * (i - 1) / (kWorkers - 1), then)));
        std::this_thread::sleep_for(50ms);
        for (int i = 0; i < kTasks; ++i) {
            const auto spawned = Clock::now();
            const auto [started, thread] = scheduler.block_on([]() -> Task<std::pair<Clock::time_point, std::thread::id>> {
                co_return std::pair{Clock::now(), std::this_thread::get_id()};
            }());
            const auto late = started - spawned;
            const bool held = thread == held_thread->load();
            on_held += held;
            caught += held && late > 20ms;
            late_tasks += late > 50ms;
            starts_ms.push_back(std::chrono::duration<double, std::milli>(late).count());
            std::this_thread::sleep_for(gap);
        }
        release->store(true);
        for (auto& handle : long_lived) scheduler.block_on(handle.join());
    }
    std::sort(starts_ms.begin(), starts_ms.end());
    const auto at = [&](double q) { return starts_ms[static_cast<std::size_t>(q * (starts_ms.size() - 1))]; };
    double sum = 0;
    for (double s : starts_ms) sum += s;
    state.counters["caught"] = caught;
    state.counters["on_held"] = on_held;
    state.counters["late"] = late_tasks;
    state.counters["start_p50_ms"] = at(0.5);
    state.counters["start_p95_ms"] = at(0.95);
    state.counters["start_max_ms"] = starts_ms.back();
    state.counters["start_mean_ms"] = sum / starts_ms.size();
}

}  // namespace

// (step ms, gap ms, the other workers' steps in ms: 0 for none, their idle time after each step
// in ms, the length their steps alternate with in ms: 0 for none)
BENCHMARK(BM_SequentialTasksBesideAWorkerInLongSteps)
    ->ArgsProduct({{100, 300}, {7, 30, 50, 100}, {0}, {0}, {0}})
    ->ArgsProduct({{300}, {1, 7, 30, 100}, {25, 60, 100}, {0, 15}, {0}})
    ->Args({300, 7, 21, 0, 0})
    ->Args({300, 7, 25, 2, 0})
    ->Args({300, 7, 300, 0, 0})
    ->Args({100, 7, 25, 15, 0})
    ->ArgsProduct({{300}, {1, 7, 30}, {300}, {0, 15}, {25}})
    ->Args({300, 7, 100, 0, 40})
    ->Args({300, 7, 250, 2, 21})
    ->ArgNames({"step", "gap", "others", "idle", "then"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

namespace {

// A stamp read as the scheduler reads each worker's when it places a task: the reader on one
// thread, the stamp's thread in a long handler (its worst case: every field read).
void BM_StampReadOfAThreadInAHandler(benchmark::State& state) {
    base::async::HandlerStamp stamp;
    std::atomic<bool> entered{false}, done{false};
    std::thread publisher([&] {
        base::async::publish_handlers(&stamp);
        {
            base::async::HandlerRun step;
            step.begin();
            entered.store(true);
            while (!done.load()) std::this_thread::sleep_for(1ms);
        }
        base::async::publish_handlers(nullptr);
    });
    while (!entered.load()) std::this_thread::yield();
    std::this_thread::sleep_for(30ms);  // past the held length
    for (auto _ : state) benchmark::DoNotOptimize(stamp.wait());
    done.store(true);
    publisher.join();
}
BENCHMARK(BM_StampReadOfAThreadInAHandler);

// A handler's begin and end on a publishing thread, short (every handler a worker runs) or
// long (its end records the step's length); the long ones on a clock that moves 30 ms a read.
std::atomic<std::int64_t> bench_clock{1};
std::int64_t read_bench_clock() noexcept { return bench_clock.fetch_add(30'000'000, std::memory_order_relaxed); }

void BM_HandlerBeginAndEnd(benchmark::State& state) {
    const bool long_handlers = state.range(0) != 0;
    base::async::HandlerStamp stamp(base::async::kHeldHandler,
                                    long_handlers ? read_bench_clock : base::async::HandlerStamp::clock_ns);
    base::async::publish_handlers(&stamp);
    for (auto _ : state) {
        base::async::HandlerRun step;
        step.begin();
        benchmark::ClobberMemory();
    }
    base::async::publish_handlers(nullptr);
}
BENCHMARK(BM_HandlerBeginAndEnd)->Arg(0)->Arg(1)->ArgNames({"long"});

// A short task spawned and joined from outside the scheduler, on idle workers: its placement
// reads the workers' stamps.
void BM_SpawnAndJoinFromOutside(benchmark::State& state) {
    Scheduler scheduler(kWorkers);
    for (auto _ : state) benchmark::DoNotOptimize(scheduler.block_on([]() -> Task<int> { co_return 1; }()));
}
BENCHMARK(BM_SpawnAndJoinFromOutside)->UseRealTime();

}  // namespace
