// The Binance user-data streams of the USD-M, COIN-M and options markets against the REST mock
// (listen keys, signed position snapshots) and the websocket mock (accepting issued keys only),
// Binance's hosts redirected with KORVANE_CONNECT_TO.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/async/time.hpp"
#include "base/log.hpp"
#include "exchanges/binance/ws/private_stream.hpp"
#include "exchanges/connector/client.hpp"
#include "support/binance_mock.hpp"
#include "support/late_instruments_test.hpp"
#include "support/tls_test_ca.hpp"
#include "support/ws_mock_server.hpp"
#include "zv_core/domain/exchanges/orders.hpp"
#include "zv_core/utils/time.hpp"

namespace {

using namespace std::chrono_literals;
using korvane_test::BinanceMock;
using korvane_test::binance_algo_update_event;
using korvane_test::binance_inverse_algo_update_event;
using korvane_test::binance_inverse_order_trade_update_event;
using korvane_test::binance_linear_symbol_json;
using korvane_test::binance_order_trade_update_event;
using korvane_test::MockReply;
using korvane_test::RecordedRequest;
using korvane_test::WsMockServer;
using zv_core::Environment;
using zv_core::Exchange;
using zv_core::UnifiedPosition;
using zv_core::client::ws::Message;
namespace bws = zv_exchanges::binance::ws;
using PositionLists = base::async::mpsc::Receiver<std::vector<UnifiedPosition>>;

/// An order listener's list without the stamp of its connection.
base::Result<std::vector<zv_core::UnifiedOrderUpdate>, base::async::RecvError> listed(
    base::Result<zv_exchanges::StampedOrderUpdates, base::async::RecvError> got) {
    if (!got) return base::fail(got.error());
    return std::move(got->updates);
}

using Started = base::Result<zv_exchanges::client::OwnedPositionListener, zv_core::PrivateWsError>;
using Starter = base::async::Task<Started> (*)(zv_exchanges::client::PositionStreamInputs, bws::StartOptions);

template <class Traits>
base::async::Task<Started> start_market(zv_exchanges::client::PositionStreamInputs inputs, bws::StartOptions options) {
    auto started = co_await bws::PrivateClient<Traits>::start(std::move(inputs), std::move(options));
    if (!started) co_return base::fail(std::move(started).error());
    co_return zv_exchanges::client::OwnedPositionListener(std::move(*started));
}

struct Market {
    Exchange exchange;
    Starter start;
    void (BinanceMock::*serve_info)(bool listed_since);
    std::string listen_path;
    std::string endpoint;      // the client's base URL
    std::string stream_path;   // the connection target before the key
    std::string client_id;
    std::string position_path;
    std::string snapshot;      // two rows: one open, one zero-sized
    std::string update;        // a push with positions
    zv_core::CurrencyPair symbol;
    double quantity;
    // Symbols the stream was not started with: one the exchange information lists since (with
    // serve_info(true)), one it does not list.
    std::string info_path;
    std::string (*row)(std::string_view symbol, std::string_view amount);
    std::string known;
    std::string listed_since;
    std::string unlisted;
};

const std::string usdm_update =
    R"({"e":"ACCOUNT_UPDATE","E":1,"T":1,"a":{"m":"ORDER","B":[],"P":[{"s":"BTCUSDT","pa":"0.5","ep":"30000",)"
    R"("cr":"0","up":"1","mt":"cross","iw":"0","ps":"BOTH"}]}})";

std::string futures_row(std::string_view symbol, std::string_view amount) {
    return fmt::format(R"({{"entryPrice":"30000","marginType":"cross","isAutoAddMargin":"false","isolatedMargin":"0",)"
                       R"("leverage":"10","liquidationPrice":"0","markPrice":"30100","maxNotionalValue":"250000",)"
                       R"("positionAmt":"{}","symbol":"{}","unRealizedProfit":"1","positionSide":"BOTH",)"
                       R"("notional":"15050","isolatedWallet":"0","updateTime":1700000000000}})",
                       amount, symbol);
}

std::string option_row(std::string_view symbol, std::string_view quantity) {
    return fmt::format(R"({{"entryPrice":"1000","symbol":"{}","side":"LONG","quantity":"{}",)"
                       R"("reducibleQty":"0","markValue":"105","ror":"0.05","unrealizedPNL":"5","markPrice":"1050",)"
                       R"("strikePrice":"60000","positionCost":"100","expiryDate":1719561600000,"priceScale":2,)"
                       R"("quantityScale":2,"optionSide":"CALL","quoteAsset":"USDT","time":1592449455993}})",
                       symbol, quantity);
}

const std::vector<Market>& markets() {
    static const std::vector<Market> table{
        {Exchange::BinanceLinear, &start_market<bws::LinearTraits>, &BinanceMock::serve_linear_exchange_info,
         "/fapi/v1/listenKey", "wss://fstream.binance.com/private/ws", "/private/ws",
         "binance-linear_contract-websocket-private",
         "/fapi/v2/positionRisk", "[" + futures_row("BTCUSDT", "0.5") + "," + futures_row("ETHUSDT", "0") + "]",
         usdm_update, zv_core::CurrencyPair("BTC", "USDT"), 0.5, "/fapi/v1/exchangeInfo", &futures_row, "BTCUSDT",
         "SOLUSDT", "XRPUSDT"},
        {Exchange::BinanceInverse, &start_market<bws::InverseTraits>, &BinanceMock::serve_inverse_exchange_info,
         "/fapi/v1/listenKey", "wss://fstream.binance.com/private/ws", "/private/ws",
         "binance-inverse_contract-websocket-private",
         "/dapi/v1/positionRisk", "[" + futures_row("BTCUSD_PERP", "3") + "," + futures_row("ETHUSD_240628", "0") + "]",
         R"({"e":"ACCOUNT_UPDATE","E":1,"T":1,"i":"x","a":{"m":"ORDER","B":[],"P":[{"s":"BTCUSD_PERP","pa":"3",)"
         R"("ep":"30000","cr":"0","up":"1","mt":"cross","iw":"0","ps":"BOTH"}]}})",
         zv_core::CurrencyPair("BTC", "USD"), 3, "/dapi/v1/exchangeInfo", &futures_row, "BTCUSD_PERP", "SOLUSD_PERP",
         "XRPUSD_PERP"},
        {Exchange::BinanceOption, &start_market<bws::OptionTraits>, &BinanceMock::serve_option_exchange_info,
         "/eapi/v1/listenKey", "wss://fstream.binance.com/private/ws", "/private/ws",
         "binance-option-websocket-private", "/eapi/v1/position",
         "[" + option_row("BTC-240628-60000-C", "0.1") + "," + option_row("BTC-240628-60000-C", "0") + "]",
         R"({"e":"ACCOUNT_UPDATE","E":1,"B":[{"b":"100.5","m":"10","u":"1","U":"UNKNOWN","M":"0","i":"1","a":"USDT"}],)"
         R"("G":[{"ui":"BTCUSDT","d":0.5,"t":-1.5,"g":0.001,"v":2.5}],)"
         R"("P":[{"s":"BTC-240628-60000-C","c":"0.1","r":"0.1","p":"105","a":"1000"}],"uid":7})",
         zv_core::CurrencyPair("BTC", "USDT"), 0.1, "/eapi/v1/exchangeInfo", &option_row, "BTC-240628-60000-C",
         "BTC-240705-60000-C", "BTC-240705-70000-C"},
    };
    return table;
}

/// Polls `condition` until it holds or 10 s have passed.
template <class Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

std::string_view bws_unified_target(Exchange exchange) {
    return exchange == Exchange::BinanceLinear    ? bws::linear_market.unified_target
           : exchange == Exchange::BinanceInverse ? bws::inverse_market.unified_target
                                                  : bws::option_market.unified_target;
}

std::string name_of(const ::testing::TestParamInfo<Market>& info) {
    return std::string(zv_core::enum_name(info.param.exchange));
}

class BinancePrivateStream : public ::testing::TestWithParam<Market> {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }

    void SetUp() override {
        binance.serve_listen_keys();
        ws.set_target_filter([this](std::string_view target) { return binance.is_issued_stream_target(target); });
        const std::string redirect =
            binance.connect_to_text() +
            fmt::format(",fstream.binance.com:443=127.0.0.1:{0},dstream.binance.com:443=127.0.0.1:{0},"
                        "nbstream.binance.com:443=127.0.0.1:{0}",
                        ws.port());
        setenv("KORVANE_CONNECT_TO", redirect.c_str(), 1);
    }

    void TearDown() override {
        unsetenv("KORVANE_CONNECT_TO");
        for (const std::string& failure : binance.signature_failures()) ADD_FAILURE() << failure;
    }

    template <class T>
    T run(base::async::Task<T> task) {
        auto result = scheduler.block_on(base::async::timeout(15s, std::move(task)));
        if (!result) throw std::runtime_error("the task did not finish in time");
        return std::move(*result);
    }

