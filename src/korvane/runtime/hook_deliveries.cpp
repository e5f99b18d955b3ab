#include "korvane/runtime/hook_deliveries.hpp"

#include <algorithm>
#include <stdexcept>

#include "base/async/time.hpp"

// g++ 12 misreads Asio's coroutine frame allocator as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace korvane::runtime {

void HookDeliveries::Loop::handed(std::uint64_t next) {
    handed_.store(next, std::memory_order_release);
    owner_.progressed_.notify_all();
}

bool HookDeliveries::behind() const {
    return std::any_of(loops_.begin(), loops_.end(), [](const auto& loop) { return loop->behind(); });
}

namespace {
base::async::Task<void> until_caught_up(const HookDeliveries& deliveries, base::async::detail::Event& progressed) {
    for (;;) {
        auto ticket = progressed.prepare();
        if (!deliveries.behind()) co_return;
        co_await progressed.wait(ticket);
    }
}
}  // namespace

base::async::Task<bool> HookDeliveries::caught_up(base::async::Duration limit) {
    auto waiting = base::async::timeout(limit, until_caught_up(*this, progressed_));
    auto done = co_await std::move(waiting);
    co_return bool(done);
}

bool ReplayEvents::claim() {
    std::lock_guard lock(mutex_);
    int open = kOpen;
    return state_.compare_exchange_strong(open, kClaimed, std::memory_order_acq_rel);
}

void ReplayEvents::release() {
    int before;
    {
        std::lock_guard lock(mutex_);
        before = state_.exchange(kReleased, std::memory_order_acq_rel);
    }
    if (before != kReleased) released_event_.notify_all();
}

void ReplayEvents::end() {
    std::lock_guard lock(mutex_);
    if (state_.load(std::memory_order_acquire) != kReleased) state_.store(kEnded, std::memory_order_release);
}

bool ReplayEvents::pending() const {
    std::lock_guard lock(mutex_);
    return claimed() && (updates_.has_unread() || trades_.has_unread());
}

ReplayEvents::Read ReplayEvents::next_update(zv_core::UnifiedOrderUpdate& out) {
    std::lock_guard lock(mutex_);
    if (!claimed()) return std::nullopt;
    return updates_.try_recv_into(out);
}

ReplayEvents::Read ReplayEvents::next_trade(trader::Trade& out) {
    std::lock_guard lock(mutex_);
    if (!claimed()) return std::nullopt;
    return trades_.try_recv_into(out);
}

trader::Stream<zv_core::UnifiedOrderUpdate> ReplayEvents::take_updates() {
    std::lock_guard lock(mutex_);
    return std::move(updates_);
}

trader::Stream<trader::Trade> ReplayEvents::take_trades() {
    std::lock_guard lock(mutex_);
    return std::move(trades_);
}

base::async::Task<void> ReplayEvents::released() {
    for (;;) {
        auto ticket = released_event_.prepare();
        if (state_.load(std::memory_order_acquire) == kReleased) co_return;
        co_await released_event_.wait(ticket);
    }
}

}  // namespace korvane::runtime
