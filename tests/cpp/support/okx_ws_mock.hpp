#pragma once
// OkxWsMock: a local stand-in for OKX's private websocket on the shared websocket mock (TLS,
// 127.0.0.1). It answers as OKX does and checks every login by OKX's published recipe,
// computed here on its own: apiKey and passphrase must be the account's, timestamp Unix
// seconds, and sign the Base64 HMAC-SHA256, under the secret, of timestamp + "GET" +
// "/users/self/verify".
//
//   login ok      -> {"event":"login","code":"0","msg":"","connId":".."}
//   login refused -> {"event":"error","code":"60009","msg":"Login failed.","connId":".."}
//   subscribe     -> {"event":"subscribe","arg":{..},"connId":".."} once logged in on that
//                    connection, else {"event":"error","code":"60011","msg":"Please log in",..};
//                    or the error the test scripts with refuse_subscriptions; a channel on the
//                    wrong websocket (the algo channels "orders-algo" and "algo-advance" are
//                    served on "/ws/v5/business" alone, the others off it) -> the error
//                    {"event":"error","code":"60018","msg":"Wrong URL or channel:..",..}
//   "ping"        -> "pong"
//
//   OkxWsMock ws("key", "secret", "passphrase");
//   setenv("KORVANE_CONNECT_TO", ws.connect_to_text().c_str(), 1);   // ws.okx.com:8443 -> here
//   ws.push(R"({"arg":{"channel":"positions",..},"data":[..]})");
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/ws_mock_server.hpp"

namespace korvane_test {

class OkxWsMock {
public:
    using Message = zv_core::client::ws::Message;

    OkxWsMock(std::string api_key, std::string api_secret, std::string passphrase);

    /// "ws.okx.com:8443=127.0.0.1:PORT,wspap.okx.com:8443=127.0.0.1:PORT".
    std::string connect_to_text() const;
    WsMockServer& server() { return server_; }

    /// Answers every later subscribe and unsubscribe with this error event.
    void refuse_subscriptions(std::string code, std::string message);
    /// Refuses every later login, however signed, as OKX does a revoked key: the error event
    /// "60009 Login failed.", and the connection stays open.
    void refuse_logins();
    /// Holds back the answers to later logins until answer_held_logins().
    void hold_login_answers();
    /// Sends the held-back login answers and answers later logins at once again.
    void answer_held_logins();
    /// Sends `json` to the latest connection.
    void push(std::string json) { server_.send(Message::text(std::move(json))); }

    /// The text messages the client sent on `connection` (0: the latest), in order.
    std::vector<std::string> texts(std::size_t connection = 0) const;
    /// The messages of `connection` whose "op" is `op`.
    std::vector<std::string> with_op(std::string_view op, std::size_t connection = 0) const;
    /// Waits until the client sent a message with "op" `op` on `connection`.
    bool wait_for_op(std::string_view op, std::size_t count = 1, std::size_t connection = 0) const;
    /// What was wrong with logins that failed the checks; empty when all passed.
    std::vector<std::string> failures() const;

private:
    std::vector<Message> answer(std::size_t connection, const Message& received);

    std::string api_key_;
    std::string api_secret_;
    std::string passphrase_;
    mutable std::mutex mutex_;
    std::set<std::size_t> logged_in_;
    std::optional<std::pair<std::string, std::string>> refusal_;
    std::vector<std::string> failures_;
    bool hold_logins_ = false;
    bool refuse_logins_ = false;
    std::vector<std::pair<std::size_t, Message>> held_;
    WsMockServer server_;
};

}  // namespace korvane_test
