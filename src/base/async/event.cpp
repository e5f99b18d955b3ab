#include "base/async/event.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"

namespace base::async::detail {

namespace asio = boost::asio;

class WaitRegistry;

// One suspended wait. Exactly one party claims it (a notification, a cancellation or the
// shutdown of its execution context) and completes or discards it.
struct Waiter : std::enable_shared_from_this<Waiter> {
    virtual ~Waiter() = default;

    /// Claims this waiter, unless another party has, and completes it: its handler runs on its
    /// own executor, with operation_aborted when `aborted`. It is then gone from every event list
    /// (except `already_out`, whose list the caller has taken) and the registry.
    void settle(const Event* already_out, bool aborted);

    /// Hands the handler to its executor (see settle()).
    virtual void complete(bool aborted) = 0;
    /// Destroys the handler without running it (its execution context is shutting down).
    virtual void discard() = 0;

    std::atomic<bool> claimed{false};
    std::vector<Event*> events;
    // Shared with the context's service, so that it outlives the context: a wake-up may have
    // taken this waiter off an event's list before the context ended and only claim it after.
    std::shared_ptr<WaitRegistry> registry;
};

// Per execution context: the waits whose handlers belong to it. When the context shuts down
// it destroys their handlers, as Asio does for its own pending operations, so tasks suspended
// in a channel are freed instead of leaking. The context's service (below) holds it, and so does
// each of its waiters: a wake-up that claims a waiter after the context is gone finds it claimed.
//
// A wait is woken from any thread: a task of another worker, a thread of no scheduler (the
// SIGINT watch, an interpreter's thread, a gRPC thread). Such a wake-up, from its claim until
// its completion has been handed to the context's queue, touches the context, which must outlive
// it: the registry counts the completions under way, and its shutdown waits for them. What they
// queue is then in the context's queue, where the shutdown that follows destroys it (and a
// scheduler's end looks for it before freeing the context).
class WaitRegistry {
public:
    void add(const std::shared_ptr<Waiter>& waiter) {
        std::lock_guard lock(mutex_);
        if (!shut_down_) waiters_.emplace(waiter.get(), waiter);
    }

    /// Claims `waiter` for a completion, counted as under way until completed() (true), unless
    /// another party claimed it first (false).
    bool claim_for_completion(Waiter& waiter) {
        std::lock_guard lock(mutex_);
        if (waiter.claimed.exchange(true)) return false;
        waiters_.erase(&waiter);
        ++completing_;
        return true;
    }

    /// A completion claimed by claim_for_completion() has been handed to the context.
    void completed() {
        std::lock_guard lock(mutex_);
        if (--completing_ == 0) idle_.notify_all();
    }

    /// Claims every waiter not claimed yet and destroys its handler, once no completion is under way.
    void shutdown() {
        std::vector<std::shared_ptr<Waiter>> discarded;
        {
            std::unique_lock lock(mutex_);
            shut_down_ = true;
            for (auto& [_, waiter] : waiters_)
                if (!waiter->claimed.exchange(true)) discarded.push_back(std::move(waiter));
            waiters_.clear();
            // Only completions on other threads can be under way here, each a few instructions
            // from its end; one on this thread finished before its caller went on.
            idle_.wait(lock, [&] { return completing_ == 0; });
        }
        for (auto& waiter : discarded) {
            for (auto* event : waiter->events) event->erase(waiter.get());
            waiter->discard();
        }
    }

    std::mutex mutex_;
    std::condition_variable idle_;
    bool shut_down_ = false;
    std::size_t completing_ = 0;  // claimed completions not yet handed to the context
    std::unordered_map<const Waiter*, std::shared_ptr<Waiter>> waiters_;
};

class WaitRegistryService : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;

    explicit WaitRegistryService(asio::execution_context& context) : asio::execution_context::service(context) {}

    const std::shared_ptr<WaitRegistry> registry = std::make_shared<WaitRegistry>();

private:
    void shutdown() override { registry->shutdown(); }
};

void Waiter::settle(const Event* already_out, bool aborted) {
    const std::shared_ptr<WaitRegistry> counted = registry;  // this waiter may be gone once its completion runs
    if (!counted->claim_for_completion(*this)) return;
    for (auto* event : events)
        if (event != already_out) event->erase(this);
    try {
        complete(aborted);
    } catch (...) {
        // Its executor took no work (out of memory): the handler went with the refused work,
        // ending its task, whose joiner sees it dropped. The party that woke it did what it
        // meant to, and the others it wakes are still woken.
        try {
            std::rethrow_exception(std::current_exception());
        } catch (const std::exception& e) {
            KV_ERROR("korvane::runtime", "A woken task could not be resumed and was dropped: {}", e.what());
        } catch (...) {
            KV_ERROR("korvane::runtime", "A woken task could not be resumed and was dropped");
        }
    }
    counted->completed();
}

