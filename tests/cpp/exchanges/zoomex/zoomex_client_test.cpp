// The Zoomex linear and inverse clients against a local Zoomex mock that checks every signature.
#include <memory>
#include <optional>
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "base/time.hpp"
#include "base/log.hpp"
#include "exchanges/registry/dispatch.hpp"
#include "exchanges/shared/unified_adapter.hpp"
#include "exchanges/zoomex/inverse/rest/client.hpp"
#include "exchanges/zoomex/linear/rest/client.hpp"
#include "exchanges/zoomex/zoomex_test_data.hpp"
#include "support/connector_test.hpp"
#include "support/async_test.hpp"
#include "support/binance_mock.hpp"
#include "support/bybit_mock.hpp"
#include "support/tls_test_ca.hpp"
#include "support/zoomex_mock.hpp"

namespace {

using connector_test::wrap;
using korvane_test::make_zoomex_mock;
using korvane_test::MockReply;
using korvane_test::RestMock;
using korvane_test::target_path;
using korvane_test::target_query;
using korvane_test::zoomex_ok;
using korvane_test::ZoomexMarket;
using zv_core::CurrencyPair;
using zv_core::Environment;
using zv_core::OrderSide;
using zv_core::OrderType;
namespace linear = zv_exchanges::zoomex::linear::rest;
namespace inverse = zv_exchanges::zoomex::inverse::rest;
using zv_exchanges::UnifiedAdapter;

const CurrencyPair btc_usdt("BTC", "USDT");
const std::regex signed_query_only(R"(api_key=K&recv_window=1500&timestamp=\d{13}&sign=[0-9a-f]{64})");

zv_core::OrderRequest order(OrderType type, double quantity, double price) {
    zv_core::OrderRequest request;
    request.currency_pair = btc_usdt;
    request.side = OrderSide::Buy;
    request.order_type = type;
    request.quantity = quantity;
    request.price = price;
    return request;
}

std::string created_order(std::string_view order_id, std::string_view link_id) {
    return zoomex_ok(fmt::format(
        R"({{"user_id":1,"order_id":"{}","symbol":"BTCUSDT","side":"Buy","order_type":"Limit","price":27000.5,"qty":0.5,)"
        R"("time_in_force":"GoodTillCancel","order_status":"Created","last_exec_price":0,"cum_exec_qty":0,)"
        R"("cum_exec_value":0,"cum_exec_fee":0,"reduce_only":false,"close_on_trigger":false,"order_link_id":"{}",)"
        R"("created_time":"t","updated_time":"t","take_profit":0,"stop_loss":0,"tp_trigger_by":"UNKNOWN",)"
        R"("sl_trigger_by":"UNKNOWN","position_idx":0}})",
        order_id, link_id));
}

/// Serves `count` open orders ("o0", "o1", ...) at `path` of `mock`, in Zoomex's pages.
void serve_open_orders(RestMock& mock, const std::string& path, std::size_t count,
                       const std::function<std::string(std::string_view)>& record) {
    std::vector<std::string> records;
    for (std::size_t i = 0; i < count; ++i) records.push_back(record("o" + std::to_string(i)));
    const auto market = path.ends_with("/inverse") ? korvane_test::ZoomexMarket::Inverse : korvane_test::ZoomexMarket::Linear;
    mock.route(path, [records, market](const korvane_test::RecordedRequest& request) {
        return korvane_test::MockReply::text(
            200, korvane_test::zoomex_order_page(records, korvane_test::query_params(request.target), market));
    });
}

/// The `key` ("page", "cursor") each request to `path` named, "" for none.
std::vector<std::string> pages_asked(const RestMock& mock, const std::string& path, const std::string& key = "page") {
    std::vector<std::string> out;
    for (const auto& request : mock.requests_to(path)) {
        const auto query = korvane_test::query_params(request.target);
        const auto page = query.find(key);
        out.push_back(page == query.end() ? "" : page->second);
    }
    return out;
}

class ZoomexLinearClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }
    void SetUp() override {
        zoomex->reply(
            "/public/v1/symbols",
            zoomex_ok("[" + korvane_test::zoomex_symbol("BTCUSDT", "BTC", "USDT", "0.001", "100", "0.5") + "," +
                      korvane_test::zoomex_symbol("ETHUSDT", "ETH", "USDT", "0.01", "1000", "0.05") + "]"));
    }

    zv_core::client::rest::RestClientOptions options() const {
        zv_core::client::rest::RestClientOptions out = connector_test::patient_rest_options();
        out.http.connect_to = zoomex->connect_to();
        return out;
    }

    std::unique_ptr<linear::Client> build(Environment environment = Environment::Mainnet,
                                          std::string* error = nullptr) {
        auto built = *runner.run(
            wrap(linear::Client::create(std::nullopt, cache, "K", "S", std::nullopt, environment, options())));
        if (!built) {
            if (error) *error = built.error().to_string();
            return nullptr;
        }
        return std::make_unique<linear::Client>(std::move(*built));
    }

    const linear::Client& client() {
        if (!built_) built_ = build();
        return *built_;
    }

    template <class T>
    T run(boost::asio::awaitable<T> task) {
        return *runner.run(wrap(std::move(task)));
    }

    korvane_test::AsyncRunner runner;
    std::unique_ptr<RestMock> zoomex = make_zoomex_mock("K", "S", ZoomexMarket::Linear);
    zv_exchanges::client::SharedCache cache = zv_exchanges::client::make_in_memory_cache(8);
    std::unique_ptr<linear::Client> built_;
};

TEST_F(ZoomexLinearClientTest, BuildsFromOnePublicRequestAndSharesTheListThroughTheCache) {
    const linear::Client& first = client();
    EXPECT_EQ(first.client_id(), "zoomex-linear_contract");
    EXPECT_EQ(first.base_url(), "openapi.zoomex.com");
    auto requests = zoomex->requests_to("/public/v1/symbols");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/public/v1/symbols");
    EXPECT_TRUE(zoomex->check_failures().empty()) << zoomex->check_failures()[0];

    auto second = build();
    ASSERT_TRUE(second);
    EXPECT_EQ(zoomex->requests().size(), 1u) << "the second client reads the cache";
    EXPECT_EQ(run(second->get_symbol_info(std::nullopt, std::nullopt))->size(), 2u);
    auto one = run(first.get_symbol_info(btc_usdt, std::nullopt));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->at("BTCUSDT").price_precision, 1);
    EXPECT_EQ(run(first.get_symbol_info(CurrencyPair("DOGE", "USDT"), std::nullopt)).error().to_string(),
              "Unable to find symbol info for DOGEUSDT");
    EXPECT_TRUE(cache->get("openapi.zoomex.com_symbol_info")->has_value());
    const std::string debug = first.debug();
    EXPECT_EQ(debug.find("\"K\""), std::string::npos) << "the key never shows";
    EXPECT_NE(debug.find("rkey: Key { algorithm: HMAC_SHA256 }"), std::string::npos);
}

TEST_F(ZoomexLinearClientTest, DemoAndACorruptCacheFailWithoutARequest) {
    std::string error;
    EXPECT_FALSE(build(Environment::Demo, &error));
    EXPECT_EQ(error, "not implemented: Demo environment is not supported on Zoomex");
    ASSERT_TRUE(cache->insert("openapi.zoomex.com_symbol_info", R"({"name":1})"));
    EXPECT_FALSE(build(Environment::Mainnet, &error));
    EXPECT_NE(error.find("invalid type"), std::string::npos) << error;
    EXPECT_TRUE(zoomex->requests().empty());
}

TEST_F(ZoomexLinearClientTest, LimitBuyIsOneSignedPostWithTheSortedBody) {
    zoomex->reply("/private/v1/order/create/usdt", created_order("o1", "c1"));
    auto request = order(OrderType::limit(), 0.5, 27000.5);
    request.client_order_id = zv_core::ClientOrderId("c1");
    auto placed = run(client().place_order(request));
    ASSERT_TRUE(placed) << placed.error().to_string();
    auto sent = zoomex->requests_to("/private/v1/order/create/usdt");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_TRUE(std::regex_match(target_query(sent[0].target), signed_query_only)) << sent[0].target;
    EXPECT_EQ(
        sent[0].body,
        R"({"close_on_trigger":false,"order_link_id":"c1","order_type":"Limit","position_idx":"0","price":"27000.5",)"
        R"("qty":"0.5","reduce_only":false,"side":"Buy","symbol":"BTCUSDT","time_in_force":"GoodTillCancel"})");
    EXPECT_EQ(sent[0].header("X-BAPI-API-KEY"), "K");
    EXPECT_EQ(sent[0].header("X-BAPI-API-RECV-WINDOW"), "1500");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_TRUE(zoomex->check_failures().empty()) << zoomex->check_failures()[0];

    EXPECT_EQ(placed->exchange_order_id.value, "o1");
    EXPECT_EQ(placed->client_order_id.value, "c1");
    EXPECT_EQ(placed->is_reduce_only, false);
    auto response = zv_core::to_order_response(std::move(*placed));
    EXPECT_EQ(response.exchange, zv_core::Exchange::ZoomexLinear);
    EXPECT_EQ(response.orig.find("cumulative_executed_quantity")->string(), "0");
}

