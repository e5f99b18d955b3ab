// The Paradigm future-spread REST client against a local Paradigm mock that checks every
// signature by Paradigm's public recipe.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/text/base64.hpp"
#include "exchanges/registry/dispatch.hpp"
#include "exchanges/paradigm/future_spread_dashboard/rest/client.hpp"
#include "exchanges/shared/unified_adapter.hpp"
#include "support/connector_test.hpp"
#include "support/async_test.hpp"
#include "support/bybit_mock.hpp"
#include "support/paradigm_mock.hpp"
#include "support/tls_test_ca.hpp"

namespace {

using connector_test::wrap;
using korvane_test::MockReply;
using korvane_test::paradigm_page;
using korvane_test::paradigm_strategy;
using korvane_test::RecordedRequest;
using korvane_test::RestMock;
using zv_core::CurrencyPair;
using zv_core::Environment;
using zv_core::OrderSide;
using zv_core::OrderType;
using zv_exchanges::UnifiedAdapter;
using Client = zv_exchanges::paradigm::future_spread_dashboard::rest::Client;

const std::string secret = base::text::base64_encode("paradigm secret bytes");
const std::string prefix = "An error occurred while calling the exchange's rest API: ";

std::string order_reply(std::string_view id) {
    return fmt::format(R"({{"id":"{}","strategy_id":"s1","side":"BUY","price":"27000","amount_decimal":"0.1",)"
                       R"("time_in_force":"GOOD_TILL_CANCELED","created_at":1700000000000,"type":"LIMIT","label":null,)"
                       R"("account_name":"acc","state":"OPEN","post_only":false}})",
                       id);
}

std::string open_order(std::string_view id) {
    return fmt::format(
        R"({{"id":"{}","strategy_id":"s1","state":"OPEN","side":"SELL","order_type":"LIMIT",)"
        R"("time_in_force":"GOOD_TILL_CANCELED","created_at":1,"venue":"DBT","amount_decimal":"2","price":"100.5",)"
        R"("label":"L","pending_fill_amount_decimal":"0","filled_amount_decimal":"0","canceled_amount_decimal":"0",)"
        R"("account_name":"acc","post_only":false,"events":[{{"datetime":1,"state":"OPEN","description":"d"}}]}})",
        id);
}

class ParadigmClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }
    void SetUp() override {
        paradigm->route("/v1/fs/strategies", [](const RecordedRequest& request) {
            if (request.target == "/v1/fs/strategies")
                return MockReply::text(
                    200, paradigm_page(paradigm_strategy("s1", "N") + "," + paradigm_strategy("s0", "N"), "c1"));
            return MockReply::text(
                200, paradigm_page(paradigm_strategy("s2", "M") + "," + paradigm_strategy("s3", "E", false)));
        });
    }

    std::unique_ptr<Client> build(std::string key = "K", std::string secret_text = secret, std::string* error = nullptr,
                                  Environment environment = Environment::Mainnet) {
        zv_core::client::rest::RestClientOptions options = connector_test::patient_rest_options();
        options.http.connect_to = paradigm->connect_to();
        auto built = *runner.run(
            wrap(Client::create(key, secret_text, environment, std::nullopt, std::nullopt, cache, options)));
        if (!built) {
            if (error) *error = built.error().to_string();
            return nullptr;
        }
        return std::make_unique<Client>(std::move(*built));
    }
    UnifiedAdapter<Client>& unified() {
        if (!unified_) unified_ = std::make_unique<UnifiedAdapter<Client>>(std::move(*build()));
        return *unified_;
    }
    template <class T>
    T run(boost::asio::awaitable<T> task) {
        return *runner.run(wrap(std::move(task)));
    }
    std::size_t sent() const { return paradigm->requests().size(); }

    korvane_test::AsyncRunner runner;
    std::unique_ptr<RestMock> paradigm = korvane_test::make_paradigm_mock("K", secret);
    zv_exchanges::client::SharedCache cache = zv_exchanges::client::make_in_memory_cache(8);
    std::unique_ptr<UnifiedAdapter<Client>> unified_;
};

