#pragma once
// Broadcast channel: many senders, many receivers; every receiver sees every value sent after
// it was made, in order.
//
// The buffer keeps at most `capacity` values that some receiver has yet to read. What happens
// to a receiver that falls further behind is the channel's overflow rule:
// - Overflow::drop_oldest (the default): it loses the oldest ones; its next receive reports
//   RecvError::lagged(n) ("channel lagged by n") once, then it goes on from the oldest value
//   kept.
// - Overflow::wait: nothing is ever lost; a sender awaits room() before sending, which holds it
//   until the slowest receiver has taken the oldest value (or every receiver is gone). A send
//   without that wait goes beyond the capacity rather than drop a value.
// Once every sender is gone, a receiver reads what is left and then gets "channel closed".
// An idle receiver (Receiver::idle()) only keeps the channel open and subscribes others: it holds
// no value back.
// A send itself never waits; it fails with "channel closed" when no receiver is left.
//
//     auto [tx, rx] = broadcast::channel<Trade>(65'535);
//     auto rx2 = tx.subscribe();      // sees values sent from now on
//     tx.send(trade);
//     auto got = co_await rx.recv();  // Result<Trade, RecvError>
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "base/async/errors.hpp"
#include "base/async/event.hpp"
#include "base/async/scheduler.hpp"
#include "base/async/sender_ref.hpp"
#include "base/result.hpp"

namespace base::async::broadcast {

template <class T>
class Sender;
template <class T>
class Receiver;

/// What a full channel does with a further value (see above).
enum class Overflow : std::uint8_t { drop_oldest, wait };

namespace detail {

template <class T>
struct Core {
    struct Slot {
        template <class V>
        Slot(V&& sent, std::size_t readers) : value(std::forward<V>(sent)), unread(readers) {}
        T value;
        std::size_t unread;  // live reading receivers that have yet to read this slot
    };

    Core(std::size_t capacity, Overflow overflow) : capacity(capacity), overflow(overflow) {}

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
        if (last) event.notify_all();
    }

    // With `mutex` held: a receiver at `cursor` starts (+1) or stops (-1) counting as a reader
    // of the slots from there on.
    void count_reader(std::uint64_t cursor, int delta) {
        for (auto seq = std::max(cursor, head); seq < tail; ++seq) slots[seq - head].unread += delta;
        if (delta < 0) trim();
    }
    // With `mutex` held: frees the values every live receiver has read.
    void trim() {
        bool freed = false;
        while (!slots.empty() && slots.front().unread == 0) {
            slots.pop_front();
            ++head;
            freed = true;
        }
        if (freed) room.notify_all();
    }

    const std::size_t capacity;
    const Overflow overflow;
    std::mutex mutex;
    std::deque<Slot> slots;
    std::uint64_t head = 0;  // sequence number of slots.front()
    std::uint64_t tail = 0;  // sequence number of the next value sent
    std::size_t senders = 1;
    std::size_t receivers = 1;
    std::size_t readers = 1;  // the receivers that are not idle
    base::async::detail::Event event;  // a value was sent or the last sender went
    base::async::detail::Event room;   // held values were freed
    base::async::detail::Event left;   // the last receiver went
};

}  // namespace detail

template <class T>
class Receiver {
public:
    using select_type = Result<T, RecvError>;

    /// A receiver at the same position: it gets what this one has yet to read.
    Receiver(const Receiver& other) : core_(other.core_), next_(other.next_), reads_(other.reads_) {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        ++core_->receivers;
        if (!reads_) return;
        ++core_->readers;
        core_->count_reader(next_, +1);
    }
    Receiver(Receiver&& other) noexcept : core_(std::move(other.core_)), next_(other.next_), reads_(other.reads_) {}
    Receiver& operator=(Receiver other) noexcept {
        std::swap(core_, other.core_);
        std::swap(next_, other.next_);
        std::swap(reads_, other.reads_);
        return *this;
    }
    ~Receiver() {
        if (!core_) return;
        bool last;
        {
            std::lock_guard lock(core_->mutex);
            last = --core_->receivers == 0;
            if (reads_) {
                --core_->readers;
                core_->count_reader(next_, -1);
            }
        }
        if (last) core_->left.notify_all();
    }