    zv_exchanges::client::PositionStreamInputs inputs(Environment environment = Environment::Mainnet) {
        zv_exchanges::client::PositionStreamInputs in;
        in.api_key = "test-key";
        in.api_secret = "test-secret";
        in.environment = environment;
        in.settings = {zv_core::client::ws::RetryConfig{5, 1s}, 5s};
        in.cache = cache;
        return in;
    }

    zv_exchanges::client::OwnedPositionListener start(std::chrono::milliseconds keep_alive = 1h) {
        const Market& market = GetParam();
        (binance.*market.serve_info)(false);
        bws::StartOptions options;
        options.keep_alive_period = keep_alive;
        auto client = run(market.start(inputs(), options));
        if (!client) {
            std::string records;
            for (const std::string& message : logs->messages()) records += "\n" + message;
            throw std::runtime_error(client.error().to_string() + records);
        }
        return std::move(*client);
    }

    std::size_t key_posts() const { return binance.requests_to(GetParam().listen_path).size(); }
    std::size_t snapshots() const { return binance.requests_to(GetParam().position_path).size(); }

    base::log::ScopedCapture logs{base::log::Level::Trace};
    BinanceMock binance{"test-key", "test-secret"};
    WsMockServer ws;
    zv_exchanges::client::SharedCache cache = zv_exchanges::client::make_in_memory_cache(16);
    base::async::Scheduler scheduler{2};
};

TEST_P(BinancePrivateStream, ConnectsWithIssuedKeysAndRenewsThemOnReconnection) {
    const Market& market = GetParam();
    auto client = start();
    EXPECT_EQ(client->client_id(), market.client_id);
    EXPECT_EQ(client->exchange(), market.exchange);
    EXPECT_EQ(run(client->base_url()), market.endpoint);
    EXPECT_EQ(client->debug(), fmt::format(R"(Client {{ endpoint: "{}" }})", market.endpoint));

    // The client's own key and the connection's: the API key alone, nothing signed.
    const auto posts = binance.requests_to(market.listen_path);
    ASSERT_GE(posts.size(), 2u);
    for (const RecordedRequest& post : posts) {
        EXPECT_EQ(post.method, "POST");
        EXPECT_EQ(post.target, market.listen_path);
        EXPECT_EQ(post.body, "");
        EXPECT_EQ(post.header("X-MBX-APIKEY").value_or(""), "test-key");
        EXPECT_EQ(post.header("Content-Type").value_or(""), "application/json");
    }
    ASSERT_EQ(ws.connections(), 1u);
    EXPECT_EQ(ws.targets().back(), market.stream_path + "/key-2");

    // A lost connection is replaced with a new key.
    ws.drop();
    ASSERT_TRUE(ws.wait_until([&] { return ws.connections() == 2; }));
    EXPECT_EQ(key_posts(), 3u);
    EXPECT_EQ(ws.targets().back(), market.stream_path + "/key-3");
}

TEST_P(BinancePrivateStream, EveryPushWithPositionsBringsOneSignedSnapshotOfTheOpenPositions) {
    const Market& market = GetParam();
    auto client = start();
    binance.reply("GET", market.position_path, market.snapshot);
    auto first = run(client->listen_unified_positions());
    ASSERT_TRUE(first.has_value()) << first.error().to_string();
    auto second = run(client->listen_unified_positions());
    ASSERT_TRUE(second.has_value());

    ws.send(Message::text("not json"));
    ws.send(Message::text(market.update));
    for (PositionLists* lists : {&*first, &*second}) {
        auto list = run(lists->recv());
        ASSERT_TRUE(list.has_value());
        ASSERT_EQ(list->size(), 1u) << "the zero-sized row is left out";
        EXPECT_EQ(list->front().symbol, market.symbol);
        EXPECT_EQ(list->front().quantity, market.quantity);
        EXPECT_EQ(list->front().exchange, market.exchange);
    }
    // One snapshot per subscription, signed with the timestamp alone.
    ASSERT_EQ(snapshots(), 2u);
    for (const RecordedRequest& request : binance.requests_to(market.position_path)) {
        const auto params = korvane_test::query_params(request.target);
        EXPECT_EQ(params.size(), 2u);
        EXPECT_TRUE(params.contains("timestamp") && params.contains("signature")) << request.target;
    }
    EXPECT_TRUE(logs->contains("[" + market.client_id + "]: Received position response: "));
}

TEST_P(BinancePrivateStream, KeepAliveAndTheConnectionLastWhileTheStreamIsInUse) {
    auto client = start(20ms);
    ASSERT_TRUE(eventually([&] { return key_posts() >= 5; }));
    auto lists = run(client->listen_unified_positions());
    ASSERT_TRUE(lists.has_value());
    client.reset();
    // The listener still uses the stream.
    const std::size_t with_listener = key_posts();
    ASSERT_TRUE(eventually([&] { return key_posts() >= with_listener + 2; }));
    // Dropping the consumer ends both tasks, and the renewals with them (one may be in flight).
    lists = base::fail(base::Error("dropped"));
    std::this_thread::sleep_for(100ms);
    const std::size_t after = key_posts();
    std::this_thread::sleep_for(150ms);
    EXPECT_LE(key_posts(), after + 1);
    // The client went first: the last listener to end closes the connection.
    EXPECT_TRUE(ws.wait_until([&] { return ws.closed_by_client(1); }));
    EXPECT_EQ(ws.connections(), 1u);
}

TEST_P(BinancePrivateStream, ASnapshotWhoseOpenPositionsAreAllUnknownStillTellsThatTheKnownOnesClosed) {
    const Market& market = GetParam();
    auto client = start();
    // The known position has closed; the only open one is on a symbol the stream does not know.
    binance.reply("GET", market.position_path, "[" + market.row(market.known, "0") + "," + market.row(market.unlisted, "2") + "]");
    auto lists = run(client->listen_unified_positions());
    ASSERT_TRUE(lists.has_value());
    ws.send(Message::text(market.update));
    auto list = run(lists->recv());
    ASSERT_TRUE(list.has_value());
    EXPECT_TRUE(list->empty()) << "the snapshot is the whole list: no known position is open";
    EXPECT_TRUE(logs->contains("[" + market.client_id + "]: Left out the position on " + market.unlisted + ": "));
}

