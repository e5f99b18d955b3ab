// The GMEX spot client against a local GMEX mock that checks every request's key header.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "exchanges/registry/dispatch.hpp"
#include "exchanges/gmex/spot/rest/client.hpp"
#include "exchanges/shared/unified_adapter.hpp"
#include "support/connector_test.hpp"
#include "support/async_test.hpp"
#include "support/bybit_mock.hpp"
#include "support/gmex_mock.hpp"
#include "support/tls_test_ca.hpp"

namespace {

using connector_test::wrap;
using korvane_test::gmex_market;
using korvane_test::gmex_market_list;
using korvane_test::RestMock;
using korvane_test::target_query;
using zv_core::CurrencyPair;
using zv_core::Environment;
using zv_core::OrderSide;
using zv_core::OrderType;
using zv_exchanges::UnifiedAdapter;
using Client = zv_exchanges::gmex::spot::rest::Client;
namespace models = zv_exchanges::gmex::spot::rest::models;

const CurrencyPair btc_usdt("BTC", "USDT");
const std::string prefix = "An error occurred while calling the exchange's rest API: ";

std::string open_order(int entrust_type, int type) {
    return fmt::format(
        R"({{"id":77,"order_no":"n","user_id":1,"entrust_type":{},"symbol":"BTC/USDT","type":{},"entrust_price":30000,)"
        R"("trigger_price":"","quote_coin_id":1,"base_coin_id":256,"amount":5,"traded_amount":0,"money":0,)"
        R"("traded_money":0,"status":1,"hang_status":"INF","cancel_time":null,"created_at":"t","updated_at":"t",)"
        R"("order_type":"limit","handle_status":"h","client_order_id":"c7","is_traded":0,"surplus_amount":"2,000",)"
        R"("status_text":"s","entrust_type_text":"e"}})",
        entrust_type, type);
}

class GmexClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }
    void SetUp() override {
        gmex->reply("/api/open/exchange/getMarketList",
                    gmex_market_list(
                        {"[" + gmex_market("BTC/USDT", "0.001", "30000") + "," + gmex_market("ETHUSDT", "1", "1") + "]",
                         "[" + gmex_market("DOGE/USDT", "1", "1") + "]"}));
    }

    std::unique_ptr<Client> build(std::string key = "K", std::string* error = nullptr) {
        zv_core::client::rest::RestClientOptions options;
        options.http.connect_to = gmex->connect_to();
        auto built = *runner.run(
            wrap(Client::create(key, "", Environment::Mainnet, std::nullopt, std::nullopt, cache, options)));
        if (!built) {
            if (error) *error = built.error().to_string();
            return nullptr;
        }
        return std::make_unique<Client>(std::move(*built));
    }
    const Client& client() {
        if (!built_) built_ = build();
        return *built_;
    }
    template <class T>
    T run(boost::asio::awaitable<T> task) {
        return *runner.run(wrap(std::move(task)));
    }
    zv_core::OrderRequest order(OrderType type, OrderSide side, double quantity, double price) {
        zv_core::OrderRequest request;
        request.currency_pair = btc_usdt;
        request.side = side;
        request.order_type = type;
        request.quantity = quantity;
        request.price = price;
        return request;
    }

    korvane_test::AsyncRunner runner;
    std::unique_ptr<RestMock> gmex = korvane_test::make_gmex_mock("K");
    zv_exchanges::client::SharedCache cache = zv_exchanges::client::make_in_memory_cache(8);
    std::unique_ptr<Client> built_;
};

