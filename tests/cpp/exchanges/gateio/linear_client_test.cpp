// The Gate.io linear client against a local Gate.io mock that checks every signature.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include "support/connector_test.hpp"
#include "exchanges/gateio/cancel_all_answers.hpp"

#include "base/log.hpp"

#include "base/json/json.hpp"
#include "exchanges/registry/dispatch.hpp"
#include "exchanges/gateio/linear/rest/client.hpp"
#include "support/async_test.hpp"
#include "support/bybit_mock.hpp"
#include "support/gateio_mock.hpp"
#include "support/tls_test_ca.hpp"
#include "support/edge_failures.hpp"
#include "support/refused_entry.hpp"

namespace {

using korvane_test::GateIoMock;
using korvane_test::gateio_query;
using korvane_test::RecordedRequest;
using zv_core::CurrencyPair;
using zv_core::Environment;
using zv_core::ExchangeErrorType;
using zv_core::OrderSide;
using zv_core::OrderType;
using zv_exchanges::client::SharedCache;
using zv_exchanges::gateio::linear::rest::Client;
using zv_exchanges::gateio::linear::rest::UnifiedClient;

/// The JSON text with object members sorted, for comparisons that ignore member order.
std::string canonical(std::string_view json) {
    auto parsed = base::json::parse(json);
    return parsed ? base::json::write(base::json::sorted(*parsed)) : "unparsable: " + std::string(json);
}

std::string contract_json(std::string_view name, std::string_view quanto, std::string_view round, int min, int max) {
    return korvane_test::gateio_contract(name, quanto, round, min, max);
}

std::string order_json(std::uint64_t id, std::string_view contract, long size, std::string_view price,
                       std::string_view tif, std::string_view text) {
    return fmt::format(
        R"({{"id":{},"user":1,"create_time":1700000000.1,"finish_time":null,"finish_as":null,"status":"open",)"
        R"("contract":"{}","size":{},"iceberg":0,"price":"{}","is_close":false,"is_reduce_only":false,)"
        R"("is_liq":false,"tif":"{}","left":{},"fill_price":"0","text":"{}","tkfr":"0.0005","mkfr":"0.0002","refu":0}})",
        id, contract, size, price, tif, size, text);
}

template <class T>
boost::asio::awaitable<std::optional<T>> wrap(boost::asio::awaitable<T> task) {
    co_return co_await std::move(task);
}

class GateIoLinearClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }

    void SetUp() override {
        gate.reply("GET", "/api/v4/futures/usdt/contracts",
                   "[" + contract_json("BTC_USDT", "0.0001", "0.1", 1, 1000000) + "," +
                       contract_json("ETH_USDT", "0.1", "0.01", 1, 1000000) + "]");
    }

    zv_core::client::rest::RestClientOptions options() const {
        zv_core::client::rest::RestClientOptions out = connector_test::patient_rest_options();
        out.http.connect_to = gate.connect_to();
        return out;
    }

    zv_exchanges::BuildResult<Client> try_build(Environment environment = Environment::Mainnet) {
        return *runner.run(wrap(Client::create("test-key", "test-secret", environment, std::nullopt, std::nullopt, cache,
                                               options())));
    }

    const Client& client() {
        if (!built) {
            auto made = try_build();
            EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().to_string());
            built = std::make_unique<Client>(std::move(*made));
        }
        return *built;
    }

    template <class T>
    T run(boost::asio::awaitable<T> task) {
        return *runner.run(wrap(std::move(task)));
    }

    void TearDown() override { EXPECT_EQ(gate.signature_failures().size(), provoked_failures); }

    korvane_test::AsyncRunner runner;
    GateIoMock gate{"test-key", "test-secret"};
    SharedCache cache = zv_exchanges::client::make_in_memory_cache(16);
    std::unique_ptr<Client> built;
    std::size_t provoked_failures = 0;
};

zv_core::OrderRequest order(std::string_view base, OrderSide side, OrderType type, double quantity, double price) {
    zv_core::OrderRequest request;
    request.currency_pair = CurrencyPair(base, "USDT");
    request.side = side;
    request.order_type = type;
    request.quantity = quantity;
    request.price = price;
    return request;
}

TEST_F(GateIoLinearClientTest, BuildsFromOneSignedContractsRequestAndKeepsItsOwnCacheEntry) {
    const Client& first = client();
    EXPECT_EQ(first.client_id(), "gateio-linear_contract");
    EXPECT_EQ(first.base_url(), "fx-api.gateio.ws");
    EXPECT_EQ(first.cross_margin_base_url(), "api.gateio.ws");
    auto requests = gate.requests_to("GET", "/api/v4/futures/usdt/contracts");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/v4/futures/usdt/contracts");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");

    auto symbols = run(first.get_symbol_info(CurrencyPair("BTC", "USDT"), std::nullopt));
    ASSERT_TRUE(symbols.has_value());
    const zv_core::UnifiedSymbolInfo& btc = symbols->at("BTC_USDT");
    EXPECT_EQ(btc.tick_size, 0.5);
    EXPECT_EQ(btc.price_precision, 1);
    EXPECT_EQ(btc.quantity_precision, 4);
    EXPECT_DOUBLE_EQ(btc.max_qty, 100);
    EXPECT_DOUBLE_EQ(btc.min_qty, 0.0001);
    EXPECT_EQ(btc.exchange, zv_core::Exchange::GateIoLinear);
    EXPECT_EQ(run(first.get_symbol_info(CurrencyPair("XRP", "USDT"), std::nullopt)).error().to_string(),
              "Unable to find symbol info for XRP_USDT");

    EXPECT_TRUE(cache->get("gateio-linear_contract_fx-api.gateio.ws_symbol_info")->has_value());
    auto second = try_build();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(gate.requests_to("GET", "/api/v4/futures/usdt/contracts").size(), 2u) << "the list is always fetched";
    EXPECT_EQ(run(second->get_symbol_info(std::nullopt, std::nullopt))->size(), 2u);
}

TEST_F(GateIoLinearClientTest, SignsWithTheFiveHeadersAndTheMockCatchesAWrongSecret) {
    client();
    const auto request = gate.requests_to("GET", "/api/v4/futures/usdt/contracts").at(0);
    std::vector<std::string> names;
    for (const auto& [name, value] : request.headers)
        if (name == "KEY" || name == "SIGN" || name == "Timestamp" || name == "Content-Type" || name == "Accept")
            names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"KEY", "SIGN", "Timestamp", "Content-Type", "Accept"}));
    EXPECT_EQ(request.header("KEY"), "test-key");
    EXPECT_EQ(request.header("SIGN")->size(), 128u);
    EXPECT_EQ(request.header("Timestamp")->size(), 10u);

    auto wrong = *runner.run(wrap(Client::create("test-key", "other-secret", Environment::Mainnet, std::nullopt,
                                                 std::nullopt, cache, options())));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_NE(wrong.error().to_string().find("Authentication"), std::string::npos) << wrong.error().to_string();
    EXPECT_EQ(gate.signature_failures().size(), 1u);
    provoked_failures = 1;
}

TEST_F(GateIoLinearClientTest, DemoIsRefusedBeforeAnyRequest) {
    auto refused = try_build(Environment::Demo);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(), "not implemented: Demo environment is not supported on GateIO");
    EXPECT_TRUE(gate.requests().empty());
}

