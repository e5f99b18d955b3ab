#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/async/driven_context.hpp"
#include "base/async/scheduler.hpp"
#include "support/async_test.hpp"
#include "support/mock_https_server.hpp"
#include "support/scheduler_workers.hpp"
#include "support/tls_test_ca.hpp"
#include "zv_core/client/http/http_client.hpp"

namespace {

namespace asio = boost::asio;
using namespace zv_core::client::http;
using korvane_test::MockHttpsServer;
using korvane_test::MockReply;
using korvane_test::RecordedRequest;
using zv_core::client::ConnectToMap;
using Outcome = base::Result<Response, TransportError>;
using namespace std::chrono_literals;

Request make_request(Method method, const std::string& url, Headers headers = {},
                     std::optional<std::string> body = std::nullopt) {
    Request r;
    r.method = method;
    r.url = boost::urls::url(url);
    r.headers = std::move(headers);
    r.body = std::move(body);
    return r;
}

class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }

    static HttpClient make_client(ClientOptions options = {}) {
        if (!options.connect_to) options.connect_to = ConnectToMap{};  // ignore the caller's environment
        auto client = HttpClient::create(std::move(options));
        if (!client) throw std::runtime_error(client.error().message());
        return *client;
    }

    static ConnectToMap redirect(const MockHttpsServer& server, const std::string& host, std::uint16_t port = 443) {
        return *ConnectToMap::parse(server.connect_to(host, port));
    }

    Outcome send(const HttpClient& client, Request request) { return runner_.run(client.send(std::move(request))); }

    // Declared first, so it outlives the clients of a test.
    korvane_test::AsyncRunner runner_;
};

// ---- round trip and connection reuse ------------------------------------------------------

TEST_F(HttpClientTest, EveryMethodCarriesHeadersInOrderAndBody) {
    MockHttpsServer server([](const RecordedRequest& r) {
        MockReply reply = MockReply::text(201, "echo:" + r.body);
        reply.headers = {{"X-Seen", "1"}, {"x-seen", "2"}, {"Content-Type", "text/plain"}};
        return reply;
    });
    auto client = make_client();
    const Method methods[] = {Method::Get, Method::Post, Method::Put, Method::Delete, Method::Patch};
    for (Method m : methods) {
        auto body = m == Method::Get ? std::nullopt : std::optional<std::string>("{\"qty\":\"1\"}");
        auto response = send(client, make_request(m, server.url("/v5/order?category=linear&symbol=BTCUSDT"),
                                                  {{"X-Sign", "abc"}, {"X-Dup", "1"}, {"X-Dup", "2"}}, body));
        ASSERT_TRUE(response) << method_name(m) << ": " << response.error().to_string();
        EXPECT_EQ(response->status, 201);
        EXPECT_EQ(response->reason, "Created");
        EXPECT_EQ(response->body, "echo:" + body.value_or(""));
        const Headers expected_tail{{"X-Seen", "1"}, {"x-seen", "2"}, {"Content-Type", "text/plain"}};
        ASSERT_GE(response->headers.size(), 3u);
        EXPECT_EQ(Headers(response->headers.begin(), response->headers.begin() + 3), expected_tail);
    }

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), std::size(methods));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const auto& r = seen[i];
        EXPECT_EQ(r.method, method_name(methods[i]));
        EXPECT_EQ(r.target, "/v5/order?category=linear&symbol=BTCUSDT");
        EXPECT_EQ(r.header("host"), fmt::format("localhost:{}", server.port()));
        Headers custom;
        for (const auto& h : r.headers)
            if (h.first.starts_with("X-")) custom.push_back(h);
        EXPECT_EQ(custom, (Headers{{"X-Sign", "abc"}, {"X-Dup", "1"}, {"X-Dup", "2"}}));
        EXPECT_EQ(r.header("content-length"),
                  methods[i] == Method::Get ? std::nullopt : std::optional<std::string_view>("11"));
        EXPECT_EQ(r.server_name, "localhost");
    }
    EXPECT_EQ(server.connections_accepted(), 1u) << "all requests share one keep-alive connection";
}

TEST_F(HttpClientTest, PlainHttpAndIpAddressHostsWork) {
    MockHttpsServer plain(nullptr, {.tls = false});
    MockHttpsServer tls;
    auto client = make_client();
    for (const auto& url : {plain.url("/a"), plain.url("/b", "127.0.0.1"), tls.url("/c", "127.0.0.1")}) {
        auto response = send(client, make_request(Method::Get, url));
        ASSERT_TRUE(response) << url << ": " << response.error().to_string();
        EXPECT_EQ(response->body, "ok");
    }
    EXPECT_EQ(tls.requests().at(0).server_name, "") << "IP literals are not sent as SNI";
    EXPECT_EQ(plain.connections_accepted(), 2u) << "localhost and 127.0.0.1 are different pool keys";
}

TEST_F(HttpClientTest, IdleConnectionsExpire) {
    struct Case {
        std::chrono::seconds idle;
        std::size_t connections;
    };
    for (auto c : {Case{30s, 1}, Case{61s, 2}}) {
        MockHttpsServer server;
        auto now = std::chrono::steady_clock::now();
        auto client = make_client({.idle_timeout = 60s, .clock = [&] { return now; }});
        ASSERT_TRUE(send(client, make_request(Method::Get, server.url())));
        now += c.idle;
        ASSERT_TRUE(send(client, make_request(Method::Get, server.url())));
        EXPECT_EQ(server.connections_accepted(), c.connections) << "idle for " << c.idle.count() << " s";
    }
}