TEST_F(GmexClientTest, BuildsFromTheFirstCoinGroupOnceAndSharesItThroughTheCache) {
    const Client& c = client();
    EXPECT_EQ(c.client_id(), "gmex-spot");
    auto sent = gmex->requests_to("/api/open/exchange/getMarketList");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/api/open/exchange/getMarketList");
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_TRUE(gmex->check_failures().empty()) << gmex->check_failures()[0];

    auto symbols = run(c.get_symbol_info(std::nullopt, std::nullopt));
    ASSERT_EQ(symbols->size(), 1u) << "ETHUSDT has no \"/\"; DOGE is in the second group";
    const zv_core::UnifiedSymbolInfo& btc = symbols->at("BTC/USDT");
    EXPECT_EQ(btc.symbol, btc_usdt);
    EXPECT_EQ(btc.quantity_precision, 4);
    EXPECT_EQ(btc.min_amount, 30.0);
    EXPECT_EQ(btc.tick_size, 0.01);
    EXPECT_EQ(run(c.get_symbol_info(CurrencyPair("DOGE", "USDT"), std::nullopt)).error().to_string(),
              "Unable to find symbol info for DOGE/USDT");

    ASSERT_TRUE(build());
    EXPECT_EQ(gmex->requests().size(), 1u);
    auto stored = cache->get("gmex-spot-rest_api.gmex.io_symbol_info");
    ASSERT_TRUE(stored->has_value());
    auto markets = base::json::from_str<std::vector<models::SymbolInfoResult>>(**stored);
    ASSERT_TRUE(markets) << markets.error().to_string();
    EXPECT_EQ(markets->size(), 2u);
    EXPECT_EQ((*markets)[0].open, 1234.5);
    EXPECT_EQ(base::json::from_str<std::vector<models::SymbolInfoResult>>(base::json::to_string(*markets)).value(),
              *markets);
    EXPECT_EQ(c.debug().find("\"K\""), std::string::npos);
}

TEST_F(GmexClientTest, TheDebugTextShowsEveryMarketInFull) {
    const Client& c = client();
    const std::string btc =
        R"(SymbolInfoResult { open: 1234.5, high: 1.0, low: 1.0, close: 1.0, amount: "1", vol: "1", bid: None, )"
        R"(bid_size: None, ask: None, ask_size: None, last_price: 30000.0, last_size: 1.0, increase: 2.0, )"
        R"(increase_str: "2%", prices: ["1", "2"], price: 1.0, qty_decimals: 4, price_decimals: 2, min_qty: 0.001, )"
        R"(min_total: 1.0, coin_name: "BTC", coin_icon: "i", pair_id: 7, pair_name: "BTC/USDT", symbol: "s", )"
        R"(base_vol: 8, tick_size: 0.01 })";
    EXPECT_EQ(c.symbol_info().at("BTC/USDT").debug(), btc);
    EXPECT_NE(c.debug().find(R"("BTC/USDT": )" + btc), std::string::npos) << c.debug();
}

TEST_F(GmexClientTest, AnEmptyListOrAnUnsendableKeyBuildsNothing) {
    std::string error;
    gmex->reply("/api/open/exchange/getMarketList", R"({"code":0,"message":"ok","data":[]})");
    EXPECT_FALSE(build("K", &error));
    EXPECT_EQ(error,
              "Type: ParsingError Message: Unable to parse symbol info: the market list holds no coin group Code None");
    const std::size_t before = gmex->requests().size();
    EXPECT_FALSE(build("K\r\nX-Evil: 1", &error));
    EXPECT_EQ(error, "The API key holds characters a request header cannot carry");
    EXPECT_EQ(gmex->requests().size(), before);
}

TEST_F(GmexClientTest, LimitSellIsOneJsonBodyAndKeepsTheIdsItKnows) {
    gmex->reply("/api/open/exchange/storeEntrust", R"({"code":0,"message":"ok","data":"9001"})");
    auto request = order(OrderType::limit(), OrderSide::Sell, 0.12345, 30000);
    request.client_order_id = zv_core::ClientOrderId("c1");
    UnifiedAdapter<Client> unified(std::move(*build()));
    auto placed = run(unified.place_order(request));
    ASSERT_TRUE(placed) << placed.error().to_string();
    auto sent = gmex->requests_to("/api/open/exchange/storeEntrust");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, "/api/open/exchange/storeEntrust");
    EXPECT_EQ(sent[0].body,
              R"({"trigger_price":"30000","entrust_price":"30000","amount":"0.123","direction":"sell","total":"0.123",)"
              R"("symbol":"BTC/USDT","type":1,"client_order_id":"c1"})");
    EXPECT_EQ(placed->exchange_order_id.value, "9001");
    EXPECT_EQ(placed->client_order_id.value, "c1");
    EXPECT_EQ(base::json::write(placed->orig), R"({"code":0,"message":"ok","data":"9001"})");
    EXPECT_TRUE(gmex->check_failures().empty());
}