TEST_F(GateIoLinearClientTest, PlacesALimitOrderInWholeContracts) {
    gate.reply("POST", "/api/v4/futures/usdt/orders", order_json(77, "ETH_USDT", -3, "1800.5", "gtc", "t-abc"), 201);
    auto request = order("ETH", OrderSide::Sell, OrderType::limit(), 0.3, 1800.5);
    auto placed = run(client().place_order(request));
    ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
    auto sent = gate.requests_to("POST", "/api/v4/futures/usdt/orders");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(canonical(sent[0].body),
              R"({"contract":"ETH_USDT","price":"1800.5","reduce_only":false,"settle":"usdt","size":-3,"tif":"gtc"})");
    EXPECT_NE(sent[0].body.find(R"("size":-3,)"), std::string::npos) << "size is a JSON integer: " << sent[0].body;
    EXPECT_EQ(placed->exchange_order_id.value, "77");
    EXPECT_EQ(placed->client_order_id.value, "t-abc");
    EXPECT_EQ(placed->side, OrderSide::Sell);
    EXPECT_EQ(placed->order_type, OrderType::limit());
    EXPECT_DOUBLE_EQ(*placed->quantity, 0.3);
    EXPECT_EQ(placed->symbol, "ETH_USDT");
}

TEST_F(GateIoLinearClientTest, PlainBodiesFollowTypeFlagsAndIds) {
    gate.reply("POST", "/api/v4/futures/usdt/orders", order_json(1, "BTC_USDT", 5, "0", "ioc", ""));
    struct Case {
        zv_core::OrderRequest request;
        std::string body;
    };
    auto market = order("BTC", OrderSide::Buy, OrderType::market(), 0.0005, 99);
    market.post_only = true;
    auto post_only = order("BTC", OrderSide::Buy, OrderType::limit(), 0.0005, 30000);
    post_only.post_only = true;
    post_only.reduce_only = true;
    post_only.client_order_id = zv_core::ClientOrderId("t-mine");
    auto maker = order("BTC", OrderSide::Buy, OrderType::limit_maker(), 0.0005, 30000);
    maker.time_in_force = zv_core::TimeInForce::FOK;
    const Case cases[] = {
        {market, R"({"contract":"BTC_USDT","price":"0","reduce_only":false,"settle":"usdt","size":5,"tif":"ioc"})"},
        {post_only,
         R"({"close":false,"contract":"BTC_USDT","price":"30000","reduce_only":true,"settle":"usdt","size":5,"text":"t-mine","tif":"poc"})"},
        {maker, R"({"contract":"BTC_USDT","price":"0","reduce_only":false,"settle":"usdt","size":5,"tif":"fok"})"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(run(client().place_order(c.request)).has_value());
        EXPECT_EQ(canonical(gate.requests_to("POST", "/api/v4/futures/usdt/orders").back().body), c.body);
    }
}

TEST_F(GateIoLinearClientTest, PlacesTriggerOrdersWithTheRuleOfTheirDirection) {
    gate.reply("POST", "/api/v4/futures/usdt/price_orders", R"({"id":1432329})", 201);
    auto down = order("ETH", OrderSide::Sell, OrderType::stop_market(zv_core::Direction::Down, 25000), 0.3, 0);
    auto placed = run(client().place_order(down));
    ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
    EXPECT_EQ(placed->exchange_order_id.value, "1432329");
    auto up = order("ETH", OrderSide::Buy, OrderType::stop_limit(zv_core::Direction::Up, 25100), 0.3, 25000.5);
    up.reduce_only = true;
    up.client_order_id = zv_core::ClientOrderId("t-mine");
    placed = run(client().place_order(up));
    ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
    EXPECT_EQ(placed->client_order_id.value, "t-mine") << "the order placed when the trigger fires carries it";
    auto sent = gate.requests_to("POST", "/api/v4/futures/usdt/price_orders");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(canonical(sent[0].body),
              R"({"initial":{"contract":"ETH_USDT","price":"0","size":-3,"tif":"ioc"},)"
              R"("trigger":{"price":"25000","price_type":2,"rule":2,"strategy_type":0}})");
    EXPECT_EQ(canonical(sent[1].body),
              R"({"initial":{"contract":"ETH_USDT","price":"25000.5","reduce_only":true,"size":3,"text":"t-mine","tif":"gtc"},)"
              R"("trigger":{"price":"25100","price_type":2,"rule":1,"strategy_type":0}})");
}

TEST_F(GateIoLinearClientTest, RefusedOrdersSendNothing) {
    client();
    const std::size_t before = gate.requests().size();
    struct Case {
        zv_core::OrderRequest request;
        std::string error;
    };
    const Case cases[] = {
        {order("XRP", OrderSide::Buy, OrderType::limit(), 1, 1),
         R"(This currency pair is invalid: CurrencyPair { base: "XRP", quote: "USDT" })"},
        {order("XRP", OrderSide::Buy, OrderType::stop_market(zv_core::Direction::Up, 1), 1, 1),
         R"(This currency pair is invalid: CurrencyPair { base: "XRP", quote: "USDT" })"},
        {order("ETH", OrderSide::Buy, OrderType::limit(), 0.05, 1),
         "The quantity is invalid: 0.05, quantity must be greater: 0.1"},
        {order("ETH", OrderSide::Buy, OrderType::stop_market(zv_core::Direction::Up, 1), 0.05, 1),
         "The quantity is invalid: 0.05, quantity must be greater: 0.1"},
        {order("ETH", OrderSide::Buy, OrderType::limit(), 200000, 1),
         "The quote amount is invalid: 2000000.0, quote amount must be greater: 1"},
    };
    for (const Case& c : cases) {
        auto refused = run(client().place_order(c.request));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().to_string(), c.error);
    }
    auto batch = run(client().place_batch_order(
        {order("ETH", OrderSide::Buy, OrderType::limit(), 1, 1), order("XRP", OrderSide::Buy, OrderType::limit(), 1, 1)}));
    EXPECT_FALSE(batch.has_value());
    EXPECT_EQ(gate.requests().size(), before);
}

TEST_F(GateIoLinearClientTest, CancelsWithTheParametersInTheQueryAndNoBody) {
    gate.reply("DELETE", "/api/v4/futures/usdt/orders/12345",
               order_json(12345, "BTC_USDT", 20, "30000", "poc", "t-x").replace(1, 0, R"("reduce_only":true,)"));
    zv_core::CancelOrderRequest request;
    request.order_id = zv_core::ExchangeOrderId("12345");
    auto cancelled = run(client().cancel_order(request));
    ASSERT_TRUE(cancelled.has_value()) << cancelled.error().to_string();
    EXPECT_EQ(cancelled->order_type, OrderType::limit());
    EXPECT_EQ(cancelled->is_reduce_only, true);
    EXPECT_DOUBLE_EQ(*cancelled->quantity, 0.002);
    auto sent = gate.requests_to("DELETE", "/api/v4/futures/usdt/orders/12345");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/api/v4/futures/usdt/orders/12345?settle=usdt");
    EXPECT_EQ(sent[0].body, "");

    gate.reply("DELETE", "/api/v4/futures/usdt/orders", "[]");
    gate.reply("GET", "/api/v4/futures/usdt/price_orders", "[]");
    ASSERT_TRUE(run(client().cancel_all_orders(CurrencyPair("BTC", "USDT"),
                                               zv_core::ExtraParams{{"side", "ask"}, {"Side", "x"}}))
                    .has_value());
    auto all = gate.requests_to("DELETE", "/api/v4/futures/usdt/orders");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(gateio_query(all[0].target),
              (std::map<std::string, std::string>{{"contract", "BTC_USDT"}, {"settle", "usdt"}, {"side", "ask"}}));
    EXPECT_EQ(all[0].body, "");
}

