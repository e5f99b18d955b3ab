// The standalone Bybit order stream against the local Bybit websocket mock, which checks every
// auth frame by Bybit's recipe with its own code.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/async/scheduler.hpp"
#include "base/async/time.hpp"
#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "exchanges/bybit/ws/order_update.hpp"
#include "exchanges/bybit/ws/stream_client.hpp"
#include "support/bybit_order_frames.hpp"
#include "support/bybit_ws_mock.hpp"
#include "support/tls_test_ca.hpp"

namespace {

using namespace std::chrono_literals;
using base::async::Task;
using bybit::ws::Topic;
using bybit::ws::WsClientError;
using bybit::ws::client::OutgoingSender;
using bybit::ws::private_subscription::PrivateSubscription;
using korvane_test::BybitWsMock;
using korvane_test::bybit_frames::execution_fields;
using korvane_test::bybit_frames::object;
using korvane_test::bybit_frames::order_fields;
using korvane_test::bybit_frames::push;
using Frame = zv_core::client::ws::Message;
using zv_core::client::ws::MessageKind;

// Compared byte for byte with the frame the mock received, so the key order (`args` before `op`)
// and the absence of spaces are part of the expectation.
constexpr std::string_view subscribe_order_linear = R"({"args":["order.linear"],"op":"subscribe"})";

// Text that is not JSON, is not an object or has no `op` gives an empty string, so a comparison
// with an expected op fails with a readable message instead of dereferencing a null member.
std::string op_of(const std::string& text) {
    auto parsed = base::json::parse(text);
    if (!parsed || !parsed->is_object() || parsed->find("op") == nullptr) return {};
    return parsed->find("op")->string();
}

/// The debug text of a reply, or "Order push of N" / "Execution push of N".
std::string shape(const bybit::ws::Message& message) {
    // An `Operation` (a reply to auth, subscribe or ping) is tried first. Anything else has to be
    // a `Response`, and within it an order or an execution push: `std::get` throws on another
    // alternative, which fails the test.
    if (const auto* op = std::get_if<bybit::ws::Operation>(&message.value)) return op->debug();
    const auto& push = std::get<bybit::ws::Response>(message.value);
    if (const auto* orders = std::get_if<bybit::ws::Response::Order>(&push.value))
        return "Order push of " + std::to_string(orders->data.size());
    return "Execution push of " + std::to_string(std::get<bybit::ws::Response::Execution>(push.value).data.size());
}

/// The delays of the "Try again in N second" records, in order.
std::vector<std::uint64_t> retry_delays(base::log::ScopedCapture& logs) {
    std::vector<std::uint64_t> out;
    // "Try again in " is 13 characters long, so `substr(13)` starts at the number and `stoull`
    // stops at the first non-digit: "Try again in 4 second" gives 4. A record with text in front
    // of that phrase is not counted.
    for (const std::string& m : logs->messages("bybit::ws::client::private"))
        if (m.starts_with("Try again in ")) out.push_back(std::stoull(m.substr(13)));
    return out;
}

// Counts from the start of the capture, not since the last call. Callers that want "one more" have
// to read the count first and add to it.
std::size_t reconnections(base::log::ScopedCapture& logs) {
    std::size_t n = 0;
    for (const std::string& m : logs->messages("bybit::ws::client::private")) n += m.starts_with("Reconnected to ") ? 1 : 0;
    return n;
}

/// Pulls the subscription until it has reconnected `count` times in all; yields the last item.
Task<std::optional<bybit::ws::Message>> pull_until_reconnected(PrivateSubscription& sub, base::log::ScopedCapture& logs,
                                                               std::size_t count) {
    // Stays empty when the count has been reached before the first pull. Otherwise it ends as the
    // item of the pull that logged the last reconnection, which the tests expect to be empty;
    // messages pulled earlier are dropped.
    std::optional<bybit::ws::Message> item;
    while (reconnections(logs) < count) item = co_await sub.next();
    co_return item;
}

/// The same, bounded: false when it has not reconnected once within `limit` (the caller joins it
/// either way, so it never outlives the subscription).
Task<bool> pull_until_reconnected_within(PrivateSubscription& sub, base::log::ScopedCapture& logs,
                                         base::async::Duration limit) {
    // The target is relative to what is already in the log, so the helper also works on a
    // subscription that has reconnected before: with 2 records present it waits for the third.
    const std::size_t before = reconnections(logs);
    // The outer optional comes from the time-out and the inner one is the pulled item.
    // `has_value()` looks at the outer one, so an empty item after a reconnection still counts as
    // success.
    co_return (co_await base::async::timeout(limit, pull_until_reconnected(sub, logs, before + 1))).has_value();
}

// Sends `from` up to but not including `to`. The sender is taken by value because the task is
// spawned and outlives the scope that started it. The doubled braces are fmt escapes: 100 becomes
// {"n":100}. Send results are ignored here; a lost frame shows up in the frames the mock received.
Task<void> send_numbered(OutgoingSender out, int from, int to) {
    for (int i = from; i < to; ++i) (void)co_await out.send(Frame::text(fmt::format(R"({{"n":{}}})", i)));
}

/// Queues one text frame. A coroutine of its own: it keeps its sender in its frame, where a
/// lambda returning `out.send(...)` would leave the send with a sender gone out of scope.
Task<base::Status<WsClientError>> send_text(OutgoingSender out, std::string text) {
    co_return co_await out.send(Frame::text(std::move(text)));
}

/// Fills the queue of 100 before the sender task runs, then leaves more to a producer that
/// has to wait for room.
Task<base::Status<WsClientError>> fill_queue(OutgoingSender out) {
    // These sends fit the queue, so none has to wait for room. An error is passed back as the
    // result of the on-connect step, which makes the whole connect fail.
    for (int i = 0; i < 100; ++i) {
        auto sent = co_await out.send(Frame::text(fmt::format(R"({{"n":{}}})", i)));
        if (!sent) co_return sent;
    }
    // Spawned rather than awaited: this step has to return before the queue is drained, so waiting
    // here for room for frame 100 would hold up the very thing that makes room.
    base::async::spawn(send_numbered(out, 100, 250));
    co_return base::Unit{};
}

// Gives each test its own mock, credentials and scheduler. The usual path is `open()` to connect,
// `next_message()` or `next_shape()` to pull, and the mock's records to check what the client
// sent. Coroutines run through `run()`, which blocks the test thread, so anything that must
// overlap with steps of the test is spawned on the scheduler and joined later.
class BybitOrderStreamTest : public ::testing::Test {
protected:
    // The client connects with wss, so the mock's certificate has to be trusted before the first
    // handshake. Once for the suite is enough.
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }

    // Sends the client's connections to the local mock while its URL, and with it the logged text,
    // stays that of stream.bybit.com. The variable belongs to the process, so a test that creates
    // its own mock overwrites it.
    void SetUp() override { setenv("KORVANE_CONNECT_TO", stream.connect_to_text().c_str(), 1); }

    void TearDown() override {
        unsetenv("KORVANE_CONNECT_TO");
        // Covers the fixture's own mock. A test that connects to a separate one has to look at
        // that mock's `auth_failures()` itself.
        EXPECT_TRUE(stream.auth_failures().empty());
    }

    template <class T>
    T run(Task<T> task, std::chrono::seconds limit = 20s) {
        // The time-out turns a hang into a failed test. When `T` is itself optional, as for
        // `sub.next()`, an empty item is a normal result and is returned; just the outer,
        // timed-out case throws.
        auto result = scheduler.block_on(base::async::timeout(limit, std::move(task)));
        if (!result) throw std::runtime_error("the task did not finish in time");
        return std::move(*result);
    }

    PrivateSubscription open(bybit::ws::StreamTiming timing = {}) {
        auto sub = run(bybit::ws::private_subscription::connect({Topic::OrderLinear}, false, config, timing));
        // Throws because the gtest ASSERT macros need a function returning void, and this one
        // returns the subscription.
        if (!sub) throw std::runtime_error(sub.error().to_string());
        return std::move(*sub);
    }

    /// The next message, past empty items.
    bybit::ws::Message next_message(PrivateSubscription& sub) {
        // Empty items mark a reconnection, so this loop reads straight across one. A test that
        // wants to see the marker pulls with `run(sub.next())` instead. The time limit applies to
        // each pull, not to the loop as a whole.
        for (;;) {
            auto item = run(sub.next());
            if (item) return std::move(*item);
        }
    }
    std::string next_shape(PrivateSubscription& sub) { return shape(next_message(sub)); }

    /// Waits until connection `n` has sent its auth and subscribe frames, then checks them.
    void expect_auth_then_subscribe(std::size_t n) { expect_auth_then_subscribe_on(stream, n); }
    static void expect_auth_then_subscribe_on(BybitWsMock& peer, std::size_t n) {
        // Connections are numbered from 1. Waiting for at least two frames, not exactly two,
        // allows for heartbeat pings that follow. The ASSERT keeps the indexing below in bounds,
        // but it leaves just this helper, and the calling test goes on.
        ASSERT_TRUE(peer.server().wait_until([&] { return peer.texts(n).size() >= 2; })) << "connection " << n;
        const auto frames = peer.texts(n);
        EXPECT_EQ(op_of(frames[0]), "auth") << "connection " << n;
        EXPECT_EQ(frames[1], subscribe_order_linear) << "connection " << n;
    }

    // The same key and secret as in `config`, so the signature the mock computes matches the
    // client's.
    BybitWsMock stream{"key", "secret"};
    bybit::ws::PrivateStreamConfig config{"key", "secret", std::nullopt};
    // Declared last, so it is destroyed first, while the mock and the config still exist.
    base::async::Scheduler scheduler{2};
};