TEST_F(HttpClientTest, KeepsAtMostTheIdleLimitPerHost) {
    MockHttpsServer server;
    auto client = make_client({.max_idle_per_host = 2});
    runner_.run([&]() -> asio::awaitable<int> {
        std::vector<PendingResponse> open;  // heads received, connections still busy
        for (int i = 0; i < 5; ++i) open.push_back(std::move(*co_await client.start(make_request(Method::Get, server.url()))));
        for (auto& p : open) {
            EXPECT_EQ(p.status(), 200);
            EXPECT_EQ(find_header(p.headers(), "content-length"), "2");
            auto whole = co_await p.read_body();
            EXPECT_TRUE(whole && whole->body == "ok");
        }
        co_return 0;
    }());
    EXPECT_EQ(server.connections_accepted(), 5u);
    EXPECT_EQ(client.idle_connections(), 2u);
}

TEST_F(HttpClientTest, ConcurrentRequestsFromManyThreadsShareTheClient) {
    MockHttpsServer server([](const RecordedRequest& r) { return MockReply::text(200, r.target); }, {.threads = 4});
    auto client = make_client();
    const int n = 40;
    std::vector<std::string> bodies(n);
    auto& io = runner_.io();
    io.restart();
    auto strand = asio::make_strand(io);
    asio::steady_timer watchdog(strand, 60s);
    watchdog.async_wait([&](boost::system::error_code ec) {
        if (!ec) io.stop();
    });
    std::atomic<int> left = n;
    for (int i = 0; i < n; ++i)
        asio::co_spawn(io, [&, i]() -> asio::awaitable<void> {
            auto r = co_await client.send(make_request(Method::Get, server.url("/n/" + std::to_string(i))));
            bodies[i] = r ? r->body : r.error().to_string();
            if (--left == 0) asio::post(strand, [&] { watchdog.cancel(); });
        }, asio::detached);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) threads.emplace_back([&] { io.run(); });
    io.run();
    for (auto& t : threads) t.join();
    ASSERT_EQ(left, 0) << "requests did not finish";
    for (int i = 0; i < n; ++i) EXPECT_EQ(bodies[i], "/n/" + std::to_string(i));
    // The server counts a response once its write completes, which may be after the client read it.
    EXPECT_TRUE(server.wait_until([&](const MockHttpsServer& s) { return s.requests_served() == static_cast<std::size_t>(n); }))
        << server.requests_served();
}

// ---- one pool for every task and worker ---------------------------------------------------

// A handler that holds every answer until `parties` requests wait at once (or 10 s pass), so
// requests meant to be in flight together are; requests that were to share one connection never
// all arrive. Each answer is the request's target.
korvane_test::MockHandler rendezvous(std::size_t parties) {
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::size_t arrived = 0;
    };
    return [parties, state = std::make_shared<State>()](const RecordedRequest& request) {
        std::unique_lock lock(state->mutex);
        const std::size_t round_end = (state->arrived / parties + 1) * parties;
        ++state->arrived;
        state->cv.notify_all();
        state->cv.wait_for(lock, 10s, [&] { return state->arrived >= round_end; });
        return MockReply::text(200, request.target);
    };
}

using base::async::Scheduler;
using base::async::Task;

// Sends `n` requests at once, each from a task of its own, and waits for all.
std::vector<Outcome> send_together(Scheduler& scheduler, const HttpClient& client, const MockHttpsServer& server,
                                   std::size_t n) {
    std::vector<base::async::JoinHandle<Outcome>> tasks;
    for (std::size_t i = 0; i < n; ++i)
        tasks.push_back(scheduler.spawn(client.send(make_request(Method::Get, server.url("/r/" + std::to_string(i))))));
    return scheduler.block_on([&]() -> Task<std::vector<Outcome>> {
        std::vector<Outcome> out;
        for (auto& task : tasks) out.push_back(co_await task.join());
        co_return out;
    }());
}

// The connections these requests came on.
std::set<std::size_t> connections_of(const std::vector<RecordedRequest>& requests) {
    std::set<std::size_t> out;
    for (const auto& r : requests) out.insert(r.connection);
    return out;
}

TEST_F(HttpClientTest, RequestsFromAnyTaskOnAnyWorkerReuseOneIdleConnection) {
    // Each task is placed on the least busy of 16 workers, so separate tasks run on different
    // workers: a connection opened by one serves the others.
    struct Case {
        const char* name;
        std::function<void(Scheduler&, const std::function<Task<void>()>&)> run;  // runs 12 requests
    };
    const Case cases[] = {
        {"one task",
         [](Scheduler& scheduler, const auto& request) {
             scheduler.block_on([&]() -> Task<void> {
                 for (int i = 0; i < 12; ++i) co_await request();
             }());
         }},
        {"a task each, from outside the scheduler",
         [](Scheduler& scheduler, const auto& request) {
             for (int i = 0; i < 12; ++i) scheduler.block_on(request());
         }},
        {"a task each, spawned and joined by another task",
         [](Scheduler& scheduler, const auto& request) {
             scheduler.block_on([&]() -> Task<void> {
                 for (int i = 0; i < 12; ++i) co_await scheduler.spawn(request()).join();
             }());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MockHttpsServer server;
        Scheduler scheduler(16, korvane_test::stalls_never_hold);
        auto client = make_client();
        std::mutex mutex;
        std::set<std::thread::id> threads;
        std::vector<std::string> failures;
        c.run(scheduler, [&]() -> Task<void> {
            {
                std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
            }
            auto response = co_await client.send(make_request(Method::Get, server.url("/v5/market/time")));
            std::lock_guard lock(mutex);
            if (!response || response->body != "ok") failures.push_back(response ? response->body : response.error().to_string());
        });
        EXPECT_TRUE(failures.empty()) << failures.front();
        EXPECT_EQ(server.requests().size(), 12u);
        EXPECT_EQ(server.connections_accepted(), 1u) << "over " << threads.size() << " worker thread(s)";
        EXPECT_EQ(client.idle_connections(), 1u);
    }
}

TEST_F(HttpClientTest, ConcurrentRequestsGetAConnectionEachAndLaterOnesReuseThemAll) {
    // Eight requests in flight at once need eight connections, none lent to two of them; the
    // next eight, from other tasks on other workers, take those eight and open none.
    MockHttpsServer server(rendezvous(8), {.threads = 8});
    Scheduler scheduler(16, korvane_test::stalls_never_hold);
    auto client = make_client({.max_idle_per_host = 8});
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        auto responses = send_together(scheduler, client, server, 8);
        for (std::size_t i = 0; i < responses.size(); ++i) {
            ASSERT_TRUE(responses[i]) << responses[i].error().to_string();
            EXPECT_EQ(responses[i]->body, "/r/" + std::to_string(i)) << "each answer reaches its own request";
        }
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 8u * round);
        EXPECT_EQ(connections_of({requests.end() - 8, requests.end()}).size(), 8u) << "one connection per request";
        EXPECT_EQ(server.connections_accepted(), 8u);
        EXPECT_EQ(client.idle_connections(), 8u);
    }
}

