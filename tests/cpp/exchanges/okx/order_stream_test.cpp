// The OKX order stream against a local OKX websocket mock: "orders" on the private websocket,
// "orders-algo" on the business one, both logged in and subscribed again after every
// reconnection, one reader for both.
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "base/async/scheduler.hpp"
#include "base/async/time.hpp"
#include "exchanges/okx/ws/order_stream.hpp"
#include "support/okx_order_pushes.hpp"
#include "support/okx_ws_mock.hpp"
#include "support/tls_test_ca.hpp"

namespace {

using namespace std::chrono_literals;
using korvane_test::okx_algo_push;
using korvane_test::okx_order_push;
using zv_core::OrderStatus;
using zv_core::client::ws::Message;
using zv_exchanges::okx::ws::OrderStream;

// The mock is built from the same three constants that inputs() hands to the stream, so the login
// the stream sends and the one the mock expects cannot drift apart.
constexpr std::string_view key = "test-key";
constexpr std::string_view secret = "test-secret";
constexpr std::string_view passphrase = "test-pass";

// Each test gets its own mock and scheduler. SetUp points the client at the mock through the
// environment, open() builds the stream, next() takes its updates one batch at a time, and
// TearDown turns whatever the mock recorded as a failure into a test failure.
class OkxOrderStreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }
    // This has to be set before a test body calls open(). The last argument replaces a value
    // already present in the environment.
    void SetUp() override { setenv("KORVANE_CONNECT_TO", ws.connect_to_text().c_str(), 1); }
    void TearDown() override {
        unsetenv("KORVANE_CONNECT_TO");
        EXPECT_TRUE(ws.failures().empty()) << fmt::format("{}", fmt::join(ws.failures(), "\n"));
    }

    // Blocks the test thread until the task ends or the limit passes. A push that never arrives
    // therefore throws after 20 seconds, which fails the test instead of hanging it.
    template <class T>
    T run(base::async::Task<T> task, std::chrono::seconds limit = 20s) {
        auto result = scheduler.block_on(base::async::timeout(limit, std::move(task)));
        if (!result) throw std::runtime_error("the task did not finish in time");
        return std::move(*result);
    }

    zv_exchanges::client::PositionStreamInputs inputs(zv_core::Environment environment = zv_core::Environment::Mainnet) {
        zv_exchanges::client::PositionStreamInputs in;
        in.api_key = std::string(key);
        in.api_secret = std::string(secret);
        in.api_passphrase = std::string(passphrase);
        in.environment = environment;
        in.settings = {zv_core::client::ws::RetryConfig{5, 1s}, 2s};
        return in;
    }

    // A refusal comes back in the Result, so a test can inspect it; only a timeout throws. The
    // 0.01 is the size of one contract in BTC, which turns 5 contracts dealt into a filled size of
    // 0.05.
    base::Result<OrderStream, zv_core::PrivateWsError> open(zv_core::Environment environment = zv_core::Environment::Mainnet) {
        return run(zv_exchanges::okx::ws::open_order_stream(
            zv_core::Exchange::OkxLinear, inputs(environment),
            {{"BTC-USDT-SWAP", {zv_core::CurrencyPair("BTC", "USDT"), 0.01}}}));
    }

    // Returns the whole batch of one received item, so callers check its size before indexing. An
    // ended stream throws.
    std::vector<zv_core::UnifiedOrderUpdate> next(OrderStream& stream) {
        auto got = run(stream.updates.recv());
        if (!got) throw std::runtime_error("the order stream ended");
        return std::move(got->updates);
    }

    // Declared before the scheduler and so destroyed after it: the mock outlives the scheduler
    // that runs the client's tasks.
    korvane_test::OkxWsMock ws{std::string(key), std::string(secret), std::string(passphrase)};
    base::async::Scheduler scheduler{2};
};

