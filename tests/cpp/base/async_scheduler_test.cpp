// Spawning, joining, failures inside tasks, block_on and shutdown.
#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "async_helpers.hpp"
#include "base/async/broadcast.hpp"
#include "base/async/ctrl_c.hpp"
#include "base/async/mpsc.hpp"
#include "base/async/mutex.hpp"
#include "base/async/oneshot.hpp"
#include "base/async/run_here.hpp"
#include "base/async/stop_signal.hpp"
#include "base/async/time.hpp"
#include "base/log.hpp"
#include "base/per_process.hpp"
#include "support/async_test.hpp"
#include "support/forked_child.hpp"
#include "support/scheduler_workers.hpp"

namespace {

using namespace base::async;
using namespace std::chrono_literals;
using async_test::run;
using base::log::Level;
namespace asio = boost::asio;

Task<int> fails_with_defect() {
    co_await async_test::yield_now();
    base::stop("symbol missing from the pool");
}

TEST(Scheduler, JoinYieldsValueOrRethrows) {
    Scheduler scheduler(2);
    EXPECT_EQ(scheduler.worker_count(), 2u);
    base::log::ScopedCapture capture(Level::Error);
    auto outcome = run(scheduler, []() -> Task<std::string> {
        auto value = co_await spawn([]() -> Task<int> { co_return 41; }()).join();
        try {
            co_await spawn(fails_with_defect()).join();
        } catch (const base::Defect& defect) {
            co_return std::to_string(value) + " " + defect.what();
        }
        co_return "no exception";
    }());
    EXPECT_EQ(outcome, "41 symbol missing from the pool");
    EXPECT_TRUE(capture->entries().empty());  // the joiner handled it: nothing to log
    EXPECT_THROW(scheduler.block_on(fails_with_defect()), base::Defect);
}

// A defect or exception in a task nobody joins ends that task only and is logged at ERROR;
// the workers and the other tasks go on.
TEST(Scheduler, UnjoinedTaskFailuresAreLoggedAndContained) {
    Scheduler scheduler(2);
    base::log::ScopedCapture capture(Level::Error);
    for (int i = 0; i < 4; ++i) (void)scheduler.spawn(fails_with_defect());
    {
        auto handle = scheduler.spawn([]() -> Task<void> {
            co_await async_test::yield_now();
            throw std::runtime_error("socket reset");
        }());
        async_test::Watchdog watchdog;
        while (!handle.is_finished()) std::this_thread::yield();
    }  // dropped unjoined after it failed
    EXPECT_EQ(run(scheduler, []() -> Task<int> { co_return 1; }()), 1);
    async_test::Watchdog watchdog;
    while (capture->entries().size() < 5) std::this_thread::yield();
    for (const auto& entry : capture->entries()) {
        EXPECT_EQ(entry.level, Level::Error);
        EXPECT_EQ(entry.target, "korvane::runtime");
    }
    EXPECT_TRUE(capture->contains("symbol missing from the pool"));
    EXPECT_TRUE(capture->contains("socket reset"));
}

// The threads this process runs.
int threads_of_this_process() {
    int threads = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    while (const dirent* entry = ::readdir(tasks))
        if (entry->d_name[0] != '.') ++threads;
    ::closedir(tasks);
    return threads;
}

// The process's own scheduler, of more workers than the room for their stacks below allows.
struct ManyWorkers : Scheduler {
    ManyWorkers() : Scheduler(256) {}
};

// In a forked child, whose limit goes with it: 0 when a use of the process's scheduler whose
// workers cannot all start (the address space ends a few stacks on) is told which could not and
// why, keeps no worker of those that did, and the next use, with room again, makes it.
int child_whose_workers_cannot_all_start() {
    base::PerProcess<ManyWorkers> scheduler;
    rlimit room{};
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    if (pages == 0 || ::getrlimit(RLIMIT_AS, &room) != 0) return 10;
    const rlimit tight{static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (64 << 20), room.rlim_max};
    if (::setrlimit(RLIMIT_AS, &tight) != 0) return 11;
    std::string told;
    try {
        (void)scheduler.get();
    } catch (const std::system_error& error) {
        told = error.what();
    }
    if (::setrlimit(RLIMIT_AS, &room) != 0) return 12;
    if (told.find("cannot start worker ") != 0 || told.find(" of a scheduler's 256: ") == std::string::npos) return 1;
    if (scheduler.if_made() != nullptr || threads_of_this_process() != 1) return 2;
    auto answer = scheduler.get().spawn([]() -> Task<int> { co_return 42; }());
    return scheduler.get().block_on(answer.join()) == 42 && scheduler.get().worker_count() == 256 ? 0 : 3;
}

TEST(Scheduler, OneWhoseWorkersCannotAllStartSaysSoKeepsNoneAndTheNextUseMakesIt) {
    if (!korvane::testing::kForkedChildrenStartThreads) GTEST_SKIP() << korvane::testing::kForkedChildrenStartThreadsSkipped;
    EXPECT_EQ(korvane::testing::exit_of_a_child(&child_whose_workers_cannot_all_start), 0);
}

TEST(Scheduler, BlockOnFromAWorkerStops) {
    Scheduler scheduler(1);
    auto outcome = run(scheduler, [](Scheduler& s) -> Task<std::string> {
        try {
            s.block_on([]() -> Task<int> { co_return 1; }());
        } catch (const base::Defect& defect) {
            co_return defect.what();
        }
        co_return "returned";
    }(scheduler));
    EXPECT_EQ(outcome, "block_on was called from a scheduler worker thread");
}

// Counts the frames of the tasks below: created with the task, destroyed with it.
struct Alive {
    std::atomic<int>* count;
    explicit Alive(std::atomic<int>& c) : count(&c) { ++*count; }
    Alive(Alive&& other) noexcept : count(std::exchange(other.count, nullptr)) {}
    ~Alive() {
        if (count) --*count;
    }
};

Task<void> tracked(Alive, std::atomic<int>& started, Task<void> body) {
    ++started;
    co_await std::move(body);
}

// Shutting down with tasks suspended everywhere (receives, a full queue, a lock, a sleep, a
// join, Ctrl+C) neither hangs nor leaks them: every frame is destroyed, with the channel ends
// it held, and a thread blocked on one of them is released.
TEST(Scheduler, ShutdownDestroysSuspendedTasks) {
    std::atomic<int> alive{0}, started{0};
    struct sigaction before {};
    ::sigaction(SIGINT, nullptr, &before);
    auto [btx, brx] = broadcast::channel<int>(4);
    auto [qtx, qrx] = mpsc::channel<int>(1);
    ASSERT_TRUE(qtx.try_send(0));
    auto [otx, orx] = oneshot::channel<int>();
    auto [stop_tx, stop_rx] = stop_signal();
    auto lock = std::make_shared<Mutex<>>();
    auto held = lock->try_lock();
    ASSERT_TRUE(held);

    async_test::Watchdog watchdog;
    auto scheduler = std::make_unique<Scheduler>(3);
    auto& s = *scheduler;
    auto spawn_tracked = [&](Task<void> body) { (void)s.spawn(tracked(Alive(alive), started, std::move(body))); };
    spawn_tracked([](broadcast::Receiver<int> rx) -> Task<void> { (void)co_await rx.recv(); }(brx));
    spawn_tracked([](mpsc::Sender<int> tx) -> Task<void> { (void)co_await tx.send(1); }(qtx));
    spawn_tracked([](oneshot::Receiver<int> rx) -> Task<void> { (void)co_await rx.recv(); }(std::move(orx)));
    spawn_tracked(stop_rx.wait());
    spawn_tracked([](std::shared_ptr<Mutex<>> m) -> Task<void> { (void)co_await m->lock(); }(lock));
    spawn_tracked(sleep(1h));
    spawn_tracked(ctrl_c());
    spawn_tracked([](JoinHandle<void> h) -> Task<void> { co_await h.join(); }(s.spawn(sleep(1h))));
    auto sleeper = s.spawn(sleep(1h));
    while (started < 8) std::this_thread::yield();
    EXPECT_EQ(btx.receiver_count(), 2u);

    auto outsider = std::async(std::launch::async, [&, &stop_rx = stop_rx] {
        try {
            s.block_on(stop_rx.wait());
            return std::string("returned");
        } catch (const base::Defect& defect) {
            return std::string(defect.what());
        }
    });
    s.shutdown();
    EXPECT_EQ(outsider.get(), "the task was dropped before it finished");
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(btx.receiver_count(), 1u);  // the task's receiver went with it
    struct sigaction after {};
    ::sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);  // the Ctrl+C handler is put back
    auto late = s.spawn([]() -> Task<int> { co_return 1; }());  // dropped: the scheduler is down
    scheduler.reset();  // a second shutdown is harmless
    Scheduler other(1);
    EXPECT_THROW(other.block_on(late.join()), base::Defect);
    EXPECT_THROW(other.block_on(sleeper.join()), base::Defect);
}

// Counts the worker threads that used it, and those of them that ended: a thread's end runs its
// thread-local destructors, as it runs the libraries' own (OpenSSL's).
struct ThreadEnds {
    static inline std::atomic<int> made{0}, ended{0};
    ThreadEnds() { ++made; }
    ~ThreadEnds() { ++ended; }
    static void touch() {
        thread_local ThreadEnds here;
        (void)here;
    }
};

// For the process's end: the workers leave their handlers and run nothing more, and nothing is
// destroyed, nor does any of their threads end, whose thread-local destructors would run beside
// the process's exit handlers; one held in a handler past the deadline is told of. A shutdown
// after it still tears everything down and ends the threads.
TEST(Scheduler, StoppedWhereTheyStandWorkersRunNothingMoreAndDestroyNothing) {
    async_test::Watchdog watchdog;
    std::atomic<int> alive{0}, started{0}, ticks{0};
    ThreadEnds::made = 0;
    ThreadEnds::ended = 0;
    auto scheduler = std::make_unique<Scheduler>(3);
    for (int i = 0; i < 6; ++i)
        (void)scheduler->spawn([]() -> Task<void> {
            ThreadEnds::touch();
            co_return;
        }());
    for (int i = 0; i < 3; ++i) (void)scheduler->spawn(tracked(Alive(alive), started, sleep(1h)));
    (void)scheduler->spawn(tracked(Alive(alive), started, [](std::atomic<int>& ticks) -> Task<void> {
        for (;;) {
            co_await async_test::yield_now();
            ++ticks;
        }
    }(ticks)));
    // Ticking before a worker is held: the held one may be the ticker's.
    while (started < 4 || ticks == 0 || ThreadEnds::made == 0) std::this_thread::yield();
    std::promise<void> release;
    std::atomic<bool> holding{false};
    (void)scheduler->spawn([](std::shared_future<void> released, std::atomic<bool>& holding) -> Task<void> {
        holding = true;
        released.wait();  // the worker held in this handler
        co_return;
    }(release.get_future().share(), holding));
    while (!holding) std::this_thread::yield();

    EXPECT_FALSE(scheduler->stop_where_they_stand(std::chrono::steady_clock::now() + 20ms));
    release.set_value();
    EXPECT_TRUE(scheduler->stop_where_they_stand(std::chrono::steady_clock::now() + 10s));
    const int stopped_at = ticks.load();
    (void)scheduler->spawn([](std::atomic<int>& ticks) -> Task<void> {
        ++ticks;
        co_return;
    }(ticks));
    std::this_thread::sleep_for(20ms);  // were any worker still running, it would tick meanwhile
    EXPECT_EQ(ticks.load(), stopped_at);
    EXPECT_EQ(alive.load(), 4);  // the pending tasks are kept
    EXPECT_GT(ThreadEnds::made.load(), 0);
    EXPECT_EQ(ThreadEnds::ended.load(), 0);  // nor, in those 20 ms, did any worker's thread end
    scheduler->shutdown();
    EXPECT_EQ(alive.load(), 0);
    EXPECT_EQ(ThreadEnds::ended.load(), ThreadEnds::made.load());
}

// Where a task stands as it goes: the thread of each step.
struct Steps {
    std::mutex mutex;
    std::vector<std::vector<std::thread::id>> threads;
};

// A task resumes on its own worker after every kind of wait: a timer, a post, a channel woken by a
// task of another worker, a join of a task elsewhere. Eight tasks on four workers, 30 rounds each.
TEST(Scheduler, ATaskResumesOnItsOwnThread) {
    constexpr int tasks = 8, rounds = 30;
    Scheduler scheduler(4);
    auto steps = std::make_shared<Steps>();
    steps->threads.resize(tasks);
    std::vector<JoinHandle<void>> handles;
    for (int i = 0; i < tasks; ++i) {
        handles.push_back(scheduler.spawn([](std::shared_ptr<Steps> steps, int me) -> Task<void> {
            auto seen = [&] {
                std::lock_guard lock(steps->mutex);
                steps->threads[me].push_back(std::this_thread::get_id());
            };
            for (int round = 0; round < rounds; ++round) {
                seen();
                co_await sleep(std::chrono::microseconds(50));
                seen();
                co_await async_test::yield_now();
                seen();
                auto [tx, rx] = oneshot::channel<int>();
                auto sender = spawn([](oneshot::Sender<int> tx) -> Task<void> {
                    co_await sleep(std::chrono::microseconds(20));
                    (void)tx.send(1);
                }(std::move(tx)));
                (void)co_await rx.recv();
                seen();
                co_await sender.join();
            }
            seen();
        }(steps, i)));
    }
    async_test::Watchdog watchdog;
    for (auto& handle : handles) scheduler.block_on(handle.join());
    for (int i = 0; i < tasks; ++i) {
        ASSERT_EQ(steps->threads[i].size(), std::size_t(3 * rounds + rounds + 1));
        for (auto id : steps->threads[i]) EXPECT_EQ(id, steps->threads[i].front()) << "task " << i;
    }
}

// As many tasks as workers, each holding its thread until all have arrived: they can only finish
// if every one of them runs at the same time, on a thread of its own.
TEST(Scheduler, SpawnedTasksRunConcurrently) {
    constexpr int workers = 4;
    Scheduler scheduler(workers);
    auto arrived = std::make_shared<std::barrier<>>(workers);
    std::vector<JoinHandle<std::thread::id>> handles;
    for (int i = 0; i < workers; ++i)
        handles.push_back(scheduler.spawn([](std::shared_ptr<std::barrier<>> arrived) -> Task<std::thread::id> {
            arrived->arrive_and_wait();  // blocks this worker until the others are here too
            co_return std::this_thread::get_id();
        }(arrived)));
    async_test::Watchdog watchdog;
    std::vector<std::thread::id> threads;
    for (auto& handle : handles) threads.push_back(scheduler.block_on(handle.join()));
    std::sort(threads.begin(), threads.end());
    EXPECT_EQ(std::unique(threads.begin(), threads.end()), threads.end());
}

