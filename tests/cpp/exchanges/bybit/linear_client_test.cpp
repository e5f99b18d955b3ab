// The Bybit linear client against a local Bybit mock that checks every signature.
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/connector_test.hpp"
#include "base/time.hpp"
#include <gtest/gtest.h>

#include "base/text/number.hpp"

#include "base/log.hpp"
#include "exchanges/bybit/linear/rest/client.hpp"
#include "exchanges/registry/dispatch.hpp"
#include "support/async_test.hpp"
#include "support/bybit_mock.hpp"
#include "support/tls_test_ca.hpp"

namespace {

using korvane_test::bybit_error;
using korvane_test::bybit_ok;
using korvane_test::BybitMock;
using korvane_test::MockReply;
using korvane_test::RecordedRequest;
using zv_core::CurrencyPair;
using zv_core::Environment;
using zv_core::ExchangeErrorType;
using zv_core::OrderSide;
using zv_core::OrderType;
using zv_exchanges::bybit::linear::rest::Client;
using zv_exchanges::bybit::linear::rest::UnifiedClient;
using zv_exchanges::client::SharedCache;

template <class T>
boost::asio::awaitable<std::optional<T>> wrap(boost::asio::awaitable<T> task) {
    co_return co_await std::move(task);
}

struct Built {
    std::unique_ptr<Client> client;
    std::string error;
};

boost::asio::awaitable<Built> build(Environment environment, SharedCache cache,
                                    zv_core::client::rest::RestClientOptions options) {
    auto built = co_await Client::create("test-key", "test-secret", environment, std::nullopt, std::nullopt,
                                         std::move(cache), std::move(options));
    if (!built) co_return Built{nullptr, built.error().to_string()};
    co_return Built{std::make_unique<Client>(std::move(*built)), ""};
}

const CurrencyPair btc_usdt("BTC", "USDT");

zv_core::OrderRequest limit_buy(double quantity, double price) {
    zv_core::OrderRequest request;
    request.currency_pair = btc_usdt;
    request.side = OrderSide::Buy;
    request.order_type = OrderType::limit();
    request.quantity = quantity;
    request.price = price;
    return request;
}

std::string open_order_json(int n) {
    return fmt::format(
        R"({{"orderId":"o{0}","orderLinkId":"c{0}","blockTradeId":"","symbol":"BTCUSDT","price":"27000","qty":"0.5",)"
        R"("side":"Buy","isLeverage":"","positionIdx":0,"orderStatus":"New","cancelType":"UNKNOWN","rejectReason":"EC_NoError",)"
        R"("avgPrice":"","leavesQty":"0.5","leavesValue":"13500","cumExecQty":"0","cumExecValue":"0","cumExecFee":"0",)"
        R"("timeInForce":"GTC","orderType":"Limit","stopOrderType":"","orderIv":"","triggerPrice":"","takeProfit":"",)"
        R"("stopLoss":"","tpTriggerBy":"","slTriggerBy":"","triggerDirection":0,"triggerBy":"","lastPriceOnCreated":"",)"
        R"("reduceOnly":false,"closeOnTrigger":false,"createdTime":"1700000000000","updatedTime":"1700000000001"}})",
        n);
}

std::string order_page(int first, int count, std::string_view cursor) {
    std::string list;
    for (int i = 0; i < count; ++i) list += (i ? "," : "") + open_order_json(first + i);
    return bybit_ok(fmt::format(R"({{"nextPageCursor":"{}","category":"linear","list":[{}]}})", cursor, list));
}

class BybitLinearClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }

    void SetUp() override { bybit.serve_default_instruments(); }

    zv_core::client::rest::RestClientOptions options() const {
        zv_core::client::rest::RestClientOptions out = connector_test::patient_rest_options();
        out.http.connect_to = bybit.connect_to();
        return out;
    }

    Built try_build(Environment environment = Environment::Mainnet) {
        return runner.run(build(environment, cache, options()));
    }

    const Client& client() {
        if (!built.client) {
            built = try_build();
            EXPECT_EQ(built.error, "");
        }
        return *built.client;
    }

    template <class T>
    T run(boost::asio::awaitable<T> task) {
        return *runner.run(wrap(std::move(task)));
    }

    std::size_t sent_to(std::string_view path) const { return bybit.requests_to(path).size(); }

    korvane_test::AsyncRunner runner;
    BybitMock bybit{"test-key", "test-secret"};
    SharedCache cache = zv_exchanges::client::make_in_memory_cache(16);
    Built built;
};

// ---- construction -----------------------------------------------------------------------------

TEST_F(BybitLinearClientTest, BuildsFromOneSignedInstrumentsRequestAndSharesItThroughTheCache) {
    const Client& first = client();
    EXPECT_EQ(first.client_id(), "bybit-linear_v5");
    EXPECT_EQ(first.base_url(), "api.bybit.com");
    auto requests = bybit.requests_to("/v5/market/instruments-info");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/v5/market/instruments-info?category=linear");
    EXPECT_EQ(requests[0].header("X-BAPI-RECV-WINDOW"), "15000");
    EXPECT_TRUE(bybit.signature_failures().empty());

    auto symbols = run(first.get_symbol_info(btc_usdt, std::nullopt));
    ASSERT_TRUE(symbols.has_value());
    ASSERT_EQ(symbols->size(), 1u);
    const zv_core::UnifiedSymbolInfo& btc = symbols->at("BTCUSDT");
    EXPECT_EQ(btc.symbol, btc_usdt);
    EXPECT_EQ(btc.quantity_precision, 3);
    EXPECT_EQ(btc.price_precision, 1);
    EXPECT_EQ(btc.exchange, zv_core::Exchange::BybitLinear);

    Built second = try_build();
    ASSERT_EQ(second.error, "");
    EXPECT_EQ(sent_to("/v5/market/instruments-info"), 1u) << "the second client reads the cache";
    EXPECT_EQ(run(second.client->get_symbol_info(std::nullopt, std::nullopt))->size(), 2u);

    auto key = zv_exchanges::bybit::cache_key(zv_exchanges::bybit::ApiType::LinearV5, Environment::Mainnet,
                                              zv_exchanges::bybit::Channel::Rest, "symbol_info");
    EXPECT_EQ(*key, "bybit-linear_v5-rest_api.bybit.com_symbol_info");
    EXPECT_TRUE(cache->get(*key)->has_value());

    auto missing = run(first.get_symbol_info(CurrencyPair("DOGE", "USDT"), std::nullopt));
    EXPECT_EQ(missing.error().to_string(), "Unable to find symbol info for DOGEUSDT");
}

TEST_F(BybitLinearClientTest, ExplicitClientIdAndWindowReplaceTheDefaults) {
    auto explicit_build = [&]() -> boost::asio::awaitable<Built> {
        auto made = co_await Client::create("test-key", "test-secret", Environment::Testnet, "mine", 5000, cache, options());
        if (!made) co_return Built{nullptr, made.error().to_string()};
        co_return Built{std::make_unique<Client>(std::move(*made)), ""};
    };
    Built made = runner.run(explicit_build());
    ASSERT_EQ(made.error, "");
    EXPECT_EQ(made.client->client_id(), "mine");
    EXPECT_EQ(made.client->base_url(), "api-testnet.bybit.com");
    auto requests = bybit.requests_to("/v5/market/instruments-info");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("X-BAPI-RECV-WINDOW"), "5000");
    EXPECT_EQ(requests[0].header("Host"), "api-testnet.bybit.com");
}

TEST_F(BybitLinearClientTest, RawResponsesAreLoggedUnderTheClientsTarget) {
    const Client& c = client();
    base::log::ScopedCapture capture(base::log::Level::Debug);
    bybit.reply("/v5/order/create", bybit_ok(R"({"orderId":"1","orderLinkId":"a"})"));
    ASSERT_TRUE(run(c.place_order(limit_buy(0.5, 27000.5))).has_value());
    auto messages = capture->messages("zv_exchanges::bybit::linear::rest::client");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Raw response from [place_order]: status: 200, content: {\"retCode\":0", 0), 0u)
        << messages[0];
}

