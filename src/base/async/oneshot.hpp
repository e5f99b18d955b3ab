#pragma once
// A channel for one value. The receiver gets the value, or "channel closed" when the sender
// was dropped unsent; both ends are move-only.
//
//     auto [tx, rx] = oneshot::channel<Unit>();
//     tx.send(Unit{});                  // once; gives the value back if rx is gone
//     auto got = co_await rx.recv();    // Result<Unit, RecvError>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/async/errors.hpp"
#include "base/async/event.hpp"
#include "base/async/receiver_end.hpp"
#include "base/async/scheduler.hpp"
#include "base/result.hpp"

namespace base::async::oneshot {

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {
template <class T>
struct Core {
    std::mutex mutex;
    std::optional<T> value;
    bool sender_alive = true;
    bool receiver_alive = true;
    base::async::detail::Event event;  // the value came or the sender went

    // ---- the receiver's side (see ReceiverEnd) ----
    Result<T, TryRecvError> try_take() {
        std::lock_guard lock(mutex);
        if (value) {
            T taken = std::move(*value);
            value.reset();
            return taken;
        }
        return fail(sender_alive ? TryRecvError::empty() : TryRecvError::closed());
    }
    base::async::detail::Event& receiver_event() { return event; }
    void drop_receiver() {
        std::optional<T> left;  // destroyed outside the lock
        std::lock_guard lock(mutex);
        receiver_alive = false;
        left.swap(value);
    }
};
}  // namespace detail

template <class T>
class Sender {
public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    ~Sender() { release(); }

    /// Delivers `value`; gives it back when the receiver is gone. Spends the sender.
    Result<Unit, SendError<T>> send(T value) {
        if (!core_) stop("a oneshot sender was used after it sent or was moved from");
        auto core = std::move(core_);
        {
            std::lock_guard lock(core->mutex);
            core->sender_alive = false;
            if (!core->receiver_alive) return fail(SendError<T>{std::move(value)});
            core->value.emplace(std::move(value));
        }
        core->event.notify_all();
        return Unit{};
    }

    /// True once the receiver is gone.
    bool is_closed() const {
        if (!core_) return true;
        std::lock_guard lock(core_->mutex);
        return !core_->receiver_alive;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    explicit Sender(std::shared_ptr<detail::Core<T>> core) : core_(std::move(core)) {}

    void release() {
        if (!core_) return;
        {
            std::lock_guard lock(core_->mutex);
            core_->sender_alive = false;
        }
        core_->event.notify_all();
        core_.reset();
    }

    std::shared_ptr<detail::Core<T>> core_;
};

/// The receiving end; move-only. recv() gives the value, waiting for it, and
/// RecvError::closed() when the sender went without sending (or the value was already taken).
template <class T>
class Receiver : public base::async::detail::ReceiverEnd<T, detail::Core<T>> {
private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    explicit Receiver(std::shared_ptr<detail::Core<T>> core)
        : base::async::detail::ReceiverEnd<T, detail::Core<T>>(std::move(core)) {}
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto core = std::make_shared<detail::Core<T>>();
    Receiver<T> receiver(core);
    return {Sender<T>(std::move(core)), std::move(receiver)};
}

}  // namespace base::async::oneshot
