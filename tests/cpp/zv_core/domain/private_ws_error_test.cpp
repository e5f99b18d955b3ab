#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "zv_core/client/ws/error.hpp"
#include "zv_core/domain/exchanges/private_ws_error.hpp"

namespace {

using zv_core::PrivateWsError;
using zv_core::client::ws::ExchangeClientError;
using zv_core::client::ws::WebsocketError;
using Strings = std::vector<std::string>;
using ECE = ExchangeClientError;

TEST(ExchangeClientError, TextsDebugFormsAndCauses) {
    struct Case {
        ExchangeClientError error;
        std::string text, debug;
        Strings causes;
    };
    const std::vector<Case> cases{
        {ECE::InitialConnection{"wss://x"}, "Failed to establish websocket connection to 'wss://x'",
         R"(InitialConnection("wss://x"))", {}},
        {WebsocketError::exhausted(), "Websocket error: IO error: Exhausted from retries",
         R"(Websocket(Io("Exhausted from retries")))", {"IO error: Exhausted from retries", "Exhausted from retries"}},
        {WebsocketError(WebsocketError::Kind::ConnectionClosed), "Websocket error: Connection closed normally",
         "Websocket(ConnectionClosed)", {"Connection closed normally"}},
        {ECE::SerDe{base::json::Error("expected value")}, "Serialization error: expected value",
         R"(SerDe(Error("expected value", line: 0, column: 0)))", {"expected value"}},
        {ECE::Send{std::string("unsent")}, "Send error: channel closed", "Send(SendError { .. })", {"channel closed"}},
        {ECE::FlumeSend{}, "Send error: sending on a closed channel", R"x(FlumeSend("SendError(..)"))x",
         {"sending on a closed channel"}},
        {ECE::Close{}, "Close error: channel closed", "Close(SendError { .. })", {"channel closed"}},
        {ECE::Receive{}, "Receive error: receiving on a closed channel", "Receive(Disconnected)",
         {"receiving on a closed channel"}},
        {ECE::SubscriptionTimeout{"10s", "order"}, "Timeout after 10s when subscribing to 'order'",
         R"(SubscriptionTimeout("10s", "order"))", {}},
        {ECE::TopicAlreadySubscribed{"a\"b\\c"}, "Topic 'a\"b\\c' is already subscribed",
         R"(TopicAlreadySubscribed("a\"b\\c"))", {}},
        {ECE::TopicNotFound{"order"}, "Topic 'order' has not been subscribed before", R"(TopicNotFound("order"))", {}},
        {ECE::EndOfStream{}, "Websocket stream had ended", "EndOfStream", {}},
        {ECE::AuthenticationRefused{"code 60009: Login failed."}, "Authentication refused: code 60009: Login failed.",
         R"(AuthenticationRefused("code 60009: Login failed."))", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.to_string(), c.text);
        EXPECT_EQ(c.error.debug(), c.debug);
        EXPECT_EQ(c.error.causes(), c.causes) << c.text;
    }
}

TEST(WebsocketError, KindTexts) {
    using K = WebsocketError::Kind;
    const std::vector<std::pair<WebsocketError, std::string>> cases{
        {WebsocketError(K::AlreadyClosed), "Trying to work with closed connection"},
        {WebsocketError(K::Tls, "bad certificate"), "TLS error: bad certificate"},
        {WebsocketError(K::Capacity, "Message too long: 17 > 16"), "Space limit exceeded: Message too long: 17 > 16"},
        {WebsocketError(K::Protocol, "Connection reset without closing handshake"),
         "WebSocket protocol error: Connection reset without closing handshake"},
        {WebsocketError(K::WriteBufferFull), "Send queue is full"},
        {WebsocketError(K::Utf8), "UTF-8 encoding error"},
        {WebsocketError(K::Url, "URL scheme not supported"), "URL error: URL scheme not supported"},
        {WebsocketError(K::Http, "403 Forbidden"), "HTTP error: 403 Forbidden"},
        {WebsocketError(K::HttpFormat, "invalid header"), "HTTP format error: invalid header"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
}

TEST(PrivateWsError, TextsDebugFormsAndCauses) {
    struct Case {
        PrivateWsError error;
        std::string text, debug;
        Strings causes;
    };
    const base::Error general = base::Error("socket closed").context("listener failed");
    const std::vector<Case> cases{
        {PrivateWsError::InvalidMessage{}, "Received a non-text message from the websocket stream", "InvalidMessage", {}},
        {PrivateWsError::InvalidParams{""}, "Invalid params: ", R"(InvalidParams(""))", {}},
        {PrivateWsError::InitialBaseUrl{"bad \"url\""}, "Failed to construct base url: bad \"url\"",
         R"(InitialBaseUrl("bad \"url\""))", {}},
        {ExchangeClientError(ECE::TopicAlreadySubscribed{"order"}), "Websocket client: Topic 'order' is already subscribed",
         R"(WebsocketClient(TopicAlreadySubscribed("order")))", {"Topic 'order' is already subscribed"}},
        {ExchangeClientError(WebsocketError::exhausted()), "Websocket client: Websocket error: IO error: Exhausted from retries",
         R"(WebsocketClient(Websocket(Io("Exhausted from retries"))))",
         {"Websocket error: IO error: Exhausted from retries", "IO error: Exhausted from retries", "Exhausted from retries"}},
        {PrivateWsError::Websocket{WebsocketError(WebsocketError::Kind::ConnectionClosed)},
         "Websocket error: Connection closed normally", "Websocket(ConnectionClosed)", {"Connection closed normally"}},
        {PrivateWsError::SerDe{base::json::Error("missing field `op`")}, "Serialization error: missing field `op`",
         R"(SerDe(Error("missing field `op`", line: 0, column: 0)))",
         {"missing field `op`"}},
        {general, "Unknown: listener failed", "Unknown(listener failed\n\nCaused by:\n    0: socket closed)",
         {"listener failed", "socket closed"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.to_string(), c.text);
        EXPECT_EQ(c.error.debug(), c.debug);
        EXPECT_EQ(c.error.causes(), c.causes) << c.text;

        // As a general error: the same text, then the causes as its chain.
        const base::Error converted = c.error.into_error();
        EXPECT_EQ(converted.to_string(), c.text);
        EXPECT_EQ(converted.causes(), c.causes) << c.text;
    }
}

TEST(PrivateWsError, MovesToAnotherThread) {
    PrivateWsError error = ExchangeClientError(ECE::TopicNotFound{"wallet"});
    std::string seen;
    std::thread([e = std::move(error), &seen] { seen = e.to_string(); }).join();
    EXPECT_EQ(seen, "Websocket client: Topic 'wallet' has not been subscribed before");
}

}  // namespace