// Both books answer with the orders they reached: an order either did not cancel fails the
// cancel-all, naming the order (and the book, when both failed).
TEST_F(GateIoLinearClientTest, ACancelAllFailsNamingEachOrderOfEitherBookGateDidNotCancel) {
    client();
    const auto cancel_all = [&] {
        return gateio_test::error_text(run(client().cancel_all_orders(CurrencyPair("BTC", "USDT"), std::nullopt)));
    };
    gate.reply("DELETE", "/api/v4/futures/usdt/price_orders", "[]");
    gateio_test::expect_every_verdict_read(
        [&](const std::string& body) { gate.reply("DELETE", "/api/v4/futures/usdt/orders", body); }, cancel_all);
    gate.reply("DELETE", "/api/v4/futures/usdt/orders", "[]");
    gateio_test::expect_every_verdict_read(
        [&](const std::string& body) { gate.reply("DELETE", "/api/v4/futures/usdt/price_orders", body); }, cancel_all);
    gate.reply("DELETE", "/api/v4/futures/usdt/price_orders",
               R"([{"id":7,"succeeded":false,"label":"ORDER_NOT_FOUND","message":"Order not found"}])");
    EXPECT_EQ(cancel_all(), "Type: Unknown Message: Gate.io answered succeeded false; orders not cancelled: 7 (Order "
                            "not found) Code None");
    // Both books failing name each.
    gate.reply("DELETE", "/api/v4/futures/usdt/orders",
               R"([{"id":8,"succeeded":false,"label":"ORDER_NOT_FOUND","message":"Order not found"}])");
    EXPECT_EQ(cancel_all(), "Type: Unknown Message: Cancel all orders failed for the open orders of BTC_USDT: Gate.io "
                            "answered succeeded false; orders not cancelled: 8 (Order not found); the trigger orders of "
                            "BTC_USDT: Gate.io answered succeeded false; orders not cancelled: 7 (Order not found) Code None");
}

// A failure at the exchange's edge answers without Gate's error object: the status alone says
// the cancel-all was not done, and the error names it with the start of what came.
TEST_F(GateIoLinearClientTest, ACancelAllAnsweredByAnEdgeFailureFailsNamingTheStatus) {
    client();
    gate.reply("GET", "/api/v4/futures/usdt/price_orders", "[]");
    gate.reply("DELETE", "/api/v4/futures/usdt/price_orders", "[]");
    for (const auto& answer : korvane_test::edge_failures()) {
        SCOPED_TRACE(answer.status);
        gate.reply("DELETE", "/api/v4/futures/usdt/orders", answer.body, answer.status);
        auto all = run(client().cancel_all_orders(CurrencyPair("BTC", "USDT"), std::nullopt));
        ASSERT_FALSE(all.has_value());
        korvane_test::expect_edge_failure(all.error().exchange_error(), answer);
    }
    // Gate's error object keeps its label under any status; a 2xx answer keeps its own reading.
    gate.reply("DELETE", "/api/v4/futures/usdt/orders", R"({"label":"ORDER_NOT_FOUND","message":"x"})", 404);
    auto refused = run(client().cancel_all_orders(CurrencyPair("BTC", "USDT"), std::nullopt));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().exchange_error()->message, "ORDER_NOT_FOUND");
    gate.reply("DELETE", "/api/v4/futures/usdt/orders", "[]");
    EXPECT_TRUE(run(client().cancel_all_orders(CurrencyPair("BTC", "USDT"), std::nullopt)).has_value());
}

TEST_F(GateIoLinearClientTest, ListsOpenOrdersOfOneContract) {
    gate.reply("GET", "/api/v4/futures/usdt/orders",
               "[" + order_json(1, "BTC_USDT", 3, "30000", "gtc", "a") + "," +
                   order_json(2, "BTC_USDT", -2, "31000", "fok", "b") + "]");
    gate.reply("GET", "/api/v4/futures/usdt/price_orders", "[]");
    EXPECT_EQ(run(client().get_open_orders(std::nullopt, std::nullopt)).error().to_string(), "Symbol is required!");
    auto orders = run(client().get_open_orders(CurrencyPair("BTC", "USDT"),
                                               zv_core::ExtraParams{{"limit", "10"}, {"status", "x"}, {"Limit", "1"}}));
    ASSERT_TRUE(orders.has_value()) << orders.error().to_string();
    ASSERT_EQ(orders->size(), 2u);
    EXPECT_EQ((*orders)[1].side, OrderSide::Sell);
    EXPECT_EQ((*orders)[1].order_type, OrderType::market());
    EXPECT_DOUBLE_EQ(*(*orders)[1].quantity, 0.0002);
    auto sent = gate.requests_to("GET", "/api/v4/futures/usdt/orders");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(gateio_query(sent[0].target),
              (std::map<std::string, std::string>{{"contract", "BTC_USDT"}, {"limit", "10"}, {"status", "open"}}));
    auto stops = gate.requests_to("GET", "/api/v4/futures/usdt/price_orders");
    ASSERT_EQ(stops.size(), 1u) << "the stops are listed too";
    EXPECT_EQ(gateio_query(stops[0].target),
              (std::map<std::string, std::string>{{"contract", "BTC_USDT"}, {"limit", "10"}, {"status", "open"}}));
}

TEST_F(GateIoLinearClientTest, AmendsWithAPut) {
    gate.reply("PUT", "/api/v4/futures/usdt/orders/t-abc", order_json(9, "ETH_USDT", -4, "1900", "gtc", "t-abc"));
    zv_core::ReplaceOrderRequest request;
    request.currency_pair = CurrencyPair("ETH", "USDT");
    request.side = OrderSide::Sell;
    request.quantity = 0.4;
    request.price = 1900;
    request.order_id = zv_core::ClientOrderId("t-abc");
    auto amended = run(client().replace_order(request));
    ASSERT_TRUE(amended.has_value()) << amended.error().to_string();
    auto sent = gate.requests_to("PUT", "/api/v4/futures/usdt/orders/t-abc");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(canonical(sent[0].body), R"({"price":"1900","size":-4})");
}