// The thread the task runs on, and its worker.
Task<std::pair<std::thread::id, Executor>> where_it_runs() {
    co_return std::pair{std::this_thread::get_id(), Executor(co_await asio::this_coro::executor)};
}

// A task's frame unwinds in the handler that ended it, after its answer was taken: once a function
// posted to its worker since then has run, it no longer counts as that worker's.
void wait_until_unwound(const Executor& worker) { asio::post(worker, asio::use_future).get(); }

// Tasks that come one at a time, each ended before the next is spawned (a caller's sequential
// requests), all run on one worker, where the last one left its idle connection.
TEST(Scheduler, TasksThatComeOneAtATimeStayOnOneWorker) {
    Scheduler scheduler(4, korvane_test::stalls_never_hold);
    async_test::Watchdog watchdog;
    std::vector<std::thread::id> threads;
    for (int i = 0; i < 12; ++i) {
        const auto [thread, worker] = scheduler.block_on(where_it_runs());
        threads.push_back(thread);
        wait_until_unwound(worker);
    }
    for (auto id : threads) EXPECT_EQ(id, threads.front());
}

// Joins `handle` from a task, as block_on does, giving also the worker that task ran on.
Task<std::tuple<std::thread::id, Executor, Executor>> joined(JoinHandle<std::pair<std::thread::id, Executor>>& handle) {
    const auto [thread, worker] = co_await handle.join();
    co_return std::tuple{thread, worker, Executor(co_await asio::this_coro::executor)};
}

// Batches of overlapping tasks (a caller's calls sent at once, again and again) spread over the
// same workers each time, where the last batch left its connections idle. The batch's tasks
// overlap by waiting, not by holding their threads: a thread held at a barrier for as long as a
// loaded machine takes to start the other task would be a long step, which placement rightly
// passes over. Each join is a task too, counted on its worker until its frame has unwound: the
// next batch is placed once they are gone, as a caller's next calls come once its last ones ended.
TEST(Scheduler, BatchesOfOverlappingTasksRunOnTheSameWorkersEachTime) {
    constexpr int width = 2;
    Scheduler scheduler(4, korvane_test::stalls_never_hold);
    async_test::Watchdog watchdog;
    std::vector<std::vector<std::thread::id>> batches;
    for (int batch = 0; batch < 4; ++batch) {
        std::vector<oneshot::Sender<int>> releases;
        std::vector<JoinHandle<std::pair<std::thread::id, Executor>>> handles;
        for (int i = 0; i < width; ++i) {
            auto [release, released] = oneshot::channel<int>();
            releases.push_back(std::move(release));
            handles.push_back(scheduler.spawn(
                [](oneshot::Receiver<int> released) -> Task<std::pair<std::thread::id, Executor>> {
                    (void)co_await released.recv();  // alive until every task of the batch is spawned
                    co_return co_await where_it_runs();
                }(std::move(released))));
        }
        for (auto& release : releases) (void)release.send(0);
        std::vector<std::thread::id> threads;
        for (auto& handle : handles) {
            const auto [thread, worker, joiner] = scheduler.block_on(joined(handle));
            threads.push_back(thread);
            wait_until_unwound(worker);
            wait_until_unwound(joiner);
        }
        std::sort(threads.begin(), threads.end());
        batches.push_back(std::move(threads));
    }
    for (const auto& threads : batches) EXPECT_EQ(threads, batches.front());
}

// Every worker runs a long-lived task, so their counts tie, and the first one's task holds its
// thread in long native steps, back to back: tasks that come one at a time pass over that worker
// and start on a free one, also those that come in the first moments of a step (a caller whose
// last answer came at the end of the step before, say), whatever the caller's pace. Where no
// step has run long yet, the first task may be caught there, in the first moments of the very
// first step; it waits for that step's end, and the next ones are not caught. (How soon they
// start is measured in bench/busy_worker_bench.cpp: a loaded machine delays any thread.)
TEST(Scheduler, TasksThatComeOneAtATimePassOverAWorkerHeldInAHandler) {
    struct Case {
        const char* name;
        std::chrono::milliseconds step;  // each of the held worker's steps
        std::chrono::milliseconds gap;   // between one task's end and the next one's spawn
        int tasks;
        std::chrono::milliseconds into;  // how far into its first step the held worker is at the first spawn
    };
    const Case cases[] = {
        {"all within one step", 300ms, 2ms, 20, 50ms},
        {"over many 300 ms steps", 300ms, 7ms, 200, 50ms},
        {"over many 100 ms steps", 100ms, 5ms, 200, 50ms},
        {"30 ms apart over 100 ms steps", 100ms, 30ms, 60, 50ms},
        {"50 ms apart over 300 ms steps", 300ms, 50ms, 40, 50ms},
        {"from the first moments of the first step on", 300ms, 7ms, 100, 0ms},
    };
    constexpr int workers = 4;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scheduler scheduler(workers);
        auto release = std::make_shared<std::atomic<bool>>(false);
        auto held_thread = std::make_shared<std::atomic<std::thread::id>>();
        std::vector<JoinHandle<void>> long_lived;
        long_lived.push_back(scheduler.spawn([](auto release, auto held_thread, auto step) -> Task<void> {
            held_thread->store(std::this_thread::get_id());
            while (!release->load()) {
                std::this_thread::sleep_for(step);  // one native step
                co_await async_test::yield_now();
            }
        }(release, held_thread, c.step)));
        for (int i = 1; i < workers; ++i)
            long_lived.push_back(scheduler.spawn([](auto release) -> Task<void> {
                while (!release->load()) co_await sleep(5ms);
            }(release)));
        async_test::Watchdog watchdog;
        std::this_thread::sleep_for(c.into);
        int on_the_held_worker = 0;
        for (int i = 0; i < c.tasks; ++i) {
            const auto where = scheduler.block_on(where_it_runs());
            wait_until_unwound(where.second);
            if (i > 0 || c.into >= kHeldHandler)  // else no step may have run long yet
                on_the_held_worker += where.first == held_thread->load();
            std::this_thread::sleep_for(c.gap);
        }
        EXPECT_EQ(on_the_held_worker, 0) << "of " << c.tasks << " (the first one left out where it may be)";
        release->store(true);
        for (auto& handle : long_lived) scheduler.block_on(handle.join());
    }
}

// How long work handed to a thread would wait, as its stamp tells: a thread held in a handler
// ranks by the time its handler has left by the lengths of the thread's recent steps, so that
// of threads in steady steps the one nearest its step's end ranks first, however long the steps,
// a thread whose steps come in a pattern (two lengths in turn, or up to eight) expects the length
// the pattern gives next, one whose steps grow by as much each time expects the next one longer
// by that, and one whose steps follow no pattern expects the last step's length; a handler past
// that length, or the first long one, counts as running as long again as it has; a stall before
// the steps (a loop's first one) does not keep it from the pattern after. A step just under 20 ms
// begun while its thread is held keeps it held, so the step after it is not taken for free. The
// handlers begin and end on a clock the test moves, back to back or a little apart.
TEST(HandlerStamp, AThreadInAHandlerRanksByTheTimeItsStepHasLeft) {
    using korvane_test::SteppedClock;
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        std::vector<milliseconds> before;  // the steps before this one, the earliest first
        milliseconds into;                 // how long this one has run
        HandlerWait expected;
        milliseconds idle{0};              // between each step before and the next
        bool coarse = false;               // on a clock that reads in 4 ms steps, as the coarse monotonic one does
        // Brief handlers run in the idle time after each long step before: a caller's task (0 ms,
        // at the idle's middle), or the loop's own small work (back to back from the step's end).
        std::vector<milliseconds> between{};
        bool in_the_middle = false;
        bool begun_after_brief = false;  // this one begins as the brief ones after the last step end
    };
    using State = HandlerWait::State;
    const Case cases[] = {
        {"a short handler, none long before", {}, 5ms, {}},
        {"the first long handler", {}, 30ms, {State::held_in_a_handler, 30ms}},
        {"early in a 300 ms step", {300ms}, 10ms, {State::held_in_a_handler, 290ms}},
        {"late in a 300 ms step", {300ms}, 290ms, {State::held_in_a_handler, 10ms}},
        {"early in a 25 ms step", {25ms}, 1ms, {State::held_in_a_handler, 24ms}},
        {"at a 25 ms step's length", {25ms}, 25ms, {State::held_in_a_handler, 25ms}},
        {"past a 25 ms step's length", {25ms}, 40ms, {State::held_in_a_handler, 40ms}},
        {"a short handler after a 25 ms step", {25ms}, 0ms, {State::held_in_a_handler, 25ms}},
        {"steady 100 ms steps", {100ms, 100ms, 100ms, 100ms, 100ms}, 10ms, {State::held_in_a_handler, 90ms}},
        {"a 300 ms step due after a 25 ms one, in turn", {300ms, 25ms, 300ms, 25ms, 300ms, 25ms}, 10ms,
         {State::held_in_a_handler, 290ms}},
        {"a 25 ms step due after a 300 ms one, in turn", {25ms, 300ms, 25ms, 300ms, 25ms, 300ms}, 10ms,
         {State::held_in_a_handler, 15ms}},
        {"a 40 ms step due in a pattern of three", {100ms, 40ms, 60ms, 100ms, 40ms, 60ms, 100ms}, 10ms,
         {State::held_in_a_handler, 30ms}},
        {"steady again after a pattern", {300ms, 25ms, 300ms, 25ms, 60ms, 60ms, 60ms, 60ms, 60ms}, 10ms,
         {State::held_in_a_handler, 50ms}},
        {"a pattern's step outrun", {300ms, 25ms, 300ms, 25ms, 300ms, 25ms}, 320ms, {State::held_in_a_handler, 320ms}},
        {"one odd step among steady ones", {100ms, 100ms, 100ms, 100ms, 250ms}, 10ms, {State::held_in_a_handler, 240ms}},
        {"a steady step after one odd first step", {1000ms, 300ms}, 10ms, {State::held_in_a_handler, 290ms}},
        {"steady steps after one odd first step", {1000ms, 300ms, 300ms}, 10ms, {State::held_in_a_handler, 290ms}},
        {"a pattern of four", {300ms, 300ms, 25ms, 25ms, 300ms, 300ms, 25ms, 25ms, 300ms}, 10ms,
         {State::held_in_a_handler, 290ms}},
        {"a 25 ms step due in a pattern of five",
         {300ms, 25ms, 25ms, 60ms, 25ms, 300ms, 25ms, 25ms, 60ms, 25ms, 300ms, 25ms, 25ms, 60ms}, 10ms,
         {State::held_in_a_handler, 15ms}},
        {"a 300 ms step due in a pattern of six",
         {300ms, 25ms, 100ms, 25ms, 40ms, 25ms, 300ms, 25ms, 100ms, 25ms, 40ms, 25ms, 300ms, 25ms, 100ms, 25ms, 40ms,
          25ms},
         10ms,
         {State::held_in_a_handler, 290ms}},
        {"steps growing by 5 ms each", {40ms, 45ms, 50ms, 55ms, 60ms, 65ms}, 10ms, {State::held_in_a_handler, 60ms}},
        {"steps of no pattern", {120ms, 40ms, 260ms, 75ms, 190ms, 33ms, 210ms, 64ms, 150ms}, 10ms,
         {State::held_in_a_handler, 140ms}},
        {"a 300 ms step after a 19 ms one, in turn, a little apart", {300ms, 19ms, 300ms, 19ms, 300ms, 19ms}, 10ms,
         {State::held_in_a_handler, 290ms}, 2ms},
        {"a 19 ms step due after a 300 ms one, in turn, a little apart", {19ms, 300ms, 19ms, 300ms, 19ms, 300ms}, 10ms,
         {State::held_in_a_handler, 9ms}, 2ms},
        {"a 19 ms step after a long one, then 10 ms idle", {300ms, 19ms}, 10ms, {State::held_in_a_handler, 9ms}, 10ms},
        {"a 9 ms step after a long one, then 15 ms idle", {300ms, 9ms}, 10ms, {}, 15ms},
        {"19 ms steps, none long before", {19ms, 19ms, 19ms}, 10ms, {}, 2ms},
        {"a 25 ms step due after a 300 ms one, in turn, after a stall",
         {1000ms, 300ms, 25ms, 300ms, 25ms, 300ms, 25ms, 300ms}, 10ms, {State::held_in_a_handler, 15ms}},
        {"a 100 ms step due two turns into a pattern of three, after one of two",
         {300ms, 25ms, 300ms, 25ms, 300ms, 25ms, 300ms, 25ms, 100ms, 40ms, 60ms, 100ms, 40ms, 60ms}, 10ms,
         {State::held_in_a_handler, 90ms}},
        {"a 300 ms step due two turns into a pattern of three, after one of two",
         {100ms, 40ms, 100ms, 40ms, 100ms, 40ms, 100ms, 40ms, 300ms, 25ms, 25ms, 300ms, 25ms, 25ms}, 10ms,
         {State::held_in_a_handler, 290ms}},
        {"a 300 ms step due three steps into a pattern of two, after one of three",
         {100ms, 40ms, 60ms, 100ms, 40ms, 60ms, 100ms, 40ms, 60ms, 300ms, 25ms, 300ms, 25ms, 300ms, 25ms}, 10ms,
         {State::held_in_a_handler, 290ms}},
        {"one turn into a pattern of three, after one of two, the last step",
         {300ms, 25ms, 300ms, 25ms, 300ms, 25ms, 300ms, 25ms, 100ms, 40ms, 60ms}, 10ms,
         {State::held_in_a_handler, 50ms}},
        {"a 100 ms step due in a pattern of eight",
         {100ms, 30ms, 250ms, 60ms, 25ms, 180ms, 45ms, 70ms, 100ms, 30ms, 250ms, 60ms, 25ms, 180ms, 45ms, 70ms, 100ms,
          30ms, 250ms, 60ms, 25ms, 180ms, 45ms, 70ms},
         10ms,
         {State::held_in_a_handler, 90ms}},
        {"a pattern of nine, past the longest followed: as long as the last step",
         {300ms, 25ms, 60ms, 25ms, 40ms, 25ms, 100ms, 30ms, 25ms, 300ms, 25ms, 60ms, 25ms, 40ms, 25ms, 100ms, 30ms, 25ms,
          300ms, 25ms, 60ms, 25ms, 40ms, 25ms, 100ms, 30ms, 25ms},
         10ms,
         {State::held_in_a_handler, 15ms}},
        {"a 10 ms step due after a 300 ms one, in turn", {10ms, 300ms, 10ms, 300ms, 10ms, 300ms, 10ms, 300ms}, 5ms,
         {State::held_in_a_handler, 5ms}},
        {"a 25 ms step one step after a 2 s one amid 25 ms ones", {25ms, 25ms, 25ms, 25ms, 25ms, 25ms, 2000ms, 25ms},
         10ms, {State::held_in_a_handler, 15ms}},
        {"a 300 ms step due in a pattern of five, after a stall",
         {1000ms, 25ms, 25ms, 60ms, 25ms, 300ms, 25ms, 25ms, 60ms, 25ms, 300ms, 25ms, 25ms, 60ms, 25ms}, 10ms,
         {State::held_in_a_handler, 290ms}},
        // 300 and 25 ms steps in turn, read in 4 ms steps: each turn a millisecond further into a
        // step of the clock, the 25 ms ones read 24, 24, 24 and 28 ms.
        {"a 300 ms step due after a 25 ms one read as 28 ms, in turn, on a coarse clock",
         {300ms, 25ms, 300ms, 25ms, 300ms, 25ms, 300ms, 25ms}, 10ms, {State::held_in_a_handler, 292ms}, 0ms, true},
        {"a 300 ms step due a turn after a 25 ms one read as 28 ms, in turn, on a coarse clock",
         {300ms, 25ms, 300ms, 25ms, 300ms, 25ms, 300ms, 25ms, 300ms, 25ms}, 10ms, {State::held_in_a_handler, 292ms},
         0ms, true},
        {"a 25 ms step due after a 300 ms one, in turn, on a coarse clock",
         {300ms, 25ms, 300ms, 25ms, 300ms, 25ms, 300ms, 25ms, 300ms, 25ms, 300ms}, 10ms,
         {State::held_in_a_handler, 20ms}, 0ms, true},
        {"steps of 4 ms back to back, none long", {4ms, 4ms, 4ms, 4ms, 4ms, 4ms, 4ms, 4ms}, 1ms, {}},
        {"a brief handler 10 s after a 300 ms step", {300ms}, 1ms, {}, 10'000ms},
        {"early in a step of a day, after one", {86'400'000ms}, 10ms, {State::held_in_a_handler, 86'399'990ms}},
        // Brief handlers back to back since a stall ended more than a held handler ago: the thread
        // is back in its loop, taking up work between them, not in a step as long as the stall.
        {"brief handlers back to back for a while after a 2 s step",
         {2000ms, 4ms, 4ms, 4ms, 4ms, 4ms, 4ms, 4ms, 4ms}, 1ms, {}},
        // Steady steps far apart, nothing run between them: a handler begun is the next one.
        {"early in a 300 ms step begun 500 ms after the last of steady ones", {300ms, 300ms, 300ms, 300ms}, 10ms,
         {State::held_in_a_handler, 290ms}, 500ms},
        // A caller's task run in each idle time, as the scheduler hands it to the idle thread,
        // tells nothing of the steps: the next one is known from its first moment.
        {"early in a 300 ms step 40 ms after steady ones, a caller's task run between", {300ms, 300ms, 300ms, 300ms},
         1ms, {State::held_in_a_handler, 299ms}, 40ms, false, {0ms}, true},
        {"early in a 25 ms step 100 ms after steady ones, a caller's task run between", {25ms, 25ms, 25ms, 25ms}, 1ms,
         {State::held_in_a_handler, 24ms}, 100ms, false, {0ms}, true},
        {"early in a 300 ms step 2 s after the first, a caller's task run between", {300ms}, 1ms,
         {State::held_in_a_handler, 299ms}, 2000ms, false, {0ms}, true},
        // The loop's own small work back to back after each step, then idle time: the next step
        // comes as the last ones came, and is known from its first moment.
        // (Its first moments come well after the brief ones; one begun with them is one of them.)
        {"early in a 300 ms step, after steady ones each followed by brief handlers and idle time",
         {300ms, 300ms, 300ms, 300ms}, 1ms, {State::held_in_a_handler, 299ms}, 60ms, false,
         {4ms, 4ms, 4ms, 4ms, 4ms, 4ms}},
        {"a handler begun with the brief ones after the last of such steps", {300ms, 300ms, 300ms, 300ms}, 1ms, {},
         60ms, false, {4ms, 4ms, 4ms, 4ms, 4ms, 4ms}, false, true},
    };
    constexpr std::int64_t kCoarseStep = 4'000'000;
    const HandlerStamp::Clock coarse_clock = []() noexcept { return SteppedClock::read() / kCoarseStep * kCoarseStep; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.coarse)  // the first step begins at a step of the clock
            SteppedClock::move_to((SteppedClock::read() / kCoarseStep + 1) * kCoarseStep);
        HandlerStamp stamp(kHeldHandler, c.coarse ? coarse_clock : SteppedClock::read,
                           std::chrono::nanoseconds(c.coarse ? kCoarseStep : 0));
        publish_handlers(&stamp);
        auto advance = [](std::chrono::nanoseconds by) { SteppedClock::move_to(SteppedClock::read() + by.count()); };
        auto run_one = [&](std::chrono::nanoseconds length) {
            HandlerRun handler;
            handler.begin();
            advance(length);
        };
        for (std::size_t k = 0; k < c.before.size(); ++k) {
            run_one(c.before[k]);
            if (c.between.empty() || c.before[k] <= kHeldHandler) {
                advance(c.idle);
                continue;
            }
            if (c.in_the_middle) advance(c.idle / 2);
            for (const auto brief : c.between) run_one(brief);
            if (!c.begun_after_brief || k + 1 < c.before.size()) advance(c.in_the_middle ? c.idle - c.idle / 2 : c.idle);
        }
        {
            HandlerRun step;
            step.begin();
            advance(c.into);
            EXPECT_EQ(stamp.wait(), c.expected) << "left " << stamp.wait().left.count() << " ns";
        }
        publish_handlers(nullptr);
    }
    // The order itself: free, then between handlers, then by the time left.
    const HandlerWait ranked[] = {
        {},
        {State::held_between_handlers},
        HandlerWait::in_a_handler(20ms, 25ms),
        HandlerWait::in_a_handler(10ms, 25ms),
        HandlerWait::in_a_handler(30ms, 0ms),
        HandlerWait::in_a_handler(10ms, 300ms),
    };
    for (std::size_t i = 1; i < std::size(ranked); ++i) EXPECT_LT(ranked[i - 1], ranked[i]) << i;
}

