// The exchange websocket client against the local websocket mock (TLS with the test CA).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <pthread.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "base/async/scheduler.hpp"
#include "base/async/select.hpp"
#include "base/async/time.hpp"
#include "base/log.hpp"
#include "support/tls_test_ca.hpp"
#include "support/ws_mock_server.hpp"
#include "support/ws_test_builder.hpp"
#include "zv_core/client/ws/exchange_client.hpp"

namespace {

using namespace zv_core::client::ws;
using namespace std::chrono_literals;
using korvane_test::TestMessageBuilder;
using korvane_test::WsMockServer;
using base::log::Level;

const SubscriptionMessage order{"order", {"BTC", "USDT"}, {}};
const SubscriptionMessage position{"position", {"BTC", "USDT"}, {{"category", "linear"}}};

std::string topic_of(const std::string& text) {
    const std::string key = R"("topic":")";
    auto at = text.find(key);
    if (at == std::string::npos) return {};
    at += key.size();
    return text.substr(at, text.find('"', at) - at);
}

/// Acknowledges every subscribe and unsubscribe request.
std::vector<Message> acknowledge(std::size_t, const Message& m) {
    for (std::string op : {"subscribe", "unsubscribe"})
        if (m.payload.find(R"("op":")" + op + "\"") != std::string::npos)
            return {Message::text(TestMessageBuilder::ack(op, topic_of(m.payload)))};
    return {};
}

class WsClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }

    ExchangeClientConfig config() {
        ExchangeClientConfig c;
        c.name = "test";
        c.url = "wss://unused.example";
        c.message_builder = builder;
        c.subscription_config = {RetryConfig{5, 1s}, 5s};
        return c;
    }

    /// Runs `task` on the scheduler; a task that hangs fails the test instead.
    template <class T>
    T run(base::async::Task<T> task, std::chrono::seconds limit = 15s) {
        auto result = scheduler->block_on(base::async::timeout(limit, std::move(task)));
        if (!result) throw std::runtime_error("the task did not finish in time");
        if constexpr (!std::is_void_v<T>) return std::move(*result);
    }

    std::shared_ptr<ExchangeClient> connect(ExchangeClientConfig c) {
        auto client = run(ExchangeClient::create(std::move(c)));
        if (!client) throw std::runtime_error(client.error().to_string());
        return *client;
    }

    base::Result<zv_core::client::ws::ReceivedMessage, base::async::RecvError> next(ExchangeClient::MessageReceiver& rx) {
        return run(rx.recv());
    }

    std::size_t count_logs(std::string_view needle, Level level = Level::Off) {
        std::size_t n = 0;
        for (const auto& e : logs->entries())
            if (e.message.find(needle) != std::string::npos && (level == Level::Off || e.level == level)) ++n;
        return n;
    }
    /// Waits (generously) for something the client does after the fact.
    static bool eventually(const std::function<bool()>& condition) {
        for (int i = 0; i < 2000; ++i) {
            if (condition()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    bool eventually_logged(std::string_view needle, Level level = Level::Off) {
        return eventually([&] { return count_logs(needle, level) > 0; });
    }
    bool logs_mention(std::string_view secret) {
        for (const auto& e : logs->entries())
            if (e.message.find(secret) != std::string::npos) return true;
        return false;
    }
    std::size_t count_received(const std::string& payload, std::size_t connection = 0) {
        auto all = server.received(connection);
        return std::count_if(all.begin(), all.end(), [&](const Message& m) { return m.payload == payload; });
    }

    base::log::ScopedCapture logs{Level::Trace};
    WsMockServer server;
    std::shared_ptr<TestMessageBuilder> builder = std::make_shared<TestMessageBuilder>(server.url("/private?key=secret"));
    std::optional<base::async::Scheduler> scheduler{std::in_place, 2};
};

TEST_F(WsClient, FirstConnectionRetriesUntilTheServerAccepts) {
    server.set_upgrade(WsMockServer::Upgrade::Refuse, 503);
    std::atomic<int> failures = 0;
    auto c = config();
    c.reconnect_config.on_connect_fail = ReconnectConfig::callback([&] {
        if (++failures == 2) server.set_upgrade(WsMockServer::Upgrade::Accept);
    });
    auto client = connect(c);

    EXPECT_EQ(failures, 2);
    EXPECT_EQ(server.upgrade_requests(), 3u);
    EXPECT_EQ(builder->endpoint_requests(), 3);  // a fresh address for every attempt
    EXPECT_EQ(server.targets().back(), "/private?key=secret");
    const auto address = "wss://localhost:" + std::to_string(server.port());
    EXPECT_EQ(count_logs("[test] Establishing websocket connection with '" + address + "'", Level::Debug), 3u);
    EXPECT_EQ(count_logs("[test] (establish) Failed to connect to the websocket server at " + address, Level::Error), 2u);
    EXPECT_FALSE(logs_mention("key=secret"));

    // The login is the first thing written, and it is not logged.
    ASSERT_TRUE(server.wait_until([&] { return !server.received().empty(); }));
    EXPECT_EQ(server.received()[0], Message::text(TestMessageBuilder::auth_text()));
    EXPECT_TRUE(eventually_logged("[test] Sent authentication", Level::Info));
    EXPECT_FALSE(logs_mention("test-key"));
}

TEST_F(WsClient, FirstConnectionGivesUpAfterTheRetryBudget) {
    server.set_upgrade(WsMockServer::Upgrade::Refuse, 403);
    for (const bool exit_at_once : {false, true}) {
        SCOPED_TRACE(exit_at_once);
        const auto before = server.upgrade_requests();
        std::atomic<int> failures = 0;
        auto c = config();
        c.reconnect_config.exit_if_first_connect_fails = exit_at_once;
        c.reconnect_config.on_connect_fail = ReconnectConfig::callback([&] { ++failures; });
        auto client = run(ExchangeClient::create(c));
        ASSERT_FALSE(client);
        EXPECT_EQ(client.error().to_string(), "Websocket error: HTTP error: 403 Forbidden");
        const int attempts = exit_at_once ? 1 : 6;
        EXPECT_EQ(failures, attempts);
        EXPECT_EQ(server.upgrade_requests() - before, static_cast<std::size_t>(attempts));
    }
    EXPECT_EQ(server.connections(), 0u);
}

// A builder's handshake headers go out on every upgrade request; one whose name or value could
// end the header line (CR, LF, NUL) fails the attempt before any request is sent.
TEST_F(WsClient, HandshakeHeadersOfTheBuilderGoOutOnEveryUpgradeAndUnsafeOnesAreRefusedUnsent) {
    server.set_responder(acknowledge);
    builder->set_handshake_headers({{"X-Size-Decimal", "1"}});
    auto client = connect(config());
    // The server records a connection once its upgrade's answer is written, which the client may
    // read first.
    ASSERT_TRUE(eventually([&] { return server.connections() == 1; }));
    EXPECT_EQ(server.upgrade_header("x-size-decimal"), "1");
    server.drop();
    ASSERT_TRUE(eventually([&] { return server.connections() == 2; }));
    EXPECT_EQ(server.upgrade_header("X-Size-Decimal", 2), "1") << "on the replacement too";

    const std::vector<std::pair<std::string, std::string>> unsafe[] = {
        {{"X-A", "1\r\nX-Injected: 1"}}, {{"X-A\n", "1"}}, {{"X-A", std::string("1\0", 2)}}};
    for (const auto& fields : unsafe) {
        builder->set_handshake_headers(fields);
        const std::size_t before = server.upgrade_requests();
        auto c = config();
        c.reconnect_config.exit_if_first_connect_fails = true;
        auto refused = run(ExchangeClient::create(c));
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().to_string().find("holds CR, LF or NUL"), std::string::npos) << refused.error().to_string();
        EXPECT_EQ(server.upgrade_requests(), before) << "nothing sent";
    }
}

TEST_F(WsClient, StalledUpgradeCountsAsAFailedAttempt) {
    server.set_upgrade(WsMockServer::Upgrade::Stall);
    auto c = config();
    c.reconnect_config.attempt_timeout = 300ms;
    c.reconnect_config.retries_generator =
        std::make_shared<const std::function<std::vector<Duration>()>>([] { return std::vector<Duration>{10ms}; });
    auto client = run(ExchangeClient::create(c));
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().to_string(), "Websocket error: IO error: Connection timed out");
    EXPECT_EQ(server.upgrade_requests(), 2u);
}

