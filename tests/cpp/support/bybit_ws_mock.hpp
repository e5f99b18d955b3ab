#pragma once
// BybitWsMock: Bybit's private websocket stream on the websocket mock server (127.0.0.1, TLS).
// It answers as Bybit does: auth, subscribe and unsubscribe with
// {"success":true,"ret_msg":"","op":"<op>","conn_id":"c1"} (success false for an op the test
// refuses) and {"op":"ping"} with {"op":"pong","args":["<ms>"],"conn_id":"c1"}. It checks every
// auth frame by Bybit's published recipe, computed here on its own: {"op":"auth","args":[key,
// expires,sig]} with expires later than now, a JSON integer or the text of one (both forms are
// what clients send Bybit), and sig the lower-case hex HMAC-SHA256 of "GET/realtime" + expires
// under the secret. Like Bybit, it sends no account push
// (a frame with a "topic") on a connection whose auth it refused.
//
//   BybitWsMock stream("key", "secret");
//   setenv("KORVANE_CONNECT_TO", stream.connect_to_text().c_str(), 1);   // stream*.bybit.com -> here
//   stream.push(R"({"topic":"position",...})");
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/ws_mock_server.hpp"

namespace korvane_test {

class BybitWsMock {
public:
    using Message = WsMockServer::Message;

    BybitWsMock(std::string api_key, std::string api_secret);
    /// On the server options given (a fixed port, a certificate of the caller's).
    BybitWsMock(std::string api_key, std::string api_secret, WsMockServer::Options options);

    /// Answers `op` ("auth", "subscribe", "unsubscribe", "ping") with success false from now on.
    void refuse(std::string op);
    /// Leaves `op` unanswered from now on (the test sends the answer itself with push()).
    void hold(std::string op);
    /// Answers nothing at all while `silent` (pings included), as a stalled server.
    void set_silent(bool silent);
    /// Answers `op` with success again (refused or held before).
    void allow(const std::string& op);
    /// Sends a scripted frame (an order or execution push, ..) on the latest connection; an
    /// account push is left out, and counted, when that connection's auth was refused.
    void push(std::string text);
    /// Sends an account push on every open connection that subscribed to one of `topics`, as
    /// Bybit sends an order update to each connection that follows it (left out, and counted,
    /// where that connection's auth was refused). The number of connections, open or not, that
    /// ever subscribed to one of them.
    std::size_t push_to_subscribers(const std::string& text, const std::vector<std::string>& topics);
    /// The account pushes left out so far.
    std::size_t withheld_pushes() const;
    /// Sends a ping frame on the latest connection.
    void ping(std::string payload) { server_.send(Message::ping(std::move(payload))); }
    /// Drops the latest connection without a close frame.
    void drop() { server_.drop(); }
    /// Refuses upgrade requests with 403 and `body` from now on (or accepts them again).
    void refuse_connections(bool refuse, std::string body = "Forbidden") {
        server_.set_upgrade(refuse ? WsMockServer::Upgrade::Refuse : WsMockServer::Upgrade::Accept, 403,
                            std::move(body));
    }

    /// stream.bybit.com:443 and stream-testnet.bybit.com:443 sent here.
    std::string connect_to_text() const;
    WsMockServer& server() { return server_; }

    /// The text frames of `connection` (1-based; 0: the latest), in order.
    std::vector<std::string> texts(std::size_t connection = 0) const;
    /// The text frames of `connection` (0: the latest) whose "op" is `op`, in order.
    std::vector<std::string> frames_with_op(std::string_view op, std::size_t connection = 0) const;
    /// Why auth frames failed the check; empty when all passed.
    std::vector<std::string> auth_failures() const;

private:
    std::vector<Message> answer(std::size_t connection, const Message& received);

    std::string api_key_;
    std::string api_secret_;
    mutable std::mutex mutex_;
    std::set<std::string> refused_;
    std::set<std::string> held_;
    bool silent_ = false;
    std::vector<std::string> failures_;
    std::set<std::size_t> refused_logins_;  // connections (1-based) whose latest auth was refused
    std::size_t withheld_ = 0;
    WsMockServer server_;
};

}  // namespace korvane_test
