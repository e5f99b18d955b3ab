#pragma once
// Running coroutines to completion in tests.
//
// AsyncRunner keeps one io_context for a test, so pooled connections opened by one run can be
// reused by the next (declare it before the clients that use it: they must not outlive it).
// run_async does a single run on a fresh io_context. A watchdog ends a run that takes longer
// than `limit` with an exception, so a test that would hang fails instead.
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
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

template <class T>
T run_async(boost::asio::awaitable<T> task, std::size_t threads = 1,
            std::chrono::seconds limit = std::chrono::seconds(60)) {
    AsyncRunner runner;
    return runner.run(std::move(task), threads, limit);
}

}  // namespace korvane_test