TEST_P(BinancePrivateStream, APositionOnASymbolListedSinceTheStartIsLookedUpAndNeverHidesTheOthers) {
    const Market& market = GetParam();
    struct Case {
        std::string symbol;                       // not listed when the client was built
        std::optional<std::vector<double>> late;  // the snapshot taken again once it is looked up
        std::vector<double> second;               // the snapshot of the next account update
    };
    const std::vector<Case> cases = {
        {market.listed_since, {{market.quantity, 2}}, {market.quantity, 2}},
        {market.unlisted, std::nullopt, {market.quantity}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        base::log::ScopedCapture case_logs{base::log::Level::Info};
        auto client = start();
        const std::size_t infos_before = binance.requests_to(market.info_path).size();
        (binance.*market.serve_info)(true);  // the exchange information as it reads now
        binance.reply("GET", market.position_path,
                      "[" + market.row(market.known, fmt::format("{}", market.quantity)) + "," + market.row(c.symbol, "2") + "]");
        // The look-up is answered once the first list has come, however the threads are timed.
        auto look_up = std::make_shared<korvane_test::Gate>();
        binance.rule([look_up, path = market.info_path](const RecordedRequest& request) -> std::optional<MockReply> {
            if (request.target.substr(0, request.target.find('?')) == path) look_up->wait();
            return std::nullopt;
        });
        auto lists = run(client->listen_unified_positions());
        ASSERT_TRUE(lists.has_value());
        korvane_test::expect_looked_up_once(
            case_logs, {market.client_id, c.symbol, bws_unified_target(market.exchange), {market.quantity}, c.late, c.second, infos_before},
            *lists, [&] { ws.send(Message::text(market.update)); },
            [&] { return binance.requests_to(market.info_path).size(); }, [&] { look_up->open(); });
    }
}

TEST_P(BinancePrivateStream, ALatePositionIsDeliveredWhenTheSnapshotTakenAgainFailsAtFirst) {
    const Market& market = GetParam();
    auto client = start();
    (binance.*market.serve_info)(true);
    const std::string open = "[" + market.row(market.known, fmt::format("{}", market.quantity)) + "," +
                             market.row(market.listed_since, "2") + "]";
    // The first snapshot leaves the new symbol's position out; the one taken again once it is
    // looked up fails; the next one is read.
    auto answers = std::make_shared<std::atomic<int>>(0);
    binance.route("GET", market.position_path, [answers, open](const RecordedRequest&) {
        if (++*answers == 2) return MockReply::text(500, korvane_test::binance_error(-1001, "Internal error; unable to process your request. Please try again."));
        return MockReply::text(200, open);
    });
    // The look-up is answered once the first list has come: one answered while the first
    // snapshot is still converted delivers the new symbol with it, and nothing is taken again.
    auto look_up = std::make_shared<korvane_test::Gate>();
    binance.rule([look_up, path = market.info_path](const RecordedRequest& request) -> std::optional<MockReply> {
        if (request.target.substr(0, request.target.find('?')) == path) look_up->wait();
        return std::nullopt;
    });
    auto lists = run(client->listen_unified_positions());
    ASSERT_TRUE(lists.has_value());
    ws.send(Message::text(market.update));
    EXPECT_EQ(korvane_test::next_quantities(*lists, 1), std::vector<double>{market.quantity});
    look_up->open();
    EXPECT_EQ(korvane_test::next_quantities(*lists, 2), (std::vector<double>{market.quantity, 2}))
        << "delivered without another account update";
    EXPECT_EQ(answers->load(), 3);
    EXPECT_TRUE(logs->contains("[" + market.client_id + "]: Failed to fetch position information: ", base::log::Level::Error));
    EXPECT_TRUE(korvane_test::nothing_more(*lists));
}

TEST_P(BinancePrivateStream, OneExchangeInformationRequestServesEverySymbolWaitingOnIt) {
    const Market& market = GetParam();
    auto client = start();
    const std::size_t infos_before = binance.requests_to(market.info_path).size();
    // The listed symbol, and more the exchange information does not list, all open at once.
    std::string rows = market.row(market.known, fmt::format("{}", market.quantity)) + "," + market.row(market.listed_since, "2");
    for (const std::string suffix : {"", "A", "B", "C"}) rows += "," + market.row(market.unlisted + suffix, "3");
    binance.reply("GET", market.position_path, "[" + rows + "]");
    (binance.*market.serve_info)(true);
    // The first two waves of look-ups fail; the third is answered. The first is answered once
    // the first list has come, so every symbol of the snapshot has joined it: one that failed
    // while the snapshot was still converted would leave the symbols seen after it to a wave of
    // their own, with retries of their own.
    auto looked_up = std::make_shared<std::atomic<int>>(0);
    auto first_wave = std::make_shared<korvane_test::Gate>();
    binance.rule([looked_up, first_wave, path = market.info_path](const RecordedRequest& request) -> std::optional<MockReply> {
        if (request.target.substr(0, request.target.find('?')) != path) return std::nullopt;
        first_wave->wait();
        if (++*looked_up > 2) return std::nullopt;
        return MockReply::text(500, korvane_test::binance_error(-1001, "Internal error"));
    });
    auto lists = run(client->listen_unified_positions());
    ASSERT_TRUE(lists.has_value());
    ws.send(Message::text(market.update));
    EXPECT_EQ(korvane_test::next_quantities(*lists, 1), std::vector<double>{market.quantity});
    first_wave->open();
    EXPECT_EQ(korvane_test::next_quantities(*lists, 2), (std::vector<double>{market.quantity, 2}))
        << "delivered once the third wave is answered";
    EXPECT_EQ(binance.requests_to(market.info_path).size(), infos_before + 3) << "one request per wave";
    EXPECT_TRUE(korvane_test::nothing_more(*lists));
}

INSTANTIATE_TEST_SUITE_P(Markets, BinancePrivateStream, ::testing::ValuesIn(markets()), name_of);

// ---- USD-M specifics -------------------------------------------------------------------------------

class BinanceLinearPrivateStream : public BinancePrivateStream {};

TEST_P(BinanceLinearPrivateStream, TheIssueExampleAndFailures) {
    auto client = start();
    // The count is the route's own: a snapshot still in flight when the client is dropped may be
    // answered after this body has returned.
    auto answers = std::make_shared<std::atomic<int>>(0);
    binance.route("GET", "/fapi/v2/positionRisk", [answers](const RecordedRequest&) {
        if (++*answers == 1) return MockReply::text(400, korvane_test::binance_error(-1000, "boom"));
        return MockReply::text(200, "[" + futures_row("BTCUSDT", "0.5") + "," + futures_row("ETHUSDT", "0") + "]");
    });
    auto lists = run(client->listen_unified_positions());
    ASSERT_TRUE(lists.has_value());

    // No positions, or no account update: no request, no list.
    ws.send(Message::text(R"({"e":"ACCOUNT_UPDATE","E":1,"T":1,"a":{"m":"ORDER","B":[],"P":[]}})"));
    ws.send(Message::text("not json"));
    ws.send(Message::text(usdm_update));  // its snapshot fails: logged, nothing sent
    ws.send(Message::text(usdm_update));
    auto list = run(lists->recv());
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(snapshots(), 2u);
    EXPECT_TRUE(logs->contains("[binance-linear_contract-websocket-private]: Failed to fetch position information: ",
                               base::log::Level::Error));
    ASSERT_EQ(list->size(), 1u);
    const UnifiedPosition& btc = list->front();
    EXPECT_EQ(btc.symbol, zv_core::CurrencyPair("BTC", "USDT"));
    EXPECT_EQ(btc.quantity, 0.5);
    EXPECT_EQ(btc.position_side, zv_core::PositionSide::OneWayLong);
    EXPECT_EQ(btc.margin, zv_core::PositionMargin::Cross);
    EXPECT_EQ(btc.initial_margin, 1500);
    EXPECT_FALSE(lists->try_recv().has_value());
}

TEST_P(BinanceLinearPrivateStream, RefusalsSendNothingAndAFailedStartPostsNoMore) {
    auto demo = run(start_market<bws::LinearTraits>(inputs(Environment::Demo), {}));
    ASSERT_FALSE(demo.has_value());
    EXPECT_EQ(demo.error().to_string(), "Unknown: not implemented: Demo environment is not supported on Binance");
    auto option = run(start_market<bws::OptionTraits>(inputs(Environment::Testnet), {}));
    ASSERT_FALSE(option.has_value());
    EXPECT_EQ(option.error().to_string(),
              "Unknown: not implemented: Testnet environment is not supported on Binance options");
    EXPECT_TRUE(binance.requests().empty());

    // No exchange information: the REST client fails, after the stream connected.
    bws::StartOptions options;
    options.keep_alive_period = 20ms;
    auto failed = run(start_market<bws::LinearTraits>(inputs(), options));
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().to_string().starts_with("Unknown: ")) << failed.error().to_string();
    const std::size_t posts = key_posts();
    EXPECT_GE(posts, 2u);
    EXPECT_TRUE(ws.wait_until([&] { return ws.closed_by_client(1); })) << "the connection it made is closed";
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(key_posts(), posts);
    EXPECT_EQ(ws.connections(), 1u);
}

// A refused listen key leaves no stream address: the start ends with the exchange's refusal.
TEST_P(BinanceLinearPrivateStream, ARefusedListenKeyEndsTheStartWithTheExchangesRefusal) {
    binance.reply("POST", "/fapi/v1/listenKey", R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})",
                  401);
    binance.serve_linear_exchange_info();
    auto refused = run(start_market<bws::LinearTraits>(inputs(), {}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(),
              "Failed to construct base url: Error while getting listen key: Type: Authentication Message: "
              R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."} Code None)"
              " (the exchange answered 401 Unauthorized to POST /fapi/v1/listenKey)");
    EXPECT_EQ(ws.connections(), 0u);
}

TEST_P(BinanceLinearPrivateStream, OrderEventsOfBothServicesReachTheConsumerAsOrderUpdates) {
    binance.serve_linear_exchange_info();
    auto client = run(bws::PrivateClient<bws::LinearTraits>::start(inputs(), {}));
    ASSERT_TRUE(client.has_value()) << client.error().to_string();
    auto updates = run((*client)->listen_order_updates());
    ASSERT_TRUE(updates.has_value()) << updates.error().to_string();

    ws.send(Message::text(usdm_update));                      // positions: no order update
    ws.send(Message::text(binance_algo_update_event("NEW", "XRPUSDT")));   // a symbol the exchange does not list: kept
    ws.send(Message::text(binance_algo_update_event("NEW")));
    ws.send(Message::text(binance_order_trade_update_event("PARTIALLY_FILLED", "0.001")));

    auto conditional = listed(run(updates->recv()));
    ASSERT_TRUE(conditional.has_value());
    ASSERT_EQ(conditional->size(), 1u);
    const zv_core::UnifiedOrderUpdate& algo = conditional->front();
    EXPECT_EQ(algo.exchange_order_id, "2148719") << "the algo id, as its placement returned it";
    EXPECT_EQ(algo.client_order_id, "Q5xaq5EGKgXXa0fD7fs0Ip");
    EXPECT_EQ(algo.symbol, zv_core::CurrencyPair("BTC", "USDT"));
    EXPECT_EQ(algo.exchange, Exchange::BinanceLinear);
    EXPECT_EQ(algo.order_type, zv_core::OrderType::stop_limit(zv_core::Direction::Up, 75000));
    EXPECT_EQ(algo.side, zv_core::OrderSide::Sell);
    EXPECT_EQ(algo.status, zv_core::OrderStatus::Untriggered);
    EXPECT_EQ(algo.size, 0.01);
    EXPECT_EQ(algo.filled_size, 0.0);
    EXPECT_EQ(algo.remain_size, 0.01);
    EXPECT_EQ(algo.price, 75000.0);
    EXPECT_TRUE(algo.is_reduce_only);
    EXPECT_FALSE(algo.is_hedge_mode);
    EXPECT_EQ(algo.updated_time, *zv_core::utils::datetime_from_millis(1750515742303));

    auto plain = listed(run(updates->recv()));
    ASSERT_TRUE(plain.has_value());
    ASSERT_EQ(plain->size(), 1u);
    EXPECT_EQ(plain->front().exchange_order_id, "8886774");
    EXPECT_EQ(plain->front().client_order_id, "TEST");
    EXPECT_EQ(plain->front().order_type, zv_core::OrderType::limit());
    EXPECT_EQ(plain->front().status, zv_core::OrderStatus::PartiallyFilled);
    EXPECT_EQ(plain->front().filled_size, 0.001);
    EXPECT_EQ(plain->front().remain_size, 0.001);
    EXPECT_TRUE(plain->front().is_hedge_mode);
    EXPECT_FALSE(updates->try_recv().has_value());
    EXPECT_TRUE(logs->contains("[binance-linear_contract-websocket-private]: Left out the order update on XRPUSDT: the "
                               "stream does not know this instrument; looking it up",
                               base::log::Level::Warn));
}