TEST_F(ZoomexLinearClientTest, OrderBodiesFollowTypeFlagsAndLotSize) {
    struct Case {
        std::string name;
        zv_core::OrderRequest request;
        std::string body;  // keys sorted, as sent
    };
    auto with = [](zv_core::OrderRequest r, auto change) {
        change(r);
        return r;
    };
    const std::vector<Case> cases{
        {"market",
         with(order(OrderType::market(), 0.019, 1), [](auto& r) { r.post_only = true; }),
         R"({"close_on_trigger":false,"order_type":"Market","position_idx":"0","qty":"0.019","reduce_only":false,)"
         R"("side":"Buy","symbol":"BTCUSDT","time_in_force":"ImmediateOrCancel"})"},
        {"post only",
         with(order(OrderType::limit(), 1.23456, 5),
              [](auto& r) {
                  r.post_only = true;
                  r.time_in_force = zv_core::TimeInForce::IOC;
              }),
         R"({"close_on_trigger":false,"order_type":"Limit","position_idx":"0","price":"5","qty":"1.234",)"
         R"("reduce_only":false,"side":"Buy","symbol":"BTCUSDT","time_in_force":"PostOnly"})"},
        {"gtc limit with a client id",
         with(order(OrderType::limit(), 1, 0.1), [](auto& r) { r.client_order_id = zv_core::ClientOrderId("c-1"); }),
         R"({"close_on_trigger":false,"order_link_id":"c-1","order_type":"Limit","position_idx":"0","price":"0.1",)"
         R"("qty":"1","reduce_only":false,"side":"Buy","symbol":"BTCUSDT","time_in_force":"GoodTillCancel"})"},
        {"ioc limit",
         with(order(OrderType::limit(), 1, 5), [](auto& r) { r.time_in_force = zv_core::TimeInForce::IOC; }),
         R"({"close_on_trigger":false,"order_type":"Limit","position_idx":"0","price":"5","qty":"1",)"
         R"("reduce_only":false,"side":"Buy","symbol":"BTCUSDT","time_in_force":"ImmediateOrCancel"})"},
        {"fok",
         with(order(OrderType::limit(), 1, 5), [](auto& r) { r.time_in_force = zv_core::TimeInForce::FOK; }),
         R"({"close_on_trigger":false,"order_type":"Limit","position_idx":"0","price":"5","qty":"1",)"
         R"("reduce_only":false,"side":"Buy","symbol":"BTCUSDT","time_in_force":"FillOrKill"})"},
        {"stop limit",
         order(OrderType::stop_limit(zv_core::Direction::Up, 30000), 1, 5),
         R"({"close_on_trigger":false,"order_type":"StopLimit","position_idx":"0","qty":"1",)"
         R"("reduce_only":false,"side":"Buy","symbol":"BTCUSDT","time_in_force":"GoodTillCancel"})"},
        {"hedge reduce-only buy",
         with(order(OrderType::limit(), 1, 5),
              [](auto& r) {
                  r.hedge_mode = true;
                  r.reduce_only = true;
              }),
         R"({"close_on_trigger":false,"order_type":"Limit","position_idx":"2","price":"5","qty":"1",)"
         R"("reduce_only":true,"side":"Buy","symbol":"BTCUSDT","time_in_force":"GoodTillCancel"})"},
        {"hedge sell",
         with(order(OrderType::limit(), 1, 5),
              [](auto& r) {
                  r.hedge_mode = true;
                  r.side = OrderSide::Sell;
              }),
         R"({"close_on_trigger":false,"order_type":"Limit","position_idx":"2","price":"5","qty":"1",)"
         R"("reduce_only":false,"side":"Sell","symbol":"BTCUSDT","time_in_force":"GoodTillCancel"})"},
        {"hedge reduce-only sell",
         with(order(OrderType::limit(), 1, 5),
              [](auto& r) {
                  r.hedge_mode = true;
                  r.reduce_only = true;
                  r.side = OrderSide::Sell;
              }),
         R"({"close_on_trigger":false,"order_type":"Limit","position_idx":"1","price":"5","qty":"1",)"
         R"("reduce_only":true,"side":"Sell","symbol":"BTCUSDT","time_in_force":"GoodTillCancel"})"},
        {"extras",
         with(order(OrderType::limit(), 1, 5),
              [](auto& r) {
                  r.extra_params = zv_core::ExtraParams{{"take_profit", "31000"}, {"leverage", "5"},
                                                        {"sl_trigger_by", "MarkPrice"}};
              }),
         R"({"close_on_trigger":false,"order_type":"Limit","position_idx":"0","price":"5","qty":"1",)"
         R"("reduce_only":false,"side":"Buy","sl_trigger_by":"MarkPrice","symbol":"BTCUSDT","take_profit":"31000",)"
         R"("time_in_force":"GoodTillCancel"})"},
    };
    zoomex->reply("/private/v1/order/create/usdt", created_order("o", ""));
    for (const Case& c : cases) {
        ASSERT_TRUE(run(client().place_order(c.request))) << c.name;
        EXPECT_EQ(zoomex->requests_to("/private/v1/order/create/usdt").back().body, c.body) << c.name;
    }
    EXPECT_TRUE(zoomex->check_failures().empty());
}

TEST_F(ZoomexLinearClientTest, RefusedOrdersSendNothing) {
    const linear::Client& c = client();
    const std::size_t before = zoomex->requests().size();
    EXPECT_EQ(run(c.place_order(order(OrderType::limit(), 100.0000001, 5))).error().to_string(),
              "The quantity is invalid: 100.0000001, quantity must be within: 0.001, and: 100.0");
    EXPECT_EQ(run(c.place_order(order(OrderType::limit(), 0.0005, 5))).error().to_string(),
              "The quantity is invalid: 0.0005, quantity must be within: 0.001, and: 100.0");
    auto doge = order(OrderType::limit(), 1, 5);
    doge.currency_pair = CurrencyPair("DOGE", "USDT");
    EXPECT_EQ(run(c.place_order(doge)).error().to_string(),
              "This currency pair is invalid: CurrencyPair { base: \"DOGE\", quote: \"USDT\" }");
    zv_core::CancelOrderRequest no_pair;
    EXPECT_EQ(run(c.cancel_order(no_pair)).error().to_string(), "Symbol is required!");
    EXPECT_EQ(zoomex->requests().size(), before);
}

TEST_F(ZoomexLinearClientTest, ExchangeErrorsArriveThroughTheUnifiedInterface) {
    zoomex->reply("/private/v1/order/create/usdt", R"({"ret_code":10001,"ret_msg":"params error"})");
    UnifiedAdapter<linear::Client> unified(std::move(*build()));
    auto placed = run(unified.place_order(order(OrderType::limit(), 0.5, 27000)));
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().to_string(),
              "An error occurred while calling the exchange's rest API: Type: Unknown Message: params error Code "
              "Some(10001)");
    // The kind and code stay reachable without reading the text.
    ASSERT_NE(placed.error().exchange_error(), nullptr);
    EXPECT_EQ(placed.error().exchange_error()->code, 10001);
    zoomex->reply("/private/v1/order/create/usdt", R"({"ret_code":10006,"ret_msg":"Too many visits!"})");
    auto limited = run(unified.place_order(order(OrderType::limit(), 0.5, 27000)));
    ASSERT_FALSE(limited);
    ASSERT_NE(limited.error().exchange_error(), nullptr);
    EXPECT_EQ(limited.error().exchange_error()->error_type.kind(), zv_core::ExchangeErrorType::RateLimit);
    zoomex->reply("/private/v1/order/create/usdt", "{\"ret_code\":0}", 200);
    EXPECT_NE(run(unified.place_order(order(OrderType::limit(), 0.5, 27000)))
                  .error()
                  .to_string()
                  .find("Unable to parse order: missing field `result`"),
              std::string::npos);
    zoomex->reply("/private/v1/order/create/usdt", "busy", 403);
    auto banned = run(unified.place_order(order(OrderType::limit(), 0.5, 27000)));
    EXPECT_NE(banned.error().to_string().find("Your IP has been either temporarily banned by Zoomex."),
              std::string::npos);
}

// A placement whose answer does not read, or which Zoomex answers 502, is looked up in the
// order list by its client id, signed: found, it is placed under Zoomex's id when its record is
// the order sent; listed nowhere (the mock's empty list), or listed as made before it was sent, its
// fate is unknown, the client id named. Zoomex documents no form for "created_time": a time or a
// count of milliseconds is compared with the sending, any other text is not compared.
TEST_F(ZoomexLinearClientTest, APlacementOfUnknownFateIsLookedUpByItsOrderLinkId) {
    UnifiedAdapter<linear::Client> unified(std::move(*build()));
    struct Row {
        const char* what;
        std::string answer;
        unsigned status;
        std::optional<std::string> created;  // the listed order's "created_time"; none: listed nowhere
        bool held;
        const char* said;  // what the fate unknown says of the look-up
    };
    // The row listed nowhere first: the mock answers its look-up itself.
    const Row rows[] = {
        {"an answer that does not read, listed nowhere", R"({"ret_code":0})", 200, std::nullopt, false,
         "no order was found under that client id"},
        {"a 502, listed with a creation of no known form", "bad gateway", 502, "t", true, ""},
        {"a 502, listed as made later, in RFC 3339", "bad gateway", 502, "2100-01-01T00:00:00Z", true, ""},
        {"a 502, listed as made later, in milliseconds", "bad gateway", 502, "4102444800000", true, ""},
        {"a 502, listed as made in 2019, in RFC 3339", "bad gateway", 502, "2019-08-26T11:25:24.710Z", false,
         "is another: created at 2019-08-26T11:25:24.710Z, before the placement was sent"},
        {"a 502, listed as made in 2019, in seconds", "bad gateway", 502, "1566818724", false,
         "is another: created at 2019-08-26T11:25:24.000Z, before the placement was sent"},
    };
    // Each placement finds an order of its own under "c": one client reports an order placed once.
    int listed_id = 40;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string order_id = fmt::format("o{}", ++listed_id);
        zoomex->reply("/private/v1/order/create/usdt", row.answer, row.status);
        if (row.created) {
            // The order sent, which may open a position.
            std::string listed = zoomex_test::linear_open_order(order_id);
            const std::string_view reduce_only = R"("reduce_only":true)";
            listed.replace(listed.find(reduce_only), reduce_only.size(), R"("reduce_only":false)");
            const std::string_view untimed = R"("created_time":"t")";
            listed.replace(listed.find(untimed), untimed.size(), fmt::format(R"("created_time":"{}")", *row.created));
            zoomex->reply("/private/v1/order/list/usdt", zoomex_ok(R"({"data":[)" + listed + "]}"));
        }
        zv_core::OrderRequest request = order(OrderType::limit(), 0.5, 27000);
        request.client_order_id = zv_core::ClientOrderId("c");
        const std::size_t earlier = zoomex->requests_to("/private/v1/order/list/usdt").size();
        auto placed = run(unified.place_order(request));
        const auto look_ups = zoomex->requests_to("/private/v1/order/list/usdt");
        ASSERT_GT(look_ups.size(), earlier);
        EXPECT_EQ(look_ups[earlier].method, "GET");
        const std::string query = target_query(look_ups[earlier].target);  // the first page's
        // By the key v1 documents for the list ("order_link_id").
        EXPECT_EQ(query.rfind("api_key=K&order_link_id=c&recv_window=1500&symbol=BTCUSDT&timestamp=", 0), 0u) << query;
        if (row.held) {
            ASSERT_TRUE(placed) << placed.error().to_string();
            EXPECT_EQ(placed->exchange_order_id.value, order_id);
            EXPECT_EQ(placed->client_order_id.value, "c");
            continue;
        }
        ASSERT_FALSE(placed) << "reported placed as order " << placed->exchange_order_id.value;
        ASSERT_NE(placed.error().exchange_error(), nullptr);
        EXPECT_EQ(placed.error().exchange_error()->error_type.kind(), zv_core::ExchangeErrorType::FateUnknown);
        const std::string text = placed.error().to_string();
        EXPECT_NE(text.find("fate unknown: the order with client id \"c\""), std::string::npos) << text;
        EXPECT_NE(text.find(row.said), std::string::npos) << text;
    }
    EXPECT_TRUE(zoomex->check_failures().empty()) << zoomex->check_failures()[0];
}

