// The end of a test's mock: whatever a handler reads is let go only once no request is being
// answered with it, for a server that stops, one kept for the suite's next test, and an exchange
// mock whose checks read its own members; a request of one test is never answered by the next
// test's handler. Requests held back by their handlers leave the server answering the others,
// and every gate they wait at opens however the test goes.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/async_test.hpp"
#include "support/mock_https_server.hpp"
#include "support/routed_mock.hpp"
#include "support/tls_test_ca.hpp"
#include "zv_core/client/http/http_client.hpp"

namespace {

using namespace std::chrono_literals;
using korvane_test::KeptServers;
using korvane_test::MockHttpsServer;
using korvane_test::MockReply;
using korvane_test::RecordedRequest;
using korvane_test::RoutedMock;
namespace http = zv_core::client::http;

/// A request being answered while its mock ends: what the answer saw of that end.
struct AnswerAtEnd {
    korvane_test::Gate answering;
    std::mutex mutex;
    std::condition_variable changed;
    bool owner_gone = false;
    std::optional<bool> gone_while_answering;

    void mark_gone() {
        std::lock_guard lock(mutex);
        owner_gone = true;
        changed.notify_all();
    }

    /// Called by the handler: tells the test it is answering, then looks a while for its owner
    /// to go, as a handler that reads its owner's state would be caught doing.
    MockReply answer() {
        answering.open();
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 300ms, [&] { return owner_gone; });
        gone_while_answering = owner_gone;
        return MockReply::text(200, "{}");
    }
};

/// An exchange mock whose check reads what the mock itself holds.
class CheckingMock : public RoutedMock {
public:
    explicit CheckingMock(std::shared_ptr<AnswerAtEnd> ending)
        : RoutedMock([this](const RecordedRequest&) -> std::optional<std::string> {
              (void)ending_->answer();
              return std::nullopt;
          }),
          ending_(std::move(ending)) {}
    ~CheckingMock() override {
        stop_answering();
        ending_->mark_gone();
    }

private:
    std::shared_ptr<AnswerAtEnd> ending_;
};

struct Case {
    std::string name;
    bool kept;      // a suite keeps its servers
    bool exchange;  // an exchange mock over the server
    friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

class MockEnd : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }
};

TEST_P(MockEnd, WaitsForTheAnswerUnderWay) {
    const Case& c = GetParam();
    std::optional<KeptServers> kept;
    if (c.kept) kept.emplace();
    auto ending = std::make_shared<AnswerAtEnd>();
    std::unique_ptr<MockHttpsServer> server;
    std::unique_ptr<CheckingMock> mock;
    std::string url;
    if (c.exchange) {
        mock = std::make_unique<CheckingMock>(ending);
        url = mock->server().url("/api/v3/time");
    } else {
        server = std::make_unique<MockHttpsServer>([ending](const RecordedRequest&) { return ending->answer(); });
        url = server->url("/api/v3/time");
    }

    http::ClientOptions options;
    options.connect_to = zv_core::client::ConnectToMap{};
    auto client = http::HttpClient::create(std::move(options));
    ASSERT_TRUE(client) << client.error().message();
    http::Request request;
    request.method = http::Method::Get;
    request.url = boost::urls::url(url);
    korvane_test::WorkerThread worker;
    (void)worker.start(client->send(std::move(request)));

    ASSERT_TRUE(ending->answering.wait()) << "the request never reached its handler";
    if (c.exchange) {
        mock.reset();
    } else {
        server.reset();
        ending->mark_gone();
    }
    std::lock_guard lock(ending->mutex);
    ASSERT_TRUE(ending->gone_while_answering.has_value()) << "the mock ended before its answer did";
    EXPECT_FALSE(*ending->gone_while_answering) << "the mock ended while a request was being answered";
}