TEST_F(HttpClientTest, AfterOneIdleConnectionExpiresOnlyItIsReplaced) {
    std::atomic<int> seconds = 0;
    const auto start = std::chrono::steady_clock::now();
    MockHttpsServer server(rendezvous(2), {.threads = 2});
    Scheduler scheduler(16, korvane_test::stalls_never_hold);
    auto client = make_client({.idle_timeout = 90s, .clock = [&] { return start + std::chrono::seconds(seconds.load()); }});

    ASSERT_EQ(send_together(scheduler, client, server, 2).size(), 2u);  // connections 1 and 2, idle since 0 s
    ASSERT_EQ(server.connections_accepted(), 2u);
    seconds = 50;
    server.set_handler(nullptr);
    ASSERT_TRUE(scheduler.block_on(client.send(make_request(Method::Get, server.url("/single")))));
    const std::size_t kept = server.requests().back().connection;  // idle since 50 s
    EXPECT_EQ(server.connections_accepted(), 2u) << "the single request took an idle connection";

    seconds = 100;  // the other one has been idle for 100 s: past the limit
    server.set_handler(rendezvous(2));
    for (const auto& response : send_together(scheduler, client, server, 2)) ASSERT_TRUE(response) << response.error().to_string();
    const auto requests = server.requests();
    EXPECT_EQ(connections_of({requests.end() - 2, requests.end()}), (std::set<std::size_t>{kept, 3}));
    EXPECT_EQ(server.connections_accepted(), 3u);
}

TEST_F(HttpClientTest, AContextThatShutsDownTakesItsIdleConnectionsOutOfThePool) {
    MockHttpsServer server;
    auto client = make_client();
    ASSERT_TRUE(korvane_test::run_async(client.send(make_request(Method::Get, server.url()))));  // its own io_context
    EXPECT_EQ(client.idle_connections(), 0u) << "the connection went with its context";
    EXPECT_TRUE(server.wait_until([](const auto& s) { return s.connections_closed() == 1; }));
    ASSERT_TRUE(send(client, make_request(Method::Get, server.url())));
    EXPECT_EQ(server.connections_accepted(), 2u);
    EXPECT_EQ(client.idle_connections(), 1u);
}

TEST_F(HttpClientTest, AClientAndAContextOfItsIdleConnectionEndedAtOnceOnTwoThreadsTouchNothingGone) {
    // A client's last holder and a context whose connection it pools go at the same moment on
    // two threads (a trader dropped on a worker as its event loop's context ends): whichever comes
    // first, the connection is closed once and nothing of the gone context is touched. The
    // client's end closes the idle connections of a context that lives on first (plain ones sort
    // before TLS ones), long enough for the other context to go meanwhile; the later side is held
    // back by a step that grows from round to round, over the whole window.
    MockHttpsServer server;
    MockHttpsServer plain(nullptr, {.tls = false});
    constexpr int kRounds = 150;
    constexpr int kPlainHosts = 24;
    std::string redirects;
    for (int host = 0; host < kPlainHosts; ++host)
        redirects += (host ? "," : "") + plain.connect_to(fmt::format("h{}.test", host), plain.port());
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        auto client = std::make_optional(make_client({.connect_to = *ConnectToMap::parse(redirects)}));
        for (int host = 0; host < kPlainHosts; ++host)
            ASSERT_TRUE(send(*client, make_request(Method::Get, plain.url("/", fmt::format("h{}.test", host)))));
        auto context = std::make_optional<korvane_test::AsyncRunner>();
        ASSERT_TRUE(context->run(client->send(make_request(Method::Get, server.url()))));
        ASSERT_EQ(client->idle_connections(), kPlainHosts + 1u);
        std::atomic<int> ready{0};
        auto in_step = [&](auto end, bool held) {
            return std::thread([&, end, held] {
                ready.fetch_add(1);
                while (ready.load() < 2) {
                }
                if (held) {
                    std::atomic<int> spin{0};
                    while (spin.fetch_add(1, std::memory_order_relaxed) < (round % 50) * 200) {
                    }
                }
                end();
            });
        };
        const bool client_first = round % 2 == 0;
        auto a = in_step([&] { client.reset(); }, !client_first);
        auto b = in_step([&] { context.reset(); }, client_first);
        a.join();
        b.join();
        runner_.run([]() -> Task<bool> { co_return true; }());  // the plain connections' closes
    }
    EXPECT_TRUE(server.wait_until([&](const auto& s) { return s.connections_closed() == kRounds; }))
        << server.connections_closed() << " of " << kRounds << " connections closed";
}