TEST_F(ZoomexLinearClientTest, CancelOpenOrdersAndBalanceRequests) {
    zoomex->reply("/private/v1/order/cancel/usdt", zoomex_ok(R"({"order_id":"o9"})"));
    zv_core::CancelOrderRequest cancel;
    cancel.currency_pair = btc_usdt;
    cancel.order_id = zv_core::ClientOrderId("c9");
    auto cancelled = run(client().cancel_order(cancel));
    ASSERT_TRUE(cancelled) << cancelled.error().to_string();
    EXPECT_EQ(cancelled->exchange_order_id.value, "o9");
    EXPECT_EQ(cancelled->client_order_id.value, "");
    const std::string cancel_query = target_query(zoomex->requests_to("/private/v1/order/cancel/usdt")[0].target);
    EXPECT_EQ(cancel_query.rfind("api_key=K&order_link_id=c9&recv_window=1500&symbol=BTCUSDT&timestamp=", 0), 0u)
        << cancel_query;
    EXPECT_EQ(zoomex->requests_to("/private/v1/order/cancel/usdt")[0].body, "");

    zoomex->reply("/private/v1/order/list/usdt",
                  zoomex_ok(R"({"data":[)" + zoomex_test::linear_open_order("o1") + "]}"));
    auto orders = run(client().get_open_orders(
        btc_usdt, zv_core::ExtraParams{{"page", "2"}, {"order_link_id", "x"}, {"orderLinkId", "y"}}));
    ASSERT_TRUE(orders) << orders.error().to_string();
    ASSERT_EQ(orders->size(), 1u);
    EXPECT_EQ((*orders)[0].price, 27000.0);
    EXPECT_EQ((*orders)[0].is_reduce_only, true);
    const std::string list_query = target_query(zoomex->requests_to("/private/v1/order/list/usdt")[0].target);
    EXPECT_EQ(list_query.rfind("api_key=K&orderLinkId=y&page=2&recv_window=1500&symbol=BTCUSDT&timestamp=", 0), 0u)
        << list_query;

    zoomex->reply("/private/v1/asset/wallet/balance", zoomex_ok("{" + zoomex_test::wallet("BTC", 1.5, 1) + "," +
                                                                zoomex_test::wallet("USDT", 100, 80) + "}"));
    auto balances = run(client().get_account_balance(std::vector<std::string>{"BTC"}, std::nullopt));
    ASSERT_TRUE(balances) << balances.error().to_string();
    ASSERT_EQ(balances->size(), 2u);
    EXPECT_EQ((*balances)[1], (zv_core::UnifiedBalance{zv_core::Exchange::ZoomexLinear, "USDT", 100, 80, {}, {}, {}}));
    EXPECT_TRUE(std::regex_match(target_query(zoomex->requests_to("/private/v1/asset/wallet/balance")[0].target),
                                 signed_query_only));
    EXPECT_TRUE(zoomex->check_failures().empty()) << zoomex->check_failures()[0];
}

// Zoomex pages the open orders by page number, asked 50 a page (the most it serves): a list of
// 120 is read from the first page (asked without a number) to the first empty one, twice (pages by
// number are whole when two still readings agree), each order once.
TEST_F(ZoomexLinearClientTest, OpenOrdersAreReadToTheirLastPage) {
    serve_open_orders(*zoomex, "/private/v1/order/list/usdt", 120, zoomex_test::linear_open_order);
    auto orders = run(client().get_open_orders(btc_usdt, std::nullopt));
    ASSERT_TRUE(orders) << orders.error().to_string();
    std::set<std::string> ids;
    for (const auto& order : *orders) ids.insert(order.exchange_order_id.value);
    EXPECT_EQ(orders->size(), 120u);
    EXPECT_EQ(ids.size(), 120u) << "an order listed twice";
    for (const auto& request : zoomex->requests_to("/private/v1/order/list/usdt"))
        EXPECT_EQ(korvane_test::query_params(request.target).at("limit"), "50") << request.target;
    EXPECT_EQ(pages_asked(*zoomex, "/private/v1/order/list/usdt"),
              (std::vector<std::string>{"", "2", "3", "4", "", "2", "3", "4"}));
    // A list that answers the same orders whatever the page asked ends each reading at the first
    // page that brings nothing new.
    zoomex->reply("/private/v1/order/list/usdt",
                  zoomex_ok(R"({"data":[)" + zoomex_test::linear_open_order("o1") + "]}"));
    const std::size_t before = zoomex->requests_to("/private/v1/order/list/usdt").size();
    auto same = run(client().get_open_orders(btc_usdt, std::nullopt));
    ASSERT_TRUE(same) << same.error().to_string();
    EXPECT_EQ(same->size(), 1u);
    EXPECT_EQ(zoomex->requests_to("/private/v1/order/list/usdt").size(), before + 4);
    EXPECT_TRUE(zoomex->check_failures().empty()) << zoomex->check_failures()[0];
}

TEST_F(ZoomexLinearClientTest, RefusalsNameTheMarket) {
    UnifiedAdapter<linear::Client> unified(std::move(*build()));
    const std::size_t before = zoomex->requests().size();
    const std::string prefix = "An error occurred while calling the exchange's rest API: ";
    EXPECT_EQ(run(unified.replace_order({})).error().to_string(),
              prefix + "ZoomexLinear does not support replace_order");
    EXPECT_EQ(run(unified.get_open_positions(std::nullopt, std::nullopt)).error().to_string(),
              prefix + "zoomex_linear API does not support get open positions yet!");
    EXPECT_EQ(run(unified.get_order_book_snapshot(btc_usdt, std::nullopt)).error().to_string(),
              prefix + "ZoomexLinear does not support get_order_book_snapshot");
    EXPECT_EQ(run(unified.cancel_all_orders({btc_usdt, std::nullopt})).error().to_string(), prefix + "not implemented");
    EXPECT_EQ(run(unified.place_batch_order({})).error().to_string(),
              prefix + "ZoomexLinear has yet to implement place_batch_order");
    EXPECT_EQ(run(unified.get_funding_rate(btc_usdt)).error().to_string(),
              prefix + "ZoomexLinear has yet to implement get_funding_rate");
    EXPECT_EQ(zoomex->requests().size(), before);
}

TEST_F(ZoomexLinearClientTest, RawAnswersAreLoggedUnderTheClientsTarget) {
    const linear::Client& c = client();
    base::log::ScopedCapture capture(base::log::Level::Debug);
    zoomex->reply("/private/v1/order/list/usdt", "not json");
    auto orders = run(c.get_open_orders(std::nullopt, std::nullopt));
    EXPECT_NE(orders.error().to_string().find("Unable to parse response.content: "), std::string::npos);
    zoomex->reply("/private/v1/order/list/usdt", zoomex_ok(R"({"data":[]})"));
    EXPECT_TRUE(run(c.get_open_orders(std::nullopt, std::nullopt))->empty());
    auto messages = capture->messages("zv_exchanges::zoomex::linear::rest::client");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Raw response from [get_open_orders]: status: 200", 0), 0u) << messages[0];
}

// ---- inverse -------------------------------------------------------------------------------------

class ZoomexInverseClientTest : public ZoomexLinearClientTest {
protected:
    std::unique_ptr<RestMock> inverse_mock = make_zoomex_mock("K", "S", ZoomexMarket::Inverse);

    inverse::Client make(std::optional<std::string> key = "K", std::optional<std::string> secret = "S") {
        zv_core::client::rest::RestClientOptions out = connector_test::patient_rest_options();
        out.http.connect_to = inverse_mock->connect_to();
        return std::move(*inverse::Client::create(Environment::Mainnet, std::move(key), std::move(secret), std::nullopt,
                                                  std::nullopt, out));
    }
};

TEST_F(ZoomexInverseClientTest, PlaceSendsTheRequestsOwnReduceOnlyAndClientId) {
    inverse::Client c = make();
    EXPECT_TRUE(inverse_mock->requests().empty()) << "built without a request";
    EXPECT_EQ(c.client_id(), "zoomex-inverse_contract");
    inverse_mock->reply("/private/v1/order/create/inverse", zoomex_ok(zoomex_test::inverse_created_order("o2")));
    auto request = order(OrderType::market(), 1, 0);
    request.currency_pair = CurrencyPair("BTC", "USD");
    request.reduce_only = true;
    request.client_order_id = zv_core::ClientOrderId("c2");
    request.extra_params = zv_core::ExtraParams{{"reduce_only", "false"}, {"close_on_trigger", "true"}, {"foo", "1"}};
    auto placed = run(c.place_order(request));
    ASSERT_TRUE(placed) << placed.error().to_string();
    EXPECT_EQ(placed->exchange_order_id.value, "o2");
    EXPECT_EQ(placed->is_reduce_only, std::nullopt);
    auto sent = inverse_mock->requests_to("/private/v1/order/create/inverse");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, "");
    const std::string query = target_query(sent[0].target);
    EXPECT_TRUE(std::regex_match(
        query, std::regex(R"(api_key=K&close_on_trigger=false&order_link_id=c2&order_type=Market&price=0&qty=1&)"
                          R"(recv_window=1500&reduce_only=true&side=Buy&symbol=BTCUSD&time_in_force=ImmediateOrCancel&)"
                          R"(timestamp=\d{13}&sign=[0-9a-f]{64})")))
        << query;
    EXPECT_TRUE(inverse_mock->check_failures().empty()) << inverse_mock->check_failures()[0];
}