INSTANTIATE_TEST_SUITE_P(Servers, MockEnd,
                         ::testing::Values(Case{"Stopped", false, false}, Case{"Kept", true, false},
                                           Case{"ExchangeMock", false, true}, Case{"KeptExchangeMock", true, true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// ---- Requests over plain connections, each on one of its own -----------------------------------

const MockHttpsServer::Options plain{.tls = false};

/// Sends a GET of `target` to the plain server on `port` and returns what came back before the
/// server closed the connection: "" when it answered nothing.
std::string exchange(std::uint16_t port, const std::string& target) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(request));
    std::string answer;
    boost::system::error_code until_closed;
    boost::asio::read(socket, boost::asio::dynamic_buffer(answer), until_closed);
    return answer;
}

/// A latch a handler blocks at, keeping its turn (unlike a Gate, which a handler waits at aside).
class Latch {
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

/// The ending test's server: it answers "/first" only once `first_answered` opens, saying so
/// at `first_in`, and every request with the ending test's answer.
std::unique_ptr<MockHttpsServer> ending_test_server(korvane_test::Gate& first_in, Latch& first_answered) {
    return std::make_unique<MockHttpsServer>(
        [&first_in, &first_answered](const RecordedRequest& request) {
            if (request.target == "/first") {
                first_in.open();
                first_answered.wait();
            }
            return MockReply::text(200, "the ending test's answer");
        },
        plain);
}

// A kept server's test ends while a request of its own waits for its turn behind one being
// answered; the next test takes the server up at once. Whether that request is answered by its
// own test's handler or refused depends on the threads' timing: never is it answered by the next
// test's handler, nor recorded or served there. Each round is one such end.
TEST(KeptServer, ARequestWaitingForItsTurnAsItsTestEndsIsNeverTheNextTestsRequest) {
    KeptServers kept;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        korvane_test::Gate first_in;
        Latch first_answered;
        auto ending = ending_test_server(first_in, first_answered);
        const std::uint16_t port = ending->port();
        std::string first, queued;
        std::thread first_sent([&] { first = exchange(port, "/first"); });
        EXPECT_TRUE(first_in.wait());
        std::thread queued_sent([&] { queued = exchange(port, "/queued"); });
        EXPECT_TRUE(ending->wait_until([](const MockHttpsServer& s) { return s.requests().size() == 2; }));

        first_answered.open();
        ending.reset();
        std::mutex mutex;
        std::vector<std::string> handled_next;
        MockHttpsServer next(
            [&](const RecordedRequest& request) {
                std::lock_guard lock(mutex);
                handled_next.push_back(request.target);
                return MockReply::text(200, "the next test's answer");
            },
            plain);
        EXPECT_EQ(next.port(), port) << "the next test's server is the one kept";
        first_sent.join();
        queued_sent.join();
        EXPECT_THAT(first, ::testing::HasSubstr("the ending test's answer"));
        EXPECT_THAT(queued, ::testing::Not(::testing::HasSubstr("the next test's answer")));
        EXPECT_TRUE(next.requests().empty());
        EXPECT_EQ(next.requests_served(), 0u);
        std::lock_guard lock(mutex);
        EXPECT_TRUE(handled_next.empty());
    }
}

// A request sent on a kept connection behind one its test is answering (pipelined), wholly or
// only its start before that test ends, its end after the next test has taken the server up: it
// is of the ending test, so never answered by the next test's handler, nor recorded there.
/// The parameter: how many of its bytes are sent after the taking up.
class PipelinedBehind : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PipelinedBehind, ARequestOfTheEndingTestIsNeverTheNextTests) {
    KeptServers kept;
    korvane_test::Gate first_in;
    Latch first_answered;
    auto ending = ending_test_server(first_in, first_answered);
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), ending->port()});
    const std::string first = "GET /first HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string behind = "GET /behind HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    const std::size_t sent_before = behind.size() - std::min(GetParam(), behind.size() - 1);
    boost::asio::write(socket, boost::asio::buffer(first + behind.substr(0, sent_before)));
    ASSERT_TRUE(first_in.wait());

    first_answered.open();
    ending.reset();
    std::atomic<int> handled_next{0};
    MockHttpsServer next(
        [&](const RecordedRequest&) {
            ++handled_next;
            return MockReply::text(200, "the next test's answer");
        },
        plain);
    ASSERT_EQ(next.port(), socket.remote_endpoint().port()) << "the next test's server is the one kept";
    boost::system::error_code ignored;
    boost::asio::write(socket, boost::asio::buffer(behind.substr(sent_before)), ignored);
    std::string answers;
    boost::system::error_code until_closed;
    boost::asio::read(socket, boost::asio::dynamic_buffer(answers), until_closed);
    EXPECT_THAT(answers, ::testing::HasSubstr("the ending test's answer"));
    EXPECT_THAT(answers, ::testing::Not(::testing::HasSubstr("the next test's answer")));
    EXPECT_EQ(handled_next.load(), 0);
    EXPECT_TRUE(next.requests().empty());
    EXPECT_EQ(next.requests_served(), 0u);
}

// All of it before, all but its last byte, half of it, only its first byte.
INSTANTIATE_TEST_SUITE_P(SentAfterTheEnd, PipelinedBehind, ::testing::Values(0, 1, 30, 1000));