TEST_F(BybitLinearClientTest, ConstructionRefusesDemoAndACorruptCacheWithoutAsking) {
    EXPECT_EQ(try_build(Environment::Demo).error, "not implemented: Demo environment is not supported on Bybit");
    auto key = zv_exchanges::bybit::cache_key(zv_exchanges::bybit::ApiType::LinearV5, Environment::Mainnet,
                                              zv_exchanges::bybit::Channel::Rest, "symbol_info");
    ASSERT_TRUE(cache->insert(*key, R"({"category":"linear"})"));
    EXPECT_NE(try_build().error.find("missing field `list`"), std::string::npos);
    EXPECT_EQ(bybit.requests().size(), 0u);
}

TEST_F(BybitLinearClientTest, AWrongKeyOrSecretIsRefusedWithBybitsReason) {
    // The client signs with "test-key" and "test-secret"; the exchange knows other credentials.
    struct Row {
        std::string key, secret, reason;
    };
    for (const Row& row : {Row{"test-key", "another-secret", "error sign!"}, Row{"another-key", "test-secret", "API key is invalid."}}) {
        SCOPED_TRACE(row.reason);
        BybitMock exchange{row.key, row.secret};
        exchange.serve_default_instruments();
        auto opts = options();
        opts.http.connect_to = exchange.connect_to();
        auto refused = runner.run(build(Environment::Mainnet, zv_exchanges::client::make_in_memory_cache(16), opts));
        EXPECT_EQ(refused.client, nullptr);
        EXPECT_NE(refused.error.find(row.reason), std::string::npos) << refused.error;
    }
}

TEST_F(BybitLinearClientTest, ConstructionFollowsTheInstrumentPagesUntilTheCursorEnds) {
    bybit.route("/v5/market/instruments-info", [](const RecordedRequest& request) {
        const bool second = request.target.find("cursor=page2") != std::string::npos;
        const std::string instrument =
            second ? korvane_test::bybit_linear_instrument("ETHUSDT", "ETH", "USDT", "0.01", "1000", "0.01")
                   : korvane_test::bybit_linear_instrument("BTCUSDT", "BTC", "USDT", "0.001", "100", "0.1");
        return MockReply::text(200, bybit_ok(fmt::format(R"({{"category":"linear","list":[{}],"nextPageCursor":"{}"}})",
                                                         instrument, second ? "" : "page2")));
    });
    EXPECT_EQ(run(client().get_symbol_info(std::nullopt, std::nullopt))->size(), 2u);
    auto requests = bybit.requests_to("/v5/market/instruments-info");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/v5/market/instruments-info?category=linear&cursor=page2");
}

TEST_F(BybitLinearClientTest, InstrumentPagesThatComeRoundAgainEnd) {
    bybit.reply("/v5/market/instruments-info",
                bybit_ok(fmt::format(R"({{"category":"linear","list":[{}],"nextPageCursor":"again"}})",
                                     korvane_test::bybit_linear_instrument("BTCUSDT", "BTC", "USDT", "0.001", "100",
                                                                           "0.1"))));
    client();
    EXPECT_EQ(sent_to("/v5/market/instruments-info"), 2u);
}

// ---- what each operation sends ------------------------------------------------------------------

struct SendCase {
    std::string name;
    std::string path;
    std::string answer;  // the result record the mock answers with
    std::function<boost::asio::awaitable<std::string>(const Client&)> call;  // "" or the error text
    std::string method;
    std::string query;  // GET
    std::string body;   // POST
};

template <class T>
std::string error_of(const T& result) {
    return result ? std::string() : result.error().to_string();
}

/// The error text of an operation's result, "" on success.
template <class T>
boost::asio::awaitable<std::string> error_text(boost::asio::awaitable<T> task) {
    auto result = co_await std::move(task);
    co_return error_of(result);
}

#define CALL(...) [=](const Client& c) { return error_text(__VA_ARGS__); }

const std::string order_ids = R"({"orderId":"1","orderLinkId":"a"})";