TEST_F(GateIoLinearClientTest, PricesGoAsDecimalTextOnOrdersBatchesAndAmends) {
    gate.reply("POST", "/api/v4/futures/usdt/orders", order_json(1, "ETH_USDT", 3, "50", "gtc", ""));
    gate.reply("POST", "/api/v4/futures/usdt/batch_orders",
               "[" + order_json(1, "ETH_USDT", 3, "50", "gtc", "").replace(1, 0, R"("succeeded":true,)") + "]");
    gate.reply("PUT", "/api/v4/futures/usdt/orders/9", order_json(9, "ETH_USDT", 3, "50", "gtc", ""));
    zv_core::ReplaceOrderRequest amend;
    amend.currency_pair = CurrencyPair("ETH", "USDT");
    amend.quantity = 0.3;
    amend.order_id = zv_core::ExchangeOrderId("9");
    const auto amend_at = [&](double price) {
        zv_core::ReplaceOrderRequest request = amend;
        request.price = price;
        return run(client().replace_order(request)).has_value();
    };
    const auto place_at = [&](double price) {
        return run(client().place_order(order("ETH", OrderSide::Buy, OrderType::limit(), 0.3, price))).has_value();
    };
    const auto batch_at = [&](double price) {
        return run(client().place_batch_order({order("ETH", OrderSide::Buy, OrderType::limit(), 0.3, price)}))
            .has_value();
    };
    struct Case {
        std::string name;
        std::function<bool(double)> send;
        std::string method, path;
        double price;
        std::string sent;  // the price member exactly as written
    };
    const Case cases[] = {
        {"order, whole price", place_at, "POST", "/api/v4/futures/usdt/orders", 50, R"("price":"50")"},
        {"order, fraction", place_at, "POST", "/api/v4/futures/usdt/orders", 55.5, R"("price":"55.5")"},
        {"order, no exponent for a small price", place_at, "POST", "/api/v4/futures/usdt/orders", 0.00001,
         R"("price":"0.00001")"},
        {"order, no exponent for a large price", place_at, "POST", "/api/v4/futures/usdt/orders", 1e16,
         R"("price":"10000000000000000")"},
        {"batch element", batch_at, "POST", "/api/v4/futures/usdt/batch_orders", 50, R"("price":"50")"},
        {"amend", amend_at, "PUT", "/api/v4/futures/usdt/orders/9", 50, R"("price":"50")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.send(c.price));
        const std::string body = gate.requests_to(c.method, c.path).back().body;
        EXPECT_NE(body.find(c.sent), std::string::npos) << body;
    }
    // A market order names no price of its own: "0".
    ASSERT_TRUE(run(client().place_order(order("ETH", OrderSide::Buy, OrderType::market(), 0.3, 50))).has_value());
    EXPECT_NE(gate.requests_to("POST", "/api/v4/futures/usdt/orders").back().body.find(R"("price":"0")"),
              std::string::npos);
}

TEST_F(GateIoLinearClientTest, EveryFuturesRequestAsksForDecimalSizesSoFractionsReadWhole) {
    // A position of 0.6 contracts and an order of 0.6 contracts, as Gate.io writes them to a
    // client that asks for decimal sizes; without the header the mock, as Gate.io, cuts them to 0.
    gate.reply("GET", "/api/v4/futures/usdt/positions",
               "[" + korvane_test::gateio_futures_position("ETH_USDT", "single", R"("0.6")") + "]");
    std::string fractional = order_json(4, "ETH_USDT", 1, "1800", "gtc", "f");
    fractional.replace(fractional.find(R"("size":1)"), 8, R"("size":"0.6")");
    fractional.replace(fractional.find(R"("left":1)"), 8, R"("left":"0.6")");
    gate.reply("GET", "/api/v4/futures/usdt/orders", "[" + fractional + "]");
    gate.reply("GET", "/api/v4/futures/usdt/price_orders", "[]");
    gate.reply("GET", "/api/v4/futures/usdt/order_book",
               R"({"id":1,"current":1.5,"update":1.5,"asks":[{"p":"1801","s":"0.6"}],"bids":[]})");
    gate.reply("GET", "/api/v4/futures/usdt/contracts/ETH_USDT", contract_json("ETH_USDT", "0.1", "0.01", 1, 1000000));

    auto positions = run(client().get_open_positions(std::nullopt, std::nullopt));
    ASSERT_TRUE(positions.has_value()) << positions.error().to_string();
    ASSERT_EQ(positions->size(), 1u);
    EXPECT_DOUBLE_EQ((*positions)[0].quantity, 0.06) << "0.6 contracts of 0.1 ETH";
    auto orders = run(client().get_open_orders(CurrencyPair("ETH", "USDT"), std::nullopt));
    ASSERT_TRUE(orders.has_value()) << orders.error().to_string();
    ASSERT_EQ(orders->size(), 1u);
    EXPECT_DOUBLE_EQ(*(*orders)[0].quantity, 0.06);
    auto book = run(client().get_order_book_snapshot(CurrencyPair("ETH", "USDT"), std::nullopt));
    ASSERT_TRUE(book.has_value()) << book.error().to_string();
    ASSERT_EQ(book->asks.size(), 1u);
    EXPECT_DOUBLE_EQ(book->asks[0].quantity, 0.06);
    ASSERT_TRUE(run(client().get_funding_rate(CurrencyPair("ETH", "USDT"))).has_value());

    std::size_t futures_requests = 0;
    for (const RecordedRequest& request : gate.requests()) {
        if (!request.target.starts_with("/api/v4/futures/")) continue;
        ++futures_requests;
        EXPECT_EQ(request.header("X-Gate-Size-Decimal"), "1") << request.method << " " << request.target;
    }
    EXPECT_EQ(futures_requests, 7u)
        << "the contract list, positions (read twice), orders, stops, book and funding rate";
}

TEST_F(GateIoLinearClientTest, BatchesReturnEveryElementTheRefusedOnesWithoutAnExchangeId) {
    gate.reply("POST", "/api/v4/futures/usdt/batch_orders",
               "[" + order_json(1, "BTC_USDT", 3, "30000", "gtc", "a").replace(1, 0, R"("succeeded":true,)") + "]");
    auto placed = run(client().place_batch_order({order("BTC", OrderSide::Buy, OrderType::limit(), 0.0003, 30000)}));
    ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
    ASSERT_EQ(placed->size(), 1u);
    EXPECT_EQ(canonical(gate.requests_to("POST", "/api/v4/futures/usdt/batch_orders")[0].body),
              R"([{"contract":"BTC_USDT","price":"30000","reduce_only":false,"settle":"usdt","size":3,"tif":"gtc"}])");

    // The refused element comes first: it takes the first request's facts, the placed one keeps its id.
    gate.reply("POST", "/api/v4/futures/usdt/batch_orders",
               R"([{"succeeded":false,"label":"BALANCE_NOT_ENOUGH","message":"no"},)" +
                   order_json(1, "BTC_USDT", 3, "30000", "gtc", "a").replace(1, 0, R"("succeeded":true,)") + "]");
    zv_core::OrderRequest refused = order("ETH", OrderSide::Sell, OrderType::limit(), 0.3, 1800);
    refused.client_order_id = zv_core::ClientOrderId("t-b");
    auto partial = run(client().place_batch_order({refused,
                                                   order("BTC", OrderSide::Buy, OrderType::limit(), 0.0003, 30000)}));
    ASSERT_TRUE(partial.has_value()) << "order 1 was placed: " << partial.error().to_string();
    ASSERT_EQ(partial->size(), 2u);
    korvane_test::expect_refused_entry((*partial)[0], "t-b", "ETH_USDT", OrderSide::Sell, OrderType::limit());
    EXPECT_EQ(base::json::write((*partial)[0].orig), R"({"succeeded":false,"label":"BALANCE_NOT_ENOUGH","message":"no"})");
    EXPECT_EQ((*partial)[1].exchange_order_id.value, "1");
    EXPECT_EQ((*partial)[1].symbol, "BTC_USDT");

    // A placed element that does not read as an order is still returned as placed, with its id
    // and itself as orig, and a WARN naming what did not read.
    const std::string odd = R"([{"succeeded":true,"id":2,"contract":"BTC_USDT","size":3,"price":"30000","tif":"gtc","text":"a"}])";
    gate.reply("POST", "/api/v4/futures/usdt/batch_orders", odd);
    base::log::ScopedCapture logs{base::log::Level::Trace};
    auto half = run(client().place_batch_order({order("BTC", OrderSide::Buy, OrderType::limit(), 0.0003, 30000)}));
    ASSERT_TRUE(half.has_value()) << half.error().to_string();
    ASSERT_EQ(half->size(), 1u);
    EXPECT_EQ((*half)[0].exchange_order_id.value, "2");
    EXPECT_EQ("[" + base::json::write((*half)[0].orig) + "]", odd);
    EXPECT_TRUE(logs->contains("Unable to parse palce batch order: missing field `create_time`", base::log::Level::Warn));
}

// Gate.io takes a user's order text only as "t-" and up to 28 of 0-9, A-Z, a-z, "_", "-", ".":
// it writes "api", "web", ... itself on orders sent without one. So any other client id is
// refused unsent, and a batch entry's text can name only the request that sent it.
TEST_F(GateIoLinearClientTest, AClientIdGateWouldRefuseIsRefusedUnsentAndOnlyUserTextsPairBatchEntries) {
    gate.reply("POST", "/api/v4/futures/usdt/orders", order_json(77, "BTC_USDT", 3, "30000", "gtc", "t-x"), 201);
    const struct {
        std::string id;
        bool taken;
    } ids[] = {{"t-abc_1.-Z", true}, {"t-" + std::string(28, 'a'), true}, {"", true},
               {"api", false},       {"abc", false},                     {"t-" + std::string(29, 'a'), false},
               {"t-a b", false},     {"t-\xc3\xa9", false},              {"T-abc", false}};
    for (const auto& id : ids) {
        SCOPED_TRACE(id.id);
        zv_core::OrderRequest request = order("BTC", OrderSide::Buy, OrderType::limit(), 0.0003, 30000);
        request.client_order_id = zv_core::ClientOrderId(id.id);
        const std::size_t before = gate.requests().size();
        auto placed = run(client().place_order(request));
        EXPECT_EQ(placed.has_value(), id.taken);
        if (id.taken) continue;
        EXPECT_NE(placed.error().to_string().find("t-"), std::string::npos) << placed.error().to_string();
        auto batch = run(client().place_batch_order({order("BTC", OrderSide::Buy, OrderType::limit(), 0.0003, 30000), request}));
        EXPECT_FALSE(batch.has_value());
        EXPECT_EQ(gate.requests().size(), before) << "nothing sent";
    }
    EXPECT_TRUE(zv_exchanges::gateio::is_user_text("t-1"));
    EXPECT_FALSE(zv_exchanges::gateio::is_user_text("api"));
}

// Batch and trigger placements log their reply a second time, in full, right after the raw one;
// a plain placement logs it once.
TEST_F(GateIoLinearClientTest, BatchAndTriggerRepliesAreLoggedAgainAsTheFullResponse) {
    const std::string batch_reply =
        "[" + order_json(1, "BTC_USDT", 3, "30000", "gtc", "a").replace(1, 0, R"("succeeded":true,)") + "]";
    gate.reply("POST", "/api/v4/futures/usdt/batch_orders", batch_reply);
    gate.reply("POST", "/api/v4/futures/usdt/price_orders", R"({"id":1432329})", 201);
    gate.reply("POST", "/api/v4/futures/usdt/orders", order_json(77, "ETH_USDT", -3, "1800.5", "gtc", "t-abc"), 201);
    const Client& c = client();
    base::log::ScopedCapture capture(base::log::Level::Debug);
    ASSERT_TRUE(run(c.place_batch_order({order("BTC", OrderSide::Buy, OrderType::limit(), 0.0003, 30000)})));
    ASSERT_TRUE(run(c.place_order(order("ETH", OrderSide::Sell, OrderType::stop_market(zv_core::Direction::Down, 25000),
                                        0.3, 0))));
    ASSERT_TRUE(run(c.place_order(order("ETH", OrderSide::Sell, OrderType::limit(), 0.3, 1800.5))));
    std::vector<std::string> replies;
    for (const std::string& message : capture->messages("zv_exchanges::gateio::linear::rest::client"))
        if (message.rfind("Raw response from [", 0) == 0 || message.rfind("Full response ", 0) == 0)
            replies.push_back(message);
    ASSERT_EQ(replies.size(), 5u) << ::testing::PrintToString(replies);
    const std::string batch_text = replies[0].substr(std::string("Raw response from [place_batch_order]: ").size());
    EXPECT_EQ(replies[0], "Raw response from [place_batch_order]: " + batch_text);
    EXPECT_NE(batch_text.find("status: 200, content: " + batch_reply), std::string::npos) << batch_text;
    EXPECT_EQ(replies[1], "Full response " + batch_text);
    const std::string trigger_text = replies[2].substr(std::string("Raw response from [place_order]: ").size());
    EXPECT_EQ(replies[2], "Raw response from [place_order]: " + trigger_text);
    EXPECT_NE(trigger_text.find(R"(status: 201, content: {"id":1432329})"), std::string::npos) << trigger_text;
    EXPECT_EQ(replies[3], "Full response " + trigger_text);
    EXPECT_EQ(replies[4].rfind("Raw response from [place_order]: ", 0), 0u) << replies[4];
}

TEST_F(GateIoLinearClientTest, ErrorBodiesMapByTheFuturesTable) {
    gate.reply("POST", "/api/v4/futures/usdt/orders", R"({"label":"BALANCE_NOT_ENOUGH","message":"x"})", 400);
    auto failed = run(client().place_order(order("BTC", OrderSide::Buy, OrderType::market(), 0.001, 0)));
    ASSERT_FALSE(failed.has_value());
    ASSERT_NE(failed.error().exchange_error(), nullptr);
    EXPECT_EQ(failed.error().exchange_error()->error_type.kind(), ExchangeErrorType::Unknown);
    EXPECT_EQ(failed.error().exchange_error()->message, "BALANCE_NOT_ENOUGH");
    EXPECT_FALSE(failed.error().exchange_error()->code.has_value());

    gate.reply("POST", "/api/v4/futures/usdt/orders", R"({"label":"SIZE_TOO_SMALL","message":"x"})", 400);
    failed = run(client().place_order(order("BTC", OrderSide::Buy, OrderType::market(), 0.001, 0)));
    EXPECT_EQ(failed.error().exchange_error()->error_type.kind(), ExchangeErrorType::InvalidOrder);

    gate.reply("POST", "/api/v4/futures/usdt/orders", "not json");
    failed = run(client().place_order(order("BTC", OrderSide::Buy, OrderType::market(), 0.001, 0)));
    EXPECT_EQ(failed.error().exchange_error()->error_type.kind(), ExchangeErrorType::ParsingError);
    EXPECT_EQ(failed.error().exchange_error()->message.rfind("Unable to parse order: ", 0), 0u);
}

TEST_F(GateIoLinearClientTest, ReadsTheOrderBookAndTheFundingRate) {
    gate.reply("GET", "/api/v4/futures/usdt/order_book",
               R"({"id":123,"current":990.5,"update":987.9,"asks":[{"p":"30001.5","s":10}],"bids":[{"p":"30000","s":25}]})");
    auto book = run(client().get_order_book_snapshot(CurrencyPair("BTC", "USDT"), std::nullopt));
    ASSERT_TRUE(book.has_value()) << book.error().to_string();
    EXPECT_EQ(gateio_query(gate.requests_to("GET", "/api/v4/futures/usdt/order_book")[0].target),
              (std::map<std::string, std::string>{{"contract", "BTC_USDT"}, {"limit", "100"}, {"with_id", "true"}}));
    ASSERT_EQ(book->bids.size(), 1u);
    EXPECT_DOUBLE_EQ(book->bids[0].quantity, 0.0025);
    EXPECT_DOUBLE_EQ(book->asks[0].price, 30001.5);
    EXPECT_EQ(base::time::to_unix_millis(book->timestamp), 987900);
    auto unknown = run(client().get_order_book_snapshot(CurrencyPair("FOO", "USDT"), std::nullopt));
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().to_string(), "cannot find symbol info for symbol: FOO/USDT");
    EXPECT_EQ(gate.requests_to("GET", "/api/v4/futures/usdt/order_book").size(), 1u);
    gate.reply("GET", "/api/v4/futures/usdt/order_book",
               R"({"current":990.5,"update":987.9,"asks":[],"bids":[]})");
    auto without_id = run(client().get_order_book_snapshot(CurrencyPair("BTC", "USDT"), std::nullopt));
    ASSERT_FALSE(without_id.has_value());
    EXPECT_NE(without_id.error().to_string().find("Unable to parse order book: missing field `id`"), std::string::npos)
        << without_id.error().to_string();

    gate.reply("GET", "/api/v4/futures/usdt/contracts/BTC_USDT", contract_json("BTC_USDT", "0.0001", "0.1", 1, 1000000));
    auto rate = run(client().get_funding_rate(CurrencyPair("BTC", "USDT")));
    ASSERT_TRUE(rate.has_value()) << rate.error().to_string();
    EXPECT_EQ(rate->mark_price, 30000.5);
    EXPECT_EQ(rate->funding_rate, 0.0001);
    EXPECT_EQ(base::time::to_unix_millis(rate->next_funding_time), 600000);
}