// An order event on a symbol listed since the start waits while the symbol is looked up (the
// exchange information, as the position streams look theirs up), then reaches the consumer,
// ahead of a later event on it; events on known symbols are not held back meanwhile.
TEST_P(BinanceLinearPrivateStream, AnOrderEventOnASymbolListedSinceTheStartIsDeliveredOnceLookedUp) {
    binance.serve_linear_exchange_info();
    auto client = run(bws::PrivateClient<bws::LinearTraits>::start(inputs(), {}));
    ASSERT_TRUE(client.has_value()) << client.error().to_string();
    const std::size_t infos_before = binance.requests_to("/fapi/v1/exchangeInfo").size();
    // SOLUSDT is listed now; the exchange information is answered once the known symbol's event
    // has reached the consumer.
    binance.serve_linear_exchange_info(true);
    auto look_up = std::make_shared<korvane_test::Gate>();
    binance.rule([look_up](const RecordedRequest& request) -> std::optional<MockReply> {
        if (request.target.starts_with("/fapi/v1/exchangeInfo")) look_up->wait();
        return std::nullopt;
    });
    // Opened however the test ends, so that the mock's answer never waits for ever.
    struct OpenedAtTheEnd {
        std::shared_ptr<korvane_test::Gate> gate;
        ~OpenedAtTheEnd() { gate->open(); }
    } opened_at_the_end{look_up};
    auto updates = run((*client)->listen_order_updates());
    ASSERT_TRUE(updates.has_value()) << updates.error().to_string();

    ws.send(Message::text(binance_algo_update_event("NEW", "SOLUSDT")));
    ws.send(Message::text(binance_order_trade_update_event("NEW", "0")));
    ws.send(Message::text(binance_algo_update_event("CANCELED", "SOLUSDT")));
    using Status = zv_core::OrderStatus;
    const std::vector<std::tuple<std::string, std::string, Status>> expected{
        {"BTC", "8886774", Status::Created}, {"SOL", "2148719", Status::Untriggered}, {"SOL", "2148719", Status::Cancelled}};
    for (const auto& [base, id, status] : expected) {
        SCOPED_TRACE(base + " " + id);
        if (base == "SOL") look_up->open();
        auto got = listed(run(updates->recv()));
        ASSERT_TRUE(got.has_value());
        ASSERT_EQ(got->size(), 1u);
        EXPECT_EQ(got->front().symbol, zv_core::CurrencyPair(base, "USDT"));
        EXPECT_EQ(got->front().exchange_order_id, id);
        EXPECT_EQ(got->front().status, status);
    }
    EXPECT_EQ(binance.requests_to("/fapi/v1/exchangeInfo").size(), infos_before + 1) << "looked up once";
    EXPECT_FALSE(updates->try_recv().has_value());
}

// Order events kept when the order listener ends go to the client's next order listener, ahead
// of its own, and come in the order they came once their symbol is known; those no listener
// takes over are named in one ERROR when the client goes.
TEST_P(BinanceLinearPrivateStream, OrderEventsKeptAtAListenersEndReachTheNextListenerOrOneError) {
    binance.serve_linear_exchange_info();
    auto client = run(bws::PrivateClient<bws::LinearTraits>::start(inputs(), {}));
    ASSERT_TRUE(client.has_value()) << client.error().to_string();
    auto listing = std::make_shared<std::atomic<bool>>(false);
    binance.rule([listing](const RecordedRequest& request) -> std::optional<MockReply> {
        if (*listing || !request.target.starts_with("/fapi/v1/exchangeInfo")) return std::nullopt;
        return MockReply::text(503, korvane_test::binance_error(-1001, "Internal error"));
    });
    {
        auto updates = run((*client)->listen_order_updates());
        ASSERT_TRUE(updates.has_value()) << updates.error().to_string();
        ws.send(Message::text(binance_algo_update_event("NEW", "SOLUSDT")));
        ASSERT_TRUE(eventually([&] { return logs->contains("Failed to look up instrument SOLUSDT"); }));
    }  // the consumer leaves: the listener ends
    ASSERT_TRUE(eventually([&] { return logs->contains("they wait for the next order listener"); }));
    binance.serve_linear_exchange_info(true);  // SOLUSDT is listed now
    *listing = true;
    auto next = run((*client)->listen_order_updates());
    ASSERT_TRUE(next.has_value()) << next.error().to_string();
    ws.send(Message::text(binance_algo_update_event("CANCELED", "SOLUSDT")));
    for (const auto status : {zv_core::OrderStatus::Untriggered, zv_core::OrderStatus::Cancelled}) {
        auto got = listed(run(next->recv()));
        ASSERT_TRUE(got.has_value());
        ASSERT_EQ(got->size(), 1u);
        EXPECT_EQ(got->front().symbol, zv_core::CurrencyPair("SOL", "USDT"));
        EXPECT_EQ(got->front().status, status);
    }

    ws.send(Message::text(binance_algo_update_event("NEW", "XRPUSDT")));  // never listed
    ASSERT_TRUE(eventually([&] { return logs->contains("Looked up instrument XRPUSDT: the exchange does not list it"); }));
    { auto gone = std::move(*next); }
    { auto gone = std::move(*client); }
    EXPECT_TRUE(eventually([&] {
        return logs->contains("[binance-linear_contract-websocket-private]: The order listener ended with 1 order events "
                              "kept for instruments not known yet, and no listener takes them over: XRPUSDT (order 2148719)",
                              base::log::Level::Error);
    }));
}

// COIN-M's events come on USD-M's listen key too, tagged "st":2: a USD-M listener leaves them
// out before anything is kept, so they are neither looked up nor named when the client goes.
TEST_P(BinanceLinearPrivateStream, TheOtherMarketsEventsAreNeitherKeptNorLookedUpNorNamed) {
    binance.serve_linear_exchange_info();
    auto client = run(bws::PrivateClient<bws::LinearTraits>::start(inputs(), {}));
    ASSERT_TRUE(client.has_value()) << client.error().to_string();
    const std::size_t infos_before = binance.requests_to("/fapi/v1/exchangeInfo").size();
    auto updates = run((*client)->listen_order_updates());
    ASSERT_TRUE(updates.has_value()) << updates.error().to_string();
    const std::string coinm = binance_inverse_order_trade_update_event(7000002, "web-sell", "NEW", "0");
    ws.send(Message::text(R"({"st":2,)" + coinm.substr(1)));
    ws.send(Message::text(binance_order_trade_update_event("NEW", "0")));
    auto got = listed(run(updates->recv()));
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ(got->front().exchange_order_id, "8886774") << "the USD-M event, and only it";
    EXPECT_FALSE(updates->try_recv().has_value());
    { auto gone = std::move(*updates); }
    { auto gone = std::move(*client); }
    EXPECT_EQ(binance.requests_to("/fapi/v1/exchangeInfo").size(), infos_before) << "nothing looked up";
    for (const auto& entry : logs->entries()) {
        const bool said = entry.level == base::log::Level::Info || entry.level == base::log::Level::Warn ||
                          entry.level == base::log::Level::Error;
        EXPECT_FALSE(said && entry.message.find("BTCUSD_PERP") != std::string::npos) << entry.message;
    }
}

INSTANTIATE_TEST_SUITE_P(Linear, BinanceLinearPrivateStream, ::testing::Values(markets().front()), name_of);

class BinanceInversePrivateStream : public BinancePrivateStream {};

