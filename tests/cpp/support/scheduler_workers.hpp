#pragma once
// Executors of distinct workers of one scheduler, for tests that place work on workers of their
// choosing.
#include <chrono>
#include <cstddef>
#include <vector>

#include "base/async/scheduler.hpp"
#include "base/async/time.hpp"

namespace korvane_test {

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

}  // namespace korvane_test
