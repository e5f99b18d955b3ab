// One data-service connection against the local mock: the first frame, the connection task and
// its sender, the forwarder's items, and the ways a connection attempt or a connection ends.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "korvane/datasource/connection.hpp"
#include "korvane/datasource/live_stream.hpp"
#include "korvane/datasource/sender.hpp"
#include "korvane/datasource/ws_mock_control.hpp"

namespace {

using namespace korvane::datasource;
using base::log::Level;
using korvane_test::count_logged;
using korvane_test::DataServiceMock;
using korvane_test::eventually;
using korvane_test::within_limit;
using korvane_test::ws_url_of;
using korvane_test::WsMockControl;

const WsMessage kSubscription = build_subscription_message({"t|Normalized"}, "test-key", "test-secret");

std::vector<std::string> strings(const base::json::Value& list) {
    std::vector<std::string> out;
    for (const auto& item : list.elements()) out.push_back(item.string());
    return out;
}

OpenConnection open(const std::string& url, WsConnectOptions options = {}) {
    auto opened = within_limit(open_connection(url, kSubscription, std::move(options)));
    if (!opened) throw std::runtime_error("open_connection failed: " + opened.error().text());
    return std::move(*opened);
}

TEST(DataServiceConnection, SubscriptionFirstThenQueuedMessagesInOrderOnTheirOwnConnection) {
    base::log::ScopedCapture capture(Level::Debug);
    DataServiceMock mock;
    WsMockControl control(mock);
    OpenConnection first = open(ws_url_of(mock));
    OpenConnection second = open(ws_url_of(mock));
    EXPECT_EQ(count_logged(capture.sink(), Level::Info, "Connected to DataSource server successfully"), 2u);

    for (const char* text : {"one", "two"}) ASSERT_TRUE(within_limit(first.queue.send(WsMessage::text(text))));
    ASSERT_TRUE(eventually([&] { return control.connections().elements().at(0).find("received")->size() == 3; }));
    auto connections = control.connections();
    EXPECT_EQ(strings(*connections.elements().at(0).find("received")),
              (std::vector<std::string>{kSubscription.payload, "one", "two"}));
    EXPECT_EQ(strings(*connections.elements().at(1).find("received")), std::vector<std::string>{kSubscription.payload});
    // The client says "sent msg" once its write is done, which may be after the mock has read it.
    EXPECT_TRUE(eventually([&] { return capture->messages("korvane::datasource::client").size() >= 6; }));
    EXPECT_EQ(capture->messages("korvane::datasource::client"),
              (std::vector<std::string>{"Connected to DataSource server successfully",
                                        "Connected to DataSource server successfully", "Sending ws msg", "sent msg",
                                        "Sending ws msg", "sent msg"}));
}

TEST(DataServiceConnection, ForwarderYieldsOneItemPerFrame) {
    struct Case {
        std::string frame;                    // the mock's frame object
        std::optional<TopicMessage> message;  // the item's message (none: no data)
        Level level;                          // one record expected at this level ...
        std::string log;                      // ... starting with this text
    };
    const TopicMessage invalid{"invalid_topic", {}};
    const std::vector<Case> cases = {
        {R"({"json": ["candles-1m-BTC/USDT-bybit|Normalized", {"close": "1.5", "confirm": "false"}]})",
         TopicMessage{"candles-1m-BTC/USDT-bybit|Normalized", {{"close", "1.5"}, {"confirm", "false"}}}, Level::Off, ""},
        {R"({"binary_text": "[\"b\", {\"x\": \"y\"}]"})", TopicMessage{"b", {{"x", "y"}}}, Level::Debug,
         R"(Received binary: ["b", {"x": "y"}])"},
        {R"({"ping": "hello"})", std::nullopt, Level::Debug, "Responded with empty Pong"},
        {R"({"pong": "p"})", std::nullopt, Level::Debug, "Received pong frame"},
        {R"({"text": "[\"t\", {\"a\": 1}]"})", std::nullopt, Level::Error,
         "Failed to deserialize msg: invalid type: integer `1`"},
        {R"({"json": {"code": 3, "_error": "unknown topic"}})", invalid, Level::Error, "Failed to deserialize msg: "},
        {R"({"json": ["unknown topic"]})", invalid, Level::Error, "Failed to deserialize msg: "},
        {R"({"json": {}})", std::nullopt, Level::Error, "Failed to deserialize msg: "},
        {R"({"binary_hex": "5b2274222c207b7d2c20335d"})", std::nullopt, Level::Debug, "Failed to deserialize bin: "},
        {R"({"binary_hex": "ff"})", std::nullopt, Level::Debug, "Received binary: \xEF\xBF\xBD"},
    };
    DataServiceMock mock;
    WsMockControl control(mock);
    base::log::ScopedCapture capture(Level::Debug);
    OpenConnection connection = open(ws_url_of(mock));
    for (const Case& c : cases) {
        capture->clear();
        control.push("[" + c.frame + "]");
        auto item = within_limit(connection.forwarder.next());
        ASSERT_TRUE(item.has_value()) << c.frame;
        EXPECT_EQ(*item, c.message) << c.frame;
        if (c.level != Level::Off) {
            bool seen = false;
            for (const auto& e : capture->entries()) seen = seen || (e.level == c.level && e.message.rfind(c.log, 0) == 0);
            EXPECT_TRUE(seen) << c.frame << " lacks: " << c.log;
        }
    }
    // the ping was answered with an empty pong (besides the transport's own echo)
    ASSERT_TRUE(eventually([&] {
        const auto pongs = strings(*control.connections().elements().at(0).find("pongs"));
        return std::find(pongs.begin(), pongs.end(), "") != pongs.end();
    }));
}