    /// This receiver as one that never reads: it still keeps the channel open for its senders
    /// and subscribes new receivers, but holds back no value (what it had yet to read is
    /// released). For a receiver kept only to subscribe others later.
    Receiver idle() && {
        if (core_ && reads_) {
            std::lock_guard lock(core_->mutex);
            --core_->readers;
            core_->count_reader(next_, -1);
            reads_ = false;
        }
        return std::move(*this);
    }

    /// A new receiver of the same channel that sees values sent from now on.
    Receiver resubscribe() const { return Receiver(core_); }

    /// The number of the next value this one reads: the channel numbers its values from 0 on.
    std::uint64_t position() const {
        std::lock_guard lock(core()->mutex);
        return next_;
    }
    /// A reading of how many values the channel has carried so far, for following its progress
    /// without receiving: it holds no value back.
    std::function<std::uint64_t()> sent_count() const {
        return [core = core()] {
            std::lock_guard lock(core->mutex);
            return core->tail;
        };
    }

    /// True when a receive would not wait: a value, a loss or the channel's end is there to read.
    bool has_unread() const {
        std::lock_guard lock(core()->mutex);
        return next_ < core_->tail || core_->senders == 0;
    }

    /// The next value; RecvError::lagged(n) when n values were lost to this receiver;
    /// RecvError::closed() once every sender is gone and nothing is left to read.
    Task<Result<T, RecvError>> recv() {
        auto& event = core()->event;
        for (;;) {
            auto ticket = event.prepare();
            if (auto ready = poll_ready()) co_return std::move(*ready);
            co_await event.wait(ticket);
        }
    }

    Result<T, TryRecvError> try_recv() {
        return read_next([](auto&& value) { return T(std::forward<decltype(value)>(value)); });
    }
    /// try_recv into `out`, assigned the value (its room reused where the value's type allows).
    Result<Unit, TryRecvError> try_recv_into(T& out) {
        return read_next([&out](auto&& value) {
            out = std::forward<decltype(value)>(value);
            return Unit{};
        });
    }

    /// For select(): a value or an error when one is ready, nothing when it would wait.
    std::optional<select_type> poll_ready() {
        auto got = try_recv();
        if (got) return select_type(std::move(got).value());
        const auto& error = got.error();
        if (error.is_empty()) return std::nullopt;
        return select_type(fail(error.is_closed() ? RecvError::closed() : RecvError::lagged(error.lagged_by())));
    }
    base::async::detail::Event& ready_event() { return core()->event; }

private:
    friend class Sender<T>;
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t capacity, Overflow overflow);

    // Subscribes a new receiver at the tail.
    explicit Receiver(std::shared_ptr<detail::Core<T>> core) : core_(std::move(core)) {
        std::lock_guard lock(core_->mutex);
        ++core_->receivers;
        ++core_->readers;
        next_ = core_->tail;
    }
    // Adopts the channel's first receiver.
    Receiver(std::shared_ptr<detail::Core<T>> core, std::uint64_t next) : core_(std::move(core)), next_(next) {}

    // The next value handed to `take`, moved to it by the value's last reader (whose read frees
    // the slot), else as a copy; or why there is none.
    template <class Take>
    auto read_next(Take&& take) -> Result<decltype(take(std::declval<T&&>())), TryRecvError> {
        if (!reads_) stop("an idle broadcast receiver was read");
        auto& core = *this->core();
        std::lock_guard lock(core.mutex);
        if (next_ < core.head) {
            auto missed = core.head - next_;
            next_ = core.head;
            return fail(TryRecvError::lagged(missed));
        }
        if (next_ < core.tail) {
            auto& slot = core.slots[next_ - core.head];
            ++next_;
            if (--slot.unread > 0) return take(std::as_const(slot.value));
            auto taken = take(std::move(slot.value));
            core.trim();
            return taken;
        }
        return fail(core.senders == 0 ? TryRecvError::closed() : TryRecvError::empty());
    }

    const std::shared_ptr<detail::Core<T>>& core() const {
        if (!core_) stop("a moved-from channel end was used");
        return core_;
    }

    std::shared_ptr<detail::Core<T>> core_;
    std::uint64_t next_ = 0;  // sequence number of the next value to read
    bool reads_ = true;       // false once idle()
};