// COIN-M's user-data stream pushes the order events USD-M's does, its quantities in contracts. A
// triggered stop is one order filled once, even when the matching engine's FILLED comes before
// the TRIGGERED that names its order; an engine event that no TRIGGERED names reaches the
// consumer as it is once its wait is over.
TEST_P(BinanceInversePrivateStream, ATriggeredStopIsOneOrderFilledOnceWhicheverEventComesFirst) {
    binance.serve_inverse_exchange_info();
    auto client = run(bws::PrivateClient<bws::InverseTraits>::start(inputs(), {}));
    ASSERT_TRUE(client.has_value()) << client.error().to_string();
    auto updates = run((*client)->listen_order_updates());
    ASSERT_TRUE(updates.has_value()) << updates.error().to_string();

    ws.send(Message::text(binance_inverse_algo_update_event("NEW")));
    ws.send(Message::text(binance_inverse_order_trade_update_event(7000001, "engine-cm-1", "FILLED", "3")));
    ws.send(Message::text(binance_inverse_algo_update_event("TRIGGERED", "0", "7000001")));
    ws.send(Message::text(binance_inverse_algo_update_event("FINISHED", "3", "7000001")));
    using Status = zv_core::OrderStatus;
    const std::vector<std::vector<Status>> lists{{Status::Untriggered}, {Status::Triggered, Status::Filled}};
    for (const auto& statuses : lists) {
        auto got = listed(run(updates->recv()));
        ASSERT_TRUE(got.has_value());
        ASSERT_EQ(got->size(), statuses.size());
        for (std::size_t i = 0; i < statuses.size(); ++i) {
            const zv_core::UnifiedOrderUpdate& update = (*got)[i];
            EXPECT_EQ(update.status, statuses[i]);
            EXPECT_EQ(update.exchange_order_id, "3000001");
            EXPECT_EQ(update.client_order_id, "coinm-stop-1");
            EXPECT_EQ(update.exchange, Exchange::BinanceInverse);
            EXPECT_EQ(update.symbol, zv_core::CurrencyPair("BTC", "USD"));
            EXPECT_EQ(update.size, 3.0);
        }
        if (statuses.back() == Status::Filled) EXPECT_EQ(got->back().filled_size, 3.0);
    }

    // Nothing of the stop comes after its end; another stop waits; an engine order that no
    // TRIGGERED names comes on its own.
    ws.send(Message::text(binance_inverse_algo_update_event("CANCELED")));
    std::string another = binance_inverse_algo_update_event("NEW");
    another.replace(another.find("3000001"), 7, "3000002");
    ws.send(Message::text(another));
    // The other stop, looked up, is still waiting: the order is not its.
    binance.reply("GET", "/dapi/v1/allAlgoOrders", "[" + korvane_test::binance_inverse_algo_order_json(3000002) + "]");
    ws.send(Message::text(binance_inverse_order_trade_update_event(7000002, "web-sell", "FILLED", "3")));
    auto waiting = listed(run(updates->recv()));
    ASSERT_TRUE(waiting.has_value());
    EXPECT_EQ(waiting->front().status, Status::Untriggered);
    EXPECT_EQ(waiting->front().exchange_order_id, "3000002");
    auto own = listed(run(updates->recv()));
    ASSERT_TRUE(own.has_value());
    ASSERT_EQ(own->size(), 1u);
    EXPECT_EQ(own->front().exchange_order_id, "7000002");
    EXPECT_EQ(own->front().client_order_id, "web-sell");
    EXPECT_EQ(own->front().status, Status::Filled);
    EXPECT_FALSE(updates->try_recv().has_value());
}

INSTANTIATE_TEST_SUITE_P(Inverse, BinanceInversePrivateStream, ::testing::Values(markets()[1]), name_of);

// ---- USD-M and COIN-M alike ------------------------------------------------------------------------

class BinanceFuturesPrivateStream : public BinancePrivateStream {
protected:
    /// The order updates of `listener`, a client of the market under test.
    auto order_updates(zv_exchanges::client::OwnedPositionListener& listener) {
        return GetParam().exchange == Exchange::BinanceLinear
                   ? run(dynamic_cast<bws::PrivateClient<bws::LinearTraits>&>(*listener).listen_order_updates())
                   : run(dynamic_cast<bws::PrivateClient<bws::InverseTraits>&>(*listener).listen_order_updates());
    }
};

/// One futures market's stop and the matching-engine order it places once triggered.
struct FuturesStop {
    std::string prefix;  // of the algo paths
    std::string algo_id, client_algo_id, engine_id;
    std::string (*algo_event)(std::string_view status, std::string_view actual_order_id);
    std::string (*engine_filled)();
    std::string record;  // the algo service's record of the stop, "{status}" and "{actual}" to fill in
    double filled;
    zv_core::OrderType order_type;
    std::string symbol;
    std::string (*engine_partly_filled)();  // the engine order's part fill, before its FILLED
};

const FuturesStop& futures_stop(Exchange exchange) {
    static const FuturesStop usdm{
        "/fapi/v1", "2148719", "Q5xaq5EGKgXXa0fD7fs0Ip", "5000001",
        [](std::string_view status, std::string_view actual) {
            return binance_algo_update_event(status, "BTCUSDT", status == "FINISHED" ? "0.01" : "0", actual);
        },
        [] {
            return std::string(
                R"({"e":"ORDER_TRADE_UPDATE","E":1750515742400,"T":1750515742399,"o":{"s":"BTCUSDT","c":"engine-1",)"
                R"("S":"SELL","o":"LIMIT","f":"GTC","q":"0.01","p":"75000","ap":"75000","sp":"0","x":"TRADE",)"
                R"("X":"FILLED","i":5000001,"l":"0.01","z":"0.01","L":"75000","T":1750515742399,"R":true,"ps":"BOTH"}})");
        },
        korvane_test::binance_algo_order_json(2148719, "TAKE_PROFIT", "SELL", "Q5xaq5EGKgXXa0fD7fs0Ip", "75000", "75000",
                                              "{status}", "{actual}"),
        0.01, zv_core::OrderType::stop_limit(zv_core::Direction::Up, 75000), "BTCUSDT",
        [] {
            return std::string(
                R"({"e":"ORDER_TRADE_UPDATE","E":1750515742300,"T":1750515742299,"o":{"s":"BTCUSDT","c":"engine-1",)"
                R"("S":"SELL","o":"LIMIT","f":"GTC","q":"0.01","p":"75000","ap":"75000","sp":"0","x":"TRADE",)"
                R"("X":"PARTIALLY_FILLED","i":5000001,"l":"0.004","z":"0.004","L":"75000","T":1750515742299,"R":true,)"
                R"("ps":"BOTH"}})");
        }};
    static const FuturesStop coinm{
        "/dapi/v1", "3000001", "coinm-stop-1", "7000001",
        [](std::string_view status, std::string_view actual) {
            return binance_inverse_algo_update_event(status, status == "FINISHED" ? "3" : "0", actual);
        },
        [] { return binance_inverse_order_trade_update_event(7000001, "engine-cm-1", "FILLED", "3"); },
        korvane_test::binance_inverse_algo_order_json(3000001, "{status}", "{actual}"),
        3, zv_core::OrderType::stop_market(zv_core::Direction::Down, 29000), "BTCUSD_PERP",
        [] { return binance_inverse_order_trade_update_event(7000001, "engine-cm-1", "PARTIALLY_FILLED", "1"); }};
    return exchange == Exchange::BinanceLinear ? usdm : coinm;
}

std::string with(std::string record, std::string_view status, std::string_view actual) {
    record.replace(record.find("{status}"), 8, status);
    record.replace(record.find("{actual}"), 8, actual);
    return record;
}

