// A request that got no whole answer says whether any byte of it may have been written: swept
// over the moment its connection fails, from before the connection to the middle of the answer,
// for a read and for a placement. It is "not sent" exactly where the exchange cannot have seen
// it (no request reached the server), and may have been written wherever one did; the answer's
// body is read inside the request's time-out.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/async_test.hpp"
#include "support/mock_https_server.hpp"
#include "zv_core/client/rest/exchange_client.hpp"
#include "zv_core/client/uri_builder.hpp"

namespace {

using namespace zv_core::client::rest;
using namespace std::chrono_literals;
using korvane_test::MockHttpsServer;
using korvane_test::MockReply;
using korvane_test::RecordedRequest;
using zv_core::Delivery;
using zv_core::Exchange;
using zv_core::ExchangeError;
using Kind = zv_core::ExchangeErrorType::Kind;

struct PlainSigner {
    template <class Body>
    RequestBuilder build_headers(RequestBuilder request, const boost::urls::url&, HttpMethod, std::optional<Body>,
                                 std::optional<ExtraHeaders>) const {
        return request;
    }
    std::string debug() const { return "PlainSigner"; }
};

struct NoMapper {
    static std::optional<ExchangeError> map_error_body(const ErrorHandlerBase&, const RestResponse&) {
        return std::nullopt;
    }
};

using Client = ExchangeClient<PlainSigner, NoMapper>;

/// A TCP port on 127.0.0.1 that takes connections and does to each what `mode` says, before any
/// TLS: closes it at once with a reset, or holds it without a byte until the port goes.
class RawPort {
public:
    enum class Mode { Reset, Silent };
    explicit RawPort(Mode mode) : mode_(mode), fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(fd_, 16);
        socklen_t length = sizeof(address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RawPort() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        for (int held : held_) ::close(held);
    }
    std::uint16_t port() const { return port_; }

private:
    void serve() {
        for (;;) {
            const int connection = ::accept(fd_, nullptr, nullptr);
            if (connection < 0) return;
            if (mode_ == Mode::Reset) {
                linger hard{1, 0};
                ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
                ::close(connection);
                continue;
            }
            held_.push_back(connection);
        }
    }

    Mode mode_;
    int fd_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::vector<int> held_;
};

/// A local port where nothing listens: connecting to it is refused.
class ClosedPort {
public:
    ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~ClosedPort() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

boost::urls::url uri_at(std::string host, std::uint16_t port, std::string path) {
    zv_core::client::UriQueryBuilder builder(path);
    return std::move(builder).build_uri(fmt::format("{}:{}", host, port), true);
}

class RestDeliveryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }

    static Client make_client(std::chrono::milliseconds request_timeout) {
        RestClientOptions options;
        options.request_timeout = request_timeout;
        options.http.connect_to = zv_core::client::ConnectToMap{};
        auto client = Client::create(Client::ErrorHandler(false, "acc-1", Exchange::BybitLinear), PlainSigner{}, options);
        if (!client) throw std::runtime_error(client.error().debug());
        return std::move(*client);
    }

    korvane_test::AsyncRunner runner_;
};

// Where the connection fails, and whether the exchange can have seen the request then.
TEST_F(RestDeliveryTest, ARequestIsNotSentExactlyWhereNothingOfItCanHaveBeenWritten) {
    ClosedPort closed;
    RawPort resetting(RawPort::Mode::Reset);
    RawPort silent(RawPort::Mode::Silent);
    // A server without TLS: the client's hello is answered with an HTTP error page, not TLS.
    MockHttpsServer plain([](const RecordedRequest&) { return MockReply::text(400, "Bad Request"); },
                          MockHttpsServer::Options{.tls = false});
    MockHttpsServer dropping([](const RecordedRequest&) { return MockReply::dropped(); });
    MockHttpsServer stalling([](const RecordedRequest&) { return MockReply::stalled(); });
    MockHttpsServer cutting([](const RecordedRequest&) {
        MockReply reply = MockReply::text(503, std::string(64, 'x'));
        reply.cut_body_at = 10;
        return reply;
    });
    MockHttpsServer trickling([](const RecordedRequest&) {
        MockReply reply = MockReply::text(503, std::string(40, 'x'));
        reply.trickle_bytes = 1;
        reply.trickle_pause = 100ms;
        return reply;
    });
    struct Moment {
        const char* what;
        std::string host;
        std::uint16_t port;
        const MockHttpsServer* server;  // the server that records what reached it, where one does
        std::optional<Kind> kind;       // none: a failed resolve, or a time-out while resolving
        Delivery delivery;
        std::chrono::milliseconds request_timeout = 2s;
    };
    const std::vector<Moment> moments = {
        {"a name that does not resolve", "no-such-host.invalid", 443, nullptr, std::nullopt, Delivery::NotSent},
        {"refused at connect", "127.0.0.1", closed.port(), nullptr, Kind::Send, Delivery::NotSent},
        {"reset at connect, before TLS", "127.0.0.1", resetting.port(), nullptr, Kind::Send, Delivery::NotSent},
        {"a TLS handshake that fails", "localhost", plain.port(), &plain, Kind::Send, Delivery::NotSent},
        {"a TLS handshake that never ends, the time-out first", "127.0.0.1", silent.port(), nullptr, Kind::Timeout,
         Delivery::NotSent, 500ms},
        {"dropped after the request, before an answer", "localhost", dropping.port(), &dropping, Kind::Send,
         Delivery::Unanswered},
        {"no answer before the time-out", "localhost", stalling.port(), &stalling, Kind::Timeout, Delivery::Unanswered,
         500ms},
        {"dropped in the middle of the answer", "localhost", cutting.port(), &cutting, Kind::ParsingError,
         Delivery::Unanswered},
        {"an answer whose body outlasts the time-out", "localhost", trickling.port(), &trickling, Kind::Timeout,
         Delivery::Unanswered, 1s},
    };
    for (const Moment& moment : moments) {
        for (const HttpMethod method : {HttpMethod::Post, HttpMethod::Get}) {
            SCOPED_TRACE(fmt::format("{}, {}", moment.what, as_str(method)));
            const std::size_t before = moment.server != nullptr ? moment.server->requests().size() : 0;
            auto client = make_client(moment.request_timeout);
            const auto uri = uri_at(moment.host, moment.port, "/v5/order/create");
            auto result = runner_.run(method == HttpMethod::Post
                                          ? client.post(uri, no_body, std::nullopt, "place_order", "")
                                          : client.get(uri, no_body, std::nullopt, "get_order", ""));
            ASSERT_FALSE(result) << "answered";
            if (moment.kind) EXPECT_EQ(result.error().error_type.kind(), *moment.kind) << result.error().to_string();
            EXPECT_EQ(result.error().delivery, moment.delivery) << result.error().to_string();
            // The invariant: not sent only where no request reached the exchange.
            const std::size_t reached = moment.server != nullptr ? moment.server->requests().size() - before : 0;
            if (result.error().delivery == Delivery::NotSent)
                EXPECT_EQ(reached, 0u) << "said not sent, yet the exchange read it";
            else
                EXPECT_GT(reached, 0u) << "said it may have been written, yet nothing reached the exchange";
        }
    }
}

}  // namespace