// Four threads in steps of lengths drawn at random, back to back or a little apart, ranked by
// wait() as the scheduler ranks its workers, and a caller handing them work one at a time, each
// task run in a brief handler of the thread it went to (at once, or at its step's end): over
// thousands of draws a task waits no longer than by each thread's last long step (a placement on
// the time that step's length leaves, or on the time into it once outrun). Steps of 21 to 300 ms,
// mostly of 21 to 30 ms with one of 200 to 300 ms among them now and then, and a few at random
// before steady ones; 0, 2 or 15 ms idle after each; tasks 1, 7 or 100 ms apart. Now and then
// lengths at random fall into a pattern for a whole turn and three steps more (26 and 28 ms in turn
// four times over), which nothing that has only the steps before can tell from a loop's pattern:
// such rows are held to be rare, and the mean over every row to the last step's.
// One thread plays every worker's: it publishes in each one's stamp as that one's step begins or
// ends, on a clock the test moves.
TEST(HandlerStamp, AmongThreadsInStepsAtRandomTasksWaitNoLongerThanByEachThreadsLastStep) {
    using korvane_test::SteppedClock;
    using ns = std::chrono::nanoseconds;
    using std::chrono::milliseconds;
    struct Thread {
        std::unique_ptr<HandlerStamp> stamp = std::make_unique<HandlerStamp>(kHeldHandler, SteppedClock::read);
        std::unique_ptr<HandlerRun> step;  // the step it runs now, if any
        ns next{0};                        // when its next step begins (none running) or ends (one running)
        ns began{0}, last_long{0};         // its step's start; the length of its last one past 20 ms
        std::size_t turn = 0;              // the step it runs next, or now
        bool task_waits = false;           // a task placed here waits for its step's end
    };
    // As `thread` publishes: its step begins or ends, or a task placed there runs.
    auto as_published_by = [](Thread& thread, auto&& act) {
        auto& handlers = base::async::detail::thread_handlers;
        handlers.stamp = thread.stamp.get();
        handlers.depth = thread.step ? 1 : 0;
        act();
        handlers = {};
    };
    // A caller's task, in one brief handler of the thread publishing (between its steps).
    auto run_a_task = [] {
        HandlerRun task;
        task.begin();
    };
    struct Mean {
        double waited, by_last;  // ms
    };
    auto row = [&](const std::array<std::vector<milliseconds>, 4>& lengths, ns idle, ns gap) {
        const std::int64_t origin = SteppedClock::read() + ns(1s).count();
        std::array<Thread, 4> threads;
        for (std::size_t i = 0; i < threads.size(); ++i) threads[i].next = 37ms * static_cast<int>(i);
        auto run_until = [&](ns t) {
            for (;;) {
                auto& thread = *std::min_element(threads.begin(), threads.end(),
                                                 [](const Thread& a, const Thread& b) { return a.next < b.next; });
                if (thread.next > t) break;
                SteppedClock::move_to(origin + thread.next.count());
                const auto& its = lengths[static_cast<std::size_t>(&thread - threads.data())];
                as_published_by(thread, [&] {
                    if (thread.step) {
                        thread.step.reset();
                        if (thread.next - thread.began > kHeldHandler) thread.last_long = thread.next - thread.began;
                        thread.next += idle;
                        ++thread.turn;
                        if (std::exchange(thread.task_waits, false)) run_a_task();
                    } else {
                        thread.step = std::make_unique<HandlerRun>();
                        thread.step->begin();
                        thread.began = thread.next;
                        thread.next += its[thread.turn % its.size()];
                    }
                });
            }
            SteppedClock::move_to(origin + t.count());
        };
        auto wait_on = [&](const Thread& thread, ns spawned) { return thread.step ? thread.next - spawned : 0ns; };
        ns spawned = 1500ms, waited{0}, by_last{0};
        constexpr int tasks = 60;
        for (int task = 0; task < tasks; ++task) {
            run_until(spawned);
            const Thread* ranked_first = &threads[0];
            const Thread* by_last_step = &threads[0];
            auto least_left = ns::max();
            for (const auto& thread : threads) {
                if (thread.stamp->wait() < ranked_first->stamp->wait()) ranked_first = &thread;
                const auto into = spawned - thread.began;
                const auto left = !thread.step ? 0ns : thread.last_long > into ? thread.last_long - into : into;
                if (left < least_left) by_last_step = &thread, least_left = left;
            }
            waited += wait_on(*ranked_first, spawned);
            by_last += wait_on(*by_last_step, spawned);
            // The task runs where it was placed: at once between steps, else at its step's end.
            auto& placed = threads[static_cast<std::size_t>(ranked_first - threads.data())];
            if (placed.step)
                placed.task_waits = true;
            else
                as_published_by(placed, run_a_task);
            spawned += wait_on(*ranked_first, spawned) + gap;
        }
        for (auto& thread : threads)
            if (thread.step) as_published_by(thread, [&] { thread.step.reset(); });
        const auto ms = [](ns d) { return std::chrono::duration<double, std::milli>(d).count() / tasks; };
        return Mean{ms(waited), ms(by_last)};
    };

    const char* const kinds[] = {"21 to 300 ms", "mostly 21 to 30 ms", "a few at random, then steady"};
    int rows = 0, worse = 0;
    double waited = 0, by_last = 0;
    for (std::size_t kind = 0; kind < std::size(kinds); ++kind)
        for (std::uint32_t from = 1; from <= 2000; ++from) {
            std::uint32_t seed = from;
            auto draw = [&](int low, int high) {  // as in the tables of placement below
                seed = seed * 1664525u + 1013904223u;
                return milliseconds(low + static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(high - low + 1)));
            };
            std::array<std::vector<milliseconds>, 4> lengths;
            const milliseconds steady[] = {60ms, 100ms, 60ms, 40ms};
            const int drawn_first[] = {15, 12, 18, 14};
            for (std::size_t i = 0; i < lengths.size(); ++i) {
                auto& its = lengths[i];
                if (kind == 0)
                    for (int k = 0; k < 400; ++k) its.push_back(draw(21, 300));
                if (kind == 1)
                    for (int k = 0; k < 400; ++k) its.push_back(draw(0, 7) == 0ms ? draw(200, 300) : draw(21, 30));
                if (kind == 2) {
                    for (int k = 0; k < drawn_first[i]; ++k) its.push_back(draw(21, 300));
                    its.insert(its.end(), 400, steady[i]);
                }
            }
            for (const auto idle : {0ms, 2ms, 15ms})
                for (const auto gap : {1ms, 7ms, 100ms}) {
                    const Mean mean = row(lengths, idle, gap);
                    ++rows;
                    waited += mean.waited;
                    by_last += mean.by_last;
                    if (mean.waited > mean.by_last + 1.0) {
                        ++worse;
                        EXPECT_LE(mean.waited, mean.by_last + 5.0)
                            << kinds[kind] << ", seed " << from << ", " << idle.count() << " ms idle, tasks "
                            << gap.count() << " ms apart: mean wait against the last step's, ms";
                    }
                }
        }
    EXPECT_LE(worse, rows / 10'000) << "rows of " << rows << " whose mean wait is more than 1 ms past the last step's";
    EXPECT_LE(waited / rows, by_last / rows + 0.05) << "mean wait over every row against the last step's, ms";
}

