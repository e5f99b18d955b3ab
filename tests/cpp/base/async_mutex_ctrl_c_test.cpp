// The asynchronous lock and the Ctrl+C wait.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "async_helpers.hpp"
#include "base/async/ctrl_c.hpp"
#include "base/async/mutex.hpp"
#include "base/async/time.hpp"
#include "support/forked_child.hpp"

namespace {

using namespace base::async;
using namespace std::chrono_literals;
using async_test::run;

TEST(Mutex, TryLockFailsWhileHeld) {
    Mutex<int> mutex(1);
    {
        auto guard = mutex.try_lock();
        ASSERT_TRUE(guard);
        **guard = 2;
        auto again = mutex.try_lock();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().to_string(), "operation would block");
    }
    auto guard = mutex.try_lock();
    ASSERT_TRUE(guard);
    EXPECT_EQ(**guard, 2);
}

// Tasks on many threads hold the lock across suspensions: never two inside at once, and no
// update is lost.
TEST(Mutex, ExclusiveAcrossSuspensionsOnManyThreads) {
    struct Shared {
        int counter = 0;
        bool inside = false;
    };
    Scheduler scheduler(8);
    auto outcome = run(scheduler, []() -> Task<std::string> {
        auto mutex = std::make_shared<Mutex<Shared>>();
        std::vector<JoinHandle<bool>> workers;
        for (int t = 0; t < 16; ++t) {
            workers.push_back(spawn([](std::shared_ptr<Mutex<Shared>> mutex) -> Task<bool> {
                bool exclusive = true;
                for (int i = 0; i < 300; ++i) {
                    auto guard = co_await mutex->lock();
                    exclusive &= !guard->inside;
                    guard->inside = true;
                    int seen = guard->counter;
                    co_await async_test::yield_now();
                    guard->counter = seen + 1;
                    guard->inside = false;
                }
                co_return exclusive;
            }(mutex)));
        }
        bool exclusive = true;
        for (auto& w : workers) exclusive &= co_await w.join();
        auto guard = co_await mutex->lock();
        co_return exclusive ? std::to_string(guard->counter) : "two holders at once";
    }());
    EXPECT_EQ(outcome, "4800");
}

// A lock wait abandoned by a time-out never takes the lock behind the caller's back.
TEST(Mutex, TimedOutWaitDoesNotKeepTheLock) {
    Scheduler scheduler(2);
    run(scheduler, []() -> Task<void> {
        Mutex<> mutex;
        auto held = mutex.try_lock();
        auto waited = co_await timeout(1ms, mutex.lock());
        EXPECT_FALSE(waited);
        { auto release = std::move(*held); }
        EXPECT_TRUE(mutex.try_lock());
    }());
}

std::atomic<int> python_like_handler_calls{0};
void python_like_handler(int) { ++python_like_handler_calls; }

// SIGINT completes the wait; before and after it, the previous handler is the one in place.
TEST(CtrlC, CompletesOnSigintAndPutsThePreviousHandlerBack) {
    python_like_handler_calls = 0;
    struct sigaction mine {}, saved {};
    mine.sa_handler = &python_like_handler;
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(::sigaction(SIGINT, &mine, &saved), 0);

    Scheduler scheduler(2);
    async_test::Watchdog watchdog;
    auto waiting = scheduler.spawn(ctrl_c());
    auto current = [] {
        struct sigaction now {};
        ::sigaction(SIGINT, nullptr, &now);
        return now.sa_handler;
    };
    while (current() == &python_like_handler) std::this_thread::yield();  // installed while awaited
    std::raise(SIGINT);
    scheduler.block_on(waiting.join());
    EXPECT_EQ(python_like_handler_calls, 0);
    EXPECT_EQ(current(), &python_like_handler);
    std::raise(SIGINT);
    EXPECT_EQ(python_like_handler_calls, 1);

    ::sigaction(SIGINT, &saved, nullptr);
}

// One, two or three SIGINTs counted while the waiter cannot wake (its only worker busy): it
// returns for the first; the others, which no waiter took, reach the previous handler (as one) once
// the wait has gone. None is lost, none is had twice.
TEST(CtrlC, InterruptsCountedBeforeTheWaitWokeBeyondTheFirstGoToThePreviousHandler) {
    struct sigaction mine {}, saved {};
    mine.sa_handler = &python_like_handler;
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(::sigaction(SIGINT, &mine, &saved), 0);
    auto current = [] {
        struct sigaction now {};
        ::sigaction(SIGINT, nullptr, &now);
        return now.sa_handler;
    };
    async_test::Watchdog watchdog;
    for (int raised = 1; raised <= 3; ++raised) {
        python_like_handler_calls = 0;
        Scheduler scheduler(1);
        auto waiting = scheduler.spawn(ctrl_c());
        while (current() == &python_like_handler) std::this_thread::yield();
        std::atomic<bool> holding{false}, released{false};
        auto hold = scheduler.spawn([](std::atomic<bool>& held, std::atomic<bool>& release) -> Task<void> {
            held = true;
            while (!release) std::this_thread::yield();
            co_return;
        }(holding, released));
        while (!holding) std::this_thread::yield();
        for (int i = 0; i < raised; ++i) std::raise(SIGINT);
        EXPECT_EQ(python_like_handler_calls, 0) << raised;
        released = true;
        scheduler.block_on(waiting.join());
        scheduler.block_on(hold.join());
        EXPECT_EQ(current(), &python_like_handler) << raised;
        EXPECT_EQ(python_like_handler_calls, raised > 1 ? 1 : 0) << raised;
    }
    ::sigaction(SIGINT, &saved, nullptr);
}