TEST_F(GmexClientTest, SizesKindsAndRefusals) {
    gmex->reply("/api/open/exchange/storeEntrust", R"({"code":0,"message":"ok","data":9002})");
    const Client& c = client();
    auto market_buy = run(c.place_order(order(OrderType::market(), OrderSide::Buy, 0.5, 20000)));
    ASSERT_TRUE(market_buy) << market_buy.error().to_string();
    EXPECT_EQ(market_buy->exchange_order_id.value, "9002") << "a numeric id reads as its digits";
    EXPECT_FALSE(market_buy->client_order_id.value.empty()) << "a generated id is sent and kept";
    std::string body = gmex->requests_to("/api/open/exchange/storeEntrust").back().body;
    EXPECT_NE(body.find(R"("amount":"10000","direction":"buy","total":"10000","symbol":"BTC/USDT","type":2)"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find(R"("client_order_id":")" + market_buy->client_order_id.value + "\""), std::string::npos);

    auto post_only = order(OrderType::limit(), OrderSide::Buy, 1, 0.0000001);
    post_only.post_only = true;
    ASSERT_TRUE(run(c.place_order(post_only)));
    body = gmex->requests_to("/api/open/exchange/storeEntrust").back().body;
    EXPECT_NE(body.find(R"("trigger_price":"0.0000001")"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("type":4)"), std::string::npos) << body;

    const std::size_t before = gmex->requests().size();
    EXPECT_EQ(run(c.place_order(order(OrderType::limit(), OrderSide::Sell, 0.0005, 1))).error().to_string(),
              "The quantity is invalid: 0.0005, limit quantity must be larger than: 0.001");
    EXPECT_EQ(run(c.place_order(order(OrderType::stop_limit(zv_core::Direction::Up, 1), OrderSide::Sell, 1, 1)))
                  .error()
                  .to_string(),
              "unimplemented order type in gmex spot");
    auto unknown = order(OrderType::limit(), OrderSide::Sell, 1, 1);
    unknown.currency_pair = CurrencyPair("ETH", "USDT");
    EXPECT_EQ(run(c.place_order(unknown)).error().to_string(),
              "This currency pair is invalid: CurrencyPair { base: \"ETH\", quote: \"USDT\" }");
    EXPECT_EQ(gmex->requests().size(), before);
}

TEST_F(GmexClientTest, CancelBodiesByKindOfId) {
    gmex->reply("/api/open/exchange/cancelEntrust", R"({"code":0,"message":"ok","data":null})");
    const Client& c = client();
    zv_core::CancelOrderRequest by_exchange_id;
    by_exchange_id.order_id = zv_core::ExchangeOrderId("123");
    const std::size_t before = gmex->requests().size();
    EXPECT_EQ(run(c.cancel_order(by_exchange_id)).error().to_string(), "Symbol is required!");
    EXPECT_EQ(gmex->requests().size(), before);

    const std::vector<std::pair<std::optional<std::string>, std::string>> sides{
        {std::nullopt, "1"}, {"BUY", "1"}, {"sell", "2"}};
    by_exchange_id.currency_pair = btc_usdt;
    for (const auto& [side, code] : sides) {
        by_exchange_id.extra_params = side ? std::optional(zv_core::ExtraParams{{"side", *side}}) : std::nullopt;
        auto cancelled = run(c.cancel_order(by_exchange_id));
        ASSERT_TRUE(cancelled);
        EXPECT_EQ(cancelled->exchange_order_id.value, "123");
        EXPECT_EQ(gmex->requests_to("/api/open/exchange/cancelEntrust").back().body,
                  R"({"entrust_id":"123","entrust_type":)" + code + R"(,"symbol":"BTC/USDT"})");
    }
    // A cancel by client id reports that id as the client id, no exchange id: GMEX names none.
    zv_core::CancelOrderRequest by_client_id{btc_usdt, zv_core::ClientOrderId("c1"), std::nullopt};
    auto by_client = run(c.cancel_order(by_client_id));
    ASSERT_TRUE(by_client);
    EXPECT_EQ(by_client->client_order_id.value, "c1");
    EXPECT_EQ(by_client->exchange_order_id.value, "");
    EXPECT_EQ(gmex->requests_to("/api/open/exchange/cancelEntrust").back().body, R"({"client_order_id":"c1"})");
}

TEST_F(GmexClientTest, OpenOrdersConvertOrFailOnUnknownCodes) {
    gmex->reply("/api/open/exchange/getCurrentEntrust",
                fmt::format(R"({{"code":0,"message":"ok","data":{{"current_page":1,"data":[{},{}]}}}})",
                            open_order(1, 3), open_order(2, 2)));
    UnifiedAdapter<Client> unified(std::move(*build()));
    auto orders = run(unified.get_open_orders(btc_usdt, std::nullopt));
    ASSERT_TRUE(orders) << orders.error().to_string();
    ASSERT_EQ(orders->size(), 2u);
    EXPECT_EQ((*orders)[0].exchange_order_id.value, "77");
    EXPECT_EQ((*orders)[0].order_type, OrderType::limit());
    EXPECT_EQ((*orders)[1].side, OrderSide::Sell);
    EXPECT_EQ((*orders)[1].order_type, OrderType::market());
    EXPECT_EQ(target_query(gmex->requests_to("/api/open/exchange/getCurrentEntrust")[0].target), "symbol=BTC/USDT");

    gmex->reply(
        "/api/open/exchange/getCurrentEntrust",
        fmt::format(R"({{"code":0,"message":"ok","data":{{"current_page":1,"data":[{}]}}}})", open_order(3, 5)));
    EXPECT_EQ(run(unified.get_open_orders(std::nullopt, std::nullopt)).error().to_string(),
              prefix + "Invalid order side from gmex-wsserver: 3");
    EXPECT_EQ(gmex->requests_to("/api/open/exchange/getCurrentEntrust").back().target,
              "/api/open/exchange/getCurrentEntrust");
}

// GMEX refuses under HTTP 200 with a non-zero "code": every call fails with GMEX's message and
// code; a placement whose answer names no order id was not seen placed, so its fate is unknown.
TEST_F(GmexClientTest, ANonZeroCodeUnderASuccessfulStatusIsARefusal) {
    UnifiedAdapter<Client> unified(std::move(*build()));
    zv_core::CancelOrderRequest cancel{btc_usdt, zv_core::ExchangeOrderId("123"), std::nullopt};
    const auto place = [&] { return run(unified.place_order(order(OrderType::limit(), OrderSide::Buy, 1, 1))); };
    const auto cancel_one = [&] { return run(unified.cancel_order(cancel)); };
    const auto list = [&] { return run(unified.get_open_orders(btc_usdt, std::nullopt)); };
    struct Row {
        const char* call;
        std::string path;
        std::string reply;
        std::string error;  // "" for a success
        zv_core::ExchangeErrorType::Kind kind = zv_core::ExchangeErrorType::Unknown;
    };
    const std::string refused = prefix + "Type: Unknown Message: insufficient balance Code Some(1)";
    const std::vector<Row> rows{
        {"place", "/api/open/exchange/storeEntrust", R"({"code":1,"message":"insufficient balance","data":null})",
         refused},
        {"place", "/api/open/exchange/storeEntrust", R"({"code":1,"message":"insufficient balance","data":"9001"})",
         refused},
        {"place", "/api/open/exchange/storeEntrust", R"({"code":0,"message":"ok","data":{"id":1}})",
         prefix + R"(Type: ParsingError Message: Unable to parse order: the answer names no order id: {"id":1} Code None)",
         zv_core::ExchangeErrorType::ParsingError},
        {"place", "/api/open/exchange/storeEntrust", R"({"code":0,"message":"ok","data":""})",
         prefix + R"(Type: ParsingError Message: Unable to parse order: the answer names no order id: "" Code None)",
         zv_core::ExchangeErrorType::ParsingError},
        {"place", "/api/open/exchange/storeEntrust", R"({"code":0,"message":"ok","data":"9001"})", ""},
        {"cancel", "/api/open/exchange/cancelEntrust", R"({"code":1,"message":"insufficient balance","data":null})",
         refused},
        {"cancel", "/api/open/exchange/cancelEntrust", R"({"code":0,"message":"ok","data":null})", ""},
        {"list", "/api/open/exchange/getCurrentEntrust",
         R"({"code":1,"message":"insufficient balance","data":{"current_page":1,"data":[]}})", refused},
        {"list", "/api/open/exchange/getCurrentEntrust",
         R"({"code":0,"message":"ok","data":{"current_page":1,"data":[]}})", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.call) + " answered " + row.reply);
        gmex->reply(row.path, row.reply);
        std::optional<std::decay_t<decltype(place().error())>> error;
        const std::string call = row.call;
        if (call == "place") {
            auto out = place();
            if (!out) error = out.error();
        } else if (call == "cancel") {
            auto out = cancel_one();
            if (!out) error = out.error();
        } else {
            auto out = list();
            if (!out) error = out.error();
        }
        if (row.error.empty()) {
            EXPECT_FALSE(error) << error->to_string();
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->to_string(), row.error);
        ASSERT_NE(error->exchange_error(), nullptr);
        EXPECT_EQ(error->exchange_error()->error_type.kind(), row.kind);
    }
}

TEST_F(GmexClientTest, ErrorStatusesAreNeverSuccess) {
    UnifiedAdapter<Client> unified(std::move(*build()));
    gmex->reply("/api/open/exchange/storeEntrust", R"({"code":500,"message":"down"})", 500);
    EXPECT_EQ(run(unified.place_order(order(OrderType::limit(), OrderSide::Buy, 1, 1))).error().to_string(),
              prefix + R"(Type: Unknown Message: Unexpected status 500: {"code":500,"message":"down"} Code None)" +
                  " (the exchange answered 500 Internal Server Error to POST /api/open/exchange/storeEntrust)");
    gmex->reply("/api/open/exchange/storeEntrust", "bad key", 401);
    auto refused = run(unified.place_order(order(OrderType::limit(), OrderSide::Buy, 1, 1)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), prefix + "Type: Authentication Message: bad key Code None (the exchange "
                                                    "answered 401 Unauthorized to POST /api/open/exchange/storeEntrust)");
    // The kind stays readable behind the unified interface, not only in the text.
    ASSERT_NE(refused.error().exchange_error(), nullptr);
    EXPECT_EQ(refused.error().exchange_error()->error_type.kind(), zv_core::ExchangeErrorType::Authentication);
    EXPECT_EQ(refused.error().exchange_error()->message, "bad key");
    EXPECT_EQ(run(unified.get_account_balance(std::nullopt, std::nullopt)).error().to_string(),
              prefix + "GmexSpot has yet to implement get_account_balance");
    EXPECT_EQ(run(unified.cancel_all_orders({btc_usdt, std::nullopt})).error().to_string(),
              prefix + "GmexSpot has yet to implement cancel_all_orders");
}

TEST_F(GmexClientTest, RegistryRowBuildsTheClientWithAnEmptySecret) {
    connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", gmex->connect_to_text());
    auto built = *runner.run(wrap(zv_exchanges::client::get_unified_symbol_info(
        zv_core::ExchangeCredentials::create(zv_core::Exchange::GmexSpot, Environment::Testnet, "K"), cache)));
    ASSERT_TRUE(built) << built.error().to_string();
    EXPECT_EQ(run((*built)->base_url()), "api-testnet.gmex.io");
    EXPECT_EQ(gmex->requests().size(), 1u);
    EXPECT_EQ(gmex->requests()[0].header("Host"), "api-testnet.gmex.io");
}

}  // namespace