// A stop whose order's events the stream brought before anything named the stop ends filled
// under its own id, its fill counted once: an order held for a waiting stop whose wait ends is
// looked up in the algo service (signed GET <prefix>/allAlgoOrders of its symbol, from the stop's
// algoId on), which names it the stop's "actualOrderId"; a stop the stream never saw placed is
// learnt from the open algo orders (signed GET <prefix>/openAlgoOrders) when the listener starts.
TEST_P(BinanceFuturesPrivateStream, AStopFilledBeforeAnythingNamedItEndsFilledUnderItsOwnId) {
    const Market& market = GetParam();
    const FuturesStop& stop = futures_stop(market.exchange);
    using Status = zv_core::OrderStatus;
    struct Row {
        std::string name;
        bool listed_open;        // the stop's NEW never comes; the exchange lists it open
        bool trigger_in_time;    // TRIGGERED comes within the hold
        std::vector<Status> first;  // the first list under the stop's id after the engine order's FILLED
    };
    const Row rows[] = {
        {"the hold ends before TRIGGERED", false, false, {Status::Filled}},
        {"the stop's NEW never seen, listed open, TRIGGERED in time", true, true, {Status::Triggered, Status::Filled}},
        {"the stop's NEW never seen, listed open, the hold ends first", true, false, {Status::Filled}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t looked_up_before = binance.requests_to(stop.prefix + "/allAlgoOrders").size();
        const std::size_t asked_by_id_before = binance.requests_to(stop.prefix + "/algoOrder").size();
        const std::size_t listed_before = binance.requests_to(stop.prefix + "/openAlgoOrders").size();
        binance.reply("GET", stop.prefix + "/openAlgoOrders",
                      row.listed_open ? "[" + with(stop.record, "NEW", "") + "]" : "[]");
        binance.reply("GET", stop.prefix + "/allAlgoOrders", "[" + with(stop.record, "TRIGGERED", stop.engine_id) + "]");
        (binance.*market.serve_info)(false);
        auto client = run(market.start(inputs(), {}));
        ASSERT_TRUE(client.has_value()) << client.error().to_string();
        auto updates = order_updates(*client);
        ASSERT_TRUE(updates.has_value()) << updates.error().to_string();
        ASSERT_TRUE(eventually([&] { return binance.requests_to(stop.prefix + "/openAlgoOrders").size() > listed_before; }));

        if (!row.listed_open) {
            ws.send(Message::text(stop.algo_event("NEW", "")));
            auto untriggered = listed(run(updates->recv()));
            ASSERT_TRUE(untriggered.has_value());
            EXPECT_EQ(untriggered->front().status, Status::Untriggered);
        }
        ws.send(Message::text(stop.engine_filled()));
        if (row.trigger_in_time) ws.send(Message::text(stop.algo_event("TRIGGERED", stop.engine_id)));
        auto got = listed(run(updates->recv()));
        ASSERT_TRUE(got.has_value());
        ASSERT_EQ(got->size(), row.first.size());
        for (std::size_t i = 0; i < got->size(); ++i) {
            EXPECT_EQ((*got)[i].status, row.first[i]) << i;
            EXPECT_EQ((*got)[i].exchange_order_id, stop.algo_id) << i;
            EXPECT_EQ((*got)[i].client_order_id, stop.client_algo_id) << i;
            EXPECT_EQ((*got)[i].order_type, stop.order_type) << i;
        }
        EXPECT_EQ(got->back().filled_size, stop.filled);
        // The stop's own events add nothing after its end: its fill counts once.
        if (!row.trigger_in_time) ws.send(Message::text(stop.algo_event("TRIGGERED", stop.engine_id)));
        ws.send(Message::text(stop.algo_event("FINISHED", stop.engine_id)));
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(updates->try_recv().has_value()) << "nothing more";

        const auto all_asked = binance.requests_to(stop.prefix + "/allAlgoOrders");
        const std::vector<RecordedRequest> asked(all_asked.begin() + static_cast<std::ptrdiff_t>(looked_up_before),
                                                 all_asked.end());
        EXPECT_EQ(binance.requests_to(stop.prefix + "/algoOrder").size(), asked_by_id_before) << "none asked by id";
        if (row.trigger_in_time) {
            EXPECT_TRUE(asked.empty()) << "TRIGGERED named the order: nothing to look up";
        } else {
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked.front().method, "GET");
            const auto params = korvane_test::query_params(asked.front().target);
            EXPECT_EQ(params.size(), 5u) << asked.front().target;
            EXPECT_EQ(params.at("symbol"), stop.symbol);
            EXPECT_EQ(params.at("algoId"), stop.algo_id);
            EXPECT_EQ(params.at("limit"), "1000");
            EXPECT_TRUE(params.contains("timestamp") && params.contains("signature"));
        }
        EXPECT_FALSE(logs->contains("whose updates came under its own id")) << "no order was delivered under its own id";
    }
}

// A stop whose order's fill comes before anything names the stop ends once, under its own id, its
// fill counted once. A look-up that fails, does not list the stop the stream saw waiting, or
// finds it TRIGGERING with no order named yet settles nothing: the order's events wait for the
// TRIGGERED that names them and come under the stop's id. A stop the stream never saw placed
// (nor listed open) cannot claim its order: the order goes on under its own id after the first
// hold, and the stop's TRIGGERED, or the order's end, then ends the stop, naming the order that
// carried its fill and adding no second one.
TEST_P(BinanceFuturesPrivateStream, AStopWhoseLookUpToldNothingOrWhoseNewWasNeverSeenEndsOnceWithItsFill) {
    const Market& market = GetParam();
    const FuturesStop& stop = futures_stop(market.exchange);
    using Status = zv_core::OrderStatus;
    struct Row {
        std::string name;
        bool new_seen;           // the stream brings the stop's NEW
        unsigned status;         // the algo look-up's answer
        std::string answer;
    };
    const Row rows[] = {
        {"the look-up answered 503", true, 503, "Service Unavailable"},
        {"the look-up does not list the stop", true, 200, "[]"},
        {"the look-up found it TRIGGERING without actualOrderId", true, 200,
         "[" + with(stop.record, "TRIGGERING", "") + "]"},
        {"the stop's NEW never seen", false, 200, "[]"},
    };
    for (const Row& row : rows) {
        for (const bool partly : {false, true}) {
            SCOPED_TRACE(row.name + (partly ? ", a part fill first" : ""));
            binance.reply("GET", stop.prefix + "/openAlgoOrders", "[]");
            binance.reply("GET", stop.prefix + "/allAlgoOrders", row.answer, row.status);
            (binance.*market.serve_info)(false);
            const std::size_t listed_before = binance.requests_to(stop.prefix + "/openAlgoOrders").size();
            const std::size_t looked_up_before = binance.requests_to(stop.prefix + "/allAlgoOrders").size();
            auto client = run(market.start(inputs(), {}));
            ASSERT_TRUE(client.has_value()) << client.error().to_string();
            auto updates = order_updates(*client);
            ASSERT_TRUE(updates.has_value()) << updates.error().to_string();
            ASSERT_TRUE(
                eventually([&] { return binance.requests_to(stop.prefix + "/openAlgoOrders").size() > listed_before; }));
            std::vector<zv_core::UnifiedOrderUpdate> heard;
            const auto next = [&] {
                auto got = listed(run(updates->recv()));
                EXPECT_TRUE(got.has_value());
                if (got) heard.insert(heard.end(), got->begin(), got->end());
                return got ? *got : std::vector<zv_core::UnifiedOrderUpdate>{};
            };
            const auto statuses = [](const std::vector<zv_core::UnifiedOrderUpdate>& got) {
                std::vector<std::pair<std::string, Status>> out;
                for (const auto& update : got) out.emplace_back(update.exchange_order_id, update.status);
                return out;
            };
            using Seen = std::vector<std::pair<std::string, Status>>;
            const std::string& algo = stop.algo_id;
            const std::string& order = stop.engine_id;
            const Status first = partly ? Status::PartiallyFilled : Status::Filled;
            if (row.new_seen) {
                ws.send(Message::text(stop.algo_event("NEW", "")));
                EXPECT_EQ(statuses(next()), (Seen{{algo, Status::Untriggered}}));
            }
            ws.send(Message::text(partly ? stop.engine_partly_filled() : stop.engine_filled()));
            if (row.new_seen) {
                // Looked up once its first hold is over; the answer tells nothing.
                ASSERT_TRUE(eventually(
                    [&] { return binance.requests_to(stop.prefix + "/allAlgoOrders").size() > looked_up_before; }));
                ws.send(Message::text(stop.algo_event("TRIGGERED", stop.engine_id)));
                EXPECT_EQ(statuses(next()), (Seen{{algo, Status::Triggered}, {algo, first}}));
                if (partly) {
                    ws.send(Message::text(stop.engine_filled()));
                    EXPECT_EQ(statuses(next()), (Seen{{algo, Status::Filled}}));
                }
            } else {
                EXPECT_EQ(statuses(next()), (Seen{{order, first}})) << "under the order's own id";
                ws.send(Message::text(stop.algo_event("TRIGGERED", stop.engine_id)));
                if (partly) {
                    EXPECT_EQ(statuses(next()), (Seen{{algo, Status::Triggered}}));
                    ws.send(Message::text(stop.engine_filled()));
                    EXPECT_EQ(statuses(next()), (Seen{{order, Status::Filled}, {algo, Status::Filled}}));
                } else {
                    EXPECT_EQ(statuses(next()), (Seen{{algo, Status::Triggered}, {algo, Status::Filled}}));
                }
                EXPECT_EQ(heard.back().fill_order_id, order) << "the stop's end names the order that carried its fill";
                EXPECT_EQ(heard.back().filled_size, 0.0);
                EXPECT_EQ(heard.back().client_order_id, stop.client_algo_id);
                EXPECT_TRUE(logs->contains("the algo order ends naming it"));
            }
            ws.send(Message::text(stop.algo_event("FINISHED", stop.engine_id)));
            // A marker order after FINISHED: what FINISHED brought would come before it.
            const std::string marker = market.exchange == Exchange::BinanceLinear
                                           ? binance_order_trade_update_event("NEW", "0")
                                           : binance_inverse_order_trade_update_event(7000042, "web-sell", "NEW", "0");
            ws.send(Message::text(marker));
            const auto after = next();
            ASSERT_EQ(after.size(), 1u) << "nothing of the stop after its end";
            EXPECT_EQ(after.front().status, Status::Created);
            // Each id's fill as its Filled and PartiallyFilled updates report it: once in all.
            std::map<std::string, double> fills;
            for (const auto& update : heard)
                if (update.status == Status::Filled || update.status == Status::PartiallyFilled)
                    fills[update.exchange_order_id] = std::max(fills[update.exchange_order_id], update.filled_size);
            double filled = 0;
            for (const auto& [id, fill] : fills) filled += fill;
            EXPECT_EQ(filled, stop.filled) << "the fill counted once";
        }
    }
}

