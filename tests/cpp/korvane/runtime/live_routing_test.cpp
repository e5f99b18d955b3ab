// A live run routing the data service's messages: open candles only update the market state,
// closed candles and data messages reach the ring buffer and the handlers under their keys.
#include <gtest/gtest.h>

#include <deque>

#include "korvane/runtime/runtime.hpp"
#include "korvane/trader/simulated/trader_fixture.hpp"
#include "recording_handler.hpp"
#include "runtime_fixture.hpp"
#include "support/data_service_mock.hpp"

namespace korvane::runtime::testing {
namespace {

const std::string kCandles = "candles-1m-BTC/USDT-bybit";
const std::string kData = "coinglass|1m|futures/basis/history?exchange=Binance&interval=1m";

TopicMessage message(std::string topic, std::unordered_map<std::string, std::string> fields) {
    return TopicMessage{std::move(topic), std::move(fields)};
}

// A live candle of one minute opening at `start`, its open, high and low around `close`.
std::unordered_map<std::string, std::string> candle(const char* confirm, std::int64_t start, const char* close) {
    return {{"confirm", confirm},      {"start_time", std::to_string(start)}, {"end_time", std::to_string(start + 60'000)},
            {"open", "100"},           {"high", "102"},                       {"low", "99"},
            {"close", close},          {"volume", "1"}};
}

TEST(LiveRouting, RoutesEachKindOfMessage) {
    korvane_test::DataServiceMock mock;
    ScopedEnv host("DATASOURCE_RESTFUL_HOST", mock.base_url());
    base::log::ScopedCapture capture(base::log::Level::Info);

    std::deque<std::optional<TopicMessage>> items = {
        std::nullopt,  // a reconnection
        message(kCandles + "|Normalized", candle("true", 1700000000000, "101")),
        message(kCandles + "|Normalized", candle("false", 1700000060000, "100")),
        // a close that is no number: refused before the ring buffer, the trader and the hook
        message(kCandles + "|Normalized", candle("true", 1700000120000, "abc")),
        message(kCandles + "|Normalized", {{"end_time", "e3"}}),  // no "confirm": a data message
        message(kData + "|Normalized", {{"end_time", "e4"}}),
        message("invalid_topic", {}),
        message("candles-1m-BTCUSDT", candle("true", 1700000180000, "100")),  // cannot name its pair
        message("coinglass|1m|last", {{"end_time", "e6"}}),
    };
    auto feed_topics = std::make_shared<std::vector<std::string>>();
    auto services = RuntimeServices::defaults();
    services.live_feed = [&, feed_topics](std::string, std::string, std::vector<std::string> topics)
        -> base::async::Task<base::Outcome<std::unique_ptr<LiveFeed>>> {
        *feed_topics = topics;
        co_return std::unique_ptr<LiveFeed>(new ScriptedFeed(std::move(items)));
    };
    auto symbols = std::make_shared<trader::testing::FakeSymbols>();
    services.exchange_trader =
        [symbols](std::vector<zv_core::ExchangeCredentials> credentials, zv_exchanges::client::SharedCache cache,
                  LiveStrategyParams) -> base::async::Task<base::Outcome<std::unique_ptr<trader::StatefulTrader>>> {
        EXPECT_TRUE(credentials.empty());
        EXPECT_TRUE(cache);
        auto pending = trader::LocalTrader::create(trader::testing::config_for({kCandles}), *symbols);
        auto local = co_await std::move(pending);
        if (!local) co_return base::fail(std::move(local).error());
        co_return std::unique_ptr<trader::StatefulTrader>(std::move(*local));
    };

    LiveStrategyParams params;
    params.candle_topics = {kCandles};
    params.datasource_topics = {kData};
    params.data_count = 2;
    params.active_order_interval = 1;
    params.api_key = "test-key";
    params.api_secret = "test-secret";
    auto handler = std::make_shared<RecordingHandler>();
    handler->fail_ringbuffer_call = 5;
    handler->price_on_data_interval = true;
    auto connected = run(
        Runtime::connect(RuntimeModeConfig::live(RuntimeModeConfig::Mode::Live, params), handler, std::move(services)));
    ASSERT_TRUE(connected) << connected.error().message();
    auto runtime = *connected;

    auto result = run(runtime->start());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "ring buffer refused");
    EXPECT_EQ(*feed_topics, (std::vector<std::string>{kCandles + "|Normalized", kData + "|Normalized"}));

    const std::string data_key = "coinglass|1m|futures/basis/history";
    const std::vector<std::string> expected = {
        "on_init",
        fmt::format("initialize_ringbuffer {},{} 2 {}=2 {}=2", kCandles, data_key, kCandles, data_key),
        "update_ringbuffer " + kCandles + " 1700000060000",
        "on_candle_closed " + kCandles + " BTC/USDT",
        "update_ringbuffer " + kCandles + "|Normalized e3",
        "on_datasource_interval " + kCandles + "|Normalized",
        "update_ringbuffer " + data_key + " e4",
        "on_datasource_interval " + data_key,
        "update_ringbuffer invalid_topic ",
        "on_datasource_interval invalid_topic",
        "update_ringbuffer candles-1m-BTCUSDT 1700000240000",
        "update_ringbuffer coinglass|1m|last e6",
    };
    EXPECT_EQ(handler->calls(), expected);
    EXPECT_TRUE(capture->contains("Starting Live Runtime..."));
    EXPECT_TRUE(capture->contains("[Runtime] Initializing connection to websocket."));
    EXPECT_TRUE(capture->contains("Skipping a live candle", base::log::Level::Warn));
    EXPECT_TRUE(capture->contains(
        "Refused a live candle of " + kCandles + " ending 1700000180000: close 'abc' is not a finite number",
        base::log::Level::Error));

    // The open candle came last (the refused one never reached the trader), so its close is the
    // market's last price.
    EXPECT_EQ(handler->last_price(), 100.0);
}

TEST(LiveRouting, ACandleTopicOfAnotherExchangeIsToldAtConnectOnce) {
    korvane_test::DataServiceMock mock;
    ScopedEnv host("DATASOURCE_RESTFUL_HOST", mock.base_url());
    base::log::ScopedCapture capture(base::log::Level::Warn);
    auto services = RuntimeServices::defaults();
    services.exchange_trader = [](std::vector<zv_core::ExchangeCredentials>, zv_exchanges::client::SharedCache,
                                  LiveStrategyParams)
        -> base::async::Task<base::Outcome<std::unique_ptr<trader::StatefulTrader>>> {
        co_return base::fail(base::Error("no trader here"));
    };
    LiveStrategyParams params;
    params.candle_topics = {kCandles, "candles-1m-ETH/USDT-binance", "candles-5m-BTC/USDT-Bybit-Linear",
                            "candles-1m-SOL/USDT-okx-linear"};
    params.data_count = 2;
    params.api_key = "test-key";
    params.api_secret = "test-secret";
    auto connected = run(Runtime::connect(RuntimeModeConfig::live(RuntimeModeConfig::Mode::Live, params),
                                          std::make_shared<RecordingHandler>(), std::move(services)));
    ASSERT_FALSE(connected);
    const auto told = [](const char* topic, const char* venue) {
        return fmt::format("The candle topic \"{}\" names the exchange \"{}\", but a live run's candles price "
                           "bybit_linear alone: its candles are bybit_linear's prices in this run (market orders sized "
                           "in the quote and closes' checks use them)",
                           topic, venue);
    };
    std::vector<std::string> warned;
    for (const auto& message : capture->messages("korvane::runtime"))
        if (message.starts_with("The candle topic")) warned.push_back(message);
    EXPECT_EQ(warned, (std::vector<std::string>{told("candles-1m-ETH/USDT-binance", "binance"),
                                                told("candles-1m-SOL/USDT-okx-linear", "okx-linear")}));
}

}  // namespace
}  // namespace korvane::runtime::testing
