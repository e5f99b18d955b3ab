#pragma once
// The task scheduler: worker threads, each running an io_context of its own. A task is placed
// on one worker when it is spawned (the one running the fewest tasks, the first of equals) and
// stays there: its timers, socket reads, channel wake-ups and strand hops all complete on that
// thread, so they cost no wake-up of another core. Work crosses threads only where one task
// hands something to a task on another worker, for one wake-up. Different tasks run in parallel
// on different workers; a task that blocks its thread holds up the tasks of that worker only.
//
//     auto handle = base::async::spawn(fetch_price());      // starts at once
//     double price = co_await handle.join();                // in another task
//     double same = base::async::block_on(fetch_price());   // from a plain thread
//
// An exception that escapes a task ends that task only. It is handed to whoever joins the
// task; when nobody can (the handle is gone) it is logged at ERROR under "korvane::runtime".
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/async/event.hpp"
#include "base/async/handler_stamp.hpp"
#include "base/result.hpp"

namespace base::async {

using Executor = boost::asio::any_io_executor;
template <class T = void>
using Task = boost::asio::awaitable<T>;

template <class T>
class JoinHandle;

namespace detail {

/// Logs an exception that escaped a task and that nobody can observe any more.
void log_task_failure(std::exception_ptr error);

// Where a task leaves its end: a value or the exception that escaped it.
class JoinStateBase {
public:
    virtual ~JoinStateBase() = default;

    void fail(std::exception_ptr error);
    /// The task was destroyed before it finished (its scheduler shut down).
    void abandon();
    /// The handle is gone: an exception nobody took is logged.
    void release_handle();
    bool finished() const;
    void wait_blocking();
    Event& finished_event() { return finished_; }

protected:
    // With `mutex_` held: rethrows what escaped the task, marking it observed.
    void rethrow_if_failed();
    // With `mutex_` held; call notify() once the lock is released.
    void complete_locked() { done_ = true; }
    void notify();

    mutable std::mutex mutex_;

private:
    std::condition_variable cv_;
    Event finished_;
    bool done_ = false;
    bool handle_alive_ = true;
    bool observed_ = false;
    std::exception_ptr error_;
};

template <class T>
class JoinState final : public JoinStateBase {
public:
    void succeed(T value) {
        {
            std::lock_guard lock(mutex_);
            value_.emplace(std::move(value));
            complete_locked();
        }
        notify();
    }

    /// The task's value, or what escaped it; once.
    T take() {
        std::lock_guard lock(mutex_);
        rethrow_if_failed();
        if (!value_) stop("the result of a task was taken twice");
        T out = std::move(*value_);
        value_.reset();
        return out;
    }

private:
    std::optional<T> value_;
};

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;

// Moved into the task's frame: if the frame is destroyed before the task ends, the joiner learns.
class AbandonGuard {
public:
    explicit AbandonGuard(std::shared_ptr<JoinStateBase> state) : state_(std::move(state)) {}
    AbandonGuard(AbandonGuard&& other) noexcept : state_(std::move(other.state_)) {}
    AbandonGuard& operator=(AbandonGuard&&) = delete;
    ~AbandonGuard() {
        if (state_) state_->abandon();
    }

private:
    std::shared_ptr<JoinStateBase> state_;
};

template <class T>
Task<void> run_joined(Task<T> task, std::shared_ptr<JoinState<Stored<T>>> state, AbandonGuard) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->succeed(Unit{});
        } else {
            state->succeed(co_await std::move(task));
        }
    } catch (...) {
        state->fail(std::current_exception());
    }
}

}  // namespace detail

class Scheduler {
public:
    /// Starts `threads` workers (0: one per hardware thread). A worker counts as held once one
    /// of its handlers has run `held_after` (see HandlerStamp::held()), by `clock`; tests whose
    /// machine may stall a thread for longer than `kHeldHandler` give a longer one, and tests of
    /// placement over time a clock of their own.
    explicit Scheduler(std::size_t threads = 0, std::chrono::nanoseconds held_after = kHeldHandler,
                       HandlerStamp::Clock clock = HandlerStamp::clock_ns);
    /// Shuts down (see shutdown()).
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    /// The process-wide scheduler, started on first use with the default number of workers. A
    /// child forked after it started has none of its workers: its first use starts its own.
    static Scheduler& global();
    /// The process-wide scheduler if anything in this process has started it, else null (starts
    /// nothing; null in a child forked after it started, until the child starts its own).
    static Scheduler* global_if_started();
    /// The scheduler whose worker runs the calling thread, or null.
    static Scheduler* current();