// Two waits at once, one on a scheduler whose only worker is busy. Two SIGINTs are counted
// while it cannot wake; a second wait begins after them, and a third SIGINT comes. The first
// wait returns for the first interrupt, the second for the third: the second interrupt was no
// waiter's, and reaches the previous handler once both have gone, whichever wakes first.
TEST(CtrlC, AnInterruptBetweenTheOnesTwoWaitsReturnedForReachesThePreviousHandler) {
    struct sigaction mine {}, saved {};
    mine.sa_handler = &python_like_handler;
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(::sigaction(SIGINT, &mine, &saved), 0);
    auto current = [] {
        struct sigaction now {};
        ::sigaction(SIGINT, nullptr, &now);
        return now.sa_handler;
    };
    async_test::Watchdog watchdog;
    for (const bool busy_one_wakes_first : {false, true}) {
        python_like_handler_calls = 0;
        Scheduler busy(1), idle(1);
        auto first = busy.spawn(ctrl_c());
        while (current() == &python_like_handler) std::this_thread::yield();
        std::atomic<bool> holding{false}, released{false};
        auto hold = busy.spawn([](std::atomic<bool>& held, std::atomic<bool>& release) -> Task<void> {
            held = true;
            while (!release) std::this_thread::yield();
            co_return;
        }(holding, released));
        while (!holding) std::this_thread::yield();
        std::raise(SIGINT);
        std::raise(SIGINT);
        std::atomic<bool> second_installed{false};
        auto second = idle.spawn(ctrl_c([&] { second_installed = true; }));
        while (!second_installed) std::this_thread::yield();
        std::raise(SIGINT);
        if (busy_one_wakes_first) {
            released = true;
            busy.block_on(first.join());
            idle.block_on(second.join());
        } else {
            idle.block_on(second.join());
            released = true;
            busy.block_on(first.join());
        }
        busy.block_on(hold.join());
        EXPECT_EQ(current(), &python_like_handler) << busy_one_wakes_first;
        EXPECT_EQ(python_like_handler_calls, 1) << "the second interrupt, busy one first: " << busy_one_wakes_first;
    }
    ::sigaction(SIGINT, &saved, nullptr);
}

// A scheduler ends while the SIGINT watch, a thread of its own, wakes the scheduler's wait in
// ctrl_c(): the end waits for that wake-up and frees nothing under it, whenever the signal lands
// (from well before the shutdown to well after it begins).
TEST(CtrlC, ASchedulerEndsSafelyWhileTheSigintWatchWakesItsWait) {
    struct sigaction mine {}, saved {};
    mine.sa_handler = &python_like_handler;
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(::sigaction(SIGINT, &mine, &saved), 0);
    auto current = [] {
        struct sigaction now {};
        ::sigaction(SIGINT, nullptr, &now);
        return now.sa_handler;
    };
    async_test::Watchdog watchdog(120s);
    std::minstd_rand rng(7);
    const int rounds = async_test::race_rounds();
    for (int round = 0; round < rounds; ++round) {
        auto scheduler = std::make_unique<Scheduler>(2);
        auto waiting = scheduler->spawn(ctrl_c());
        while (current() == &python_like_handler) std::this_thread::yield();
        std::raise(SIGINT);
        const auto spin_until = std::chrono::steady_clock::now() + std::chrono::microseconds(rng() % 101);
        while (std::chrono::steady_clock::now() < spin_until) {
        }
        scheduler->shutdown();
        ASSERT_TRUE(waiting.is_finished()) << "round " << round;
        scheduler.reset();
        ASSERT_EQ(current(), &python_like_handler) << "round " << round;  // its installation went with it
    }
    ::sigaction(SIGINT, &saved, nullptr);
}

// Children forked anywhere in a parent's waits (its handler being installed, taking an interrupt,
// being taken out): each finds the handler the parent's wait replaced in place, and its own wait
// returns for its interrupt and puts that handler back, as in a process that never had one.
TEST(CtrlC, AChildForkedAnywhereInItsParentsWaitFindsThePreviousHandlerAndWaitsOfItsOwn) {
    if (!korvane::testing::kForkedChildrenStartThreads) GTEST_SKIP() << korvane::testing::kForkedChildrenStartThreadsSkipped;
    struct sigaction mine {}, saved {};
    mine.sa_handler = &python_like_handler;
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(::sigaction(SIGINT, &mine, &saved), 0);
    auto current = [] {
        struct sigaction now {};
        ::sigaction(SIGINT, nullptr, &now);
        return now.sa_handler;
    };
    async_test::Watchdog watchdog(120s);
    Scheduler parents(1);
    const int forks = 300;
    const int fine = korvane::testing::children_fine_while_busy(
        forks, [&] { parents.block_on(ctrl_c([] { std::raise(SIGINT); })); },
        [&] {
            if (current() != &python_like_handler) return 1;
            python_like_handler_calls = 0;
            Scheduler own(1);
            own.block_on(ctrl_c([] { std::raise(SIGINT); }));  // a hang dies of the child's alarm
            if (current() != &python_like_handler || python_like_handler_calls != 0) return 2;
            std::raise(SIGINT);
            return python_like_handler_calls == 1 ? 0 : 3;
        });
    EXPECT_EQ(fine, forks);
    ::sigaction(SIGINT, &saved, nullptr);
}

}  // namespace