// A request written on a kept-alive connection, idle since its last answer, a moment before its
// test ends: its first byte came in the ending test, however late the server reads it. It is
// answered by the ending test's handler or refused, never answered by the next test's handler,
// nor recorded or served there. Over plain connections and TLS, a GET whose caller waits for the
// answer and a placement whose caller gives up at once (its half of the connection closed), at
// gaps from none to a few milliseconds before the end; each round is one such end.
struct LateWrite {
    std::string name;
    bool tls;
    bool gives_up;                   // the caller closes its half right after writing
    std::chrono::microseconds gap;   // from the write to the test's end
    friend void PrintTo(const LateWrite& c, std::ostream* out) { *out << c.name; }
};

/// A client connection of the test's own to 127.0.0.1:`port`, over TLS (trusting the test CA,
/// asking for "localhost") or plain.
class RawConnection {
public:
    RawConnection(std::uint16_t port, bool tls) : tls_(tls), context_(boost::asio::ssl::context::tls_client), stream_(io_, context_) {
        stream_.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
        stream_.next_layer().set_option(boost::asio::ip::tcp::no_delay(true));
        if (!tls_) return;
        context_.add_certificate_authority(boost::asio::buffer(korvane_test::test_ca().certificate_pem()));
        stream_.set_verify_mode(boost::asio::ssl::verify_peer);
        stream_.set_verify_callback(boost::asio::ssl::host_name_verification("localhost"));
        SSL_set_tlsext_host_name(stream_.native_handle(), "localhost");
        stream_.handshake(boost::asio::ssl::stream_base::client);
    }

    void write(std::string_view bytes) {
        if (tls_) {
            boost::asio::write(stream_, boost::asio::buffer(bytes));
        } else {
            boost::asio::write(stream_.next_layer(), boost::asio::buffer(bytes));
        }
    }
    /// Reads until `end` has come (true), or the server closed the connection before (false).
    bool read_until(std::string_view end) {
        while (received_.find(end) == std::string::npos)
            if (!read_some()) return false;
        return true;
    }
    /// What came back until the server closed the connection.
    std::string read_until_closed() {
        while (read_some()) {
        }
        return std::exchange(received_, {});
    }
    void close_sending() { stream_.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_send); }
    void forget_received() { received_.clear(); }

private:
    bool read_some() {
        std::array<char, 4096> chunk;
        boost::system::error_code ec;
        const std::size_t n = tls_ ? stream_.read_some(boost::asio::buffer(chunk), ec)
                                   : stream_.next_layer().read_some(boost::asio::buffer(chunk), ec);
        received_.append(chunk.data(), n);
        return !ec;
    }

    bool tls_;
    boost::asio::io_context io_;
    boost::asio::ssl::context context_;
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_;
    std::string received_;
};

class KeptConnection : public ::testing::TestWithParam<LateWrite> {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }
};

TEST_P(KeptConnection, ARequestWrittenAsItsTestEndsIsNeverTheNextTests) {
    const LateWrite& c = GetParam();
    const MockHttpsServer::Options options{.tls = c.tls};
    const std::string late = c.gives_up ? "POST /v5/order/create HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\n\r\n{}"
                                        : "GET /late HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    KeptServers kept;
    int answered_by_the_ending_test = 0;
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        auto ending = std::make_unique<MockHttpsServer>(
            [](const RecordedRequest&) { return MockReply::text(200, "the ending test's answer"); }, options);
        const std::uint16_t port = ending->port();
        RawConnection connection(port, c.tls);
        connection.write("GET /kept HTTP/1.1\r\nHost: localhost\r\n\r\n");
        ASSERT_TRUE(connection.read_until("the ending test's answer"));
        connection.forget_received();

        connection.write(late);
        if (c.gives_up) connection.close_sending();
        for (const auto end = std::chrono::steady_clock::now() + c.gap; std::chrono::steady_clock::now() < end;) {
        }
        ending.reset();
        std::atomic<int> handled_next{0};
        MockHttpsServer next(
            [&](const RecordedRequest&) {
                ++handled_next;
                return MockReply::text(200, "the next test's answer");
            },
            options);
        ASSERT_EQ(next.port(), port) << "the next test's server is the one kept";
        // Whichever way it went, the server ends the connection: the request asked it to, or its
        // caller closed its half (a refused request's is closed unanswered).
        const std::string answers = connection.read_until_closed();
        if (answers.find("the ending test's answer") != std::string::npos) ++answered_by_the_ending_test;
        EXPECT_THAT(answers, ::testing::Not(::testing::HasSubstr("the next test's answer")));
        EXPECT_EQ(handled_next.load(), 0);
        EXPECT_TRUE(next.requests().empty());
        EXPECT_EQ(next.requests_served(), 0u);
    }
    std::printf("answered by the ending test's handler in %d of 100 rounds, refused in the others\n", answered_by_the_ending_test);
}