TEST_F(ParadigmClientTest, BuildsFromEverySignedPageOnceAndSharesTheListThroughTheCache) {
    auto first = build();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->client_id(), "paradigm-future_spread_dashboard");
    auto requests = paradigm->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/v1/fs/strategies");
    EXPECT_EQ(requests[1].target, "/v1/fs/strategies?cursor=c1");
    EXPECT_TRUE(paradigm->check_failures().empty()) << paradigm->check_failures()[0];
    EXPECT_EQ(first->strategies().results.size(), 4u);
    EXPECT_EQ(first->strategies().next, std::nullopt);

    auto symbols = run(first->get_symbol_info(CurrencyPair("X", "Y"), std::nullopt));
    ASSERT_TRUE(symbols);
    ASSERT_EQ(symbols->size(), 2u) << "E has no legs";
    const zv_core::UnifiedSymbolInfo& n = symbols->at("N");
    EXPECT_EQ(n.symbol, CurrencyPair("BTC", "USD"));
    EXPECT_EQ(n.price_precision, 1);
    EXPECT_EQ(n.quantity_precision, 3);
    EXPECT_EQ(n.min_qty, 25.0);

    ASSERT_TRUE(build());
    EXPECT_EQ(sent(), 2u) << "the second client reads the cache";
    EXPECT_TRUE(cache->get("api.fs.chat.paradigm.co_strategies")->has_value());
    EXPECT_EQ(first->debug().find("\"K\""), std::string::npos);
}

TEST_F(ParadigmClientTest, ConstructionRefusalsShowNoSecretAndSendNothing) {
    std::string error;
    EXPECT_FALSE(build("K", "cGFyYWRpZ20", &error));
    EXPECT_EQ(error, "The Paradigm API secret is not valid Base64");
    EXPECT_FALSE(build("K", secret, &error, Environment::Demo));
    EXPECT_EQ(error, "not implemented: Demo environment is not supported on Paradigm");
    EXPECT_FALSE(build("K\n", secret, &error));
    EXPECT_EQ(error, "The API key holds characters a request header cannot carry");
    EXPECT_EQ(sent(), 0u);
}

TEST_F(ParadigmClientTest, APageThatRepeatsItsCursorEndsTheFetch) {
    paradigm->route("/v1/fs/strategies", [](const RecordedRequest&) {
        return MockReply::text(200, paradigm_page(paradigm_strategy("s1", "N"), "again"));
    });
    std::string error;
    EXPECT_FALSE(build("K", secret, &error));
    EXPECT_EQ(error,
              "Type: ParsingError Message: Unable to parse strategies: the page cursor again came back Code None");
    EXPECT_EQ(sent(), 2u);
}

TEST_F(ParadigmClientTest, LimitBuyOnANamedStrategyPostsTheSortedSignedBody) {
    paradigm->reply("/v1/fs/orders", order_reply("o1"));
    zv_core::OrderRequest request;
    request.currency_pair = CurrencyPair("BTC", "USD");
    request.side = OrderSide::Buy;
    request.order_type = OrderType::limit();
    request.quantity = 0.1;
    request.price = 27000;
    request.extra_params = zv_core::ExtraParams{{"strategy_name", "N"}, {"other", "x"}};
    auto placed = run(unified().place_order(request));
    ASSERT_TRUE(placed) << placed.error().to_string();
    auto orders = paradigm->requests_to("/v1/fs/orders");
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].method, "POST");
    EXPECT_EQ(orders[0].body,
              R"({"amount_decimal":"0.1","post_only":false,"price":"27000","side":"BUY","strategy_id":"s1",)"
              R"("time_in_force":"GOOD_TILL_CANCELED","type":"LIMIT"})");
    EXPECT_TRUE(paradigm->check_failures().empty()) << paradigm->check_failures()[0];
    EXPECT_EQ(placed->exchange_order_id.value, "o1");
    EXPECT_EQ(placed->client_order_id.value, "");
    EXPECT_EQ(
        base::json::write(placed->orig),
        R"({"id":"o1","strategy_id":"s1","side":"Buy","price":27000.0,"amount_decimal":0.1,"time_in_force":"GTC",)"
        R"("created_at":1700000000000,"order_type":"Limit","label":null,"account_name":"acc","state":"Created",)"
        R"("post_only":false})");

    request.extra_params = zv_core::ExtraParams{{"strategy_name", "N2"}};
    const std::size_t before = sent();
    EXPECT_EQ(run(unified().place_order(request)).error().to_string(),
              prefix + "Unable to find strategy_id for strategy_name: N2");
    EXPECT_EQ(sent(), before);
}