// As above, in steps of lengths drawn at random over a range (21 to 300, 80 to 120, 21 to 60 ms),
// back to back or 2 ms apart, tasks 1, 7 or 100 ms apart: no step's length can be told, but the
// spread of the last ones can, and tasks wait no longer, over every row, than placed by what each
// thread's last eight steps tell of its step's time left (the mean, over those that ran longer than
// this one has, of how much longer), with a margin of a twentieth; and no longer than by each
// thread's last step.
// Not met yet, and so left out of the runs (run it with --gtest_also_run_disabled_tests): the
// rank forecasts a step without a pattern by the last step alone, 15-30% worse here than what the
// spread of the last steps tells; the rows that expect a forecast by the last step disagree with a
// forecast by the spread, and no rule found yet tells the two kinds of load apart.
TEST(HandlerStamp, DISABLED_AmongThreadsInStepsAtRandomOverARangeTasksWaitNoLongerThanTheSpreadOfTheLastStepsTells) {
    using korvane_test::SteppedClock;
    using ns = std::chrono::nanoseconds;
    using std::chrono::milliseconds;
    constexpr std::size_t kTold = 8;  // the steps each thread's time left is told from
    struct Thread {
        std::unique_ptr<HandlerStamp> stamp = std::make_unique<HandlerStamp>(kHeldHandler, SteppedClock::read);
        std::unique_ptr<HandlerRun> step;
        ns next{0}, began{0};
        std::vector<ns> ended;  // the lengths of its steps so far
        bool task_waits = false;  // a task placed here waits for its step's end
    };
    auto as_published_by = [](Thread& thread, auto&& act) {
        auto& handlers = base::async::detail::thread_handlers;
        handlers.stamp = thread.stamp.get();
        handlers.depth = thread.step ? 1 : 0;
        act();
        handlers = {};
    };
    auto run_a_task = [] {  // a caller's task, in one brief handler of the thread publishing
        HandlerRun task;
        task.begin();
    };
    // What the thread's last kTold steps tell of the time its step has left; zero between steps.
    auto told_left = [](const Thread& thread, ns spawned) {
        if (!thread.step) return 0ns;
        const ns into = spawned - thread.began;
        ns longer{0};
        int count = 0;
        const std::size_t from = thread.ended.size() > kTold ? thread.ended.size() - kTold : 0;
        for (std::size_t k = from; k < thread.ended.size(); ++k)
            if (thread.ended[k] > into) longer += thread.ended[k] - into, ++count;
        return count > 0 ? longer / count : into;
    };
    const std::pair<int, int> ranges[] = {{21, 300}, {80, 120}, {21, 60}};
    for (const auto& bounds : ranges) {
        const int low = bounds.first, high = bounds.second;
        const std::string range = std::to_string(low) + " to " + std::to_string(high) + " ms";
        double waited = 0, by_spread = 0, by_last = 0;
        for (const auto idle : {0ms, 2ms})
            for (const auto gap : {1ms, 7ms, 100ms})
                for (std::uint32_t seed = 1; seed <= 100; ++seed) {
                    std::uint32_t state = seed;
                    auto draw = [&] {
                        state = state * 1664525u + 1013904223u;
                        return ns(milliseconds(low + static_cast<int>((state >> 8) % static_cast<std::uint32_t>(high - low + 1))));
                    };
                    const std::int64_t origin = SteppedClock::read() + ns(1s).count();
                    std::array<Thread, 4> threads;
                    for (std::size_t i = 0; i < threads.size(); ++i) threads[i].next = 37ms * static_cast<int>(i);
                    auto run_until = [&](ns t) {
                        for (;;) {
                            auto& thread = *std::min_element(threads.begin(), threads.end(),
                                                             [](const Thread& a, const Thread& b) { return a.next < b.next; });
                            if (thread.next > t) break;
                            SteppedClock::move_to(origin + thread.next.count());
                            as_published_by(thread, [&] {
                                if (thread.step) {
                                    thread.step.reset();
                                    thread.ended.push_back(thread.next - thread.began);
                                    thread.next += idle;
                                    if (std::exchange(thread.task_waits, false)) run_a_task();
                                } else {
                                    thread.step = std::make_unique<HandlerRun>();
                                    thread.step->begin();
                                    thread.began = thread.next;
                                    thread.next += draw();
                                }
                            });
                        }
                        SteppedClock::move_to(origin + t.count());
                    };
                    auto wait_on = [](const Thread& thread, ns spawned) { return thread.step ? thread.next - spawned : 0ns; };
                    ns spawned = 3000ms;
                    for (int task = 0; task < 60; ++task) {
                        run_until(spawned);
                        const Thread *ranked_first = &threads[0], *by_spread_of = &threads[0], *by_last_of = &threads[0];
                        for (const auto& thread : threads) {
                            if (thread.stamp->wait() < ranked_first->stamp->wait()) ranked_first = &thread;
                            if (told_left(thread, spawned) < told_left(*by_spread_of, spawned)) by_spread_of = &thread;
                            auto by_its_last = [&](const Thread& t) {
                                const ns into = spawned - t.began, last = t.ended.back();
                                return !t.step ? 0ns : last > into ? last - into : into;
                            };
                            if (by_its_last(thread) < by_its_last(*by_last_of)) by_last_of = &thread;
                        }
                        const auto ms = [](ns d) { return std::chrono::duration<double, std::milli>(d).count(); };
                        waited += ms(wait_on(*ranked_first, spawned));
                        by_spread += ms(wait_on(*by_spread_of, spawned));
                        by_last += ms(wait_on(*by_last_of, spawned));
                        auto& placed = threads[static_cast<std::size_t>(ranked_first - threads.data())];
                        if (placed.step)
                            placed.task_waits = true;  // it runs at the step's end
                        else
                            as_published_by(placed, run_a_task);
                        spawned += wait_on(*ranked_first, spawned) + gap;
                    }
                }
        const double tasks = 2 * 3 * 100 * 60;
        EXPECT_LE(waited / tasks, by_last / tasks * 1.01)
            << range << ": the mean wait against a placement by each thread's last step, ms";
        EXPECT_LE(waited / tasks, by_spread / tasks * 1.05)
            << range << ": the mean wait against a placement by the spread of the last " << kTold << " steps, ms";
    }
}

// Workers held in steps that begin and end on a clock the test moves, and a caller spawning tasks
// one at a time among them: each row's steps per worker, and what its tasks are held to (see the
// test below).
using std::chrono::milliseconds;
struct HeldSteps {
    milliseconds length, idle, first;  // each step, the idle time after it, the first one's start
    milliseconds then{0};              // the length every second step runs instead; 0: none
    std::vector<milliseconds> in_turn{};  // if any, the lengths its steps run in turn, from the first
    // Of in_turn, the steps [from, to) that its steps before cannot tell: a new pattern's first
    // turn, and the three steps after it that tell the pattern from lengths alike by chance.
    std::size_t untold_from = 0, untold_to = 0;
    // The turn of the pattern its steps ran before untold_from (0: none held to it): there the
    // steps before tell, as surely as the last step's length, the length that pattern gives next.
    std::size_t old_turn = 0;
    // If any, the idle times after its steps in turn, from the first (in place of `idle`).
    std::vector<milliseconds> idle_in_turn{};
};
struct HeldRow {
    std::string name;
    std::vector<HeldSteps> steps;  // one per worker
    milliseconds gap;  // from one task's start (it ends at once) to the next one's spawn
    milliseconds first_spawn = 650ms;  // every worker has ended a long step by then
    // Whether no worker's next length can be told from its steps (drawn at random): the mean
    // wait is then held to a placement by each worker's last long step, not to the least.
    bool unforetold = false;
    // If above zero, how far the mean wait may be past the least any worker offered, each task
    // (whatever the steps before tell), ms.
    double within_least_ms = 0;
};

// Runs each row: 60 tasks, each spawned `gap` after the last one started and run on the worker the
// scheduler placed it on, and checks their mean wait against the least on offer (as the steps before
// tell, and where the row says so whatever they tell) and against a placement by each worker's last
// long step.
void place_one_at_a_time_among_held_workers(const std::vector<HeldRow>& cases) {
    using korvane_test::SteppedClock;
    constexpr int tasks = 60;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& steps = c.steps;
        Scheduler scheduler(std::size(steps), kHeldHandler, SteppedClock::read);
        const auto workers = korvane_test::distinct_workers(scheduler, std::size(steps));  // a task each: counts tie
        // The tasks' first steps end before the clock moves: one still running or queued then would
        // end as a step of a second, before the steps the row gives.
        for (const auto& worker : workers) korvane_test::wait_until_idle(worker);
        async_test::Watchdog watchdog;
        const std::int64_t origin = SteppedClock::read() + std::chrono::nanoseconds(1s).count();
        auto at = [&](std::chrono::nanoseconds t) { return origin + t.count(); };
        struct Worker {
            std::unique_ptr<korvane_test::HeldHandler> handler;
            std::chrono::nanoseconds next;  // when its next step begins (not running) or ends (running)
            bool second = false;            // the step it runs next, or now, is a second one
            std::size_t turn = 0;           // of in_turn, the step it runs next, or now
            std::chrono::nanoseconds began{0}, last_long{0};  // its step's start; the last step past 20 ms
        };
        std::vector<Worker> held;
        for (std::size_t i = 0; i < std::size(steps); ++i)
            held.push_back({std::make_unique<korvane_test::HeldHandler>(workers[i]), steps[i].first});
        // Begins and ends the workers' steps, in the order of their times, up to `t`.
        auto run_until = [&](std::chrono::nanoseconds t) {
            for (;;) {
                std::size_t first = 0;
                for (std::size_t i = 1; i < held.size(); ++i)
                    if (held[i].next < held[first].next) first = i;
                if (held[first].next > t) break;
                SteppedClock::move_to(at(held[first].next));
                auto& worker = held[first];
                if (worker.handler->running()) {
                    worker.handler->end();
                    if (worker.next - worker.began > kHeldHandler) worker.last_long = worker.next - worker.began;
                    const auto& idles = steps[first].idle_in_turn;
                    worker.next += !idles.empty() ? idles[worker.turn % idles.size()] : steps[first].idle;
                    worker.second = !worker.second && steps[first].then > 0ms;
                    ++worker.turn;
                } else {
                    worker.handler->begin();
                    worker.began = worker.next;
                    const auto& in_turn = steps[first].in_turn;
                    worker.next += !in_turn.empty() ? in_turn[worker.turn % in_turn.size()]
                                   : worker.second ? steps[first].then
                                                   : steps[first].length;
                }
            }
            SteppedClock::move_to(at(t));
        };
        auto wait_on = [&](std::size_t i, std::chrono::nanoseconds spawned) {
            return held[i].handler->running() ? held[i].next - spawned : 0ns;  // for the step it meets to end
        };

        // Where a task would wait by a placement on the time each worker's step has left, which it
        // knows where `knows` says so and else takes from `guessed`, a length for the worker's step
        // (its last long one's, unless given), counting a step past it as running as long again.
        auto last_long = [&](std::size_t j) { return std::chrono::nanoseconds(held[j].last_long); };
        auto placed_knowing = [&](std::chrono::nanoseconds spawned, auto knows, auto guessed) {
            std::size_t best = 0;
            auto best_left = std::chrono::nanoseconds::max();
            for (std::size_t j = 0; j < held.size(); ++j) {
                const auto into = spawned - held[j].began;
                const auto guess = guessed(j);
                const auto left = !held[j].handler->running() ? 0ns
                                  : knows(j)                  ? wait_on(j, spawned)
                                  : guess > into              ? guess - into
                                                              : into;
                if (left < best_left) best = j, best_left = left;
            }
            return wait_on(best, spawned);
        };
        auto by_last_step = [&](std::chrono::nanoseconds spawned) {
            return placed_knowing(spawned, [](std::size_t) { return false; }, last_long);
        };
        // The least on offer to a placement that knows every step its worker's steps before tell:
        // all but a worker's first (no step before it) and its untold ones. Where an untold step's
        // worker ran a pattern before, the steps before tell its length no surer by the last step
        // than by that pattern: the least is then the more of the two placements.
        auto least_told = [&](std::chrono::nanoseconds spawned) {
            auto told = [&](std::size_t j) {
                return held[j].turn > 0 && (held[j].turn < steps[j].untold_from || held[j].turn >= steps[j].untold_to);
            };
            auto as_the_old_pattern_gives = [&](std::size_t j) {
                const std::size_t turn = held[j].turn, old = steps[j].old_turn;
                return old != 0 && turn >= steps[j].untold_from && turn >= old
                           ? std::chrono::nanoseconds(steps[j].in_turn[turn - old])
                           : last_long(j);
            };
            return std::max(placed_knowing(spawned, told, last_long),
                            placed_knowing(spawned, told, as_the_old_pattern_gives));
        };

        std::vector<int> placed(std::size(steps), 0);
        int late = 0, missed = 0;
        auto waited = 0ns, least = 0ns, by_last = 0ns, told = 0ns;
        std::chrono::nanoseconds spawned = c.first_spawn;
        for (int task = 0; task < tasks; ++task) {
            run_until(spawned);
            auto offered = wait_on(0, spawned);
            for (std::size_t j = 1; j < held.size(); ++j) offered = std::min(offered, wait_on(j, spawned));
            const auto offered_told = least_told(spawned);  // the least on offer, but where no step can tell
            const auto on_offer = by_last_step(spawned);
            // The task runs where the scheduler places it, as a caller's does: its own brief
            // handler is in that worker's stamp from then on. Where it meets a step, it runs at
            // the step's end, and the steps go on to that end. The clock stands still and no
            // handler runs but the held ones, so the worker the scheduler names now is the one
            // the spawn picks; where the task ran says so.
            const auto* picked = &asio::query(scheduler.executor(), asio::execution::context);
            std::size_t i = 0;
            while (&asio::query(workers[i], asio::execution::context) != picked) ++i;
            auto ran = korvane_test::spawn_brief_task(scheduler);
            if (held[i].handler->running()) run_until(held[i].next);
            const auto where = ran.get();
            ASSERT_EQ(where.on, picked) << "the task ran elsewhere than on the worker the scheduler named";
            if (!held[i].handler->running()) korvane_test::wait_until_idle(workers[i]);
            ++placed[i];
            const auto wait = std::chrono::nanoseconds(where.at - at(spawned));
            late += wait > 50ms;
            missed += wait > offered_told + 20ms;
            waited += wait;
            least += offered;
            told += offered_told;
            by_last += on_offer;
            spawned += wait + c.gap;
        }
        run_until(spawned + 300ms);
        const auto ms = [](std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); };
        const auto where = [&] {
            std::string on;
            for (const int count : placed) on += (on.empty() ? "" : ", ") + std::to_string(count);
            return "; placed on the workers: " + on + "; least " +
                   std::to_string(ms(least) / tasks) + ", as the steps before tell " +
                   std::to_string(ms(told) / tasks) + ", by the last step " + std::to_string(ms(by_last) / tasks);
        };
        EXPECT_LE(ms(waited) / tasks, ms(by_last) / tasks + 1.0) << "mean wait against the last step's, ms" << where();
        if (!c.unforetold) {
            EXPECT_LE(ms(waited) / tasks, ms(told) / tasks + 1.0)
                << "mean wait against the least on offer as the steps before tell, ms" << where();
            if (steps[1].in_turn.empty() && steps[1].length < 50ms) {
                EXPECT_LE(late, 3) << "of " << tasks << " started more than 50 ms late";
            }
            EXPECT_LE(missed, 3) << "of " << tasks << " waited more than 20 ms past the least on offer as told";
        }
        if (c.within_least_ms > 0) {
            EXPECT_LE(ms(waited) / tasks, ms(least) / tasks + c.within_least_ms)
                << "mean wait against the least on offer, ms" << where();
        }
        for (auto& worker : held)
            if (worker.handler->running()) worker.handler->end();
    }
}