std::vector<SendCase> send_cases() {
    zv_core::OrderRequest stop_market = limit_buy(1.23456, 0);
    stop_market.side = OrderSide::Sell;
    stop_market.order_type = OrderType::stop_market(zv_core::Direction::Down, 25000);
    stop_market.client_order_id = zv_core::ClientOrderId("my-1");
    stop_market.hedge_mode = true;
    stop_market.reduce_only = true;

    zv_core::OrderRequest with_extras = limit_buy(0.5, 27000.5);
    with_extras.post_only = true;
    with_extras.extra_params = zv_core::ExtraParams{{"takeProfit", "1.50"}, {"mmp", "true"}, {"closeOnTrigger", "true"},
                                                    {"Referer", "broker-7"}, {"positionIdx", "1"}};

    zv_core::ReplaceOrderRequest amend;
    amend.currency_pair = btc_usdt;
    amend.quantity = 0.0129;
    amend.order_id = zv_core::ClientOrderId("c1");
    amend.price = 27000;
    amend.order_type = OrderType::market();
    amend.time_in_force = zv_core::TimeInForce::FOK;

    zv_core::CancelOrderRequest cancel;
    cancel.currency_pair = btc_usdt;
    cancel.order_id = zv_core::ExchangeOrderId("123");
    cancel.extra_params = zv_core::ExtraParams{{"orderFilter", "Order"}};

    const std::string position = R"({"positionIdx":0,"tradeMode":0,"riskId":1,"riskLimitValue":"2000000","symbol":"BTCUSDT",)"
                                 R"("side":"Buy","size":"2","markPrice":"30100","avgPrice":"30000","leverage":"10",)"
                                 R"("positionValue":"60000","positionIM":"6000","positionMM":"300","takeProfit":"",)"
                                 R"("stopLoss":"","trailingStop":"0","unrealisedPnl":"200","cumRealisedPnl":"-5",)"
                                 R"("createdTime":"1700000000000","updatedTime":"1700000000500","tpslMode":"Full",)"
                                 R"("liqPrice":"27000","bustPrice":"26900"})";
    const std::string ticker = R"({"symbol":"BTCUSDT","lastPrice":"30000","indexPrice":"29990","markPrice":"30001",)"
                               R"("prevPrice24h":"1","price24hPcnt":"0","highPrice24h":"1","lowPrice24h":"1","prevPrice1h":"1",)"
                               R"("openInterest":"1","openInterestValue":"1","turnover24h":"1","volume24h":"1",)"
                               R"("fundingRate":"0.0001","nextFundingTime":"1700006400000","predictedDeliveryPrice":"",)"
                               R"("basisRate":"","deliveryFeeRate":"","deliveryTime":"0","basis":"","ask1Size":"1",)"
                               R"("bid1Price":"1","ask1Price":"1","bid1Size":"1"})";

    return {
        {"limit buy in one-way mode", "/v5/order/create", order_ids, CALL(c.place_order(limit_buy(0.5, 27000.5))), "POST",
         "",
         R"({"category":"linear","orderType":"Limit","positionIdx":"0","price":"27000.5","qty":"0.5","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
        {"reduce-only stop sell in hedge mode, quantity cut", "/v5/order/create", order_ids, CALL(c.place_order(stop_market)),
         "POST", "",
         R"({"category":"linear","orderLinkId":"my-1","orderType":"Market","positionIdx":"1","qty":"1.234","reduceOnly":true,"side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC","triggerDirection":2,"triggerPrice":"25000"})"},
        {"post-only with extra parameters", "/v5/order/create", order_ids, CALL(c.place_order(with_extras)), "POST", "",
         R"({"category":"linear","closeOnTrigger":"true","mmp":true,"orderType":"Limit","positionIdx":"1","price":"27000.5","qty":"0.5","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT","takeProfit":"1.5","timeInForce":"PostOnly"})"},
        {"amendment", "/v5/order/amend", order_ids, CALL(c.replace_order(amend)), "POST", "",
         R"({"category":"linear","orderLinkId":"c1","price":"27000","qty":"0.012","symbol":"BTCUSDT"})"},
        {"cancellation", "/v5/order/cancel", order_ids, CALL(c.cancel_order(cancel)), "POST", "",
         R"({"category":"linear","orderId":"123","symbol":"BTCUSDT"})"},
        {"cancel all with a settle coin", "/v5/order/cancel-all", R"({"list":[],"success":"1"})",
         CALL(c.cancel_all_orders(btc_usdt, zv_core::ExtraParams{{"settleCoin", "USDT"}, {"junk", "x"}})), "POST", "",
         R"({"category":"linear","settleCoin":"USDT","symbol":"BTCUSDT"})"},
        {"open orders of a pair", "/v5/order/realtime", R"({"nextPageCursor":"","category":"linear","list":[]})",
         CALL(c.get_open_orders(btc_usdt, zv_core::ExtraParams{{"openOnly", "0"}, {"settleCoin", "USDT"}, {"x", "y"}})),
         "GET", "category=linear&openOnly=0&settleCoin=USDT&symbol=BTCUSDT", ""},
        {"open orders of a base coin", "/v5/order/realtime", R"({"nextPageCursor":"","category":"linear","list":[]})",
         CALL(c.get_open_orders(std::nullopt, zv_core::ExtraParams{{"baseCoin", "BTC"}})), "GET",
         "baseCoin=BTC&category=linear", ""},
        {"open orders with a \"#\" in a caller value keep the rest of the query", "/v5/order/realtime",
         R"({"nextPageCursor":"","category":"linear","list":[]})",
         CALL(c.get_open_orders(std::nullopt, zv_core::ExtraParams{{"cursor", "a#b"}, {"orderLinkId", "x"},
                                                                   {"settleCoin", "USDT"}})),
         "GET", "category=linear&cursor=a%23b&orderLinkId=x&settleCoin=USDT", ""},
        {"positions, paging passed on unchecked", "/v5/position/list",
         fmt::format(R"({{"nextPageCursor":"","category":"linear","list":[{}]}})", position),
         CALL(c.get_open_positions(std::nullopt, zv_core::ExtraParams{{"limit", "500"}, {"cursor", "a%3Ab"}, {"x", "y"},
                                                                      {"settleCoin", "USDC"}})),
         "GET", "category=linear&cursor=a%3Ab&limit=500&settleCoin=USDC", ""},
        {"wallet balance", "/v5/account/wallet-balance", R"({"list":[]})",
         CALL(c.get_account_balance(std::vector<std::string>{"BTC", "USDT"},
                                    zv_core::ExtraParams{{"account_type", "CONTRACT"}, {"coin", "ETH"}})),
         "GET", "accountType=CONTRACT&coin=BTC,USDT", ""},
        {"order book ignores its extra parameters", "/v5/market/orderbook",
         R"({"s":"BTCUSDT","b":[["30000.5","1.25"]],"a":[],"u":7,"ts":1700000000000})",
         CALL(c.get_order_book_snapshot(btc_usdt, zv_core::ExtraParams{{"limit", "200"}})), "GET",
         "category=linear&symbol=BTCUSDT", ""},
        {"funding rate", "/v5/market/tickers", fmt::format(R"({{"category":"linear","list":[{}]}})", ticker),
         CALL(c.get_funding_rate(btc_usdt)), "GET", "category=linear&symbol=BTCUSDT", ""},
        {"empty batch", "/v5/order/create-batch", R"({"list":[]})",
         CALL(c.place_batch_order(std::vector<zv_core::OrderRequest>{})), "POST", "", R"({"category":"linear","request":[]})"},
        {"batch placement copies Referer into its item", "/v5/order/create-batch", R"({"list":[]})",
         CALL(c.place_batch_order(std::vector<zv_core::OrderRequest>{[] {
             auto r = limit_buy(0.5, 27000.5);
             r.extra_params = zv_core::ExtraParams{{"Referer", "b"}};
             return r;
         }()})),
         "POST", "",
         R"({"category":"linear","request":[{"orderType":"Limit","positionIdx":"0","price":"27000.5","qty":"0.5","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"}]})"},
        {"batch cancellation", "/v5/order/cancel-batch", R"({"list":[]})",
         CALL(c.cancel_batch_order(std::vector<zv_core::CancelOrderRequest>{cancel, [] {
             zv_core::CancelOrderRequest r;
             r.currency_pair = CurrencyPair("ETH", "USDT");
             r.order_id = zv_core::ClientOrderId("e");
             return r;
         }()})),
         "POST", "",
         R"({"category":"linear","request":[{"orderId":"123","symbol":"BTCUSDT"},{"orderLinkId":"e","symbol":"ETHUSDT"}]})"},
        {"batch amendment", "/v5/order/amend-batch", R"({"list":[]})",
         CALL(c.replace_batch_order(std::vector<zv_core::ReplaceOrderRequest>{amend})), "POST", "",
         R"({"category":"linear","request":[{"orderLinkId":"c1","price":"27000","qty":"0.012","symbol":"BTCUSDT"}]})"},
    };
}

TEST_F(BybitLinearClientTest, EachOperationSendsItsExactSignedRequest) {
    const Client& c = client();
    for (const SendCase& row : send_cases()) {
        SCOPED_TRACE(row.name);
        bybit.reply(row.path, bybit_ok(row.answer));
        const std::size_t before = sent_to(row.path);
        EXPECT_EQ(run(row.call(c)), "");
        auto requests = bybit.requests_to(row.path);
        ASSERT_EQ(requests.size(), before + 1);
        const RecordedRequest& sent = requests.back();
        EXPECT_EQ(sent.method, row.method);
        EXPECT_EQ(korvane_test::target_query(sent.target), row.query);
        EXPECT_EQ(sent.body, row.body);
        EXPECT_EQ(sent.header("Content-Type"), "application/json");
        EXPECT_TRUE(sent.header("Referer").has_value());
    }
    EXPECT_TRUE(bybit.signature_failures().empty()) << fmt::format("{}", fmt::join(bybit.signature_failures(), "; "));
}

TEST_F(BybitLinearClientTest, RefererGoesOutAsAHeaderOnly) {
    const Client& c = client();
    bybit.reply("/v5/order/create", bybit_ok(order_ids));
    bybit.reply("/v5/order/amend", bybit_ok(order_ids));
    auto order = limit_buy(0.5, 27000.5);
    order.extra_params = zv_core::ExtraParams{{"Referer", "broker-7"}};
    ASSERT_TRUE(run(c.place_order(order)).has_value());
    zv_core::ReplaceOrderRequest amend;
    amend.currency_pair = btc_usdt;
    amend.quantity = 1;
    amend.price = 1;
    amend.extra_params = zv_core::ExtraParams{{"Referer", "broker-8"}, {"other", "x"}};
    ASSERT_TRUE(run(c.replace_order(amend)).has_value());
    ASSERT_TRUE(run(c.place_order(limit_buy(0.5, 1))).has_value());

    auto placed = bybit.requests_to("/v5/order/create");
    EXPECT_EQ(placed[0].header("Referer"), "broker-7");
    EXPECT_EQ(placed[0].body.find("Referer"), std::string::npos);
    EXPECT_EQ(placed[1].header("Referer"), "");
    EXPECT_EQ(bybit.requests_to("/v5/order/amend")[0].header("Referer"), "broker-8");
    EXPECT_TRUE(bybit.signature_failures().empty());
}

// An amendment's side may be left at its default: its price goes to the nearest tick (0.10), never
// a whole tick the aggressive way, and one that reaches zero there is refused before sending.
TEST_F(BybitLinearClientTest, AnAmendedPriceGoesToTheNearestTick) {
    const Client& c = client();
    bybit.reply("/v5/order/amend", bybit_ok(order_ids));
    struct Case {
        double price;
        zv_core::OrderSide side;
        std::string sent;  // empty: refused
    };
    const std::vector<Case> cases = {
        {30000.123, zv_core::OrderSide::Buy, "30000.1"},  {30000.123, zv_core::OrderSide::Sell, "30000.1"},
        {30000.17, zv_core::OrderSide::Buy, "30000.2"},   {0.1 + 0.2, zv_core::OrderSide::Sell, "0.3"},
        {0.04, zv_core::OrderSide::Buy, ""},              {-5, zv_core::OrderSide::Buy, ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(base::text::format_f64(row.price));
        zv_core::ReplaceOrderRequest amend;
        amend.currency_pair = btc_usdt;
        amend.side = row.side;
        amend.quantity = 1;
        amend.price = row.price;
        amend.order_id = zv_core::ExchangeOrderId("7");
        const auto before = bybit.requests_to("/v5/order/amend").size();
        auto amended = run(c.replace_order(amend));
        const auto sent = bybit.requests_to("/v5/order/amend");
        if (row.sent.empty()) {
            EXPECT_FALSE(amended.has_value());
            EXPECT_EQ(sent.size(), before);
            continue;
        }
        ASSERT_TRUE(amended.has_value()) << amended.error().to_string();
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_NE(sent.back().body.find("\"price\":\"" + row.sent + "\""), std::string::npos) << sent.back().body;
    }
}

// ---- answers ------------------------------------------------------------------------------------

// A unified account's wallet as Bybit answered it in January 2025, byte for byte: every coin's
// "availableToWithdraw" is empty.
const std::string captured_unified_wallet =
    R"({"retCode":0,"retMsg":"OK","result":{"list":[{"totalEquity":"92255.96988644","accountIMRate":"0.0006","totalMarginBalance":"90042.2788482","totalInitialMargin":"54.3100333","accountType":"UNIFIED","totalAvailableBalance":"89987.9688149","accountMMRate":"0","totalPerpUPL":"-21.66812467","totalWalletBalance":"90060.46626531","accountLTV":"0","totalMaintenanceMargin":"7.38826721","coin":[{"availableToBorrow":"","bonus":"0","accruedInterest":"0","availableToWithdraw":"","totalOrderIM":"0","equity":"5848.53933918","totalPositionMM":"0.33266212","usdValue":"5849.59207626","unrealisedPnl":"0.3392","collateralSwitch":true,"spotHedgingQty":"0","borrowAmount":"0.000000000000000000","totalPositionIM":"3.18541012","walletBalance":"5848.20013918","cumRealisedPnl":"6393.66232648","locked":"0","marginCollateral":true,"coin":"USDC"},)"
    R"({"availableToBorrow":"","bonus":"0","accruedInterest":"0","availableToWithdraw":"","totalOrderIM":"0","equity":"0.85581394","totalPositionMM":"0","usdValue":"82669.24739887","unrealisedPnl":"0","collateralSwitch":true,"spotHedgingQty":"0","borrowAmount":"0.000000000000000000","totalPositionIM":"0","walletBalance":"0.85581394","cumRealisedPnl":"-0.00190505","locked":"0","marginCollateral":true,"coin":"BTC"},)"
    R"({"availableToBorrow":"","bonus":"0","accruedInterest":"0","availableToWithdraw":"","totalOrderIM":"0","equity":"0.09174816","totalPositionMM":"0","usdValue":"294.05285546","unrealisedPnl":"0","collateralSwitch":true,"spotHedgingQty":"0","borrowAmount":"0.000000000000000000","totalPositionIM":"0","walletBalance":"0.09174816","cumRealisedPnl":"-0.000001","locked":"0","marginCollateral":true,"coin":"ETH"},)"
    R"({"availableToBorrow":"","bonus":"0","accruedInterest":"0","availableToWithdraw":"","totalOrderIM":"0","equity":"38.68128","totalPositionMM":"0","usdValue":"37.93302931","unrealisedPnl":"0","collateralSwitch":true,"spotHedgingQty":"0","borrowAmount":"0.000000000000000000","totalPositionIM":"0","walletBalance":"38.68128","cumRealisedPnl":"-0.03872","locked":"0","marginCollateral":true,"coin":"ADA"},)"
    R"({"availableToBorrow":"","bonus":"0","accruedInterest":"0","availableToWithdraw":"","totalOrderIM":"0","equity":"38.47905187","totalPositionMM":"0.02068388","usdValue":"98.98308977","unrealisedPnl":"-1.573407","collateralSwitch":true,"spotHedgingQty":"0","borrowAmount":"0.000000000000000000","totalPositionIM":"0.19805874","walletBalance":"40.05245888","cumRealisedPnl":"-0.56741988","locked":"0","marginCollateral":true,"coin":"XRP"},)"
    R"({"availableToBorrow":"","bonus":"0","accruedInterest":"0","availableToWithdraw":"","totalOrderIM":"0","equity":"3304.29766609","totalPositionMM":"7.00285644","usdValue":"3304.05314806","unrealisedPnl":"-17.9613","collateralSwitch":true,"spotHedgingQty":"0","borrowAmount":"0.000000000000000000","totalPositionIM":"50.61831144","walletBalance":"3322.25896609","cumRealisedPnl":"-10225.43901403","locked":"42","marginCollateral":true,"coin":"USDT"},)"
    R"({"availableToBorrow":"","bonus":"0","accruedInterest":"0","availableToWithdraw":"","totalOrderIM":"0","equity":"0.02101953","totalPositionMM":"0","usdValue":"2.10828867","unrealisedPnl":"0","collateralSwitch":true,"spotHedgingQty":"0","borrowAmount":"0.000000000000000000","totalPositionIM":"0","walletBalance":"0.02101953","cumRealisedPnl":"-0.00001428","locked":"0","marginCollateral":true,"coin":"LTC"}]}]},"retExtInfo":{},"time":1736866023302})";

TEST_F(BybitLinearClientTest, AUnifiedWalletWithoutWithdrawableAmountsReportsWhatNothingHolds) {
    bybit.reply("/v5/account/wallet-balance", captured_unified_wallet);
    auto balances = run(client().get_account_balance(std::nullopt, zv_core::ExtraParams{{"account_type", "UNIFIED"}}));
    ASSERT_TRUE(balances) << balances.error().to_string();
    EXPECT_EQ(korvane_test::target_query(bybit.requests_to("/v5/account/wallet-balance").back().target),
              "accountType=UNIFIED");
    struct Row {
        std::string coin;
        double wallet;
        double available;
    };
    // USDT: 3322.25896609 less 42 locked and 50.61831144 position margin; USDC and XRP hold
    // position margin only.
    const std::vector<Row> rows = {
        {"USDC", 5848.20013918, 5845.01472906}, {"BTC", 0.85581394, 0.85581394},  {"ETH", 0.09174816, 0.09174816},
        {"ADA", 38.68128, 38.68128},             {"XRP", 40.05245888, 39.85440014}, {"USDT", 3322.25896609, 3229.64065465},
        {"LTC", 0.02101953, 0.02101953},
    };
    ASSERT_EQ(balances->size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const zv_core::UnifiedBalance& balance = (*balances)[i];
        EXPECT_EQ(balance.coin, rows[i].coin);
        EXPECT_EQ(balance.wallet_balance, rows[i].wallet) << rows[i].coin;
        EXPECT_EQ(balance.available_balance, rows[i].available) << rows[i].coin;
        EXPECT_EQ(balance.initial_margin, 54.3100333) << rows[i].coin;
        EXPECT_EQ(balance.margin_balance, 90042.2788482) << rows[i].coin;
        EXPECT_EQ(balance.maintenance_margin, 7.38826721) << rows[i].coin;
        EXPECT_EQ(balance.exchange, zv_core::Exchange::BybitLinear);
    }
    EXPECT_TRUE(bybit.signature_failures().empty());
}

TEST_F(BybitLinearClientTest, AnswersBecomeUnifiedRecords) {
    const Client& c = client();
    UnifiedClient unified(std::move(*built.client));
    built.client.reset();
    const Client& inner = unified.inner();
    (void)c;

    bybit.reply("/v5/order/create", bybit_ok(R"({"orderId":"ex-1","orderLinkId":"","extra":{"a":[1]}})"));
    auto placed = run(unified.place_order(limit_buy(0.5, 27000.5)));
    ASSERT_TRUE(placed.has_value());
    EXPECT_EQ(placed->exchange_order_id.value, "ex-1");
    EXPECT_EQ(base::json::write(placed->orig), R"({"orderId":"ex-1","orderLinkId":""})");
    auto direct = run(inner.place_order(limit_buy(0.5, 27000.5)));
    EXPECT_EQ(direct->symbol, "BTC/USDT");
    EXPECT_EQ(direct->time_in_force, zv_core::TimeInForce::GTC);

    bybit.reply("/v5/order/create-batch",
                bybit_ok(R"({"list":[{"category":"linear","symbol":"BTCUSDT","orderId":"1","orderLinkId":"a","createAt":"17"}]})"));
    auto batch = run(unified.place_batch_order({limit_buy(0.5, 1)}));
    ASSERT_EQ(batch->size(), 1u);
    EXPECT_EQ(base::json::write((*batch)[0].orig),
              R"({"category":"linear","createAt":"17","orderId":"1","orderLinkId":"a","symbol":"BTCUSDT"})");

    bybit.reply("/v5/market/orderbook",
                bybit_ok(R"({"s":"BTCUSDT","b":[["30000.5","1.25"],["30000","2"]],"a":[["30001","0.5"]],"u":7,"ts":1700000000000})"));
    auto book = run(unified.get_order_book_snapshot(btc_usdt, std::nullopt));
    ASSERT_TRUE(book.has_value());
    EXPECT_EQ(book->symbol, btc_usdt);
    ASSERT_EQ(book->bids.size(), 2u);
    EXPECT_EQ(book->bids[0].price, 30000.5);
    EXPECT_EQ(book->bids[0].quantity, 1.25);
    EXPECT_EQ(book->asks[0].price, 30001);
    EXPECT_EQ(book->update_id, 7u);
    EXPECT_EQ(base::time::to_unix_millis(book->timestamp), 1700000000000);
    EXPECT_FALSE(book->is_delta);

    bybit.reply("/v5/market/orderbook", bybit_ok(R"({"s":"XRPUSDT","b":[],"a":[],"u":1,"ts":1})"));
    EXPECT_EQ(run(inner.get_order_book_snapshot(btc_usdt, std::nullopt)).error().to_string(),
              "cannot find symbol info for symbol: XRPUSDT");

    bybit.reply("/v5/account/wallet-balance",
                bybit_ok(R"({"list":[{"accountType":"UNIFIED","accountIMRate":"","accountMMRate":"","totalEquity":"1",)"
                         R"("totalWalletBalance":"1","totalMarginBalance":"900","totalAvailableBalance":"1","totalPerpUPL":"0",)"
                         R"("totalInitialMargin":"100","totalMaintenanceMargin":"10","coin":[)"
                         R"({"coin":"USDT","equity":"1","usdValue":"1","walletBalance":"1000","borrowAmount":"","availableToBorrow":"",)"
                         R"("availableToWithdraw":"","accruedInterest":"","totalOrderIM":"","totalPositionIM":"","totalPositionMM":"",)"
                         R"("unrealisedPnl":"","cumRealisedPnl":""}]}]})"));
    auto balances = run(unified.get_account_balance(std::nullopt, zv_core::ExtraParams{{"account_type", "UNIFIED"}}));
    ASSERT_EQ(balances->size(), 1u);
    EXPECT_EQ((*balances)[0].coin, "USDT");
    EXPECT_EQ((*balances)[0].wallet_balance, 1000);
    EXPECT_EQ((*balances)[0].available_balance, 1000) << "no number to withdraw and nothing held";
    EXPECT_EQ((*balances)[0].margin_balance, 900);
    EXPECT_EQ((*balances)[0].initial_margin, 100);

    EXPECT_EQ(run(unified.get_spot_margin_info({})).error().to_string(),
              "An error occurred while calling the exchange's rest API: BybitLinear has yet to implement "
              "get_spot_margin_info");
    EXPECT_EQ(run(unified.get_spot_margin_info({})).error().exchange_error(), nullptr);
    // An exchange's refusal keeps its kind and code behind the unified interface.
    bybit.reply("/v5/order/create", bybit_error(110007, "Insufficient balance."));
    auto refused = run(unified.place_order(limit_buy(0.5, 27000.5)));
    ASSERT_FALSE(refused.has_value());
    ASSERT_NE(refused.error().exchange_error(), nullptr);
    EXPECT_EQ(refused.error().exchange_error()->error_type.kind(), ExchangeErrorType::InsufficientFunds);
    EXPECT_EQ(refused.error().exchange_error()->code, 110007);
    EXPECT_EQ(run(unified.base_url()), "api.bybit.com");
    const std::string shown = unified.debug();
    EXPECT_EQ(shown.find("test-secret"), std::string::npos);
    EXPECT_EQ(shown.find("test-key"), std::string::npos);
    EXPECT_EQ(shown.rfind("Client { rest_client: ExchangeClient {", 0), 0u) << shown;
    EXPECT_TRUE(bybit.signature_failures().empty());
}

TEST_F(BybitLinearClientTest, FundingRateAndPositionsConvert) {
    const Client& c = client();
    for (const SendCase& row : send_cases()) {
        if (row.path == "/v5/market/tickers" || row.path == "/v5/position/list") bybit.reply(row.path, bybit_ok(row.answer));
    }
    auto rate = run(c.get_funding_rate(btc_usdt));
    ASSERT_TRUE(rate.has_value()) << rate.error().to_string();
    EXPECT_EQ(rate->funding_rate, 0.0001);
    EXPECT_EQ(rate->mark_price, 30001);
    EXPECT_EQ(rate->index_price, 29990);
    EXPECT_EQ(base::time::to_unix_millis(rate->next_funding_time), 1700006400000);
    EXPECT_EQ(rate->exchange, zv_core::Exchange::BybitLinear);

    auto positions = run(c.get_open_positions(btc_usdt, std::nullopt));
    ASSERT_TRUE(positions.has_value()) << positions.error().to_string();
    ASSERT_EQ(positions->size(), 1u);
    const zv_core::UnifiedPosition& p = (*positions)[0];
    EXPECT_EQ(p.symbol, btc_usdt);
    EXPECT_EQ(p.position_side, zv_core::PositionSide::OneWayLong);
    EXPECT_EQ(p.entry_price, 30000);
    EXPECT_EQ(p.initial_margin, 6000);
    EXPECT_EQ(p.liquidation_price, 27000);

    bybit.reply("/v5/market/tickers", bybit_ok(R"({"category":"linear","list":[]})"));
    EXPECT_FALSE(run(c.get_funding_rate(btc_usdt)).has_value());
}

TEST_F(BybitLinearClientTest, OpenOrdersFollowFullPagesAndStopOnAShortPageOrAnEmptyCursor) {
    const Client& c = client();
    bybit.route("/v5/order/realtime", [](const RecordedRequest& request) {
        if (request.target.find("cursor=c2") != std::string::npos) return MockReply::text(200, order_page(20, 1, "c3"));
        return MockReply::text(200, order_page(0, 20, "c2"));
    });
    const zv_core::ExtraParams usdt{{"settleCoin", "USDT"}};
    auto orders = run(c.get_open_orders(std::nullopt, usdt));
    ASSERT_TRUE(orders.has_value()) << orders.error().to_string();
    ASSERT_EQ(orders->size(), 21u);
    EXPECT_EQ((*orders)[0].exchange_order_id.value, "o0");
    EXPECT_EQ((*orders)[20].exchange_order_id.value, "o20");
    EXPECT_EQ((*orders)[20].orig->list.size(), 21u) << "every order keeps the whole listing";
    auto requests = bybit.requests_to("/v5/order/realtime");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(korvane_test::target_query(requests[0].target), "category=linear&settleCoin=USDT");
    EXPECT_EQ(korvane_test::target_query(requests[1].target), "category=linear&cursor=c2&settleCoin=USDT");

    // A caller that names a page gets that page alone.
    orders = run(c.get_open_orders(std::nullopt, zv_core::ExtraParams{{"cursor", "start"}, {"settleCoin", "USDT"}}));
    ASSERT_TRUE(orders.has_value()) << orders.error().to_string();
    EXPECT_EQ(orders->size(), 20u);
    requests = bybit.requests_to("/v5/order/realtime");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(korvane_test::target_query(requests[2].target), "category=linear&cursor=start&settleCoin=USDT");

    bybit.reply("/v5/order/realtime", order_page(0, 20, ""));
    EXPECT_EQ(run(c.get_open_orders(std::nullopt, usdt))->size(), 20u);
    EXPECT_EQ(sent_to("/v5/order/realtime"), 4u) << "a full page without a cursor ends the listing";

    bybit.reply("/v5/order/realtime", order_page(0, 2, "again"));
    // The same two orders on both pages: each is listed once.
    EXPECT_EQ(run(c.get_open_orders(std::nullopt, zv_core::ExtraParams{{"limit", "2"}, {"settleCoin", "USDT"}}))->size(),
              2u);
    EXPECT_EQ(sent_to("/v5/order/realtime"), 6u) << "a cursor already followed ends the listing";

    bybit.reply("/v5/order/realtime", bybit_ok(R"({"nextPageCursor":"","category":"Linear","list":[]})"));
    EXPECT_EQ(run(c.get_open_orders(std::nullopt, usdt)).error().to_string(), "Unknown category: Linear");
}

TEST_F(BybitLinearClientTest, ListsWithoutASymbolAskEachSettleCoinAndMergeTheAnswers) {
    // Bybit refuses a linear list that names no symbol, base coin or settle coin (the mock too).
    const Client& c = client();
    bybit.route("/v5/order/realtime", [](const RecordedRequest& request) {
        const std::string coin = korvane_test::query_value(korvane_test::target_query(request.target), "settleCoin");
        return MockReply::text(200, coin == "USDT" ? order_page(0, 2, "") : order_page(7, 1, ""));
    });
    auto orders = run(c.get_open_orders(std::nullopt, std::nullopt));
    ASSERT_TRUE(orders.has_value()) << orders.error().to_string();
    ASSERT_EQ(orders->size(), 3u);
    EXPECT_EQ((*orders)[2].exchange_order_id.value, "o7");
    auto listed = bybit.requests_to("/v5/order/realtime");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(korvane_test::target_query(listed[0].target), "category=linear&settleCoin=USDT");
    EXPECT_EQ(korvane_test::target_query(listed[1].target), "category=linear&settleCoin=USDC");

    bybit.reply("/v5/position/list", bybit_ok(R"({"nextPageCursor":"","category":"linear","list":[]})"));
    auto no_positions = run(c.get_open_positions(std::nullopt, zv_core::ExtraParams{{"baseCoin", "BTC"}}));
    ASSERT_TRUE(no_positions.has_value()) << no_positions.error().to_string();
    auto positions = bybit.requests_to("/v5/position/list");
    ASSERT_EQ(positions.size(), 2u) << "a base coin does not name a position list";
    EXPECT_EQ(korvane_test::target_query(positions[0].target), "baseCoin=BTC&category=linear&settleCoin=USDT");
    EXPECT_EQ(korvane_test::target_query(positions[1].target), "baseCoin=BTC&category=linear&settleCoin=USDC");

    // One coin's failure fails the call.
    bybit.route("/v5/order/realtime", [](const RecordedRequest& request) {
        const std::string coin = korvane_test::query_value(korvane_test::target_query(request.target), "settleCoin");
        return MockReply::text(200, coin == "USDT" ? order_page(0, 2, "") : bybit_error(10005, "Permission denied, please check your API key permissions."));
    });
    auto failed = run(c.get_open_orders(std::nullopt, std::nullopt));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().exchange_error()->code, 10005);
    EXPECT_TRUE(bybit.signature_failures().empty()) << fmt::format("{}", fmt::join(bybit.signature_failures(), "; "));
}

TEST_F(BybitLinearClientTest, PositionsFollowEveryPageUpToTheLast) {
    // A page's positions: `symbol`'s first, then P1USDT, P2USDT, ... (one position a symbol).
    std::vector<std::string> instruments{
        korvane_test::bybit_linear_instrument("BTCUSDT", "BTC", "USDT", "0.001", "100", "0.1"),
        korvane_test::bybit_linear_instrument("ETHUSDT", "ETH", "USDT", "0.01", "1000", "0.01")};
    for (int i = 1; i < 20; ++i)
        instruments.push_back(korvane_test::bybit_linear_instrument(fmt::format("P{}USDT", i), fmt::format("P{}", i),
                                                                    "USDT", "0.01", "1000", "0.01"));
    bybit.serve_instruments("linear", {fmt::format("{}", fmt::join(instruments, ","))});
    const Client& c = client();
    const auto page = [](int count, std::string_view first, std::string_view cursor) {
        std::string list;
        for (int i = 0; i < count; ++i) {
            const std::string symbol = i == 0 ? std::string(first) : fmt::format("P{}USDT", i);
            list += fmt::format(
                R"({}{{"positionIdx":0,"tradeMode":0,"riskId":1,"riskLimitValue":"2000000","symbol":"{}","side":"Buy",)"
                R"("size":"{}","markPrice":"30100","avgPrice":"30000","leverage":"10","positionValue":"60000",)"
                R"("positionIM":"6000","positionMM":"300","takeProfit":"","stopLoss":"","trailingStop":"0",)"
                R"("unrealisedPnl":"200","cumRealisedPnl":"-5","createdTime":"1700000000000",)"
                R"("updatedTime":"1700000000500","tpslMode":"Full","liqPrice":"27000","bustPrice":"26900"}})",
                i ? "," : "", symbol, i + 1);
        }
        return MockReply::text(
            200, bybit_ok(fmt::format(R"({{"nextPageCursor":"{}","category":"linear","list":[{}]}})", cursor, list)));
    };
    const auto queries_since = [&](std::size_t first) {
        std::vector<std::string> out;
        const auto requests = bybit.requests_to("/v5/position/list");
        for (std::size_t i = first; i < requests.size(); ++i) out.push_back(korvane_test::target_query(requests[i].target));
        return out;
    };
    struct Case {
        const char* name;
        std::function<MockReply(const RecordedRequest&)> answer;
        std::optional<zv_core::ExtraParams> extra;
        std::size_t positions;
        CurrencyPair last;
        std::vector<std::string> queries;
    };
    const Case cases[] = {
        {"a short page ends the listing",
         [&](const RecordedRequest& r) {
             return r.target.find("cursor=p2") != std::string::npos ? page(1, "ETHUSDT", "p3") : page(20, "BTCUSDT", "p2");
         },
         zv_core::ExtraParams{{"settleCoin", "USDT"}}, 21, CurrencyPair("ETH", "USDT"),
         {"category=linear&settleCoin=USDT", "category=linear&cursor=p2&settleCoin=USDT"}},
        {"a full page without a cursor ends it", [&](const RecordedRequest&) { return page(20, "BTCUSDT", ""); },
         zv_core::ExtraParams{{"settleCoin", "USDT"}}, 20, CurrencyPair("P19", "USDT"),
         {"category=linear&settleCoin=USDT"}},
        // The same positions on both pages: each is listed once.
        {"the caller's limit is the page size and a cursor is followed once",
         [&](const RecordedRequest&) { return page(2, "BTCUSDT", "again"); },
         zv_core::ExtraParams{{"limit", "2"}, {"settleCoin", "USDT"}}, 2, CurrencyPair("P1", "USDT"),
         {"category=linear&limit=2&settleCoin=USDT", "category=linear&cursor=again&limit=2&settleCoin=USDT"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const std::size_t before = sent_to("/v5/position/list");
        bybit.route("/v5/position/list", row.answer);
        auto positions = run(c.get_open_positions(std::nullopt, row.extra));
        ASSERT_TRUE(positions.has_value()) << positions.error().to_string();
        ASSERT_EQ(positions->size(), row.positions);
        EXPECT_EQ(positions->back().symbol, row.last);
        EXPECT_EQ(queries_since(before), row.queries);
    }

    // A later page that fails fails the call: no partial list.
    bybit.route("/v5/position/list", [&](const RecordedRequest& r) {
        return r.target.find("cursor=p2") != std::string::npos ? MockReply::text(200, bybit_error(10001, "cursor invalid"))
                                                               : page(20, "BTCUSDT", "p2");
    });
    auto failed = run(c.get_open_positions(std::nullopt, std::nullopt));
    ASSERT_FALSE(failed.has_value());
    ASSERT_NE(failed.error().exchange_error(), nullptr);
    EXPECT_EQ(failed.error().exchange_error()->message, "cursor invalid");
    EXPECT_TRUE(bybit.signature_failures().empty());
}

// ---- refusals -----------------------------------------------------------------------------------

TEST_F(BybitLinearClientTest, ExchangeErrorsKeepTheirKindAndCode) {
    client();
    UnifiedClient unified(std::move(*built.client));
    built.client.reset();
    const Client& c = unified.inner();
    struct Row {
        long code;
        ExchangeErrorType::Kind kind;
    };
    const Row rows[] = {{10003, ExchangeErrorType::Authentication},   {110007, ExchangeErrorType::InsufficientFunds},
                        {110001, ExchangeErrorType::InvalidOrder},     {10006, ExchangeErrorType::RateLimit},
                        {99999, ExchangeErrorType::Unknown}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        bybit.route("/v5/order/cancel", [code = row.code](const RecordedRequest&) {
            MockReply reply = MockReply::text(200, bybit_error(code, "refused"));
            reply.headers.emplace_back("X-Bapi-Limit-Reset-Timestamp", "1");
            return reply;
        });
        zv_core::CancelOrderRequest cancel;
        cancel.currency_pair = btc_usdt;
        auto result = run(c.cancel_order(cancel));
        ASSERT_FALSE(result.has_value());
        const zv_core::ExchangeError* error = result.error().exchange_error();
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->error_type.kind(), row.kind);
        // Every kind keeps Bybit's reason and code, a rate limit included.
        EXPECT_EQ(error->code, row.code);
        EXPECT_EQ(error->message, "refused");
        // Behind the unified interface: the same error, kind and code, with the same text.
        auto through = run(unified.cancel_order(cancel));
        ASSERT_FALSE(through.has_value());
        ASSERT_NE(through.error().exchange_error(), nullptr);
        EXPECT_EQ(*through.error().exchange_error(), *error);
        EXPECT_EQ(through.error().to_string(),
                  "An error occurred while calling the exchange's rest API: " + result.error().to_string());
    }
    bybit.reply("/v5/order/cancel", bybit_ok(R"({"orderId":"1"})"));
    zv_core::CancelOrderRequest cancel;
    cancel.currency_pair = btc_usdt;
    auto unreadable = run(c.cancel_order(cancel));
    ASSERT_NE(unreadable.error().exchange_error(), nullptr);
    EXPECT_EQ(unreadable.error().exchange_error()->error_type.kind(), ExchangeErrorType::ParsingError);
    EXPECT_EQ(unreadable.error().exchange_error()->message.rfind("Unable to parse order: missing field `orderLinkId`", 0), 0u);
}

TEST_F(BybitLinearClientTest, ArgumentChecksRefuseBeforeAnythingIsSent) {
    const Client& c = client();
    auto order = [](auto change) {
        auto r = limit_buy(0.5, 27000.5);
        change(r);
        return r;
    };
    zv_core::CancelOrderRequest no_pair;
    zv_core::ReplaceOrderRequest amend_unknown;
    amend_unknown.currency_pair = CurrencyPair("DOGE", "USDT");
    amend_unknown.quantity = 1;

    struct Row {
        std::string name;
        std::function<boost::asio::awaitable<std::string>(const Client&)> call;
        std::string error;
    };
    const auto place = [](zv_core::OrderRequest r) {
        return [r](const Client& c) { return error_text(c.place_order(r)); };
    };
    const auto balance = [](std::optional<zv_core::ExtraParams> p) {
        return [p](const Client& c) { return error_text(c.get_account_balance(std::nullopt, p)); };
    };
    const auto open_orders = [](zv_core::ExtraParams p) {
        return [p](const Client& c) { return error_text(c.get_open_orders(std::nullopt, p)); };
    };
    const std::vector<Row> rows = {
        {"below the minimum", place(order([](auto& r) { r.quantity = 0.0009; })),
         "The quantity is invalid: 0.0009, quantity must be within: 0.001, and: 100.0"},
        {"above the maximum", place(order([](auto& r) { r.quantity = 100.5; })),
         "The quantity is invalid: 100.5, quantity must be within: 0.001, and: 100.0"},
        {"tiny quantity in debug form", place(order([](auto& r) { r.quantity = 0.00001; })),
         "The quantity is invalid: 1e-5, quantity must be within: 0.001, and: 100.0"},
        {"unknown pair", place(order([](auto& r) { r.currency_pair = CurrencyPair("DOGE", "USDT"); })),
         "This currency pair is invalid: CurrencyPair { base: \"DOGE\", quote: \"USDT\" }"},
        {"maker-only type", place(order([](auto& r) { r.order_type = OrderType::limit_maker(); })),
         "Invalid order type: LimitMaker"},
        {"maker-only type of an unknown pair", place(order([](auto& r) {
             r.order_type = OrderType::limit_maker();
             r.currency_pair = CurrencyPair("DOGE", "USDT");
         })),
         "Invalid order type: LimitMaker"},
        {"trigger direction 3", place(order([](auto& r) { r.extra_params = zv_core::ExtraParams{{"triggerDirection", "3"}}; })),
         "Unable to parse triggerDirection value: 3, error: value must be 1 or 2"},
        {"trigger direction x", place(order([](auto& r) { r.extra_params = zv_core::ExtraParams{{"triggerDirection", "x"}}; })),
         "Unable to parse triggerDirection value: x, error: invalid digit found in string"},
        {"closeOnTrigger True", place(order([](auto& r) { r.extra_params = zv_core::ExtraParams{{"closeOnTrigger", "True"}}; })),
         "Unable to parse closeOnTrigger value: True, error: provided string was not `true` or `false`"},
        {"cancel without pair", [no_pair](const Client& c) { return error_text(c.cancel_order(no_pair)); },
         "Symbol is required!"},
        {"batch stops at its bad entry",
         [](const Client& c) {
             return error_text(c.place_batch_order({limit_buy(0.5, 1), limit_buy(1000, 1), limit_buy(0.5, 1)}));
         },
         "The quantity is invalid: 1000.0, quantity must be within: 0.001, and: 100.0"},
        {"amend unknown pair", [amend_unknown](const Client& c) { return error_text(c.replace_order(amend_unknown)); },
         "This currency pair is invalid: CurrencyPair { base: \"DOGE\", quote: \"USDT\" }"},
        {"balance without account type", balance(zv_core::ExtraParams{{"accountType", "UNIFIED"}}), "Account type is required!"},
        {"balance without parameters", balance(std::nullopt), "Account type is required!"},
        {"balance of a spot account", balance(zv_core::ExtraParams{{"account_type", "SPOT"}}),
         "Invalid account type, only UNIFIED or CONTRACT are valid!"},
        {"limit 0", open_orders({{"limit", "0"}}), "Invalid limit request params input, must within 1 to 50!"},
        {"limit 51", open_orders({{"limit", "51"}}), "Invalid limit request params input, must within 1 to 50!"},
        {"limit 300", open_orders({{"limit", "300"}}),
         "Unable to parse limit value: \"300\", error: number too large to fit in target type"},
        {"limit abc", open_orders({{"limit", "abc"}}), "Unable to parse limit value: \"abc\", error: invalid digit found in string"},
        {"openOnly 3", open_orders({{"openOnly", "3"}}), "Invalid openOnly request params input, only 0,1,2 are valid!"},
    };
    const std::size_t sent_before = bybit.requests().size();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(run(row.call(c)), row.error);
    }
    EXPECT_EQ(bybit.requests().size(), sent_before);
}

// ---- the registry's row -------------------------------------------------------------------------

TEST_F(BybitLinearClientTest, TheRegistryBuildsTheLinearClientFromCredentials) {
    setenv("KORVANE_CONNECT_TO", bybit.server().connect_to("api.bybit.com").c_str(), 1);
    auto credentials = zv_core::ExchangeCredentials::create(zv_core::Exchange::BybitLinear, Environment::Mainnet,
                                                            "test-key", "test-secret", "");
    auto built_client = runner.run(zv_exchanges::client::get_unified_symbol_info(credentials, cache));
    unsetenv("KORVANE_CONNECT_TO");
    ASSERT_TRUE(built_client.has_value()) << built_client.error().to_string();
    const auto& unified = **built_client;
    EXPECT_EQ(unified.exchange(), zv_core::Exchange::BybitLinear);
    EXPECT_EQ(unified.client_id(), "bybit-linear_v5");
    auto symbols = run(unified.get_symbol_info(btc_usdt, std::nullopt));
    ASSERT_TRUE(symbols.has_value());
    EXPECT_EQ(symbols->at("BTCUSDT").min_qty, 0.001);
    EXPECT_TRUE(bybit.signature_failures().empty());
}

}  // namespace

