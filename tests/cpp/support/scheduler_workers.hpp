#pragma once
// Executors of distinct workers of one scheduler, for tests that place work on workers of their
// choosing, and the setting for tests of placement that no machine stall should move.
#include <chrono>
#include <cstddef>
#include <vector>

#include "base/async/scheduler.hpp"
#include "base/async/time.hpp"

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

}  // namespace korvane_test