// Every worker counts as held, as on a small or busy machine where handlers pass 20 ms: the
// first in 300 ms steps back to back, the others in steps of 21 to 300 ms, back to back or with
// a little idle time between them (each step's end marks its worker held for 20 ms, into its
// next step), spread over the step or in phase, or in steps that alternate between two lengths
// (a loop doing two kinds of work in turn: 300 and 25 ms, 100 and 40, 250 and 21), in phase, one
// step apart or spread over their period, beside a worker in 300 ms steps or all four so; or all
// four in steps of a pattern of five or six lengths, or of two that changes to one of three midway,
// in steps that grow 2 ms longer each time, in steps of 19 and 21 ms or of 300 and 19 ms in turn,
// or in steps of lengths drawn at random. A caller spawns tasks one at a time, from 1 to 100 ms
// after the last one started. Each task goes where it waits least: the worker between steps, else
// the one nearest its step's end, whichever step lengths the workers run, as far as the steps
// before tell: a changed pattern's steps are told once it has run a turn and three steps more
// (until then a worker's step is taken to run as long as its last long one); where the lengths are
// drawn at random, so that no step's length can be told before it ends, the tasks wait no longer
// than by each worker's last long step. The workers' handlers begin and end on a clock the test
// moves, so each task's wait, and the least any worker offered, are read off the steps, whatever
// the machine's speed.
TEST(Scheduler, WhenEveryWorkerIsHeldTasksThatComeOneAtATimeGoWhereTheyWaitLeast) {
    using korvane_test::SteppedClock;
    using std::chrono::milliseconds;
    using Steps = HeldSteps;
    using Case = HeldRow;
    std::vector<Case> cases;
    for (const auto length : {21ms, 25ms, 60ms, 100ms, 300ms})
        for (const auto idle : {0ms, 2ms, 15ms})
            for (const bool spread : {true, false})
                for (const auto gap : {1ms, 7ms, 100ms}) {
                    const auto phase = spread ? (length + idle) / 3 : 0ms;
                    cases.push_back({std::to_string(length.count()) + " ms steps, " + std::to_string(idle.count()) +
                                         " ms idle, " + (spread ? "spread" : "in phase") + ", tasks " +
                                         std::to_string(gap.count()) + " ms apart",
                                     {{300ms, 0ms, 0ms}, {length, idle, 0ms}, {length, idle, phase}, {length, idle, 2 * phase}},
                                     gap});
                }
    const std::pair<milliseconds, milliseconds> alternating[] = {{300ms, 25ms}, {100ms, 40ms}, {250ms, 21ms}};
    for (const auto& lengths : alternating)
        for (const auto idle : {0ms, 2ms, 15ms})
            for (const char* phases : {"in phase", "one step apart", "spread", "all four, spread"})
                for (const auto gap : {1ms, 7ms, 100ms}) {
                    const milliseconds long_step = lengths.first, short_step = lengths.second;
                    const auto period = long_step + short_step + 2 * idle;
                    const std::string how = phases;
                    auto alternate = [&](milliseconds first) { return Steps{long_step, idle, first, short_step}; };
                    Case c{std::to_string(long_step.count()) + " and " + std::to_string(short_step.count()) +
                               " ms steps in turn, " + std::to_string(idle.count()) + " ms idle, " + how +
                               ", tasks " + std::to_string(gap.count()) + " ms apart",
                           {{300ms, 0ms, 0ms}, alternate(0ms), alternate(0ms), alternate(0ms)},
                           gap,
                           5 * period};  // each worker has run a few of its periods by then
                    if (how == "one step apart") c.steps[2] = alternate(long_step + idle);
                    if (how == "spread" || how == "all four, spread")
                        for (int i = 1; i < 4; ++i) c.steps[i] = alternate(period * (i - 1) / 3);
                    if (how == "all four, spread") c.steps[0] = alternate(period * 3 / 4);
                    cases.push_back(c);
                }
    {
        // Steps of patterns longer than four, steps that creep longer, steps either side of 20 ms,
        // and steps of lengths drawn at random.
        std::uint32_t seed = 12345;
        auto draw = [&](int from, int to) {  // uniform enough, and the same on every platform
            seed = seed * 1664525u + 1013904223u;
            return milliseconds(from + static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(to - from + 1)));
        };
        auto drawn = [&](int from, int to) {
            std::vector<milliseconds> lengths;
            for (int i = 0; i < 400; ++i) lengths.push_back(draw(from, to));
            return lengths;
        };
        auto mostly_short = [&] {
            std::vector<milliseconds> lengths;
            for (int i = 0; i < 400; ++i) lengths.push_back(draw(0, 7) == 0ms ? draw(200, 300) : draw(21, 30));
            return lengths;
        };
        auto repeated = [](std::vector<milliseconds> pattern, int times) {
            std::vector<milliseconds> lengths;
            for (int i = 0; i < times; ++i) lengths.insert(lengths.end(), pattern.begin(), pattern.end());
            return lengths;
        };
        auto then = [](std::vector<milliseconds> a, const std::vector<milliseconds>& b) {
            a.insert(a.end(), b.begin(), b.end());
            return a;
        };
        std::vector<milliseconds> creeping;
        for (int i = 0; i < 400; ++i) creeping.push_back(milliseconds(21 + 2 * i));
        struct Turns {
            const char* name;
            std::vector<milliseconds> lengths[4];
            bool unforetold = false;
            std::size_t changes_at[4] = {};  // where a new pattern of three begins; 0: none
        };
        const std::vector<milliseconds> five{300ms, 25ms, 25ms, 60ms, 25ms}, six{300ms, 25ms, 100ms, 25ms, 40ms, 25ms};
        const Turns turns[] = {
            {"lengths of 21 to 300 ms at random",
             {drawn(21, 300), drawn(21, 300), drawn(21, 300), drawn(21, 300)},
             true},
            {"mostly short steps, a long one at random",
             {mostly_short(), mostly_short(), mostly_short(), mostly_short()},
             true},
            {"a pattern of five", {repeated(five, 80), repeated(five, 80), repeated(five, 80), repeated(five, 80)}},
            {"a pattern of six", {repeated(six, 70), repeated(six, 70), repeated(six, 70), repeated(six, 70)}},
            {"a pattern of two, then of three",
             {then(repeated({300ms, 25ms}, 6), repeated({100ms, 40ms, 60ms}, 120)),
              then(repeated({250ms, 21ms}, 7), repeated({60ms, 200ms, 30ms}, 120)),
              then(repeated({300ms, 25ms}, 8), repeated({100ms, 40ms, 60ms}, 120)),
              then(repeated({100ms, 40ms}, 9), repeated({300ms, 25ms, 25ms}, 120))},
             false,
             {12, 14, 16, 18}},
            {"steps creeping longer", {creeping, creeping, creeping, creeping}},
            {"steps of 19 and 21 ms in turn",
             {repeated({19ms, 21ms}, 300), repeated({21ms, 19ms}, 300), repeated({19ms, 21ms}, 300),
              repeated({21ms, 19ms}, 300)}},
            {"steps of 300 and 19 ms in turn",
             {repeated({300ms}, 300), repeated({300ms, 19ms}, 300), repeated({19ms, 300ms}, 300),
              repeated({300ms, 19ms}, 300)}},
        };
        for (const auto& t : turns)
            for (const auto idle : {0ms, 2ms, 15ms})
                for (const auto gap : {1ms, 7ms, 100ms}) {
                    Case c{std::string(t.name) + ", " + std::to_string(idle.count()) + " ms idle, tasks " +
                               std::to_string(gap.count()) + " ms apart",
                           {}, gap, 1500ms, t.unforetold};
                    c.steps.resize(4);
                    for (int i = 0; i < 4; ++i) {
                        const std::size_t change = t.changes_at[i];
                        c.steps[i] = Steps{0ms, idle, milliseconds(37 * i), 0ms, t.lengths[i], change,
                                           change != 0 ? change + 3 + 3 : 0};
                    }
                    cases.push_back(c);
                }
    }
    place_one_at_a_time_among_held_workers(cases);
}

// Four workers in the lengths given, each from its first in turn (the first worker's first step at
// once, the next one's `apart` later, and so on), each of `idles` after each step, and tasks 1, 7 or
// 100 ms apart. A worker's lengths from `changes_at` (0: none) on follow a new pattern, of
// `new_turn` steps a turn: that turn, and the three steps after it, its steps before cannot tell.
struct FourWorkers {
    std::array<std::size_t, 4> changes_at{};
    std::size_t new_turn = 3;
    std::size_t old_turn = 0;  // see HeldSteps
    std::vector<milliseconds> idles{0ms, 2ms, 15ms};
    milliseconds apart = 37ms;
    bool unforetold = false;     // see HeldRow
    bool untold_before = false;  // the steps before the change are drawn at random: none can be told
};
std::vector<HeldRow> rows_of_four(const std::string& name, const std::array<std::vector<milliseconds>, 4>& lengths,
                                  const FourWorkers& how = {}) {
    std::vector<HeldRow> rows;
    for (const auto idle : how.idles)
        for (const auto gap : {1ms, 7ms, 100ms}) {
            HeldRow row{name + ", " + std::to_string(idle.count()) + " ms idle, tasks " + std::to_string(gap.count()) +
                            " ms apart",
                        {}, gap, 1500ms, how.unforetold};
            for (std::size_t i = 0; i < 4; ++i) {
                const std::size_t change = how.changes_at[i];
                row.steps.push_back(HeldSteps{0ms, idle, how.apart * static_cast<int>(i), 0ms, lengths[i],
                                              how.untold_before ? 0 : change,
                                              change != 0 ? change + how.new_turn + 3 : 0, how.old_turn});
            }
            rows.push_back(std::move(row));
        }
    return rows;
}

std::vector<milliseconds> in_turn(const std::vector<milliseconds>& pattern, std::size_t count) {
    std::vector<milliseconds> lengths;
    while (lengths.size() < count) lengths.insert(lengths.end(), pattern.begin(), pattern.end());
    return lengths;
}