TEST_F(WsClient, ExchangeHostsAreVerifiedAndCanBeRedirectedToALocalServer) {
    struct Case {
        std::string host;
        std::string error;  // empty: connects
    };
    for (const auto& [host, error] : {
             Case{"stream.bybit.com", ""},
             Case{"wrong.example.org", "Websocket error: TLS error: "},  // the certificate does not name it
         }) {
        SCOPED_TRACE(host);
        const auto redirect = host + ":443=127.0.0.1:" + std::to_string(server.port());
        ::setenv("KORVANE_CONNECT_TO", redirect.c_str(), 1);
        builder->set_url("wss://" + host + "/v5/private");
        auto c = config();
        c.reconnect_config.exit_if_first_connect_fails = true;
        auto client = run(ExchangeClient::create(c));
        ::unsetenv("KORVANE_CONNECT_TO");
        if (error.empty()) {
            ASSERT_TRUE(client) << client.error().to_string();
            EXPECT_EQ(server.targets().back(), "/v5/private");
        } else {
            ASSERT_FALSE(client);
            EXPECT_THAT(client.error().to_string(), ::testing::StartsWith(error));
        }
    }
}

TEST_F(WsClient, SubscribeAndUnsubscribeAreConfirmedAndRecorded) {
    server.set_responder(acknowledge);
    auto client = connect(config());

    ASSERT_TRUE(run(client->subscribe({order, position})));
    EXPECT_TRUE(client->is_subscribed(order));
    EXPECT_TRUE(client->is_subscribed(position));
    const auto sent = server.received();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0].payload, TestMessageBuilder::auth_text());
    EXPECT_EQ(sent[1].payload, TestMessageBuilder::subscribe_text("order"));
    EXPECT_EQ(sent[2].payload, TestMessageBuilder::subscribe_text("position"));

    struct Refusal {
        bool subscribing;
        SubscriptionMessage request;
        std::string text;
    };
    const SubscriptionMessage other_pair{"order", {"ETH", "USDT"}, {}};
    for (const auto& [subscribing, request, text] : {
             Refusal{true, order, "Topic 'order' is already subscribed"},
             Refusal{false, other_pair, "Topic 'order' has not been subscribed before"},
         }) {
        auto result = run(subscribing ? client->subscribe({request}) : client->unsubscribe({request}));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), text);
    }

    ASSERT_TRUE(run(client->unsubscribe({order})));
    EXPECT_FALSE(client->is_subscribed(order));
    EXPECT_TRUE(client->is_subscribed(position));

    EXPECT_EQ(count_logs("[test]: Successfully subscribed to topic 'order'.", Level::Info), 1u);
    EXPECT_EQ(count_logs("[test]: Successfully unsubscribed from topic 'order'.", Level::Info), 1u);
    EXPECT_EQ(count_logs("Finished subscription.", Level::Debug), 1u);
    // Signed subscriptions are logged without their signature.
    EXPECT_TRUE(eventually_logged(R"([test] Sent subscription: {"op":"subscribe","topic":"order","sign":"[redacted]"})", Level::Info));
    EXPECT_TRUE(eventually_logged(R"([test] Sent unsubscription: {"op":"unsubscribe","topic":"order"})", Level::Info));
    EXPECT_FALSE(logs_mention("test-signature"));
}

TEST_F(WsClient, ConfirmationPolicies) {
    // Exchanges whose builders accept any message: even an error answer confirms.
    server.set_responder([](std::size_t, const Message& m) {
        return m.payload.find("subscribe") != std::string::npos ? std::vector{Message::text(R"({"error":"denied"})")}
                                                                 : std::vector<Message>{};
    });
    builder->accept_any(true);
    auto client = connect(config());
    ASSERT_TRUE(run(client->subscribe({order})));
    EXPECT_TRUE(client->is_subscribed(order));

    // No retries at all: recorded and withdrawn at once, without waiting for any message.
    server.set_responder({});
    builder->accept_any(false);
    auto c = config();
    c.subscription_config.retry.max_retries = 0;
    auto quick = connect(c);
    ASSERT_TRUE(run(quick->subscribe({position})));
    EXPECT_TRUE(quick->is_subscribed(position));
    ASSERT_TRUE(run(quick->unsubscribe({position})));
    EXPECT_FALSE(quick->is_subscribed(position));
}

TEST_F(WsClient, UnconfirmedSubscriptionIsResentThenTimesOut) {
    server.set_responder([](std::size_t, const Message&) { return std::vector{Message::text("nope")}; });
    auto c = config();
    c.subscription_config = {RetryConfig{2, 50ms}, 1s};
    auto client = connect(c);

    auto result = run(client->subscribe({order, position}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "Timeout after 1s when subscribing to 'order'");
    EXPECT_FALSE(client->is_subscribed(order));
    EXPECT_TRUE(server.wait_until([&] { return count_received(TestMessageBuilder::subscribe_text("order")) == 3; }));
    EXPECT_EQ(count_received(TestMessageBuilder::subscribe_text("position")), 0u);  // the call stopped
    EXPECT_EQ(count_logs("[test]: Trying to subscribe to topic 'order'.", Level::Warn), 2u);
    EXPECT_EQ(count_logs("[test]: Timeout when subscribing to topic 'order'.", Level::Warn), 1u);
}

TEST_F(WsClient, WritesAreLoggedByKindAndAFailedWriteDoesNotStopTheWriter) {
    auto c = config();
    c.subscription_config.retry.max_retries = 0;  // recorded without waiting for an answer
    auto client = connect(c);

    builder->set_subscribe_message(Message::ping(std::string(200, 'x')));  // too big for a control frame
    ASSERT_TRUE(run(client->subscribe({order})));
    builder->set_subscribe_message(Message::ping());  // what a listen-key exchange subscribes with
    ASSERT_TRUE(run(client->subscribe({{"balance", {"BTC", "USDT"}, {}}})));
    builder->set_subscribe_message(std::nullopt);
    ASSERT_TRUE(run(client->subscribe({position})));

    ASSERT_TRUE(server.wait_until([&] { return count_received(TestMessageBuilder::subscribe_text("position")) == 1; }));
    const auto sent = server.received();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), Message::ping()), 1);
    EXPECT_TRUE(eventually_logged(R"([test] Sent subscription: {"op":"subscribe","topic":"position","sign":"[redacted]"})"));
    EXPECT_EQ(count_logs("[test]: Failed to send message to the websocket stream: Space limit exceeded: Control frame too big",
                         Level::Error), 1u);
    std::size_t empty_subscription_lines = 0;
    for (const auto& e : logs->entries()) empty_subscription_lines += e.message == "[test] Sent subscription: ";
    EXPECT_EQ(empty_subscription_lines, 1u);
}

TEST_F(WsClient, ReconnectionLogsInAndResubscribesEveryRecordedTopic) {
    server.set_responder(acknowledge);
    std::atomic<int> connects = 0, disconnects = 0;
    auto c = config();
    c.reconnect_config.on_connect = ReconnectConfig::callback([&] { ++connects; });
    c.reconnect_config.on_disconnect = ReconnectConfig::callback([&] { ++disconnects; });
    auto client = connect(c);
    auto rx = client->message_receiver();
    ASSERT_TRUE(run(client->subscribe({order, position})));

    server.drop(1);
    ASSERT_TRUE(server.wait_until([&] { return server.connections() == 2 && server.received(2).size() >= 3; }));
    const auto sent = server.received(2);
    EXPECT_EQ(sent[0].payload, TestMessageBuilder::auth_text());
    std::vector<std::string> resent{sent[1].payload, sent[2].payload};
    std::sort(resent.begin(), resent.end());
    EXPECT_EQ(resent, (std::vector{TestMessageBuilder::subscribe_text("order"), TestMessageBuilder::subscribe_text("position")}));
    EXPECT_EQ(connects, 2);
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(count_logs("[test] (establish) Sent a subscription message: " + order.debug(), Level::Info), 1u);

    // Reading goes on over the new connection.
    server.send(Message::text("after"), 2);
    for (;;) {
        auto got = next(rx);
        ASSERT_TRUE(got);
        if (got->payload == "after") break;
    }
}