std::vector<LateWrite> late_writes() {
    std::vector<LateWrite> cases;
    for (const bool tls : {false, true})
        for (const bool gives_up : {false, true})
            for (const int gap : {0, 20, 100, 500, 2000})
                cases.push_back({fmt::format("{}{}{}us", tls ? "Tls" : "Plain", gives_up ? "PlacementGivenUp" : "Get", gap), tls,
                                 gives_up, std::chrono::microseconds(gap)});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(WrittenBeforeTheEnd, KeptConnection, ::testing::ValuesIn(late_writes()),
                         [](const ::testing::TestParamInfo<LateWrite>& info) { return info.param.name; });

// Two requests held back by their handler on a server that runs one handler at a time: the
// server still answers another, before either is let go.
TEST(HeldRequests, TwoHeldOnOneServerLeaveItAnsweringTheOthers) {
    korvane_test::Gate both_held, released;
    std::atomic<int> held{0}, let_go_by_the_test{0};
    MockHttpsServer server(
        [&](const RecordedRequest& request) {
            if (request.target != "/held") return MockReply::text(200, "answered");
            if (++held == 2) both_held.open();
            if (released.wait()) ++let_go_by_the_test;
            return MockReply::text(200, "held");
        },
        plain);
    std::string first, second;
    std::thread first_sent([&] { first = exchange(server.port(), "/held"); });
    std::thread second_sent([&] { second = exchange(server.port(), "/held"); });
    EXPECT_TRUE(both_held.wait());
    EXPECT_THAT(exchange(server.port(), "/other"), ::testing::HasSubstr("answered"));
    released.open();
    first_sent.join();
    second_sent.join();
    EXPECT_EQ(let_go_by_the_test.load(), 2) << "the other request was answered only once a held one was let go by its bound";
    EXPECT_THAT(first, ::testing::HasSubstr("held"));
    EXPECT_THAT(second, ::testing::HasSubstr("held"));
}

/// The threads of this process.
std::size_t threads_running() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

/// A joined thread is still listed for a moment: join returns as the thread lets go of its
/// memory, and the kernel takes it off the list a little later, longer on a loaded machine.
/// Waits until the condition holds, for a minute at most.
bool once_threads_are_gone(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Ten requests held back at gates the test never opens, on a server that runs one handler at a
// time: it answers another meanwhile, with no more I/O threads than one for each request under
// way and its own two, and its end lets every held one go and closes their connections, none
// answered: a stopped server sends no answer it could only cut short.
TEST(HeldRequests, TenHeldOnOneServerAreLetGoAtItsEndWithAThreadEachAtMost) {
    constexpr std::size_t held_count = 10;
    // A runtime may start a thread of its own with the process's first other thread (the race
    // detector does): one made and joined first, so that it is counted before as after.
    pid_t first_other = 0;
    std::thread([&first_other] { first_other = gettid(); }).join();
    ASSERT_TRUE(once_threads_are_gone([&] { return !std::filesystem::exists("/proc/self/task/" + std::to_string(first_other)); }));
    // Threads of earlier tests may still be listed: they only make this count high, never low.
    const std::size_t before = threads_running();
    std::array<std::string, held_count> answers;
    std::vector<std::thread> clients;
    std::atomic<std::size_t> let_go_by_the_end{0};
    std::optional<std::size_t> while_held;
    {
        std::array<korvane_test::Gate, held_count> never_opened;
        std::atomic<std::size_t> held{0};
        korvane_test::Gate all_held;
        MockHttpsServer server(
            [&](const RecordedRequest& request) {
                if (request.target == "/other") return MockReply::text(200, "answered");
                const std::size_t at = held++;
                if (at + 1 == held_count) all_held.open();
                if (never_opened[at].wait()) ++let_go_by_the_end;
                return MockReply::text(200, "held");
            },
            plain);
        for (std::size_t i = 0; i < held_count; ++i) clients.emplace_back([&answers, i, port = server.port()] { answers[i] = exchange(port, "/held"); });
        ASSERT_TRUE(all_held.wait());
        EXPECT_THAT(exchange(server.port(), "/other"), ::testing::HasSubstr("answered"));
        while_held = threads_running();
    }
    for (auto& client : clients) client.join();
    EXPECT_EQ(let_go_by_the_end.load(), held_count);
    for (const std::string& answer : answers)
        EXPECT_EQ(answer, "") << "an answer let go as its server stopped was sent, whole or cut short";
    ASSERT_TRUE(while_held);
    EXPECT_LE(*while_held, before + held_count /* clients */ + held_count + 1 /* under way */ + 2);
    EXPECT_TRUE(once_threads_are_gone([&] { return threads_running() <= before; }))
        << "the server's threads end with it: " << threads_running() << " running, " << before << " before";
}

// A gate the test never opens, a handler waiting at it: it opens as the server ends, or as the
// gate goes, not once its bound has passed.
struct HeldEnd {
    std::string name;
    bool server_ends;  // else the gate goes, the server living on
    friend void PrintTo(const HeldEnd& c, std::ostream* out) { *out << c.name; }
};

class HeldRequest : public ::testing::TestWithParam<HeldEnd> {};

TEST_P(HeldRequest, IsLetGoAtItsEnd) {
    korvane_test::Gate held_now;
    auto never_opened = std::make_unique<korvane_test::Gate>();
    korvane_test::Gate* gate = never_opened.get();
    std::atomic<int> opened{-1};
    auto server = std::make_unique<MockHttpsServer>(
        [&](const RecordedRequest& request) {
            if (request.target == "/other") return MockReply::text(200, "answered");
            held_now.open();
            opened = gate->wait() ? 1 : 0;
            return MockReply::text(200, "held");
        },
        plain);
    const std::uint16_t port = server->port();
    std::string answer;
    std::thread sent([&] { answer = exchange(port, "/held"); });
    EXPECT_TRUE(held_now.wait());
    // The server, one handler at a time, answers another only once the held one waits at its
    // gate: the gate goes only then, never before the handler has reached it.
    EXPECT_THAT(exchange(port, "/other"), ::testing::HasSubstr("answered"));
    if (GetParam().server_ends) {
        server.reset();
    } else {
        never_opened.reset();
    }
    sent.join();
    EXPECT_EQ(opened.load(), 1) << "the handler was let go by its gate's bound";
}

INSTANTIATE_TEST_SUITE_P(Gates, HeldRequest,
                         ::testing::Values(HeldEnd{"ServerEnds", true}, HeldEnd{"GateGoes", false}),
                         [](const ::testing::TestParamInfo<HeldEnd>& info) { return info.param.name; });

// Run by Gates.OpenOnceTheirTestHasFailed in a process of its own, whose failure is its own.
TEST(Gates, DISABLED_OfATestThatHasFailed) {
    korvane_test::Gate before;
    ADD_FAILURE() << "a failure on purpose";
    korvane_test::Gate after;
    const bool before_open = before.wait(0ns);
    const bool after_open = after.wait(0ns);
    std::printf("gates open: before the failure %d, after it %d\n", before_open, after_open);
    // A handler waiting on a server's thread, at a gate of its own and at one of the test's.
    MockHttpsServer server(
        [&](const RecordedRequest&) {
            korvane_test::Gate its_own;
            const bool own_open = its_own.wait();
            const bool tests_open = before.wait();
            return MockReply::text(200, std::string("in a handler: its own ") + (own_open ? "open" : "shut") +
                                            ", the test's " + (tests_open ? "open" : "shut"));
        },
        plain);
    std::printf("%s\n", exchange(server.port(), "/held").c_str());
}

// Once a test has failed, every gate of it is open, those made after the failure too, a server's
// handler's among them: what waits at one is let go at once.
TEST(Gates, OpenOnceTheirTestHasFailed) {
    const std::string command = std::filesystem::read_symlink("/proc/self/exe").string() +
                                " --gtest_filter=Gates.DISABLED_OfATestThatHasFailed --gtest_also_run_disabled_tests 2>&1";
    FILE* child = ::popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    std::array<char, 4096> chunk;
    while (const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), child)) output.append(chunk.data(), n);
    const int status = ::pclose(child);
    EXPECT_NE(status, 0) << output;
    EXPECT_THAT(output, ::testing::HasSubstr("a failure on purpose"));
    EXPECT_THAT(output, ::testing::HasSubstr("gates open: before the failure 1, after it 1"));
    EXPECT_THAT(output, ::testing::HasSubstr("in a handler: its own open, the test's open"));
    korvane_test::Gate in_a_test_that_has_not_failed;
    EXPECT_FALSE(in_a_test_that_has_not_failed.wait(0ns));
}

}  // namespace
