// sleep, interval and timeout. No assertion here depends on how fast the machine is: the
// deadlines that must pass are tiny, those that must not are an hour.
#include <atomic>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "async_helpers.hpp"
#include "base/async/broadcast.hpp"
#include "base/async/mpsc.hpp"
#include "base/async/time.hpp"

namespace {

using namespace base::async;
using namespace std::chrono_literals;
using async_test::run;

TEST(Time, IntervalTicksAtOnceThenOnSchedule) {
    Scheduler scheduler(1);
    run(scheduler, []() -> Task<void> {
        auto before = now();
        auto ticker = interval(1ms);
        auto first = co_await ticker.tick();
        auto second = co_await ticker.tick();
        auto third = co_await ticker.tick();
        EXPECT_GE(first, before);
        EXPECT_EQ(second - first, 1ms);
        EXPECT_EQ(third - second, 1ms);
        EXPECT_GE(now(), third);
    }());
    EXPECT_THROW(interval(0ms), base::Defect);
}

// An interval so long that its next tick lies past the clock's last moment (the longest a period
// is, or the longest whole number of minutes a simulated trader takes for its active-order
// interval) ticks at once, then waits: its next tick never wraps round to a moment before the
// first and comes at once.
TEST(Time, AnIntervalRunningPastTheClocksLastMomentTicksOnceThenWaits) {
    const Duration longest_minutes = std::chrono::duration_cast<std::chrono::minutes>(Duration::max());
    for (const Duration period : {Duration::max(), Duration::max() - 1s, longest_minutes}) {
        SCOPED_TRACE(period.count());
        Scheduler scheduler(1);
        run(scheduler, [](Duration period) -> Task<void> {
            auto ticker = interval(period);
            const Instant first = co_await ticker.tick();
            auto second = co_await timeout(20ms, ticker.tick());
            EXPECT_FALSE(second) << "a second tick came at once, scheduled "
                                 << (second && *second < first ? "before" : "after") << " the first";
        }(period));
    }
}

TEST(Time, TimeoutYieldsValueOrElapsed) {
    Scheduler scheduler(2);
    run(scheduler, []() -> Task<void> {
        auto quick = co_await timeout(1h, []() -> Task<int> { co_return 5; }());
        EXPECT_EQ(quick.value(), 5);
        auto done = co_await timeout(1h, sleep(1us));
        EXPECT_TRUE(done);
        auto slow = co_await timeout(1ms, sleep(1h));  // the hour-long sleep is cancelled
        EXPECT_FALSE(slow);
        if (!slow) {
            EXPECT_EQ(slow.error().to_string(), "deadline has elapsed");
        }
    }());
}

// A task that fails inside a time-out fails the time-out at once, not when the deadline passes.
TEST(Time, TimeoutPassesOnTheTasksException) {
    Scheduler scheduler(2);
    auto outcome = run(scheduler, []() -> Task<std::string> {
        try {
            (void)co_await timeout(1h, []() -> Task<int> {
                co_await sleep(1us);
                base::stop("order book missing");
            }());
        } catch (const base::Defect& defect) {
            co_return defect.what();
        }
        co_return "no exception";
    }());
    EXPECT_EQ(outcome, "order book missing");
}

// Receives raced against very short deadlines while values arrive from other threads: a
// receive that times out takes nothing, so every value is received exactly once.
TEST(Time, TimedOutReceivesLoseNoValue) {
    constexpr int kValues = 3'000;
    Scheduler scheduler(6);
    auto outcome = run(scheduler, []() -> Task<std::string> {
        auto [btx, brx] = broadcast::channel<int>(65'535);
        auto [mtx, mrx] = mpsc::unbounded_channel<int>();
        std::atomic<int> next_b = 0, next_m = 0;
        // Bursts of values, then a pause once both are read, so receives both race arrivals and
        // find nothing until their deadline.
        spawn([](broadcast::Sender<int> btx, mpsc::UnboundedSender<int> mtx, std::atomic<int>& next_b,
                 std::atomic<int>& next_m) -> Task<void> {
            for (int i = 0; i < kValues; ++i) {
                (void)btx.send(i);
                (void)mtx.send(i);
                if (i % 100 == 99) {
                    while (next_b <= i || next_m <= i) co_await async_test::yield_now();
                    co_await sleep(200us);
                }
            }
        }(std::move(btx), std::move(mtx), next_b, next_m));
        int elapsed = 0;
        bool b_open = true, m_open = true;
        for (int round = 0; b_open || m_open; ++round) {
            auto deadline = std::chrono::microseconds(round % 5);
            if (b_open) {
                auto got = co_await timeout(deadline, brx.recv());
                if (!got) {
                    ++elapsed;
                } else if (*got) {
                    if (**got != next_b++) co_return "broadcast skipped to " + std::to_string(**got);
                } else {
                    b_open = false;
                }
            }
            if (m_open) {
                auto got = co_await timeout(deadline, mrx.recv());
                if (!got) {
                    ++elapsed;
                } else if (*got) {
                    if (**got != next_m++) co_return "queue skipped to " + std::to_string(**got);
                } else {
                    m_open = false;
                }
            }
        }
        if (next_b != kValues || next_m != kValues) co_return "missing values";
        co_return elapsed > 0 ? "ok" : "no time-out happened";
    }());
    EXPECT_EQ(outcome, "ok");
}

}  // namespace