TEST_F(HttpClientTest, AnIdleConnectionOfAStoppedContextIsNotLent) {
    // A context whose run ended (not shut down yet) runs no I/O: a request made elsewhere that
    // took its idle connection would wait for ever.
    MockHttpsServer server;
    korvane_test::AsyncRunner stopped;
    auto client = make_client();
    ASSERT_TRUE(stopped.run(client.send(make_request(Method::Get, server.url()))));
    ASSERT_TRUE(stopped.io().stopped());
    ASSERT_EQ(client.idle_connections(), 1u);
    auto response = runner_.run(client.send(make_request(Method::Get, server.url())), 1, std::chrono::seconds(10));
    ASSERT_TRUE(response) << response.error().to_string();
    EXPECT_EQ(server.connections_accepted(), 2u);
    EXPECT_EQ(client.idle_connections(), 1u);
}

// The end of `task`, started on `executor` (one worker of a scheduler, chosen by the test).
template <class T>
korvane_test::Ending<T> start_on(const base::async::Executor& executor, Task<T> task) {
    korvane_test::Ending<T> ending;
    asio::co_spawn(executor, std::move(task), [ending](std::exception_ptr e, auto... value) { ending.set(e, std::move(value)...); });
    return ending;
}

// A request sent from a task on `context`, which this thread drives as an event loop would until
// the answer is in.
Outcome send_driven(base::async::DrivenContext& context, const HttpClient& client, Request request) {
    std::optional<Outcome> outcome;
    context.spawn([](const HttpClient& client, Request request, std::optional<Outcome>& outcome) -> Task<void> {
        outcome.emplace(co_await client.send(std::move(request)));
    }(client, std::move(request), outcome));
    context.drive();
    while (!outcome) {
        pollfd ready{context.readiness_fd(), POLLIN, 0};
        if (::poll(&ready, 1, 30'000) <= 0) break;  // a hang guard only
        context.drive();
    }
    if (!outcome) throw std::runtime_error("the driven request never ended");
    return std::move(*outcome);
}

TEST_F(HttpClientTest, ADrivenContextsConnectionsServeItsOwnTasksAlone) {
    // A driven context runs only while its owner drives it: a worker's task that took one of its
    // connections would wait on that owner; its own tasks, given a worker's connection, would pay
    // two thread wake-ups a request and never open one of their own.
    MockHttpsServer server;
    Scheduler scheduler(4, korvane_test::stalls_never_hold);
    const auto workers = korvane_test::distinct_workers(scheduler, 2);
    auto client = make_client({.max_idle_per_host = 8});
    auto driven = base::async::DrivenContext::make();
    auto get = [&] { return make_request(Method::Get, server.url("/v5/market/time")); };

    ASSERT_TRUE(start_on(workers[0], client.send(get())).get());
    ASSERT_EQ(client.idle_connections(), 1u);
    auto answer = send_driven(*driven, client, get());
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(server.connections_accepted(), 2u) << "the driven task opened a connection of its own";
    EXPECT_EQ(client.idle_connections(), 2u);

    // Not driven now. Another worker, with no connection of its own, takes the first worker's,
    // though the driven one was used last, and its requests end.
    for (int i = 0; i < 3; ++i) {
        auto ending = start_on(workers[1], client.send(get()));
        ASSERT_EQ(ending.wait_for(30s), std::future_status::ready) << "a worker's request waited on the driven context";
        auto response = ending.get();
        ASSERT_TRUE(response) << response.error().to_string();
    }
    answer = send_driven(*driven, client, get());
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(server.connections_accepted(), 2u) << "the workers shared theirs, the driven context kept its own";
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[1].connection, requests[5].connection);
    for (int i : {2, 3, 4}) EXPECT_EQ(requests[i].connection, requests[0].connection);
}

TEST_F(HttpClientTest, ARequestDoesNotWaitForAWorkerHeldInAHandler) {
    // The most recently used idle connection belongs to a worker held in one synchronous handler
    // until the request from another worker has its answer, or just out of one (as between long
    // steps back to back, the next one due): the request takes another worker's idle
    // connection, or opens one of its own, and is answered while that worker is still held. The
    // held worker's connection stays pooled. The handler's length is on a clock the test moves.
    struct Case {
        const char* name;
        bool third_worker_has_one;  // an idle connection of a free worker, besides the held one's
        bool just_out;              // the held worker's long handler has just ended
    };
    const Case cases[] = {{"only the held worker's connection is idle", false, false},
                          {"a free worker's connection is idle too", true, false},
                          {"only the connection of a worker just out of a long handler is idle", false, true},
                          {"a free worker's connection is idle beside one just out of a long handler", true, true}};
    using korvane_test::SteppedClock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MockHttpsServer server(rendezvous(c.third_worker_has_one ? 2 : 1), {.threads = 2});
        Scheduler scheduler(3, base::async::kHeldHandler, SteppedClock::read);
        auto client = make_client();
        const auto workers = korvane_test::distinct_workers(scheduler, 3);
        const base::async::Executor &held_worker = workers[0], &requester = workers[1], &free_worker = workers[2];
        auto* held_context = &asio::query(held_worker, asio::execution::context);
        ASSERT_EQ((std::set{held_context, &asio::query(requester, asio::execution::context),
                            &asio::query(free_worker, asio::execution::context)})
                      .size(),
                  3u);
        auto opened = start_on(held_worker, client.send(make_request(Method::Get, server.url("/held"))));
        if (c.third_worker_has_one) {
            ASSERT_TRUE(start_on(free_worker, client.send(make_request(Method::Get, server.url("/free")))).get());
            ASSERT_TRUE(opened.get());
            server.set_handler(nullptr);
            // Used last: the held worker's connection is the one a request would take first.
            ASSERT_TRUE(start_on(held_worker, client.send(make_request(Method::Get, server.url("/held")))).get());
        } else {
            ASSERT_TRUE(opened.get());
        }
        server.set_handler(nullptr);
        const std::size_t held_connection = server.requests().back().connection;
        const std::size_t before = server.connections_accepted();
        ASSERT_EQ(before, c.third_worker_has_one ? 2u : 1u);
        ASSERT_EQ(client.idle_connections(), before);

        korvane_test::wait_until_idle(free_worker);
        korvane_test::wait_until_idle(requester);
        korvane_test::HeldHandler step(held_worker);  // native code that does not return to its event loop
        step.begin();
        SteppedClock::move_to(SteppedClock::read() + std::chrono::nanoseconds(100ms).count());  // far past a handler's usual span
        if (c.just_out) step.end();
        auto answer = start_on(requester, client.send(make_request(Method::Get, server.url("/order"))));
        const auto status = answer.wait_for(10s);
        if (step.running()) step.end();
        ASSERT_EQ(status, std::future_status::ready) << "the request waited for the held worker";
        const auto response = answer.get();
        ASSERT_TRUE(response) << response.error().to_string();
        EXPECT_EQ(response->body, "ok");
        EXPECT_NE(server.requests().back().connection, held_connection);
        EXPECT_EQ(server.connections_accepted(), c.third_worker_has_one ? before : before + 1);
        EXPECT_EQ(client.idle_connections(), c.third_worker_has_one ? before : before + 1);
        // Free again, the worker lends its connection: this one comes on it, opening none.
        SteppedClock::move_to(SteppedClock::read() + std::chrono::nanoseconds(1s).count());
        ASSERT_TRUE(start_on(held_worker, client.send(make_request(Method::Get, server.url("/held")))).get());
        EXPECT_EQ(server.requests().back().connection, held_connection);
        EXPECT_EQ(server.connections_accepted(), c.third_worker_has_one ? before : before + 1);
    }
}

