/*
 * Pins down the value types and helpers of the websocket client without opening a connection. Each
 * test builds its own inputs, often as a table, and compares the result with an exact text,
 * duration or flag. The tests share no state, so they can run in any order. Several of the texts
 * are for logs, which is why the escaping, the fallback for binary data and the redaction are
 * compared character by character.
 */
#include <chrono>
#include <limits>
#include <unordered_set>

#include <gtest/gtest.h>

#include "zv_core/client/ws/error.hpp"
#include "zv_core/client/ws/message.hpp"
#include "zv_core/client/ws/growing_wait.hpp"
#include "zv_core/client/ws/models.hpp"
#include "zv_core/client/ws/stream.hpp"

namespace {

using namespace zv_core::client::ws;
using namespace std::chrono_literals;
using Kind = WebsocketError::Kind;

TEST(WsModels, DurationTextUsesTheLargestWholeUnit) {
    // The unit is the largest one that the duration reaches, and the rest becomes a decimal
    // fraction without trailing zeros: 1500us is 1.5ms, not 0.0015s. Zero reaches no unit and
    // falls to "0ns".
    const std::pair<Duration, const char*> cases[] = {
        {10s, "10s"},   {1500ms, "1.5s"}, {250ms, "250ms"}, {1ms, "1ms"},
        {1500us, "1.5ms"}, {3us, "3µs"},  {7ns, "7ns"},     {0ns, "0ns"},
        {1s + 1ns, "1.000000001s"},
    };
    for (const auto& [duration, text] : cases) EXPECT_EQ(duration_text(duration), text) << text;
}

TEST(WsModels, SubscriptionMessageDebugEqualityAndHash) {
    SubscriptionMessage plain{"order", {"BTC", "USDT"}, {}};
    EXPECT_EQ(plain.debug(),
              R"(SubscriptionMessage { topic: "order", currency_pair: CurrencyPair { base: "BTC", quote: "USDT" }, params: {} })");
    // Params print in key order, so "b" comes out before "depth" although it was given second.
    // Quotes and backslashes are escaped.
    SubscriptionMessage quoted{"a\"b\\c", {"ETH", ""}, {{"depth", "50"}, {"b", "2"}}};
    EXPECT_EQ(quoted.debug(),
              R"(SubscriptionMessage { topic: "a\"b\\c", currency_pair: CurrencyPair { base: "ETH", quote: "" }, params: {"b": "2", "depth": "50"} })");

    // All three fields tell subscriptions apart.
    std::unordered_set<SubscriptionMessage> set{plain, plain};
    // The repeated plain entry collapses into one. This insert differs from it only in params and
    // the next only in the pair, giving 1 + 1 + 1 = 3.
    set.insert({"order", {"BTC", "USDT"}, {{"depth", "1"}}});
    set.insert({"order", {"ETH", "USDT"}, {}});
    EXPECT_EQ(set.size(), 3u);
}

TEST(WsModels, RetryCountAndDefaultSchedule) {
    EXPECT_EQ(RetryConfig{}.retries(), std::numeric_limits<std::uint64_t>::max());
    // An explicit zero stays zero; only the default constructed config stands for the maximum
    // count.
    EXPECT_EQ((RetryConfig{0, 1s}).retries(), 0u);
    EXPECT_EQ((RetryConfig{5, 1s}).retries(), 5u);

    const std::vector<Duration> five(5, 100ms);
    EXPECT_EQ(default_retries_generator(), five);
    ReconnectConfig config;
    EXPECT_EQ((*config.retries_generator)(), five);
    EXPECT_EQ((*config.retries_generator)(), five);  // a fresh sequence every call
    EXPECT_FALSE(config.exit_if_first_connect_fails);
    EXPECT_EQ(config.attempt_timeout, 10s);
    EXPECT_EQ(config.proving_time, 10s);
    EXPECT_EQ(config.first_growing_wait, 1s);
    EXPECT_EQ(config.longest_growing_wait, 60s);
}

TEST(WsModels, GrowingWaitsDoubleUpToTheLongestAndStartAgainOnReset) {
    struct Case {
        Duration first, longest;
        std::vector<Duration> waits;
    };
    // In the second row 3s doubles to 6s, then 12s is cut to 10s. The repeated last value shows
    // that the wait stays at the cap.
    const std::vector<Case> cases{
        {1s, 60s, {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s}},
        {3s, 10s, {3s, 6s, 10s, 10s}},
        {5s, 5s, {5s, 5s}},
        {5s, 1s, {5s, 5s}},  // a longest below the first is the first
    };
    for (const auto& c : cases) {
        GrowingWait wait(c.first, c.longest);
        for (std::size_t i = 0; i < c.waits.size(); ++i) EXPECT_EQ(wait.take(), c.waits[i]) << i;
        wait.reset();
        EXPECT_EQ(wait.take(), c.first);
    }
    // Counted in 64-bit nanoseconds, doubling from 1s passes the maximum between 2^33 and 2^34
    // seconds, so 100 takes run well beyond that point.
    GrowingWait huge(1s, Duration::max());  // doubling never overflows
    for (int i = 0; i < 100; ++i) EXPECT_GT(huge.take(), Duration::zero());
}