TEST_F(BybitOrderStreamTest, AuthenticatesSubscribesAndDeliversPushes) {
    // Started before `open()` to catch the "Connecting to" record, and at Trace because the last
    // check of the test looks for a Debug record.
    base::log::ScopedCapture logs{base::log::Level::Trace};
    auto sub = open();
    // The replies to the login and the subscription are delivered to the caller as ordinary
    // messages, in the order the requests were sent. Tests that don't care about them pull twice
    // to get past them.
    EXPECT_EQ(next_shape(sub), R"(Authentication { success: true, ret_msg: "", conn_id: "c1" })");
    EXPECT_EQ(next_shape(sub), R"(Subscription { success: true, ret_msg: "", conn_id: "c1" })");
    expect_auth_then_subscribe(1);
    // The path comes from the upgrade request the mock received; the host name can be seen just in
    // the log, since the connection itself is redirected.
    EXPECT_EQ(stream.server().targets(), std::vector<std::string>{"/v5/private"});
    EXPECT_TRUE(logs->contains("Connecting to wss://stream.bybit.com/v5/private...", base::log::Level::Info));

    stream.push(push("order.linear", {object(order_fields())}));
    auto message = next_message(sub);
    const auto* orders = std::get_if<bybit::ws::Response::Order>(&std::get<bybit::ws::Response>(message.value).value);
    ASSERT_NE(orders, nullptr);
    ASSERT_EQ(orders->data.size(), 1u);
    auto update = bybit::ws::bybit_order_to_unified_update(orders->data[0]);
    ASSERT_TRUE(update) << update.error().to_string();
    EXPECT_EQ(update->exchange_order_id, "o1");

    stream.push(push("execution.linear", {object(execution_fields())}));
    EXPECT_EQ(next_shape(sub), "Execution push of 1");

    // A frame that fits no message is skipped and counted; the stream goes on.
    stream.push(R"({"topic":"wallet","id":"w","creationTime":1,"data":[]})");
    // An empty push with a valid shape serves as a marker. Frames are handled in order, so once it
    // arrives the wallet frame before it has been skipped and its warning can be checked without
    // waiting.
    stream.push(push("order", {}));
    EXPECT_EQ(next_shape(sub), "Order push of 0");
    EXPECT_TRUE(logs->contains(
        "Failed to deserialize message (skipped 1): data did not match any variant of untagged enum Message",
        base::log::Level::Warn));
    // The second bad frame shows that the skipped count adds up over the stream: 1 for the wallet
    // topic, 2 after this one. The check below stops at the colon, leaving the parser's own
    // wording open.
    stream.push("not json");
    stream.server().send(Frame::binary(push("order.spot", {object(order_fields())})));  // read like text
    EXPECT_EQ(next_shape(sub), "Order push of 1");
    EXPECT_TRUE(logs->contains("Failed to deserialize message (skipped 2): ", base::log::Level::Warn));

    // A server ping is answered with its payload.
    stream.ping("abc");
    // No pull is running here, so the pong has to be sent without the caller asking for the next
    // message. It goes out on its own time, hence the wait.
    EXPECT_TRUE(stream.server().wait_until([&] {
        for (const Frame& m : stream.server().received(1))
            if (m.kind == MessageKind::Pong && m.payload == "abc") return true;
        return false;
    }));

    // The auth frame is never logged whole.
    auto auth = base::json::parse(stream.texts(1)[0]);
    // The third element of `args` is the signature, taken from the frame actually sent so that the
    // search below looks for the real value.
    const std::string signature = auth->find("args")->elements()[2].string();
    for (const auto& entry : logs->entries()) EXPECT_EQ(entry.message.find(signature), std::string::npos) << entry.message;
    // The redacted record must exist as well; otherwise the loop above would also pass if the
    // frame had not been logged at all.
    EXPECT_TRUE(logs->contains(R"(Sending websocket message: {"args":[..],"op":"auth"})", base::log::Level::Debug));
}