// A message that arrives while nobody listens is kept, and the connection is still watched.
TEST_F(WsClient, WithoutSubscribersALostConnectionIsStillReplaced) {
    auto client = connect(config());
    server.send(Message::text("unheard"));
    ASSERT_TRUE(eventually_logged("msg: unheard", Level::Debug));
    server.drop(1);
    ASSERT_TRUE(server.wait_until([&] { return server.connections() == 2 && !server.received(2).empty(); }));
    EXPECT_EQ(server.received(2)[0].payload, TestMessageBuilder::auth_text());

    server.send(Message::text("later"), 2);
    auto first = client->message_receiver();
    EXPECT_EQ(next(first)->payload, "unheard");
    EXPECT_EQ(next(first)->payload, "later");
    auto second = client->message_receiver();  // kept messages go to one receiver only
    server.send(Message::text("last"), 2);
    EXPECT_EQ(next(second)->payload, "last");
    EXPECT_EQ(next(first)->payload, "last");
}

// The connection up as a stamp is given takes it, each one made after takes its own as it is
// made, and every message handed on from then carries the stamp of its connection, read long
// after that connection was lost and made again; one handed on before the stamp carries none.
TEST_F(WsClient, EachMessageCarriesTheStampOfItsConnectionHoweverLateItIsRead) {
    auto client = connect(config());
    auto receiver = client->message_receiver();
    ASSERT_TRUE(server.wait_until([&] { return server.connections() == 1; }));
    server.send(Message::text("before the stamp"), 1);
    ASSERT_TRUE(eventually_logged("msg: before the stamp", Level::Debug));
    std::atomic<std::uint64_t> stamped{0};
    client->stamp_connections([&stamped] { return 10 * ++stamped; });
    const std::vector<std::string> payloads{"of the first", "of the second", "of the third"};
    for (std::size_t connection = 1; connection <= payloads.size(); ++connection) {
        ASSERT_TRUE(server.wait_until([&] { return server.connections() == connection; }));
        server.send(Message::text(payloads[connection - 1]), connection);
        ASSERT_TRUE(eventually_logged("msg: " + payloads[connection - 1], Level::Debug));
        if (connection < payloads.size()) server.drop(connection);
    }
    // Read once the third is up: what came before the stamp, what each lost connection
    // delivered, then the third's.
    auto early = next(receiver);
    ASSERT_TRUE(early);
    EXPECT_EQ(early->payload, "before the stamp");
    EXPECT_EQ(early->stamp, 0u);
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        auto got = next(receiver);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->payload, payloads[i]);
        EXPECT_EQ(got->stamp, 10 * (i + 1)) << got->payload;
    }
    EXPECT_EQ(stamped.load(), payloads.size()) << "one stamp for each connection";
}

// A client made with a config that gives stamps takes its own stamp source as it is made, once:
// its first connection is stamped from the first message it delivers, and each one after too.
TEST_F(WsClient, AClientMadeWithStampsStampsItsConnectionsFromTheFirstMessage) {
    auto sources = std::make_shared<std::atomic<int>>(0);
    auto c = config();
    c.reconnect_config.connection_stamps = std::make_shared<const std::function<std::function<std::uint64_t()>()>>(
        [sources]() -> std::function<std::uint64_t()> {
            const int source = ++*sources;
            auto made = std::make_shared<std::uint64_t>(0);
            return [source, made] { return static_cast<std::uint64_t>(100 * source) + ++*made; };
        });
    auto client = connect(c);
    auto receiver = client->message_receiver();
    ASSERT_TRUE(server.wait_until([&] { return server.connections() == 1; }));
    server.send(Message::text("at once"), 1);
    ASSERT_TRUE(eventually_logged("msg: at once", Level::Debug));
    server.drop(1);
    ASSERT_TRUE(server.wait_until([&] { return server.connections() == 2; }));
    server.send(Message::text("after"), 2);
    auto first = next(receiver);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->payload, "at once");
    EXPECT_EQ(first->stamp, 101u);
    auto second = next(receiver);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->payload, "after");
    EXPECT_EQ(second->stamp, 102u);
    EXPECT_EQ(sources->load(), 1) << "one source for the client";
}

