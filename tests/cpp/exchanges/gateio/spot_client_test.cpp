// The Gate.io spot and spot-margin clients against the local Gate.io mock.
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include "support/connector_test.hpp"
#include "exchanges/gateio/cancel_all_answers.hpp"

#include "base/json/json.hpp"
#include "exchanges/registry/dispatch.hpp"
#include "exchanges/gateio/spot/rest/client.hpp"
#include "exchanges/gateio/spotmargin/rest/client.hpp"
#include "support/async_test.hpp"
#include "support/gateio_mock.hpp"
#include "support/tls_test_ca.hpp"
#include "support/refused_entry.hpp"

namespace {

using korvane_test::GateIoMock;
using korvane_test::gateio_query;
using zv_core::CurrencyPair;
using zv_core::Environment;
using zv_core::ExchangeErrorType;
using zv_core::OrderSide;
using zv_core::OrderType;
using Query = std::map<std::string, std::string>;

std::string canonical(std::string_view json) {
    auto parsed = base::json::parse(json);
    return parsed ? base::json::write(base::json::sorted(*parsed)) : "unparsable: " + std::string(json);
}

constexpr std::string_view pairs_json =
    R"([{"id":"BTC_USDT","base":"BTC","quote":"USDT","fee":"0.2","min_base_amount":"0.0001","min_quote_amount":"3",)"
    R"("amount_precision":4,"precision":2,"trade_status":"tradable","sell_start":0,"buy_start":0},)"
    R"({"id":"ETH_USDT","base":"ETH","quote":"USDT","fee":"0.2","min_base_amount":"0.01","min_quote_amount":"3",)"
    R"("amount_precision":4,"precision":2,"trade_status":"tradable","sell_start":0,"buy_start":0}])";

std::string order_json(std::string_view id, std::string_view type, std::string_view side, std::string_view amount,
                       std::string_view price, std::string_view tif) {
    return fmt::format(
        R"({{"id":"{}","text":"t-abc","create_time":"1","update_time":"1","create_time_ms":1700000000123,)"
        R"("update_time_ms":1700000000456,"currency_pair":"BTC_USDT","status":"open",)"
        R"("type":"{}","account":"cross_margin","side":"{}","iceberg":"0","amount":"{}","price":"{}","time_in_force":"{}",)"
        R"("left":"0","filled_total":"0","fee":"0","fee_currency":"BTC","point_fee":"0","gt_fee":"0",)"
        R"("gt_discount":false,"rebated_fee":"0","rebated_fee_currency":"USDT"}})",
        id, type, side, amount, price, tif);
}

template <class T>
boost::asio::awaitable<std::optional<T>> wrap(boost::asio::awaitable<T> task) {
    co_return co_await std::move(task);
}

zv_core::OrderRequest order(std::string_view base, OrderSide side, OrderType type, double quantity, double price) {
    zv_core::OrderRequest request;
    request.currency_pair = CurrencyPair(base, "USDT");
    request.side = side;
    request.order_type = type;
    request.quantity = quantity;
    request.price = price;
    return request;
}

// Outside the fixture's template: g++ 12 cannot name the kinds inside one.
bool of_unknown_fate(const zv_core::ExchangeError& error) {
    return error.error_type.kind() == ExchangeErrorType::FateUnknown;
}

template <class Unified>
class GateIoSpotFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }

    void SetUp() override {
        gate.reply("GET", "/api/v4/spot/currency_pairs/", std::string(pairs_json));
        zv_core::client::rest::RestClientOptions options = connector_test::patient_rest_options();
        options.http.connect_to = gate.connect_to();
        auto made = *runner.run(wrap(Unified::Client::create("test-key", "test-secret", Environment::Mainnet,
                                                             std::nullopt, std::nullopt, cache, options)));
        ASSERT_TRUE(made.has_value()) << made.error().to_string();
        unified = std::make_unique<Unified>(std::move(*made));
    }

    void TearDown() override { EXPECT_TRUE(gate.signature_failures().empty()); }

    const typename Unified::Client& client() const { return unified->inner(); }

    /// The cancel-all of the market's pair, answered by each of the table's answers.
    void expect_every_cancel_all_verdict_read() {
        gateio_test::expect_every_verdict_read(
            [&](const std::string& body) { gate.reply("DELETE", "/api/v4/spot/orders", body); },
            [&] { return gateio_test::error_text(run(client().cancel_all_orders(CurrencyPair("BTC", "USDT"), std::nullopt))); });
    }

    template <class T>
    T run(boost::asio::awaitable<T> task) {
        return *runner.run(wrap(std::move(task)));
    }

    /// A placement Gate.io answers with a 5xx is looked up by its text on the cross-margin
    /// account, signed: found, it is placed under Gate.io's id; held nowhere (the mock's
    /// ORDER_NOT_FOUND), its fate is unknown, the text named.
    void expect_unknown_placements_looked_up() {
        const std::string look_up = "GET /api/v4/spot/orders/t-abc?account=cross_margin&currency_pair=BTC_USDT";
        // Held nowhere first: the mock answers that look-up itself.
        for (const bool held : {false, true}) {
            SCOPED_TRACE(held ? "held" : "held nowhere");
            gate.reply("POST", "/api/v4/spot/orders", R"({"label":"SERVER_ERROR","message":"Internal server error"})",
                       500);
            if (held)
                gate.reply("GET", "/api/v4/spot/orders/t-abc",
                           korvane_test::gateio_created_now(order_json("1041", "limit", "buy", "1", "30000", "gtc")));
            const std::size_t before = gate.requests().size();
            auto request = order("BTC", OrderSide::Buy, OrderType::limit(), 1, 30000);
            request.client_order_id = zv_core::ClientOrderId("t-abc");
            auto placed = run(unified->place_order(request));
            std::vector<std::string> look_ups;
            const auto sent = gate.requests();
            for (std::size_t i = before; i < sent.size(); ++i)
                if (sent[i].method == "GET") look_ups.push_back("GET " + sent[i].target);
            EXPECT_EQ(look_ups, std::vector<std::string>{look_up});
            if (held) {
                ASSERT_TRUE(placed) << placed.error().to_string();
                EXPECT_EQ(placed->exchange_order_id.value, "1041");
                EXPECT_EQ(placed->client_order_id.value, "t-abc");
                continue;
            }
            ASSERT_FALSE(placed);
            ASSERT_NE(placed.error().exchange_error(), nullptr);
            EXPECT_TRUE(of_unknown_fate(*placed.error().exchange_error())) << placed.error().to_string();
            EXPECT_NE(placed.error().to_string().find("fate unknown: the order with client id \"t-abc\""),
                      std::string::npos)
                << placed.error().to_string();
        }
    }

    korvane_test::AsyncRunner runner;
    GateIoMock gate{"test-key", "test-secret"};
    zv_exchanges::client::SharedCache cache = zv_exchanges::client::make_in_memory_cache(16);
    std::unique_ptr<Unified> unified;
};