TEST_F(BybitOrderStreamTest, PingsEveryHeartbeatPeriodAfterAuthAndSubscribe) {
    bybit::ws::StreamTiming timing;
    // Short enough for three pings to arrive quickly. The first two frames must still be auth and
    // subscribe, so the heartbeat may not get ahead of the login.
    timing.heartbeat_period = 50ms;
    auto sub = open(timing);
    ASSERT_TRUE(stream.server().wait_until([&] { return stream.frames_with_op("ping", 1).size() >= 3; }));
    const auto frames = stream.texts(1);
    EXPECT_EQ(op_of(frames[0]), "auth");
    EXPECT_EQ(frames[1], subscribe_order_linear);
    // Every frame after the first two has to be a ping, which also rules out a second subscribe on
    // the same connection.
    for (std::size_t i = 2; i < frames.size(); ++i) EXPECT_EQ(frames[i], R"({"op":"ping"})");
    EXPECT_EQ(next_shape(sub), R"(Authentication { success: true, ret_msg: "", conn_id: "c1" })");
    EXPECT_EQ(next_shape(sub), R"(Subscription { success: true, ret_msg: "", conn_id: "c1" })");
    // The answer to a ping reaches the caller as a `Heartbeat` message. Its argument is not fixed,
    // so just the start is compared.
    EXPECT_TRUE(next_shape(sub).starts_with(R"(Heartbeat { args: [")"));
}

TEST_F(BybitOrderStreamTest, ALostConnectionIsReplacedWithAFreshAuthAndSubscription) {
    base::log::ScopedCapture logs{base::log::Level::Trace};
    bybit::ws::StreamTiming timing;
    // The logged delay is a number of retry units, not of real seconds. With a unit of 1ms, "Try
    // again in 2 second" means a wait of 2ms, which keeps the test quick while the numbers stay
    // checkable.
    timing.retry_unit = 1ms;
    auto sub = open(timing);
    // These two pulls take the login and subscription replies, so the next pull is the one that
    // meets the lost connection.
    next_shape(sub);
    next_shape(sub);

    stream.drop();
    // The item right after the reconnection is empty.
    EXPECT_EQ(run(sub.next()), std::nullopt);
    // An abrupt loss is logged as an Error, while the close frame further down, which gives a
    // reason and a code, is logged as a Warn.
    EXPECT_TRUE(logs->contains("Connection closed unexpectedly", base::log::Level::Error));
    EXPECT_TRUE(logs->contains("Reconnecting to wss://stream.bybit.com/v5/private...", base::log::Level::Warn));
    EXPECT_TRUE(logs->contains("Reconnected to wss://stream.bybit.com/v5/private...", base::log::Level::Warn));
    // The client can finish its handshake before the server has counted the connection.
    EXPECT_TRUE(stream.server().wait_until([&] { return stream.server().connections() == 2u; }));
    // A login belongs to one connection, so the replacement has to send both frames again, and the
    // mock checks the new signature too.
    expect_auth_then_subscribe(2);
    EXPECT_EQ(next_shape(sub), R"(Authentication { success: true, ret_msg: "", conn_id: "c1" })");
    EXPECT_EQ(next_shape(sub), R"(Subscription { success: true, ret_msg: "", conn_id: "c1" })");
    stream.push(push("order.linear", {object(order_fields())}));
    EXPECT_EQ(next_shape(sub), "Order push of 1");

    // A close frame from the server (maintenance, the end of the connection's lifetime) is
    // replaced the same way, and the next push comes over the new connection.
    stream.server().send(Frame::close(zv_core::client::ws::CloseFrame{1001, "maintenance"}));
    EXPECT_EQ(run(sub.next()), std::nullopt);
    EXPECT_TRUE(logs->contains("Connection closed (received CLOSE frame): maintenance (1001)", base::log::Level::Warn));
    EXPECT_TRUE(stream.server().wait_until([&] { return stream.server().connections() == 3u; }));
    expect_auth_then_subscribe(3);
    // Both connections ended within a heartbeat period of their set-up, so each replacement
    // waited first.
    EXPECT_EQ(retry_delays(logs), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(next_shape(sub), R"(Authentication { success: true, ret_msg: "", conn_id: "c1" })");
    EXPECT_EQ(next_shape(sub), R"(Subscription { success: true, ret_msg: "", conn_id: "c1" })");
    stream.push(push("order.linear", {object(order_fields())}));
    EXPECT_EQ(next_shape(sub), "Order push of 1");
}

TEST_F(BybitOrderStreamTest, AConnectionSilentForThreeHeartbeatPeriodsIsReplaced) {
    base::log::ScopedCapture logs{base::log::Level::Info};
    bybit::ws::StreamTiming timing;
    // The silence limit is three of these periods, 3 x 50ms = 150ms, which is the figure expected
    // in the log record below.
    timing.heartbeat_period = 50ms;
    // Bounds each login attempt made while the mock is silent, so an unanswered one ends after
    // 300ms and another can be made.
    timing.attempt_timeout = 300ms;
    auto sub = open(timing);
    next_shape(sub);
    next_shape(sub);
    stream.set_silent(true);  // not even the pongs to our pings
    // Pulled on the scheduler because this thread still has to lift the silence; blocking here in
    // `run()` would wait for a login that nobody answers.
    auto pulled = scheduler.spawn(pull_until_reconnected(sub, logs, 1));
    // A silent server does not answer the new connection's login either: it is up only once
    // the server answers again.
    EXPECT_TRUE(stream.server().wait_until(
        [&] { return logs->contains("Connection closed: nothing received for 150ms", base::log::Level::Warn); }));
    stream.set_silent(false);
    run(pulled.join());
    expect_auth_then_subscribe(2);
    // The new connection delivers (its replies, or the pongs once the server answers again).
    next_message(sub);
}

TEST_F(BybitOrderStreamTest, AServerThatClosesEveryConnectionAtOnceIsReconnectedToAfterDoublingWaits) {
    base::log::ScopedCapture logs{base::log::Level::Info};
    bybit::ws::StreamTiming timing;
    timing.retry_unit = 1ms;
    auto sub = open(timing);
    for (std::size_t n = 1; n <= 4; ++n) {
        // The drop must hit connection `n`, and the client can consider itself connected before
        // the mock has counted it, so the count is awaited first.
        ASSERT_TRUE(stream.server().wait_until([&] { return stream.server().connections() == n; }));
        stream.drop();
        EXPECT_EQ(run(pull_until_reconnected(sub, logs, n)), std::nullopt);
    }
    // Four drops give four waits, each twice the last, and four replacements on top of the first
    // connection make five. Connecting successfully does not reset the wait; the connection has to
    // last.
    EXPECT_EQ(retry_delays(logs), (std::vector<std::uint64_t>{1, 2, 4, 8}));
    EXPECT_TRUE(stream.server().wait_until([&] { return stream.server().connections() == 5u; }));
    // No attempt failed, so the growing waits come from the short-lived connections alone.
    EXPECT_FALSE(logs->contains("Failed to reconnect", base::log::Level::Error));
}

TEST_F(BybitOrderStreamTest, RefusedReconnectionsWaitDoublingDelaysThatStartAgainAfterAStableConnection) {
    base::log::ScopedCapture logs{base::log::Level::Info};
    bybit::ws::StreamTiming timing;
    timing.retry_unit = 1ms;
    timing.heartbeat_period = 2s;  // a connection counts as stable after this long
    auto sub = open(timing);

    // Loses the connection while upgrades are refused until `failures` attempts failed; yields
    // the delays logged meanwhile.
    auto lose_with_refusals = [&](std::size_t failures) {
        // The log keeps the delays of earlier rounds, so the current length marks where this
        // round's slice begins.
        const std::size_t before = retry_delays(logs).size();
        const std::size_t reconnected = reconnections(logs);
        // Refusal has to be on before the drop. With a retry unit of 1ms the client could
        // otherwise be connected again before the first refusal.
        stream.refuse_connections(true);
        stream.drop();
        auto pulled = scheduler.spawn(pull_until_reconnected(sub, logs, reconnected + 1));
        // A lower bound: retries go on until refusals are lifted, so more delays than asked for
        // may be logged. The checks therefore take the expected length from the result's own size.
        EXPECT_TRUE(stream.server().wait_until([&] { return retry_delays(logs).size() >= before + failures; }));
        stream.refuse_connections(false);
        EXPECT_EQ(run(pulled.join()), std::nullopt);
        auto delays = retry_delays(logs);
        return std::vector<std::uint64_t>(delays.begin() + static_cast<std::ptrdiff_t>(before), delays.end());
    };
    // Doubles up to a cap of 60: starting at 1, eight values are 1, 2, 4, 8, 16, 32, 60, 60.
    auto doubling_from = [](std::uint64_t first, std::size_t count) {
        std::vector<std::uint64_t> out;
        for (std::uint64_t d = first; out.size() < count; d = std::min<std::uint64_t>(d * 2, 60)) out.push_back(d);
        return out;
    };

    const auto first = lose_with_refusals(3);
    EXPECT_EQ(first, doubling_from(1, first.size()));
    expect_auth_then_subscribe(2);
    EXPECT_TRUE(logs->contains("Failed to reconnect: Connection rejected: Forbidden", base::log::Level::Error));

    // Lost again at once: the waits go on from where they were.
    const auto second = lose_with_refusals(1);
    // An empty result would equal `doubling_from(x, 0)`, and the comparison below would then pass
    // without having checked a delay.
    ASSERT_FALSE(second.empty());
    // The sequence continues across the short connection in between: if the first round ended with
    // 8, this one starts at 16, and after 60 it stays at 60.
    EXPECT_EQ(second, doubling_from(std::min<std::uint64_t>(first.back() * 2, 60), second.size()));
    expect_auth_then_subscribe(3);

    // Lost after a stable connection: they start again at 1.
    std::this_thread::sleep_for(timing.heartbeat_period + 100ms);
    const auto third = lose_with_refusals(1);
    EXPECT_EQ(third, doubling_from(1, third.size()));
    expect_auth_then_subscribe(4);
}

TEST_F(BybitOrderStreamTest, AReconnectionWhoseCallerStoppedWaitingResumesOnTheNextPull) {
    bybit::ws::StreamTiming timing;
    // With refusals the waits run 10, 20, 40 and 80ms, 150ms in all, so the 100ms limit below
    // expires while the reconnection is still in progress.
    timing.retry_unit = 10ms;
    auto sub = open(timing);
    next_shape(sub);
    next_shape(sub);
    stream.refuse_connections(true);
    stream.drop();
    // The outer optional is empty because the time-out struck. It must not be confused with the
    // empty item that marks a finished reconnection, which the next pull returns.
    EXPECT_FALSE(run(base::async::timeout(100ms, sub.next())).has_value());
    stream.refuse_connections(false);
    EXPECT_EQ(run(sub.next()), std::nullopt);
    expect_auth_then_subscribe(2);
    // An attempt under way when the caller stopped waiting is the one resumed, not left behind
    // as a connection that never authenticates.
    EXPECT_EQ(stream.server().connections(), 2u);
    EXPECT_EQ(next_shape(sub), R"(Authentication { success: true, ret_msg: "", conn_id: "c1" })");
}

TEST_F(BybitOrderStreamTest, AFailedFirstConnectionIsReturnedWithoutRetry) {
    base::log::ScopedCapture logs{base::log::Level::Info};
    // The reason is the server's body, not the status line's phrase ("Forbidden").
    const struct {
        std::string body;
        std::string reason;
    } refusals[] = {
        {"access denied for key", "access denied for key"},
        {"", "Unknown reason"},
        {"bad \xff\xfe key", "bad \uFFFD\uFFFD key"},
    };
    // The mock counts upgrade requests over the whole test, so the expected total rises by exactly
    // one per row: 1, 2, 3. A hidden retry would make it jump.
    std::size_t attempts = 0;
    for (const auto& c : refusals) {
        stream.refuse_connections(true, c.body);
        auto refused = run(bybit::ws::private_subscription::connect({Topic::OrderLinear}, false, config));
        ASSERT_FALSE(refused);
        const auto* rejected = refused.error().get_if<WsClientError::ConnectRejected>();
        ASSERT_NE(rejected, nullptr) << refused.error().debug();
        EXPECT_EQ(rejected->status, 403);
        EXPECT_EQ(rejected->reason, c.reason);
        EXPECT_EQ(refused.error().to_string(), "Connection rejected: " + c.reason);
        EXPECT_EQ(stream.server().upgrade_requests(), ++attempts) << "no retry";
    }

    // With nobody listening there is no HTTP answer to take a status from, so the error is
    // `ConnectFailed` instead of `ConnectRejected`.
    stream.server().stop_listening();
    auto failed = run(bybit::ws::private_subscription::connect({Topic::OrderLinear}, true, config));
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().get_if<WsClientError::ConnectFailed>(), nullptr) << failed.error().debug();
    EXPECT_FALSE(logs->contains("Failed to reconnect"));
    EXPECT_FALSE(logs->contains("Try again in"));
}

TEST_F(BybitOrderStreamTest, ARefusedLoginIsClosedAndRetriedOnGrowingWaitsUntilAccepted) {
    const struct {
        const char* name;
        bool on_opening;
    } rows[] = {{"refused on the first connection", true}, {"refused on a reconnection", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new mock for each row starts the connection numbers at 1 again. The variable set in
        // `SetUp` is overwritten so that the client connects to this one.
        BybitWsMock peer{"key", "secret"};
        setenv("KORVANE_CONNECT_TO", peer.connect_to_text().c_str(), 1);
        base::log::ScopedCapture logs{base::log::Level::Info};
        bybit::ws::StreamTiming timing;
        timing.retry_unit = 1ms;
        if (row.on_opening) peer.refuse("auth");
        auto opened = run(bybit::ws::private_subscription::connect({Topic::OrderLinear}, false, config, timing));
        // Unlike a refused upgrade, a refused login does not fail the connect: the subscription is
        // handed out and keeps retrying when pulled.
        ASSERT_TRUE(opened) << "a connection made is kept trying: " << opened.error().to_string();
        PrivateSubscription& sub = *opened;
        // The number of the first connection whose login is refused: 1 when refused on opening, 2
        // when connection 1 logs in normally and is then dropped.
        std::size_t first_refused = 1;
        if (!row.on_opening) {
            EXPECT_EQ(next_shape(sub), R"(Authentication { success: true, ret_msg: "", conn_id: "c1" })");
            peer.refuse("auth");
            peer.drop();
            first_refused = 2;
        }

        auto pulled = scheduler.spawn(pull_until_reconnected_within(sub, logs, 10s));
        // Connection `first_refused + 3` can exist only after three refused ones were given up, so
        // those three can be examined below while the retries go on.
        const bool replaced = peer.server().wait_until([&] { return peer.server().connections() >= first_refused + 3; });
        EXPECT_TRUE(replaced) << "a refused connection is replaced";
        // Each refused connection is closed by the client.
        for (std::size_t c = first_refused; replaced && c < first_refused + 3; ++c) {
            EXPECT_TRUE(peer.server().wait_until([&] { return peer.server().closed_by_client(c); })) << c << " stays open";
            // One auth frame per connection: the login is retried on a new connection and not
            // repeated on the refused one.
            EXPECT_EQ(peer.frames_with_op("auth", c).size(), 1u) << c;
        }
        peer.allow("auth");
        ASSERT_TRUE(run(pulled.join())) << "reconnected once the login is accepted";

        // One ERROR with Bybit's reason per refused connection, and a growing wait after each.
        const std::size_t accepted = peer.server().connections();
        // The accepted connection is the newest, and those from `first_refused` up to it were
        // refused. With `first_refused` 2 and 6 connections, numbers 2 to 5 make 4 refusals.
        const std::size_t refused = accepted - first_refused;
        std::size_t refusal_errors = 0;
        // Matched by the ending, because the start differs: a refusal on opening reads "Failed to
        // log in: " and one on a reconnection reads "Failed to reconnect: ".
        for (const auto& entry : logs->entries())
            if (entry.level == base::log::Level::Error && entry.message.ends_with("Connection closed: auth refused: refused"))
                ++refusal_errors;
        EXPECT_EQ(refusal_errors, refused);
        EXPECT_EQ(logs->contains("Failed to log in: Connection closed: auth refused: refused", base::log::Level::Error),
                  row.on_opening);
        std::vector<std::uint64_t> doubling;
        // Each refusal is followed by one wait, and on a reconnection the dropped connection 1
        // adds another. With 4 refusals that is 1, 2, 4, 8 on opening and 1, 2, 4, 8, 16 on a
        // reconnection.
        for (std::uint64_t d = 1; doubling.size() < refused + (row.on_opening ? 0 : 1); d = std::min<std::uint64_t>(d * 2, 60))
            doubling.push_back(d);
        EXPECT_EQ(retry_delays(logs), doubling);

        // Accepted: the connection is up and pushes flow.
        EXPECT_EQ(next_shape(sub), R"(Authentication { success: true, ret_msg: "", conn_id: "c1" })");
        EXPECT_EQ(next_shape(sub), R"(Subscription { success: true, ret_msg: "", conn_id: "c1" })");
        expect_auth_then_subscribe_on(peer, accepted);
        peer.push(push("order.linear", {object(order_fields())}));
        EXPECT_EQ(next_shape(sub), "Order push of 1");
        // A refusal ordered by the test is not an auth failure. This checks that the client signed
        // each login correctly, including the refused ones, since `TearDown` looks at the other
        // mock.
        EXPECT_TRUE(peer.auth_failures().empty());
    }
}

// A subscription whose owner says what it serves, lost, its new connections refused at the
// upgrade and then at the login before one is accepted: every record of the outage and its
// retries, the subscription's and its connections' alike, names what it serves.
TEST_F(BybitOrderStreamTest, EveryRecordOfAnOutageAndItsRetriesNamesWhatTheStreamServes) {
    const std::string serves = "bybit_linear(mainnet) order stream";
    BybitWsMock peer{"key", "secret"};
    setenv("KORVANE_CONNECT_TO", peer.connect_to_text().c_str(), 1);
    base::log::ScopedCapture logs{base::log::Level::Info};
    bybit::ws::StreamTiming timing;
    timing.retry_unit = 1ms;
    bybit::ws::PrivateStreamConfig named = config;
    named.serves = serves;
    auto opened = run(bybit::ws::private_subscription::connect({Topic::OrderLinear}, false, named, timing));
    ASSERT_TRUE(opened) << opened.error().to_string();
    PrivateSubscription& sub = *opened;
    EXPECT_EQ(next_shape(sub), R"(Authentication { success: true, ret_msg: "", conn_id: "c1" })");
    peer.refuse_connections(true);
    peer.drop();
    // Searches anywhere in the message, not just at its start, because these records also carry
    // the name of what the stream serves.
    const auto said = [&](std::string_view part) {
        std::size_t n = 0;
        for (const auto& e : logs->entries()) n += e.message.find(part) != std::string::npos ? 1 : 0;
        return n;
    };
    // Replaces the free function of the same name, which insists that a record starts with
    // "Reconnected to ". The coroutine reaches its captures through the lambda object, so the
    // lambda is kept in a variable that is still there at the join.
    const auto pull_until_reconnected = [&]() -> Task<bool> {
        while (said("Reconnected to ") == 0) (void)co_await sub.next();
        co_return true;
    };
    auto pulled = scheduler.spawn(base::async::timeout(20s, pull_until_reconnected()));
    ASSERT_TRUE(peer.server().wait_until([&] { return said("Failed to reconnect") >= 2; })) << "refused at the upgrade";
    // Logins are refused before upgrades are let through. The other way round, an attempt could
    // log in between the two calls and the login stage would be missed.
    peer.refuse("auth");
    peer.refuse_connections(false);
    ASSERT_TRUE(peer.server().wait_until([&] { return said("auth refused") >= 2; })) << "refused at the login";
    peer.allow("auth");
    ASSERT_TRUE(run(pulled.join())) << "reconnected once the login is accepted";
    std::size_t records = 0;
    for (const auto& e : logs->entries()) {
        // Records whose level compares greater than Warn are passed over and are not required to
        // carry the name.
        if (e.level > base::log::Level::Warn) continue;
        ++records;
        EXPECT_NE(e.message.find(serves), std::string::npos) << e.target << ": " << e.message;
    }
    // The loop above would also pass on an empty log, so each kind of record the outage should
    // leave has to be present.
    for (const char* kind : {"Connection closed", "Reconnecting to", "Failed to reconnect", "Try again in",
                             "Failed to connect to the websocket server", "Reconnected to"})
        EXPECT_GE(said(kind), 1u) << kind;
    EXPECT_GE(records, 6u);
}

TEST_F(BybitOrderStreamTest, NothingOfAConnectionIsDeliveredBeforeItsLoginIsAccepted) {
    base::log::ScopedCapture logs{base::log::Level::Info};
    bybit::ws::StreamTiming timing;
    timing.retry_unit = 1ms;
    timing.attempt_timeout = 300ms;
    // The mock leaves the auth request unanswered, so the test can choose what arrives first and
    // write the answer itself.
    stream.hold("auth");
    // The connect does not finish until the login is settled, and this thread has to supply the
    // answer, so it runs on the scheduler.
    auto opening = scheduler.spawn(bybit::ws::private_subscription::connect({Topic::OrderLinear}, false, config, timing));
    // A push ahead of a refused answer (an expired login) is dropped with its connection.
    ASSERT_TRUE(stream.server().wait_until([&] { return stream.texts(1).size() >= 2; }));
    stream.push(push("order.linear", {object(order_fields())}));
    stream.push(R"({"success":false,"ret_msg":"Params Error: expires is expired","op":"auth","conn_id":"c1"})");
    auto opened = run(opening.join());
    ASSERT_TRUE(opened) << opened.error().to_string();
    EXPECT_TRUE(logs->contains("Failed to log in: Connection closed: auth refused: Params Error: expires is expired",
                               base::log::Level::Error));

    // An unanswered login fails its attempt once the attempt time-out has passed.
    auto pulled = scheduler.spawn(pull_until_reconnected_within(*opened, logs, 10s));
    // Connection 2 gets no answer, as the hold is still on. The 300ms in the record is the
    // `attempt_timeout` set above.
    EXPECT_TRUE(stream.server().wait_until([&] {
        return logs->contains("Failed to reconnect: Connection closed: no answer to the auth request within 300ms",
                              base::log::Level::Error);
    }));
    stream.allow("auth");
    ASSERT_TRUE(run(pulled.join())) << "reconnected once the login is accepted";
    // Connection 1 was refused and connection 2 went unanswered; in both cases the client has to
    // close its side instead of leaving the connection open.
    EXPECT_TRUE(stream.server().closed_by_client(1));
    EXPECT_TRUE(stream.server().closed_by_client(2));
    // Had the early push been kept, it would come out here ahead of the login reply.
    EXPECT_EQ(next_shape(*opened), R"(Authentication { success: true, ret_msg: "", conn_id: "c1" })");
    EXPECT_EQ(next_shape(*opened), R"(Subscription { success: true, ret_msg: "", conn_id: "c1" })");
}

TEST_F(BybitOrderStreamTest, TheMockSendsNoAccountPushOnARefusedConnection) {
    stream.refuse("auth");
    // The auth frame is built by hand and sent through the lower-level client, which does not act
    // on the answer. The refusal therefore arrives as a readable message and the connection stays
    // open.
    const std::string auth = bybit::ws::auth_message_at(config, static_cast<std::uint64_t>(base::time::to_unix_millis(base::time::now())));
    auto connection = run(bybit::ws::client::connect(bybit::ws::private_stream_url(std::nullopt, false),
                                                     [&](OutgoingSender out) { return send_text(std::move(out), auth); }));
    ASSERT_TRUE(connection) << connection.error().to_string();
    auto reply = run(connection->first->next());
    ASSERT_TRUE(reply && *reply);
    EXPECT_EQ(shape(**reply), R"(Authentication { success: false, ret_msg: "refused", conn_id: "c1" })");
    stream.push(push("order.linear", {object(order_fields())}));
    EXPECT_EQ(stream.withheld_pushes(), 1u);
    // Goes through the same `push` call but has no account topic, so the mock sends it. As the
    // next message received, it also proves that the order push before it was held back.
    stream.push(R"({"success":true,"ret_msg":"","op":"subscribe","conn_id":"c1"})");  // no account push: sent
    reply = run(connection->first->next());
    ASSERT_TRUE(reply && *reply);
    EXPECT_EQ(shape(**reply), R"(Subscription { success: true, ret_msg: "", conn_id: "c1" })");
}

TEST_F(BybitOrderStreamTest, AFullQueueMakesProducersWaitAndLosesNoFrame) {
    const std::string url = bybit::ws::private_stream_url(std::nullopt, false);
    auto connection = run(bybit::ws::client::connect(url, fill_queue));
    ASSERT_TRUE(connection) << connection.error().to_string();
    // 100 frames from the on-connect step and 150 from the spawned producer. The exact count below
    // rules out duplicates, and the loop checks that waiting for room did not reorder them.
    ASSERT_TRUE(stream.server().wait_until([&] { return stream.texts(1).size() >= 250; }));
    const auto frames = stream.texts(1);
    ASSERT_EQ(frames.size(), 250u);
    for (int i = 0; i < 250; ++i) EXPECT_EQ(frames[i], fmt::format(R"({{"n":{}}})", i));

    // A failing on-connect step fails the connect with its own error and leaves nothing open.
    auto failed = run(bybit::ws::client::connect(url, [](OutgoingSender) -> Task<base::Status<WsClientError>> {
        co_return base::fail(WsClientError(WsClientError::ConnectionClosed{"step failed"}));
    }));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "Connection closed: step failed");
    // The count of 2 shows the second connection was really made before the step failed; it then
    // has to be closed again.
    EXPECT_TRUE(stream.server().wait_until([&] { return stream.server().connections() == 2 && !stream.server().is_open(2); }));
}

TEST_F(BybitOrderStreamTest, DroppingTheSubscriptionClosesItsConnection) {
    // The record of the sender task's exit is logged at Debug, so a capture at Info would miss it.
    base::log::ScopedCapture logs{base::log::Level::Debug};
    {
        auto sub = open();
        next_shape(sub);
        next_shape(sub);
    }
    // Both are required: a Close frame received from the client and the connection no longer open.
    // Merely cutting the connection would not satisfy this.
    EXPECT_TRUE(stream.server().wait_until([&] {
        for (const Frame& m : stream.server().received(1))
            if (m.kind == MessageKind::Close) return !stream.server().is_open(1);
        return false;
    }));
    EXPECT_TRUE(logs->contains("Websocket sender task has been exited", base::log::Level::Debug));  // a normal end
    // Dropping the subscription must not be taken for a lost connection: there is no second
    // connection, nor even an attempted upgrade.
    EXPECT_EQ(stream.server().connections(), 1u);
    EXPECT_EQ(stream.server().upgrade_requests(), 1u);
}

}  // namespace