TEST_F(HttpClientTest, ACancelThatMeetsTheAnswerOnAnotherWorkersConnectionIsHarmless) {
    // Each round a request runs on the idle connection of another worker and is cancelled at a
    // moment spread over its exchange, often as the head or the body arrives; that worker is
    // kept a little busy meanwhile, so the cancellation reaches it late. Every other round the
    // requesting worker is busy until it cancels, so the answer has come and waits to be taken. Every request ends as
    // answered or cancelled, and under AddressSanitizer no freed memory is touched.
    MockHttpsServer server([](const RecordedRequest&) { return MockReply::text(200, std::string(2000, 'x')); });
    auto client = make_client({.max_idle_per_host = 1});
    korvane_test::WorkerThread lender, borrower;
    // How long such a request takes here, so that the cancellations spread over its whole span.
    ASSERT_TRUE(lender.start(client.send(make_request(Method::Get, server.url()))).get());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(borrower.start(client.send(make_request(Method::Get, server.url()))).get());
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    std::mt19937 random(7);
    int answered = 0, cancelled = 0;
    for (int round = 0; round < 600; ++round) {
        ASSERT_TRUE(lender.start(client.send(make_request(Method::Get, server.url()))).get());  // the pool's one connection
        asio::cancellation_signal cancel;
        const auto wait = std::chrono::microseconds(random() % (2 * span.count() + 1));
        asio::post(lender.io(), [spin = std::chrono::microseconds(random() % 40)] {
            const auto end = std::chrono::steady_clock::now() + spin;
            while (std::chrono::steady_clock::now() < end) {
            }
        });
        auto outcome = borrower.start(client.send(make_request(Method::Get, server.url())), cancel.slot());
        asio::steady_timer timer(borrower.io(), wait);
        std::atomic<bool> timer_done = round % 2 != 0;
        if (round % 2 == 0) {
            // The borrower's thread waits idle: the answer may come first.
            timer.async_wait([&](boost::system::error_code ec) {
                if (!ec) cancel.emit(asio::cancellation_type::terminal);
                timer_done = true;
            });
        } else {
            // The borrower's thread is busy meanwhile: an answer that came is not yet taken up
            // when the cancellation is asked.
            asio::post(borrower.io(), [&, wait] {
                const auto end = std::chrono::steady_clock::now() + wait;
                while (std::chrono::steady_clock::now() < end) {
                }
                cancel.emit(asio::cancellation_type::terminal);
            });
        }
        ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready) << "round " << round;
        try {
            auto response = outcome.get();
            if (response) {
                EXPECT_EQ(response->body.size(), 2000u);
                ++answered;
            } else {
                EXPECT_EQ(response.error().cause(), FailureCause::Cancelled) << response.error().to_string();
                ++cancelled;
            }
        } catch (const boost::system::system_error& e) {  // cancelled between two steps of the task
            EXPECT_EQ(e.code(), asio::error::operation_aborted) << e.what();
            ++cancelled;
        }
        asio::post(borrower.io(), [&] { timer.cancel(); });  // on its thread, before it goes
        do borrower.drain();
        while (!timer_done);  // the timer's end may be queued behind a drain
        lender.drain();
    }
    EXPECT_GT(answered, 0);
    EXPECT_GT(cancelled, 0);
    ASSERT_TRUE(send(client, make_request(Method::Get, server.url())));
}

// ---- stale pooled connections -------------------------------------------------------------

