// Live runs with the exchange trader of this build: a run without exchange keys starts with a
// warning and refuses every order; keys of a market without an order stream fail the connect;
// the order pushes of Bybit's and Binance USD-M's streams reach the strategy.
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "korvane/runtime/runtime.hpp"
#include "korvane/trader/live/exchange_trader.hpp"
#include "recording_handler.hpp"
#include "runtime_fixture.hpp"
#include "support/binance_mock.hpp"
#include "support/bybit_mock.hpp"
#include "support/bybit_order_frames.hpp"
#include "support/bybit_ws_mock.hpp"
#include "support/data_service_mock.hpp"
#include "support/stand_in_rest.hpp"
#include "support/tls_test_ca.hpp"
#include "support/ws_mock_server.hpp"

namespace korvane::runtime::testing {
namespace {

using base::log::Level;
using Mode = RuntimeModeConfig::Mode;

const std::string kCandles = "candles-1m-BTC/USDT-bybit";

LiveStrategyParams live_params(std::optional<std::string> keys_path) {
    LiveStrategyParams params;
    params.candle_topics = {kCandles};
    params.data_count = 1;
    params.active_order_interval = 60;
    params.exchange_keys_path = std::move(keys_path);
    params.api_key = "test-key";
    params.api_secret = "test-secret";
    return params;
}

TEST(LiveTrading, ARunWithoutKeysWarnsAndRefusesEveryOrder) {
    base::log::ScopedCapture capture(Level::Info);
    auto connected = run(Runtime::connect(RuntimeModeConfig::live(Mode::LiveTestnet, live_params(std::nullopt)),
                                          std::make_shared<RecordingHandler>()));
    ASSERT_TRUE(connected) << connected.error().message();
    EXPECT_TRUE(capture->contains("No exchange api credentials were passed in by exchange-keys.json", Level::Warn));

    const auto& sender = (*connected)->request_sender();
    auto opened = run(sender->send(request::Open{new_request_id(), OrderSide::Buy, 1.0, 27000.0, std::nullopt,
                                                 std::nullopt, CurrencyPair("BTC", "USDT"), Exchange::BybitLinear, false}));
    auto answer = take_answer<response::Open>(std::move(opened));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(),
              "Attempted to place order on exchange that had no api credentials passed in by exchange-keys.json: no "
              "keys for bybit_linear (the run was given no keys)");
}

// A market without an order stream does not stop the run: it is named in a WARNING.
TEST(LiveTrading, KeysOfAMarketWithoutAnOrderStreamAreNamedAndTheRunStarts) {
    korvane_test::trust_test_ca();
    korvane_test::BybitMock bybit("key", "secret");
    bybit.serve_copy_trade_symbols(
        {korvane_test::bybit_copy_trade_symbol("BTCUSDT", "BTC", "USDT", "0.001", "100", "0.1")});
    ScopedEnv redirect("KORVANE_CONNECT_TO", bybit.server().connect_to("api-testnet.bybit.com"));
    const auto keys = korvane_test::write_temp_file(
        "copy-trade-keys.json",
        R"([{"exchange":"bybit_copy_trade","api_key":"key","api_secret":"secret","environment":"testnet"}])");

    base::log::ScopedCapture capture(Level::Warn);
    auto connected = run(Runtime::connect(RuntimeModeConfig::live(Mode::LiveTestnet, live_params(keys)),
                                          std::make_shared<RecordingHandler>()));
    ASSERT_TRUE(connected) << connected.error().message();
    EXPECT_TRUE(capture->contains(
        "bybit_copy_trade is not supported at the moment; the updates of its orders will not arrive", Level::Warn));
    EXPECT_TRUE(bybit.signature_failures().empty());
}

namespace client = zv_exchanges::client;

base::async::Task<client::RestClientOutcome> build_stand_in(client::RestClientInputs) {
    co_return client::OwnedRestClient(std::make_unique<korvane_test::StandInRest>(Exchange::BybitLinear));
}
const client::RestDispatchRow kRestRows[] = {{Exchange::BybitLinear, &build_stand_in}};

/// An order stream that pushes `update` until the strategy has seen one (an update sent before
/// the run reads the trader's channel is not for it), each push an order of its own (a client id
/// numbered after `update`'s): `update` ends its order, and what repeats an ended order is no
/// news. Counts the streams alive.
struct RepeatingStream final : trader::OrderUpdateStream {
    RepeatingStream(zv_core::UnifiedOrderUpdate update, std::shared_ptr<RecordingHandler> handler,
                    std::shared_ptr<std::atomic<int>> alive)
        : update(std::move(update)), handler(std::move(handler)), alive(std::move(alive)) {
        ++*this->alive;
    }
    ~RepeatingStream() override { --*alive; }
    base::async::Task<std::vector<zv_core::UnifiedOrderUpdate>> next() override {
        co_await base::async::sleep(std::chrono::milliseconds(10));
        if (handler->order_updates > 0) co_return std::vector<zv_core::UnifiedOrderUpdate>{};
        zv_core::UnifiedOrderUpdate pushed = update;
        pushed.client_order_id += std::to_string(++pushes);
        co_return std::vector<zv_core::UnifiedOrderUpdate>{std::move(pushed)};
    }
    zv_core::UnifiedOrderUpdate update;
    int pushes = 0;
    std::shared_ptr<RecordingHandler> handler;
    std::shared_ptr<std::atomic<int>> alive;
};

/// Runs `first` once the run reads it, yields nothing until `ready` holds, then one data message.
class WaitingFeed final : public LiveFeed {
public:
    explicit WaitingFeed(std::function<bool()> ready, std::function<void()> first = [] {})
        : ready_(std::move(ready)), first_(std::move(first)) {}
    base::async::Task<std::optional<TopicMessage>> next() override {
        first_();
        while (!ready_()) co_await base::async::sleep(std::chrono::milliseconds(5));
        co_return TopicMessage{"coinglass|1m|last", {{"end_time", "e1"}}};
    }

private:
    std::function<bool()> ready_;
    std::function<void()> first_;
};

TEST(LiveTrading, OrderUpdatesReachTheTraderThenTheStrategy) {
    korvane_test::DataServiceMock data_service;
    ScopedEnv host("DATASOURCE_RESTFUL_HOST", data_service.base_url());
    base::log::ScopedCapture capture(Level::Info);
    auto handler = std::make_shared<RecordingHandler>();
    handler->fail_ringbuffer_call = 0;  // ends the run at the first live message
    auto alive = std::make_shared<std::atomic<int>>(0);

    zv_core::UnifiedOrderUpdate update;
    update.symbol = CurrencyPair("BTC", "USDT");
    update.client_order_id = "c1";
    update.status = zv_core::OrderStatus::Rejected;  // checked, then refused, by the trader's bookkeeping

    auto services = RuntimeServices::defaults();
    services.live_feed = [handler](std::string, std::string,
                                   std::vector<std::string>) -> base::async::Task<base::Outcome<std::unique_ptr<LiveFeed>>> {
        co_return std::unique_ptr<LiveFeed>(new WaitingFeed([handler] { return handler->order_updates > 0; }));
    };
    services.exchange_trader = [update, alive, handler](std::vector<zv_core::ExchangeCredentials>,
                                                        client::SharedCache cache, LiveStrategyParams params)
        -> base::async::Task<base::Outcome<std::unique_ptr<trader::StatefulTrader>>> {
        trader::ExchangeTraderConnectors connectors;
        connectors.rest = kRestRows;
        connectors.order_stream = [update, alive, handler](zv_core::ExchangeCredentials, std::string,
                                                           std::map<CurrencyPair, zv_core::UnifiedSymbolInfo>,
                                                           client::SharedCache)
            -> base::async::Task<base::Outcome<std::unique_ptr<trader::OrderUpdateStream>>> {
            co_return std::unique_ptr<trader::OrderUpdateStream>(new RepeatingStream(update, handler, alive));
        };
        std::vector<zv_core::ExchangeCredentials> credentials{
            zv_core::ExchangeCredentials::create(Exchange::BybitLinear, zv_core::Environment::Testnet, "k", "s")};
        auto pending = trader::ExchangeTrader::create(std::move(cache), std::move(credentials), std::move(params),
                                                      std::move(connectors));
        auto created = co_await std::move(pending);
        if (!created) co_return base::fail(std::move(created).error());
        co_return std::unique_ptr<trader::StatefulTrader>(std::move(*created));
    };

    auto connected = run(Runtime::connect(RuntimeModeConfig::live(Mode::LiveTestnet, live_params(std::nullopt)),
                                          handler, std::move(services)));
    ASSERT_TRUE(connected) << connected.error().message();
    auto result = run((*connected)->start());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "ring buffer refused");
    EXPECT_GE(handler->order_updates, 1);
    EXPECT_TRUE(capture->contains("Received order update with status Rejected", Level::Warn))
        << "the update went through the trader's bookkeeping";
    connected->reset();  // the request task ends with its channel, dropping the trader
    for (int i = 0; i < 5'000 && *alive > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(*alive, 0) << "the order stream closes with the runtime";
}

/// A run of the keys `entries` against the Bybit mocks: a pushed bybit_linear order reaches the strategy.
void a_pushed_order_reaches_the_strategy(const std::string& entries) {
    namespace frames = korvane_test::bybit_frames;
    korvane_test::trust_test_ca();
    korvane_test::DataServiceMock data_service;
    korvane_test::BybitMock bybit("key", "secret");
    bybit.serve_default_instruments();
    bybit.serve_copy_trade_symbols(
        {korvane_test::bybit_copy_trade_symbol("BTCUSDT", "BTC", "USDT", "0.001", "100", "0.1")});
    korvane_test::BybitWsMock stream("key", "secret");
    ScopedEnv host("DATASOURCE_RESTFUL_HOST", data_service.base_url());
    ScopedEnv redirect("KORVANE_CONNECT_TO",
                       bybit.server().connect_to("api-testnet.bybit.com") + "," + stream.connect_to_text());
    const auto keys = korvane_test::write_temp_file("linear-keys.json", entries);

    auto handler = std::make_shared<RecordingHandler>();
    handler->fail_ringbuffer_call = 0;  // ends the run at the first live message
    auto order = frames::order_fields();
    for (const auto& [key, raw] : std::vector<std::pair<std::string, std::string>>{
             {"qty", R"("3")"}, {"cumExecQty", R"("1.25")"}, {"avgPrice", R"("27000")"}, {"orderStatus", R"("PartiallyFilled")"}})
        order = frames::with(order, key, raw);
    const std::string push = frames::push("order.linear", {frames::object(order)});
    auto services = RuntimeServices::defaults();
    services.live_feed = [&](std::string, std::string,
                             std::vector<std::string>) -> base::async::Task<base::Outcome<std::unique_ptr<LiveFeed>>> {
        co_return std::unique_ptr<LiveFeed>(
            new WaitingFeed([handler] { return handler->order_updates > 0; }, [&] { stream.push(push); }));
    };

    auto connected = run(Runtime::connect(RuntimeModeConfig::live(Mode::LiveTestnet, live_params(keys)), handler,
                                          std::move(services)));
    ASSERT_TRUE(connected) << connected.error().message();
    ASSERT_TRUE(stream.server().wait_until([&] { return !stream.frames_with_op("subscribe").empty(); }));
    auto result = run((*connected)->start());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "ring buffer refused");
    EXPECT_EQ(handler->order_updates, 1);
    EXPECT_TRUE(stream.auth_failures().empty());
    EXPECT_TRUE(bybit.signature_failures().empty());