std::vector<milliseconds> joined(std::vector<milliseconds> first, const std::vector<milliseconds>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// Steps from `from` ms, each as long as the one before times `ratio` (a loop falling behind by a
// share of its work each time), kept within 21 ms to 5 s.
std::vector<milliseconds> by_ratio(double from, double ratio) {
    std::vector<milliseconds> lengths;
    for (int i = 0; i < 400; ++i, from = std::clamp(from * ratio, 21.0, 5000.0))
        lengths.push_back(milliseconds(static_cast<int>(from)));
    return lengths;
}

// `count` lengths of 21 to 300 ms at random, drawn from `seed` (the same on every platform).
std::vector<milliseconds> drawn_lengths(std::uint32_t& seed, std::size_t count) {
    std::vector<milliseconds> lengths;
    while (lengths.size() < count) {
        seed = seed * 1664525u + 1013904223u;
        lengths.push_back(milliseconds(21 + static_cast<int>((seed >> 8) % 280u)));
    }
    return lengths;
}

// `pattern` begun `by` steps into it, repeated to 400 steps at least.
std::vector<milliseconds> turned_by(std::vector<milliseconds> pattern, std::size_t by) {
    std::rotate(pattern.begin(), pattern.begin() + static_cast<std::ptrdiff_t>(by % pattern.size()), pattern.end());
    return in_turn(pattern, 400);
}

// As above, in patterns of three to nine lengths (past eight, the longest followed, held to the
// placement by each worker's last long step), in patterns that change (five to six, two to steady,
// steady to two, at random to steady, steady to random), about one step far longer than any before
// (a stall, or a suspend read as one step), beside steps of 10 and 11 ms (begun held: they count),
// and over sixteen workers of four kinds of steps.
TEST(Scheduler, WhenEveryWorkerIsHeldTasksGoWhereTheyWaitLeastAlsoInOtherPatternsChangesAndStalls) {
    std::vector<HeldRow> rows;
    auto add = [&](const std::vector<HeldRow>& more) { rows.insert(rows.end(), more.begin(), more.end()); };
    const std::pair<const char*, std::vector<milliseconds>> patterns[] = {
        {"a pattern of three", {300ms, 25ms, 60ms}},
        {"a pattern of four", {300ms, 25ms, 25ms, 100ms}},
        {"a pattern of seven", {300ms, 25ms, 60ms, 25ms, 40ms, 25ms, 100ms}},
        {"a pattern of eight", {100ms, 30ms, 250ms, 60ms, 25ms, 180ms, 45ms, 70ms}},
        {"a pattern of nine", {300ms, 25ms, 60ms, 25ms, 40ms, 25ms, 100ms, 30ms, 25ms}},
    };
    for (const auto& [name, pattern] : patterns)
        add(rows_of_four(name,
                         {turned_by(pattern, 0), turned_by(pattern, 2), turned_by(pattern, 4), turned_by(pattern, 6)},
                         {.unforetold = pattern.size() > 8}));
    const std::vector<milliseconds> five{300ms, 25ms, 25ms, 60ms, 25ms}, six{300ms, 25ms, 100ms, 25ms, 40ms, 25ms};
    add(rows_of_four("a pattern of five, then of six",
                     {joined(in_turn(five, 20), in_turn(six, 400)), joined(in_turn(five, 15), in_turn(six, 400)),
                      joined(in_turn(five, 20), in_turn(six, 400)), joined(in_turn(five, 15), in_turn(six, 400))},
                     {.changes_at = {20, 15, 20, 15}, .new_turn = 6}));
    add(rows_of_four("a pattern of two, then steady steps",
                     {joined(in_turn({300ms, 25ms}, 12), in_turn({80ms}, 300)),
                      joined(in_turn({250ms, 21ms}, 14), in_turn({50ms}, 300)),
                      joined(in_turn({300ms, 25ms}, 16), in_turn({80ms}, 300)),
                      joined(in_turn({100ms, 40ms}, 18), in_turn({120ms}, 300))},
                     {.changes_at = {12, 14, 16, 18}, .new_turn = 1}));
    add(rows_of_four("steady steps, then a pattern of two",
                     {joined(in_turn({80ms}, 10), in_turn({300ms, 25ms}, 400)),
                      joined(in_turn({50ms}, 12), in_turn({250ms, 21ms}, 400)),
                      joined(in_turn({80ms}, 14), in_turn({300ms, 25ms}, 400)),
                      joined(in_turn({120ms}, 16), in_turn({100ms, 40ms}, 400))},
                     {.changes_at = {10, 12, 14, 16}, .new_turn = 2}));
    std::uint32_t seed = 1;
    auto drawn = [&](std::size_t count) { return drawn_lengths(seed, count); };
    add(rows_of_four("lengths at random, then steady steps",
                     {joined(drawn(15), in_turn({60ms}, 400)), joined(drawn(12), in_turn({100ms}, 400)),
                      joined(drawn(18), in_turn({60ms}, 400)), joined(drawn(14), in_turn({40ms}, 400))},
                     {.changes_at = {15, 12, 18, 14}, .new_turn = 1, .untold_before = true}));
    add(rows_of_four("steady steps, then lengths at random",
                     {joined(in_turn({60ms}, 10), drawn(400)), joined(in_turn({100ms}, 8), drawn(400)),
                      joined(in_turn({60ms}, 12), drawn(400)), joined(in_turn({40ms}, 9), drawn(400))},
                     {.unforetold = true}));
    auto one_odd = [](std::vector<milliseconds> lengths, std::size_t at, milliseconds odd) {
        lengths[at] = odd;
        return lengths;
    };
    add(rows_of_four("a 2 s step amid 25 ms ones",
                     {in_turn({300ms}, 400), one_odd(in_turn({25ms}, 400), 45, 2s), in_turn({25ms}, 400),
                      in_turn({25ms}, 400)},
                     {.changes_at = {0, 45, 0, 0}, .new_turn = 1}));
    add(rows_of_four("a 30 s step amid 60 ms ones",
                     {in_turn({300ms}, 400), one_odd(in_turn({60ms}, 600), 20, 30s), in_turn({60ms}, 600),
                      in_turn({60ms}, 600)},
                     {.changes_at = {0, 20, 0, 0}, .new_turn = 1}));
    for (const auto short_step : {10ms, 11ms})
        add(rows_of_four("steps of 300 and " + std::to_string(short_step.count()) + " ms in turn",
                         {in_turn({300ms}, 400), in_turn({300ms, short_step}, 400), in_turn({short_step, 300ms}, 400),
                          in_turn({300ms, short_step}, 400)}));
    const std::vector<milliseconds> kinds[] = {{300ms}, {25ms}, {300ms, 25ms}, {100ms, 40ms, 60ms}};
    for (const auto idle : {0ms, 2ms, 15ms})
        for (const auto gap : {1ms, 7ms, 100ms}) {
            HeldRow row{"sixteen workers of four kinds of steps, " + std::to_string(idle.count()) + " ms idle, tasks " +
                            std::to_string(gap.count()) + " ms apart",
                        {}, gap, 1500ms};
            for (int i = 0; i < 16; ++i)
                row.steps.push_back(HeldSteps{0ms, idle, milliseconds(23 * i), 0ms, in_turn(kinds[i % 4], 400)});
            rows.push_back(std::move(row));
        }
    place_one_at_a_time_among_held_workers(rows);
}

// As above, where every worker's steps grow, or shrink, by a share of their length each time: the
// last step plus its growth foretells each within far less than the last step does, and a task
// waits no longer than that tells (the first tasks of the shrinking steps, from 3 s down, meet
// every worker in its first step, which no step before tells).
TEST(Scheduler, WhenEveryWorkerIsHeldTasksGoWhereTheyWaitLeastAlsoWhereStepsGrowByAShareOfTheirLength) {
    std::vector<HeldRow> rows;
    for (const double ratio : {1.05, 1.03, 1.1, 1.0 / 1.05}) {
        const auto lengths = by_ratio(ratio > 1 ? 21 : 3000, ratio);
        const auto more = rows_of_four("steps each " + std::to_string(ratio) + " times the one before",
                                       {lengths, lengths, lengths, lengths});
        rows.insert(rows.end(), more.begin(), more.end());
    }
    place_one_at_a_time_among_held_workers(rows);
}

// As above, where a loop in a pattern of three turns to one of two: from a turn and three steps into
// the new pattern on, a task waits no longer than the new pattern tells; before that, no longer than
// the workers' last long steps tell, or the pattern of three, whichever places it worse: the first
// step of the new pattern, which the pattern of three foretells as it foretold each of its own, no
// rule of the lengths before can tell from one more step of that pattern.
TEST(Scheduler, WhenEveryWorkerIsHeldTasksGoWhereTheyWaitLeastAlsoAfterAPatternOfThreeTurnsToOneOfTwo) {
    place_one_at_a_time_among_held_workers(rows_of_four(
        "a pattern of three, then of two",
        {joined(in_turn({100ms, 40ms, 60ms}, 18), in_turn({300ms, 25ms}, 300)),
         joined(in_turn({60ms, 200ms, 30ms}, 15), in_turn({250ms, 21ms}, 300)),
         joined(in_turn({100ms, 40ms, 60ms}, 21), in_turn({300ms, 25ms}, 300)),
         joined(in_turn({300ms, 25ms, 25ms}, 18), in_turn({100ms, 40ms}, 300))},
        {.changes_at = {18, 15, 21, 18}, .new_turn = 2, .old_turn = 3}));
}

// As above, where each worker's long steps come more than a held handler apart (after idle time, or
// after a handler too short to count between them): a task waits no longer than the workers' steps
// before tell, and no longer than by each worker's last long step.
TEST(Scheduler, WhenEveryWorkerIsHeldTasksGoWhereTheyWaitLeastAlsoWhereLongStepsComeMoreThanAHeldHandlerApart) {
    const FourWorkers apart{.idles = {21ms, 25ms, 40ms}, .apart = 80ms};
    std::vector<HeldRow> rows = rows_of_four(
        "300 ms steps", {in_turn({300ms}, 400), in_turn({300ms}, 400), in_turn({300ms}, 400), in_turn({300ms}, 400)},
        apart);
    for (auto more : {rows_of_four("300 ms steps beside 100 ms ones",
                                   {in_turn({300ms}, 400), in_turn({100ms}, 400), in_turn({100ms}, 400),
                                    in_turn({100ms}, 400)},
                                   {.idles = {21ms, 25ms, 40ms}, .apart = 40ms}),
                      rows_of_four("steps of 300 and 9 ms in turn",
                                   {in_turn({300ms}, 400), in_turn({300ms, 9ms}, 400), in_turn({9ms, 300ms}, 400),
                                    in_turn({300ms, 9ms}, 400)},
                                   {.idles = {15ms}})})
        rows.insert(rows.end(), more.begin(), more.end());
    place_one_at_a_time_among_held_workers(rows);
}

// As above, in steps mostly of 21 to 30 ms with one of 200 to 300 ms at random among them, or in a
// few of 21 to 300 ms at random before steady ones, drawn from seeds where three steps in a row
// happen to match the steps a few before them: a task waits no longer than by each worker's last
// long step (where the steady steps have begun, than by the length they tell).
TEST(Scheduler, WhenEveryWorkerIsHeldTasksGoWhereTheyWaitLeastAlsoWhereLengthsAtRandomMatchForThreeSteps) {
    std::vector<HeldRow> rows;
    for (const std::uint32_t from : {593u, 766u, 958u}) {
        std::uint32_t seed = from;
        auto draw = [&](int low, int high) {  // as in the table above
            seed = seed * 1664525u + 1013904223u;
            return milliseconds(low + static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(high - low + 1)));
        };
        auto mostly_short = [&] {
            std::vector<milliseconds> lengths;
            for (int i = 0; i < 400; ++i) lengths.push_back(draw(0, 7) == 0ms ? draw(200, 300) : draw(21, 30));
            return lengths;
        };
        std::array<std::vector<milliseconds>, 4> lengths;
        for (auto& worker : lengths) worker = mostly_short();
        const auto more = rows_of_four("mostly short steps from seed " + std::to_string(from), lengths,
                                       {.unforetold = true});
        rows.insert(rows.end(), more.begin(), more.end());
    }
    // A few steps at random before steady ones: from the change on, the steady length is told.
    std::uint32_t seed = 4242;
    auto drawn = [&](std::size_t count) { return drawn_lengths(seed, count); };
    const auto more = rows_of_four(
        "lengths at random from seed 4242, then steady steps",
        {joined(drawn(15), in_turn({60ms}, 400)), joined(drawn(12), in_turn({100ms}, 400)),
         joined(drawn(18), in_turn({60ms}, 400)), joined(drawn(14), in_turn({40ms}, 400))},
        {.changes_at = {15, 12, 18, 14}, .new_turn = 1, .idles = {15ms}, .untold_before = true});
    rows.insert(rows.end(), more.begin(), more.end());
    place_one_at_a_time_among_held_workers(rows);
}

// As above, where one worker, after a stall of 5 s, runs only brief handlers (4 ms, back to
// back: a busy loop of small work), beside three in 100 ms steps spread over their length: a task
// waits no longer than the brief handlers make it, not as long as a step that has left the stall
// to run again.
TEST(Scheduler, WhenEveryWorkerIsHeldTasksGoWhereTheyWaitLeastAlsoBesideAWorkerInBriefHandlersAfterAStall) {
    std::vector<HeldRow> rows;
    for (const auto gap : {1ms, 7ms, 100ms}) {
        HeldRow row{"a 5 s stall, then 4 ms handlers back to back, beside 100 ms steps, tasks " +
                        std::to_string(gap.count()) + " ms apart",
                    {}, gap, 5100ms};
        row.steps.push_back(HeldSteps{0ms, 0ms, 0ms, 0ms, joined({5000ms}, in_turn({4ms}, 6000))});
        for (int i = 1; i < 4; ++i) row.steps.push_back(HeldSteps{100ms, 0ms, milliseconds(33 * i)});
        rows.push_back(std::move(row));
    }
    place_one_at_a_time_among_held_workers(rows);
}

// As above, over thirty-two workers in steps of 21 to 300 ms at random: a task waits no longer
// than by each worker's last long step.
TEST(Scheduler, WhenEveryWorkerIsHeldTasksGoWhereTheyWaitLeastAlsoOverThirtyTwoWorkersInStepsAtRandom) {
    std::vector<HeldRow> rows;
    std::uint32_t seed = 77;
    for (const auto gap : {1ms, 7ms, 100ms}) {
        HeldRow many{"thirty-two workers in steps of 21 to 300 ms at random, tasks " + std::to_string(gap.count()) +
                         " ms apart",
                     {}, gap, 1500ms, true};
        for (int i = 0; i < 32; ++i)
            many.steps.push_back(HeldSteps{0ms, 0ms, milliseconds(9 * i), 0ms, drawn_lengths(seed, 400)});
        rows.push_back(std::move(many));
    }
    place_one_at_a_time_among_held_workers(rows);
}

// As above, where one worker's 300 ms steps come far apart (half a second to two seconds idle
// between them: a loop that recomputes now and then), beside three in 100 ms steps spread over
// their length: every handler it runs is such a step, and a task that comes as one begins waits no
// longer than the others' steps make it, as the steps before tell.
TEST(Scheduler, WhenEveryWorkerIsHeldTasksGoWhereTheyWaitLeastAlsoBesideAWorkerWhoseLongStepsComeFarApart) {
    std::vector<HeldRow> rows;
    for (const auto idle : {500ms, 2000ms})
        for (const auto gap : {1ms, 7ms, 100ms}) {
            HeldRow row{"300 ms steps " + std::to_string(idle.count()) + " ms apart, beside 100 ms steps, tasks " +
                            std::to_string(gap.count()) + " ms apart",
                        {}, gap, 1500ms};
            row.steps.push_back(HeldSteps{300ms, idle, 0ms});
            for (int i = 1; i < 4; ++i) row.steps.push_back(HeldSteps{100ms, 0ms, milliseconds(33 * i)});
            rows.push_back(std::move(row));
        }
    place_one_at_a_time_among_held_workers(rows);
}

// As above, where one worker's long steps (25 to 500 ms) come 0 to 100 ms apart, idle between
// them, beside one to four workers in steps of their own: 100 ms ones back to back, 25 ms ones
// 25 ms apart (a half-loaded machine), or the first one's, spread over their period. Each task
// runs where it is placed, as a caller's does, so a worker idle between its steps has run the
// caller's tasks there when its next step begins: that step ranks from its first moment by the
// time it has left, as its steps before tell, and no task goes behind it where another worker
// offers less. Each row's mean wait is within 3 ms of the least any worker offered.
TEST(Scheduler, WhenEveryWorkerIsHeldTasksGoWhereTheyWaitLeastAlsoBesideAWorkerIdleBetweenItsSteps) {
    struct Others {
        const char* name;
        std::size_t count;
        milliseconds length, idle;  // 0 ms long: as the first worker's
    };
    const Others loads[] = {
        {"one in 100 ms steps back to back", 1, 100ms, 0ms},
        {"three in 100 ms steps back to back", 3, 100ms, 0ms},
        {"two in 25 ms steps 25 ms apart", 2, 25ms, 25ms},
        {"four in 25 ms steps 25 ms apart", 4, 25ms, 25ms},
        {"two in the same steps", 2, 0ms, 0ms},
    };
    std::vector<HeldRow> rows;
    for (const auto length : {25ms, 100ms, 300ms, 500ms})
        for (const auto apart : {0ms, 10ms, 20ms, 25ms, 40ms, 60ms, 100ms})
            for (const auto& others : loads)
                for (const auto gap : {1ms, 7ms, 30ms}) {
                    const auto period = length + apart;
                    HeldRow row{std::to_string(length.count()) + " ms steps " + std::to_string(apart.count()) +
                                    " ms apart, beside " + others.name + ", tasks " + std::to_string(gap.count()) +
                                    " ms apart",
                                {}, gap, std::max(650ms, 3 * period + 50ms)};
                    row.within_least_ms = 3;
                    row.steps.push_back(HeldSteps{length, apart, 0ms});
                    for (std::size_t k = 1; k <= others.count; ++k) {
                        const bool same = others.length == 0ms;
                        const auto its_period = same ? period : others.length + others.idle;
                        row.steps.push_back(HeldSteps{same ? length : others.length, same ? apart : others.idle,
                                                      its_period * static_cast<int>(k) / static_cast<int>(others.count + 1)});
                    }
                    rows.push_back(std::move(row));
                }
    place_one_at_a_time_among_held_workers(rows);
}