// A placement answered past the REST time-out or with a 5xx is looked up by its client id (GET
// /v5/order/realtime, its open orders, then its recent closed ones with openOnly 1, then GET
// /v5/order/history): found, it is placed; else its fate is unknown, the client id named. Never
// the plain time-out.
TEST_F(BybitLinearClientTest, APlacementOfUnknownFateIsLookedUpByItsClientId) {
    auto short_wait = options();
    short_wait.request_timeout = std::chrono::milliseconds(300);
    built = runner.run(build(Environment::Mainnet, cache, short_wait));
    ASSERT_EQ(built.error, "");
    UnifiedClient unified(std::move(*built.client));
    built.client.reset();
    struct Row {
        const char* what;
        MockReply placement;
        bool held;  // whether Bybit holds an order under the client id
        bool placed;
    };
    MockReply late = MockReply::text(200, bybit_ok(R"({"orderId":"o7","orderLinkId":"c7"})"));
    late.delay = std::chrono::milliseconds(1500);
    const std::vector<Row> rows = {
        {"an answer past the time-out, the order held", late, true, true},
        {"an answer past the time-out, nothing held", late, false, false},
        {"a 502, the order held", MockReply::text(502, "bad gateway"), true, true},
        {"a 503, nothing held", MockReply::text(503, "unavailable"), false, false},
    };
    // Each placement under a client id of its own, its order "o<n>" under "c<n>".
    int n = -3;
    for (const Row& row : rows) {
        n += 10;
        const std::string client_id = fmt::format("c{}", n);
        bybit.route("/v5/order/create", [&](const RecordedRequest&) { return row.placement; });
        // The order held was created once the placement reached Bybit: after it was sent.
        bybit.route("/v5/order/realtime", [&](const RecordedRequest&) {
            if (!row.held) return MockReply::text(200, order_page(n, 0, ""));
            std::string page = order_page(n, 1, "");
            const std::string_view created = R"("createdTime":"1700000000000")";
            page.replace(page.find(created), created.size(),
                         fmt::format(R"("createdTime":"{}")", base::time::to_unix_millis(base::time::now())));
            return MockReply::text(200, page);
        });
        bybit.route("/v5/order/history", [&](const RecordedRequest&) { return MockReply::text(200, order_page(n, 0, "")); });
        const std::size_t before = bybit.requests().size();
        zv_core::OrderRequest request = limit_buy(0.5, 27000);
        request.client_order_id = zv_core::ClientOrderId(client_id);
        auto placed = run(unified.place_order(request));
        std::vector<std::string> look_ups;
        const auto requests = bybit.requests();
        for (std::size_t i = before; i < requests.size(); ++i)
            if (requests[i].method == "GET") look_ups.push_back(requests[i].target);
        std::vector<std::string> expected{"/v5/order/realtime?category=linear&orderLinkId=" + client_id + "&symbol=BTCUSDT"};
        if (!row.held)
            expected.insert(expected.end(),
                            {"/v5/order/realtime?category=linear&openOnly=1&orderLinkId=" + client_id + "&symbol=BTCUSDT",
                             "/v5/order/history?category=linear&orderLinkId=" + client_id + "&symbol=BTCUSDT"});
        EXPECT_EQ(look_ups, expected) << row.what;
        if (row.placed) {
            ASSERT_TRUE(placed) << row.what << ": " << placed.error().to_string();
            EXPECT_EQ(placed->exchange_order_id.value, fmt::format("o{}", n)) << row.what;
            EXPECT_EQ(placed->client_order_id.value, client_id) << row.what;
            continue;
        }
        ASSERT_FALSE(placed) << row.what;
        ASSERT_NE(placed.error().exchange_error(), nullptr) << row.what;
        EXPECT_EQ(placed.error().exchange_error()->error_type.kind(), ExchangeErrorType::FateUnknown) << row.what;
        EXPECT_NE(placed.error().to_string().find("fate unknown: the order with client id \"" + client_id + "\""),
                  std::string::npos)
            << row.what << ": " << placed.error().to_string();
    }
    EXPECT_TRUE(bybit.signature_failures().empty());
}