TEST(WsModels, ChainedOnConnectCallbacksRunNewestFirstThenTheConfiguredOne) {
    std::vector<std::string> calls;
    ReconnectConfig config;
    config.on_connect = ReconnectConfig::callback([&] { calls.push_back("configured"); });
    config.chain_on_connect(ReconnectConfig::callback([&] { calls.push_back("A"); }));
    // Taken before B is chained, so the copy must go on running only A and the configured
    // callback.
    ReconnectConfig copy = config;  // copies share the callbacks
    config.chain_on_connect(ReconnectConfig::callback([&] { calls.push_back("B"); }));
    (*config.on_connect)();
    (*copy.on_connect)();
    EXPECT_EQ(calls, (std::vector<std::string>{"B", "A", "configured", "A", "configured"}));
}

TEST(WsModels, DisconnectClassificationByKind) {
    const std::pair<Kind, bool> kinds[] = {
        {Kind::ConnectionClosed, true}, {Kind::AlreadyClosed, true},   {Kind::Io, true},    {Kind::Tls, true},
        {Kind::Protocol, true},         {Kind::Capacity, false},       {Kind::WriteBufferFull, false},
        {Kind::Utf8, false},            {Kind::Url, false},            {Kind::Http, false}, {Kind::HttpFormat, false},
    };
    for (const auto& [kind, disconnect] : kinds) {
        WebsocketError error(kind, "x");
        EXPECT_EQ(is_write_disconnect_error(error), disconnect) << error.to_string();
        EXPECT_EQ(is_read_disconnect_error(ReadItem(error)), disconnect) << error.to_string();
    }
    // Even a close message is an ordinary item for this check; only an error can count as a
    // disconnect.
    for (auto message : {Message::text("a"), Message::binary("\xff"), Message::ping(), Message::pong(), Message::close()})
        EXPECT_FALSE(is_read_disconnect_error(ReadItem(message)));
    EXPECT_EQ(exhaust_err().to_string(), "IO error: Exhausted from retries");
    EXPECT_EQ(exhaust_err().kind(), Kind::Io);
}

TEST(WsModels, MessageTextFormsAndRedaction) {
    EXPECT_EQ(Message::text("abc").text_form(), "abc");
    EXPECT_EQ(Message::binary("h\xc3\xa9").text_form(), "h\xc3\xa9");
    EXPECT_EQ(Message::binary("\xff\xfe\x01").text_form(), "Binary Data<length=3>");
    // Three bytes that follow the UTF-8 bit pattern but encode U+D800, which strict UTF-8 forbids,
    // so only the length is shown.
    EXPECT_EQ(Message::binary("\xed\xa0\x80").text_form(), "Binary Data<length=3>");  // a surrogate
    EXPECT_EQ(Message::close(CloseFrame{1000, "bye"}).text_form(), "bye");
    EXPECT_EQ(Message::close().text_form(), "");

    const auto signed_subscribe = Message::text(
        R"({"time":1,"channel":"futures.positions","event":"subscribe","payload":["1"],"auth":{"method":"api_key","KEY":"k1","SIGN":"s1"}})");
    // The whole auth object becomes one string, whatever keys it holds. The other members keep
    // their order and values.
    const auto shown = redacted_text_form(signed_subscribe);
    EXPECT_EQ(shown, R"({"time":1,"channel":"futures.positions","event":"subscribe","payload":["1"],"auth":"[redacted]"})");
    EXPECT_EQ(redacted_text_form(Message::text(R"({"args":[{"apiKey":"k","sign":"s","channel":"c"}]})")),
              R"({"args":[{"apiKey":"[redacted]","sign":"[redacted]","channel":"c"}]})");
    EXPECT_EQ(redacted_text_form(Message::text("ping")), "ping");
}

TEST(WsModels, LoggedUrlsHidePathAndQuery) {
    EXPECT_EQ(loggable_url("wss://stream.example.com:9443/private?listenKey=secret"), "wss://stream.example.com:9443");
    EXPECT_EQ(loggable_url("wss://stream.example.com/ws/secret"), "wss://stream.example.com");
    // The colons inside the brackets belong to the host, and an explicit port is kept even when it
    // is the scheme's default.
    EXPECT_EQ(loggable_url("ws://[::1]:80/x"), "ws://[::1]:80");
    EXPECT_EQ(loggable_url("not a url"), "not a url");
    EXPECT_EQ(loggable_url(""), "");
}

}  // namespace