using GateIoSpotClientTest = GateIoSpotFixture<zv_exchanges::gateio::spot::rest::UnifiedClient>;
using GateIoSpotMarginClientTest = GateIoSpotFixture<zv_exchanges::gateio::spotmargin::rest::UnifiedClient>;

TEST_F(GateIoSpotClientTest, BuildsFromTheCurrencyPairs) {
    EXPECT_EQ(client().client_id(), "gateio-spot");
    EXPECT_EQ(client().base_url(), "api.gateio.ws");
    auto symbols = run(client().get_symbol_info(CurrencyPair("BTC", "USDT"), std::nullopt));
    ASSERT_TRUE(symbols.has_value());
    const auto& btc = symbols->at("BTC_USDT");
    EXPECT_DOUBLE_EQ(btc.tick_size, 0.01);
    EXPECT_EQ(btc.quantity_precision, 4);
    EXPECT_EQ(btc.min_qty, 0.0001);
    EXPECT_EQ(btc.min_amount, 3);
    EXPECT_EQ(btc.exchange, zv_core::Exchange::GateIoSpot);
}

TEST_F(GateIoSpotClientTest, PlacesLimitAndMarketOrdersInTheAmountStep) {
    gate.reply("POST", "/api/v4/spot/orders", order_json("1", "limit", "buy", "0.12", "25", "gtc"), 201);
    auto limit = order("ETH", OrderSide::Buy, OrderType::limit(), 0.123, 25);
    limit.client_order_id = zv_core::ClientOrderId("t-abc");
    auto placed = run(client().place_order(limit));
    ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
    EXPECT_EQ(placed->exchange_order_id.value, "1");
    EXPECT_EQ(placed->order_type, OrderType::limit());
    EXPECT_EQ(placed->orig.members().size(), 25u);
    EXPECT_EQ(placed->orig.find("order_type")->string(), "Limit");
    EXPECT_EQ(placed->orig.find("type"), nullptr);
    EXPECT_EQ(placed->orig.find("side")->string(), "Buy");
    EXPECT_EQ(placed->orig.find("time_in_force")->string(), "GTC");
    EXPECT_TRUE(placed->orig.find("avg_deal_price")->is_null());
    ASSERT_TRUE(run(client().place_order(order("ETH", OrderSide::Buy, OrderType::market(), 0.123, 25))).has_value());
    ASSERT_TRUE(run(client().place_order(order("ETH", OrderSide::Buy, OrderType::market(), 1.1, 3))).has_value());
    auto sent = gate.requests_to("POST", "/api/v4/spot/orders");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(sent[2].body.find(R"("amount":"3.3")"), std::string::npos) << "1.1 x 3 exactly, not 3.3000000000000003: " << sent[2].body;
    EXPECT_EQ(canonical(sent[0].body),
              R"({"account":"cross_margin","amount":"0.12","currency_pair":"ETH_USDT","price":"25","side":"buy",)"
              R"("text":"t-abc","time_in_force":"gtc","type":"limit"})");
    EXPECT_EQ(canonical(sent[1].body),
              R"({"account":"cross_margin","amount":"3","currency_pair":"ETH_USDT","side":"buy","time_in_force":"ioc","type":"market"})");
}