TEST_F(HttpClientTest, StalePooledConnectionIsResentOnlyWhereSafe) {
    // The server drops the second request without answering, as a server does that closed
    // an idle keep-alive connection just as the request arrived.
    struct Case {
        Method method;
        bool succeeds;
        std::size_t requests_seen;
    };
    for (auto c : {Case{Method::Get, true, 3}, Case{Method::Post, false, 2}, Case{Method::Delete, false, 2}}) {
        std::atomic<int> count = 0;
        MockHttpsServer server([&](const RecordedRequest&) { return ++count == 2 ? MockReply::dropped() : MockReply::text(200, "ok"); });
        auto client = make_client();
        ASSERT_TRUE(send(client, make_request(Method::Get, server.url())));
        auto second = send(client, make_request(c.method, server.url(), {}, std::string("{}")));
        SCOPED_TRACE(std::string(method_name(c.method)));
        EXPECT_EQ(server.requests().size(), c.requests_seen);
        if (c.succeeds) {
            ASSERT_TRUE(second) << second.error().to_string();
            EXPECT_EQ(server.connections_accepted(), 2u);
        } else {
            ASSERT_FALSE(second);
            EXPECT_EQ(second.error().point(), FailurePoint::MaybeSent);
            EXPECT_EQ(second.error().cause(), FailureCause::Read);
            EXPECT_FALSE(second.error().safe_to_resend(c.method));
            EXPECT_NE(second.error().message().find("closed before a response arrived"), std::string::npos)
                << second.error().message();
        }
    }
}

TEST_F(HttpClientTest, ConnectionClosedWhileIdleIsNotUsed) {
    // Closed by the server after the first answer: a POST then goes out once, on a new
    // connection, because the dead one is noticed before anything is written to it.
    MockHttpsServer server([](const RecordedRequest&) {
        MockReply r = MockReply::text(200, "ok");
        r.close_after = true;
        return r;
    });
    auto client = make_client();
    ASSERT_TRUE(send(client, make_request(Method::Get, server.url())));
    ASSERT_TRUE(server.wait_until([](const auto& s) { return s.connections_closed() == 1; }));
    auto post = send(client, make_request(Method::Post, server.url(), {}, std::string("{}")));
    ASSERT_TRUE(post) << post.error().to_string();
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.connections_accepted(), 2u);
}

// ---- TLS verification and the connect-address override ------------------------------------

TEST_F(HttpClientTest, RefusesServersThatFailVerificationWithTheReason) {
    korvane_test::TestCertificateAuthority stranger("untrusted root");
    struct Case {
        const char* name;
        std::optional<korvane_test::CertifiedKey> identity;
        std::string host;
        const char* reason;
    };
    const Case cases[] = {
        {"untrusted CA", stranger.issue({"localhost"}), "localhost", "unable to get local issuer certificate"},
        {"host name mismatch", std::nullopt, "wrong-host.example", "hostname mismatch"},
        {"certificate for other names only", korvane_test::test_ca().issue({"api.okx.com"}), "localhost", "hostname mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MockHttpsServer server(nullptr, {.identity = c.identity});
        auto client = make_client({.connect_to = redirect(server, c.host, server.port())});
        auto response = send(client, make_request(Method::Post, fmt::format("https://{}:{}/", c.host, server.port()), {}, "{}"));
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().cause(), FailureCause::Tls);
        EXPECT_TRUE(response.error().provably_not_delivered());
        EXPECT_NE(response.error().message().find(c.reason), std::string::npos) << response.error().message();
        EXPECT_TRUE(server.requests().empty());
    }
}

TEST_F(HttpClientTest, ConnectOverrideKeepsUrlHostHeaderAndServerName) {
    MockHttpsServer server;
    auto check = [&](const HttpClient& client) {
        auto response = send(client, make_request(Method::Get, "https://api.bybit.com/v5/market/time?category=linear"));
        ASSERT_TRUE(response) << response.error().to_string();
        const auto r = server.requests().back();
        EXPECT_EQ(r.target, "/v5/market/time?category=linear");
        EXPECT_EQ(r.header("host"), "api.bybit.com");
        EXPECT_EQ(r.server_name, "api.bybit.com");
    };
    check(make_client({.connect_to = redirect(server, "api.bybit.com")}));

    // The same through the environment variable, read when the client is built.
    setenv("KORVANE_CONNECT_TO", server.connect_to("api.bybit.com").c_str(), 1);
    auto from_env = HttpClient::create();
    setenv("KORVANE_CONNECT_TO", "api.bybit.com:443", 1);
    auto malformed = HttpClient::create();
    unsetenv("KORVANE_CONNECT_TO");
    ASSERT_TRUE(from_env) << from_env.error().message();
    check(*from_env);
    ASSERT_FALSE(malformed);
    EXPECT_NE(malformed.error().message().find("KORVANE_CONNECT_TO"), std::string::npos);
}

TEST_F(HttpClientTest, UnreadableRootCertificatesFailConstruction) {
    struct Case {
        std::string file;
        const char* says;
    };
    const Case cases[] = {
        {(korvane_test::test_temp_dir() / "missing.pem").string(), "cannot be read"},
        {korvane_test::write_temp_file("empty.pem", "not a certificate\n"), "holds no usable certificate"},
    };
    for (const auto& c : cases) {
        setenv("SSL_CERT_FILE", c.file.c_str(), 1);
        auto client = HttpClient::create({.connect_to = ConnectToMap{}});
        korvane_test::trust_test_ca();
        ASSERT_FALSE(client) << c.file;
        EXPECT_NE(client.error().message().find(c.file), std::string::npos) << client.error().message();
        EXPECT_NE(client.error().message().find(c.says), std::string::npos) << client.error().message();
    }
}