// Gate.io pages the positions by offset, 100 a page: a list of 130 is read to its last page, the
// second page asked for at offset 90 (overlapping the first, to show the pages fit), each position once (closed rows of contracts listed since
// the client was built say nothing).
TEST_F(GateIoLinearClientTest, PositionsAreReadToTheirLastPage) {
    std::vector<std::string> rows{korvane_test::gateio_futures_position("BTC_USDT", "single", "-3")};
    for (int i = 1; i < 129; ++i)
        rows.push_back(korvane_test::gateio_futures_position("C" + std::to_string(i) + "_USDT", "single", "0"));
    rows.push_back(korvane_test::gateio_futures_position("ETH_USDT", "dual_long", "2", "2.5"));
    gate.serve_list("/api/v4/futures/usdt/positions", rows, GateIoMock::Paging::Offset);
    auto positions = run(client().get_open_positions(std::nullopt, std::nullopt));
    ASSERT_TRUE(positions.has_value()) << positions.error().to_string();
    ASSERT_EQ(positions->size(), 2u);
    EXPECT_EQ((*positions)[0].position_side, zv_core::PositionSide::OneWayShort);
    EXPECT_EQ((*positions)[1].position_side, zv_core::PositionSide::HedgeLong);
    std::vector<std::string> targets;
    for (const RecordedRequest& request : gate.requests_to("GET", "/api/v4/futures/usdt/positions"))
        targets.push_back(request.target);
    // Read to the last page, twice: two readings that agree.
    EXPECT_EQ(targets, (std::vector<std::string>{"/api/v4/futures/usdt/positions",
                                                 "/api/v4/futures/usdt/positions?offset=90",
                                                 "/api/v4/futures/usdt/positions",
                                                 "/api/v4/futures/usdt/positions?offset=90"}));
}