TEST_F(GateIoSpotClientTest, RefusedOrdersSendNothing) {
    const std::size_t before = gate.requests().size();
    EXPECT_EQ(run(client().place_order(order("XRP", OrderSide::Buy, OrderType::limit(), 1, 1))).error().to_string(),
              R"(This currency pair is invalid: CurrencyPair { base: "XRP", quote: "USDT" })");
    EXPECT_EQ(run(client().place_order(order("ETH", OrderSide::Buy, OrderType::limit(), 0.001, 1))).error().to_string(),
              "The quantity is invalid: 0.001, quantity must be greater: 0.01");
    EXPECT_EQ(run(client().place_order(order("ETH", OrderSide::Buy, OrderType::limit(), 0.1, 1))).error().to_string(),
              "The quote amount is invalid: 0.1, quote amount must be greater: Some(3.0)");
    zv_core::CancelOrderRequest no_pair;
    no_pair.order_id = zv_core::ExchangeOrderId("1");
    EXPECT_EQ(run(client().cancel_order(no_pair)).error().to_string(), "Symbol is required!");
    EXPECT_EQ(run(client().cancel_batch_order({no_pair})).error().to_string(), "Symbol is required!");
    EXPECT_EQ(run(client().get_open_orders(std::nullopt, std::nullopt)).error().to_string(), "Symbol is required!");
    EXPECT_EQ(gate.requests().size(), before);
}

TEST_F(GateIoSpotClientTest, CancelsWithTheParametersInTheQueryAndNoBody) {
    gate.reply("DELETE", "/api/v4/spot/orders/12345", order_json("12345", "limit", "sell", "0.5", "30000", "poc"));
    zv_core::CancelOrderRequest request;
    request.currency_pair = CurrencyPair("BTC", "USDT");
    request.order_id = zv_core::ExchangeOrderId("12345");
    auto cancelled = run(client().cancel_order(request));
    ASSERT_TRUE(cancelled.has_value()) << cancelled.error().to_string();
    EXPECT_EQ(cancelled->side, OrderSide::Sell);
    EXPECT_EQ(cancelled->quantity, 0.5);
    auto sent = gate.requests_to("DELETE", "/api/v4/spot/orders/12345");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(gateio_query(sent[0].target), (Query{{"account", "cross_margin"}, {"currency_pair", "BTC_USDT"}}));
    EXPECT_EQ(sent[0].body, "");

    gate.reply("DELETE", "/api/v4/spot/orders", "[]");
    ASSERT_TRUE(run(client().cancel_all_orders(CurrencyPair("BTC", "USDT"), zv_core::ExtraParams{{"side", "buy"}, {"limit", "5"}}))
                    .has_value());
    EXPECT_EQ(gateio_query(gate.requests_to("DELETE", "/api/v4/spot/orders")[0].target),
              (Query{{"account", "cross_margin"}, {"currency_pair", "BTC_USDT"}, {"side", "buy"}}));
}

// Every order Gate.io did not cancel fails the cancel-all, named with Gate's message.
TEST_F(GateIoSpotClientTest, ACancelAllFailsNamingEachOrderGateDidNotCancel) { expect_every_cancel_all_verdict_read(); }

TEST_F(GateIoSpotMarginClientTest, ACancelAllFailsNamingEachOrderGateDidNotCancel) {
    expect_every_cancel_all_verdict_read();
}