    connected->reset();
    EXPECT_TRUE(stream.server().wait_until([&] { return !stream.server().is_open(1); }))
        << "the order stream closes with the runtime";
    EXPECT_EQ(stream.server().connections(), 1u);
}

// Alone, or beside an entry of a market without an order stream (listed first), bybit_linear's
// pushed order reaches the strategy.
TEST(LiveTrading, APushedOrderReachesTheStrategyThroughTheExchangeStream) {
    const std::string linear = R"({"exchange":"BYBIT_LINEAR","api_key":"key","api_secret":"secret","environment":"testnet"})";
    const std::string copy_trade =
        R"({"exchange":"bybit_copy_trade","api_key":"key","api_secret":"secret","environment":"testnet"})";
    for (const std::string& entries : {linear, copy_trade + "," + linear}) {
        SCOPED_TRACE(entries);
        a_pushed_order_reaches_the_strategy("[" + entries + "]");
    }
}

/// Waits for good once it has yielded `items`; counts the feeds alive (a feed is the run's data
/// connection).
class CountedFeed final : public LiveFeed {
public:
    CountedFeed(std::shared_ptr<std::atomic<int>> alive, std::deque<std::optional<TopicMessage>> items)
        : alive_(std::move(alive)), items_(std::move(items)) {
        ++*alive_;
    }
    ~CountedFeed() override { --*alive_; }
    base::async::Task<std::optional<TopicMessage>> next() override {
        while (items_.empty()) co_await base::async::sleep(std::chrono::hours(1));
        auto item = std::move(items_.front());
        items_.pop_front();
        co_return item;
    }

private:
    std::shared_ptr<std::atomic<int>> alive_;
    std::deque<std::optional<TopicMessage>> items_;
};