TEST_F(ParadigmClientTest, CancellationsAndReplacementsNameTheOrderInThePath) {
    paradigm->reply("/v1/fs/orders/123", "");
    paradigm->reply("/v1/fs/orders", "{}");
    paradigm->reply("/v1/fs/orders/42/replace", R"({"id":"42","strategy_id":"s1","side":"BUY","price":"27000",)"
                                                R"("amount_decimal":"0.1","time_in_force":"GOOD_TILL_CANCELED",)"
                                                R"("created_at":1,"order_type":"LIMIT","state":"WEIRD","label":"L1",)"
                                                R"("account_name":"acc1","post_only":false})");
    zv_core::CancelOrderRequest cancel{std::nullopt, zv_core::ExchangeOrderId("123"), std::nullopt};
    auto cancelled = run(unified().cancel_order(cancel));
    ASSERT_TRUE(cancelled) << cancelled.error().to_string();
    EXPECT_EQ(base::json::write(cancelled->orig), R"({"orderId":"123","orderLinkId":""})");
    auto deletes = paradigm->requests_to("/v1/fs/orders/123");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].method, "DELETE");
    EXPECT_EQ(deletes[0].body, "");

    ASSERT_TRUE(run(unified().cancel_all_orders({CurrencyPair("A", "B"), zv_core::ExtraParams{{"x", "y"}}})));
    EXPECT_EQ(paradigm->requests_to("/v1/fs/orders").back().method, "DELETE");

    zv_core::ReplaceOrderRequest replace;
    replace.order_id = zv_core::ExchangeOrderId("42");
    replace.price = 27000;
    replace.quantity = 0.1;
    replace.order_type = OrderType::limit();
    replace.extra_params = zv_core::ExtraParams{{"account_name", "acc1"}, {"strategy_name", "N"}};
    auto replaced = run(unified().replace_order(replace));
    ASSERT_TRUE(replaced) << replaced.error().to_string();
    EXPECT_EQ(replaced->client_order_id.value, "L1");
    EXPECT_EQ(paradigm->requests_to("/v1/fs/orders/42/replace")[0].body,
              R"({"account_name":"acc1","amount_decimal":"0.1","price":"27000","type":"LIMIT"})");
    EXPECT_TRUE(paradigm->check_failures().empty()) << paradigm->check_failures()[0];

    const std::size_t before = sent();
    cancel.order_id = zv_core::ClientOrderId("abc");
    EXPECT_EQ(run(unified().cancel_order(cancel)).error().to_string(), prefix + "Client order id is not allowed! abc");
    cancel.order_id = zv_core::ExchangeOrderId("1/../../v1/fs/orders");
    EXPECT_EQ(run(unified().cancel_order(cancel)).error().to_string(),
              prefix + "The order id holds characters a request path cannot carry");
    replace.order_type.reset();
    EXPECT_EQ(run(unified().replace_order(replace)).error().to_string(), prefix + "Order type is required!");
    EXPECT_EQ(sent(), before);
}

TEST_F(ParadigmClientTest, ErrorStatusesAreNeverSuccess) {
    paradigm->reply("/v1/fs/orders/123", R"({"code":3005,"message":"Order not found"})", 400);
    zv_core::CancelOrderRequest cancel{std::nullopt, zv_core::ExchangeOrderId("123"), std::nullopt};
    auto refused = run(unified().cancel_order(cancel));
    ASSERT_FALSE(refused);
    // Paradigm's error object is its refusal: its message and code.
    EXPECT_EQ(refused.error().to_string(),
              prefix + "Type: Unknown Message: Order not found Code Some(3005)"
                       " (the exchange answered 400 Bad Request to DELETE /v1/fs/orders/123)");
    ASSERT_NE(refused.error().exchange_error(), nullptr);
    EXPECT_EQ(refused.error().exchange_error()->error_type.kind(), zv_core::ExchangeErrorType::Unknown);
    EXPECT_EQ(refused.error().exchange_error()->code, 3005);
    // A 4xx body that is not Paradigm's error object fails naming the status.
    paradigm->reply("/v1/fs/orders/123", R"({"message":"Order not found"})", 400);
    EXPECT_NE(run(unified().cancel_order(cancel)).error().to_string().find("Unexpected status 400"), std::string::npos);
    paradigm->reply("/v1/fs/orders/123", "no key", 401);
    refused = run(unified().cancel_order(cancel));
    ASSERT_FALSE(refused);
    ASSERT_NE(refused.error().exchange_error(), nullptr);
    EXPECT_EQ(refused.error().exchange_error()->error_type.kind(), zv_core::ExchangeErrorType::Authentication);
    paradigm->reply("/v1/fs/orders", "", 500);
    EXPECT_NE(run(unified().cancel_all_orders({CurrencyPair("A", "B"), std::nullopt}))
                  .error()
                  .to_string()
                  .find("Unexpected status 500"),
              std::string::npos);
    EXPECT_EQ(run(unified().get_open_positions(std::nullopt, std::nullopt)).error().to_string(),
              prefix + "ParadigmFutureSpreadDashboard has yet to implement get_open_positions");
    EXPECT_EQ(run(unified().get_account_balance(std::nullopt, std::nullopt)).error().to_string(),
              prefix + "ParadigmFutureSpreadDashboard has yet to implement get_account_balance");
    EXPECT_EQ(run(unified().get_funding_rate(CurrencyPair("A", "B"))).error().to_string(),
              prefix + "ParadigmFutureSpreadDashboard has yet to implement get_funding_rate");
}

