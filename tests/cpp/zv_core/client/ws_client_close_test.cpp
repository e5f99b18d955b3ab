// Closing the exchange websocket client by its owner: a Close frame, no reconnection, the end
// for its receivers and requests, and no failure records.
#include <chrono>
#include <functional>
#include <vector>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "base/async/scheduler.hpp"
#include "base/async/time.hpp"
#include "base/log.hpp"
#include "support/tls_test_ca.hpp"
#include "support/ws_mock_server.hpp"
#include "support/ws_test_builder.hpp"
#include "zv_core/client/ws/exchange_client.hpp"
#include "zv_core/client/ws/stream.hpp"

namespace {

using namespace zv_core::client::ws;
using namespace std::chrono_literals;
using base::log::Level;
using korvane_test::TestMessageBuilder;
using korvane_test::WsMockServer;

const SubscriptionMessage order{"order", {"BTC", "USDT"}, {}};

class WsClientClose : public ::testing::Test {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }

    void SetUp() override {
        server.set_responder([](std::size_t, const Message& m) {
            if (m.payload == TestMessageBuilder::subscribe_text("order"))
                return std::vector{Message::text(TestMessageBuilder::ack("subscribe", "order"))};
            return std::vector<Message>{};
        });
    }

    template <class T>
    T run(base::async::Task<T> task) {
        auto result = scheduler.block_on(base::async::timeout(15s, std::move(task)));
        if (!result) throw std::runtime_error("the task did not finish in time");
        return std::move(*result);
    }

    std::shared_ptr<ExchangeClient> connect(ReconnectConfig reconnect = {}) {
        ExchangeClientConfig c;
        c.reconnect_config = std::move(reconnect);
        c.name = "test";
        c.url = "wss://unused.example";
        c.message_builder = builder;
        c.subscription_config = {RetryConfig{5, 1s}, 5s};
        c.heartbeat = HeartbeatConfig{RetryConfig{1, 10ms}, 1s, 50ms};
        auto client = run(ExchangeClient::create(std::move(c)));
        if (!client) throw std::runtime_error(client.error().to_string());
        return *client;
    }

    base::log::ScopedCapture logs{Level::Trace};
    WsMockServer server;
    std::shared_ptr<TestMessageBuilder> builder = std::make_shared<TestMessageBuilder>(server.url("/private"));
    base::async::Scheduler scheduler{2};
};

TEST_F(WsClientClose, CloseSendsACloseFrameAndEndsTheClientForGood) {
    auto client = connect();
    auto rx = client->message_receiver();
    ASSERT_TRUE(run(client->subscribe({order})));

    client->close();
    client->close();  // a second close adds nothing
    ASSERT_TRUE(server.wait_until([&] { return server.closed_by_client(1); }));
    auto end = run(rx.recv());
    ASSERT_TRUE(end.has_value() && end->payload == TestMessageBuilder::ack("subscribe", "order"))
        << "what arrived before the close is still delivered";
    end = run(rx.recv());
    ASSERT_FALSE(end.has_value());
    EXPECT_TRUE(end.error().is_closed()) << "receivers see the end";
    EXPECT_FALSE(run(client->unsubscribe({order}))) << "nothing more is sent";

    std::this_thread::sleep_for(500ms);  // several reconnection waits and heartbeats
    EXPECT_EQ(server.connections(), 1u) << "never reconnected";
    EXPECT_EQ(server.open_connections(), 0u);
    EXPECT_TRUE(logs->contains("[test]: Websocket connection closed by its owner", Level::Debug));
    for (const auto& entry : logs->entries()) EXPECT_NE(entry.level, Level::Error) << entry.message;
}