TEST_F(OkxOrderStreamTest, OrdersOnThePrivateWebsocketStopsOnTheBusinessOneAndATriggeredStopAsOneOrder) {
    auto stream = open();
    ASSERT_TRUE(stream) << stream.error().to_string();
    // The order matters below: connection 1 is the private websocket and connection 2 the business
    // one.
    ASSERT_EQ(ws.server().targets(), (std::vector<std::string>{"/ws/v5/private", "/ws/v5/business"}));
    // Each connection logs in, then subscribes its own channel.
    for (std::size_t connection : {1u, 2u}) {
        ASSERT_TRUE(ws.wait_for_op("subscribe", 1, connection)) << connection;
        EXPECT_EQ(ws.with_op("login", connection).size(), 1u) << connection;
    }
    EXPECT_EQ(ws.with_op("subscribe", 1), std::vector<std::string>{R"({"args":[{"channel":"orders","instType":"SWAP"}],"op":"subscribe"})"});
    EXPECT_EQ(ws.with_op("subscribe", 2),
              std::vector<std::string>{R"({"args":[{"channel":"orders-algo","instType":"SWAP"}],"op":"subscribe"})"});

    struct Step {
        std::string what;
        std::size_t connection;
        std::string push;
        OrderStatus status;
        double filled;
    };
    // The steps share one stream and build on each other. The last push is for order O1 but names
    // A1 and s1 as its stop, so its fill is expected under A1, still typed as a stop at 29000
    // although it filled at 28990.
    const std::vector<Step> steps = {
        {"the stop placed", 2, okx_algo_push("A1", "s1", "live"), OrderStatus::Untriggered, 0},
        {"the stop triggered", 2, okx_algo_push("A1", "s1", "effective"), OrderStatus::Triggered, 0},
        {"the order it placed, filled", 1, okx_order_push("O1", "s1", "filled", "5", "28990", "A1", "s1"),
         OrderStatus::Filled, 0.05},
    };
    for (const Step& step : steps) {
        // Each push waits for its update before the next is sent, because nothing orders messages
        // across two separate connections.
        ws.server().send(Message::text(step.push), step.connection);
        auto updates = next(*stream);
        ASSERT_EQ(updates.size(), 1u) << step.what;
        EXPECT_EQ(updates[0].exchange_order_id, "A1") << step.what;
        EXPECT_EQ(updates[0].client_order_id, "s1") << step.what;
        EXPECT_EQ(updates[0].order_type, zv_core::OrderType::stop_market(zv_core::Direction::Down, 29000)) << step.what;
        EXPECT_EQ(updates[0].status, step.status) << step.what;
        EXPECT_DOUBLE_EQ(updates[0].filled_size, step.filled) << step.what;
    }

    // A lost business connection is replaced under the stream: logged in and subscribed again.
    ws.server().drop(2);
    // The count includes the dropped connection: private is 1, the lost business one 2, its
    // replacement 3.
    ASSERT_TRUE(ws.server().wait_until([&] { return ws.server().connections() == 3; }));
    ASSERT_TRUE(ws.wait_for_op("subscribe", 1, 3));
    EXPECT_EQ(ws.server().targets().back(), "/ws/v5/business");
    ws.server().send(Message::text(okx_algo_push("A2", "s2", "canceled")), 3);
    auto cancelled = next(*stream);
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0].exchange_order_id, "A2");
    EXPECT_EQ(cancelled[0].status, OrderStatus::Cancelled);

    // Dropping the stream closes both connections.
    stream = base::fail(zv_core::PrivateWsError(base::Error("dropped")));
    // Connection 2 is not checked, since the server itself dropped it. The stream is ended by
    // assignment, not by leaving scope, so the mock can still be asked here.
    EXPECT_TRUE(ws.server().wait_until([&] { return ws.server().closed_by_client(1) && ws.server().closed_by_client(3); }));
}

TEST_F(OkxOrderStreamTest, TestnetIsRefusedBeforeAnythingIsConnected) {
    auto refused = open(zv_core::Environment::Testnet);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().to_string().find("Testnet is not supported on OKX"), std::string::npos)
        << refused.error().to_string();
    // An error alone would not show when the refusal happened; zero upgrade requests show that no
    // websocket handshake reached the mock.
    EXPECT_EQ(ws.server().upgrade_requests(), 0u);
}

}  // namespace
