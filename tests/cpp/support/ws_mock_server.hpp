#pragma once
// WsMockServer: an in-process websocket server on 127.0.0.1 for the exchange clients' tests,
// TLS (with the test CA, see tls_test_ca.hpp) or plain.
//
// It listens on an ephemeral port and runs on a thread of its own from construction to
// destruction. The test scripts it: how upgrade requests are answered (accepted, refused with
// an HTTP status, or left unanswered), what to send on a connection (text, binary, ping, pong,
// close frames), dropping a connection without a close frame, refusing new connections. It
// records everything a client sends, control frames included, per connection.
//
//   korvane_test::trust_test_ca();
//   WsMockServer server;                                 // wss://localhost:PORT/
//   server.set_responder([](std::size_t, const Message& m) { return std::vector{Message::text("ack")}; });
//   ... connect a client to server.url("/private") ...
//   server.wait_until([&] { return server.received().size() == 2; });
//   server.send(Message::ping("hi"));                    // to the latest connection
//   server.drop();                                       // TCP gone, no close frame
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/tls_test_ca.hpp"
#include "zv_core/client/ws/message.hpp"

namespace korvane_test {

class WsMockServer {
public:
    using Message = zv_core::client::ws::Message;
    /// Called on the server's thread for every text or binary message received on connection
    /// `connection` (1-based); what it returns is sent back on that connection, in order.
    using Responder = std::function<std::vector<Message>(std::size_t connection, const Message& received)>;

    enum class Upgrade {
        Accept,  // a websocket connection
        Refuse,  // an HTTP error response, then the connection is closed
        Stall,   // the request is never answered; the connection stays open
    };

    struct Options {
        bool tls = true;
        std::optional<CertifiedKey> identity{};  // default: test_server_identity()
        std::uint16_t port = 0;                  // 0: an ephemeral port
    };

    WsMockServer();
    explicit WsMockServer(Options options);
    ~WsMockServer();
    WsMockServer(const WsMockServer&) = delete;
    WsMockServer& operator=(const WsMockServer&) = delete;

    std::uint16_t port() const;
    /// "wss://localhost:PORT" + path ("ws://..." for a plain server).
    std::string url(std::string_view path = "/") const;

    /// How upgrade requests from now on are answered (`status` and `body` for Refuse).
    void set_upgrade(Upgrade mode, unsigned status = 403, std::string body = "refused");
    void set_responder(Responder responder);
    /// Called on the server's thread for every new connection; what it returns is sent at once
    /// (a Close message: the server closes every connection it accepts).
    void set_greeting(std::function<std::vector<Message>(std::size_t connection)> greeting);
    /// How a connection ends by itself, `after` its upgrade and greeting: with a Close frame
    /// (1000 "lifetime"), or dropped without one.
    struct Lifetime {
        std::chrono::milliseconds after{0};
        bool drop = false;
    };
    /// Called on the server's thread for every new connection; none: it lives until told otherwise.
    void set_lifetime(std::function<std::optional<Lifetime>(std::size_t connection)> lifetime);
    /// When set, an upgrade request whose target it rejects is refused with 403 (Accept mode).
    void set_target_filter(std::function<bool(std::string_view target)> accepts);
    /// Closes the listening socket: later connection attempts are refused.
    void stop_listening();

    /// Sends on `connection` (1-based; 0: the latest), waiting for it to be listed (a client may
    /// count as connected a moment before the server lists the connection; the latest is taken
    /// once no upgrade is being answered, so an older connection is not taken for a new one).
    /// A Close message starts the close handshake.
    void send(Message message, std::size_t connection = 0);
    /// Closes `connection`'s TCP connection without a close frame.
    void drop(std::size_t connection = 0);

    std::size_t upgrade_requests() const;        // answered or not
    std::size_t connections() const;             // upgraded
    std::vector<std::string> targets() const;    // the request target of every upgrade request
    /// The value of the header field `name` (any case) in the upgrade request of `connection`
    /// (1-based; 0: the latest); none when the request had none.
    std::optional<std::string> upgrade_header(std::string_view name, std::size_t connection = 0) const;
    bool is_open(std::size_t connection = 0) const;
    /// How many upgraded connections are open now.
    std::size_t open_connections() const;
    /// Whether the client has ended `connection` (0: the latest): it is closed, and the last
    /// frame the client sent on it is a Close frame.
    bool closed_by_client(std::size_t connection = 0) const;
    /// How many data messages (text, binary) the server has written on `connection` (0: the
    /// latest) in full: once written, a drop reaches the client after them.
    std::size_t written(std::size_t connection = 0) const;
    /// Everything the client sent on `connection` (0: the latest) in arrival order: data
    /// messages and the client's ping, pong and close frames.
    std::vector<Message> received(std::size_t connection = 0) const;

    /// Waits until `condition` holds (checked after every change of the server's state, and
    /// every few milliseconds) or `limit` has passed; returns whether it holds.
    bool wait_until(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvane_test