TEST_F(HttpClientTest, AnUnparsableRootCertificateIsSkippedAndTheOthersAreUsed) {
    MockHttpsServer server;
    const korvane_test::TestCertificateAuthority other("another root CA");
    const std::string& ours = korvane_test::test_ca().certificate_pem();
    const std::string bad_text = "-----BEGIN CERTIFICATE-----\nnot*base64*at*all\n-----END CERTIFICATE-----\n";
    const std::string bad_der = "-----BEGIN CERTIFICATE-----\nAAECAwQFBgcICQ==\n-----END CERTIFICATE-----\n";
    const std::string cut_short = "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n";
    struct Case {
        const char* name;
        std::string bundle;
    };
    const Case cases[] = {
        {"another CA, a bad one, ours", other.certificate_pem() + bad_text + ours},
        {"undecodable DER first", bad_der + ours},
        {"a block cut short first", cut_short + ours},
        {"ours between two bad ones", bad_text + ours + bad_der},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("SSL_CERT_FILE", korvane_test::write_temp_file("bundle.pem", c.bundle).c_str(), 1);
        auto client = HttpClient::create({.connect_to = ConnectToMap{}});
        korvane_test::trust_test_ca();
        ASSERT_TRUE(client) << client.error().message();
        auto response = send(*client, make_request(Method::Get, server.url("/ping")));
        ASSERT_TRUE(response) << response.error().to_string();
        EXPECT_EQ(response->status, 200);
    }
    // Only bad certificates: none usable.
    setenv("SSL_CERT_FILE", korvane_test::write_temp_file("bundle.pem", bad_text + bad_der).c_str(), 1);
    auto none = HttpClient::create({.connect_to = ConnectToMap{}});
    korvane_test::trust_test_ca();
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().message().find("holds no usable certificate"), std::string::npos) << none.error().message();
}

// ---- refused requests -----------------------------------------------------------------

TEST_F(HttpClientTest, RefusedRequestsNameTheHeaderNeverItsValueAndSendNothing) {
    MockHttpsServer server;
    auto client = make_client();
    struct Case {
        Request request;
        const char* says;
    };
    const std::string secret = "SECRET-d41d8cd9";
    const Case cases[] = {
        {make_request(Method::Post, server.url(), {{"X-Sign", secret + "\r\nX-Evil: 1"}}), "invalid value for header \"X-Sign\""},
        {make_request(Method::Get, server.url(), {{"X-Key", secret + "\n"}}), "invalid value for header \"X-Key\""},
        {make_request(Method::Get, server.url(), {{"X-Key", secret + std::string(1, '\0')}}), "invalid value for header \"X-Key\""},
        {make_request(Method::Get, server.url(), {{"X Key", "v"}}), "invalid header name \"X Key\""},
        {make_request(Method::Get, server.url(), {{"X-Key\r\n", "v"}}), "invalid header name \"X-Key\\x0d\\x0a\""},
        {make_request(Method::Get, "ftp://localhost/"), "unsupported URL scheme \"ftp\""},
    };
    for (const auto& c : cases) {
        auto response = send(client, c.request);
        ASSERT_FALSE(response) << c.says;
        EXPECT_EQ(response.error().cause(), FailureCause::InvalidRequest);
        EXPECT_TRUE(response.error().provably_not_delivered());
        EXPECT_NE(response.error().message().find(c.says), std::string::npos) << response.error().message();
        EXPECT_EQ(response.error().message().find(secret), std::string::npos) << "the value must not leak";
    }
    EXPECT_EQ(server.connections_accepted(), 0u);
    EXPECT_TRUE(server.requests().empty());
}

// ---- bodies -------------------------------------------------------------------------

