#pragma once
// A stop signal: one-to-many, carrying no value. It is raised when a sender calls send() or
// when every sender is gone; waiting on a raised signal completes at once, for every
// receiver, as often as asked.
//
//     auto [stop_tx, stop_rx] = stop_signal();
//     spawn(worker(stop_rx));   // selects on stop_rx (see select.hpp)
//     stop_tx.send();
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "base/async/event.hpp"
#include "base/async/scheduler.hpp"
#include "base/async/sender_ref.hpp"
#include "base/result.hpp"

namespace base::async {

class StopSender;
class StopReceiver;
std::pair<StopSender, StopReceiver> stop_signal();

namespace detail {
struct StopCore {
    void add_sender() { senders.fetch_add(1); }
    void drop_sender() {
        if (senders.fetch_sub(1) == 1) event.notify_all();
    }
    bool raised() const { return stopped.load() || senders.load() == 0; }

    std::atomic<bool> stopped{false};
    std::atomic<std::size_t> senders{1};
    Event event;
};
}  // namespace detail

/// Raises the signal; copies are further senders.
class StopSender {
public:
    void send() const {
        core_->stopped.store(true);
        core_->event.notify_all();
    }
    /// A further receiver of this signal.
    StopReceiver subscribe() const;

private:
    friend std::pair<StopSender, StopReceiver> stop_signal();
    explicit StopSender(std::shared_ptr<detail::StopCore> core) : core_(std::move(core)) {}
    detail::SenderRef<detail::StopCore> core_;
};

/// Waits for the signal; cheap to copy.
class StopReceiver {
public:
    using select_type = Unit;

    bool is_stopped() const { return core().raised(); }

    /// Completes once the signal is raised.
    Task<void> wait() const {
        auto& core = this->core();
        for (;;) {
            auto ticket = core.event.prepare();
            if (core.raised()) co_return;
            co_await core.event.wait(ticket);
        }
    }

    std::optional<Unit> poll_ready() const { return is_stopped() ? std::optional<Unit>(Unit{}) : std::nullopt; }
    detail::Event& ready_event() const { return core().event; }

private:
    friend class StopSender;
    friend std::pair<StopSender, StopReceiver> stop_signal();
    explicit StopReceiver(std::shared_ptr<detail::StopCore> core) : core_(std::move(core)) {}
    detail::StopCore& core() const {
        if (!core_) stop("a moved-from channel end was used");
        return *core_;
    }
    std::shared_ptr<detail::StopCore> core_;
};

inline StopReceiver StopSender::subscribe() const { return StopReceiver(core_.shared()); }

inline std::pair<StopSender, StopReceiver> stop_signal() {
    auto core = std::make_shared<detail::StopCore>();
    StopReceiver receiver(core);
    return {StopSender(std::move(core)), std::move(receiver)};
}

}  // namespace base::async