TEST(LiveTrading, ARunEndsWithEverythingItOpenedWhileItsHandleIsKept) {
    korvane_test::trust_test_ca();
    korvane_test::DataServiceMock data_service;
    korvane_test::BybitMock bybit("key", "secret");
    bybit.serve_default_instruments();
    korvane_test::BybitWsMock stream("key", "secret");
    ScopedEnv host("DATASOURCE_RESTFUL_HOST", data_service.base_url());
    ScopedEnv redirect("KORVANE_CONNECT_TO",
                       bybit.server().connect_to("api-testnet.bybit.com") + "," + stream.connect_to_text());
    const auto keys = korvane_test::write_temp_file(
        "linear-keys.json", R"([{"exchange":"BYBIT_LINEAR","api_key":"key","api_secret":"secret","environment":"testnet"}])");

    enum class End { Cancelled, InitFailed, RoutingFailed };
    for (const End end : {End::Cancelled, End::InitFailed, End::RoutingFailed}) {
        SCOPED_TRACE(static_cast<int>(end));
        auto handler = std::make_shared<RecordingHandler>();
        if (end == End::InitFailed) handler->fail_on_init = "init refused";
        if (end == End::RoutingFailed) handler->fail_ringbuffer_call = 0;
        auto feeds = std::make_shared<std::atomic<int>>(0);
        auto opened_feeds = std::make_shared<std::atomic<int>>(0);
        auto services = RuntimeServices::defaults();
        services.live_feed = [feeds, opened_feeds, end](std::string, std::string, std::vector<std::string>)
            -> base::async::Task<base::Outcome<std::unique_ptr<LiveFeed>>> {
            ++*opened_feeds;
            std::deque<std::optional<TopicMessage>> items;
            if (end == End::RoutingFailed) items.push_back(TopicMessage{"coinglass|1m|last", {{"end_time", "e1"}}});
            co_return std::unique_ptr<LiveFeed>(new CountedFeed(feeds, std::move(items)));
        };
        auto connected = run(Runtime::connect(RuntimeModeConfig::live(Mode::LiveTestnet, live_params(keys)), handler,
                                              std::move(services)));
        ASSERT_TRUE(connected) << connected.error().message();
        const std::size_t connection = stream.server().connections();  // numbered from 1
        ASSERT_TRUE(stream.server().wait_until([&] { return stream.server().is_open(connection); }));

        if (end == End::Cancelled) {  // the run's task dropped where it waits
            auto cut = base::async::block_on(base::async::timeout(std::chrono::milliseconds(1500), (*connected)->start()));
            EXPECT_FALSE(cut);
            EXPECT_EQ(*opened_feeds, 1) << "the run was cut in its wait";
        } else {
            auto result = run((*connected)->start());
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(), end == End::InitFailed ? "init refused" : "ring buffer refused");
        }

        // The runtime, and the strategy's handle on it, are still held.
        EXPECT_TRUE(stream.server().wait_until([&] { return !stream.server().is_open(connection); },
                                               std::chrono::milliseconds(1000)))
            << "the order stream closes with the run";
        EXPECT_EQ(*feeds, 0) << "the data stream closes with the run";
        const auto sent = bybit.requests().size();
        StrategyHandle kept = (*connected)->request_sender();
        auto opened = run(kept->send(request::Open{new_request_id(), OrderSide::Buy, 0.01, 27000.0, std::nullopt,
                                                   std::nullopt, CurrencyPair("BTC", "USDT"), Exchange::BybitLinear,
                                                   false}));
        auto answer = take_answer<response::Open>(std::move(opened));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message(), "the run has ended");
        EXPECT_EQ(bybit.requests().size(), sent) << "a request after the run sends nothing";
    }
}