namespace {

template <class Handler>
class WaiterFor final : public Waiter {
public:
    explicit WaiterFor(Handler handler)
        : handler_(std::move(handler)),
          work_(asio::prefer(asio::get_associated_executor(*handler_), asio::execution::outstanding_work.tracked)) {}

    asio::any_io_executor executor() const { return work_; }
    Handler& handler() { return *handler_; }

    // The handler and the work it keeps go with the completion: once it is handed to the
    // context, this waiter holds nothing of the context, so the last reference to it may go
    // anywhere, at any time (a notifier's list of those it woke), the context freed or not.
    void complete(bool aborted) override {
        Handler handler = std::move(*handler_);
        handler_.reset();
        asio::any_io_executor work = std::move(work_);
        const asio::any_io_executor target = work;
        asio::post(target, [handler = std::move(handler), work = std::move(work), aborted]() mutable {
            finish(std::move(handler), aborted);
        });
    }

    void discard() override {
        auto slot = asio::get_associated_cancellation_slot(*handler_);
        if (slot.is_connected()) slot.clear();
        handler_.reset();
        work_ = {};
    }

private:
    static void finish(Handler handler, bool aborted) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.clear();
        std::move(handler)(aborted ? boost::system::error_code(asio::error::operation_aborted)
                                   : boost::system::error_code());
    }

    std::optional<Handler> handler_;
    asio::any_io_executor work_;
};

struct CancelWait {
    std::weak_ptr<Waiter> waiter;
    void operator()(asio::cancellation_type_t type) {
        if (type == asio::cancellation_type::none) return;
        if (auto w = waiter.lock()) w->settle(nullptr, true);
    }
};

struct InitiateWait {
    std::span<Event* const> events;
    std::span<const std::uint64_t> tickets;

    template <class Handler>
    void operator()(Handler&& handler) const {
        auto waiter = std::make_shared<WaiterFor<std::decay_t<Handler>>>(std::forward<Handler>(handler));
        waiter->events.assign(events.begin(), events.end());
        auto& context = asio::query(waiter->executor(), asio::execution::context);
        waiter->registry = asio::use_service<WaitRegistryService>(context).registry;
        waiter->registry->add(waiter);
        auto slot = asio::get_associated_cancellation_slot(waiter->handler());
        if (slot.is_connected()) slot.template emplace<CancelWait>(CancelWait{waiter});
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (!events[i]->enlist(waiter, tickets[i])) {
                waiter->settle(nullptr, false);
                return;
            }
        }
    }
};

}  // namespace

Event::~Event() = default;

bool Event::enlist(const std::shared_ptr<Waiter>& waiter, std::uint64_t ticket) {
    // Counted before the generation is read, so a notifier that bumps the generation after
    // this read is sure to see a waiter and take the lock.
    waiting_.fetch_add(1, std::memory_order_seq_cst);
    std::lock_guard lock(mutex_);
    if (generation_.load(std::memory_order_seq_cst) != ticket) {
        waiting_.fetch_sub(1, std::memory_order_seq_cst);
        return false;
    }
    if (waiter->claimed.load(std::memory_order_seq_cst)) {  // completed by another event already
        waiting_.fetch_sub(1, std::memory_order_seq_cst);
        return true;
    }
    waiters_.push_back(waiter);
    return true;
}

void Event::erase(const Waiter* waiter) {
    std::lock_guard lock(mutex_);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
        if (it->get() == waiter) {
            *it = std::move(waiters_.back());
            waiters_.pop_back();
            waiting_.fetch_sub(1, std::memory_order_seq_cst);
            return;
        }
    }
}

void Event::notify_all() {
    generation_.fetch_add(1, std::memory_order_seq_cst);
    if (waiting_.load(std::memory_order_seq_cst) == 0) return;
    std::vector<std::shared_ptr<Waiter>> woken;
    {
        std::lock_guard lock(mutex_);
        woken.swap(waiters_);
        waiting_.fetch_sub(woken.size(), std::memory_order_seq_cst);
    }
    for (auto& waiter : woken) waiter->settle(this, false);
}

asio::awaitable<void> Event::wait(std::uint64_t ticket) {
    Event* self = this;
    co_await wait_any(std::span<Event* const>(&self, 1), std::span<const std::uint64_t>(&ticket, 1));
}

asio::awaitable<void> wait_any(std::span<Event* const> events, std::span<const std::uint64_t> tickets) {
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i]->prepare() != tickets[i]) co_return;
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(
        InitiateWait{events, tickets}, asio::use_awaitable);
    // Woken, but the task may have lost a race (a timeout, a selection) meanwhile: report the
    // cancellation rather than let the caller go on and take what it was woken for.
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)
        throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace base::async::detail