// An order's latest update is looked up by its client id as a placement of unknown fate is: GET
// /v5/order/realtime (its open orders, then its recent closed ones with openOnly 1), then GET
// /v5/order/history, up to the first that holds it; the record found is the update Bybit's
// order stream pushes, its filled quantity in the base coin. None found, or a failed read, fails
// naming the client id.
TEST_F(BybitLinearClientTest, AnOrdersLatestUpdateIsLookedUpByItsClientId) {
    UnifiedClient unified(std::move(*try_build().client));
    enum class Held { Open, Closed, History, Nowhere, ReadFails };
    struct Row {
        const char* what;
        Held held;
        const char* status;
        const char* filled;
        zv_core::OrderStatus expected;
        double expected_filled;
    };
    const std::vector<Row> rows = {
        {"resting, part filled", Held::Open, "PartiallyFilled", "0.2", zv_core::OrderStatus::PartiallyFilled, 0.2},
        {"filled at once", Held::Closed, "Filled", "0.5", zv_core::OrderStatus::Filled, 0.5},
        {"cancelled part filled, in the history alone", Held::History, "PartiallyFilledCanceled", "0.1",
         zv_core::OrderStatus::PartiallyFilledCancelled, 0.1},
        {"held nowhere", Held::Nowhere, "", "", zv_core::OrderStatus::Created, 0},
        {"a refused read", Held::ReadFails, "", "", zv_core::OrderStatus::Created, 0},
    };
    int n = 0;
    for (const Row& row : rows) {
        n += 10;
        const std::string client_id = fmt::format("c{}", n);
        std::string held_page = order_page(n, 1, "");
        for (const auto& [from, to] : {std::pair<std::string, std::string>{R"("orderStatus":"New")",
                                                                           fmt::format(R"("orderStatus":"{}")", row.status)},
                                       {R"("cumExecQty":"0")", fmt::format(R"("cumExecQty":"{}")", row.filled)},
                                       {R"("leavesQty":"0.5")", R"("leavesQty":"0")"}})
            held_page.replace(held_page.find(from), from.size(), to);
        const auto answer = [&](Held here) {
            if (row.held == Held::ReadFails)
                return MockReply::text(200, bybit_error(10005, "Permission denied, please check your API key permissions."));
            return MockReply::text(200, row.held == here ? held_page : order_page(n, 0, ""));
        };
        bybit.route("/v5/order/realtime", [&](const RecordedRequest& r) {
            return answer(r.target.find("openOnly=1") != std::string::npos ? Held::Closed : Held::Open);
        });
        bybit.route("/v5/order/history", [&](const RecordedRequest&) { return answer(Held::History); });
        const std::size_t before = bybit.requests().size();
        auto update = run(unified.get_order_update(btc_usdt, client_id));
        std::vector<std::string> look_ups;
        const auto requests = bybit.requests();
        for (std::size_t i = before; i < requests.size(); ++i) look_ups.push_back(requests[i].method + " " + requests[i].target);
        const std::vector<std::string> every{
            "GET /v5/order/realtime?category=linear&orderLinkId=" + client_id + "&symbol=BTCUSDT",
            "GET /v5/order/realtime?category=linear&openOnly=1&orderLinkId=" + client_id + "&symbol=BTCUSDT",
            "GET /v5/order/history?category=linear&orderLinkId=" + client_id + "&symbol=BTCUSDT"};
        const std::size_t asked = row.held == Held::Open || row.held == Held::ReadFails ? 1
                                  : row.held == Held::Closed                            ? 2
                                                                                        : 3;
        EXPECT_EQ(look_ups, std::vector<std::string>(every.begin(), every.begin() + asked)) << row.what;
        if (row.held == Held::Nowhere || row.held == Held::ReadFails) {
            ASSERT_FALSE(update) << row.what;
            const std::string said = update.error().to_string();
            EXPECT_NE(said.find(row.held == Held::Nowhere ? "no order was found under client id \"" + client_id + "\""
                                                          : "the look-up of the order with client id \"" + client_id +
                                                                "\" failed"),
                      std::string::npos)
                << row.what << ": " << said;
            continue;
        }
        ASSERT_TRUE(update) << row.what << ": " << update.error().to_string();
        EXPECT_EQ(update->status, row.expected) << row.what;
        EXPECT_DOUBLE_EQ(update->filled_size, row.expected_filled) << row.what;
        EXPECT_DOUBLE_EQ(update->size, 0.5) << row.what;
        EXPECT_DOUBLE_EQ(update->remain_size, 0.5 - row.expected_filled) << row.what;
        EXPECT_EQ(update->client_order_id, client_id) << row.what;
        EXPECT_EQ(update->exchange_order_id, fmt::format("o{}", n)) << row.what;
        EXPECT_EQ(update->symbol, btc_usdt) << row.what;
        EXPECT_EQ(update->exchange, zv_core::Exchange::BybitLinear) << row.what;
        EXPECT_EQ(update->side, OrderSide::Buy) << row.what;
        EXPECT_EQ(update->order_type, OrderType::limit()) << row.what;
        EXPECT_DOUBLE_EQ(update->price, 27000) << row.what;
    }
    EXPECT_TRUE(bybit.signature_failures().empty());
}
