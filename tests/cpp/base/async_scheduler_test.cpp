// Spawning, joining, failures inside tasks, block_on and shutdown.
#include <atomic>
#include <csignal>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "async_helpers.hpp"
#include "base/async/broadcast.hpp"
#include "base/async/ctrl_c.hpp"
#include "base/async/mpsc.hpp"
#include "base/async/mutex.hpp"
#include "base/async/oneshot.hpp"
#include "base/async/stop_signal.hpp"
#include "base/async/time.hpp"
#include "base/log.hpp"

namespace {

using namespace base::async;
using namespace std::chrono_literals;
using async_test::run;
using base::log::Level;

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

}  // namespace