TEST_F(GateIoLinearClientTest, ReadsPositionsAndTheCrossMarginAccount) {
    gate.reply("GET", "/api/v4/futures/usdt/positions",
               "[" + korvane_test::gateio_futures_position("BTC_USDT", "single", "-3") + "," +
                   korvane_test::gateio_futures_position("ETH_USDT", "dual_long", "2", "2.5") + "]");
    auto positions = run(client().get_open_positions(std::nullopt, std::nullopt));
    ASSERT_TRUE(positions.has_value()) << positions.error().to_string();
    ASSERT_EQ(positions->size(), 2u);
    EXPECT_EQ((*positions)[0].position_side, zv_core::PositionSide::OneWayShort);
    EXPECT_DOUBLE_EQ((*positions)[0].quantity, 0.0003);
    EXPECT_EQ((*positions)[0].cumulative_realized_pnl, 1.25);
    EXPECT_EQ((*positions)[1].position_side, zv_core::PositionSide::HedgeLong);
    EXPECT_DOUBLE_EQ((*positions)[1].quantity, 0.2);
    EXPECT_EQ((*positions)[1].exchange, zv_core::Exchange::GateIoLinear);

    gate.reply("GET", "/api/v4/futures/usdt/positions",
               "[" + korvane_test::gateio_futures_position("BTC_USDT", "Single", "1") + "]");
    EXPECT_EQ(run(client().get_open_positions(std::nullopt, std::nullopt)).error().to_string(),
              "Unknown position mode: Single");
    // One position the reader refuses fails the whole list.
    gate.reply("GET", "/api/v4/futures/usdt/positions",
               "[" + korvane_test::gateio_futures_position("BTC_USDT", "single", "1") + "," +
                   korvane_test::gateio_futures_position("BTC_USDT", "single", "\"one\"") + "]");
    EXPECT_EQ(run(client().get_open_positions(std::nullopt, std::nullopt)).error().to_string(),
              "Type: ParsingError Message: Unable to parse order: error while parsing a float at line 1 "
              "column 606 Code None");

    gate.reply("GET", "/api/v4/margin/cross/accounts",
               korvane_test::gateio_cross_margin_account(R"({"USDT":)" + korvane_test::gateio_margin_balance("10", "2.5") + "}"));
    auto balances = run(client().get_account_balance(std::nullopt, std::nullopt));
    ASSERT_TRUE(balances.has_value()) << balances.error().to_string();
    ASSERT_EQ(balances->size(), 1u);
    EXPECT_EQ((*balances)[0], (zv_core::UnifiedBalance{zv_core::Exchange::GateIoSpot, "USDT", 12.5, 10, 1, 11.5, 0.5}));
    auto sent = gate.requests_to("GET", "/api/v4/margin/cross/accounts");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].server_name, "api.gateio.ws") << "the account lives on the spot host";
    // Labelled as the spot market's: the same funds must not count once per client reading them.
}

TEST_F(GateIoLinearClientTest, TheUnifiedClientRefusesWhatTheMarketLacks) {
    auto built = runner.run(wrap(Client::create("test-key", "test-secret", Environment::Mainnet, std::nullopt,
                                                std::nullopt, cache, options())));
    UnifiedClient unified(std::move(**built));
    const std::size_t before = gate.requests().size();
    EXPECT_EQ(run(unified.cancel_batch_order({})).error().to_string(),
              "An error occurred while calling the exchange's rest API: GateIoLinear has yet to implement cancel_batch_order");
    EXPECT_EQ(run(unified.replace_batch_order({})).error().to_string(),
              "An error occurred while calling the exchange's rest API: GateIoLinear has yet to implement replace_batch_order");
    EXPECT_EQ(run(unified.get_spot_margin_info({})).error().to_string(),
              "An error occurred while calling the exchange's rest API: GateIoLinear has yet to implement get_spot_margin_info");
    EXPECT_EQ(gate.requests().size(), before);
    EXPECT_EQ(unified.exchange(), zv_core::Exchange::GateIoLinear);
}

