// Connecting to a host with addresses of both families: listeners on 127.0.0.1 and ::1 only;
// an address "that does not answer" is a ::1 listener whose accept queue is full, so the
// kernel drops further connection requests to it.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/error.hpp>

#include "base/net/connect.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

class Listeners : public ::testing::Test {
protected:
    ~Listeners() override {
        for (int fd : fds_) ::close(fd);
    }

    // A socket bound to a free port of `address`, held until the test ends.
    tcp::endpoint bound(const char* address) {
        tcp::endpoint endpoint(asio::ip::make_address(address), 0);
        const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM, 0);
        fds_.push_back(fd);
        EXPECT_EQ(::bind(fd, endpoint.data(), endpoint.size()), 0);
        socklen_t length = endpoint.capacity();
        ::getsockname(fd, endpoint.data(), &length);
        return endpoint;
    }

    // A listening socket; with `full`, one connection waits in its queue of one, so that every
    // further connection request goes unanswered.
    tcp::endpoint listening(const char* address, bool full = false) {
        const tcp::endpoint endpoint = bound(address);
        EXPECT_EQ(::listen(fds_.back(), 0), 0);
        if (full) {
            const int waiting = ::socket(endpoint.protocol().family(), SOCK_STREAM, 0);
            fds_.push_back(waiting);
            EXPECT_EQ(::connect(waiting, endpoint.data(), endpoint.size()), 0);
        }
        return endpoint;
    }

    tcp::endpoint unanswered() { return listening("::1", true); }

    // An address where nothing listens: refused at once. The port stays bound and never listens,
    // so no other process on the machine can take it and answer.
    tcp::endpoint refusing(const char* address) { return bound(address); }

private:
    std::vector<int> fds_;
};

struct Outcome {
    boost::system::error_code error;
    std::string remote;  // the connected peer's address, empty when none
    std::chrono::milliseconds took;
};

Outcome connect(std::vector<tcp::endpoint> endpoints, std::chrono::milliseconds limit,
                std::chrono::milliseconds delay = base::net::other_family_delay) {
    asio::io_context io;
    auto strand = asio::make_strand(io);
    tcp::socket socket(strand);
    Outcome out;
    const auto began = std::chrono::steady_clock::now();
    asio::co_spawn(
        strand,
        [&]() -> asio::awaitable<void> {
            out.error = co_await base::net::connect_either_family(socket, std::move(endpoints), began + limit, delay);
            out.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
            if (socket.is_open()) out.remote = socket.remote_endpoint().address().to_string();
        },
        asio::detached);
    io.run();
    return out;
}

TEST_F(Listeners, TheOtherFamilyIsTriedWhenTheFirstHasNotConnectedInTime) {
    const Outcome out = connect({unanswered(), listening("127.0.0.1")}, 30s);
    EXPECT_FALSE(out.error) << out.error.message();
    EXPECT_EQ(out.remote, "127.0.0.1");
    EXPECT_GE(out.took, base::net::other_family_delay);  // the first family had its time
}

TEST_F(Listeners, FirstComeWins) {
    struct Case {
        std::string name;
        std::vector<tcp::endpoint> endpoints;
        std::string remote;
    };
    // A delay longer than the limit: the other family starts only when the first one fails.
    const Case cases[] = {
        {"first family refused: the other at once", {refusing("::1"), listening("127.0.0.1")}, "127.0.0.1"},
        {"first family answers: the other never waited for", {listening("127.0.0.1"), unanswered()}, "127.0.0.1"},
        {"one family, second address", {refusing("127.0.0.1"), listening("127.0.0.1")}, "127.0.0.1"},
        {"IPv6 first", {listening("::1"), listening("127.0.0.1")}, "::1"},
    };
    for (const Case& c : cases) {
        const Outcome out = connect(c.endpoints, 30s, std::chrono::hours(1));
        EXPECT_FALSE(out.error) << c.name << ": " << out.error.message();
        EXPECT_EQ(out.remote, c.remote) << c.name;
    }
}

TEST_F(Listeners, NoConnectionGivesTheFirstFailure) {
    struct Case {
        std::string name;
        std::vector<tcp::endpoint> endpoints;
        std::chrono::milliseconds limit;
        boost::system::error_code error;
    };
    const Case cases[] = {
        {"both refused", {refusing("::1"), refusing("127.0.0.1")}, 30s, asio::error::connection_refused},
        {"nothing answers before the deadline", {unanswered()}, 500ms, boost::beast::error::timeout},
        {"the other family refused, the first silent", {unanswered(), refusing("127.0.0.1")}, 1s,
         asio::error::connection_refused},
        {"no address", {}, 30s, asio::error::host_not_found},
    };
    for (const Case& c : cases) {
        const Outcome out = connect(c.endpoints, c.limit);
        EXPECT_EQ(out.error, c.error) << c.name << ": " << out.error.message();
        EXPECT_EQ(out.remote, "") << c.name;
    }
}

}  // namespace
