#pragma once
// Running coroutines to completion in tests.
//
// AsyncRunner keeps one io_context for a test, so pooled connections opened by one run can be
// reused by the next (declare it before the clients that use it: they must not outlive it).
// run_async does a single run on a fresh io_context. A watchdog ends a run that takes longer
// than `limit` with an exception, so a test that would hang fails instead.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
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

class AsyncRunner {
public:
    /// Runs `task` on this runner's io_context with `threads` threads until it completes.
    template <class T>
    T run(boost::asio::awaitable<T> task, std::size_t threads = 1, std::chrono::seconds limit = std::chrono::seconds(60)) {
        io_.restart();
        std::optional<T> result;
        std::exception_ptr failure;
        bool timed_out = false;
        boost::asio::steady_timer watchdog(io_, limit);
        watchdog.async_wait([&](boost::system::error_code ec) {
            if (!ec) {
                timed_out = true;
                io_.stop();
            }
        });
        boost::asio::co_spawn(io_, std::move(task), [&](std::exception_ptr e, T value) {
            failure = e;
            if (!e) result.emplace(std::move(value));
            watchdog.cancel();
        });
        std::vector<std::thread> extra;
        for (std::size_t i = 1; i < threads; ++i) extra.emplace_back([&] { io_.run(); });
        io_.run();
        for (auto& t : extra) t.join();
        if (timed_out) throw std::runtime_error("the coroutine did not finish in time");
        if (failure) std::rethrow_exception(failure);
        return std::move(*result);
    }

    boost::asio::io_context& io() { return io_; }

private:
    boost::asio::io_context io_;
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
T run_async(boost::asio::awaitable<T> task, std::size_t threads = 1,
            std::chrono::seconds limit = std::chrono::seconds(60)) {
    AsyncRunner runner;
    return runner.run(std::move(task), threads, limit);
}

/// A gate one thread waits at until another opens it (a mutex, so that ThreadSanitizer sees the
/// hand-over).
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

}  // namespace korvane_test
