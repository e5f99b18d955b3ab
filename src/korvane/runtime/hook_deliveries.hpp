#pragma once
// How far the trader event loops have handed the trader's events (order updates, trades) to
// their hooks. A backtest's replay waits for them after each row, so the hooks of a row's orders
// and fills have run before the next row starts, whether the strategy's requests were answered
// in place or by the request task, and none is left undelivered when the replay ends.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/async/event.hpp"
#include "base/async/scheduler.hpp"
#include "base/async/time.hpp"
#include "korvane/trader/stateful_trader.hpp"

namespace korvane::runtime {

class HookDeliveries {
public:
    /// One event loop's progress: how many values its channel has carried, and how many of
    /// them the loop has handed on (the loop reports it after each hook call).
    class Loop {
    public:
        Loop(std::function<std::uint64_t()> sent, std::uint64_t handed, HookDeliveries& owner)
            : sent_(std::move(sent)), handed_(handed), owner_(owner) {}
        /// Every value before number `next` has been handed on (or skipped, when the loop fell behind).
        void handed(std::uint64_t next);
        bool behind() const { return handed_.load(std::memory_order_acquire) < sent_(); }

    private:
        std::function<std::uint64_t()> sent_;
        std::atomic<std::uint64_t> handed_;
        HookDeliveries& owner_;
    };

    /// Follows the loop that reads `channel` (a receiver it subscribed before reading).
    template <class Receiver>
    std::shared_ptr<Loop> follow(const Receiver& channel) {
        auto loop = std::make_shared<Loop>(channel.sent_count(), channel.position(), *this);
        loops_.push_back(loop);
        return loop;
    }

    /// True while some loop has not handed on everything its channel carried.
    bool behind() const;
    /// Waits until no loop is behind, or `limit` has passed (false then).
    base::async::Task<bool> caught_up(base::async::Duration limit);

private:
    friend class Loop;
    std::vector<std::shared_ptr<Loop>> loops_;  // set before the run's tasks start, then only read
    base::async::detail::Event progressed_;
};

/// The trader's order updates and trades of a backtest, read by one side at a time. A replay
/// driven where its hooks run (an event loop of the Python layer) claims them and hands each to
/// its hook itself, so no thread stands between a fill and its hook; the trader event loops
/// wait until the replay releases them (at once for a replay driven by the runtime's own loop,
/// else when it ends well) and hand on whatever comes after. A replay that failed ends them
/// instead: its failure ends the run, and no later event reaches a hook.
class ReplayEvents {
public:
    ReplayEvents(trader::Stream<zv_core::UnifiedOrderUpdate> updates, trader::Stream<trader::Trade> trades)
        : updates_(std::move(updates)), trades_(std::move(trades)) {}

    /// Whether a read put a value in place: nothing once the events were released, else the
    /// channel's try_recv_into answer.
    using Read = std::optional<base::Result<base::Unit, base::async::TryRecvError>>;

    /// The replay reads the events from now on; false once they were released.
    bool claim();
    /// The trader event loops take over; idempotent, safe from any thread. A read under way
    /// ends first.
    void release();
    /// Neither side reads them any more: the replay's reads give nothing, and the trader event
    /// loops keep waiting (until the run's end cancels them). Safe from any thread; a read under
    /// way ends first. Once released, they stay released.
    void end();
    bool claimed() const { return state_.load(std::memory_order_acquire) == kClaimed; }
    /// Claimed, and an update or trade (or a channel's failure) waits to be read.
    bool pending() const;
    /// While claimed: the next update or trade, assigned to `out` as the channel's
    /// try_recv_into gives it; nothing once released.
    Read next_update(zv_core::UnifiedOrderUpdate& out);
    Read next_trade(trader::Trade& out);
    /// Completes once the events are released.
    base::async::Task<void> released();

    /// The receivers, for the trader event loops once the events are released.
    trader::Stream<zv_core::UnifiedOrderUpdate> take_updates();
    trader::Stream<trader::Trade> take_trades();

private:
    static constexpr int kOpen = 0, kClaimed = 1, kReleased = 2, kEnded = 3;
    mutable std::mutex mutex_;  // the receivers are read, and handed over, under it
    trader::Stream<zv_core::UnifiedOrderUpdate> updates_;
    trader::Stream<trader::Trade> trades_;
    std::atomic<int> state_{kOpen};
    base::async::detail::Event released_event_;
};

}  // namespace korvane::runtime