TEST_F(WsClientClose, CloseBetweenConnectionsEndsTheReconnection) {
    // Left alone, it would go on redialling for 10 s.
    ReconnectConfig patient;
    patient.retries_generator = std::make_shared<const std::function<std::vector<Duration>()>>(
        [] { return std::vector<Duration>(200, 50ms); });
    auto client = connect(patient);
    auto rx = client->message_receiver();
    server.set_upgrade(WsMockServer::Upgrade::Refuse, 503);
    server.drop();
    ASSERT_TRUE(server.wait_until([&] { return server.upgrade_requests() >= 2; })) << "reconnecting";

    client->close();
    auto end = run(rx.recv());
    ASSERT_FALSE(end.has_value());
    EXPECT_TRUE(end.error().is_closed());
    const std::size_t attempts = server.upgrade_requests();
    std::this_thread::sleep_for(500ms);  // several reconnection waits
    EXPECT_LE(server.upgrade_requests(), attempts + 1) << "at most the attempt under way";
    EXPECT_EQ(server.open_connections(), 0u);

    // A close the owner asked for is no failure: the only error records are the refused attempts
    // (one the close cuts short is no failure either: see AnAttemptCutShortByTheOwnerIsNoFailure).
    for (int i = 0; i < 500 && !logs->contains("[test]: Websocket stream closed: Trying to work with closed connection", Level::Debug); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(logs->contains("[test]: Websocket stream closed: Trying to work with closed connection", Level::Debug));
    for (const auto& entry : logs->entries()) {
        if (entry.level == Level::Error) {
            EXPECT_NE(entry.message.find("(establish) Failed to connect"), std::string::npos) << entry.message;
        }
    }
}

TEST_F(WsClientClose, AnAttemptCutShortByTheOwnerIsNoFailure) {
    // The peer stalls the upgrade of the replacement; the owner ends the client meanwhile, by
    // close() or by letting go of it and its receiver. Nothing of it is an error.
    for (const bool by_close : {true, false}) {
        SCOPED_TRACE(by_close ? "closed" : "dropped");
        WsMockServer peer;
        auto peer_builder = std::make_shared<TestMessageBuilder>(peer.url("/private"));
        ExchangeClientConfig c;
        c.name = "owner";
        c.url = "wss://unused.example";
        c.message_builder = peer_builder;
        c.heartbeat = HeartbeatConfig{RetryConfig{1, 10ms}, 1s, 50ms};
        auto client = run(ExchangeClient::create(std::move(c)));
        ASSERT_TRUE(client);
        auto rx = (*client)->message_receiver();
        peer.set_upgrade(WsMockServer::Upgrade::Stall);
        peer.drop();
        ASSERT_TRUE(peer.wait_until([&] { return peer.upgrade_requests() >= 2; })) << "an attempt under way";

        if (by_close) {
            (*client)->close();
        } else {
            client->reset();
            { auto gone = std::move(rx); }
        }
        // The tasks end and let go of the builder; only a client kept after its close holds it.
        const long holders = by_close ? 2 : 1;
        for (int i = 0; i < 500 && peer_builder.use_count() > holders; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(peer_builder.use_count(), holders) << "every task ended";
        bool cut_short = false;
        for (const auto& entry : logs->entries())
            cut_short = cut_short || (entry.level == Level::Debug && entry.message.starts_with("[owner] (establish) The attempt to connect to ") &&
                                      entry.message.ends_with(" ended with the stream's close"));
        EXPECT_TRUE(cut_short);
        for (const auto& entry : logs->entries()) EXPECT_NE(entry.level, Level::Error) << entry.message;
        logs->clear();
    }
}

TEST_F(WsClientClose, ASendLeftWaitingEndsWithTheStreamAfterItsLastHandleIsGone) {
    ReconnectConfig brief;
    brief.retries_generator = std::make_shared<const std::function<std::vector<Duration>()>>(
        [] { return std::vector<Duration>{10ms, 500ms}; });
    auto opened = run(ReconnectingStream::connect("test", builder, brief));
    ASSERT_TRUE(opened);
    auto stream = std::move(*opened);
    server.set_upgrade(WsMockServer::Upgrade::Refuse, 503);
    server.drop();
    (void)scheduler.block_on(base::async::timeout(100ms, stream->read()));  // a read notices the loss
    ASSERT_TRUE(server.wait_until([&] { return server.upgrade_requests() >= 2; })) << "reconnecting";

    // The send waits for a replacement; its caller stops waiting, and the last handle goes.
    auto waited = scheduler.block_on(base::async::timeout(10ms, stream->send(Message::text("late"))));
    EXPECT_FALSE(waited) << "the send still waits";
    stream.reset();

    // Without a handle nobody can use the stream: it closes, the reconnection ends and so does
    // the waiting send, and what they held is let go.
    for (int i = 0; i < 500 && builder.use_count() > 1; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(builder.use_count(), 1);
    EXPECT_LE(server.upgrade_requests(), 3u) << "at most the attempt under way";
}

}  // namespace
