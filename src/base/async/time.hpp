#pragma once
// Time for tasks: sleeping, tickers and time-outs on the steady clock.
#include <chrono>
#include <optional>
#include <type_traits>

#include "base/async/errors.hpp"
#include "base/async/scheduler.hpp"
#include "base/result.hpp"

namespace base::async {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;
using Instant = Clock::time_point;

inline Instant now() { return Clock::now(); }

/// Completes after `duration` (at once when it is not positive).
Task<void> sleep(Duration duration);
/// Completes at `deadline` (at once when it has passed).
Task<void> sleep_until(Instant deadline);

/// A ticker: the first tick completes at once, then one every `period` after the creation
/// time. Ticks missed while nobody waited are delivered at once, one per call, until it has
/// caught up.
class Interval {
public:
    explicit Interval(Duration period);
    /// Waits for the next tick; yields its scheduled instant.
    Task<Instant> tick();
    Duration period() const { return period_; }

private:
    Duration period_;
    Instant next_;
};

inline Interval interval(Duration period) { return Interval(period); }

namespace detail {
/// Races `task` against a timer of `duration`; true when the task finished first. The loser
/// is cancelled and has ended when this returns; an exception escaping the task propagates.
Task<bool> finishes_within(Duration duration, Task<void> task);

template <class T>
Task<void> store_into(Task<T> task, std::optional<Stored<T>>& out) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        out.emplace();
    } else {
        out.emplace(co_await std::move(task));
    }
}
}  // namespace detail

/// Awaits `task` for at most `duration`. When the deadline passes first the task is cancelled
/// (it must honour Asio cancellation, as every wait in base::async does) and Elapsed comes back.
template <class T>
Task<Result<detail::Stored<T>, Elapsed>> timeout(Duration duration, Task<T> task) {
    std::optional<detail::Stored<T>> out;
    bool finished = co_await detail::finishes_within(duration, detail::store_into(std::move(task), out));
    if (!finished) co_return fail(Elapsed{});
    co_return std::move(*out);
}

}  // namespace base::async