TEST(LiveTrading, APushedConditionalOrderReachesTheStrategyThroughBinancesUserDataStream) {
    korvane_test::trust_test_ca();
    korvane_test::DataServiceMock data_service;
    korvane_test::BinanceMock binance("key", "secret");
    binance.serve_linear_exchange_info();
    binance.serve_listen_keys();
    korvane_test::WsMockServer stream;
    stream.set_target_filter([&](std::string_view target) { return binance.is_issued_stream_target(target); });
    ScopedEnv host("DATASOURCE_RESTFUL_HOST", data_service.base_url());
    ScopedEnv redirect("KORVANE_CONNECT_TO", binance.connect_to_text() +
                                                 fmt::format(",fstream.binance.com:443=127.0.0.1:{}", stream.port()));
    const auto keys = korvane_test::write_temp_file(
        "binance-linear-keys.json",
        R"([{"exchange":"binance_linear","api_key":"key","api_secret":"secret","environment":"mainnet"}])");

    auto handler = std::make_shared<RecordingHandler>();
    handler->fail_ringbuffer_call = 0;  // ends the run at the first live message
    const auto push = zv_core::client::ws::Message::text(korvane_test::binance_algo_update_event("NEW"));
    auto services = RuntimeServices::defaults();
    services.live_feed = [&](std::string, std::string,
                             std::vector<std::string>) -> base::async::Task<base::Outcome<std::unique_ptr<LiveFeed>>> {
        co_return std::unique_ptr<LiveFeed>(
            new WaitingFeed([handler] { return handler->order_updates > 0; }, [&] { stream.send(push); }));
    };

    auto connected = run(Runtime::connect(RuntimeModeConfig::live(Mode::Live, live_params(keys)), handler,
                                          std::move(services)));
    ASSERT_TRUE(connected) << connected.error().message();
    ASSERT_TRUE(stream.wait_until([&] { return stream.connections() == 1; }));
    auto result = run((*connected)->start());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "ring buffer refused");
    EXPECT_EQ(handler->order_updates, 1);
    EXPECT_TRUE(binance.signature_failures().empty()) << binance.signature_failures().front();

    connected->reset();
    EXPECT_TRUE(stream.wait_until([&] { return stream.closed_by_client(1); })) << "the order stream closes with the runtime";
    EXPECT_EQ(stream.connections(), 1u);
}

}  // namespace
}  // namespace korvane::runtime::testing