    /// The calling worker's executor, or else the one the next spawned task would get.
    Executor executor() const;
    std::size_t worker_count() const;

    /// Starts `task` on the worker running the fewest tasks. Dropping the handle detaches it.
    template <class T>
    JoinHandle<T> spawn(Task<T> task);

    /// Runs `task` to its end and returns its value (or rethrows what escaped it). For
    /// threads outside every scheduler; stops when called from a worker thread.
    template <class T>
    T block_on(Task<T> task);

    /// Stops the workers, joins them and destroys every task still pending (their channel ends are released, their
    /// joiners see them abandoned) and all work that destruction queues, before any context is freed. Idempotent; tasks
    /// spawned once the workers are joined are dropped. Call from a thread that is not one of this scheduler's workers.
    void shutdown();

    /// For the process's very end: every worker leaves its handler and runs nothing more, and
    /// nothing is destroyed (tasks pending stay so, for good). Whether all had left by `deadline`.
    /// Their threads do not end (nor run their thread-local destructors) until shutdown(), so that
    /// none ends beside the process's exit handlers.
    bool stop_where_they_stand(std::chrono::steady_clock::time_point deadline);

private:
    void launch(Task<void> task);
    static void ensure_not_in_worker(const char* operation);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// The end of a spawned task.
template <class T>
class JoinHandle {
public:
    JoinHandle(JoinHandle&&) noexcept = default;
    JoinHandle& operator=(JoinHandle&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~JoinHandle() { release(); }

    bool is_finished() const { return state_->finished(); }

    /// Waits for the task's end; yields its value or rethrows what escaped it. Once.
    Task<T> join() {
        auto& finished = state_->finished_event();
        for (;;) {
            auto ticket = finished.prepare();
            if (state_->finished()) break;
            co_await finished.wait(ticket);
        }
        if constexpr (std::is_void_v<T>) {
            state_->take();
        } else {
            co_return state_->take();
        }
    }

private:
    friend class Scheduler;
    explicit JoinHandle(std::shared_ptr<detail::JoinState<detail::Stored<T>>> state) : state_(std::move(state)) {}

    T wait_blocking() {
        state_->wait_blocking();
        if constexpr (std::is_void_v<T>) {
            state_->take();
        } else {
            return state_->take();
        }
    }

    void release() {
        if (state_) state_->release_handle();
        state_.reset();
    }

    std::shared_ptr<detail::JoinState<detail::Stored<T>>> state_;
};

template <class T>
JoinHandle<T> Scheduler::spawn(Task<T> task) {
    auto state = std::make_shared<detail::JoinState<detail::Stored<T>>>();
    launch(detail::run_joined<T>(std::move(task), state, detail::AbandonGuard(state)));
    return JoinHandle<T>(std::move(state));
}

template <class T>
T Scheduler::block_on(Task<T> task) {
    ensure_not_in_worker("block_on");
    return spawn(std::move(task)).wait_blocking();
}

/// Where the scheduler worker that runs `context` publishes how long it has been in its current
/// handler (see handler_stamp.hpp); null for a context that no scheduler worker runs. The stamp
/// lasts as long as the context.
const HandlerStamp* worker_stamp(boost::asio::execution_context& context);

/// Spawns on the scheduler of the calling worker thread, else on the global scheduler.
template <class T>
JoinHandle<T> spawn(Task<T> task) {
    auto* scheduler = Scheduler::current();
    return (scheduler ? *scheduler : Scheduler::global()).spawn(std::move(task));
}

/// Runs `task` on the global scheduler and waits for it; see Scheduler::block_on.
template <class T>
T block_on(Task<T> task) {
    return Scheduler::global().block_on(std::move(task));
}

}  // namespace base::async
