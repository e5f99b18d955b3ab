// A child forked while another thread of its parent talks TLS through the HTTP client makes a
// client of its own and gets its answer: no lock of OpenSSL's that the parent's thread held as the
// fork came holds the child's first TLS use up. Each child is bounded by an alarm, so a hang fails
// the test (the child dies of SIGALRM) rather than holding it up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "support/async_test.hpp"
#include "support/forked_child.hpp"
#include "support/mock_https_server.hpp"
#include "support/tls_test_ca.hpp"
#include "zv_core/client/http/http_client.hpp"

namespace {

using namespace zv_core::client::http;
using korvane_test::MockHttpsServer;
using korvane_test::MockReply;
using korvane_test::RecordedRequest;
using zv_core::client::ConnectToMap;

Request get(const std::string& url) {
    Request request;
    request.url = boost::urls::url(url);
    return request;
}

std::optional<HttpClient> new_client(std::size_t max_idle_per_host = 4) {
    auto client = HttpClient::create({.max_idle_per_host = max_idle_per_host, .connect_to = ConnectToMap{}});
    if (!client) {
        std::fprintf(stderr, "[pid %d] no client: %s\n", static_cast<int>(::getpid()), client.error().message().c_str());
        return std::nullopt;
    }
    return std::move(*client);
}

// The test's TLS server, in a process of its own forked before the test's thread is busy: the one
// thread of the test's process that talks TLS is then the one the test keeps busy, as in a program
// whose only TLS is korvane's. It answers "yours" to /child and "busy" to anything else.
class ServerProcess {
public:
    ServerProcess() {
        korvane_test::trust_test_ca();
        (void)korvane_test::test_server_identity();  // made here, signed by the CA the clients trust
        int port_pipe[2];
        if (::pipe(port_pipe) != 0) throw std::runtime_error("no pipe for the server's port");
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // ends with the test's process, however that ends
            if (::getppid() != parent) ::_exit(1);
            ::close(port_pipe[0]);
            ::alarm(10);  // a set-up that hangs ends the process: the test is told no port
            MockHttpsServer server([](const RecordedRequest& request) {
                return MockReply::text(200, request.target == "/child" ? "yours" : "busy");
            });
            const std::uint16_t port = server.port();
            (void)!::write(port_pipe[1], &port, sizeof port);
            ::alarm(0);
            for (;;) ::pause();  // serves until the test ends it
        }
        ::close(port_pipe[1]);
        const bool told = pid_ > 0 && ::read(port_pipe[0], &port_, sizeof port_) == sizeof port_;
        ::close(port_pipe[0]);
        if (!told) throw std::runtime_error("the server's process told no port");
    }
    ~ServerProcess() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    std::string url(std::string_view path) const { return fmt::format("https://localhost:{}{}", port_, path); }

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

// In a child: 0 when a new client of its own gets the answer to one request over TLS.
int child_gets_its_answer(const std::string& url) {
    korvane_test::AsyncRunner runner;  // outlives the client
    auto client = new_client();
    if (!client) return 1;
    const auto response = runner.run(client->send(get(url)));
    if (!response) {
        std::fprintf(stderr, "[pid %d] %s\n", static_cast<int>(::getpid()), response.error().to_string().c_str());
        return 2;
    }
    return response->status == 200 && response->body == "yours" ? 0 : 3;
}

// What the parent's busy thread does over and over while the children are forked.
struct BusyTls {
    const char* name;               // the case's, as a test name
    std::size_t max_idle_per_host;  // 0: each request opens a connection, with its whole handshake
    bool new_client_each_time;      // each time a new TLS context, the trusted roots read anew
    bool sends;                     // whether each time sends a request
};

void PrintTo(const BusyTls& busy, std::ostream* out) { *out << busy.name; }

class HttpClientFork : public ::testing::TestWithParam<BusyTls> {};

TEST_P(HttpClientFork, AChildForkedBesideAThreadTalkingTlsGetsItsOwnAnswer) {
    // Each child makes a client of its own, whose work runs on threads it starts.
    if (!korvane::testing::kForkedChildrenStartThreads) GTEST_SKIP() << korvane::testing::kForkedChildrenStartThreadsSkipped;
    const BusyTls& busy = GetParam();
    const ServerProcess server;
    const std::string busy_url = server.url("/busy");
    const std::string child_url = server.url("/child");

    korvane_test::AsyncRunner runner;  // the busy thread's, outliving its client
    std::optional<HttpClient> kept = new_client(busy.max_idle_per_host);
    ASSERT_TRUE(kept);
    std::atomic<int> busy_failures{0}, busy_rounds{0};
    const auto busy_round = [&] {
        std::optional<HttpClient> fresh;
        if (busy.new_client_each_time) fresh = new_client(busy.max_idle_per_host);
        const std::optional<HttpClient>& client = busy.new_client_each_time ? fresh : kept;
        bool fine = client.has_value();
        if (fine && busy.sends) {
            const auto response = runner.run(client->send(get(busy_url)));
            fine = response && response->body == "busy";
        }
        if (!fine) busy_failures.fetch_add(1);
        busy_rounds.fetch_add(1);
    };
    const int forks = 150;
    const auto ended =
        korvane::testing::children_while_busy(forks, busy_round, [&] { return child_gets_its_answer(child_url); });
    EXPECT_EQ(ended.fine, forks) << "the child after them ended with " << ended.first_failure
                                 << " (128 + 14: it hung until its alarm; 128 + 11 or 6: it crashed)";
    EXPECT_EQ(busy_failures.load(), 0) << "of " << busy_rounds.load() << " rounds of the busy thread";
}

INSTANTIATE_TEST_SUITE_P(
    BusyThreads, HttpClientFork,
    ::testing::Values(BusyTls{"WholeHandshakes", 0, false, true}, BusyTls{"RequestsOnAKeptConnection", 4, false, true},
                      BusyTls{"NewTlsContexts", 4, true, false}, BusyTls{"NewClientsAndTheirFirstHandshakes", 4, true, true}),
    [](const ::testing::TestParamInfo<BusyTls>& info) { return std::string(info.param.name); });

}  // namespace
