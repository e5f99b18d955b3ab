#include "base/async/time.hpp"

#include "base/time.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace base::async {

namespace asio = boost::asio;

// A sleep so long that it runs past the clock's last moment ends there.
Task<void> sleep(Duration duration) { co_await sleep_until(base::time::saturating_add(now(), duration)); }

Task<void> sleep_until(Instant deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    co_await timer.async_wait(asio::use_awaitable);
}

Interval::Interval(Duration period) : period_(period), next_(now()) {
    if (period <= Duration::zero()) stop("an interval needs a positive period");
}

Task<Instant> Interval::tick() {
    co_await sleep_until(next_);
    Instant scheduled = next_;
    // A period so long that the next tick lies past the clock's last moment waits there.
    next_ = base::time::saturating_add(next_, period_);
    co_return scheduled;
}

namespace detail {

Task<bool> finishes_within(Duration duration, Task<void> task) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, duration);
    // wait_for_one, not `||`: a task that throws ends the race at once with its exception.
    auto [order, task_error, timer_error] =
        co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(task), asio::deferred),
                                                         timer.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 0) {
        if (task_error) std::rethrow_exception(task_error);
        co_return true;
    }
    co_return false;
}

}  // namespace detail
}  // namespace base::async
