#pragma once
// Helpers for the async tests: a hang guard and a runner for a task on a private scheduler.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/scheduler.hpp"

namespace async_test {

using namespace std::chrono_literals;

// Ends the process with a failure when the scope is still running after `limit`: a hung test
// fails instead of blocking the suite. The limit is a hang guard, never a speed check; `what`
// names what did not end.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit = 60s, const char* what = "the test") {
        thread_ = std::thread([this, limit, what] {
            std::unique_lock lock(mutex_);
            if (!cv_.wait_for(lock, limit, [&] { return done_; })) {
                std::fprintf(stderr, "watchdog: %s.%s hung: %s did not end within %llds\n",
                             ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name(),
                             ::testing::UnitTest::GetInstance()->current_test_info()->name(), what,
                             static_cast<long long>(limit.count()));
                std::fflush(stderr);
                std::_Exit(3);
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// Lets other tasks run before this one goes on.
inline base::async::Task<void> yield_now() {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

// Runs `task` to its end on `scheduler` under a watchdog.
template <class T>
T run(base::async::Scheduler& scheduler, base::async::Task<T> task) {
    Watchdog watchdog;
    return scheduler.block_on(std::move(task));
}

// Rounds of the shutdown races: a few hundred in the suite; a stress run sets more through
// KORVANE_SHUTDOWN_RACE_ROUNDS.
inline int race_rounds() {
    const char* rounds = std::getenv("KORVANE_SHUTDOWN_RACE_ROUNDS");
    return rounds ? std::atoi(rounds) : 300;
}

}  // namespace async_test