TEST_F(GateIoLinearClientTest, OrdersCarryTheWrittenFormOfTheirRecordAndHalfAnswersAreRefused) {
    gate.reply("POST", "/api/v4/futures/usdt/orders", order_json(77, "ETH_USDT", -3, "1800.5", "gtc", "t-abc"), 201);
    auto placed = run(client().place_order(order("ETH", OrderSide::Sell, OrderType::limit(), 0.3, 1800.5)));
    ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
    EXPECT_EQ(placed->orig.members().size(), 23u);
    EXPECT_EQ(placed->orig.find("tif")->string(), "GTC");
    EXPECT_EQ(placed->orig.find("price")->string(), "1800.5");
    EXPECT_EQ(placed->orig.find("order_status")->string(), "open");
    EXPECT_EQ(placed->orig.find("status"), nullptr);

    // A cancel answer reports the reduce-only flag the order was sent with.
    std::string cancelled_json = order_json(77, "ETH_USDT", -3, "1800.5", "ioc", "t-abc");
    cancelled_json.replace(cancelled_json.find(R"("is_reduce_only":false)"), 22,
                           R"("is_reduce_only":true,"reduce_only":false)");
    gate.reply("DELETE", "/api/v4/futures/usdt/orders/77", cancelled_json);
    zv_core::CancelOrderRequest cancel;
    cancel.order_id = zv_core::ExchangeOrderId("77");
    auto cancelled = run(client().cancel_order(cancel));
    ASSERT_TRUE(cancelled.has_value()) << cancelled.error().to_string();
    EXPECT_EQ(cancelled->is_reduce_only, std::optional<bool>(false));
    EXPECT_EQ(cancelled->orig.find("status")->string(), "open");
    EXPECT_EQ(cancelled->orig.find("tif")->string(), "IOC");

    gate.reply("POST", "/api/v4/futures/usdt/orders",
               R"({"id":78,"contract":"ETH_USDT","size":-3,"price":"1800.5","tif":"gtc","text":"t-abc"})", 201);
    auto half = run(client().place_order(order("ETH", OrderSide::Sell, OrderType::limit(), 0.3, 1800.5)));
    ASSERT_FALSE(half.has_value());
    EXPECT_NE(half.error().to_string().find("Unable to parse order: missing field `create_time`"), std::string::npos)
        << half.error().to_string();
}

TEST_F(GateIoLinearClientTest, TheRegistryBuildsTheLinearClientFromCredentials) {
    setenv("KORVANE_CONNECT_TO", gate.connect_to_text().c_str(), 1);
    auto credentials = zv_core::ExchangeCredentials::create(zv_core::Exchange::GateIoLinear, Environment::Mainnet,
                                                            "test-key", "test-secret", "");
    auto built_client = runner.run(zv_exchanges::client::get_unified_symbol_info(credentials, cache));
    unsetenv("KORVANE_CONNECT_TO");
    ASSERT_TRUE(built_client.has_value()) << built_client.error().to_string();
    const auto& unified = **built_client;
    EXPECT_EQ(unified.exchange(), zv_core::Exchange::GateIoLinear);
    EXPECT_EQ(unified.client_id(), "gateio-linear_contract");
    EXPECT_EQ(run(unified.base_url()), "fx-api.gateio.ws");

    gate.reply("POST", "/api/v4/futures/usdt/orders", order_json(77, "ETH_USDT", -3, "1800.5", "gtc", "t-abc"), 201);
    auto placed = run(unified.place_order(order("ETH", OrderSide::Sell, OrderType::limit(), 0.3, 1800.5)));
    ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
    EXPECT_EQ(placed->exchange_order_id.value, "77");
    EXPECT_EQ(placed->orig.find("contract")->string(), "ETH_USDT");

    gate.reply("POST", "/api/v4/futures/usdt/orders", R"({"label":"BALANCE_NOT_ENOUGH","message":"x"})", 400);
    auto refused = run(unified.place_order(order("ETH", OrderSide::Sell, OrderType::limit(), 0.3, 1800.5)));
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().to_string().find("BALANCE_NOT_ENOUGH"), std::string::npos) << refused.error().to_string();
    ASSERT_NE(refused.error().exchange_error(), nullptr) << "the exchange's error stays whole behind the interface";
    EXPECT_EQ(refused.error().exchange_error()->error_type.kind(), ExchangeErrorType::Unknown)
        << "BALANCE_NOT_ENOUGH is a spot label";

    gate.reply("POST", "/api/v4/futures/usdt/orders", R"({"label":"INSUFFICIENT_AVAILABLE","message":"x"})", 400);
    refused = run(unified.place_order(order("ETH", OrderSide::Sell, OrderType::limit(), 0.3, 1800.5)));
    ASSERT_NE(refused.error().exchange_error(), nullptr);
    EXPECT_EQ(refused.error().exchange_error()->error_type.kind(), ExchangeErrorType::InsufficientFunds);

    gate.reply("GET", "/api/v4/futures/usdt/orders", R"({"label":"TOO_MANY_REQUESTS","message":"slow down"})", 429);
    auto limited = run(unified.get_open_orders(CurrencyPair("ETH", "USDT"), std::nullopt));
    ASSERT_FALSE(limited.has_value());
    ASSERT_NE(limited.error().exchange_error(), nullptr);
    EXPECT_EQ(limited.error().exchange_error()->error_type.kind(), ExchangeErrorType::RateLimit);
}

}  // namespace


TEST_F(GateIoLinearClientTest, DebugTextShowsEveryRecordAndNoSecret) {
    const std::string btc = R"("BTC_USDT": SymbolInfoResult { name: "BTC_USDT", contract_type: "direct", )"
                            R"(quanto_multiplier: 0.0001, ref_discount_rate: "0", )";
    const std::string eth = R"("ETH_USDT": SymbolInfoResult { name: "ETH_USDT", contract_type: "direct", )"
                            R"(quanto_multiplier: 0.1, ref_discount_rate: "0", )";
    const std::string debug = client().debug();
    EXPECT_EQ(debug.rfind(R"(Client { rest_client: ExchangeClient { client: Client, error_handler: ExchangeErrorHandler, )"
                          R"(headers_builder: HeadersBuilderGateIo { api_type: LinearContract, api_key: "<redacted>", )"
                          R"(recv_window: 5000 } }, base_url: "fx-api.gateio.ws", get_cross_margin_base_url: "api.gateio.ws", )"
                          R"(client_id: "gateio-linear_contract", symbol_info: {)" + btc, 0),
              0u)
        << debug;
    EXPECT_NE(debug.find(R"(enable_bonus: true, enable_credit: true }, )" + eth), std::string::npos) << debug;
    EXPECT_NE(debug.find(R"(enable_credit: true }}, unified_symbol_info: {"BTC_USDT": UnifiedSymbolInfo { )"
                         R"(symbol: CurrencyPair { base: "BTC", quote: "USDT" }, quantity_precision: 4, )"),
              std::string::npos)
        << debug;
    EXPECT_EQ(debug.find("test-secret"), std::string::npos);
    EXPECT_TRUE(debug.ends_with("}}, user_id: 0 }")) << debug;
}