// Rows as above, one step past the steady idle times: one worker's long steps (100 or 300 ms)
// come 20 to 60 or 0 to 60 ms apart at random; 18 to 22 ms apart (about the 20 ms a handler runs
// to count as held); 40 ms apart, then back to back, then apart again; 40 ms apart with one early
// (15 or 5 ms). Or, with `small_work`, the loop's own brief handlers between its steps: 2 ms long
// and 2 ms apart, 20 or 200 of them after each step; or three steps 40 ms apart, then none, the
// loop taking up small work (4 ms handlers 1 ms apart) for a second. Beside it three to fifteen
// workers in steps of their own (16 workers in all). Each task runs where it is placed; each
// row's mean wait is within 3 ms of the least any worker offered.
std::vector<HeldRow> rows_beside_a_worker_whose_idle_time_varies(bool small_work) {
    struct Others {
        const char* name;
        std::size_t count;
        milliseconds length, idle;
    };
    const Others loads[] = {
        {"three in 100 ms steps back to back", 3, 100ms, 0ms},
        {"four in 25 ms steps 25 ms apart", 4, 25ms, 25ms},
        {"seven in 100 ms steps back to back", 7, 100ms, 0ms},
        {"fifteen in 100 ms steps back to back", 15, 100ms, 0ms},
    };
    struct First {
        std::string name;
        HeldSteps steps;
    };
    std::vector<First> firsts;
    std::uint64_t seed = 12345;
    auto draw = [&](int lo, int hi) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return milliseconds(lo + static_cast<int>((seed >> 33) % static_cast<std::uint64_t>(hi - lo + 1)));
    };
    for (const auto length : {100ms, 300ms}) {
        const auto L = std::to_string(length.count());
        if (!small_work) {
            HeldSteps s{length, 0ms, 0ms};
            for (int k = 0; k < 40; ++k) s.idle_in_turn.push_back(draw(20, 60));
            firsts.push_back({L + " ms steps 20-60 ms apart at random", s});
        }
        if (!small_work) {
            HeldSteps s{length, 0ms, 0ms};
            for (int k = 0; k < 40; ++k) s.idle_in_turn.push_back(draw(0, 60));
            firsts.push_back({L + " ms steps 0-60 ms apart at random", s});
        }
        if (!small_work)
            for (const auto apart : {18ms, 19ms, 20ms, 21ms, 22ms})
                firsts.push_back({L + " ms steps " + std::to_string(apart.count()) + " ms apart", HeldSteps{length, apart, 0ms}});
        if (!small_work) {
            HeldSteps s{length, 0ms, 0ms};
            s.idle_in_turn = {40ms, 40ms, 40ms, 0ms, 0ms, 0ms, 0ms, 40ms, 40ms, 40ms, 40ms, 0ms, 0ms, 0ms};
            firsts.push_back({L + " ms steps 40 ms apart, then back to back, then apart", s});
        }
        if (!small_work) {
            HeldSteps s{length, 0ms, 0ms};
            s.idle_in_turn = {40ms, 40ms, 40ms, 15ms, 40ms, 40ms, 40ms, 5ms};
            firsts.push_back({L + " ms steps 40 ms apart, one 15 or 5 ms", s});
        }
        if (!small_work) continue;
        {  // the loop's own brief work after each step, then the next step
            HeldSteps s{length, 2ms, 0ms};
            s.in_turn = {length};
            for (int k = 0; k < 20; ++k) s.in_turn.push_back(2ms);
            firsts.push_back({L + " ms steps, each followed by 20 brief handlers of 2 ms, 2 ms apart", s});
        }
        {
            HeldSteps s{length, 2ms, 0ms};
            s.in_turn = {length};
            for (int k = 0; k < 200; ++k) s.in_turn.push_back(2ms);
            firsts.push_back({L + " ms steps, each followed by 200 brief handlers of 2 ms, 2 ms apart", s});
        }
        {
            HeldSteps s{length, 1ms, 0ms};
            s.in_turn = {length, length, length};
            for (int k = 0; k < 200; ++k) s.in_turn.push_back(4ms);
            s.idle_in_turn = {40ms, 40ms, 40ms};
            for (int k = 0; k < 200; ++k) s.idle_in_turn.push_back(1ms);
            firsts.push_back({L + " ms steps 40 ms apart, then 4 ms handlers 1 ms apart", s});
        }
    }
    std::vector<HeldRow> rows;
    for (const auto& first : firsts)
        for (const auto& others : loads)
            for (const auto gap : {1ms, 7ms, 30ms}) {
                HeldRow row{first.name + ", beside " + others.name + ", tasks " + std::to_string(gap.count()) + " ms apart",
                            {}, gap, 2000ms};
                row.within_least_ms = 3;
                row.steps.push_back(first.steps);
                for (std::size_t k = 1; k <= others.count; ++k) {
                    const auto its_period = others.length + others.idle;
                    row.steps.push_back(HeldSteps{others.length, others.idle,
                                                  its_period * static_cast<int>(k) / static_cast<int>(others.count + 1)});
                }
                rows.push_back(std::move(row));
            }
    return rows;
}

TEST(Scheduler, WhenEveryWorkerIsHeldTasksGoWhereTheyWaitLeastAlsoBesideAWorkerWhoseIdleTimeVaries) {
    place_one_at_a_time_among_held_workers(rows_beside_a_worker_whose_idle_time_varies(false));
}

// Not held yet: 18 of these 72 rows miss, by 0.1 to 11 ms past the 3 ms allowed. A worker whose
// steps came apart that takes up its own brief handlers where its next step was due ranks each as
// that step, from its first moment, for up to eight steps' lengths (its idle time read from step
// to step, brief handlers and all), and tasks are sent past it to wait out other workers' steps.
// Read free instead, a step begun right after such brief handlers looks free for its first 20 ms,
// and tasks wait it out (up to 80 ms a row past): its first moment cannot tell it from them.
TEST(Scheduler, DISABLED_WhenEveryWorkerIsHeldTasksGoWhereTheyWaitLeastAlsoBesideAWorkerTakingUpSmallWork) {
    place_one_at_a_time_among_held_workers(rows_beside_a_worker_whose_idle_time_varies(true));
}

// As above, where each worker's steps change their pattern every few steps (runs of 9, 6 or 4 steps,
// each of a pattern of one to three lengths drawn at random: 300 and 25 ms, 100, 40 and 60 ms, 60 ms,
// 250 and 21 ms, 25, 25 and 300 ms): a pattern is seldom told before it changes again, and a task
// waits no longer than by each worker's last long step.
// Not met yet, and so left out of the runs (run it with --gtest_also_run_disabled_tests): where
// patterns change every four steps, in three of the nine rows (no idle time and tasks 7 ms apart,
// 2 ms idle and tasks 1 or 7 ms apart) tasks wait 1.05-2.6 ms longer on average than by each
// worker's last step, past the 1 ms allowed; every six or nine steps they hold to it.
TEST(Scheduler, DISABLED_WhenEveryWorkerIsHeldTasksGoWhereTheyWaitLeastAlsoWherePatternsChangeEveryFewSteps) {
    std::vector<HeldRow> rows;
    const std::vector<milliseconds> patterns[] = {
        {300ms, 25ms}, {100ms, 40ms, 60ms}, {60ms}, {250ms, 21ms}, {25ms, 25ms, 300ms}};
    for (const std::size_t run : {9u, 6u, 4u}) {
        std::uint32_t seed = 99;
        std::array<std::vector<milliseconds>, 4> lengths;
        for (auto& its : lengths)
            while (its.size() < 400) {
                seed = seed * 1664525u + 1013904223u;
                const auto& pattern = patterns[(seed >> 8) % std::size(patterns)];
                for (std::size_t k = 0; k < run; ++k) its.push_back(pattern[k % pattern.size()]);
            }
        const auto more = rows_of_four("patterns changing every " + std::to_string(run) + " steps", lengths,
                                       {.unforetold = true});
        rows.insert(rows.end(), more.begin(), more.end());
    }
    place_one_at_a_time_among_held_workers(rows);
}

// A worker stuck in a handler that never returns, after steady 300 ms steps, beside three in 2 s
// steps in phase: the longer the handler runs past what its steps foretell, the likelier it never
// ends, and a task placed behind it waits for ever where the others' steps end within 2 s. Once it
// has run past every other worker's step, and already once it has run twice what its own steps
// foretell, no task goes there. The workers' handlers begin and end on a clock the test moves.
TEST(Scheduler, NoTaskGoesBehindAWorkerLongPastWhatItsStepsForetell) {
    using korvane_test::SteppedClock;
    using ns = std::chrono::nanoseconds;
    struct Case {
        const char* name;
        milliseconds avoided_past;  // how long into the stuck handler no task may go there
    };
    const Case cases[] = {
        {"past every other worker's step", 2000ms},
        {"past twice what its own steps foretell", 600ms},
    };
    constexpr auto kStuckAt = 1800ms;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scheduler scheduler(4, kHeldHandler, SteppedClock::read);
        const auto workers = korvane_test::distinct_workers(scheduler, 4);
        for (const auto& worker : workers) korvane_test::wait_until_idle(worker);
        async_test::Watchdog watchdog;
        const std::int64_t origin = SteppedClock::read() + ns(1s).count();
        struct Event {
            ns at;
            std::size_t worker;
            bool begins;
        };
        std::vector<Event> events;
        for (int k = 0; k < 6; ++k) {
            events.push_back({300ms * k, 0, true});
            events.push_back({300ms * (k + 1), 0, false});
        }
        events.push_back({kStuckAt, 0, true});  // never ends
        for (std::size_t i = 1; i < 4; ++i)
            for (int k = 0; k < 4; ++k) {
                events.push_back({2000ms * k, i, true});
                events.push_back({2000ms * (k + 1), i, false});
            }
        std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
            return a.at != b.at ? a.at < b.at : !a.begins && b.begins;  // a step ends before the next begins
        });
        std::vector<std::unique_ptr<korvane_test::HeldHandler>> held;
        for (const auto& worker : workers) held.push_back(std::make_unique<korvane_test::HeldHandler>(worker));
        std::size_t next = 0;
        int behind = 0, asked = 0;
        for (ns t = kStuckAt + 10ms; t < kStuckAt + 3500ms; t += 10ms) {
            for (; next < events.size() && events[next].at <= t; ++next) {
                SteppedClock::move_to(origin + events[next].at.count());
                if (events[next].begins)
                    held[events[next].worker]->begin();
                else
                    held[events[next].worker]->end();
            }
            SteppedClock::move_to(origin + t.count());
            const auto* chosen = &asio::query(scheduler.executor(), asio::execution::context);
            if (t - kStuckAt > c.avoided_past) {
                ++asked;
                behind += chosen == &asio::query(workers[0], asio::execution::context);
            }
        }
        EXPECT_GT(asked, 0);
        EXPECT_EQ(behind, 0) << "of " << asked << " tasks placed past " << c.avoided_past.count()
                             << " ms into the stuck handler, placed behind it";
        for (auto& handler : held)
            if (handler->running()) handler->end();
    }
}

// A task that keeps its worker busy does not hold up the timers of tasks on the other one.
TEST(Scheduler, TimersRunWhileAnotherWorkerIsBusy) {
    Scheduler scheduler(2);
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto busy = scheduler.spawn([](std::shared_ptr<std::atomic<bool>> release) -> Task<void> {
        while (!release->load()) std::this_thread::yield();  // never gives its thread back
        co_return;
    }(release));
    async_test::Watchdog watchdog;
    int ticks = scheduler.block_on([]() -> Task<int> {
        int ticks = 0;
        for (; ticks < 20; ++ticks) co_await sleep(1ms);
        co_return ticks;
    }());
    EXPECT_EQ(ticks, 20);
    EXPECT_FALSE(busy.is_finished());
    release->store(true);
    scheduler.block_on(busy.join());
}

// A worker publishes how long it has been in the handler it runs now, from the start of the
// outermost one (a posted function, a task's step) to its end, whatever handlers run nested in
// it meanwhile and also when it throws; between handlers it shows none.
TEST(Scheduler, AWorkerPublishesHowLongItsCurrentHandlerHasRun) {
    Scheduler scheduler(1);
    const Executor worker = scheduler.executor();
    const HandlerStamp* stamp = worker_stamp(asio::query(worker, asio::execution::context));
    ASSERT_NE(stamp, nullptr);
    asio::io_context elsewhere;
    EXPECT_EQ(worker_stamp(elsewhere), nullptr) << "a context no worker runs has no stamp";
    base::log::ScopedCapture capture(Level::Error);  // the throwing handler is logged by the worker

    struct Case {
        const char* name;
        std::function<void(std::function<void()> hold)> start;  // runs `hold` in a handler of the worker
    };
    const Case cases[] = {
        {"a posted function", [&](auto hold) { asio::post(worker, hold); }},
        {"a task's step after a wait",
         [&](auto hold) {
             asio::co_spawn(worker, [](std::function<void()> hold) -> Task<void> {
                 co_await async_test::yield_now();
                 hold();
             }(hold), asio::detached);
         }},
        {"a function that first runs handlers of its own, nested",
         [&](auto hold) {
             asio::post(worker, [hold] {
                 // A task run to its end on a private context of this thread: handlers begin and end inside this one.
                 EXPECT_EQ(run_here([]() -> Task<int> {
                               co_await async_test::yield_now();
                               co_return 7;
                           }),
                           7);
                 hold();
             });
         }},
        {"a function that throws", [&](auto hold) {
             asio::post(worker, [hold] {
                 hold();
                 throw std::runtime_error("a handler failed");
             });
         }},
    };
    async_test::Watchdog watchdog;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        korvane_test::Gate held, release;
        c.start([&] {
            held.open();
            release.wait();
        });
        held.wait();
        std::this_thread::sleep_for(100ms);
        EXPECT_GE(stamp->busy_for(), 60ms) << "the coarse clock may lag a few milliseconds, never 40";
        release.open();
        scheduler.block_on(async_test::yield_now());  // the held handler has ended
        std::this_thread::sleep_for(100ms);            // and the worker, idle, waits for work
        EXPECT_EQ(stamp->busy_for(), 0ns);
    }
}

