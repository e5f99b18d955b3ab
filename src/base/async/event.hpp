#pragma once
// Event: the one suspension point of every channel and lock in base::async.
//
// It is an event count: a task that finds its condition false sleeps until some other
// thread changes the condition and notifies, without losing a notification that races
// with the check:
//
//     auto ticket = event.prepare();      // 1. take a ticket
//     if (auto v = try_take()) co_return *v;   // 2. check the condition
//     co_await event.wait(ticket);        // 3. sleep unless notified since step 1
//
// A wait honours Asio per-operation cancellation (timeouts, `||`, selection). After it is
// woken it checks its task's cancellation state before returning, so a task that lost a
// race never goes on to take a value it was woken for: values stay in their channel.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace base::async::detail {

struct Waiter;

class Event {
public:
    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event();

    /// A ticket to pass to `wait`: take it before checking the condition.
    std::uint64_t prepare() const noexcept { return generation_.load(std::memory_order_seq_cst); }

    /// Completes once `notify_all` has run after `ticket` was taken (at once if it already
    /// has). Throws boost::system::system_error(operation_aborted) when cancelled.
    boost::asio::awaitable<void> wait(std::uint64_t ticket);

    /// Wakes every task waiting now.
    void notify_all();

    // Used by the waiting machinery only.
    /// Adds `waiter` unless notified since `ticket`; false when the ticket is stale.
    bool enlist(const std::shared_ptr<Waiter>& waiter, std::uint64_t ticket);
    void erase(const Waiter* waiter);

private:
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<std::size_t> waiting_{0};
    std::mutex mutex_;
    std::vector<std::shared_ptr<Waiter>> waiters_;
};

/// Waits until any of `events` is notified after its ticket (tickets[i] belongs to events[i]).
boost::asio::awaitable<void> wait_any(std::span<Event* const> events, std::span<const std::uint64_t> tickets);

}  // namespace base::async::detail
