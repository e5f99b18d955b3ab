// An order beside a busy worker: a request sent from one scheduler worker while the pool's only
// idle connection belongs to another worker, which is either free or busy for 300 ms in one
// synchronous handler (native code that does not return to its event loop). The time is the
// request's own, measured inside its task; "connections" counts the connections opened per order.
// Placed: the order's task is placed by the scheduler, as a caller's request is, while the worker
// its last request ran on is busy so; the time runs from the spawn to the answer.
#include <chrono>
#include <future>
#include <thread>
#include <utility>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/async/scheduler.hpp"
#include "support/mock_https_server.hpp"
#include "support/scheduler_workers.hpp"
#include "support/tls_test_ca.hpp"
#include "zv_core/client/http/http_client.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace zv_core::client::http;
using base::async::Executor;
using base::async::Task;
using korvane_test::MockHttpsServer;
using Clock = std::chrono::steady_clock;

Request get(const std::string& url) {
    Request r;
    r.url = boost::urls::url(url);
    r.headers = {{"Connection", "keep-alive"}, {"X-BAPI-API-KEY", "bench"}};
    return r;
}

/// Runs `task` on `executor` (one worker's context) and waits for its end from this thread.
template <class T>
T run_on(const Executor& executor, Task<T> task) {
    std::promise<T> end;
    asio::co_spawn(executor, std::move(task), [&](std::exception_ptr error, T value) {
        if (error) end.set_exception(error);
        else end.set_value(std::move(value));
    });
    return end.get_future().get();
}

/// One send, timed from inside its task: what it took, or a negative time when it failed.
Task<Clock::duration> timed_send(const HttpClient& client, std::string url) {
    const auto start = Clock::now();
    auto response = co_await client.send(get(url));
    const auto took = Clock::now() - start;
    co_return response && response->status == 200 ? took : -took;
}

/// Holds `executor`'s worker in one synchronous 300 ms handler and returns once the handler is
/// 30 ms in, so that what comes next finds the worker well into it; the future is its end.
std::future<void> hold_worker(const Executor& executor) {
    auto started = std::make_shared<std::promise<void>>();
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> end = ended->get_future();
    std::future<void> start = started->get_future();
    asio::post(executor, [started, ended] {
        started->set_value();
        const auto until = Clock::now() + 300ms;
        while (Clock::now() < until) {
        }
        ended->set_value();
    });
    start.wait();
    std::this_thread::sleep_for(30ms);
    return end;
}

// Counts one order's time into the run; false, with the run ended by the error, if it failed.
bool count_order(benchmark::State& state, Clock::duration took, std::size_t& orders) {
    if (took < Clock::duration::zero()) {
        state.SkipWithError("the order failed");
        return false;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    ++orders;
    return true;
}

// New connections per order: 0 when each order found the idle one.
void count_connections(benchmark::State& state, const MockHttpsServer& server, std::size_t orders) {
    state.counters["connections"] = orders ? static_cast<double>(server.connections_accepted()) / orders : 0;
}

void run_orders(benchmark::State& state, bool lender_busy) {
    korvane_test::trust_test_ca();
    MockHttpsServer server;
    base::async::Scheduler scheduler(2);
    const auto workers = korvane_test::distinct_workers(scheduler, 2);
    const Executor& lender = workers[0];
    const Executor& borrower = workers[1];
    if (&asio::query(lender, asio::execution::context) == &asio::query(borrower, asio::execution::context)) {
        state.SkipWithError("both executors run on one worker");
        return;
    }
    const auto url = server.url("/v5/order/create");
    std::size_t orders = 0;
    for (auto _ : state) {
        auto client = HttpClient::create({.connect_to = zv_core::client::ConnectToMap{}});
        if (!client) {
            state.SkipWithError(client.error().message().c_str());
            break;
        }
        // The pool's one idle connection, opened on the lender's worker.
        if (run_on(lender, timed_send(*client, url)) < Clock::duration::zero()) {
            state.SkipWithError("the lender's request failed");
            break;
        }
        std::future<void> busy_ended;
        if (lender_busy) busy_ended = hold_worker(lender);  // the order comes while the lender is held
        const auto took = run_on(borrower, timed_send(*client, url));
        if (busy_ended.valid()) busy_ended.wait();
        if (!count_order(state, took, orders)) break;
    }
    count_connections(state, server, orders);
}

/// One send from a task the scheduler places: the time from its spawn to its answer.
Clock::duration placed_send(base::async::Scheduler& scheduler, const HttpClient& client, const std::string& url) {
    const auto start = Clock::now();
    const auto took = scheduler.block_on(timed_send(client, url));
    return took < Clock::duration::zero() ? took : Clock::now() - start;
}

void BM_PlacedOrderBesideBusyWorker(benchmark::State& state) {
    korvane_test::trust_test_ca();
    MockHttpsServer server;
    base::async::Scheduler scheduler(2);
    const auto url = server.url("/v5/order/create");
    std::size_t orders = 0;
    for (auto _ : state) {
        auto client = HttpClient::create({.connect_to = zv_core::client::ConnectToMap{}});
        if (!client) {
            state.SkipWithError(client.error().message().c_str());
            break;
        }
        // The last request, placed by the scheduler: its worker keeps the idle connection.
        auto last = scheduler.block_on([](const HttpClient& client, std::string url) -> Task<std::pair<Clock::duration, Executor>> {
            auto took = co_await timed_send(client, std::move(url));
            co_return std::pair{took, Executor(co_await asio::this_coro::executor)};
        }(*client, url));
        if (last.first < Clock::duration::zero()) {
            state.SkipWithError("the first request failed");
            break;
        }
        std::this_thread::sleep_for(2ms);  // its task has unwound
        std::future<void> busy_ended = hold_worker(last.second);  // the order comes while that worker is held
        const auto took = placed_send(scheduler, *client, url);
        busy_ended.wait();
        if (!count_order(state, took, orders)) break;
    }
    count_connections(state, server, orders);
}

void BM_OrderBesideFreeWorker(benchmark::State& state) { run_orders(state, false); }
void BM_OrderBesideBusyWorker(benchmark::State& state) { run_orders(state, true); }

}  // namespace

BENCHMARK(BM_OrderBesideFreeWorker)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrderBesideBusyWorker)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlacedOrderBesideBusyWorker)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