// A listener reads its stream from the start: while the open algo orders are still being listed
// (the answer slow), the update of an order of korvane's own reaches the consumer all the same, and
// the list is applied when it comes. A held order whose stop may be any of several waiting on its symbol is looked up with
// one call for all of them, which names the one that placed it.
TEST_P(BinanceFuturesPrivateStream, ItsUpdatesComeWhileTheOpenStopsAreListedAndCandidatesAreAskedInOneCall) {
    const Market& market = GetParam();
    const FuturesStop& stop = futures_stop(market.exchange);
    using Status = zv_core::OrderStatus;
    binance.route("GET", stop.prefix + "/openAlgoOrders", [](const RecordedRequest&) { return MockReply::stalled(); });
    // Three stops alike wait on the symbol; the look-up names the second.
    const auto renumbered = [&](std::string text, int n) {
        const std::string id = std::to_string(std::stoull(stop.algo_id) + static_cast<unsigned long long>(n));
        for (auto at = text.find(stop.algo_id); at != std::string::npos; at = text.find(stop.algo_id, at + id.size()))
            text.replace(at, stop.algo_id.size(), id);
        return text;
    };
    binance.reply("GET", stop.prefix + "/allAlgoOrders",
                  "[" + renumbered(with(stop.record, "NEW", ""), 0) + "," +
                      renumbered(with(stop.record, "TRIGGERED", stop.engine_id), 1) + "," +
                      renumbered(with(stop.record, "NEW", ""), 2) + "]");
    (binance.*market.serve_info)(false);
    auto client = run(market.start(inputs(), {}));
    ASSERT_TRUE(client.has_value()) << client.error().to_string();
    auto updates = order_updates(*client);
    ASSERT_TRUE(updates.has_value()) << updates.error().to_string();
    ASSERT_TRUE(eventually([&] { return !binance.requests_to(stop.prefix + "/openAlgoOrders").empty(); }));
    const std::string own_id =
        zv_core::generate_client_order_id(boost::uuids::uuid{}, market.exchange).value;
    std::string other = market.exchange == Exchange::BinanceLinear
                            ? binance_order_trade_update_event("NEW", "0")
                            : binance_inverse_order_trade_update_event(7000002, own_id, "NEW", "0");
    if (market.exchange == Exchange::BinanceLinear) other.replace(other.find(R"("c":"TEST")"), 10, R"("c":")" + own_id + "\"");
    ws.send(Message::text(other));
    auto first = listed(run(updates->recv()));
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ(first->front().status, Status::Created);
    EXPECT_NE(first->front().exchange_order_id, stop.engine_id);
    EXPECT_FALSE(logs->contains("Failed to list the open Binance algo orders")) << "the list has not come";

    for (int n = 0; n < 3; ++n) ws.send(Message::text(renumbered(stop.algo_event("NEW", ""), n)));
    for (int n = 0; n < 3; ++n) {
        auto untriggered = listed(run(updates->recv()));
        ASSERT_TRUE(untriggered.has_value());
        EXPECT_EQ(untriggered->front().status, Status::Untriggered);
    }
    const std::size_t asked_by_id = binance.requests_to(stop.prefix + "/algoOrder").size();
    ws.send(Message::text(stop.engine_filled()));
    auto filled = listed(run(updates->recv()));
    ASSERT_TRUE(filled.has_value());
    ASSERT_EQ(filled->size(), 1u);
    EXPECT_EQ(filled->front().status, Status::Filled);
    EXPECT_EQ(filled->front().exchange_order_id, renumbered(stop.algo_id, 1)) << "under the stop that placed it";
    EXPECT_EQ(filled->front().filled_size, stop.filled);
    const auto asked = binance.requests_to(stop.prefix + "/allAlgoOrders");
    ASSERT_EQ(asked.size(), 1u) << "one call for the three";
    const auto params = korvane_test::query_params(asked.front().target);
    EXPECT_EQ(params.at("symbol"), stop.symbol);
    EXPECT_EQ(params.at("algoId"), stop.algo_id) << "from the oldest on";
    EXPECT_EQ(binance.requests_to(stop.prefix + "/algoOrder").size(), asked_by_id) << "none asked one by one";
}

// A stop placed through the stream's market under a client id korvane made, its order carrying
// that id: the stream never brings the stop's NEW, and its order's part fill and FILLED come before
// its TRIGGERED. Known from its placement on, the stop claims its order: the first the consumer
// hears is the stop's TRIGGERED, then its order's events, all under the stop's id; nothing comes
// under the order's own id, and the fill counts once.
TEST_P(BinanceFuturesPrivateStream, AStopPlacedHereClaimsItsOrderThoughItsNewNeverCame) {
    const Market& market = GetParam();
    const FuturesStop& stop = futures_stop(market.exchange);
    using Status = zv_core::OrderStatus;
    const std::string client = zv_core::generate_client_order_id(boost::uuids::uuid{}, market.exchange).value;
    const auto own = [&](std::string text) {
        for (const std::string& from : {stop.client_algo_id, std::string("engine-1"), std::string("engine-cm-1")})
            for (auto at = text.find("\"" + from + "\""); at != std::string::npos; at = text.find("\"" + from + "\""))
                text.replace(at + 1, from.size(), client);
        return text;
    };
    (binance.*market.serve_info)(false);
    auto listener = run(market.start(inputs(), {}));
    ASSERT_TRUE(listener.has_value()) << listener.error().to_string();
    auto updates = order_updates(*listener);
    ASSERT_TRUE(updates.has_value()) << updates.error().to_string();
    ASSERT_TRUE(eventually([&] { return !binance.requests_to(stop.prefix + "/openAlgoOrders").empty(); }));

    binance.reply("POST", stop.prefix + "/algoOrder", own(with(stop.record, "NEW", "")));
    zv_core::OrderRequest request;
    request.currency_pair = market.symbol;
    request.side = zv_core::OrderSide::Sell;
    request.order_type = stop.order_type;
    request.quantity = stop.filled;
    request.price = stop.order_type.kind() == zv_core::OrderType::Kind::StopLimit ? 75000 : 0;
    request.reduce_only = true;
    request.client_order_id = zv_core::ClientOrderId(client);
    if (market.exchange == Exchange::BinanceLinear) {
        auto& rest = dynamic_cast<bws::PrivateClient<bws::LinearTraits>&>(**listener).rest_client();
        auto placed = run(rest.place_order(request));
        ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
    } else {
        auto& rest = dynamic_cast<bws::PrivateClient<bws::InverseTraits>&>(**listener).rest_client();
        auto placed = run(rest.place_order(request));
        ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
    }
    const auto sent = korvane_test::query_params(binance.requests_to(stop.prefix + "/algoOrder").back().target);
    ASSERT_EQ(sent.at("clientAlgoId"), client);

    ws.send(Message::text(own(stop.engine_partly_filled())));
    ws.send(Message::text(own(stop.engine_filled())));
    ws.send(Message::text(own(stop.algo_event("TRIGGERED", stop.engine_id))));
    ws.send(Message::text(own(stop.algo_event("FINISHED", stop.engine_id))));
    auto got = listed(run(updates->recv()));
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), 3u);
    const Status expected[] = {Status::Triggered, Status::PartiallyFilled, Status::Filled};
    for (std::size_t i = 0; i < got->size(); ++i) {
        EXPECT_EQ((*got)[i].status, expected[i]) << i;
        EXPECT_EQ((*got)[i].exchange_order_id, stop.algo_id) << i;
        EXPECT_EQ((*got)[i].client_order_id, client) << i;
    }
    EXPECT_EQ(got->back().filled_size, stop.filled);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(updates->try_recv().has_value()) << "nothing more: the stop ended once";
}

INSTANTIATE_TEST_SUITE_P(Futures, BinanceFuturesPrivateStream, ::testing::Values(markets()[0], markets()[1]), name_of);