TEST(DataServiceConnection, CloseFrameOrDroppedConnectionEndsTheForwarderAndItsTask) {
    struct Case {
        std::string frame;
        std::vector<std::string> warnings;  // the forwarder's records, in order
    };
    const Case cases[] = {
        {R"({"close": {"code": 4001, "reason": "bye"}})", {"Received close frame (code 4001, reason 'bye')"}},
        {R"({"drop": true})",
         {"Connection closed: WebSocket protocol error: Connection reset without closing handshake", "Reconnecting..."}},
    };
    DataServiceMock mock;
    WsMockControl control(mock);
    for (const Case& c : cases) {
        base::log::ScopedCapture capture(Level::Debug);
        std::optional<OpenConnection> connection = open(ws_url_of(mock));
        MessageForwarder forwarder = std::move(connection->forwarder);
        connection.reset();  // only the forwarder's copy keeps the queue open: it closes with the forwarder's end
        control.push("[" + c.frame + "]");
        EXPECT_EQ(within_limit(forwarder.next()), std::nullopt) << c.frame;
        EXPECT_EQ(within_limit(forwarder.next()), std::nullopt) << c.frame;
        // The forwarder's end is no warning: only what ended the connection is.
        ASSERT_TRUE(eventually([&] { return capture->contains("Websocket msg forwarder has exited", Level::Debug); }))
            << c.frame;
        std::vector<std::string> warnings;
        for (const auto& entry : capture->entries())
            if (entry.level != Level::Off && entry.level <= Level::Warn) warnings.push_back(entry.message);
        EXPECT_EQ(warnings, c.warnings) << c.frame;
    }
}