TEST_F(WsClient, ABuilderThatAwaitsTheLoginAnswerReadsOnlyTheCurrentConnectionsAnswer) {
    builder->await_auth_answer(true);
    // Like OKX, the peer answers a request it refuses with an error that the builder cannot
    // tell from a refused login: requests before a login, and every "position" request.
    // The server outlives this body, and a late message may still reach the responder: it owns
    // what it keeps.
    struct Peer {
        const std::set<std::size_t> refused_on{1, 4};
        std::mutex mutex;
        std::set<std::size_t> logged_in;
    };
    auto peer = std::make_shared<Peer>();
    server.set_responder([peer](std::size_t connection, const Message& m) -> std::vector<Message> {
        const std::string refusal = R"({"auth":"refused"})";
        std::lock_guard lock(peer->mutex);
        if (m.payload == TestMessageBuilder::auth_text()) {
            if (peer->refused_on.contains(connection)) return {Message::text(refusal)};
            peer->logged_in.insert(connection);
            return {Message::text(R"({"auth":"ok"})")};
        }
        if (m.payload.find(R"("op":"ping")") != std::string::npos) return {};
        if (!peer->logged_in.contains(connection) || topic_of(m.payload) == "position") return {Message::text(refusal)};
        return acknowledge(connection, m);
    });
    auto c = config();
    c.subscription_config = {RetryConfig{2, 200ms}, 2s};
    // The first wait is long enough for the refused subscription below to see its own refusal.
    c.reconnect_config.retries_generator = std::make_shared<const std::function<std::vector<Duration>()>>(
        [] { return std::vector<Duration>{500ms, 100ms, 100ms, 100ms, 100ms}; });
    auto client = connect(c);
    const auto refusals = [&] { return count_logs("[test]: Authentication refused: bad key", Level::Error); };

    // Refused: the subscription ends with the refusal, not the time-out; nothing is sent, and
    // the refused connection is closed and replaced.
    auto refused = run(client->subscribe({order}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Authentication refused: bad key");
    ASSERT_TRUE(server.wait_until([&] { return server.connections() >= 2 && !server.received(2).empty(); }));
    EXPECT_EQ(refusals(), 1u);
    EXPECT_EQ(count_received(TestMessageBuilder::subscribe_text("order"), 1), 0u);
    EXPECT_TRUE(server.wait_until([&] { return !server.is_open(1); }));
    EXPECT_EQ(server.received(1).back().kind, MessageKind::Close);

    // Accepted on the replacement. Once a login is answered, an error answers a request.
    ASSERT_TRUE(run(client->subscribe({order})));
    auto unanswered = run(client->subscribe({position}));
    ASSERT_FALSE(unanswered);
    EXPECT_EQ(unanswered.error().to_string(), "Timeout after 2s when subscribing to 'position'");
    EXPECT_EQ(refusals(), 1u);
    EXPECT_EQ(server.connections(), 2u);
    EXPECT_TRUE(server.is_open(2));

    // After a drop the recorded subscription goes out once the new login is accepted.
    server.drop(2);
    ASSERT_TRUE(server.wait_until([&] { return count_received(TestMessageBuilder::subscribe_text("order"), 3) == 1; }));
    EXPECT_TRUE(server.received(3)[0].payload == TestMessageBuilder::auth_text()) << "its login comes first";

    // A refused login after a drop re-sends nothing: the refused connection is replaced on the
    // schedule, and the next accepted login resubscribes.
    server.drop(3);
    ASSERT_TRUE(server.wait_until([&] { return count_received(TestMessageBuilder::subscribe_text("order"), 5) == 1; }));
    const auto fourth = server.received(4);
    ASSERT_FALSE(fourth.empty());
    EXPECT_EQ(fourth[0].payload, TestMessageBuilder::auth_text());
    EXPECT_EQ(count_received(TestMessageBuilder::subscribe_text("order"), 4), 0u);
    EXPECT_EQ(refusals(), 2u);
    EXPECT_EQ(server.connections(), 5u);
    EXPECT_TRUE(client->is_subscribed(order));
}

/// Five schedule waits of 5 ms, a proving time of 200 ms and growing waits of 20 ms up to 80 ms:
/// the default settings (100 ms, 10 s, 1 s up to 60 s) shrunk to keep the run short.
ReconnectConfig brisk() {
    ReconnectConfig r;
    r.retries_generator = std::make_shared<const std::function<std::vector<Duration>()>>(
        [] { return std::vector<Duration>(5, 5ms); });
    r.proving_time = 200ms;
    r.first_growing_wait = 20ms;
    r.longest_growing_wait = 80ms;
    return r;
}

TEST_F(WsClient, APeerThatEndsEveryConnectionIsRedialledForEverWithGrowingWaits) {
    // Lifetimes of 0, 1, 5 and 12 "seconds" against the proving time of 10 (scaled as brisk()).
    // A connection that greets and outlives the proving time starts a fresh schedule each time:
    // no growing wait. Every other one walks the schedule into ever longer waits, one attempt
    // each, and the stream goes on.
    struct Row {
        std::chrono::milliseconds life;
        bool greets;
        bool closes_on_the_login = false;
        bool proven = false;
    };
    const std::vector<Row> rows{{0ms, false},   {0ms, true},    {20ms, false}, {20ms, true},
                                {100ms, false}, {100ms, true},  {400ms, false}, {400ms, true, false, true},
                                {0ms, false, true}};
    const std::vector<std::string> growing{"20ms", "40ms", "80ms", "80ms"};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.life.count() << " ms, greets " << row.greets << ", closes on the login "
                                        << row.closes_on_the_login);
        WsMockServer peer;
        auto peer_builder = std::make_shared<TestMessageBuilder>(peer.url("/private"));
        if (row.greets) peer.set_greeting([](std::size_t n) { return std::vector{Message::text("welcome " + std::to_string(n))}; });
        if (row.closes_on_the_login)
            peer.set_responder([](std::size_t, const Message& m) {
                return m.payload == TestMessageBuilder::auth_text() ? std::vector{Message::close(CloseFrame{1008, "go away"})}
                                                                    : std::vector<Message>{};
            });
        else
            peer.set_lifetime([life = row.life](std::size_t) { return WsMockServer::Lifetime{life}; });
        auto c = config();
        c.message_builder = peer_builder;
        c.reconnect_config = brisk();
        auto client = connect(c);
        auto rx = client->message_receiver();
        const auto waits = [&] {
            std::vector<std::string> out;
            for (const auto& e : logs->entries())
                if (e.level == Level::Warn && e.message.starts_with("[test] Try again in ")) out.push_back(e.message.substr(20));
            return out;
        };

        if (row.proven) {
            // More losses than the schedule has waits: only fresh schedules keep them all quick.
            ASSERT_TRUE(peer.wait_until([&] { return peer.connections() >= 7; }));
            EXPECT_TRUE(waits().empty());
        } else {
            ASSERT_TRUE(eventually([&] { return waits().size() >= growing.size(); }));
            const auto attempts = peer.upgrade_requests();
            const auto logged = waits();
            // One first connection, one attempt per schedule wait, one per growing wait logged.
            EXPECT_LE(attempts, 1 + 5 + logged.size());
            EXPECT_GE(attempts, 1 + 5 + growing.size() - 1);
            for (std::size_t i = 0; i < logged.size(); ++i) EXPECT_EQ(logged[i], growing[std::min(i, growing.size() - 1)]) << i;
        }
        // Held, the stream never ends: what the receiver holds is greetings, nothing else.
        for (auto got = rx.try_recv(); got || !got.error().is_empty(); got = rx.try_recv()) {
            ASSERT_TRUE(got) << "the stream ended";
            EXPECT_TRUE(got->payload.starts_with("welcome ")) << got->payload;
        }
        EXPECT_EQ(count_logs("gave up"), 0u);
        EXPECT_TRUE(eventually([&] { return count_logs("[test] Websocket connection lost, reconnecting", Level::Warn) >= 4; }));
        EXPECT_TRUE(eventually([&] { return count_logs("[test] Websocket connection restored", Level::Info) >= 4; }));
        client->close();
        logs->clear();
    }
}

TEST_F(WsClient, AFirstConnectionThatNeededEveryAttemptIsStillReplacedWhenLost) {
    server.set_upgrade(WsMockServer::Upgrade::Refuse, 503);
    std::atomic<int> failures = 0;
    auto c = config();
    c.reconnect_config = brisk();
    c.reconnect_config.on_connect_fail = ReconnectConfig::callback([&] {
        if (++failures == 5) server.set_upgrade(WsMockServer::Upgrade::Accept);
    });
    server.set_lifetime([](std::size_t n) {
        return n == 1 ? std::optional{WsMockServer::Lifetime{20ms}} : std::nullopt;  // "1 s", then for good
    });
    auto client = connect(c);
    EXPECT_EQ(server.upgrade_requests(), 6u);
    auto rx = client->message_receiver();

    // The schedule is used up: the replacement comes after the first growing wait.
    ASSERT_TRUE(server.wait_until([&] { return server.connections() == 2 && !server.received(2).empty(); }));
    EXPECT_EQ(server.received(2)[0].payload, TestMessageBuilder::auth_text());
    EXPECT_EQ(count_logs("[test] Try again in 20ms", Level::Warn), 1u);
    server.send(Message::text("still here"), 2);
    EXPECT_EQ(next(rx)->payload, "still here");
}

// A first connection refused twice, then lost and its replacements refused through the
// schedule and growing waits, then accepted: every record of the outages and retries (failed
// attempts, the loss, each wait, the restored connection) names the client and, where its owner
// said, what it serves.
TEST_F(WsClient, EveryRecordOfAnOutageAndItsRetriesNamesWhatTheConnectionServes) {
    for (const std::string& serves : {std::string(), std::string("bybit_linear(mainnet) order stream")}) {
        SCOPED_TRACE(serves.empty() ? "nothing said" : serves);
        logs->clear();
        WsMockServer peer;
        auto peer_builder = std::make_shared<TestMessageBuilder>(peer.url("/private"));
        peer.set_upgrade(WsMockServer::Upgrade::Refuse, 503);
        std::atomic<int> failures = 0;
        auto c = config();
        // A client of its own each round: the last round's, closing as this one begins, logs under its own name.
        c.name = serves.empty() ? "test" : "test-serving";
        c.message_builder = peer_builder;
        c.reconnect_config = brisk();
        c.reconnect_config.serves = serves;
        c.reconnect_config.on_connect_fail = ReconnectConfig::callback([&] {
            const int failed = ++failures;
            if (failed == 2 || failed == 10) peer.set_upgrade(WsMockServer::Upgrade::Accept);
        });
        auto client = connect(c);
        ASSERT_TRUE(peer.wait_until([&] { return peer.connections() == 1; }));
        peer.set_upgrade(WsMockServer::Upgrade::Refuse, 503);
        peer.drop(1);
        ASSERT_TRUE(peer.wait_until([&] { return peer.connections() == 2; })) << "replaced once accepted";
        ASSERT_TRUE(eventually_logged("Websocket connection restored", Level::Info));
        const std::string named = serves.empty() ? "[test] " : "[test-serving, " + serves + "] ";
        std::map<std::string, int> kinds;
        for (const auto& e : logs->entries()) {
            if (e.level > Level::Info || e.target != "zv_core::client::ws::exchange_client") continue;
            if (!serves.empty() && e.message.starts_with("[test] ")) continue;  // the last round's client
            EXPECT_TRUE(e.message.starts_with(named)) << e.message;
            for (const char* kind : {"Failed to connect to the websocket server", "Websocket connection lost, reconnecting",
                                     "Try again in", "Websocket connection restored"})
                if (e.message.find(kind) != std::string::npos) ++kinds[kind];
        }
        EXPECT_GE(kinds["Failed to connect to the websocket server"], 9);
        EXPECT_EQ(kinds["Websocket connection lost, reconnecting"], 1);
        EXPECT_GE(kinds["Try again in"], 2) << "the schedule used up, growing waits";
        EXPECT_EQ(kinds["Websocket connection restored"], 1);
    }
}

