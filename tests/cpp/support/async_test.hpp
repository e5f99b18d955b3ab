#pragma once
// Running coroutines to completion in tests.
//
// AsyncRunner keeps one io_context for a test, so pooled connections opened by one run can be
// reused by the next (declare it before the clients that use it: they must not outlive it).
// run_async does a single run on a fresh io_context. A watchdog ends a run that takes longer
// than `limit` with an exception, so a test that would hang fails instead; what that run left
// behind ends with it, and the runner's later runs go on a fresh io_context.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace korvane_test {

/// How long the tests' clients wait for a mock before they give up, each request, connection and
/// look-up: on a loaded machine only a hang reaches it (connector_test::patient_rest_options).
inline constexpr std::chrono::seconds patience{60};
/// How long a run may take before its watchdog ends it: longer than a placement and its look-up
/// together at the tests' patience, and the body read after them, so that a client's own bounds
/// end a hang of a mock before the watchdog does.
inline constexpr std::chrono::seconds run_limit = 3 * patience;

class AsyncRunner {
public:
    /// Runs `task` on this runner's io_context with `threads` threads until it completes.
    template <class T>
    T run(boost::asio::awaitable<T> task, std::size_t threads = 1, std::chrono::nanoseconds limit = run_limit) {
        Context& io = *io_;
        io.restart();
        std::optional<T> result;
        std::exception_ptr failure;
        bool timed_out = false;
        boost::asio::steady_timer watchdog(io, limit);
        watchdog.async_wait([&](boost::system::error_code ec) {
            if (!ec) {
                timed_out = true;
                io.stop();
            }
        });
        boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
            failure = e;
            if (!e) result.emplace(std::move(value));
            watchdog.cancel();
        });
        std::vector<std::thread> extra;
        for (std::size_t i = 1; i < threads; ++i) extra.emplace_back([&] { io.run(); });
        io.run();
        for (auto& t : extra) t.join();
        if (timed_out) {
            // The task stopped where the watchdog found it and may refer to what its test is about
            // to let go: it ends now, with everything else left on this io_context, never resumed.
            // The context itself stays until the runner goes, for what was made on it.
            io.shutdown();
            retired_.push_back(std::exchange(io_, std::make_unique<Context>()));
            throw std::runtime_error("the coroutine did not finish in time");
        }
        if (failure) std::rethrow_exception(failure);
        return std::move(*result);
    }

    /// The io_context of the next run (a fresh one after a run its watchdog ended).
    boost::asio::io_context& io() { return *io_; }

    /// Whether a run was ended by its watchdog: what was made on io() before is bound to a
    /// context that no longer runs.
    bool overran() const { return !retired_.empty(); }

private:
    /// An io_context whose pending work can be ended while the objects made on it live on.
    struct Context : boost::asio::io_context {
        using boost::asio::io_context::shutdown;
    };

    std::vector<std::unique_ptr<Context>> retired_;
    std::unique_ptr<Context> io_ = std::make_unique<Context>();
};

/// The end of a task started on a WorkerThread, handed over under a mutex (a hand-over that
/// ThreadSanitizer sees, unlike std::future's), with std::future's wait_for and get.
template <class T>
class Ending {
public:
    std::future_status wait_for(std::chrono::nanoseconds limit) const {
        std::unique_lock lock(state_->mutex);
        return state_->ended.wait_for(lock, limit, [&] { return state_->done; }) ? std::future_status::ready
                                                                                  : std::future_status::timeout;
    }

    T get() const {
        std::unique_lock lock(state_->mutex);
        state_->ended.wait(lock, [&] { return state_->done; });
        if (state_->error) std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
    }

    template <class... Value>
    void set(std::exception_ptr error, Value&&... value) const {
        std::lock_guard lock(state_->mutex);
        state_->error = error;
        if constexpr (sizeof...(Value) > 0)
            if (!error) state_->value.emplace(std::forward<Value>(value)...);
        state_->done = true;
        state_->ended.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::exception_ptr error;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

/// An io_context run by a thread of its own until it is destroyed: one worker of a test.
class WorkerThread {
public:
    WorkerThread() : thread_([this] { io_.run(); }) {}
    ~WorkerThread() {
        work_.reset();
        thread_.join();
    }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    boost::asio::io_context& io() { return io_; }

    /// Starts `task` here; what it gives says when it has ended and how. `slot` is where its
    /// cancellation comes from.
    template <class T>
    Ending<T> start(boost::asio::awaitable<T> task, boost::asio::cancellation_slot slot = {}) {
        Ending<T> ending;
        boost::asio::co_spawn(io_, std::move(task),
                              boost::asio::bind_cancellation_slot(slot, [ending](std::exception_ptr e, auto... value) {
                                  ending.set(e, std::move(value)...);
                              }));
        return ending;
    }

    /// Returns once everything posted here before the call has run. (A mutex, not a future: the
    /// hand-over is then one ThreadSanitizer sees, so what the thread did before is ordered
    /// before what the caller does next.)
    void drain() {
        std::mutex mutex;
        std::condition_variable changed;
        bool drained = false;
        boost::asio::post(io_, [&] {
            std::lock_guard lock(mutex);
            drained = true;
            changed.notify_one();
        });
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return drained; });
    }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
    std::thread thread_;
};


template <class T>
T run_async(boost::asio::awaitable<T> task, std::size_t threads = 1, std::chrono::nanoseconds limit = run_limit) {
    AsyncRunner runner;
    return runner.run(std::move(task), threads, limit);
}

/// A gate one thread waits at until another opens it (a mutex, so that ThreadSanitizer sees the
/// hand-over). It opens however its test goes: once the test has failed (every gate alive then,
/// and every one made later in that test), once the test server whose handler waits at it has
/// ended that handler's test (MockHttpsServer::end_handling), and when it is destroyed.
class Gate {
public:
    Gate();
    ~Gate();
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    void open();
    /// Waits until the gate opens or `limit` has passed; whether it opened. In a test server's
    /// handler the server answers its other requests meanwhile.
    bool wait(std::chrono::nanoseconds limit = patience);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    std::size_t waiting_ = 0;
};

}  // namespace korvane_test