TEST_F(ZoomexInverseClientTest, UnsendableValuesAndKeylessClientsSendNothing) {
    inverse::Client keyless = make(std::nullopt, std::nullopt);
    auto balance = run(keyless.get_account_balance(std::nullopt, std::nullopt));
    EXPECT_EQ(balance.error().to_string(), "Unable to send a signed request: the client was built without an API key");
    auto request = order(OrderType::limit(), 1, 5);
    request.currency_pair = CurrencyPair("BTC", "USD");
    EXPECT_EQ(run(keyless.place_order(request)).error().to_string(),
              "Unable to send a signed request: the client was built without an API key");
    inverse::Client c = make();
    auto orders = run(c.get_open_orders(std::nullopt, zv_core::ExtraParams{{"order_status", "New&limit=50"}}));
    EXPECT_EQ(orders.error().to_string(),
              R"(Unable to send the query parameter order_status: its value "New&limit=50" holds characters a query cannot carry)");
    EXPECT_TRUE(inverse_mock->requests().empty());
}

// The inverse list has no page number: each answer gives the "cursor" of the next page, which is
// signed as written and sent URL-encoded. A list of 120 is read by its cursors to the first empty
// page, twice (the cursor may name a place, which moves as orders leave), each order once.
TEST_F(ZoomexInverseClientTest, OpenOrdersAreReadToTheirLastPage) {
    inverse::Client c = make();
    serve_open_orders(*inverse_mock, "/private/v1/order/list/inverse", 120,
                      [](std::string_view id) { return zoomex_test::inverse_open_order(id); });
    auto orders = run(c.get_open_orders(CurrencyPair("BTC", "USD"), std::nullopt));
    ASSERT_TRUE(orders) << orders.error().to_string();
    std::set<std::string> ids;
    for (const auto& order : *orders) ids.insert(order.exchange_order_id.value);
    EXPECT_EQ(orders->size(), 120u);
    EXPECT_EQ(ids.size(), 120u) << "an order listed twice";
    const std::vector<std::string> reading{"", "p/50+==", "p/100+==", "p/120+=="};
    std::vector<std::string> both = reading;
    both.insert(both.end(), reading.begin(), reading.end());
    EXPECT_EQ(pages_asked(*inverse_mock, "/private/v1/order/list/inverse", "cursor"), both);
    for (const auto& request : inverse_mock->requests_to("/private/v1/order/list/inverse")) {
        EXPECT_FALSE(korvane_test::query_params(request.target).contains("page")) << request.target;
        if (request.target.find("cursor=") != std::string::npos)
            EXPECT_NE(request.target.find("%2B%3D%3D"), std::string::npos) << request.target;
    }
    // A caller that names a page is refused, nothing sent: the list has no pages by number. Zoomex
    // documents none ("symbol", "order_status", "direction", "limit" and "cursor" are what it
    // takes), and its stand-in refuses one, so a listing that asked pages by number would fail here.
    auto page = run(c.get_open_orders(CurrencyPair("BTC", "USD"), zv_core::ExtraParams{{"page", "3"}}));
    ASSERT_FALSE(page) << page->size() << " orders listed";
    EXPECT_EQ(page.error().to_string(),
              "ZoomexInverse's order list pages by the cursor each page gives and takes no page number: `page` is "
              "not sent");
    EXPECT_EQ(inverse_mock->requests_to("/private/v1/order/list/inverse").size(), 8u);
    for (const auto& asked : std::vector<std::map<std::string, std::string>>{{{"page", "2"}}, {{"order_link_id", "c1"}}})
        EXPECT_NE(korvane_test::zoomex_order_page(std::vector<std::string>{}, asked, ZoomexMarket::Inverse)
                      .find(R"("ret_code":10001)"),
                  std::string::npos)
            << asked.begin()->first << " is no key of the inverse list";
    EXPECT_TRUE(inverse_mock->check_failures().empty()) << inverse_mock->check_failures()[0];
    // A list that answers its full first page whatever the cursor asked is not taken for a list of
    // one page: what lies after it is unread, and the listing fails naming the market.
    std::vector<std::string> first;
    for (int i = 0; i < 50; ++i) first.push_back(zoomex_test::inverse_open_order("o" + std::to_string(i)));
    inverse_mock->reply("/private/v1/order/list/inverse",
                        zoomex_ok(R"({"data":[)" + korvane_test::joined(first) + R"(],"cursor":"next"})"));
    auto repeated = run(c.get_open_orders(CurrencyPair("BTC", "USD"), std::nullopt));
    ASSERT_FALSE(repeated) << repeated->size() << " orders listed";
    EXPECT_EQ(repeated.error().to_string(),
              "Unable to list every open order of ZoomexInverse: the exchange answered page 2 with its first page, "
              "which was full, after 4 requests; the list would be incomplete");
}

// Whatever bytes a page token holds (those a query must encode, "%" itself, none at all after the
// last page), it is signed as written and asked back as given, and the list is read whole; a
// token that leads round to a page already read fails saying so, never as a book that moved.
TEST_F(ZoomexInverseClientTest, PageTokensOfAnySpellingAreAskedBackAsGiven) {
    inverse::Client c = make();
    const std::string path = "/private/v1/order/list/inverse";
    std::vector<std::string> records;
    for (int i = 0; i < 120; ++i) records.push_back(zoomex_test::inverse_open_order("o" + std::to_string(i)));
    struct Row {
        std::string name;
        std::vector<std::string> tokens;  // the token after page 1, 2, 3
        bool loops;
    };
    const std::vector<Row> rows{
        {"encoded bytes", {"%a+b/c==", "100%25 &x=y", ""}, false},
        {"an empty token after the last page", {"t1", "t2", ""}, false},
        {"a token leading back to the second page", {"t1", "t2", "t1"}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        inverse_mock->route(path, [&records, row](const korvane_test::RecordedRequest& asked) {
            const auto query = korvane_test::query_params(asked.target);
            const auto cursor = query.find("cursor");
            std::size_t page = 0;
            if (cursor != query.end()) {
                const auto at = std::ranges::find(row.tokens, cursor->second);
                if (at == row.tokens.end()) return MockReply::text(200, zoomex_ok(R"({"data":[]})"));
                page = static_cast<std::size_t>(at - row.tokens.begin()) + 1;
            }
            std::vector<std::string> served;
            for (std::size_t i = page * 50; i < std::min<std::size_t>(records.size(), page * 50 + 50); ++i)
                served.push_back(records[i]);
            const std::string next = page < row.tokens.size() ? row.tokens[page] : std::string();
            return MockReply::text(200, zoomex_ok(R"({"data":[)" + korvane_test::joined(served) + R"(],"cursor":)" +
                                                  base::json::quote(next) + "}"));
        });
        const std::size_t before = inverse_mock->requests_to(path).size();
        auto orders = run(c.get_open_orders(CurrencyPair("BTC", "USD"), std::nullopt));
        const std::size_t sent = inverse_mock->requests_to(path).size() - before;
        if (row.loops) {
            ASSERT_FALSE(orders) << orders->size() << " orders listed";
            EXPECT_EQ(orders.error().to_string(),
                      "Unable to list every open order of ZoomexInverse: the exchange gave a page token it gave "
                      "before, after 3 requests; the list would be incomplete");
            EXPECT_EQ(sent, 3u) << "failed at the token given again";
            continue;
        }
        ASSERT_TRUE(orders) << orders.error().to_string();
        std::set<std::string> ids;
        for (const auto& order : *orders) ids.insert(order.exchange_order_id.value);
        EXPECT_EQ(ids.size(), 120u);
        EXPECT_EQ(orders->size(), 120u);
        EXPECT_EQ(sent, 6u) << "two readings of three pages";
    }
    EXPECT_TRUE(inverse_mock->check_failures().empty()) << inverse_mock->check_failures()[0];
}

// The inverse list documents no key for a client id: a placement is looked up in the list of every
// status, page after page by cursor, to the page that lists its id (one request when it is the
// newest), or, read once, to the list's end where none does: not finding it claims nothing.
TEST_F(ZoomexInverseClientTest, APlacementIsLookedUpInTheListOfEveryStatus) {
    inverse::Client c = make();
    std::vector<std::string> history;
    for (int i = 0; i < 120; ++i) {
        std::string record = zoomex_test::inverse_open_order("f" + std::to_string(i), "old" + std::to_string(i));
        const std::string_view open = R"("order_status":"New")";
        history.push_back(record.replace(record.find(open), open.size(), R"("order_status":"Filled")"));
    }
    zv_core::OrderRequest request;
    request.currency_pair = CurrencyPair("BTC", "USD");
    request.client_order_id = zv_core::ClientOrderId("c9");
    const std::string path = "/private/v1/order/list/inverse";
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "the newest order" : "held nowhere");
        std::vector<std::string> records = history;
        if (held) records.insert(records.begin(), zoomex_test::inverse_open_order("o9", "c9"));
        inverse_mock->route(path, [records](const korvane_test::RecordedRequest& asked) {
            return korvane_test::MockReply::text(
                200, korvane_test::zoomex_order_page(records, korvane_test::query_params(asked.target),
                                                     korvane_test::ZoomexMarket::Inverse));
        });
        const std::size_t before = inverse_mock->requests_to(path).size();
        auto found = run(c.find_placed(request));
        ASSERT_TRUE(found) << found.error().to_string();
        const auto sent = inverse_mock->requests_to(path);
        for (std::size_t at = before; at < sent.size(); ++at) {
            const auto query = korvane_test::query_params(sent[at].target);
            EXPECT_FALSE(query.contains("order_status") || query.contains("order_link_id") ||
                         query.contains("orderLinkId"))
                << sent[at].target;
        }
        if (held) {
            ASSERT_TRUE(*found);
            EXPECT_EQ((*found)->order.exchange_order_id.value, "o9");
            EXPECT_EQ(sent.size(), before + 1);
        } else {
            EXPECT_FALSE(*found);
            EXPECT_EQ(sent.size(), before + 4) << "one reading of 3 pages and an empty one";
        }
    }
    EXPECT_TRUE(inverse_mock->check_failures().empty()) << inverse_mock->check_failures()[0];
}