TEST_F(WsClient, AConnectionThatStayedUpForTheProvingTimeStartsAFreshSchedule) {
    WsMockServer peer;
    peer.set_greeting([](std::size_t n) { return std::vector{Message::text("welcome " + std::to_string(n))}; });
    auto peer_builder = std::make_shared<TestMessageBuilder>(peer.url("/private"));
    auto c = config();
    c.message_builder = peer_builder;
    c.reconnect_config.retries_generator = std::make_shared<const std::function<std::vector<Duration>()>>(
        [] { return std::vector<Duration>{10ms, 10ms}; });
    c.reconnect_config.proving_time = 200ms;
    auto client = connect(c);
    auto rx = client->message_receiver();

    // Each connection greets and lives past the proving time before it is dropped: six losses
    // against a schedule of two waits, each replaced.
    for (std::size_t n = 1; n <= 6; ++n) {
        ASSERT_EQ(next(rx)->payload, "welcome " + std::to_string(n));
        std::this_thread::sleep_for(250ms);
        peer.drop(n);
    }
    EXPECT_EQ(next(rx)->payload, "welcome 7");
    EXPECT_EQ(peer.connections(), 7u);
    // Every loss was replaced on a fresh schedule: none waited past it.
    EXPECT_EQ(count_logs("Try again in"), 0u);
}

TEST_F(WsClient, DroppingTheLastHandleAndReceiverEndsEveryTaskAndClosesTheConnection) {
    for (const bool reconnecting : {false, true}) {
        SCOPED_TRACE(reconnecting ? "between connections" : "connected");
        WsMockServer peer;
        peer.set_responder(acknowledge);
        auto peer_builder = std::make_shared<TestMessageBuilder>(peer.url("/private"));
        auto c = config();
        c.message_builder = peer_builder;
        c.heartbeat = HeartbeatConfig{RetryConfig{5, 20ms}, 1s, 50ms};
        // Waits far longer than the test may take: the one after the first failed attempt must
        // be cut short.
        c.reconnect_config.retries_generator = std::make_shared<const std::function<std::vector<Duration>()>>(
            [] { return std::vector<Duration>{10ms, 300s}; });
        auto client = connect(c);
        c = {};
        ASSERT_TRUE(run(client->subscribe({order})));
        auto rx = client->message_receiver();
        if (reconnecting) {
            peer.stop_listening();
            peer.drop(1);
            ASSERT_TRUE(eventually_logged("(establish) Failed to connect", Level::Error));
        }

        // A receiver alone keeps the client going.
        client.reset();
        if (!reconnecting) {
            peer.send(Message::text("still here"));
            EXPECT_EQ(next(rx)->payload, "still here");
        }
        const auto attempts = peer_builder->endpoint_requests();
        { auto gone = std::move(rx); }

        // The reader, writer, heartbeat and reconnection let go of the builder once they end.
        EXPECT_TRUE(eventually([&] { return peer_builder.use_count() == 1; }));
        EXPECT_EQ(peer_builder->endpoint_requests(), attempts);
        EXPECT_EQ(peer.connections(), 1u);
        if (!reconnecting) {
            ASSERT_TRUE(peer.wait_until([&] { return peer.open_connections() == 0; }));
            EXPECT_EQ(peer.received(1).back(), Message::close(CloseFrame{1000, ""}));
            EXPECT_TRUE(eventually_logged("[test]: Websocket stream closed successfully", Level::Debug));
            EXPECT_EQ(count_logs("", Level::Warn), 0u);  // a normal end warns of nothing
            EXPECT_EQ(count_logs("sending on a closed channel"), 0u);
        }
        logs->clear();
    }
}

TEST_F(WsClient, AnOutageIsWaitedOutAndSubscribersSeeWhatFollowsIt) {
    server.set_responder(acknowledge);
    auto c = config();
    c.reconnect_config = brisk();
    auto client = connect(c);
    auto rx = client->message_receiver();
    ASSERT_TRUE(run(client->subscribe({order})));
    server.send(Message::text("before"));
    for (auto got = next(rx); got->payload != "before"; got = next(rx)) ASSERT_TRUE(got);

    // The exchange refuses every connection for a while: five quick attempts, then growing waits.
    server.set_upgrade(WsMockServer::Upgrade::Refuse, 503);
    server.drop(1);
    ASSERT_TRUE(eventually([&] { return count_logs("[test] Try again in 80ms", Level::Warn) >= 2; }));
    EXPECT_EQ(count_logs("[test] Websocket connection lost, reconnecting", Level::Warn), 1u);
    server.set_upgrade(WsMockServer::Upgrade::Accept);

    // Back: logged in, resubscribed, and the receiver goes on.
    ASSERT_TRUE(server.wait_until([&] { return count_received(TestMessageBuilder::subscribe_text("order"), 2) == 1; }));
    EXPECT_EQ(server.received(2)[0].payload, TestMessageBuilder::auth_text());
    server.send(Message::text("after"), 2);
    for (auto got = next(rx); got->payload != "after"; got = next(rx)) ASSERT_TRUE(got);
    EXPECT_TRUE(eventually_logged("[test] Websocket connection restored", Level::Info));
    EXPECT_EQ(count_logs("gave up"), 0u);
}

/// Holds the client where a TestMessageBuilder step runs (see hold_once) until released, at
/// the latest when the gate goes, so that a failing test never leaves the client stuck.
class Gate {
public:
    Gate() = default;
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    ~Gate() { release(); }

