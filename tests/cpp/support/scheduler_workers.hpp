#pragma once
// Executors of distinct workers of one scheduler, for tests that place work on workers of their
// choosing; the setting for tests of placement that no machine stall should move; a clock the
// test moves, and workers held in handlers that begin and end where the test says.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <latch>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include "base/async/scheduler.hpp"
#include "base/async/time.hpp"
#include "support/async_test.hpp"

namespace korvane_test {

/// For a scheduler whose tests check where tasks and connections go when no handler runs long:
/// a worker counts as held only after a handler of an hour, so a loaded machine that stalls a
/// thread for a while never changes the placement they check.
inline constexpr std::chrono::hours stalls_never_hold{1};

/// `count` executors of `scheduler`, each of a worker of its own: a task parked on each worker
/// picked (asleep until the scheduler shuts down and destroys it) makes the next pick another.
inline std::vector<base::async::Executor> distinct_workers(base::async::Scheduler& scheduler, std::size_t count) {
    std::vector<base::async::Executor> workers;
    for (std::size_t i = 0; i < count; ++i) {
        workers.push_back(scheduler.executor());
        scheduler.spawn([]() -> base::async::Task<void> { co_await base::async::sleep(std::chrono::hours(1)); }());
    }
    return workers;
}

/// A clock for handler stamps (Scheduler's `clock`) that moves only when a test moves it, so that
/// how long a handler ran is what the test says, whatever the machine's speed. One for the
/// process, never moved back.
struct SteppedClock {
    static inline std::atomic<std::int64_t> now{1'000'000'000};
    static std::int64_t read() noexcept { return now.load(); }
    static void move_to(std::int64_t ns) {
        if (ns > now.load()) now.store(ns);
    }
};

/// Returns once `worker` (of a scheduler on SteppedClock) has run every handler queued on it and
/// runs none: a test that moves the clock while one still runs there (a finished task's end
/// unwinding on a slow or loaded machine) would make that handler a long one, and the worker held.
/// Call it only where the worker is not held in a test's handler (it waits for the worker's loop).
inline void wait_until_idle(const base::async::Executor& worker) {
    // A task that ends without having suspended leaves its end to one more handler, posted from the
    // worker's own thread (Asio's co_spawn), which Asio queues only as the task's handler returns:
    // behind a probe posted from here meanwhile. So the probe posts the one waited for from there,
    // which queues it behind that end.
    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    boost::asio::post(worker, [worker, ran] { boost::asio::post(worker, [ran] { ran->set_value(); }); });
    done.get();
    const auto* stamp = base::async::worker_stamp(boost::asio::query(worker, boost::asio::execution::context));
    if (stamp == nullptr) return;
    // That last probe still unwinds. A worker held (just out of a long step) shows whether it is in
    // a handler: wait for that without moving the clock, which would break the ties of workers whose
    // steps end alike and place tasks otherwise than the row's reckoning. A free one shows it only
    // by busy_for(), which reads zero in a handler begun at the clock's current reading: a
    // nanosecond on, only a thread between handlers does. The steps add up to far less than a held
    // handler.
    for (;;) {
        if (const auto wait = stamp->wait(); !wait.free()) {
            if (wait.state != base::async::HandlerWait::State::held_in_a_handler) return;
            std::this_thread::yield();
            continue;
        }
        SteppedClock::move_to(SteppedClock::read() + 1);
        if (stamp->busy_for() == std::chrono::nanoseconds::zero()) return;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

/// Where a task ran, and when it began by SteppedClock.
struct TaskRan {
    boost::asio::execution_context* on = nullptr;
    std::int64_t at = 0;
};

/// Spawns on `scheduler` (on SteppedClock) a task that ends as soon as it begins, as a caller's
/// short task does, and says where and when it ran: in one brief handler of the worker the
/// scheduler placed it on (its end in one more, see wait_until_idle), which that worker's stamp
/// sees as it sees every handler. The future is ready once the task has run: at once on a worker
/// between handlers, else once the handler it waits behind has ended.
inline std::future<TaskRan> spawn_brief_task(base::async::Scheduler& scheduler) {
    auto ran = std::make_shared<std::promise<TaskRan>>();
    auto future = ran->get_future();
    scheduler.spawn([](std::shared_ptr<std::promise<TaskRan>> ran) -> base::async::Task<void> {
        const auto executor = co_await boost::asio::this_coro::executor;
        ran->set_value({&boost::asio::query(executor, boost::asio::execution::context), SteppedClock::read()});
    }(std::move(ran)));
    return future;
}

/// Holds one worker in a handler from begin() to end(), each at the clock's time when called:
/// the handler has begun when begin() returns, and ended, stamp and all, when end() returns, with
/// whatever its worker had queued behind it.
/// Only end() lets the handler go: a test's gates open once it has failed (async_test.hpp), and a
/// table of rows, one of which has failed, would otherwise see every later row's handlers return
/// at once, their workers free while the test has them in a step.
class HeldHandler {
public:
    explicit HeldHandler(base::async::Executor worker) : worker_(std::move(worker)) {}
    ~HeldHandler() {
        if (release_) end();
    }
    bool running() const { return release_ != nullptr; }
    void begin() {
        auto entered = std::make_shared<std::latch>(1);
        release_ = std::make_shared<std::latch>(1);
        boost::asio::post(worker_, [entered, release = release_] {
            entered->count_down();
            release->wait();
        });
        entered->wait();
    }
    void end() {
        std::exchange(release_, nullptr)->count_down();
        // Once the held one has returned, its worker runs what was queued behind it (a task that
        // waited for its end, and that task's own end), and the stamp of each: wait for all, or a
        // clock moved meanwhile would make one of them a long handler of its own.
        wait_until_idle(worker_);
    }

private:
    base::async::Executor worker_;
    std::shared_ptr<std::latch> release_;
};

}  // namespace korvane_test
