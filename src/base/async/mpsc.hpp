#pragma once
// Queues with many senders and one receiver, in send order.
//
// A bounded channel holds at most `capacity` values and its send waits for room; an unbounded
// one never waits. Sends fail with "channel closed" (the value comes back) once the receiver
// is gone; the receiver reads what is left after the last sender went, then gets
// RecvError::closed().
//
//     auto [tx, rx] = mpsc::channel<Message>(100);
//     co_await tx.send(message);             // waits while 100 values are queued
//     auto next = co_await rx.recv();         // Result<Message, RecvError>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include "base/async/errors.hpp"
#include "base/async/event.hpp"
#include "base/async/receiver_end.hpp"
#include "base/async/scheduler.hpp"
#include "base/async/sender_ref.hpp"
#include "base/result.hpp"

namespace base::async::mpsc {

template <class T>
class Sender;
template <class T>
class UnboundedSender;
template <class T>
class Receiver;

namespace detail {

template <class T>
struct Core {
    enum class Push { Done, Full, Closed };

    explicit Core(std::size_t capacity) : capacity(capacity) {}

    void add_sender() {
        std::lock_guard lock(mutex);
        ++senders;
    }
    void drop_sender() {
        bool last;
        {
            std::lock_guard lock(mutex);
            last = --senders == 0;
        }
        if (last) items.notify_all();
    }

    /// Queues `value` (moved from only when Done).
    Push try_push(T& value) {
        {
            std::lock_guard lock(mutex);
            if (!receiver_alive) return Push::Closed;
            if (queue.size() >= capacity) return Push::Full;
            queue.push_back(std::move(value));
        }
        items.notify_all();
        return Push::Done;
    }

    /// True once the receiver is gone; `room` is notified when it goes.
    bool receiver_gone() {
        std::lock_guard lock(mutex);
        return !receiver_alive;
    }

    // ---- the receiver's side (see ReceiverEnd) ----
    Result<T, TryRecvError> try_take() {
        std::optional<T> value;
        {
            std::lock_guard lock(mutex);
            if (queue.empty()) return fail(senders == 0 ? TryRecvError::closed() : TryRecvError::empty());
            value.emplace(std::move(queue.front()));
            queue.pop_front();
        }
        room.notify_all();
        return std::move(*value);
    }
    base::async::detail::Event& receiver_event() { return items; }
    void drop_receiver() {
        std::deque<T> left;  // destroyed outside the lock
        {
            std::lock_guard lock(mutex);
            receiver_alive = false;
            left.swap(queue);
        }
        room.notify_all();
    }

    const std::size_t capacity;
    std::mutex mutex;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver_alive = true;
    base::async::detail::Event items;  // a value was queued or the last sender went
    base::async::detail::Event room;   // a value was taken or the receiver went
};

}  // namespace detail

/// The sending end of a bounded channel; copies are further senders.
template <class T>
class Sender {
public:
    /// Queues `value`, waiting while the channel is full; gives it back when the receiver is gone.
    Task<Result<Unit, SendError<T>>> send(T value) const {
        auto& core = *core_;
        for (;;) {
            auto ticket = core.room.prepare();
            switch (core.try_push(value)) {
                case detail::Core<T>::Push::Done: co_return Unit{};
                case detail::Core<T>::Push::Closed: co_return fail(SendError<T>{std::move(value)});
                case detail::Core<T>::Push::Full: break;
            }
            co_await core.room.wait(ticket);
        }
    }

    Result<Unit, TrySendError<T>> try_send(T value) const {
        switch (core_->try_push(value)) {
            case detail::Core<T>::Push::Done: return Unit{};
            case detail::Core<T>::Push::Full: return fail(TrySendError<T>{TrySendError<T>::Kind::Full, std::move(value)});
            case detail::Core<T>::Push::Closed: break;
        }
        return fail(TrySendError<T>{TrySendError<T>::Kind::Closed, std::move(value)});
    }

    bool is_closed() const { return core_->receiver_gone(); }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t capacity);
    explicit Sender(std::shared_ptr<detail::Core<T>> core) : core_(std::move(core)) {}
    base::async::detail::SenderRef<detail::Core<T>> core_;
};

/// The sending end of an unbounded channel; copies are further senders.
template <class T>
class UnboundedSender {
public:
    /// Queues `value` at once; gives it back when the receiver is gone.
    Result<Unit, SendError<T>> send(T value) const {
        if (core_->try_push(value) == detail::Core<T>::Push::Done) return Unit{};
        return fail(SendError<T>{std::move(value)});
    }

    bool is_closed() const { return core_->receiver_gone(); }

    // As a select() source: ready once the receiver is gone, so a task can stop when its
    // consumer leaves. This is the channel's one way to watch for that.
    using select_type = Unit;
    std::optional<Unit> poll_ready() const {
        if (is_closed()) return Unit{};
        return std::nullopt;
    }
    base::async::detail::Event& ready_event() const { return core_->room; }

private:
    template <class U>
    friend std::pair<UnboundedSender<U>, Receiver<U>> unbounded_channel();
    explicit UnboundedSender(std::shared_ptr<detail::Core<T>> core) : core_(std::move(core)) {}
    base::async::detail::SenderRef<detail::Core<T>> core_;
};

/// The one receiving end; move-only. Dropping it fails every later send. recv() gives the next
/// value, waiting for one, and RecvError::closed() once every sender is gone and the queue is
/// drained.
template <class T>
class Receiver : public base::async::detail::ReceiverEnd<T, detail::Core<T>> {
private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t capacity);
    template <class U>
    friend std::pair<UnboundedSender<U>, Receiver<U>> unbounded_channel();
    explicit Receiver(std::shared_ptr<detail::Core<T>> core)
        : base::async::detail::ReceiverEnd<T, detail::Core<T>>(std::move(core)) {}
};

/// A channel holding at most `capacity` queued values.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
    if (capacity == 0) stop("a bounded channel needs a capacity above zero");
    auto core = std::make_shared<detail::Core<T>>(capacity);
    Receiver<T> receiver(core);
    return {Sender<T>(std::move(core)), std::move(receiver)};
}

template <class T>
std::pair<UnboundedSender<T>, Receiver<T>> unbounded_channel() {
    auto core = std::make_shared<detail::Core<T>>(std::numeric_limits<std::size_t>::max());
    Receiver<T> receiver(core);
    return {UnboundedSender<T>(std::move(core)), std::move(receiver)};
}

}  // namespace base::async::mpsc