TEST_F(GateIoSpotClientTest, AnAmendNamesThePriceAndAnAskedQuantitysAmountInItsBody) {
    gate.reply("PATCH", "/api/v4/spot/orders/12345", order_json("12345", "limit", "buy", "0.5", "30500", "gtc"));
    struct Case {
        std::string name;
        double quantity;
        std::string body;  // "" : refused, nothing sent
        std::string refusal;
    };
    const Case cases[] = {
        {"the price alone", 0, R"({"price":"30500"})", ""},
        {"a new quantity is sent as the amount", 7, R"({"amount":"7","price":"30500"})", ""},
        {"cut to the pair's amount step", 0.123456, R"({"amount":"0.1234","price":"30500"})", ""},
        {"below the amount step", 0.00005, "", "The quantity is invalid: 5e-5, quantity must be greater: 0.0001"},
        {"the pair's least amount", 0.0001, R"({"amount":"0.0001","price":"30500"})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zv_core::ReplaceOrderRequest request;
        request.currency_pair = CurrencyPair("BTC", "USDT");
        request.order_id = zv_core::ExchangeOrderId("12345");
        request.price = 30500;
        request.quantity = c.quantity;
        const std::size_t before = gate.requests().size();
        auto amended = run(client().replace_order(request));
        if (c.body.empty()) {
            ASSERT_FALSE(amended.has_value());
            EXPECT_EQ(amended.error().to_string(), c.refusal);
            EXPECT_EQ(gate.requests().size(), before);
            continue;
        }
        ASSERT_TRUE(amended.has_value()) << amended.error().to_string();
        const auto sent = gate.requests_to("PATCH", "/api/v4/spot/orders/12345").back();
        EXPECT_EQ(gateio_query(sent.target), (Query{{"account", "cross_margin"}, {"currency_pair", "BTC_USDT"}}));
        EXPECT_EQ(canonical(sent.body), c.body);
    }
}

TEST_F(GateIoSpotClientTest, BatchesPlaceAndCancelAndReportRefusedElements) {
    gate.reply("POST", "/api/v4/spot/batch_orders",
               "[" + order_json("1", "limit", "buy", "0.12", "25", "gtc").replace(1, 0, R"("succeeded":true,)") + "]");
    auto placed = run(unified->place_batch_order({order("BTC", OrderSide::Buy, OrderType::limit(), 0.12, 30000)}));
    ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
    EXPECT_EQ(canonical(gate.requests_to("POST", "/api/v4/spot/batch_orders")[0].body),
              R"([{"amount":"0.12","currency_pair":"BTC_USDT","price":"30000","side":"buy","time_in_force":"gtc","type":"limit"}])");

    // A partly refused batch returns every element: the placed order and the refused one, which
    // has no exchange id, its request's client id and pair, and Gate.io's reason in orig.
    gate.reply("POST", "/api/v4/spot/batch_orders",
               "[" + order_json("11", "limit", "buy", "0.12", "25", "gtc").replace(1, 0, R"("succeeded":true,)") +
                   R"(,{"succeeded":false,"label":"BALANCE_NOT_ENOUGH","message":"Not enough balance","text":"t-2"}])");
    zv_core::OrderRequest second = order("ETH", OrderSide::Sell, OrderType::limit(), 0.5, 2000);
    second.client_order_id = zv_core::ClientOrderId("t-2");
    auto partly = run(client().place_batch_order({order("BTC", OrderSide::Buy, OrderType::limit(), 0.12, 30000), second}));
    ASSERT_TRUE(partly.has_value()) << "order 11 was placed: " << partly.error().to_string();
    ASSERT_EQ(partly->size(), 2u);
    EXPECT_EQ((*partly)[0].exchange_order_id.value, "11");
    korvane_test::expect_refused_entry((*partly)[1], "t-2", "ETH_USDT", OrderSide::Sell, OrderType::limit());
    EXPECT_EQ(base::json::write((*partly)[1].orig),
              R"({"succeeded":false,"label":"BALANCE_NOT_ENOUGH","message":"Not enough balance","text":"t-2"})");

    gate.reply("POST", "/api/v4/spot/cancel_batch_orders",
               R"([{"currency_pair":"BTC_USDT","id":"1","succeeded":true,"label":"","message":"","account":""},)"
               R"({"currency_pair":"BTC_USDT","id":"2","succeeded":false,"label":"ORDER_NOT_FOUND","message":"x","account":""}])");
    zv_core::CancelOrderRequest one;
    one.currency_pair = CurrencyPair("BTC", "USDT");
    one.order_id = zv_core::ExchangeOrderId("1");
    zv_core::CancelOrderRequest two = one;
    two.order_id = zv_core::ClientOrderId("2");
    auto cancelled = run(client().cancel_batch_order({one, two}));
    ASSERT_TRUE(cancelled.has_value()) << "order 1 was cancelled: " << cancelled.error().to_string();
    ASSERT_EQ(cancelled->size(), 2u);
    EXPECT_EQ((*cancelled)[0].exchange_order_id.value, "1");
    EXPECT_EQ((*cancelled)[1].exchange_order_id.value, "") << "a refused outcome has no exchange id";
    EXPECT_EQ((*cancelled)[1].client_order_id.value, "2") << "the request's client id";
    EXPECT_EQ((*cancelled)[1].symbol, "BTC_USDT");
    EXPECT_EQ(base::json::write((*cancelled)[1].orig),
              R"({"currency_pair":"BTC_USDT","id":"2","succeeded":false,"label":"ORDER_NOT_FOUND","message":"x","account":""})");
    EXPECT_EQ(canonical(gate.requests_to("POST", "/api/v4/spot/cancel_batch_orders")[0].body),
              R"([{"currency_pair":"BTC_USDT","id":"1"},{"currency_pair":"BTC_USDT","id":"2"}])");

    // Odd outcomes never fail the batch: a refused one for a pair the client does not list, a
    // refused one without its pair, a taken one for an unlisted pair; each keeps its place.
    gate.reply("POST", "/api/v4/spot/cancel_batch_orders",
               R"([{"currency_pair":"FOO_USDT","id":"5","succeeded":false,"label":"INVALID_CURRENCY_PAIR","message":"y"},)"
               R"({"id":"6","succeeded":false,"label":"ORDER_NOT_FOUND","message":"z"},)"
               R"({"currency_pair":"BAR_USDT","id":"7","succeeded":true}])");
    zv_core::CancelOrderRequest foo{CurrencyPair("FOO", "USDT"), zv_core::ExchangeOrderId("5"), std::nullopt};
    zv_core::CancelOrderRequest six{CurrencyPair("BTC", "USDT"), zv_core::ClientOrderId("t-6"), std::nullopt};
    zv_core::CancelOrderRequest bar{CurrencyPair("BAR", "USDT"), zv_core::ExchangeOrderId("7"), std::nullopt};
    auto odd = run(client().cancel_batch_order({foo, six, bar}));
    ASSERT_TRUE(odd.has_value()) << "order 7 was cancelled: " << odd.error().to_string();
    ASSERT_EQ(odd->size(), 3u);
    EXPECT_EQ((*odd)[0].exchange_order_id.value, "");
    EXPECT_EQ((*odd)[0].client_order_id.value, "");
    EXPECT_EQ((*odd)[0].symbol, "FOO_USDT");
    EXPECT_EQ(base::json::write((*odd)[0].orig),
              R"({"currency_pair":"FOO_USDT","id":"5","succeeded":false,"label":"INVALID_CURRENCY_PAIR","message":"y"})");
    EXPECT_EQ((*odd)[1].exchange_order_id.value, "");
    EXPECT_EQ((*odd)[1].client_order_id.value, "t-6");
    EXPECT_EQ((*odd)[1].symbol, "BTC_USDT");
    EXPECT_EQ(base::json::write((*odd)[1].orig), R"({"id":"6","succeeded":false,"label":"ORDER_NOT_FOUND","message":"z"})");
    EXPECT_EQ((*odd)[2].exchange_order_id.value, "7");
    EXPECT_EQ((*odd)[2].symbol, "BAR_USDT");

    gate.reply("POST", "/api/v4/spot/cancel_batch_orders",
               R"([{"currency_pair":"BTC_USDT","id":"1","succeeded":true,"text":"t-1"}])");
    auto done = run(unified->cancel_batch_order({one}));
    ASSERT_TRUE(done.has_value()) << done.error().to_string();
    ASSERT_EQ(done->size(), 1u);
    EXPECT_EQ(base::json::write((*done)[0].orig),
              R"({"account":"","currency_pair":"BTC_USDT","id":"1","label":"","message":"","succeeded":true})");
    // A cancelled element that does not read as its record is still taken: its id, itself as orig.
    gate.reply("POST", "/api/v4/spot/cancel_batch_orders", R"([{"currency_pair":"BTC_USDT","id":1,"succeeded":true}])");
    auto unreadable = run(client().cancel_batch_order({one}));
    ASSERT_TRUE(unreadable.has_value()) << unreadable.error().to_string();
    ASSERT_EQ(unreadable->size(), 1u);
    EXPECT_EQ((*unreadable)[0].exchange_order_id.value, "1");
    EXPECT_EQ(base::json::write((*unreadable)[0].orig), R"({"currency_pair":"BTC_USDT","id":1,"succeeded":true})");
}

TEST_F(GateIoSpotClientTest, ReadsOpenOrdersBalancesAndTheBook) {
    gate.reply("GET", "/api/v4/spot/orders",
               "[" + order_json("1", "market", "buy", "100", "25", "ioc") + "," +
                   order_json("2", "market", "buy", "100", "0", "ioc") + "]");
    auto orders = run(client().get_open_orders(CurrencyPair("BTC", "USDT"), zv_core::ExtraParams{{"limit", "100"}, {"account", "spot"}}));
    ASSERT_TRUE(orders.has_value()) << orders.error().to_string();
    ASSERT_EQ(orders->size(), 2u);
    EXPECT_EQ((*orders)[0].quantity, 4.0) << "a market buy's amount is quote currency";
    EXPECT_EQ((*orders)[1].quantity, std::nullopt) << "no price, no quantity";
    EXPECT_EQ(gateio_query(gate.requests_to("GET", "/api/v4/spot/orders")[0].target),
              (Query{{"account", "cross_margin"}, {"currency_pair", "BTC_USDT"}, {"limit", "100"}, {"status", "open"}}));

    gate.reply("GET", "/api/v4/margin/cross/accounts",
               korvane_test::gateio_cross_margin_account(R"({"USDT":)" + korvane_test::gateio_margin_balance("10", "2") + "}"));
    auto balances = run(client().get_account_balance(std::nullopt, std::nullopt));
    ASSERT_TRUE(balances.has_value()) << balances.error().to_string();
    EXPECT_EQ(*balances, (std::vector<zv_core::UnifiedBalance>{{zv_core::Exchange::GateIoSpot, "USDT", 12, 10, 1, 11.5, 0.5}}));

    gate.reply("GET", "/api/v4/spot/order_book",
               R"({"id":123,"current":1,"update":1,"asks":[["30001.5","0.1"]],"bids":[["30000","0.25"],["29999","1"]]})");
    auto book = run(client().get_order_book_snapshot(CurrencyPair("BTC", "USDT"), std::nullopt));
    ASSERT_TRUE(book.has_value()) << book.error().to_string();
    EXPECT_EQ(book->update_id, 123u);
    ASSERT_EQ(book->bids.size(), 2u);
    EXPECT_EQ(book->bids[0].quantity, 0.25);
    EXPECT_EQ(book->asks[0].price, 30001.5);
    EXPECT_EQ(gateio_query(gate.requests_to("GET", "/api/v4/spot/order_book")[0].target),
              (Query{{"currency_pair", "BTC_USDT"}, {"limit", "100"}, {"with_id", "true"}}));
}

TEST_F(GateIoSpotClientTest, ErrorBodiesMapByTheSpotTableAndMissingOperationsAreRefused) {
    gate.reply("POST", "/api/v4/spot/orders", R"({"label":"BALANCE_NOT_ENOUGH","message":"x"})", 400);
    auto failed = run(client().place_order(order("BTC", OrderSide::Buy, OrderType::limit(), 0.1, 30000)));
    ASSERT_FALSE(failed.has_value());
    ASSERT_NE(failed.error().exchange_error(), nullptr);
    EXPECT_EQ(failed.error().exchange_error()->error_type.kind(), ExchangeErrorType::InsufficientFunds);
    EXPECT_EQ(failed.error().exchange_error()->message, "BALANCE_NOT_ENOUGH");

    const std::size_t before = gate.requests().size();
    const std::string prefix = "An error occurred while calling the exchange's rest API: ";
    EXPECT_EQ(run(unified->get_open_positions(std::nullopt, std::nullopt)).error().to_string(),
              prefix + "Rest API does not support get open positions!");
    EXPECT_EQ(run(unified->get_funding_rate(CurrencyPair("BTC", "USDT"))).error().to_string(),
              prefix + "GateIoSpot has yet to implement get_funding_rate");
    EXPECT_EQ(run(unified->replace_batch_order({})).error().to_string(),
              prefix + "GateIoSpot has yet to implement replace_batch_order");
    EXPECT_EQ(run(unified->get_spot_margin_info({})).error().to_string(),
              prefix + "GateIoSpot has yet to implement get_spot_margin_info");
    EXPECT_EQ(gate.requests().size(), before);
}

TEST_F(GateIoSpotMarginClientTest, BorrowsOnEveryOrderAndKeepsItsOwnSymbols) {
    EXPECT_EQ(client().client_id(), "gateio-spot");
    auto symbols = run(client().get_symbol_info(std::nullopt, std::nullopt));
    EXPECT_EQ(symbols->at("BTC_USDT").exchange, zv_core::Exchange::GateIoSpotMargin);
    EXPECT_TRUE(cache->get("gateio-spot_margin_api.gateio.ws_symbol_info")->has_value());
    EXPECT_FALSE(cache->get("gateio-spot_api.gateio.ws_symbol_info")->has_value());

    gate.reply("POST", "/api/v4/spot/orders", order_json("9", "limit", "sell", "0.5", "30000", "gtc"));
    auto sell = order("BTC", OrderSide::Sell, OrderType::limit(), 0.5, 30000);
    sell.extra_params = zv_core::ExtraParams{{"auto_repay", "false"}, {"iceberg", "0.1"}, {"post_only", "x"}};
    auto placed = run(client().place_order(sell));
    ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
    EXPECT_EQ(placed->exchange, zv_core::Exchange::GateIoSpotMargin);
    EXPECT_EQ(canonical(gate.requests_to("POST", "/api/v4/spot/orders")[0].body),
              R"({"account":"cross_margin","amount":"0.5","auto_borrow":true,"auto_repay":true,"currency_pair":"BTC_USDT",)"
              R"("iceberg":"0.1","price":"30000","side":"sell","time_in_force":"gtc","type":"limit"})");

    gate.reply("POST", "/api/v4/spot/orders", R"({"label":"BALANCE_NOT_ENOUGH","message":"x"})", 400);
    auto failed = run(client().place_order(sell));
    EXPECT_EQ(failed.error().exchange_error()->error_type.kind(), ExchangeErrorType::InsufficientFunds);

    const std::size_t before = gate.requests().size();
    const std::string prefix = "An error occurred while calling the exchange's rest API: ";
    EXPECT_EQ(run(unified->place_batch_order({})).error().to_string(),
              prefix + "GateIoSpotMargin has yet to implement place_batch_order");
    EXPECT_EQ(run(unified->cancel_batch_order({})).error().to_string(),
              prefix + "GateIoSpotMargin has yet to implement cancel_batch_order");
    EXPECT_EQ(run(unified->get_funding_rate(CurrencyPair("BTC", "USDT"))).error().to_string(),
              prefix + "GateIoSpotMargin has yet to implement get_funding_rate");
    EXPECT_EQ(gate.requests().size(), before);
}

TEST_F(GateIoSpotMarginClientTest, AmendsOnTheMarginAccountAndReadsTheBookOfItsPair) {
    gate.reply("PATCH", "/api/v4/spot/orders/12345", order_json("12345", "limit", "buy", "0.5", "30500", "gtc"));
    zv_core::ReplaceOrderRequest request;
    request.currency_pair = CurrencyPair("BTC", "USDT");
    request.order_id = zv_core::ExchangeOrderId("12345");
    request.price = 30500;
    request.quantity = 7;
    auto amended = run(client().replace_order(request));
    ASSERT_TRUE(amended.has_value()) << amended.error().to_string();
    EXPECT_EQ(amended->exchange, zv_core::Exchange::GateIoSpotMargin);
    EXPECT_EQ(amended->exchange_order_id.value, "12345");
    auto sent = gate.requests_to("PATCH", "/api/v4/spot/orders/12345");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(gateio_query(sent[0].target), (Query{{"account", "cross_margin"}, {"currency_pair", "BTC_USDT"}}));
    EXPECT_EQ(canonical(sent[0].body), R"({"amount":"7","price":"30500"})");

    gate.reply("GET", "/api/v4/spot/order_book",
               R"({"id":7,"current":1,"update":1,"asks":[["30001.5","0.1"]],"bids":[["29999","1"],["30000","0.25"]]})");
    auto book = run(client().get_order_book_snapshot(CurrencyPair("eth", "USDT"), zv_core::ExtraParams{{"limit", "5"}}));
    ASSERT_TRUE(book.has_value()) << book.error().to_string();
    EXPECT_EQ(book->symbol, CurrencyPair("eth", "USDT"));
    EXPECT_EQ(book->exchange, zv_core::Exchange::GateIoSpotMargin);
    EXPECT_EQ(book->update_id, 7u);
    ASSERT_EQ(book->bids.size(), 2u);
    EXPECT_EQ(book->bids[0].price, 29999.0) << "levels keep the answer's order";
    EXPECT_EQ(book->asks[0].quantity, 0.1);
    EXPECT_EQ(gateio_query(gate.requests_to("GET", "/api/v4/spot/order_book")[0].target),
              (Query{{"currency_pair", "eth_USDT"}, {"limit", "100"}, {"with_id", "true"}}));

    gate.reply("GET", "/api/v4/spot/order_book", R"({"id":"7","current":1,"update":1,"asks":[],"bids":[]})");
    auto unreadable = run(client().get_order_book_snapshot(CurrencyPair("BTC", "USDT"), std::nullopt));
    ASSERT_FALSE(unreadable.has_value());
    ASSERT_NE(unreadable.error().exchange_error(), nullptr);
    EXPECT_EQ(unreadable.error().exchange_error()->error_type.kind(), ExchangeErrorType::ParsingError);
    EXPECT_EQ(unreadable.error().exchange_error()->message.rfind("Unable to parse order book: ", 0), 0u);
}

TEST_F(GateIoSpotMarginClientTest, OpenOrdersNameThePairWithItsSeparatorEvenWithoutAQuote) {
    gate.reply("GET", "/api/v4/spot/orders", "[" + order_json("9", "limit", "sell", "0.5", "30000", "gtc") + "]");
    auto orders = run(client().get_open_orders(CurrencyPair("BTC", ""), zv_core::ExtraParams{{"side", "sell"}, {"Limit", "5"}}));
    ASSERT_TRUE(orders.has_value()) << orders.error().to_string();
    ASSERT_EQ(orders->size(), 1u);
    EXPECT_EQ((*orders)[0].exchange, zv_core::Exchange::GateIoSpotMargin);
    EXPECT_EQ(gateio_query(gate.requests_to("GET", "/api/v4/spot/orders")[0].target),
              (std::map<std::string, std::string>{
                  {"account", "cross_margin"}, {"currency_pair", "BTC_"}, {"side", "sell"}, {"status", "open"}}));

    // A cancel names such a pair by its base alone.
    gate.reply("DELETE", "/api/v4/spot/orders/9", order_json("9", "limit", "sell", "0.5", "30000", "gtc"));
    zv_core::CancelOrderRequest cancel;
    cancel.currency_pair = CurrencyPair("BTC", "");
    cancel.order_id = zv_core::ExchangeOrderId("9");
    ASSERT_TRUE(run(client().cancel_order(cancel)).has_value());
    EXPECT_EQ(gateio_query(gate.requests_to("DELETE", "/api/v4/spot/orders/9")[0].target),
              (std::map<std::string, std::string>{{"account", "cross_margin"}, {"currency_pair", "BTC"}}));
}

TEST_F(GateIoSpotMarginClientTest, JoinsBorrowableCurrenciesWithTheAccount) {
    gate.reply("GET", "/api/v4/margin/cross/currencies",
               "[" + korvane_test::gateio_margin_currency("BTC", "0.0001", "0.001", "2", 1) + "," +
                   korvane_test::gateio_margin_currency("ETH", "0.0002", "0.01", "5", 1) + "," +
                   korvane_test::gateio_margin_currency("USDT", "0.0003", "1", "1000", 0) + "]");
    gate.reply("GET", "/api/v4/margin/cross/accounts",
               korvane_test::gateio_cross_margin_account(R"({"BTC":)" + korvane_test::gateio_margin_balance("1.2", "0", "0.5") + "}"));
    auto info = run(unified->get_spot_margin_info({"USDT", "BTC", "btc"}));
    ASSERT_TRUE(info.has_value()) << info.error().to_string();
    ASSERT_EQ(info->size(), 2u);
    EXPECT_EQ((*info)[0], (zv_core::UnifiedSpotMarginInfo{2, 0.001, 0.5, 1.2, 0.0001, "BTC",
                                                          zv_core::Exchange::GateIoSpotMargin, true}));
    EXPECT_EQ((*info)[1].coin, "USDT");
    EXPECT_FALSE((*info)[1].borrowable);
    EXPECT_EQ((*info)[1].borrowed_amount, 0.0);
    auto account = gate.requests_to("GET", "/api/v4/margin/cross/accounts");
    ASSERT_EQ(account.size(), 1u);
    EXPECT_EQ(account[0].target, "/api/v4/margin/cross/accounts");

    // The account is read in its detailed form: amounts only as text, every field required.
    gate.reply("GET", "/api/v4/margin/cross/accounts",
               R"({"user_id":1,"locked":false,"balances":{"BTC":{"available":1.2}},"total":"0"})");
    auto failed = run(client().get_spot_margin_info({"BTC"}));
    ASSERT_FALSE(failed.has_value());
    ASSERT_NE(failed.error().exchange_error(), nullptr);
    EXPECT_EQ(failed.error().exchange_error()->error_type.kind(), zv_core::ExchangeErrorType::ParsingError);
    EXPECT_EQ(failed.error().exchange_error()->message.rfind("Unable to parse collaterral info: ", 0), 0u)
        << failed.error().to_string();
}

TEST_F(GateIoSpotMarginClientTest, ReadsTheAccountInItsTwoForms) {
    // The balance reads numbers or texts and the short or long key of five fields; the
    // detailed form reads texts only and needs the portfolio margins.
    const std::string short_keys = korvane_test::gateio_cross_margin_account(
        R"({"USDT":)" + korvane_test::gateio_margin_balance("10", "2") + R"(,"BTC":)" +
        korvane_test::gateio_margin_balance("0.5", "0") + "}");
    gate.reply("GET", "/api/v4/margin/cross/accounts", short_keys);
    auto balances = run(client().get_account_balance(std::nullopt, zv_core::ExtraParams{{"currency", "BTC"}}));
    ASSERT_TRUE(balances.has_value()) << balances.error().to_string();
    EXPECT_EQ(*balances, (std::vector<zv_core::UnifiedBalance>{
                             {zv_core::Exchange::GateIoSpotMargin, "BTC", 0.5, 0.5, 1, 11.5, 0.5},
                             {zv_core::Exchange::GateIoSpotMargin, "USDT", 12, 10, 1, 11.5, 0.5}}));
    EXPECT_EQ(gate.requests_to("GET", "/api/v4/margin/cross/accounts").back().target, "/api/v4/margin/cross/accounts");
    auto detail = run(client().get_margin_account_detail());
    ASSERT_TRUE(detail.has_value()) << detail.error().to_string();
    ASSERT_EQ(detail->size(), 2u);
    EXPECT_EQ(detail->begin()->first, "BTC");
    EXPECT_EQ(detail->at("USDT").freeze, 2);

    struct Case {
        std::string body;
        std::string balance_error;  // "" reads
        std::string detail_error;   // "" reads
    };
    const std::string numbers = R"({"account_is_locked":true,"balances":{"USDT":{"available":10,"freeze":2,"borrowed":0,"equity":0}},)"
                                R"("total_value":12,"borrowed_value":0,"interest_value":0,"risk_rate":1,"total_initial_margin":1,)"
                                R"("total_margin_balance":12,"total_maintenance_margin":0.5,"total_initial_margin_rate":0,)"
                                R"("total_maintenance_margin_rate":0,"total_available_margin":11})";
    const std::vector<Case> cases{
        {numbers, "", "invalid type"},
        // Only the balance form knows "total_value" as the long key of "total".
        {R"({"locked":false,"total":"1","total_value":"1"})", "duplicate field `total_value`", "missing field `user_id`"},
        {R"({"locked":false,"balances":{"USDT":{"available":"1","freeze":"0","borrowed":"0"}}})", "missing field `equity`",
         "missing field `interest`"},
        {R"({"locked":"false"})", "invalid type", "invalid type"},
        {R"({"locked":false,"balances":{},"total":"1","borrowed":"0","interest":"0","risk":"1",)"
         R"("total_initial_margin":"0","total_margin_balance":"0","total_maintenance_margin":"0",)"
         R"("total_initial_margin_rate":"0","total_maintenance_margin_rate":"0","total_available_margin":"0"})",
         "", "missing field `user_id`"},
        {R"({"user_id":7,"locked":false,"balances":{},"total":"1","borrowed":"0","interest":"0","risk":"1",)"
         R"("total_initial_margin":"0","total_margin_balance":"0","total_maintenance_margin":"0",)"
         R"("total_initial_margin_rate":"0","total_maintenance_margin_rate":"0","total_available_margin":"0",)"
         R"("portfolio_margin_total":"0","portfolio_margin_total_liab":"0","portfolio_margin_total_equity":"0"})",
         "", ""},
    };
    for (const Case& c : cases) {
        gate.reply("GET", "/api/v4/margin/cross/accounts", c.body);
        auto read = run(client().get_account_balance(std::nullopt, std::nullopt));
        if (c.balance_error.empty()) {
            EXPECT_TRUE(read.has_value()) << c.body;
        } else {
            ASSERT_FALSE(read.has_value()) << c.body;
            EXPECT_EQ(read.error().to_string().rfind("Type: ParsingError Message: Unable to parse order: ", 0), 0u)
                << read.error().to_string();
            EXPECT_NE(read.error().to_string().find(c.balance_error), std::string::npos) << read.error().to_string();
        }
        auto detailed = run(client().get_margin_account_detail());
        if (c.detail_error.empty()) {
            EXPECT_TRUE(detailed.has_value()) << c.body << ": " << detailed.error().to_string();
        } else {
            ASSERT_FALSE(detailed.has_value()) << c.body;
            EXPECT_NE(detailed.error().to_string().find("Unable to parse collaterral info: "), std::string::npos);
            EXPECT_NE(detailed.error().to_string().find(c.detail_error), std::string::npos) << detailed.error().to_string();
        }
    }
}

TEST(GateIoSpotRegistry, BuildsBothSpotMarketsFromCredentials) {
    korvane_test::trust_test_ca();
    GateIoMock gate("test-key", "test-secret");
    gate.reply("GET", "/api/v4/spot/currency_pairs/", std::string(pairs_json));
    auto cache = zv_exchanges::client::make_in_memory_cache(16);
    korvane_test::AsyncRunner runner;
    setenv("KORVANE_CONNECT_TO", gate.connect_to_text().c_str(), 1);
    for (auto exchange : {zv_core::Exchange::GateIoSpot, zv_core::Exchange::GateIoSpotMargin}) {
        auto credentials = zv_core::ExchangeCredentials::create(exchange, Environment::Mainnet, "test-key", "test-secret", "");
        auto built = runner.run(zv_exchanges::client::get_unified_symbol_info(credentials, cache));
        ASSERT_TRUE(built.has_value()) << built.error().to_string();
        EXPECT_EQ((*built)->exchange(), exchange);
        auto symbols = runner.run((*built)->get_symbol_info(std::nullopt, std::nullopt));
        ASSERT_TRUE(symbols.has_value());
        EXPECT_EQ(symbols->at("BTC_USDT").exchange, exchange) << "each market keeps its own symbols";
    }
    unsetenv("KORVANE_CONNECT_TO");
    EXPECT_TRUE(gate.signature_failures().empty());
}

}  // namespace

namespace {

TEST_F(GateIoSpotClientTest, APlacementOfUnknownFateIsLookedUpByItsText) { expect_unknown_placements_looked_up(); }
TEST_F(GateIoSpotMarginClientTest, APlacementOfUnknownFateIsLookedUpByItsText) {
    expect_unknown_placements_looked_up();
}

}  // namespace