// USD-M and COIN-M share one listen key, so one stream carries both markets' events, each naming
// its market in "st" (1 USD-M, 2 COIN-M): every listener reads its own market's and untagged ones.
TEST(BinanceUserData, EachFuturesListenerLeavesOutTheOtherMarketsEvents) {
    const auto tagged = [](const std::string& event, std::string_view market) {
        return fmt::format(R"({{"st":{},{})", market, event.substr(1));
    };
    zv_exchanges::binance::models::SymbolInfoMap symbols;
    zv_core::UnifiedSymbolInfo info;
    info.symbol = zv_core::CurrencyPair("BTC", "USDT");
    symbols.emplace("BTCUSDT", info);
    info.symbol = zv_core::CurrencyPair("BTC", "USD");
    symbols.emplace("BTCUSD_PERP", info);
    const std::string usdm_order = binance_order_trade_update_event("NEW", "0");
    const std::string coinm_order = binance_inverse_order_trade_update_event(7000002, "web-sell", "NEW", "0");
    struct Row {
        std::string event;
        bool usdm_reads, coinm_reads;
    };
    const Row rows[] = {
        {tagged(usdm_order, "1"), true, false},     {tagged(coinm_order, "2"), false, true},
        {tagged(coinm_order, R"("2")"), false, true}, {usdm_order, true, true},
        {tagged(usdm_order, "3"), true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.event);
        bws::TriggeredOrders usdm(Exchange::BinanceLinear), coinm(Exchange::BinanceInverse);
        auto by_usdm = usdm.read(row.event, symbols);
        auto by_coinm = coinm.read(row.event, symbols);
        ASSERT_TRUE(by_usdm.has_value() && by_coinm.has_value());
        // Delivered, or held (as an order the stream does not know is at first), it was read.
        EXPECT_EQ(by_usdm->has_value() || usdm.release_all().has_value(), row.usdm_reads);
        EXPECT_EQ(by_coinm->has_value() || coinm.release_all().has_value(), row.coinm_reads);
    }
    EXPECT_TRUE(bws::LinearTraits::read_push(tagged(usdm_update, "1")).has_value());
    EXPECT_FALSE(bws::LinearTraits::read_push(tagged(usdm_update, "2")).has_value());
    EXPECT_FALSE(bws::InverseTraits::read_push(tagged(usdm_update, "1")).has_value());
    EXPECT_TRUE(bws::InverseTraits::read_push(tagged(usdm_update, "2")).has_value());
}

TEST(BinanceLinearOrderEvents, StatusesOfBothServices) {
    zv_exchanges::binance::models::SymbolInfoMap symbols;
    zv_core::UnifiedSymbolInfo btc;
    btc.symbol = zv_core::CurrencyPair("BTC", "USDT");
    symbols.emplace("BTCUSDT", btc);
    using Status = zv_core::OrderStatus;
    struct Row {
        std::string text;
        std::optional<Status> status;  // none: the event fails to read
    };
    const Row rows[] = {
        {binance_algo_update_event("NEW"), Status::Untriggered},
        {binance_algo_update_event("TRIGGERING"), Status::Triggered},
        {binance_algo_update_event("TRIGGERED"), Status::Triggered},
        {binance_algo_update_event("FINISHED", "BTCUSDT", "0.01"), Status::Filled},
        {binance_algo_update_event("FINISHED", "BTCUSDT", "0.004"), Status::PartiallyFilledCancelled},
        {binance_algo_update_event("FINISHED"), Status::Cancelled},
        {binance_algo_update_event("CANCELED"), Status::Cancelled},
        {binance_algo_update_event("EXPIRED"), Status::Deactivated},
        {binance_algo_update_event("REJECTED"), Status::Rejected},
        {binance_algo_update_event("SOMETHING"), std::nullopt},
        {binance_order_trade_update_event("NEW", "0"), Status::Created},
        {binance_order_trade_update_event("FILLED", "0.002"), Status::Filled},
        {binance_order_trade_update_event("CANCELED", "0"), Status::Cancelled},
        {binance_order_trade_update_event("CANCELED", "0.001"), Status::PartiallyFilledCancelled},
        {binance_order_trade_update_event("EXPIRED", "0"), Status::Cancelled},
        {binance_order_trade_update_event("EXPIRED_IN_MATCH", "0"), Status::Cancelled},
        {R"({"e":"ALGO_UPDATE","E":1,"o":{"s":"BTCUSDT"}})", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        auto read = bws::futures_order_updates(row.text, symbols, Exchange::BinanceLinear);
        if (!row.status) {
            EXPECT_FALSE(read.has_value());
            continue;
        }
        ASSERT_TRUE(read.has_value()) << read.error().to_string();
        ASSERT_TRUE(read->has_value());
        ASSERT_EQ((*read)->size(), 1u);
        EXPECT_EQ((*read)->front().status, *row.status);
    }
    // A close-position stop names no quantity: what remains of it is nothing, never less.
    std::string close_all = binance_algo_update_event("FINISHED", "BTCUSDT", "0.01");
    close_all.replace(close_all.find(R"("q":"0.01")"), 10, R"("q":"0")");
    auto finished = bws::futures_order_updates(close_all, symbols, Exchange::BinanceLinear);
    ASSERT_TRUE(finished.has_value() && finished->has_value());
    EXPECT_EQ((*finished)->front().filled_size, 0.01);
    EXPECT_EQ((*finished)->front().remain_size, 0.0);
    for (const std::string& other : {std::string(usdm_update), std::string("not json"), std::string("[1]")}) {
        auto read = bws::futures_order_updates(other, symbols, Exchange::BinanceLinear);
        ASSERT_TRUE(read.has_value()) << other;
        EXPECT_FALSE(read->has_value()) << other;
    }
}

// ---- listen keys and the option records --------------------------------------------------------------

TEST(BinanceListenKey, UrlsFromAnswers) {
    struct Case {
        std::string answer;
        std::optional<std::string> url;
        std::string error;
    };
    const std::vector<Case> cases{
        {R"({"listenKey":"abc"})", "wss://fstream.binance.com/ws/abc", ""},
        {R"({"listenKey":"a\"b"})", R"(wss://fstream.binance.com/ws/a\"b)", ""},
        {R"({})", std::nullopt, "missing field `listenKey`"},
        {R"({"listenKey":5})", std::nullopt, "missing field `listenKey`"},
        {R"([1])", std::nullopt, "missing field `listenKey`"},
    };
    for (const Case& c : cases) {
        auto url = bws::listen_key_url("wss://fstream.binance.com/ws", c.answer);
        if (c.url) {
            ASSERT_TRUE(url.has_value()) << c.answer;
            EXPECT_EQ(*url, *c.url);
        } else {
            ASSERT_FALSE(url.has_value()) << c.answer;
            EXPECT_EQ(url.error().to_string(), c.error);
        }
    }
    EXPECT_FALSE(bws::listen_key_url("wss://x/ws", "not json").has_value());
}

TEST(BinanceListenKey, BuilderFramesAreEmptyPings) {
    auto builder = bws::MessageBuilder::create(bws::linear_market, "k", "s", Environment::Mainnet, "wss://x/ws");
    ASSERT_TRUE(builder.has_value());
    for (const Message& frame : {(*builder)->build_auth(), (*builder)->heartbeat(),
                                 (*builder)->build_subscribe({"any", zv_core::CurrencyPair("BTC", "USDT"), {}})}) {
        EXPECT_EQ(frame.kind, zv_core::client::ws::MessageKind::Ping);
        EXPECT_EQ(frame.payload, "");
    }
}

TEST(BinanceOptionStreamRecords, ReadsShortAndLongKeys) {
    struct Case {
        std::string text;
        bool forwarded;
    };
    const std::string rest = R"("E":1,"B":[],"G":[],"P":[],"id":1)";
    const std::vector<Case> cases{
        {R"({"e":"ACCOUNT_UPDATE",)" + rest + "}", true},
        {R"({"event_type":"ACCOUNT_UPDATE",)" + rest + "}", true},
        {R"({"e":"A","event_type":"B",)" + rest + "}", false},  // given twice
        {R"({"e":"A","E":1,"B":[],"G":[],"P":[]})", false},     // no id
        {R"({"e":"A","E":1.5,"B":[],"G":[],"P":[],"id":1})", false},
        {R"({"e":"A","E":1,"B":[{"b":10.5,"m":"1","u":"1","M":"1","i":"1","a":"USDT"}],"G":[],"P":[],"id":1})", false},
        {R"({"e":"A","E":1,"B":[],"G":[{"ui":"BTCUSDT","d":"0.5","t":0,"g":0,"v":0}],"P":[],"id":1})", false},
        {R"({"e":"A","E":1,"B":[],"G":[],"P":[{"s":"X","c":"1","r":"1","p":"1","a":"1","zz":1}],"id":1})", true},
    };
    for (const Case& c : cases) EXPECT_EQ(bws::option_positions(c.text).has_value(), c.forwarded) << c.text;

    auto read = base::json::from_str<zv_exchanges::binance::option::ws::private_::models::AccountInfoUpdate>(
        R"({"b":"10.5","m":"1","u":"1","U":"1,234.5","M":"1","i":"1","a":"USDT"})");
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_EQ(read->asset_balance, 10.5);
    EXPECT_EQ(read->unrealized_pnl_long, 1234.5);
}

}  // namespace