namespace {

// A placement answered by a 5xx is looked up by its text, signed: a plain order asked by it (and
// the trigger orders under the text read, for one that placed it), a stop among the contract's
// trigger orders (the open ones, then the newest finished ones). Found, it is placed under
// Gate.io's id; held nowhere (the mock's ORDER_NOT_FOUND, empty lists), its fate is unknown, the
// text named.
TEST_F(GateIoLinearClientTest, APlacementOfUnknownFateIsLookedUpByItsText) {
    client();
    UnifiedClient unified(std::move(*built));
    built.reset();
    const std::string triggers = "/api/v4/futures/usdt/price_orders";
    struct Row {
        const char* what;
        bool stop;
        bool held;
        std::vector<std::string> look_ups;  // "METHOD path?query", in order
    };
    // The rows held nowhere first: the mock answers the plain look-up itself.
    const std::vector<Row> rows = {
        {"plain, held nowhere", false, false, {"GET /api/v4/futures/usdt/orders/t-c1"}},
        {"stop, held nowhere", true, false,
         {"GET " + triggers + "?contract=BTC_USDT&status=open",
          "GET " + triggers + "?contract=BTC_USDT&offset=0&status=finished"}},
        // Found, its text's trigger orders are read for one that placed it, the finished ones
        // from their first page on.
        {"plain, held", false, true,
         {"GET /api/v4/futures/usdt/orders/t-c1", "GET " + triggers + "?contract=BTC_USDT&status=open",
          "GET " + triggers + "?contract=BTC_USDT&status=finished"}},
        {"stop, held", true, true, {"GET " + triggers + "?contract=BTC_USDT&status=open"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = row.stop ? triggers : "/api/v4/futures/usdt/orders";
        gate.reply("POST", path, R"({"label":"SERVER_ERROR","message":"Internal server error"})", 500);
        if (row.stop) {
            std::vector<std::string> held;
            if (row.held) held.push_back(korvane_test::gateio_created_now(korvane_test::gateio_trigger_order("1041", "BTC_USDT", "t-c1")));
            gate.serve_list(triggers, held, GateIoMock::Paging::Offset, 1000);
        } else if (row.held) {
            gate.reply("GET", "/api/v4/futures/usdt/orders/t-c1",
                       korvane_test::gateio_created_now(order_json(1041, "BTC_USDT", 1, "30000", "gtc", "t-c1")));
        }
        const std::size_t before = gate.requests().size();
        zv_core::OrderRequest request =
            order("BTC", OrderSide::Buy, row.stop ? OrderType::stop_market(zv_core::Direction::Up, 31000) : OrderType::limit(),
                  0.0001, 30000);
        request.client_order_id = zv_core::ClientOrderId("t-c1");
        auto placed = run(unified.place_order(request));
        std::vector<std::string> look_ups;
        const auto sent = gate.requests();
        for (std::size_t i = before; i < sent.size(); ++i)
            if (sent[i].method == "GET") look_ups.push_back("GET " + sent[i].target);
        EXPECT_EQ(look_ups, row.look_ups);
        if (row.held) {
            ASSERT_TRUE(placed) << placed.error().to_string();
            EXPECT_EQ(placed->exchange_order_id.value, "1041");
            EXPECT_EQ(placed->client_order_id.value, "t-c1");
            continue;
        }
        ASSERT_FALSE(placed);
        ASSERT_NE(placed.error().exchange_error(), nullptr);
        EXPECT_EQ(placed.error().exchange_error()->error_type.kind(), ExchangeErrorType::FateUnknown);
        EXPECT_NE(placed.error().to_string().find("fate unknown: the order with client id \"t-c1\""), std::string::npos)
            << placed.error().to_string();
        EXPECT_NE(placed.error().to_string().find("no order was found"), std::string::npos) << placed.error().to_string();
    }
}

// Gate.io asks a plain order by its text alone, naming no contract: an order of another contract
// found under the text, though of the same side, quantity and price, is not the placement, whose
// fate stays unknown, the order found named.
TEST_F(GateIoLinearClientTest, AnOrderOfAnotherContractFoundUnderTheTextIsNotThePlacement) {
    client();
    UnifiedClient unified(std::move(*built));
    built.reset();
    gate.reply("POST", "/api/v4/futures/usdt/orders", R"({"label":"SERVER_ERROR","message":"Internal server error"})",
               500);
    // 1000 contracts of 0.0001 BTC and one of 0.1 ETH: 0.1 both.
    gate.reply("GET", "/api/v4/futures/usdt/orders/t-c1", order_json(1041, "BTC_USDT", 1000, "30000", "gtc", "t-c1"));
    zv_core::OrderRequest request = order("ETH", OrderSide::Buy, OrderType::limit(), 0.1, 30000);
    request.client_order_id = zv_core::ClientOrderId("t-c1");
    auto placed = run(unified.place_order(request));
    ASSERT_FALSE(placed) << "reported placed as order " << placed->exchange_order_id.value;
    ASSERT_NE(placed.error().exchange_error(), nullptr);
    EXPECT_EQ(placed.error().exchange_error()->error_type.kind(), ExchangeErrorType::FateUnknown);
    const std::string text = placed.error().to_string();
    EXPECT_NE(text.find("fate unknown: the order with client id \"t-c1\""), std::string::npos) << text;
    EXPECT_NE(text.find("order 1041, is another: an order on BTC_USDT where one on ETH_USDT was sent"), std::string::npos)
        << text;
}

// A stop's look-up reads the open trigger orders, then the finished ones: when every one of its
// calls is slow, the look-up ends at its own bound as a whole, and the placement's fate is said
// unknown, naming the text, before the slow answers have come. So a caller that waits for the
// placement (a strategy, 30 s) hears what became of it within its wait.
TEST_F(GateIoLinearClientTest, ALookUpWhoseEveryCallIsSlowEndsAtItsBoundAsAWhole) {
    zv_core::client::rest::RestClientOptions bounded = options();
    bounded.look_up_timeout = std::chrono::milliseconds(600);
    auto made = *runner.run(
        wrap(Client::create("test-key", "test-secret", Environment::Mainnet, std::nullopt, std::nullopt, cache, bounded)));
    ASSERT_TRUE(made) << made.error().to_string();
    UnifiedClient unified(std::move(*made));
    const std::string triggers = "/api/v4/futures/usdt/price_orders";
    constexpr std::chrono::milliseconds slow{4000};
    gate.route("POST", triggers, [](const RecordedRequest&) {
        return korvane_test::MockReply::text(500, R"({"label":"SERVER_ERROR","message":"Internal server error"})");
    });
    gate.route("GET", triggers, [slow](const RecordedRequest&) {
        korvane_test::MockReply reply = korvane_test::MockReply::text(200, "[]");
        reply.delay = slow;
        return reply;
    });
    zv_core::OrderRequest request = order("BTC", OrderSide::Buy, OrderType::stop_market(zv_core::Direction::Up, 31000),
                                          0.0001, 30000);
    request.client_order_id = zv_core::ClientOrderId("t-c1");
    const auto started = std::chrono::steady_clock::now();
    auto placed = run(unified.place_order(request));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(placed) << "reported placed";
    ASSERT_NE(placed.error().exchange_error(), nullptr);
    EXPECT_EQ(placed.error().exchange_error()->error_type.kind(), ExchangeErrorType::FateUnknown);
    const std::string text = placed.error().to_string();
    EXPECT_NE(text.find("fate unknown: the order with client id \"t-c1\""), std::string::npos) << text;
    EXPECT_NE(text.find("its look-up by that client id did not end within 600 ms"), std::string::npos) << text;
    EXPECT_LT(took, slow) << "the look-up waited for a slow answer";
}

}  // namespace
