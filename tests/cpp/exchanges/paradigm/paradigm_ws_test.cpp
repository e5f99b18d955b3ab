// The Paradigm private websocket client against the local websocket mock.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "base/async/scheduler.hpp"
#include "base/log.hpp"
#include "exchanges/registry/dispatch.hpp"
#include "exchanges/paradigm/future_spread_dashboard/ws/message_builder.hpp"
#include "exchanges/paradigm/future_spread_dashboard/ws/private/client.hpp"
#include "exchanges/paradigm/mod.hpp"
#include "support/tls_test_ca.hpp"
#include "support/ws_mock_server.hpp"

namespace {

using zv_core::client::ws::Message;
using zv_core::client::ws::SubscriptionMessage;
namespace paradigm = zv_exchanges::paradigm;
namespace ws = zv_exchanges::paradigm::future_spread_dashboard::ws;

constexpr std::string_view heartbeat_text = R"({"id":1,"jsonrpc":"2.0","method":"heartbeat"})";

class ParadigmWsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }
    void SetUp() override {
        saved_ = paradigm::hosts();
        paradigm::Hosts local = saved_;
        local.mainnet_websocket = "localhost:" + std::to_string(server.port());
        paradigm::set_hosts(local);
    }
    void TearDown() override { paradigm::set_hosts(saved_); }

    korvane_test::WsMockServer server;
    paradigm::Hosts saved_;
};

TEST_F(ParadigmWsTest, ConnectsWithTheKeyInItsAddressOnlyAndSendsTheHeartbeat) {
    base::log::ScopedCapture capture;
    auto credentials = zv_core::ExchangeCredentials::create(zv_core::Exchange::ParadigmFutureSpreadDashboard,
                                                            zv_core::Environment::Mainnet, "SECRETKEY1", "c2VjcmV0");
    zv_exchanges::client::ExchangeClientSettings settings;
    zv_exchanges::client::HeartbeatSettings heartbeat;
    heartbeat.period = std::chrono::milliseconds(50);
    auto listener = base::async::block_on(zv_exchanges::client::subscribe_unified_positions(
        credentials, std::nullopt, settings, zv_exchanges::client::ReconnectConfig{}, heartbeat,
        zv_exchanges::client::make_in_memory_cache(2)));
    ASSERT_TRUE(listener) << listener.error().to_string();
    ASSERT_TRUE(server.wait_until([&] { return server.received().size() >= 2; }));
    ASSERT_EQ(server.targets().size(), 1u);
    EXPECT_EQ(server.targets()[0], "/v1/fs?api-key=SECRETKEY1&cancel_on_disconnect=false");
    const auto received = server.received();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received[0], Message::text(std::string(heartbeat_text)));

    const std::string shown =
        "wss://localhost:" + std::to_string(server.port()) + "/v1/fs?api-key=***&cancel_on_disconnect=false";
    EXPECT_EQ(base::async::block_on((*listener)->base_url()), shown);
    EXPECT_EQ((*listener)->debug(), "Client { endpoint: \"" + shown + "\" }");
    EXPECT_EQ((*listener)->client_id(), "paradigm-future_spread_dashboard-websocket-private");
    EXPECT_EQ((*listener)->exchange(), zv_core::Exchange::ParadigmFutureSpreadDashboard);

    auto positions = base::async::block_on((*listener)->listen_unified_positions());
    ASSERT_TRUE(positions);
    EXPECT_FALSE(base::async::block_on(positions->recv())) << "the stream ends at once";
    for (const auto& entry : capture->entries())
        EXPECT_EQ(entry.message.find("SECRETKEY1"), std::string::npos) << entry.message;

    EXPECT_TRUE(server.is_open());
    listener->reset();
    EXPECT_TRUE(server.wait_until([&] { return server.closed_by_client(1); })) << "the client closes it as it goes";
}

TEST_F(ParadigmWsTest, AFailedConnectionNamesNoKey) {
    server.set_upgrade(korvane_test::WsMockServer::Upgrade::Refuse, 401);
    zv_exchanges::client::ReconnectConfig reconnect;
    reconnect.exit_if_first_connect_fails = true;
    auto refused = base::async::block_on(ws::private_::Client::connect(
        {}, reconnect, std::nullopt, nullptr, "SECRETKEY1", "", "mine", zv_core::Environment::Mainnet));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string().find("SECRETKEY1"), std::string::npos) << refused.error().to_string();
    auto demo = base::async::block_on(ws::private_::Client::connect({}, {}, std::nullopt, nullptr, "K", "",
                                                                    std::nullopt, zv_core::Environment::Demo));
    ASSERT_FALSE(demo);
    EXPECT_NE(demo.error().to_string().find("Demo environment is not supported on Paradigm"), std::string::npos);
}

TEST(ParadigmMessages, JsonRpcTexts) {
    ws::MessageBuilder builder("wss://h/v1/fs?api-key=K&cancel_on_disconnect=false");
    EXPECT_EQ(builder.build_auth(), Message::text(std::string(heartbeat_text)));
    EXPECT_EQ(builder.heartbeat(), builder.build_auth());
    SubscriptionMessage orders{"or\"ders", {}, {}};
    EXPECT_EQ(builder.build_subscribe(orders).payload,
              R"({"jsonrpc":"2.0","method":"subscribe","params":{"channel":"or\"ders"}})");
    EXPECT_TRUE(builder.is_subscription_confirmed(orders, Message::text(R"({"id":2,"result":{}})")));
    EXPECT_FALSE(builder.is_subscription_confirmed(orders, Message::text(R"({"error":{"code":1},"result":1})")));
    EXPECT_EQ(base::async::block_on(builder.endpoint()), "wss://h/v1/fs?api-key=K&cancel_on_disconnect=false");
}

}  // namespace