template <class T>
class Sender {
public:
    /// Sends `value` to every receiver; yields how many there are, or gives the value back
    /// with "channel closed" when there is none. Never waits: on a full channel it drops the
    /// oldest value (Overflow::drop_oldest) or goes beyond the capacity (Overflow::wait).
    /// The value is taken by reference: one that no receiver reads is neither copied nor moved.
    Result<std::size_t, SendError<T>> send(T&& value) const { return send_value(std::move(value)); }
    Result<std::size_t, SendError<T>> send(const T& value) const { return send_value(value); }

    /// Completes once the channel holds fewer than `capacity` values that some receiver has yet
    /// to read, which is at once while none is left to read them.
    Task<void> room() const {
        auto& core = *core_;
        for (;;) {
            auto ticket = core.room.prepare();
            {
                std::lock_guard lock(core.mutex);
                if (core.slots.size() < core.capacity) co_return;
            }
            co_await core.room.wait(ticket);
        }
    }

    /// A new receiver that sees values sent from now on.
    Receiver<T> subscribe() const { return Receiver<T>(core_.shared()); }

    std::size_t receiver_count() const {
        std::lock_guard lock(core_->mutex);
        return core_->receivers;
    }

    // As a select() source: ready once no receiver is left, so a task that feeds the channel
    // can stop when its audience has gone.
    using select_type = Unit;
    std::optional<Unit> poll_ready() const {
        if (receiver_count() == 0) return Unit{};
        return std::nullopt;
    }
    base::async::detail::Event& ready_event() const { return core_->left; }

    /// How many values the channel holds that some receiver has yet to read.
    std::size_t len() const {
        std::lock_guard lock(core_->mutex);
        return core_->slots.size();
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t capacity, Overflow overflow);
    explicit Sender(std::shared_ptr<detail::Core<T>> core) : core_(std::move(core)) {}

    template <class V>
    Result<std::size_t, SendError<T>> send_value(V&& value) const {
        auto& core = *core_;
        std::size_t receivers;
        {
            std::lock_guard lock(core.mutex);
            receivers = core.receivers;
            if (receivers == 0) return fail(SendError<T>{std::forward<V>(value)});
            if (core.readers == 0) {  // only idle receivers: nobody will read it
                ++core.tail;
                core.head = core.tail;
                return receivers;
            }
            core.slots.emplace_back(std::forward<V>(value), core.readers);
            ++core.tail;
            if (core.overflow == Overflow::drop_oldest && core.slots.size() > core.capacity) {
                core.slots.pop_front();
                ++core.head;
            }
        }
        core.event.notify_all();
        return receivers;
    }

    base::async::detail::SenderRef<detail::Core<T>> core_;
};

/// A channel holding at most `capacity` values that some receiver has yet to read.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity, Overflow overflow) {
    if (capacity == 0) stop("a broadcast channel needs a capacity above zero");
    auto core = std::make_shared<detail::Core<T>>(capacity, overflow);
    Receiver<T> receiver(core, 0);
    return {Sender<T>(std::move(core)), std::move(receiver)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
    return channel<T>(capacity, Overflow::drop_oldest);
}

}  // namespace base::async::broadcast