// Zoomex's inverse record says nothing of reduce-only: an order's update takes it from what this
// client sent under the order's link id (the request's flag, or its extra "reduce_only"), when the
// order found is the one it sent, created at any moment from within the clock window before the
// send on. An order this client sent nothing under, or one created before the send could have
// reached Zoomex, gives no update, saying why.
TEST_F(ZoomexInverseClientTest, AnOrdersUpdateTakesItsReduceOnlyFromWhatThisClientSent) {
    struct Row {
        const char* what;
        bool sent_by_this_client;
        double created_from_send;  // seconds
        const char* refusal;       // "" when the update is given
    };
    const Row rows[] = {
        {"created at the send", true, 0, ""},
        {"created a second before the send", true, -1, ""},
        {"created a minute after the send", true, 60, ""},
        {"created 5 s before the send", true, -5, "created before this client last sent an order"},
        {"created an hour before the send", true, -3600, "created before this client last sent an order"},
        {"sent by another client", false, 0, "sent no order under order_link_id \"c9\" that it still keeps"},
    };
    const CurrencyPair pair("BTC", "USD");
    const std::string path = "/private/v1/order/list/inverse";
    for (const Row& row : rows)
        for (const bool reduce_only : {false, true})
            for (const bool by_extra : {false, true}) {
                SCOPED_TRACE(fmt::format("{}, reduce-only {}{}", row.what, reduce_only, by_extra ? " by extra" : ""));
                inverse::Client c = make();
                inverse::Client other = make();
                zv_core::OrderRequest request = order(OrderType::limit(), 1, 27000);
                request.currency_pair = pair;
                request.client_order_id = zv_core::ClientOrderId("c9");
                if (by_extra) request.extra_params = zv_core::ExtraParams{{"reduce_only", reduce_only ? "true" : "false"}};
                else request.reduce_only = reduce_only;
                inverse_mock->reply("/private/v1/order/create/inverse",
                                    zoomex_ok(zoomex_test::inverse_created_order("o9")));
                const auto sent_at = base::time::now();
                ASSERT_TRUE(run((row.sent_by_this_client ? c : other).place_order(request)));
                const auto created = base::time::from_unix_nanos(
                    base::time::to_unix_nanos(sent_at) + static_cast<std::int64_t>(row.created_from_send * 1e9));
                std::string record = zoomex_test::inverse_open_order("o9", "c9");
                const std::string_view untimed = R"("created_at":"t")";
                record.replace(record.find(untimed), untimed.size(),
                               fmt::format(R"("created_at":"{}")", base::time::format_rfc3339(created, 3)));
                inverse_mock->route(path, [record](const korvane_test::RecordedRequest& asked) {
                    return korvane_test::MockReply::text(
                        200, korvane_test::zoomex_order_page({record}, korvane_test::query_params(asked.target),
                                                             korvane_test::ZoomexMarket::Inverse));
                });
                auto found = run(c.find_placed(request));
                ASSERT_TRUE(found) << found.error().to_string();
                ASSERT_TRUE(*found);
                auto update = c.order_update_of(pair, **found);
                if (*row.refusal == '\0') {
                    ASSERT_TRUE(update) << update.error().to_string();
                    EXPECT_EQ(update->exchange_order_id, "o9");
                    EXPECT_EQ(update->is_reduce_only, reduce_only);
                    EXPECT_EQ(update->status, zv_core::OrderStatus::Created);
                } else {
                    ASSERT_FALSE(update) << "given, reduce-only " << update->is_reduce_only;
                    const std::string text = update.error().to_string();
                    EXPECT_NE(text.find("ZoomexInverse order o9: its record says nothing of whether it only reduces"),
                              std::string::npos)
                        << text;
                    EXPECT_NE(text.find(row.refusal), std::string::npos) << text;
                }
            }
    EXPECT_TRUE(inverse_mock->check_failures().empty()) << inverse_mock->check_failures()[0];
}

// The same link id sent twice by this client a moment apart, the reduce-only flag of the second
// the other of the first's, the second refused by Zoomex ("params error") or answered 503: the
// order found under the id is the first's (created as it was sent), reduce-only as the first
// asked. Its update never carries the second's flag; it gives the first's, or is not given.
TEST_F(ZoomexInverseClientTest, AnOrdersUpdateNeverTakesTheReduceOnlyOfALaterSendUnderItsLinkId) {
    const CurrencyPair pair("BTC", "USD");
    const std::string create = "/private/v1/order/create/inverse";
    for (const bool first_reduces : {false, true})
        for (const bool second_refused : {false, true}) {
            SCOPED_TRACE(fmt::format("first reduce-only {}, the second {}", first_reduces,
                                     second_refused ? "refused" : "answered 503"));
            inverse::Client c = make();
            zv_core::OrderRequest first = order(OrderType::limit(), 1, 27000);
            first.currency_pair = pair;
            first.client_order_id = zv_core::ClientOrderId("c7");
            first.reduce_only = first_reduces;
            zv_core::OrderRequest second = first;
            second.reduce_only = !first_reduces;
            inverse_mock->reply(create, zoomex_ok(zoomex_test::inverse_created_order("o7")));
            const auto sent_at = base::time::now();
            ASSERT_TRUE(run(c.place_order(first)));
            if (second_refused) inverse_mock->reply(create, R"({"ret_code":10001,"ret_msg":"params error"})");
            else inverse_mock->reply(create, "Service Unavailable", 503);
            std::string record = zoomex_test::inverse_open_order("o7", "c7");
            const std::string_view untimed = R"("created_at":"t")";
            record.replace(record.find(untimed), untimed.size(),
                           fmt::format(R"("created_at":"{}")", base::time::format_rfc3339(sent_at, 3)));
            inverse_mock->route("/private/v1/order/list/inverse", [record](const korvane_test::RecordedRequest& asked) {
                return MockReply::text(200, korvane_test::zoomex_order_page({record}, korvane_test::query_params(asked.target),
                                                                            ZoomexMarket::Inverse));
            });
            const std::size_t sends = inverse_mock->requests_to(create).size();
            (void)run(c.place_order(second));
            ASSERT_GT(inverse_mock->requests_to(create).size(), sends) << "the second was sent";
            auto found = run(c.find_placed(first));
            ASSERT_TRUE(found) << found.error().to_string();
            ASSERT_TRUE(*found);
            auto update = c.order_update_of(pair, **found);
            if (update) EXPECT_EQ(update->is_reduce_only, first_reduces) << "the flag of the later send";
        }
}

// One link id sent many times within a moment (a caller sending again and again), the first send
// placed as o5 and every later one refused by Zoomex ("params error"), each later one's flag the
// other of the first's: o5, created as the first went out, is the first's. However many sends
// under the id, its update gives the first's flag, or is not given: never that of the sends after
// it, whether the memory still holds the first or has let it go.
TEST_F(ZoomexInverseClientTest, AnOrdersUpdateNeverTakesTheReduceOnlyOfSendsAfterItHoweverMany) {
    const CurrencyPair pair("BTC", "USD");
    const std::string create = "/private/v1/order/create/inverse";
    for (const std::size_t sends : {2u, 8u, 9u, 12u})
        for (const bool first_reduces : {false, true}) {
            SCOPED_TRACE(fmt::format("{} sends, the first reduce-only {}", sends, first_reduces));
            inverse::Client c = make();
            zv_core::OrderRequest first = order(OrderType::limit(), 1, 27000);
            first.currency_pair = pair;
            first.client_order_id = zv_core::ClientOrderId("c5");
            first.reduce_only = first_reduces;
            zv_core::OrderRequest later = first;
            later.reduce_only = !first_reduces;
            inverse_mock->reply(create, zoomex_ok(zoomex_test::inverse_created_order("o5")));
            const auto sent_at = base::time::now();
            ASSERT_TRUE(run(c.place_order(first)));
            inverse_mock->reply(create, R"({"ret_code":10001,"ret_msg":"params error"})");
            for (std::size_t i = 1; i < sends; ++i) (void)run(c.place_order(later));
            std::string record = zoomex_test::inverse_open_order("o5", "c5");
            const std::string_view untimed = R"("created_at":"t")";
            record.replace(record.find(untimed), untimed.size(),
                           fmt::format(R"("created_at":"{}")", base::time::format_rfc3339(sent_at, 3)));
            inverse_mock->route("/private/v1/order/list/inverse", [record](const korvane_test::RecordedRequest& asked) {
                return MockReply::text(200, korvane_test::zoomex_order_page({record}, korvane_test::query_params(asked.target),
                                                                            ZoomexMarket::Inverse));
            });
            auto found = run(c.find_placed(first));
            ASSERT_TRUE(found) << found.error().to_string();
            ASSERT_TRUE(*found);
            auto update = c.order_update_of(pair, **found);
            if (update) {
                EXPECT_EQ(update->is_reduce_only, first_reduces) << "the flag of the sends after it";
            }
        }
}