TEST_F(HttpClientTest, ReadsBodiesOfAnyFramingAndSize) {
    std::string big(9 * 1024 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    struct Case {
        const char* name;
        MockReply reply;
        // The slow trickle takes longer than its connect limit: only inactivity bounds a body.
        // Elsewhere the limit is generous, as a loaded machine may need time to move 9 MB.
        std::chrono::milliseconds connect_timeout = 10s;
    };
    auto reply = [](std::string body, bool chunked, std::size_t trickle, std::chrono::milliseconds pause = 1ms) {
        MockReply r = MockReply::text(200, std::move(body));
        r.chunked = chunked;
        r.trickle_bytes = trickle;
        r.trickle_pause = pause;
        return r;
    };
    const Case cases[] = {
        {"content-length over 8 MB", reply(big, false, 0)},
        {"chunked over 8 MB", reply(big, true, 0)},
        {"chunked in many small chunks", reply(std::string(5000, 'x'), true, 100)},
        {"slow trickle, each pause under the idle limit", reply(std::string(360, 'y'), false, 30, 60ms), 500ms},
        {"empty", reply("", false, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MockHttpsServer server([&](const RecordedRequest&) { return c.reply; });
        auto client = make_client({.connect_timeout = c.connect_timeout, .body_idle_timeout = 5s});
        auto response = send(client, make_request(Method::Get, server.url()));
        ASSERT_TRUE(response) << response.error().to_string();
        EXPECT_EQ(response->body.size(), c.reply.body.size());
        EXPECT_TRUE(response->body == c.reply.body);
    }
}

// A client whose every limit is the longest a count of milliseconds holds (none, in effect): its
// requests are answered, bodies read whole whether sent at once or in chunks a moment apart, and
// its idle connection is kept for the next request; never a limit run round to one already past.
TEST_F(HttpClientTest, TheLongestLimitsNeverEndARequestOrAnIdleConnectionAtOnce) {
    constexpr auto longest = std::chrono::milliseconds::max();
    MockReply chunked = MockReply::text(200, std::string(600, 'z'));
    chunked.chunked = true;
    chunked.trickle_bytes = 100;
    chunked.trickle_pause = 5ms;
    for (const MockReply& reply : {MockReply::text(200, "ok"), chunked}) {
        SCOPED_TRACE(reply.chunked ? "a body in chunks" : "a body at once");
        MockHttpsServer server([&reply](const RecordedRequest&) { return reply; });
        auto client = make_client({.connect_timeout = longest, .body_idle_timeout = longest, .idle_timeout = longest});
        for (int round = 0; round < 2; ++round) {
            auto response = send(client, make_request(Method::Get, server.url()));
            if (!response) {
                ADD_FAILURE() << "request " << round << ": " << response.error().to_string();
                continue;
            }
            EXPECT_EQ(response->body, reply.body);
        }
        EXPECT_EQ(server.connections_accepted(), 1u) << "the idle connection is reused";
    }
}

// ---- failures: time limits, broken peers ---------------------------------------------------

TEST_F(HttpClientTest, FailuresTellHowFarTheRequestGot) {
    struct Case {
        const char* name;
        MockReply reply;
        FailurePoint point;
        FailureCause cause;
        const char* says;
        std::uint64_t max_body_size = std::uint64_t{1} << 30;
    };
    MockReply slow_body = MockReply::text(200, "0123456789");
    slow_body.trickle_bytes = 2;
    slow_body.trickle_pause = 10s;
    MockReply cut_body = MockReply::text(200, std::string(1000, 'z'));
    cut_body.cut_body_at = 100;
    MockReply big_chunked = MockReply::text(200, std::string(2000, 'c'));
    big_chunked.chunked = true;
    big_chunked.trickle_bytes = 500;
    MockReply garbage;  // a status line no HTTP/1.1 parser accepts
    garbage.status = 99;
    const Case cases[] = {
        {"server never answers", MockReply::stalled(), FailurePoint::MaybeSent, FailureCause::Timeout, "no response from"},
        {"server closes without answering", MockReply::dropped(), FailurePoint::MaybeSent, FailureCause::Read,
         "closed before a response arrived"},
        {"body stalls", slow_body, FailurePoint::Body, FailureCause::Timeout, "no byte for 500 ms"},
        {"body cut short", cut_body, FailurePoint::Body, FailureCause::Read, "failed to read the response body"},
        {"malformed response", garbage, FailurePoint::MaybeSent, FailureCause::Protocol, "response head"},
        {"announced body over the size limit", MockReply::text(200, std::string(2000, 'b')), FailurePoint::Body,
         FailureCause::Protocol, "exceeds 1000 bytes", 1000},
        {"chunked body over the size limit", big_chunked, FailurePoint::Body, FailureCause::Protocol,
         "exceeds 1000 bytes", 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MockHttpsServer server([&](const RecordedRequest&) { return c.reply; });
        auto client = make_client({.connect_timeout = 1s, .body_idle_timeout = 500ms, .max_body_size = c.max_body_size});
        auto response = send(client, make_request(Method::Post, server.url(), {}, "{}"));
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().point(), c.point) << response.error().to_string();
        EXPECT_EQ(response.error().cause(), c.cause) << response.error().to_string();
        EXPECT_FALSE(response.error().safe_to_resend(Method::Post));
        EXPECT_NE(response.error().message().find(c.says), std::string::npos) << response.error().message();
    }
}

TEST_F(HttpClientTest, ConnectionFailuresAreProvablyUndelivered) {
    asio::io_context io;
    // Accepts TCP (the kernel completes the connection) but never speaks TLS.
    asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
    std::uint16_t closed_port = 0;
    {
        asio::ip::tcp::acceptor gone(io, {asio::ip::make_address("127.0.0.1"), 0});
        closed_port = gone.local_endpoint().port();
    }
    MockHttpsServer plain(nullptr, {.tls = false});
    struct Case {
        std::string url;
        FailureCause cause;
        const char* says;
    };
    const Case cases[] = {
        {fmt::format("https://127.0.0.1:{}/", closed_port), FailureCause::Connect, "failed to connect to 127.0.0.1"},
        {fmt::format("https://127.0.0.1:{}/", silent.local_endpoint().port()), FailureCause::Timeout, "TLS handshake with"},
        {fmt::format("https://127.0.0.1:{}/", plain.port()), FailureCause::Tls, "TLS handshake with"},
    };
    auto client = make_client({.connect_timeout = 300ms});
    for (const auto& c : cases) {
        auto response = send(client, make_request(Method::Post, c.url, {}, "{}"));
        ASSERT_FALSE(response) << c.url;
        EXPECT_EQ(response.error().cause(), c.cause) << response.error().to_string();
        EXPECT_TRUE(response.error().provably_not_delivered()) << c.url;
        EXPECT_TRUE(response.error().safe_to_resend(Method::Post));
        EXPECT_NE(response.error().message().find(c.says), std::string::npos) << response.error().message();
    }
    EXPECT_TRUE(plain.requests().empty());
}

TEST_F(HttpClientTest, CancelledRequestEndsPromptlyAndTheClientStaysUsable) {
    std::atomic<bool> stall = true;
    MockHttpsServer server([&](const RecordedRequest&) { return stall ? MockReply::stalled() : MockReply::text(200, "ok"); });
    auto client = make_client({.connect_timeout = 3600s});
    auto winner = runner_.run([&]() -> asio::awaitable<std::size_t> {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
        auto raced = co_await (client.send(make_request(Method::Get, server.url())) || timer.async_wait(asio::use_awaitable));
        co_return raced.index();
    }(), 1, std::chrono::seconds(20));
    EXPECT_EQ(winner, 1u) << "the timer wins; the send must not hold the race for the connect limit";
    stall = false;
    auto after = send(client, make_request(Method::Get, server.url()));
    ASSERT_TRUE(after) << after.error().to_string();
    EXPECT_EQ(server.connections_accepted(), 2u) << "the cancelled exchange's connection is not reused";
}

TEST(TransportError, ResendIsSafeForGetOrWhenNothingWasSent) {
    const Method methods[] = {Method::Get, Method::Post, Method::Put, Method::Delete, Method::Patch};
    for (auto point : {FailurePoint::NotSent, FailurePoint::MaybeSent, FailurePoint::Body}) {
        TransportError e(point, FailureCause::Read, "x");
        for (Method m : methods)
            EXPECT_EQ(e.safe_to_resend(m), m == Method::Get || point == FailurePoint::NotSent)
                << method_name(m) << " " << static_cast<int>(point);
    }
    EXPECT_EQ(TransportError(FailurePoint::NotSent, FailureCause::Tls, "handshake failed").to_string(),
              "Tls: handshake failed");
}

}  // namespace