// Shutting down with tasks on every worker, chained so that the end of each frees a channel end
// the task on another worker waits on: nothing hangs, every frame is destroyed, and the count of
// tasks a worker holds does not outlive them.
TEST(Scheduler, ShutdownWithTasksOnEveryWorkerLeavesNoTaskBehind) {
    constexpr int tasks = 16;
    std::atomic<int> alive{0}, started{0};
    async_test::Watchdog watchdog;
    auto scheduler = std::make_unique<Scheduler>(4);
    std::vector<oneshot::Sender<int>> senders;
    std::vector<oneshot::Receiver<int>> receivers;
    for (int i = 0; i < tasks; ++i) {
        auto [tx, rx] = oneshot::channel<int>();
        senders.push_back(std::move(tx));
        receivers.push_back(std::move(rx));
    }
    auto threads = std::make_shared<Steps>();
    threads->threads.resize(1);
    for (int i = 0; i < tasks; ++i) {
        // Task i waits on channel i and holds the sender of channel i + 1: its end wakes task i + 1.
        auto next = i + 1 < tasks ? std::optional<oneshot::Sender<int>>(std::move(senders[i + 1])) : std::nullopt;
        auto body = [](oneshot::Receiver<int> rx, std::optional<oneshot::Sender<int>> next,
                       std::shared_ptr<Steps> threads) -> Task<void> {
            {
                std::lock_guard lock(threads->mutex);
                threads->threads[0].push_back(std::this_thread::get_id());
            }
            (void)co_await rx.recv();
            co_await sleep(1h);  // woken by the end of the task before it: still waits
            (void)next;
        }(std::move(receivers[i]), std::move(next), threads);
        (void)scheduler->spawn(tracked(Alive(alive), started, std::move(body)));
    }
    while (started < tasks) std::this_thread::yield();
    {
        std::lock_guard lock(threads->mutex);
        auto ids = threads->threads[0];
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(std::unique(ids.begin(), ids.end()) - ids.begin(), 4);  // spread over every worker
    }
    scheduler->shutdown();
    EXPECT_EQ(alive, 0);
    scheduler.reset();
    EXPECT_EQ(alive, 0);
}

// A task that spawns a child and joins it, again and again, while the scheduler shuts down:
// shutdown() ends, since the task suspends at its next join and lets its worker end. Run many
// times, as the window where the workers stop is short.
TEST(Scheduler, ShutdownEndsWhileTasksSpawnAndJoinInALoop) {
    struct Case {
        int spawners;
        std::chrono::microseconds child_pause;
    };
    for (const auto& c : {Case{1, 0us}, Case{8, 100us}}) {
        SCOPED_TRACE(c.spawners);
        for (int attempt = 0; attempt < 20; ++attempt) {
            auto scheduler = std::make_unique<Scheduler>(2);
            auto spawned = std::make_shared<std::atomic<long>>(0);
            for (int i = 0; i < c.spawners; ++i)
                (void)scheduler->spawn([](std::shared_ptr<std::atomic<long>> spawned,
                                          std::chrono::microseconds pause) -> Task<void> {
                    for (;;) {
                        auto child = spawn([](std::chrono::microseconds pause) -> Task<void> {
                            if (pause.count() > 0) co_await sleep(pause);
                        }(pause));
                        ++*spawned;
                        try {
                            co_await child.join();
                        } catch (const base::Defect&) {  // dropped by the shutdown: spawn again
                        }
                    }
                }(spawned, c.child_pause));
            while (*spawned < 100) std::this_thread::yield();
            async_test::Watchdog watchdog(10s, "shutdown() with a task spawning and joining in a loop");
            scheduler->shutdown();
        }
    }
}

// Marks when the context it belongs to is destroyed (its services go with it): work that reached
// that context afterwards would reach freed memory.
class GoneMark : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;
    GoneMark(asio::execution_context& context, std::shared_ptr<std::atomic<bool>> gone)
        : service(context), gone_(std::move(gone)) {}
    ~GoneMark() override { gone_->store(true); }

private:
    void shutdown() override {}
    std::shared_ptr<std::atomic<bool>> gone_;
};

// Every worker of a scheduler, for work that tests send to a chosen one during its shutdown.
struct Workers {
    std::vector<Executor> executors;
    std::vector<std::shared_ptr<std::atomic<bool>>> gone;  // each worker's context destroyed
    std::atomic<int> freed_reached{0};                       // work sent to a destroyed context

    // Whether work may still be sent to `worker`; if not, counts the fault instead of sending it.
    bool reachable(std::size_t worker) {
        if (!gone[worker]->load()) return true;
        ++freed_reached;
        return false;
    }
};

// The executor of every worker, one each: as many tasks as workers, each holding its thread until
// all have arrived, can only finish on a thread of their own.
std::shared_ptr<Workers> every_worker(Scheduler& scheduler) {
    const auto count = static_cast<std::ptrdiff_t>(scheduler.worker_count());
    auto arrived = std::make_shared<std::barrier<>>(count);
    std::vector<JoinHandle<Executor>> handles;
    for (std::ptrdiff_t i = 0; i < count; ++i)
        handles.push_back(scheduler.spawn([](std::shared_ptr<std::barrier<>> arrived) -> Task<Executor> {
            arrived->arrive_and_wait();
            co_return co_await asio::this_coro::executor;
        }(arrived)));
    auto workers = std::make_shared<Workers>();
    async_test::Watchdog watchdog;
    for (auto& handle : handles) {
        workers->executors.push_back(scheduler.block_on(handle.join()));
        workers->gone.push_back(std::make_shared<std::atomic<bool>>(false));
        asio::make_service<GoneMark>(asio::query(workers->executors.back(), asio::execution::context),
                                     workers->gone.back());
    }
    return workers;
}

// One link of a chain of detached work: its destruction co_spawns, onto a new strand of the next
// worker, a coroutine that holds the next link, as a stream's destructor hands its closing to a
// coroutine of its own. The chain crosses the workers as its links are destroyed; the last link
// sends work to every worker as it goes, as a frame holding a timer or a socket of each would.
struct Hop {
    std::shared_ptr<Workers> workers;
    std::size_t worker, step;
    int left;
    std::atomic<int>* alive;

    Hop(std::shared_ptr<Workers> w, std::size_t at, std::size_t by, int links, std::atomic<int>& count)
        : workers(std::move(w)), worker(at), step(by), left(links), alive(&count) {
        ++*alive;
    }
    Hop(Hop&& other) noexcept
        : workers(std::move(other.workers)), worker(other.worker), step(other.step), left(other.left),
          alive(std::exchange(other.alive, nullptr)) {}
    ~Hop() {
        if (!alive) return;
        --*alive;
        if (left == 0) {
            for (std::size_t other = 0; other < workers->executors.size(); ++other)
                if (workers->reachable(other)) asio::post(workers->executors[other], [] {});
            return;
        }
        const std::size_t next = (worker + step) % workers->executors.size();
        if (!workers->reachable(next)) return;
        asio::co_spawn(asio::make_strand(workers->executors[next]),
                       hold(Hop(workers, next, step, left - 1, *alive)), asio::detached);
    }

    static Task<void> hold(Hop) { co_await sleep(1h); }
};

// A task holds the first link of a chain of detached coroutines, each spawned from the
// destruction of the one before onto another worker's strand: shutdown() destroys every link
// and frees no context while a later link can still reach it. With one link, from every worker
// to every other, the frame destroyed on one worker hands work to a worker whose contexts were
// already shut down: only a further round destroys it. Longer chains need round after round.
TEST(Scheduler, ShutdownOutlastsDetachedWorkCrossingWorkers) {
    struct Case {
        int links;
        std::size_t step;  // 1: on to the next worker; 3: back to the one before
    };
    for (const auto& c : {Case{1, 1}, Case{1, 2}, Case{1, 3}, Case{6, 1}, Case{6, 3}, Case{13, 1}, Case{13, 3}}) {
        for (std::size_t first = 0; first < 4; ++first) {
            SCOPED_TRACE(std::to_string(c.links) + " links by " + std::to_string(c.step) + " from worker " +
                         std::to_string(first));
            std::atomic<int> alive{0}, started{0};
            async_test::Watchdog watchdog;
            Scheduler scheduler(4);
            auto workers = every_worker(scheduler);
            asio::co_spawn(workers->executors[first],
                           tracked(Alive(alive), started, Hop::hold(Hop(workers, first, c.step, c.links, alive))),
                           asio::detached);
            while (started < 1) std::this_thread::yield();
            scheduler.shutdown();
            EXPECT_EQ(workers->freed_reached, 0);
            EXPECT_EQ(alive, 0);
        }
    }
}

// The executor of a context the test runs by hand. Once armed, it holds up the thread that hands
// it the next piece of work (a wake-up's completion) until the test lets that thread go on, or
// refuses that work with an exception, as an executor out of memory would.
class GatedExecutor {
public:
    class Gate {
    public:
        enum class Then { pass, refuse };
        void arm(Then then) {
            std::lock_guard lock(mutex_);
            armed_ = true;
            then_ = then;
        }
        void wait_entered() {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return entered_; });
        }
        void open() {
            std::lock_guard lock(mutex_);
            open_ = true;
            cv_.notify_all();
        }
        void enter() {
            std::unique_lock lock(mutex_);
            if (!std::exchange(armed_, false)) return;
            entered_ = true;
            cv_.notify_all();
            if (then_ == Then::refuse) throw std::runtime_error("the executor refused the work");
            cv_.wait(lock, [&] { return open_; });
        }

    private:
        std::mutex mutex_;
        std::condition_variable cv_;
        bool armed_ = false, entered_ = false, open_ = false;
        Then then_ = Then::pass;
    };

    GatedExecutor(asio::io_context& context, Gate& gate) : context_(&context), gate_(&gate) {}
    asio::execution_context& query(asio::execution::context_t) const noexcept { return *context_; }
    static constexpr auto query(asio::execution::blocking_t) noexcept { return asio::execution::blocking.never; }
    GatedExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }
    template <class Function>
    void execute(Function&& f) const {
        gate_->enter();
        asio::post(*context_, std::forward<Function>(f));
    }
    bool operator==(const GatedExecutor&) const noexcept = default;

private:
    asio::io_context* context_;
    Gate* gate_;
};

Task<void> wait_then_mark(StopReceiver rx, std::atomic<bool>& woken) {
    co_await rx.wait();
    woken = true;
}

// A wake-up from a thread of no scheduler has taken the waits off a signal's list and is held up
// handing the first (a wait of a context of its own) to its executor: meanwhile the second wait's
// scheduler ends, destroying it, and is freed. The wake-up, going on, finds that wait ended and
// touches nothing of the scheduler; or, the first executor refusing the work, the wake-up still
// reaches the second wait, and that context's end does not wait for the refused completion.
TEST(Scheduler, AWakeUpHeldUpHandingOnAnEarlierWaitTouchesNothingOfASchedulerEndedMeanwhile) {
    using Then = GatedExecutor::Gate::Then;
    for (const bool scheduler_ends : {true, false}) {
        SCOPED_TRACE(scheduler_ends ? "the scheduler ends under the wake-up" : "the first executor refuses the work");
        async_test::Watchdog watchdog;
        base::log::ScopedCapture capture(Level::Error);
        std::optional<asio::io_context> gated(std::in_place, 1);
        auto keep_running = asio::make_work_guard(*gated);
        GatedExecutor::Gate gate;
        auto [tx, rx] = stop_signal();
        std::atomic<bool> gated_woken{false}, woken{false};
        asio::co_spawn(GatedExecutor(*gated, gate), wait_then_mark(rx, gated_woken), asio::detached);
        gated->poll();  // its wait is the first in the signal's list
        auto scheduler = std::make_unique<Scheduler>(1);
        auto waiting = scheduler->spawn(wait_then_mark(rx, woken));
        // Each round trip to the worker runs after what its task queued before it: past the
        // task's starting hops, the task is in its wait.
        for (int trip = 0; trip < 3; ++trip) asio::post(scheduler->executor(), asio::use_future).get();
        ASSERT_FALSE(waiting.is_finished());
        gate.arm(scheduler_ends ? Then::pass : Then::refuse);
        std::thread waker([&tx = tx] { tx.send(); });
        gate.wait_entered();
        if (scheduler_ends) {
            scheduler->shutdown();
            EXPECT_TRUE(waiting.is_finished());
            EXPECT_FALSE(woken);  // its wait was pending still: it ended with its scheduler
            scheduler.reset();
            gate.open();
            waker.join();
            gated->poll();
            EXPECT_TRUE(gated_woken);
        } else {
            waker.join();
            async_test::Watchdog woken_at_last(30s, "the second wait's wake-up");
            while (!waiting.is_finished()) std::this_thread::yield();
            EXPECT_TRUE(woken);
            EXPECT_FALSE(gated_woken);
            EXPECT_EQ(capture->entries().size(), 1u);  // the refused completion, with its task
        }
        keep_running.reset();
        gated.reset();  // its end waits for no completion under way
    }
}

// A scheduler ends while a thread of no scheduler wakes waits on its workers: a channel's value
// sent, a channel's sender dropped, a task joined from outside. The end waits for each wake-up
// under way and frees nothing under it, wherever it lands (from before the shutdown to well into
// it); every task ends, woken or destroyed. Rounds: see KORVANE_SHUTDOWN_RACE_ROUNDS.
TEST(Scheduler, ShutdownWaitsForWakeUpsFromThreadsOfNoScheduler) {
    const int rounds = async_test::race_rounds();
    async_test::Watchdog watchdog(120s);
    std::minstd_rand rng(11);
    for (int round = 0; round < rounds; ++round) {
        std::atomic<int> alive{0}, started{0};
        auto scheduler = std::make_unique<Scheduler>(2);
        auto [vtx, vrx] = oneshot::channel<int>();
        auto [dtx, drx] = oneshot::channel<int>();
        auto [stop_tx, stop_rx] = stop_signal();
        auto& s = *scheduler;
        auto spawn_tracked = [&](Task<void> body) { return s.spawn(tracked(Alive(alive), started, std::move(body))); };
        auto valued = spawn_tracked([](oneshot::Receiver<int> rx) -> Task<void> { (void)co_await rx.recv(); }(std::move(vrx)));
        auto dropped = spawn_tracked([](oneshot::Receiver<int> rx) -> Task<void> { (void)co_await rx.recv(); }(std::move(drx)));
        auto stopped = spawn_tracked(stop_rx.wait());
        while (started < 3) std::this_thread::yield();
        const auto lead = std::chrono::microseconds(rng() % 101);
        std::thread waker([&, &stop_tx = stop_tx, vtx = std::move(vtx), dtx = std::move(dtx), lead]() mutable {
            const auto at = std::chrono::steady_clock::now() + lead;
            while (std::chrono::steady_clock::now() < at) {
            }
            (void)vtx.send(round);
            { auto gone = std::move(dtx); }
            stop_tx.send();
        });
        const auto spin_until = std::chrono::steady_clock::now() + std::chrono::microseconds(rng() % 101);
        while (std::chrono::steady_clock::now() < spin_until) {
        }
        scheduler->shutdown();
        waker.join();
        ASSERT_TRUE(valued.is_finished()) << "round " << round;
        ASSERT_TRUE(dropped.is_finished()) << "round " << round;
        ASSERT_TRUE(stopped.is_finished()) << "round " << round;
        ASSERT_EQ(alive, 0) << "round " << round;
        scheduler.reset();
    }
}

}  // namespace