// A placement under link id "c4" unanswered until its request times out, its order o4 created
// while it was under way, after more than the clocks' window (2 s) but before the time-out; the
// same id sent again at once with the other reduce-only flag, refused by Zoomex ("params error",
// the id held by o4). o4 is the first send's: its update gives the first's flag, or is not given,
// never the flag of the send after it. (Waits out one request time-out of a few seconds.)
TEST_F(ZoomexInverseClientTest, AnOrdersUpdateNeverTakesTheReduceOnlyOfASendAfterItsOwnTimedOut) {
    const CurrencyPair pair("BTC", "USD");
    const std::string create = "/private/v1/order/create/inverse";
    for (const bool first_reduces : {false, true}) {
        SCOPED_TRACE(fmt::format("the first reduce-only {}", first_reduces));
        zv_core::client::rest::RestClientOptions options = connector_test::patient_rest_options();
        options.http.connect_to = inverse_mock->connect_to();
        options.request_timeout = std::chrono::milliseconds(2400);
        inverse::Client c = std::move(*inverse::Client::create(Environment::Mainnet, "K", "S", std::nullopt, std::nullopt, options));
        zv_core::OrderRequest first = order(OrderType::limit(), 1, 27000);
        first.currency_pair = pair;
        first.client_order_id = zv_core::ClientOrderId("c4");
        first.reduce_only = first_reduces;
        zv_core::OrderRequest later = first;
        later.reduce_only = !first_reduces;
        auto answered = std::make_shared<std::atomic<int>>(0);
        inverse_mock->route(create, [answered](const korvane_test::RecordedRequest&) {
            if (answered->fetch_add(1) == 0) return MockReply::stalled();
            return MockReply::text(200, R"({"ret_code":10001,"ret_msg":"params error"})");
        });
        const auto sent_at = base::time::now();
        ASSERT_FALSE(run(c.place_order(first))) << "the first send was answered";
        (void)run(c.place_order(later));
        ASSERT_EQ(answered->load(), 2) << "both sends reached Zoomex";
        const auto created = base::time::from_unix_nanos(base::time::to_unix_nanos(sent_at) + 2'200'000'000);
        std::string record = zoomex_test::inverse_open_order("o4", "c4");
        const std::string_view untimed = R"("created_at":"t")";
        record.replace(record.find(untimed), untimed.size(),
                       fmt::format(R"("created_at":"{}")", base::time::format_rfc3339(created, 3)));
        inverse_mock->route("/private/v1/order/list/inverse", [record](const korvane_test::RecordedRequest& asked) {
            return MockReply::text(200, korvane_test::zoomex_order_page({record}, korvane_test::query_params(asked.target),
                                                                        ZoomexMarket::Inverse));
        });
        auto found = run(c.find_placed(first));
        ASSERT_TRUE(found) << found.error().to_string();
        ASSERT_TRUE(*found);
        auto update = c.order_update_of(pair, **found);
        if (update) {
            EXPECT_EQ(update->is_reduce_only, first_reduces) << "the flag of the send after it";
        }
    }
}

// Many sends under one link id, all with one reduce-only flag, the first placed and the later
// ones refused: the memory keeps the latest 8. An order created while a send it let go of could
// still have been under way (up to the request time-out, 3 s here, and the clocks' 2 s after
// it), or before every send it keeps, is not given; one created later than that is the kept
// sends' and carries their flag, as when none was let go of.
TEST_F(ZoomexInverseClientTest, AnOrdersUpdateIsNotGivenWhileASendLetGoOfCouldHaveMadeIt) {
    enum class From { FirstSend, LastSend };
    struct Row {
        std::size_t sends;
        From from;
        double seconds;
        const char* refusal;  // "" when the update is given
    };
    const char* forgotten = "one it no longer keeps could have made it";
    const Row rows[] = {
        {8, From::FirstSend, 0, ""},
        {8, From::LastSend, 5.5, ""},
        {8, From::FirstSend, -3, "created before this client last sent an order"},
        {9, From::FirstSend, 0, forgotten},
        {9, From::FirstSend, 4.5, forgotten},
        {9, From::LastSend, 5.5, ""},
        {12, From::FirstSend, -3, forgotten},
        {12, From::FirstSend, 4.5, forgotten},
        {12, From::LastSend, 5.5, ""},
    };
    const CurrencyPair pair("BTC", "USD");
    const std::string create = "/private/v1/order/create/inverse";
    for (const Row& row : rows)
        for (const bool reduce_only : {false, true}) {
            SCOPED_TRACE(fmt::format("{} sends, created {:+} s from the {} send, reduce-only {}", row.sends, row.seconds,
                                     row.from == From::FirstSend ? "first" : "last", reduce_only));
            zv_core::client::rest::RestClientOptions options = connector_test::patient_rest_options();
            options.http.connect_to = inverse_mock->connect_to();
            options.request_timeout = std::chrono::seconds(3);
            inverse::Client c =
                std::move(*inverse::Client::create(Environment::Mainnet, "K", "S", std::nullopt, std::nullopt, options));
            zv_core::OrderRequest request = order(OrderType::limit(), 1, 27000);
            request.currency_pair = pair;
            request.client_order_id = zv_core::ClientOrderId("c6");
            request.reduce_only = reduce_only;
            inverse_mock->reply(create, zoomex_ok(zoomex_test::inverse_created_order("o6")));
            const auto first_sent = base::time::now();
            ASSERT_TRUE(run(c.place_order(request)));
            inverse_mock->reply(create, R"({"ret_code":10001,"ret_msg":"params error"})");
            for (std::size_t i = 1; i < row.sends; ++i) (void)run(c.place_order(request));
            const auto last_sent = base::time::now();
            const auto from = row.from == From::FirstSend ? first_sent : last_sent;
            const auto created = base::time::from_unix_nanos(base::time::to_unix_nanos(from) +
                                                             static_cast<std::int64_t>(row.seconds * 1e9));
            std::string record = zoomex_test::inverse_open_order("o6", "c6");
            const std::string_view untimed = R"("created_at":"t")";
            record.replace(record.find(untimed), untimed.size(),
                           fmt::format(R"("created_at":"{}")", base::time::format_rfc3339(created, 3)));
            inverse_mock->route("/private/v1/order/list/inverse", [record](const korvane_test::RecordedRequest& asked) {
                return MockReply::text(200, korvane_test::zoomex_order_page({record}, korvane_test::query_params(asked.target),
                                                                            ZoomexMarket::Inverse));
            });
            auto found = run(c.find_placed(request));
            ASSERT_TRUE(found) << found.error().to_string();
            ASSERT_TRUE(*found);
            auto update = c.order_update_of(pair, **found);
            if (*row.refusal == '\0') {
                ASSERT_TRUE(update) << update.error().to_string();
                EXPECT_EQ(update->is_reduce_only, reduce_only);
            } else {
                ASSERT_FALSE(update) << "given, reduce-only " << update->is_reduce_only;
                EXPECT_NE(update.error().to_string().find(row.refusal), std::string::npos) << update.error().to_string();
            }
        }
}

/// Zoomex's record of inverse order "o6" under link id `link_id`, created at `created`.
std::string inverse_order_created(const std::string& link_id, base::time::UtcDateTime created) {
    std::string record = zoomex_test::inverse_open_order("o6", link_id);
    const std::string_view untimed = R"("created_at":"t")";
    record.replace(record.find(untimed), untimed.size(),
                   fmt::format(R"("created_at":"{}")", base::time::format_rfc3339(created, 3)));
    return record;
}

// Nine sends under link id "c6", one reduce-only flag, the first placed, the later ones refused:
// the memory lets the first go. An order created as the first went out, or 4.5 s on, is not
// given, whatever request time-out the client was made with: a long one (no time-out, in
// effect) bounds nothing.
TEST_F(ZoomexInverseClientTest, AnOrdersUpdateIsNotGivenWhileASendLetGoOfCouldHaveMadeItWhateverTheTimeOut) {
    const std::chrono::nanoseconds timeouts[] = {std::chrono::hours(24 * 365 * 250), std::chrono::hours(24 * 365 * 290)};
    const CurrencyPair pair("BTC", "USD");
    const std::string create = "/private/v1/order/create/inverse";
    for (const auto timeout : timeouts)
        for (const double seconds : {0.0, 4.5})
            for (const bool reduce_only : {false, true}) {
                SCOPED_TRACE(fmt::format("time-out {} ns, created {:+} s from the first send, reduce-only {}",
                                         timeout.count(), seconds, reduce_only));
                zv_core::client::rest::RestClientOptions options = connector_test::patient_rest_options();
                options.http.connect_to = inverse_mock->connect_to();
                options.request_timeout = timeout;
                auto built = inverse::Client::create(Environment::Mainnet, "K", "S", std::nullopt, std::nullopt, options);
                ASSERT_TRUE(built) << built.error().to_string();
                inverse::Client c = std::move(*built);
                zv_core::OrderRequest request = order(OrderType::limit(), 1, 27000);
                request.currency_pair = pair;
                request.client_order_id = zv_core::ClientOrderId("c6");
                request.reduce_only = reduce_only;
                inverse_mock->reply(create, zoomex_ok(zoomex_test::inverse_created_order("o6")));
                const auto first_sent = base::time::now();
                auto placed = run(c.place_order(request));
                ASSERT_TRUE(placed) << placed.error().to_string();
                inverse_mock->reply(create, R"({"ret_code":10001,"ret_msg":"params error"})");
                for (int i = 1; i < 9; ++i) (void)run(c.place_order(request));
                const std::string record = inverse_order_created(
                    "c6", base::time::from_unix_nanos(base::time::to_unix_nanos(first_sent) +
                                                      static_cast<std::int64_t>(seconds * 1e9)));
                inverse_mock->route("/private/v1/order/list/inverse", [record](const korvane_test::RecordedRequest& asked) {
                    return MockReply::text(200, korvane_test::zoomex_order_page({record}, korvane_test::query_params(asked.target),
                                                                                ZoomexMarket::Inverse));
                });
                auto found = run(c.find_placed(request));
                ASSERT_TRUE(found) << found.error().to_string();
                ASSERT_TRUE(*found);
                auto update = c.order_update_of(pair, **found);
                if (update) {
                    ADD_FAILURE() << "given, reduce-only " << update->is_reduce_only;
                    continue;
                }
                EXPECT_NE(update.error().to_string().find("one it no longer keeps could have made it"), std::string::npos)
                    << update.error().to_string();
            }
}

// Link id "c7" sent reduce-only and placed as o6, then as many other ids as the client keeps the
// sends of (so that it lets "c7" go), then "c7" again not reduce-only, refused by Zoomex (the id
// held by o6). o6, created a moment before that last send, well within the first's request
// time-out, is the first send's: its update is not given, or says reduce-only; never the flag of
// the send Zoomex refused.
TEST_F(ZoomexInverseClientTest, AnOrdersUpdateNeverTakesTheFlagOfItsLinkIdSentAgainAfterTheClientLetItGo) {
    const CurrencyPair pair("BTC", "USD");
    const std::string create = "/private/v1/order/create/inverse";
    zv_core::client::rest::RestClientOptions options = connector_test::patient_rest_options();
    options.http.connect_to = inverse_mock->connect_to();
    options.request_timeout = std::chrono::minutes(10);
    inverse::Client c = std::move(*inverse::Client::create(Environment::Mainnet, "K", "S", std::nullopt, std::nullopt, options));
    zv_core::OrderRequest first = order(OrderType::limit(), 1, 27000);
    first.currency_pair = pair;
    first.client_order_id = zv_core::ClientOrderId("c7");
    first.reduce_only = true;
    inverse_mock->reply(create, zoomex_ok(zoomex_test::inverse_created_order("o6")));
    ASSERT_TRUE(run(c.place_order(first)));
    inverse_mock->reply(create, R"({"ret_code":10001,"ret_msg":"params error"})");
    zv_core::OrderRequest other = first;
    for (int i = 0; i < 10000; ++i) {
        other.client_order_id = zv_core::ClientOrderId("e" + std::to_string(i));
        (void)run(c.place_order(other));
    }
    zv_core::OrderRequest again = first;
    again.reduce_only = false;
    const auto again_sent = base::time::now();
    (void)run(c.place_order(again));
    const std::string record =
        inverse_order_created("c7", base::time::from_unix_nanos(base::time::to_unix_nanos(again_sent) - 1'000'000'000));
    inverse_mock->route("/private/v1/order/list/inverse", [record](const korvane_test::RecordedRequest& asked) {
        return MockReply::text(200, korvane_test::zoomex_order_page({record}, korvane_test::query_params(asked.target),
                                                                    ZoomexMarket::Inverse));
    });
    auto found = run(c.find_placed(first));
    ASSERT_TRUE(found) << found.error().to_string();
    ASSERT_TRUE(*found);
    auto update = c.order_update_of(pair, **found);
    if (update) {
        EXPECT_TRUE(update->is_reduce_only) << "the flag of the send Zoomex refused";
    }
}

// A client made with the longest request time-out a duration holds (no time-out, in effect): its
// placement, answered at once, is placed; else the client is not made, its error naming the
// time-out. Never a request failed at once as timed out.
TEST_F(ZoomexInverseClientTest, AClientWithTheLongestRequestTimeOutPlacesOrIsNotMade) {
    zv_core::client::rest::RestClientOptions options = connector_test::patient_rest_options();
    options.http.connect_to = inverse_mock->connect_to();
    options.request_timeout = std::chrono::nanoseconds::max();
    auto built = inverse::Client::create(Environment::Mainnet, "K", "S", std::nullopt, std::nullopt, options);
    if (!built) {
        EXPECT_NE(built.error().to_string().find("time-out"), std::string::npos) << built.error().to_string();
        return;
    }
    inverse_mock->reply("/private/v1/order/create/inverse", zoomex_ok(zoomex_test::inverse_created_order("o6")));
    zv_core::OrderRequest request = order(OrderType::limit(), 1, 27000);
    request.currency_pair = CurrencyPair("BTC", "USD");
    request.client_order_id = zv_core::ClientOrderId("c6");
    auto placed = run(built->place_order(request));
    ASSERT_TRUE(placed) << placed.error().to_string();
    EXPECT_EQ(placed->exchange_order_id.value, "o6");
}

// Link id "c8" sent reduce-only on BTCUSD, placed as o6, and a moment later not reduce-only on
// ETHUSD: a send on another symbol never makes a BTCUSD order. o6's update is given, reduce-only,
// as when "c8" went to BTCUSD alone.
TEST_F(ZoomexInverseClientTest, AnOrdersUpdateTakesNoFlagFromASendUnderItsLinkIdOnAnotherSymbol) {
    const CurrencyPair pair("BTC", "USD");
    const std::string create = "/private/v1/order/create/inverse";
    inverse::Client c = make();
    zv_core::OrderRequest request = order(OrderType::limit(), 1, 27000);
    request.currency_pair = pair;
    request.client_order_id = zv_core::ClientOrderId("c8");
    request.reduce_only = true;
    inverse_mock->reply(create, zoomex_ok(zoomex_test::inverse_created_order("o6")));
    const auto sent = base::time::now();
    ASSERT_TRUE(run(c.place_order(request)));
    zv_core::OrderRequest other = request;
    other.currency_pair = CurrencyPair("ETH", "USD");
    other.reduce_only = false;
    (void)run(c.place_order(other));
    const std::string record = inverse_order_created("c8", sent);
    inverse_mock->route("/private/v1/order/list/inverse", [record](const korvane_test::RecordedRequest& asked) {
        return MockReply::text(200, korvane_test::zoomex_order_page({record}, korvane_test::query_params(asked.target),
                                                                    ZoomexMarket::Inverse));
    });
    auto found = run(c.find_placed(request));
    ASSERT_TRUE(found) << found.error().to_string();
    ASSERT_TRUE(*found);
    auto update = c.order_update_of(pair, **found);
    ASSERT_TRUE(update) << update.error().to_string();
    EXPECT_TRUE(update->is_reduce_only);
}

// An extra "reduce_only" that is neither "true" nor "false" ("1", "TRUE", "True", "yes") goes to
// Zoomex as written, where it may read as either: the placement is refused before it is sent, or
// the order's update, its flag unknown, is not given; never one guessing "not reduce-only".
TEST_F(ZoomexInverseClientTest, AnOrdersUpdateIsNotGivenForAReduceOnlyFlagSentInAnotherSpelling) {
    const CurrencyPair pair("BTC", "USD");
    const std::string create = "/private/v1/order/create/inverse";
    for (const char* spelling : {"1", "TRUE", "True", "yes"}) {
        SCOPED_TRACE(fmt::format("reduce_only \"{}\"", spelling));
        inverse::Client c = make();
        zv_core::OrderRequest request = order(OrderType::limit(), 1, 27000);
        request.currency_pair = pair;
        request.client_order_id = zv_core::ClientOrderId("c8");
        request.extra_params = zv_core::ExtraParams{{"reduce_only", spelling}};
        inverse_mock->reply(create, zoomex_ok(zoomex_test::inverse_created_order("o8")));
        const std::size_t sends = inverse_mock->requests_to(create).size();
        const auto sent_at = base::time::now();
        auto placed = run(c.place_order(request));
        if (!placed) {
            EXPECT_EQ(inverse_mock->requests_to(create).size(), sends) << "refused, yet sent";
            continue;
        }
        std::string record = zoomex_test::inverse_open_order("o8", "c8");
        const std::string_view untimed = R"("created_at":"t")";
        record.replace(record.find(untimed), untimed.size(),
                       fmt::format(R"("created_at":"{}")", base::time::format_rfc3339(sent_at, 3)));
        inverse_mock->route("/private/v1/order/list/inverse", [record](const korvane_test::RecordedRequest& asked) {
            return MockReply::text(200, korvane_test::zoomex_order_page({record}, korvane_test::query_params(asked.target),
                                                                        ZoomexMarket::Inverse));
        });
        auto found = run(c.find_placed(request));
        ASSERT_TRUE(found) << found.error().to_string();
        ASSERT_TRUE(*found);
        auto update = c.order_update_of(pair, **found);
        EXPECT_FALSE(update) << "given, reduce-only " << update->is_reduce_only;
    }
}

// An order under the link id this client last sent under, its record's "created_at" in no form
// read as a time (empty, a word, a date alone): nothing tells it from an earlier order
// under the id, so the flag of the send is not its: its update is not given.
TEST_F(ZoomexInverseClientTest, AnOrdersUpdateIsNotGivenWhenItsCreationCannotBeRead) {
    const CurrencyPair pair("BTC", "USD");
    for (const char* created : {"", "t", "2023-11-14"}) {
        SCOPED_TRACE(fmt::format("created_at \"{}\"", created));
        inverse::Client c = make();
        zv_core::OrderRequest request = order(OrderType::limit(), 1, 27000);
        request.currency_pair = pair;
        request.client_order_id = zv_core::ClientOrderId("c6");
        request.reduce_only = true;
        inverse_mock->reply("/private/v1/order/create/inverse", zoomex_ok(zoomex_test::inverse_created_order("o6")));
        ASSERT_TRUE(run(c.place_order(request)));
        std::string record = zoomex_test::inverse_open_order("o6", "c6");
        const std::string_view untimed = R"("created_at":"t")";
        record.replace(record.find(untimed), untimed.size(), fmt::format(R"("created_at":"{}")", created));
        inverse_mock->route("/private/v1/order/list/inverse", [record](const korvane_test::RecordedRequest& asked) {
            return MockReply::text(200, korvane_test::zoomex_order_page({record}, korvane_test::query_params(asked.target),
                                                                        ZoomexMarket::Inverse));
        });
        auto found = run(c.find_placed(request));
        ASSERT_TRUE(found) << found.error().to_string();
        ASSERT_TRUE(*found);
        auto update = c.order_update_of(pair, **found);
        EXPECT_FALSE(update) << "given, reduce-only " << update->is_reduce_only;
    }
}

// The memory of what was sent under each client id keeps the latest ids sent: one sent again is
// among the latest, kept over ids sent once before it, whatever it held before. Each capacity from
// one to a few, the id sent again at each place of the memory.
TEST(SentByClientIdTest, AnIdSentAgainIsKeptAsOneOfTheLatest) {
    for (std::size_t capacity = 1; capacity <= 4; ++capacity)
        for (std::size_t again = 0; again < capacity; ++again) {
            SCOPED_TRACE(fmt::format("capacity {}, id {} sent again", capacity, again));
            zv_exchanges::SentByClientId<int> sent(capacity);
            for (std::size_t i = 0; i < capacity; ++i) sent.note("c" + std::to_string(i), 0);
            sent.note("c" + std::to_string(again), 1);
            // Ids sent once since, as many as the memory keeps but the one sent again.
            for (std::size_t i = 0; i + 1 < capacity; ++i) sent.note("n" + std::to_string(i), 2);
            EXPECT_EQ(sent.find("c" + std::to_string(again)), std::optional<int>(1));
            for (std::size_t i = 0; i + 1 < capacity; ++i) EXPECT_EQ(sent.find("n" + std::to_string(i)), std::optional<int>(2));
            for (std::size_t i = 0; i < capacity; ++i)
                if (i != again) EXPECT_EQ(sent.find("c" + std::to_string(i)), std::nullopt);
        }
}

// The memory tells what the id it let go of last held: nothing while it keeps every id noted (an
// id sent again lets none go), then, as each new id is noted, what the oldest kept held, an id
// sent again counted as sent when it was last. Each capacity from one to a few.
TEST(SentByClientIdTest, TheLatestLetGoOfIsWhatTheIdLetGoOfLastHeld) {
    for (std::size_t capacity = 1; capacity <= 4; ++capacity) {
        SCOPED_TRACE(fmt::format("capacity {}", capacity));
        zv_exchanges::SentByClientId<int> sent(capacity);
        for (std::size_t i = 0; i < capacity; ++i) sent.note("c" + std::to_string(i), static_cast<int>(i));
        sent.note("c0", 100);
        EXPECT_EQ(sent.latest_let_go(), std::nullopt);
        std::vector<int> let_go_in_turn;
        for (std::size_t i = 1; i < capacity; ++i) let_go_in_turn.push_back(static_cast<int>(i));
        let_go_in_turn.push_back(100);
        for (std::size_t i = 0; i < capacity; ++i) {
            sent.note("n" + std::to_string(i), -1);
            EXPECT_EQ(sent.latest_let_go(), std::optional<int>(let_go_in_turn[i])) << "after new id " << i;
        }
    }
}

// A look-up on the inverse list, whose history of every status runs from none to past the 10,000
// orders a symbol Zoomex serves, the order held nowhere, the newest, or the oldest: it is read once,
// page by page, to the page that lists the order, to the list's end, or to its 10,000th order,
// whichever comes first; the order is found exactly when it lies within them, and a look-up never
// costs more than those 200 pages, nor fails for a long history.
TEST_F(ZoomexInverseClientTest, ALookUpReadsTheListOnceToTheOrderOrItsEnd) {
    inverse::Client c = make();
    const std::string path = "/private/v1/order/list/inverse";
    std::vector<std::string> history;
    for (int i = 0; i < 12000; ++i) {
        std::string record = zoomex_test::inverse_open_order("f" + std::to_string(i), "old" + std::to_string(i));
        const std::string_view open = R"("order_status":"New")";
        history.push_back(record.replace(record.find(open), open.size(), R"("order_status":"Cancelled")"));
    }
    zv_core::OrderRequest request;
    request.currency_pair = CurrencyPair("BTC", "USD");
    request.client_order_id = zv_core::ClientOrderId("c9");
    const std::string sought = zoomex_test::inverse_open_order("o9", "c9");
    for (const std::size_t length : {0u, 50u, 51u, 120u, 10000u, 12000u}) {
        // The order held nowhere, the newest, the last of the oldest page or the oldest of all.
        for (const std::optional<std::size_t> place :
             {std::optional<std::size_t>(), std::optional<std::size_t>(0),
              std::optional<std::size_t>(length == 0 ? 0 : length - 1), std::optional<std::size_t>(length)}) {
            if (place && *place > 0 && length == 0) continue;
            SCOPED_TRACE(fmt::format("{} orders of history, the order {}", length,
                                     !place ? std::string("held nowhere") : fmt::format("at {}", *place)));
            auto records = std::make_shared<std::vector<std::string>>(history.begin(), history.begin() + length);
            if (place) records->insert(records->begin() + static_cast<std::ptrdiff_t>(*place), sought);
            inverse_mock->route(path, [records](const korvane_test::RecordedRequest& asked) {
                const auto query = korvane_test::query_params(asked.target);
                const auto cursor = query.find("cursor");
                const std::size_t from = cursor == query.end() ? 0 : std::stoul(cursor->second.substr(2));
                const std::size_t size = std::stoul(query.at("limit"));
                std::vector<std::string> served;
                for (std::size_t i = from; i < std::min(records->size(), from + size); ++i) served.push_back((*records)[i]);
                const std::string next = served.empty() ? "" : "at" + std::to_string(from + served.size());
                return MockReply::text(200, zoomex_ok(R"({"data":[)" + korvane_test::joined(served) +
                                                      R"(],"cursor":")" + next + R"("})"));
            });
            const std::size_t before = inverse_mock->requests_to(path).size();
            auto found = run(c.find_placed(request));
            ASSERT_TRUE(found) << found.error().to_string();
            const auto sent = inverse_mock->requests_to(path);
            for (std::size_t at = before; at < sent.size(); ++at) {
                const auto query = korvane_test::query_params(sent[at].target);
                EXPECT_FALSE(query.contains("order_status") || query.contains("order_link_id") || query.contains("page"))
                    << sent[at].target;
            }
            const std::size_t asked = sent.size() - before;
            const bool within = place && *place < 10000;
            EXPECT_EQ(found->has_value(), within);
            if (*found) {
                EXPECT_EQ((*found)->order.exchange_order_id.value, "o9");
            }
            const std::size_t held = records->size();
            const std::size_t to_end = (held + 49) / 50 + 1;  // every page that lists orders, then an empty one
            EXPECT_EQ(asked, within ? *place / 50 + 1 : std::min<std::size_t>(to_end, 200)) << "one reading";
        }
    }
    EXPECT_TRUE(inverse_mock->check_failures().empty()) << inverse_mock->check_failures()[0];
}

// Zoomex lists orders of every status when none is asked, on either market: the open orders are
// asked for by their statuses, and those listed all the same that are no longer open (filled,
// cancelled, rejected or deactivated) are left out. A caller who names a status gets every order
// Zoomex lists for it.
TEST_F(ZoomexInverseClientTest, OpenOrdersAreTheOrdersStillOpen) {
    /// The ids a market lists for a query, or why it failed.
    struct Listing {
        std::vector<std::string> ids;
        std::string error;
    };
    using List = std::function<Listing(const std::optional<zv_core::ExtraParams>&)>;
    const auto ids_of = [](const auto& listed) {
        Listing out;
        if (!listed) return Listing{{}, listed.error().to_string()};
        for (const auto& order : *listed) out.ids.push_back(order.exchange_order_id.value);
        return out;
    };
    inverse::Client inverse_client = make();
    struct Market {
        std::string name;
        RestMock& mock;
        std::string path;
        std::function<std::string(std::string_view id)> record;
        List list;
    };
    const std::vector<Market> markets{
        {"linear", *zoomex, "/private/v1/order/list/usdt", zoomex_test::linear_open_order,
         [&](const std::optional<zv_core::ExtraParams>& extra) {
             return ids_of(run(client().get_open_orders(btc_usdt, extra)));
         }},
        {"inverse", *inverse_mock, "/private/v1/order/list/inverse",
         [](std::string_view id) { return zoomex_test::inverse_open_order(id); },
         [&](const std::optional<zv_core::ExtraParams>& extra) {
             return ids_of(run(inverse_client.get_open_orders(CurrencyPair("BTC", "USD"), extra)));
         }},
    };
    for (const Market& market : markets) {
        SCOPED_TRACE(market.name);
        // Each finished order's id is its status.
        const auto order = [&](std::string_view id, std::string_view status) {
            std::string record = market.record(id);
            const std::string listed = R"("order_status":"New")";
            return record.replace(record.find(listed), listed.size(), fmt::format(R"("order_status":"{}")", status));
        };
        std::string list = order("o1", "New") + "," + order("o2", "PartiallyFilled");
        for (const char* finished : {"Filled", "Cancelled", "PartiallyFilledCanceled", "Rejected", "Deactivated"})
            list += "," + order(finished, finished);
        market.mock.reply(market.path, zoomex_ok(R"({"data":[)" + list + "]}"));
        const Listing open = market.list(std::nullopt);
        ASSERT_EQ(open.error, "");
        EXPECT_EQ(open.ids, (std::vector<std::string>{"o1", "o2"}));
        for (const auto& request : market.mock.requests_to(market.path))
            EXPECT_EQ(korvane_test::query_params(request.target).at("order_status"),
                      "Created,New,PartiallyFilled,PendingCancel")
                << request.target;
        const Listing asked = market.list(zv_core::ExtraParams{{"order_status", "Filled"}});
        ASSERT_EQ(asked.error, "");
        EXPECT_EQ(asked.ids.size(), 7u);
        EXPECT_TRUE(market.mock.check_failures().empty()) << market.mock.check_failures()[0];
    }
}

TEST_F(ZoomexInverseClientTest, SymbolInfoIsFetchedUnsignedAndNarrowedToThePair) {
    inverse_mock->reply("/public/v1/symbols",
                        zoomex_ok("[" + zoomex_test::inverse_symbol("BTCUSD", "BTC", "USD") + "," +
                                  zoomex_test::inverse_symbol("ETHUSD", "ETH", "USD") + "]"));
    UnifiedAdapter<inverse::Client> unified(make());
    auto one = run(unified.get_symbol_info(CurrencyPair("BTC", "USD"), zv_core::ExtraParams{{"a", "b"}}));
    ASSERT_TRUE(one) << one.error().to_string();
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ(one->at("BTCUSD").exchange, zv_core::Exchange::ZoomexInverse);
    EXPECT_EQ(one->at("BTCUSD").price_precision, 1);
    EXPECT_EQ(run(unified.get_symbol_info(std::nullopt, std::nullopt))->size(), 2u);
    for (const auto& sent : inverse_mock->requests()) EXPECT_EQ(sent.target, "/public/v1/symbols");
    const std::string prefix = "An error occurred while calling the exchange's rest API: ";
    EXPECT_EQ(run(unified.cancel_all_orders({btc_usdt, std::nullopt})).error().to_string(),
              prefix + "ZoomexInverse has yet to implement cancel_all_orders");
    EXPECT_EQ(run(unified.get_open_positions(std::nullopt, std::nullopt)).error().to_string(),
              prefix + "zoomex_inverse API does not support get open positions yet!");
    EXPECT_EQ(run(unified.replace_order({})).error().to_string(),
              prefix + "ZoomexInverse does not support replace_order");
    EXPECT_EQ(inverse_mock->requests().size(), 2u);
}

// ---- registry ------------------------------------------------------------------------------------

TEST_F(ZoomexInverseClientTest, RegistryRowsBuildBothMarketsThroughTheSharedCache) {
    connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", zoomex->connect_to_text());
    using zv_exchanges::client::get_unified_symbol_info;
    auto make_credentials = [](zv_core::Exchange exchange) {
        return zv_core::ExchangeCredentials::create(exchange, Environment::Mainnet, "K", "S");
    };
    auto first = *runner.run(wrap(get_unified_symbol_info(make_credentials(zv_core::Exchange::ZoomexLinear), cache)));
    ASSERT_TRUE(first) << first.error().to_string();
    auto second = *runner.run(wrap(get_unified_symbol_info(make_credentials(zv_core::Exchange::ZoomexLinear), cache)));
    ASSERT_TRUE(second);
    EXPECT_EQ(zoomex->requests().size(), 1u);
    EXPECT_EQ((*first)->exchange(), zv_core::Exchange::ZoomexLinear);
    EXPECT_EQ(run((*second)->base_url()), "openapi.zoomex.com");
    auto inverse_client =
        *runner.run(wrap(get_unified_symbol_info(make_credentials(zv_core::Exchange::ZoomexInverse), cache)));
    ASSERT_TRUE(inverse_client);
    EXPECT_EQ((*inverse_client)->client_id(), "zoomex-inverse_contract");
    EXPECT_EQ(zoomex->requests().size(), 1u);
}

}  // namespace
