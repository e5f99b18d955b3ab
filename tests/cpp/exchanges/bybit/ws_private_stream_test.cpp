// The wire pieces of the standalone Bybit private stream client.
#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "base/time.hpp"
#include "exchanges/bybit/ws/private_stream.hpp"
#include "support/bybit_mock.hpp"

namespace {

using bybit::ws::Topic;
using bybit::ws::WsClientError;

TEST(BybitPrivateStream, UrlsTopicsAndFrames) {
    struct Row {
        std::string got;
        std::string expected;
    };
    const bybit::ws::PrivateStreamConfig config{"key", "secret", std::nullopt};
    const std::vector<Row> rows = {
        {bybit::ws::private_stream_url(std::nullopt, false), "wss://stream.bybit.com/v5/private"},
        {bybit::ws::private_stream_url(std::nullopt, true), "wss://stream-testnet.bybit.com/v5/private"},
        {bybit::ws::private_stream_url("30s", false), "wss://stream.bybit.com/v5/private?max_active_time=30s"},
        {bybit::ws::subscribe_message({"order.linear"}), R"({"args":["order.linear"],"op":"subscribe"})"},
        {bybit::ws::subscribe_message({}), R"({"args":[],"op":"subscribe"})"},
        {bybit::ws::auth_message_at(config, 1700000000000),
         R"({"args":["key",1700000010000,"7ccf9bb4db01ad0e1ee2c3eef8d8b4730fc9bcab069e44972f6723cde7f692f3"],"op":"auth"})"},
        {std::string(bybit::ws::to_string(Topic::Order)), "order"},
        {std::string(bybit::ws::to_string(Topic::OrderOption)), "order.option"},
        {std::string(bybit::ws::to_string(Topic::Execution)), "execution"},
        {std::string(bybit::ws::to_string(Topic::ExecutionInverse)), "execution.inverse"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.got, row.expected);
}

TEST(BybitPrivateStream, TheAuthFrameIsSignedAtTheClockPlusTenSeconds) {
    const bybit::ws::PrivateStreamConfig config{"key", "secret", std::nullopt};
    const auto before = static_cast<std::uint64_t>(base::time::to_unix_millis(base::time::now()));
    auto text = bybit::ws::auth_message(config);
    ASSERT_TRUE(text.has_value());
    auto frame = base::json::parse(*text);
    const auto& args = frame->find("args")->elements();
    const std::uint64_t expires = *args[1].as_u64();
    EXPECT_GE(expires, before + 10000);
    EXPECT_EQ(args[2].string(), korvane_test::bybit_signature("secret", "GET/realtime" + std::to_string(expires)));
}

TEST(BybitPrivateStream, ErrorTexts) {
    struct Row {
        WsClientError error;
        std::string text;
        std::string debug;
    };
    const std::vector<Row> rows = {
        {WsClientError::ConnectRejected{403, "Forbidden"}, "Connection rejected: Forbidden",
         R"(ConnectRejected { status: 403, reason: "Forbidden" })"},
        {WsClientError::ConnectionClosed{""}, "Connection closed: ", R"(ConnectionClosed { reason: "" })"},
        {WsClientError::SendWSMessage{"send failed because receiver is gone"},
         "Failed sending websocket message: send failed because receiver is gone",
         R"(SendWSMessage("send failed because receiver is gone"))"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.error.to_string(), row.text);
        EXPECT_EQ(row.error.debug(), row.debug);
    }
}

}  // namespace
