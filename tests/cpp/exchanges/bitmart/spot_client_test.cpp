// The Bitmart spot client against the local MEXC/Bitmart mock, which checks every signature.
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "exchanges/bitmart/spot/rest/client.hpp"
#include "exchanges/venue/fixture.hpp"

namespace {

using korvane_test::binance_spot_order_json;
using venue_test::api_error;
using venue_test::btc_usdt;
using venue_test::order;
using zv_core::CurrencyPair;
using zv_core::Environment;
using zv_core::OrderSide;
using zv_core::OrderType;
namespace spot = zv_exchanges::bitmart::spot::rest;

class BitmartSpotTest : public venue_test::VenueClientTest<spot::Client> {
protected:
    void SetUp() override { binance.serve_bitmart_spot_symbols(); }
};

TEST_F(BitmartSpotTest, BuildsFromOneCachedSymbolListAndRefusesTestEnvironments) {
    const spot::Client& c = client();
    EXPECT_EQ(c.core().client_id(), "bitmart-spot");
    EXPECT_EQ(c.core().base_url(), "api-cloud.bitmart.com");
    const auto& btc = c.unified_symbol_info().at("BTC_USDT");
    EXPECT_EQ(btc.symbol, btc_usdt);
    EXPECT_EQ(btc.quantity_precision, 4);
    EXPECT_EQ(btc.price_precision, 0);  // the increment cut to an integer, not its decimal places
    EXPECT_EQ(btc.tick_size, 0.01);
    EXPECT_EQ(btc.min_qty, 0.0001);
    EXPECT_EQ(btc.max_qty, std::numeric_limits<double>::max());
    EXPECT_EQ(btc.min_amount, 5);
    EXPECT_EQ(btc.max_amount, std::numeric_limits<double>::max());
    EXPECT_EQ(btc.exchange, zv_core::Exchange::BitmartSpot);
    EXPECT_EQ(c.symbol_info().at("ETH_USDT").status, "trading");
    ASSERT_EQ(binance.requests().size(), 1u);
    EXPECT_EQ(binance.requests()[0].target, "/spot/v1/symbols/details");

    // The cache holds the record's own keys and numbers as texts, and reads back the same.
    auto cached = cache->get("bitmart-spot-rest_api-cloud.bitmart.com_symbol_info");
    ASSERT_TRUE(cached && cached->has_value());
    EXPECT_NE((*cached)->find(R"("base_asset":"BTC")"), std::string::npos) << **cached;
    EXPECT_NE((*cached)->find(R"("quote_increment":"0.01")"), std::string::npos) << **cached;
    expect_cached_and_test_environments_refused(c, "ETH_USDT", "Bitmart");
}

TEST(BitmartModule, HostsAreSettingsAndEveryMarketKeepsItsOwnCacheEntry) {
    namespace bitmart = zv_exchanges::bitmart;
    using bitmart::ApiType;
    using bitmart::Channel;
    struct Row {
        ApiType api_type;
        Channel channel;
        std::string host;
    };
    const Row rows[] = {
        {ApiType::Spot, Channel::Rest, "api-cloud.bitmart.com"},
        {ApiType::InverseContract, Channel::Rest, "api-cloud.bitmart.com"},
        {ApiType::Spot, Channel::WebsocketPublic, "ws-manager-compress.bitmart.com/api?protocol=1.1"},
        {ApiType::LinearContract, Channel::WebsocketPrivate, "openapi-ws.bitmart.com/user?protocol=1.1"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(*bitmart::host(row.api_type, Environment::Mainnet, row.channel), row.host);
        EXPECT_EQ(bitmart::host(row.api_type, Environment::Testnet, row.channel).error().to_string(),
                  "not implemented: Testnet environment is not supported on Bitmart");
    }
    EXPECT_EQ(*bitmart::cache_key(ApiType::LinearContract, Environment::Mainnet, Channel::Rest, "symbol_info"),
              "bitmart-linear_contract-rest_api-cloud.bitmart.com_symbol_info");
    const bitmart::Hosts defaults = bitmart::hosts();
    bitmart::Hosts replaced = defaults;
    replaced.rest = "bitmart.example";
    bitmart::set_hosts(replaced);
    EXPECT_EQ(*bitmart::host(ApiType::Spot, Environment::Mainnet, Channel::Rest), "bitmart.example");
    bitmart::set_hosts(defaults);
}

TEST_F(BitmartSpotTest, UnreadableSymbolDetailsFailTheConstruction) {
    binance.reply("GET", "/spot/v1/symbols/details",
                  R"({"code":1000,"message":"OK","trace":"t","data":{"symbols":[{"symbol":"BTC_USDT",)"
                  R"("trade_status":"trading","base_currency":"BTC","quote_currency":"USDT","quote_increment":"0.01",)"
                  R"("base_min_size":"0.1","price_min_precision":1,"price_max_precision":8,"min_buy_amount":"5",)"
                  R"("min_sell_amount":"5"}]}})");
    auto missing = try_build();
    EXPECT_EQ(missing.client, nullptr);
    EXPECT_NE(missing.error.find("Unable to parse symbol info: missing field `expiration`"), std::string::npos)
        << missing.error;
    EXPECT_FALSE(cache->get("bitmart-spot-rest_api-cloud.bitmart.com_symbol_info")->has_value());
}

TEST_F(BitmartSpotTest, PlacementsSendTheRequestAsGivenInNameOrder) {
    const spot::Client& c = client();
    binance.reply("POST", "/api/v3/order", binance_spot_order_json(28, "LIMIT"));
    struct Row {
        std::string name;
        zv_core::OrderRequest request;
        std::string query;
    };
    zv_core::OrderRequest limit = order(OrderType::limit(), OrderSide::Buy, 0.123456, 30000.5);
    limit.client_order_id = zv_core::ClientOrderId("c1");
    zv_core::OrderRequest stop = order(OrderType::stop_limit(zv_core::Direction::Down, 29000), OrderSide::Sell, 0.5,
                                       30000);
    stop.extra_params = zv_core::ExtraParams{{"stopPrice", "29000"}, {"reduceOnly", "true"}, {"quoteOrderQty", "1"}};
    zv_core::OrderRequest post_only = order(OrderType::limit(), OrderSide::Sell, 2, 30000);
    post_only.time_in_force = zv_core::TimeInForce::PostOnly;
    const Row rows[] = {
        {"limit buy, quantity unchanged", limit,
         "newClientOrderId=c1&price=30000.5&quantity=0.123456&side=Buy&symbol=BTCUSDT&timeInForce=GTC&"
         "timestamp=<ms>&type=Limit&signature=<hex>"},
        {"market buy: base quantity, no price", order(OrderType::market(), OrderSide::Buy, 0.25, 30000),
         "quantity=0.25&side=Buy&symbol=BTCUSDT&timestamp=<ms>&type=Market&signature=<hex>"},
        {"stop limit: no price, trigger only as a passed extra", stop,
         "quantity=0.5&quoteOrderQty=1&side=Sell&stopPrice=29000&symbol=BTCUSDT&timestamp=<ms>&type=StopLimit&"
         "signature=<hex>"},
        {"post-only limit", post_only,
         "price=30000&quantity=2&side=Sell&symbol=BTCUSDT&timeInForce=PostOnly&timestamp=<ms>&type=Limit&"
         "signature=<hex>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto placed = run(c.place_order(row.request));
        ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
        EXPECT_EQ(last_query("/api/v3/order"), row.query);
        EXPECT_EQ(placed->exchange_order_id.value, "28");
        EXPECT_EQ(placed->exchange, zv_core::Exchange::BitmartSpot);
        EXPECT_EQ(placed->quantity, 0.5);
        EXPECT_FALSE(placed->is_reduce_only.has_value());
    }

    const std::size_t sent = binance.requests().size();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(run(c.place_order(order(OrderType::market(), OrderSide::Buy, inf, 1))).error().to_string(),
              "The quantity is invalid: inf");
    EXPECT_EQ(run(c.place_order(order(OrderType::limit(), OrderSide::Buy, 1, inf))).error().to_string(),
              "The price is invalid: inf");
    EXPECT_EQ(run(c.cancel_order({std::nullopt, zv_core::ExchangeOrderId("1"), std::nullopt})).error().to_string(),
              "Symbol is required!");
    EXPECT_EQ(binance.requests().size(), sent);
}

TEST_F(BitmartSpotTest, CancelOpenOrdersBalanceBookAndRefusals) {
    spot::UnifiedClient rest = unified();
    binance.reply("DELETE", "/api/v3/order", binance_spot_order_json(4, "LIMIT"));
    auto cancelled = run(rest.cancel_order({btc_usdt, zv_core::ClientOrderId("c1"), std::nullopt}));
    ASSERT_TRUE(cancelled.has_value()) << cancelled.error().to_string();
    EXPECT_EQ(last_query("/api/v3/order"), "origClientOrderId=c1&symbol=BTCUSDT&timestamp=<ms>&signature=<hex>");
    EXPECT_EQ(cancelled->client_order_id.value, "orig1");  // the cancelled order's id
    EXPECT_EQ(cancelled->exchange, zv_core::Exchange::BitmartSpot);
    EXPECT_EQ(base::json::write(*cancelled->orig.find("order_id")), "4");
    EXPECT_EQ(base::json::write(*cancelled->orig.find("price")), R"("30000")");
    ASSERT_TRUE(run(rest.cancel_order({btc_usdt, zv_core::ExchangeOrderId("4"), zv_core::ExtraParams{{"a", "b"}}})));
    EXPECT_EQ(last_query("/api/v3/order"), "orderId=4&symbol=BTCUSDT&timestamp=<ms>&signature=<hex>");

    binance.reply("DELETE", "/api/v3/openOrders", R"({"code":1000,"message":"OK","trace":"t","data":{}})");
    EXPECT_TRUE(run(rest.cancel_all_orders({btc_usdt, zv_core::ExtraParams{{"a", "b"}}})).has_value());
    EXPECT_EQ(last_query("/api/v3/openOrders"), "symbol=BTCUSDT&timestamp=<ms>&signature=<hex>");

    binance.reply("GET", "/api/v3/openOrders", "[" + binance_spot_order_json(1, "LIMIT") + "]");
    auto orders = run(rest.get_open_orders(btc_usdt, zv_core::ExtraParams{{"limit", "1000"}, {"symbol", "X"},
                                                                          {"startTime", "5"}}));
    ASSERT_TRUE(orders.has_value()) << orders.error().to_string();
    EXPECT_EQ(last_query("/api/v3/openOrders"),
              "limit=1000&startTime=5&symbol=BTCUSDT&timestamp=<ms>&signature=<hex>");
    ASSERT_EQ(orders->size(), 1u);
    EXPECT_EQ((*orders)[0].price, 30000);
    EXPECT_EQ((*orders)[0].quantity, 0.5);
    EXPECT_EQ((*orders)[0].exchange, zv_core::Exchange::BitmartSpot);

    binance.reply("GET", "/sapi/v1/capital/config/getall",
                  R"([{"coin":"BTC","depositAllEnable":true,"free":"1.5","freeze":"3","ipoable":"0","ipoing":"0",)"
                  R"("isLegalMoney":false,"locked":"0.5","name":"Bitcoin","networkList":[{"addressRegex":"x",)"
                  R"("coin":"BTC","depositEnable":true,"isDefault":true,"memoRegex":"","minConfirm":12,"name":"BTC",)"
                  R"("network":"BTC","resetAddressStatus":false,"unLockConfirm":0,"withdrawDesc":"",)"
                  R"("withdrawEnable":true,"withdrawFee":"0.0005","withdrawIntegerMultiple":"0","withdrawMax":"9",)"
                  R"("withdrawMin":"0.001","sameAddress":false,"estimatedArrivalTime":5,"busy":false}]}])");
    auto balances = run(rest.get_account_balance(std::vector<std::string>{"ETH"}, std::nullopt));
    ASSERT_TRUE(balances.has_value()) << balances.error().to_string();
    EXPECT_EQ(last_query("/sapi/v1/capital/config/getall"), "timestamp=<ms>&signature=<hex>");
    ASSERT_EQ(balances->size(), 1u);
    EXPECT_EQ(balances->front(), (zv_core::UnifiedBalance{zv_core::Exchange::BitmartSpot, "BTC", 2, 1.5,
                                                          std::nullopt, std::nullopt, std::nullopt}));

    binance.reply("GET", "/api/v3/depth",
                  R"({"lastUpdateId":7,"bids":[["30000.1","1.5"]],"asks":[["30000.2","0.5"]],"E":1})");
    auto book = run(rest.get_order_book_snapshot(btc_usdt, std::nullopt));
    ASSERT_TRUE(book.has_value()) << book.error().to_string();
    EXPECT_EQ(last_query("/api/v3/depth"), "limit=50&symbol=BTC_USDT");
    EXPECT_EQ(book->symbol, btc_usdt);
    EXPECT_EQ(book->update_id, 7u);
    EXPECT_EQ(book->bids.front().price, 30000.1);
    EXPECT_EQ(book->asks.front().quantity, 0.5);
    EXPECT_EQ(book->exchange, zv_core::Exchange::BitmartSpot);
    ASSERT_TRUE(run(rest.get_order_book_snapshot(btc_usdt, zv_core::ExtraParams{{"limit", "7"}})));
    EXPECT_EQ(last_query("/api/v3/depth"), "limit=7&symbol=BTC_USDT");

    auto info = run(rest.get_symbol_info(btc_usdt, std::nullopt));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->count("BTC_USDT"), 1u);
    EXPECT_EQ(info->size(), 1u);

    const std::size_t sent = binance.requests().size();
    EXPECT_EQ(run(rest.get_symbol_info(CurrencyPair("XRP", "USDT"), std::nullopt)).error().to_string(),
              api_error + "Unable to find symbol info for XRP_USDT");
    // A limit that does not read is named quoted, so an empty or odd text shows as what it is.
    const std::pair<std::string, std::string> limit_refusals[] = {
        {"1001", "Invalid limit request params input, only 1 to 1000 are valid!"},
        {"0", "Invalid limit request params input, only 1 to 1000 are valid!"},
        {"abc", R"(Unable to parse limit value: "abc", error: invalid digit found in string)"},
        {"-5", R"(Unable to parse limit value: "-5", error: invalid digit found in string)"},
        {"", R"(Unable to parse limit value: "", error: cannot parse integer from empty string)"},
        {"5\"\n", R"(Unable to parse limit value: "5\"\n", error: invalid digit found in string)"},
    };
    for (const auto& [limit, message] : limit_refusals) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(run(rest.get_open_orders(std::nullopt, zv_core::ExtraParams{{"limit", limit}})).error().to_string(),
                  api_error + message);
    }
    EXPECT_EQ(run(rest.get_open_positions(std::nullopt, std::nullopt)).error().to_string(),
              api_error + "Rest API does not support get open positions!");
    EXPECT_EQ(run(rest.replace_order({})).error().to_string(), api_error + "BitmartSpot does not support replace_order");
    EXPECT_EQ(run(rest.get_funding_rate(btc_usdt)).error().to_string(),
              api_error + "BitmartSpot has yet to implement get_funding_rate");
    EXPECT_EQ(run(rest.place_batch_order({})).error().to_string(),
              api_error + "BitmartSpot has yet to implement place_batch_order");
    EXPECT_EQ(run(rest.get_spot_margin_info({})).error().to_string(),
              api_error + "BitmartSpot has yet to implement get_spot_margin_info");
    EXPECT_EQ(binance.requests().size(), sent);
}

TEST_F(BitmartSpotTest, ErrorBodiesMapByCodeAndAFailedStatusIsNeverASuccess) {
    spot::UnifiedClient rest = unified();
    expect_errors(rest, "/api/v3/order", "/api/v3/openOrders", order(OrderType::limit(), OrderSide::Buy, 0.5, 30000),
                  {
                      {"error body with status 200", 200, R"({"code":-1121,"msg":"Invalid symbol."})",
                       "Type: InvalidOrder Message: Invalid symbol. Code Some(-1121)"},
                      {"order rate limit reported as request weight", 400,
                       R"({"code":-1015,"msg":"Too many new orders."})",
                       "Type: RateLimit(None) Message: TOO_MANY_REQUETS Code Some(-1003)"},
                      {"no error body, failed status", 500, "oops",
                       "Type: Unknown Message: Unexpected status 500: oops Code None"},
                      {"no order record", 200, R"({"code":1000})", "Type: ParsingError Message: Unable to parse order: ",
                       true},
                  });
}

}  // namespace