TEST(DataServiceConnection, SenderWritesInOrderSurvivesFailedWritesAndEndsWithItsQueue) {
    DataServiceMock mock;
    WsMockControl control(mock);
    auto connected = within_limit(WsConnection::connect(ws_url_of(mock)));
    ASSERT_TRUE(connected.has_value());
    auto [queue_tx, queue_rx] = base::async::mpsc::channel<WsMessage>(outgoing_queue_capacity);
    auto [stop_tx, stop_rx] = base::async::oneshot::channel<base::Unit>();  // held: the forwarder is "alive"
    base::log::ScopedCapture capture(Level::Debug);
    base::async::spawn(ws_connection_task(std::move(connected->write), std::move(stop_rx), std::move(queue_rx)));

    for (const char* text : {"one", "two"}) ASSERT_TRUE(within_limit(queue_tx.send(WsMessage::text(text))));
    ASSERT_TRUE(eventually([&] { return capture->messages().size() == 4; }));
    EXPECT_EQ(capture->messages(), (std::vector<std::string>{"Sending ws msg", "sent msg", "Sending ws msg", "sent msg"}));

    // the server closes; once the reader has seen it, every write fails and the sender goes on
    control.push(R"([{"close": {"code": 1000, "reason": ""}}])");
    std::optional<WsRead> read;
    do {  // the mock answers the first text, which is no subscription, with its error record
        read = within_limit(connected->read.next());
        ASSERT_TRUE(read.has_value());
        ASSERT_TRUE(std::holds_alternative<WsMessage>(*read)) << std::get<WebsocketError>(*read).to_string();
    } while (std::get<WsMessage>(*read).kind == WsKind::Text);
    EXPECT_EQ(std::get<WsMessage>(*read), WsMessage::close(CloseFrame{1000, ""}));
    capture->clear();
    for (const char* text : {"three", "four"}) ASSERT_TRUE(within_limit(queue_tx.send(WsMessage::text(text))));
    ASSERT_TRUE(eventually([&] { return capture->messages().size() == 4; }));
    EXPECT_EQ(count_logged(capture.sink(), Level::Error, "Failed to send msg: AlreadyClosed"), 2u);

    { auto drop = std::move(queue_tx); }  // the last sending end: the sender ends, the forwarder did not
    ASSERT_TRUE(eventually([&] { return capture->contains("Websocket sender exited unexpectedly", Level::Error); }));
    EXPECT_FALSE(capture->contains("Websocket msg forwarder has exited"));
    EXPECT_EQ(strings(*control.connections().elements().at(0).find("received")), (std::vector<std::string>{"one", "two"}));
}

TEST(DataServiceConnection, RefusedUpgradesGiveTheStatusAndTheBodyAsReason) {
    struct Case {
        std::string refusal;
        std::string text;  // of the error
    };
    const Case cases[] = {
        {R"({"status": 403, "body": "not allowed"})", "Connection rejected: [Code: 403 Forbidden] not allowed"},
        {R"({"status": 401, "body": ""})", "Connection rejected: [Code: 401 Unauthorized] "},
        {R"({"status": 500, "body_hex": "6f6bff21"})", "Connection rejected: [Code: 500 Internal Server Error] ok\xEF\xBF\xBD!"},
        {R"({"status": 429})", "Connection rejected: [Code: 429 Too Many Requests] Unknown reason"},
    };
    DataServiceMock mock;
    WsMockControl control(mock);
    base::log::ScopedCapture capture(Level::Debug);
    for (const Case& c : cases) {
        control.reject(c.refusal);
        auto opened = within_limit(open_connection(ws_url_of(mock), kSubscription));
        ASSERT_FALSE(opened.has_value()) << c.refusal;
        EXPECT_EQ(opened.error().kind(), DataSourceClientError::Kind::ConnectRejected);
        EXPECT_EQ(opened.error().text(), c.text);
    }
    EXPECT_TRUE(control.connections().elements().empty());
    EXPECT_TRUE(capture->entries().empty());  // nothing connected, nothing spawned
}

TEST(DataServiceConnection, FailedAttemptsAreConnectFailedAndBounded) {
    boost::asio::io_context io;
    // a listener that never accepts: the TCP connection opens, the handshake never answers
    boost::asio::ip::tcp::acceptor stalled(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    boost::asio::ip::tcp::acceptor closed(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const auto closed_port = closed.local_endpoint().port();
    closed.close();

    struct Case {
        std::string url;
        std::string text;  // the start of the error text
    };
    const Case cases[] = {
        {"ws://127.0.0.1:" + std::to_string(stalled.local_endpoint().port()) + "/ws",
         "Failed to connect: IO error: websocket handshake timed out after 300 ms"},
        {"ws://127.0.0.1:" + std::to_string(closed_port) + "/ws", "Failed to connect: IO error: Connection refused"},
        {"https://127.0.0.1/ws", "Failed to connect: URL error: URL scheme not supported"},
        {"ws:///ws", "Failed to connect: URL error: "},
    };
    for (const Case& c : cases) {
        auto opened = within_limit(open_connection(c.url, kSubscription, {.connect_timeout = std::chrono::milliseconds(300)}));
        ASSERT_FALSE(opened.has_value()) << c.url;
        EXPECT_EQ(opened.error().kind(), DataSourceClientError::Kind::ConnectFailed);
        EXPECT_EQ(opened.error().text().rfind(c.text, 0), 0u) << opened.error().text();
        EXPECT_EQ(opened.error().into_error().causes().size(), 1u);
    }
}

}  // namespace