TEST_F(ParadigmClientTest, OpenOrdersFollowEveryPageAndTheBookNeedsAStrategyId) {
    paradigm->route("/v1/fs/orders", [](const RecordedRequest& request) {
        if (request.target == "/v1/fs/orders")
            return MockReply::text(200, fmt::format(R"({{"next":"c+1=","results":[{}]}})", open_order("a")));
        return MockReply::text(200,
                               fmt::format(R"({{"prev":"p","results":[{},{}]}})", open_order("b"), open_order("c")));
    });
    auto orders = run(unified().get_open_orders(std::nullopt, std::nullopt));
    ASSERT_TRUE(orders) << orders.error().to_string();
    ASSERT_EQ(orders->size(), 3u);
    EXPECT_EQ((*orders)[0].exchange_order_id.value, "a");
    EXPECT_EQ((*orders)[2].price, 100.5);
    EXPECT_EQ((*orders)[2].quantity, 2.0);
    EXPECT_EQ((*orders)[2].client_order_id.value, "L");
    auto pages = paradigm->requests_to("/v1/fs/orders");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[1].target, "/v1/fs/orders?cursor=c%2B1%3D");
    EXPECT_TRUE(paradigm->check_failures().empty()) << paradigm->check_failures()[0];

    paradigm->reply(
        "/v1/fs/strategies/s1/order-book",
        R"({"id":"15","seq_id":20,"bids":[{"price":"10","amount_decimal":"3","action":"REMOVE"}],"asks":[]})");
    const std::size_t before = sent();
    EXPECT_EQ(run(unified().get_order_book_snapshot(CurrencyPair("A", "B"), std::nullopt)).error().to_string(),
              prefix + "strategy_id is required!");
    EXPECT_EQ(sent(), before);
    auto book =
        run(unified().get_order_book_snapshot(CurrencyPair("A", "B"), zv_core::ExtraParams{{"strategy_id", "s1"}}));
    ASSERT_TRUE(book) << book.error().to_string();
    EXPECT_EQ(book->update_id, 15u);
    EXPECT_EQ(book->symbol, CurrencyPair("NOT", "REQUIRED"));
    ASSERT_EQ(book->bids.size(), 1u);
    EXPECT_EQ(book->bids[0], (zv_core::UnifiedOrderBookLevel{10, 3, zv_core::LevelAction::Remove}));
    paradigm->reply("/v1/fs/strategies/s1/order-book", R"({"id":15,"seq_id":20,"bids":[],"asks":[]})");
    EXPECT_NE(
        run(unified().get_order_book_snapshot(CurrencyPair("A", "B"), zv_core::ExtraParams{{"strategy_id", "s1"}}))
            .error()
            .to_string()
            .find("Unable to parse order book: "),
        std::string::npos);
}

TEST_F(ParadigmClientTest, RegistryRowBuildsTheClientFromCredentials) {
    connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", paradigm->connect_to_text());
    auto built = *runner.run(wrap(zv_exchanges::client::get_unified_symbol_info(
        zv_core::ExchangeCredentials::create(zv_core::Exchange::ParadigmFutureSpreadDashboard, Environment::Mainnet,
                                             "K", secret),
        cache)));
    ASSERT_TRUE(built) << built.error().to_string();
    EXPECT_EQ((*built)->exchange(), zv_core::Exchange::ParadigmFutureSpreadDashboard);
    EXPECT_EQ(run((*built)->base_url()), "api.fs.chat.paradigm.co");
    EXPECT_EQ(sent(), 2u);
}

TEST(ParadigmSigning, Base64IsCanonicalAndSignaturesAre44Characters) {
    EXPECT_EQ(base::text::base64_encode("ab"), "YWI=");
    EXPECT_EQ(*base::text::base64_decode("YWI="), "ab");
    for (std::string bad : {"YWI", "YWJ=", "YW==", "YWI==", "Y WI", "YWI=YWI="})
        EXPECT_FALSE(base::text::base64_decode(bad)) << bad;
    auto builder = zv_exchanges::paradigm::HeaderBuilderParadigm::create("K", secret, 15000);
    ASSERT_TRUE(builder);
    const std::string signature = builder->sign("1\nGET\n/v1/fs/strategies\n");
    EXPECT_EQ(signature.size(), 44u);
    EXPECT_EQ(signature.back(), '=');
    EXPECT_EQ(builder->debug().find("K\""), std::string::npos);
}

}  // namespace