    std::function<void()> hold() const {
        return [state = state_] {
            std::unique_lock lock(state->mutex);
            state->reached = true;
            state->changed.notify_all();
            state->changed.wait_for(lock, 20s, [&] { return state->released; });
        };
    }
    bool wait_reached() const {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, 10s, [&] { return state_->reached; });
    }
    void release() const {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool reached = false;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

constexpr auto login_deadline = 200ms;
const std::string no_answer = "[test]: No answer to the authentication within 200ms, reconnecting";
const Message login_accepted = Message::text(R"({"auth":"ok"})");
const Message login_refused = Message::text(R"({"auth":"refused"})");

/// `c` reconnecting briskly, a login unanswered for `login_deadline` given up.
ExchangeClientConfig with_login_deadline(ExchangeClientConfig c) {
    c.reconnect_config = brisk();
    c.reconnect_config.attempt_timeout = login_deadline;
    return c;
}

/// A peer that answers the login on connection n with answers(n) (none: unanswered) and
/// acknowledges every subscription.
WsMockServer::Responder answering_logins(std::function<std::optional<Message>(std::size_t)> answers) {
    return [answers = std::move(answers)](std::size_t connection, const Message& m) -> std::vector<Message> {
        if (m.payload != TestMessageBuilder::auth_text()) return acknowledge(connection, m);
        if (auto answer = answers(connection)) return {*answer};
        return {};
    };
}

TEST_F(WsClient, ASubscriptionAskedWhileTheLoginIsUnansweredGoesOutOnTheReplacement) {
    builder->await_auth_answer(true);
    server.set_responder(answering_logins([](std::size_t n) { return n == 1 ? std::nullopt : std::optional{login_accepted}; }));
    auto client = connect(with_login_deadline(config()));

    ASSERT_TRUE(run(client->subscribe({order})));
    EXPECT_EQ(count_logs(no_answer, Level::Error), 1u);
    EXPECT_EQ(server.connections(), 2u);
    EXPECT_TRUE(server.closed_by_client(1));
    EXPECT_EQ(count_received(TestMessageBuilder::subscribe_text("order"), 1), 0u);
    EXPECT_EQ(count_received(TestMessageBuilder::subscribe_text("order"), 2), 1u);
}

TEST_F(WsClient, AConnectionLostWhileItsLoginWaitsIsNoUnansweredLogin) {
    builder->await_auth_answer(true);
    server.set_responder(answering_logins([](std::size_t n) { return n == 1 ? std::nullopt : std::optional{login_accepted}; }));
    auto client = connect(with_login_deadline(config()));
    ASSERT_TRUE(server.wait_until([&] { return !server.received(1).empty(); }));

    // The connection goes with its login unanswered, and the outage outlasts the deadline.
    server.set_upgrade(WsMockServer::Upgrade::Refuse, 503);
    server.drop(1);
    std::this_thread::sleep_for(3 * login_deadline);
    server.set_upgrade(WsMockServer::Upgrade::Accept);

    ASSERT_TRUE(run(client->subscribe({order})));
    EXPECT_EQ(count_logs("[test] Websocket connection lost, reconnecting", Level::Warn), 1u);
    EXPECT_EQ(count_logs("No answer to the authentication"), 0u);
    EXPECT_EQ(server.connections(), 2u);
    EXPECT_EQ(count_received(TestMessageBuilder::subscribe_text("order"), 2), 1u);
}

// The answer is read and accepted just before the deadline; the deadline passes while its
// subscriptions are still being queued. The accepted connection stays, subscribed once.
TEST_F(WsClient, ALoginAcceptedJustBeforeItsDeadlineKeepsItsConnection) {
    // The hold below blocks the reader's worker: workers enough that the login's deadline, placed
    // on the least busy one, never shares it and passes during the hold.
    scheduler.emplace(8);
    builder->await_auth_answer(true);
    server.set_responder(answering_logins([](std::size_t) { return std::optional{login_accepted}; }));
    auto client = connect(with_login_deadline(config()));
    ASSERT_TRUE(run(client->subscribe({order})));

    Gate gate;
    builder->hold_once(TestMessageBuilder::Step::BuildingSubscription, gate.hold());
    server.drop(1);
    ASSERT_TRUE(gate.wait_reached()) << "connection 2's login accepted, its resubscription under way";
    std::this_thread::sleep_for(3 * login_deadline);
    gate.release();

    ASSERT_TRUE(run(client->subscribe({position})));  // written after the resubscription
    EXPECT_EQ(count_logs("No answer to the authentication"), 0u);
    EXPECT_EQ(server.connections(), 2u);
    EXPECT_TRUE(server.is_open(2));
    EXPECT_EQ(count_received(TestMessageBuilder::subscribe_text("order"), 2), 1u);
    EXPECT_EQ(count_logs("[test] Authentication accepted", Level::Info), 2u);
}

// The answer arrives as the deadline passes and is read once the login is given up: it
// settles nothing. Connection 2 was replaced for the deadline alone (one ERROR record); the
// recorded subscription goes out once, on connection 3.
TEST_F(WsClient, ALoginAnswerReadAfterItsDeadlineChangesNothing) {
    struct Row {
        std::string name;
        Message answer;  // connection 2's login answer
    };
    scheduler.emplace(8);  // as above: the deadline passes while the reader's worker is held
    for (const Row& row : {Row{"accepted", login_accepted}, Row{"refused", login_refused}}) {
        SCOPED_TRACE(row.name);
        WsMockServer peer;
        peer.set_responder(answering_logins([answer = row.answer](std::size_t n) {
            return std::optional{n == 2 ? answer : login_accepted};
        }));
        auto peer_builder = std::make_shared<TestMessageBuilder>(peer.url("/private"));
        peer_builder->await_auth_answer(true);
        auto c = with_login_deadline(config());
        c.message_builder = peer_builder;
        Gate gate;
        auto client = connect(c);
        auto rx = client->message_receiver();
        ASSERT_TRUE(run(client->subscribe({order})));

        peer_builder->hold_once(TestMessageBuilder::Step::ReadingLoginAnswer, gate.hold());
        peer.drop(1);
        ASSERT_TRUE(gate.wait_reached()) << "connection 2's answer arrived";
        peer.set_upgrade(WsMockServer::Upgrade::Refuse, 503);  // connection 3 waits for the answer's reading
        ASSERT_TRUE(eventually_logged(no_answer, Level::Error));
        gate.release();
        // Forwarded once the client has read it as a login answer.
        for (int answers = 0; answers < 2;) {
            auto got = next(rx);
            ASSERT_TRUE(got);
            answers += got->payload.starts_with(R"({"auth":)");
        }
        peer.set_upgrade(WsMockServer::Upgrade::Accept);

        auto subscribed = run(client->subscribe({position}));  // on connection 3, after its resubscription
        ASSERT_TRUE(subscribed) << subscribed.error().to_string();
        EXPECT_EQ(peer.connections(), 3u);
        EXPECT_EQ(count_logs(no_answer, Level::Error), 1u);
        EXPECT_EQ(count_logs("Authentication refused"), 0u);
        EXPECT_EQ(count_logs("[test] Authentication accepted", Level::Info), 2u);
        const auto subscriptions = [&](std::size_t connection) {
            const auto frames = peer.received(connection);
            return std::count(frames.begin(), frames.end(), Message::text(TestMessageBuilder::subscribe_text("order")));
        };
        EXPECT_EQ(subscriptions(2), 0);
        EXPECT_EQ(subscriptions(3), 1);
        client->close();
        logs->clear();
    }
}

TEST_F(WsClient, ALoginWhoseWriteFailedIsNeverWrittenOnTheNextConnection) {
    // Each login is numbered as it is built (as an exchange's login carries the time it was
    // signed) and long enough that its write cannot finish on a connection the peer dropped.
    builder->number_logins(4 * 1024 * 1024);
    server.set_lifetime([](std::size_t n) {
        return n == 1 ? std::optional{WsMockServer::Lifetime{0ms, true}} : std::nullopt;
    });
    auto client = connect(config());
    ASSERT_TRUE(server.wait_until([&] { return server.connections() >= 2 && !server.received(2).empty(); }));
    EXPECT_EQ(TestMessageBuilder::login_number(server.received(2)[0].payload), 2) << "the first frame is a fresh login";
    for (const auto& m : server.received(2)) EXPECT_NE(TestMessageBuilder::login_number(m.payload), 1);
}

// A holder learns of each connection that replaces a lost one once it is up: its login accepted
// (or awaiting no answer) and its recorded subscriptions queued, ahead of what is asked after.
// The count goes up before anything read from that connection after its login is handed on; the
// first connection and a refused login count nothing. The count keeps nothing of the client.
class WsClientReplacements : public WsClient, public ::testing::WithParamInterface<bool> {};

TEST_P(WsClientReplacements, EachIsCountedOnceItIsUpAheadOfWhatItCarries) {
    const bool awaits_login = GetParam();
    // Awaited, the login of connection 3 is refused: connection 4 replaces it.
    const std::size_t last = awaits_login ? 4 : 3;
    builder->await_auth_answer(awaits_login);
    server.set_responder(answering_logins(
        [](std::size_t n) { return n == 3 ? std::optional{login_refused} : std::optional{login_accepted}; }));
    auto c = config();
    c.reconnect_config = brisk();
    auto client = connect(c);
    std::optional<ExchangeClient::MessageReceiver> rx = client->message_receiver();
    auto replacements = client->replacements();
    ASSERT_TRUE(run(client->subscribe({order})));
    EXPECT_EQ(replacements.poll_ready(), std::nullopt) << "the first connection is no replacement";

    server.drop(1);
    auto woken = run(base::async::select(replacements));
    EXPECT_EQ(std::get<0>(woken), 1u);
    // Its resubscription is queued ahead of a request asked for now (which the order's ack, come
    // first, may have re-sent).
    ASSERT_TRUE(run(client->subscribe({position})));
    std::vector<std::string> written;
    for (const Message& m : server.received(2)) written.push_back(m.payload);
    written.resize(std::min<std::size_t>(written.size(), 3));
    EXPECT_EQ(written, (std::vector{TestMessageBuilder::auth_text(), TestMessageBuilder::subscribe_text("order"),
                                    TestMessageBuilder::subscribe_text("position")}));
    EXPECT_EQ(replacements.poll_ready(), std::nullopt) << "counted once";

    server.drop(2);
    ASSERT_TRUE(server.wait_until([&] {
        return server.connections() == last && count_received(TestMessageBuilder::subscribe_text("position"), last) >= 1;
    }));
    server.send(Message::text("carried"), last);
    for (auto got = next(*rx); got->payload != "carried"; got = next(*rx)) ASSERT_TRUE(got);
    EXPECT_EQ(replacements.poll_ready(), std::optional<std::uint64_t>(1))
        << "up before its message was handed on; a refused login counts nothing";

    // Held alone, the count keeps nothing going: the client closes its connection.
    client.reset();
    rx.reset();
    EXPECT_TRUE(server.wait_until([&] { return server.closed_by_client(last); }));
    EXPECT_EQ(replacements.poll_ready(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Logins, WsClientReplacements, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AwaitingTheLoginAnswer" : "AwaitingNoAnswer"; });

// A builder that does not await the login answer queues a connection's resubscriptions with
// its login. Should that connection be lost before they are written, they are dropped: the next
// connection has its own, and is subscribed once.
TEST_F(WsClient, AResubscriptionQueuedForALostConnectionIsNotWrittenOnTheNext) {
    server.set_responder(acknowledge);
    // Long enough that its write cannot finish on a connection the peer dropped.
    const Message long_order = Message::text(R"({"op":"subscribe","topic":"order","sign":"test-signature","pad":")" +
                                             std::string(4 * 1024 * 1024, 'x') + R"("})");
    builder->set_subscribe_message(long_order);
    auto client = connect(config());
    ASSERT_TRUE(run(client->subscribe({order})));

    // Connection 2 is dropped while its resubscription is being queued.
    Gate gate;
    builder->hold_once(TestMessageBuilder::Step::BuildingSubscription, gate.hold());
    server.drop(1);
    ASSERT_TRUE(gate.wait_reached());
    ASSERT_TRUE(server.wait_until([&] { return server.connections() == 2; }));
    server.drop(2);
    gate.release();

    ASSERT_TRUE(server.wait_until([&] { return server.connections() == 3 && !server.received(3).empty(); }));
    ASSERT_TRUE(server.wait_until([&] { return count_received(long_order.payload, 3) >= 1; }));
    builder->set_subscribe_message(std::nullopt);
    ASSERT_TRUE(run(client->subscribe({position})));  // written after whatever was queued before
    EXPECT_EQ(count_received(long_order.payload, 3), 1u) << "connection 3 is subscribed once";
    EXPECT_TRUE(server.received(3)[0].payload == TestMessageBuilder::auth_text()) << "its login comes first";
}

TEST_F(WsClient, PingsPongsAndTheServersCloseFrameReconnects) {
    auto client = connect(config());
    auto rx = client->message_receiver();

    server.send(Message::ping("hi"));
    // The websocket layer answers with the ping's payload; the client adds an empty pong.
    ASSERT_TRUE(server.wait_until([&] { return count_received("") >= 1 && count_received("hi") >= 1; }));
    server.send(Message::pong("x"));
    server.send(Message::text("abc"));
    EXPECT_EQ(next(rx)->payload, "abc");  // pings and pongs are not forwarded
    EXPECT_EQ(count_logs("[test] Received Ping frame", Level::Debug), 1u);
    EXPECT_EQ(count_logs("[test] Sent a Pong frame", Level::Debug), 1u);
    EXPECT_EQ(count_logs("[test] Received Pong frame", Level::Debug), 1u);
    EXPECT_EQ(count_logs("[test] Received websocket message channel_length: 0, msg: abc", Level::Debug), 1u);
    EXPECT_TRUE(eventually_logged("[test] Sent heartbeat: Pong frame", Level::Debug));

    // A close the client did not ask for (maintenance, the end of a connection's lifetime) is
    // replaced like a drop: the login goes out again and the next message comes over the new one.
    server.send(Message::text("last"));
    server.send(Message::close(CloseFrame{1001, "maintenance"}));
    EXPECT_EQ(next(rx)->payload, "last");
    ASSERT_TRUE(server.wait_until([&] { return server.connections() == 2 && !server.received(2).empty(); }));
    EXPECT_EQ(server.received(2)[0].payload, TestMessageBuilder::auth_text());
    server.send(Message::text("next"), 2);
    EXPECT_EQ(next(rx)->payload, "next");
    EXPECT_EQ(count_logs("[test] Received Close frame (code 1001, reason 'maintenance'), reconnecting", Level::Info), 1u);
    EXPECT_EQ(count_logs("Websocket stream closed"), 0u);

    server.send(Message::close(), 2);  // a close frame without a code
    ASSERT_TRUE(server.wait_until([&] { return server.connections() == 3; }));
    server.send(Message::text("third"), 3);
    EXPECT_EQ(next(rx)->payload, "third");
    EXPECT_EQ(count_logs("[test] Received Close frame (no code), reconnecting", Level::Info), 1u);
}

TEST_F(WsClient, HeartbeatsPingThenSendTheBuildersMessageEachPeriod) {
    auto c = config();
    c.heartbeat = HeartbeatConfig{RetryConfig{5, 20ms}, 1s, 50ms};
    auto client = connect(c);
    ASSERT_TRUE(server.wait_until([&] { return server.received().size() >= 5; }));
    const auto sent = server.received();
    EXPECT_EQ(sent[0].payload, TestMessageBuilder::auth_text());
    for (std::size_t i = 1; i + 1 < 5; i += 2) {
        EXPECT_EQ(sent[i], Message::ping());
        EXPECT_EQ(sent[i + 1], Message::text(R"({"op":"ping"})"));
    }
    EXPECT_TRUE(eventually_logged("[test] Sent heartbeat: Ping frame", Level::Debug));
    EXPECT_TRUE(eventually_logged(R"([test] Sent heartbeat: {"op":"ping"})", Level::Debug));

    // While the server is gone the heartbeat lives on with the client (queueing nothing until a
    // connection is back); once the owner closes it, the heartbeat ends without a record and lets
    // go of the builder, the last thing holding it.
    server.stop_listening();
    server.drop();
    ASSERT_TRUE(eventually_logged("[test] Try again in 1s", Level::Warn));
    client->close();
    client.reset();
    c = {};
    ASSERT_TRUE(eventually([&] { return builder.use_count() == 1; }));
    EXPECT_EQ(count_logs("sending on a closed channel"), 0u);
}

TEST_F(WsClient, AfterAnOutageTheNewConnectionGetsItsLoginAndSubscriptionsBeforeAnyHeartbeat) {
    // A heartbeat every 20 ms through an outage of 600 ms: no heartbeat is kept for the next
    // connection, whose first frames are its login and its subscription (with a builder that
    // awaits the login answer the subscription waits for it, so a beat may come between);
    // then the heartbeats resume on it, a period apart.
    struct Row {
        std::string name;
        WsMockServer::Upgrade during;
        bool awaits_login;
    };
    for (const Row& row : {Row{"upgrades refused", WsMockServer::Upgrade::Refuse, false},
                           Row{"upgrades stalled", WsMockServer::Upgrade::Stall, false},
                           Row{"upgrades refused, login answer awaited", WsMockServer::Upgrade::Refuse, true}}) {
        SCOPED_TRACE(row.name);
        WsMockServer peer;
        peer.set_responder([](std::size_t connection, const Message& m) {
            if (m.payload == TestMessageBuilder::auth_text()) return std::vector{Message::text(R"({"auth":"ok"})")};
            return acknowledge(connection, m);
        });
        auto peer_builder = std::make_shared<TestMessageBuilder>(peer.url("/private"));
        peer_builder->await_auth_answer(row.awaits_login);
        auto c = config();
        c.message_builder = peer_builder;
        c.reconnect_config = brisk();
        c.reconnect_config.attempt_timeout = 100ms;
        c.heartbeat = HeartbeatConfig{RetryConfig{5, 20ms}, 1s, 20ms};
        auto client = connect(c);
        ASSERT_TRUE(run(client->subscribe({order})));
        // The new connection's subscription takes five heartbeat periods to build: no beat
        // comes between it and the login all the same.
        if (!row.awaits_login)
            peer_builder->hold_once(TestMessageBuilder::Step::BuildingSubscription,
                                    [] { std::this_thread::sleep_for(100ms); });

        peer.set_upgrade(row.during, 503);
        peer.drop(1);
        std::this_thread::sleep_for(600ms);
        peer.set_upgrade(WsMockServer::Upgrade::Accept);
        const Message subscription = Message::text(TestMessageBuilder::subscribe_text("order"));
        ASSERT_TRUE(peer.wait_until([&] {
            const auto frames = peer.received(2);
            return std::count(frames.begin(), frames.end(), subscription) > 0;
        }));
        const auto frames = peer.received(2);
        ASSERT_GE(frames.size(), 2u);
        EXPECT_EQ(frames[0].payload, TestMessageBuilder::auth_text());
        if (!row.awaits_login) {
            EXPECT_EQ(frames[1], subscription);
        }
        // None of the outage's heartbeats was kept for it (some thirty would have been): at most
        // a beat or two of its own come before the subscription. Counted up to the subscription,
        // as what follows it depends on when this thread reads.
        const auto subscribed = std::find(frames.begin(), frames.end(), subscription);
        EXPECT_LE(std::count(frames.begin(), subscribed, Message::ping()), 2) << frames.size() << " frames";
        const auto beats = [&](const Message& beat) {
            const auto now = peer.received(2);
            return std::count(now.begin(), now.end(), beat);
        };
        EXPECT_TRUE(peer.wait_until([&] { return beats(Message::ping()) >= 5 && beats(builder->heartbeat()) >= 5; }))
            << "the heartbeats resume on the new connection: " << beats(Message::ping()) << " pings";
        client->close();
    }
}

TEST_F(WsClient, EverySubscriberGetsEveryMessageInOrder) {
    auto client = connect(config());
    std::vector<ExchangeClient::MessageReceiver> receivers;
    for (int i = 0; i < 3; ++i) receivers.push_back(client->message_receiver());
    for (int i = 0; i < 200; ++i) server.send(Message::text(std::to_string(i)));
    for (auto& rx : receivers)
        for (int i = 0; i < 200; ++i) ASSERT_EQ(next(rx)->payload, std::to_string(i));
}

// The threads started while this lives get stacks of `bytes` (glibc's default thread attributes).
class ThreadStacks {
public:
    explicit ThreadStacks(std::size_t bytes) {
        pthread_getattr_default_np(&saved_);
        pthread_attr_t small;
        pthread_attr_init(&small);
        pthread_attr_setstacksize(&small, bytes);
        pthread_setattr_default_np(&small);
        pthread_attr_destroy(&small);
    }
    ~ThreadStacks() {
        pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }
    ThreadStacks(const ThreadStacks&) = delete;
    ThreadStacks& operator=(const ThreadStacks&) = delete;

private:
    pthread_attr_t saved_;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t small_worker_stack = 1 << 20;  // instrumented frames are several times larger
#else
constexpr std::size_t small_worker_stack = 256 << 10;
#endif

#ifdef __SANITIZE_ADDRESS__
// Read by every instrumented function as it is entered: nonzero gives the frame a heap-allocated
// fake stack, so that a use after return is caught.
extern "C" int __asan_option_detect_stack_use_after_return;

// While it lives, frames are entered on the real stack: the burst below enters millions of
// frames, and with a fake stack for each it outlasts its hang bound.
class RealStackFrames {
public:
    RealStackFrames() : saved_(std::exchange(__asan_option_detect_stack_use_after_return, 0)) {}
    ~RealStackFrames() { __asan_option_detect_stack_use_after_return = saved_; }
    RealStackFrames(const RealStackFrames&) = delete;
    RealStackFrames& operator=(const RealStackFrames&) = delete;

private:
    int saved_;
};
#endif

/// Reads `count` messages "from", "from + 1", ... from `rx`; "ok", or what came instead.
base::async::Task<std::string> read_numbers(ExchangeClient::MessageReceiver& rx, std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i) {
        auto got = co_await rx.recv();
        if (!got) co_return "at " + std::to_string(i) + ": " + got.error().to_string();
        if (got->payload != std::to_string(i)) co_return "at " + std::to_string(i) + ": " + got->payload;
    }
    co_return "ok";
}

// A subscriber that falls behind holds the reader back instead of losing messages: the one that
// reads on gets as many as the channel holds, the slow one then every message in order, and the
// fast one the rest. The client's workers run on small stacks: a burst whose hand-offs nested, a
// frame or more per message, would overflow them long before its end.
TEST_F(WsClient, ASlowSubscriberHoldsTheReaderAndLosesNothing) {
#ifdef __SANITIZE_ADDRESS__
    RealStackFrames real_stack_frames;
#endif
    scheduler.reset();
    {
        ThreadStacks small(small_worker_stack);
        scheduler.emplace(2);
    }
    const std::size_t total = message_channel_capacity + 100;
    server.set_responder([total](std::size_t, const Message& m) {
        std::vector<Message> burst;
        if (m.payload != TestMessageBuilder::subscribe_text("order")) return burst;
        for (std::size_t i = 0; i < total; ++i) burst.push_back(Message::text(std::to_string(i)));
        return burst;
    });
    auto c = config();
    c.subscription_config.retry.max_retries = 0;
    auto client = connect(c);
    auto fast = client->message_receiver();
    auto slow = client->message_receiver();
    ASSERT_TRUE(run(client->subscribe({order})));
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr auto bound = 180s;  // against a hang, not a speed check: instrumented, a message costs far more
#else
    constexpr auto bound = 60s;  // against a hang, not a speed check
#endif
    EXPECT_EQ(run(read_numbers(fast, 0, message_channel_capacity), bound), "ok");
    EXPECT_EQ(run(read_numbers(slow, 0, total), bound), "ok");
    EXPECT_EQ(run(read_numbers(fast, message_channel_capacity, total - message_channel_capacity), bound), "ok");
}

TEST_F(WsClient, MessagesBeforeTheFirstSubscriberAreKept) {
    server.set_responder([](std::size_t, const Message& m) {
        return m.payload == TestMessageBuilder::auth_text() ? std::vector{Message::text("early-1"), Message::text("early-2")}
                                                            : std::vector<Message>{};
    });
    auto client = connect(config());
    ASSERT_TRUE(eventually_logged("msg: early-1", Level::Debug));  // read while nobody listened
    auto rx = client->message_receiver();
    EXPECT_EQ(next(rx)->payload, "early-1");
    EXPECT_EQ(next(rx)->payload, "early-2");
}

TEST_F(WsClient, ConfirmationWaitEndsWhenTheStreamEnds) {
    server.set_responder([](std::size_t, const Message& m) {
        return m.payload.find("subscribe") != std::string::npos ? std::vector{Message::text("nope"), Message::close()}
                                                                 : std::vector<Message>{};
    });
    // The owner closes the client while the confirmation is awaited (the server has answered
    // with something else and closed). The close may come before a re-send is due (the queue
    // then refuses it) or during the pause before the next one: either way the wait ends with
    // the stream, not with the re-sends.
    for (const auto retry : {RetryConfig{1, 20ms}, RetryConfig{3, 30s}}) {
        SCOPED_TRACE(retry.interval.count());
        auto c = config();
        c.subscription_config = {retry, 60s};
        // Every connection after `before` is this client's. The server counts a connection
        // a little after the client sees it upgraded, so the wait looks for the request's
        // own connection and a later one, not for a count read after connecting.
        const auto before = server.connections();
        auto client = connect(c);
        auto waiting = std::async(std::launch::async, [&] { return run(client->subscribe({order}), 10s); });
        const auto asked_and_replaced = [&] {
            const auto now = server.connections();
            for (auto k = before + 1; k < now; ++k)
                for (const auto& m : server.received(k))
                    if (m.payload.find("subscribe") != std::string::npos) return true;
            return false;
        };
        ASSERT_TRUE(server.wait_until(asked_and_replaced)) << "answered, closed and reconnected";
        client->close();
        auto result = waiting.get();  // long before the 60 s time-out
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), "Websocket stream had ended");
        EXPECT_FALSE(client->is_subscribed(order));
    }
}

}  // namespace
