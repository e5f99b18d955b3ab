// The MEXC spot client against the local MEXC/Bitmart mock, which checks every signature.
#include <string>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/text/number.hpp"
#include "exchanges/mexc/spot/rest/client.hpp"
#include "exchanges/venue/fixture.hpp"

namespace {

using korvane_test::mexc_spot_cancelled_json;
using korvane_test::mexc_spot_order_json;
using korvane_test::mexc_spot_placed_json;
using venue_test::api_error;
using venue_test::btc_usdt;
using venue_test::order;
using zv_core::CurrencyPair;
using zv_core::Environment;
using zv_core::OrderSide;
using zv_core::OrderType;
namespace spot = zv_exchanges::mexc::spot::rest;

class MexcSpotTest : public venue_test::VenueClientTest<spot::Client> {
protected:
    void SetUp() override { binance.serve_mexc_spot_exchange_info(); }
};

TEST_F(MexcSpotTest, BuildsFromOneCachedSymbolListAndRefusesTestEnvironments) {
    const spot::Client& c = client();
    EXPECT_EQ(c.core().client_id(), "mexc-spot");
    EXPECT_EQ(c.core().base_url(), "api.mexc.com");
    const auto& btc = c.unified_symbol_info().at("BTCUSDT");
    EXPECT_EQ(btc.symbol, btc_usdt);
    EXPECT_EQ(btc.quantity_precision, 4);
    EXPECT_EQ(btc.price_precision, 2);
    EXPECT_EQ(btc.tick_size, 1.0 / 100.0);
    EXPECT_EQ(btc.min_qty, 0.0001);
    EXPECT_EQ(btc.max_qty, std::numeric_limits<double>::max());
    EXPECT_EQ(btc.min_amount, 5);
    EXPECT_EQ(btc.max_amount, 2000000);
    EXPECT_EQ(btc.exchange, zv_core::Exchange::MexcSpot);
    ASSERT_EQ(binance.requests().size(), 1u);
    EXPECT_EQ(korvane_test::target_query(binance.requests()[0].target), "");
    EXPECT_TRUE(cache->get("api.mexc.com_symbol_info")->has_value());

    expect_cached_and_test_environments_refused(c, "ETHUSDT", "MEXC");
}

TEST_F(MexcSpotTest, TheDebugTextShowsEverySymbolInFull) {
    const spot::Client& c = client();
    const std::string btc =
        R"(SymbolData { symbol: "BTCUSDT", status: "1", base_asset: "BTC", base_asset_precision: 5, )"
        R"(quote_asset: "USDT", quote_precision: 2, quote_asset_precision: 2, base_commission_precision: 5, )"
        R"(quote_commission_precision: 2, order_types: ["LIMIT", "MARKET", "LIMIT_MAKER"], )"
        R"(is_spot_trading_allowed: true, is_margin_trading_allowed: false, symbol_filters: [], )"
        R"(permissions: ["SPOT"], quote_amount_precision: 1.0, base_size_precision: 0.0001, )"
        R"(max_quote_amount: 5000000.0, maker_commission: "0", taker_commission: "0.0005", )"
        R"(quote_amount_precision_market: 5.0, max_quote_amount_market: 2000000.0, full_name: "BTC" })";
    EXPECT_EQ(c.symbol_info().at("BTCUSDT").debug(), btc);
    EXPECT_NE(c.debug().find(R"("BTCUSDT": )" + btc), std::string::npos) << c.debug();
}

TEST_F(MexcSpotTest, AnInfiniteSizeStepFailsTheConstructionWithAPlainError) {
    binance.reply("GET", "/api/v3/exchangeInfo",
                  R"({"timezone":"CST","serverTime":1,"rateLimits":[],"exchangeFilters":[],"symbols":[)"
                  R"({"symbol":"BTCUSDT","status":"1","baseAsset":"BTC","baseAssetPrecision":5,"quoteAsset":"USDT",)"
                  R"("quotePrecision":2,"quoteAssetPrecision":2,"baseCommissionPrecision":5,"quoteCommissionPrecision":2,)"
                  R"("orderTypes":[],"isSpotTradingAllowed":true,"isMarginTradingAllowed":false,)"
                  R"("quoteAmountPrecision":"1","baseSizePrecision":"INF","permissions":[],"filters":[],)"
                  R"("maxQuoteAmount":"1","makerCommission":"0","takerCommission":"0",)"
                  R"("quoteAmountPrecisionMarket":"5","maxQuoteAmountMarket":"10","fullName":"B"}]})");
    auto built = try_build();
    EXPECT_EQ(built.client, nullptr);
    EXPECT_EQ(built.error.rfind("Invalid base size precision of BTCUSDT: ", 0), 0u) << built.error;
}

// An order worth exactly the pair's largest market value goes out, though its product as
// doubles comes a unit over it (0.0011 x 110000 is 121.00000000000001); a step more is refused.
TEST_F(MexcSpotTest, AnOrderWorthExactlyTheLargestValueGoesOutAndOneStepMoreIsRefused) {
    binance.reply("GET", "/api/v3/exchangeInfo",
                  R"({"timezone":"CST","serverTime":1,"rateLimits":[],"exchangeFilters":[],"symbols":[)"
                  R"({"symbol":"BTCUSDT","status":"1","baseAsset":"BTC","baseAssetPrecision":5,"quoteAsset":"USDT",)"
                  R"("quotePrecision":2,"quoteAssetPrecision":2,"baseCommissionPrecision":5,"quoteCommissionPrecision":2,)"
                  R"("orderTypes":[],"isSpotTradingAllowed":true,"isMarginTradingAllowed":false,)"
                  R"("quoteAmountPrecision":"1","baseSizePrecision":"0.0001","permissions":[],"filters":[],)"
                  R"("maxQuoteAmount":"121","makerCommission":"0","takerCommission":"0",)"
                  R"("quoteAmountPrecisionMarket":"5","maxQuoteAmountMarket":"121","fullName":"B"}]})");
    const spot::Client& c = client();
    binance.reply("POST", "/api/v3/order", mexc_spot_placed_json("C02__28", "BTCUSDT", "LIMIT", "BUY", "110000", "0.0011"));
    for (const OrderSide side : {OrderSide::Buy, OrderSide::Sell}) {
        SCOPED_TRACE(side == OrderSide::Buy ? "buy" : "sell");
        ASSERT_GT(0.0011 * 110000, 121.0);
        auto placed = run(c.place_order(order(OrderType::limit(), side, 0.0011, 110000)));
        ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
        EXPECT_EQ(last_query("/api/v3/order"),
                  fmt::format("price=110000&quantity=0.0011&side={}&symbol=BTCUSDT&timeInForce=GTC&timestamp=<ms>&"
                              "type=LIMIT&signature=<hex>",
                              side == OrderSide::Buy ? "BUY" : "SELL"));
        expect_refused(c, {{"a step over the largest value", order(OrderType::limit(), side, 0.0012, 110000),
                            "The quantity is invalid: 0.0012, quantity must be within: 0.0001"}});
    }
}

TEST_F(MexcSpotTest, PlacementsAreCheckedCutAndSignedInNameOrder) {
    const spot::Client& c = client();
    binance.reply("POST", "/api/v3/order", mexc_spot_placed_json("C02__28", "BTCUSDT", "LIMIT", "BUY", "30000", "0.5"));
    struct Row {
        std::string name;
        zv_core::OrderRequest request;
        std::string query;
    };
    zv_core::OrderRequest limit = order(OrderType::limit(), OrderSide::Buy, 0.123456, 30000);
    limit.client_order_id = zv_core::ClientOrderId("c1");
    zv_core::OrderRequest extras = order(OrderType::limit(), OrderSide::Sell, 0.5, 30000);
    extras.extra_params = zv_core::ExtraParams{{"icebergQty", "0.1"}, {"symbol", "ETHUSDT"}, {"reduceOnly", "true"}};
    zv_core::OrderRequest post_only = order(OrderType::limit(), OrderSide::Sell, 0.5, 30000.5);
    post_only.time_in_force = zv_core::TimeInForce::PostOnly;
    zv_core::OrderRequest post_only_flag = order(OrderType::limit(), OrderSide::Sell, 0.5, 30000.5);
    post_only_flag.post_only = true;
    zv_core::OrderRequest post_only_ioc = post_only_flag;
    post_only_ioc.time_in_force = zv_core::TimeInForce::IOC;
    zv_core::OrderRequest quote_extra = order(OrderType::market(), OrderSide::Buy, 0.25, 30000);
    quote_extra.extra_params = zv_core::ExtraParams{{"quoteOrderQty", "1"}};
    const Row rows[] = {
        {"limit buy, quantity cut to the size step", limit,
         "newClientOrderId=c1&price=30000&quantity=0.1234&side=BUY&symbol=BTCUSDT&timeInForce=GTC&timestamp=<ms>&"
         "type=LIMIT&signature=<hex>"},
        // MEXC takes a market order in the base coin: a buy buys the quantity asked, whatever its price.
        {"market buy sends its base quantity", order(OrderType::market(), OrderSide::Buy, 0.25, 30000),
         "quantity=0.25&side=BUY&symbol=BTCUSDT&timestamp=<ms>&type=MARKET&signature=<hex>"},
        {"market buy cut to the size step", order(OrderType::market(), OrderSide::Buy, 0.12345, 30000.123),
         "quantity=0.1234&side=BUY&symbol=BTCUSDT&timestamp=<ms>&type=MARKET&signature=<hex>"},
        {"market buy at no price, as a live market order carries", order(OrderType::market(), OrderSide::Buy, 1, 0),
         "quantity=1&side=BUY&symbol=BTCUSDT&timestamp=<ms>&type=MARKET&signature=<hex>"},
        {"market sell sends base units", order(OrderType::market(), OrderSide::Sell, 0.25, 30000),
         "quantity=0.25&side=SELL&symbol=BTCUSDT&timestamp=<ms>&type=MARKET&signature=<hex>"},
        {"value checked before the cut", order(OrderType::market(), OrderSide::Sell, 0.00019, 30000),
         "quantity=0.0001&side=SELL&symbol=BTCUSDT&timestamp=<ms>&type=MARKET&signature=<hex>"},
        {"passed extras only", extras,
         "icebergQty=0.1&price=30000&quantity=0.5&side=SELL&symbol=BTCUSDT&timeInForce=GTC&timestamp=<ms>&"
         "type=LIMIT&signature=<hex>"},
        {"post-only limit goes as MEXC's maker-only type, so it never takes liquidity", post_only,
         "price=30000.5&quantity=0.5&side=SELL&symbol=BTCUSDT&timestamp=<ms>&type=LIMIT_MAKER&signature=<hex>"},
        {"the post-only flag on a GTC limit goes as the maker-only type too", post_only_flag,
         "price=30000.5&quantity=0.5&side=SELL&symbol=BTCUSDT&timestamp=<ms>&type=LIMIT_MAKER&signature=<hex>"},
        {"the post-only flag wins over an IOC time in force", post_only_ioc,
         "price=30000.5&quantity=0.5&side=SELL&symbol=BTCUSDT&timestamp=<ms>&type=LIMIT_MAKER&signature=<hex>"},
        {"limit maker with its price", order(OrderType::limit_maker(), OrderSide::Buy, 0.5, 30000),
         "price=30000&quantity=0.5&side=BUY&symbol=BTCUSDT&timestamp=<ms>&type=LIMIT_MAKER&signature=<hex>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto placed = run(c.place_order(row.request));
        ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
        EXPECT_EQ(last_query("/api/v3/order"), row.query);
        EXPECT_EQ(placed->exchange_order_id.value, "C02__28");
        EXPECT_EQ(placed->exchange, zv_core::Exchange::MexcSpot);
    }

    zv_core::OrderRequest unknown = order(OrderType::limit(), OrderSide::Buy, 1, 1);
    unknown.currency_pair = CurrencyPair("btc", "usdt");
    // A post-only order must never take; MEXC's market order always does.
    zv_core::OrderRequest post_only_market = order(OrderType::market(), OrderSide::Buy, 0.5, 30000);
    post_only_market.post_only = true;
    zv_core::OrderRequest maker_only_market = order(OrderType::market(), OrderSide::Sell, 0.5, 30000);
    maker_only_market.time_in_force = zv_core::TimeInForce::PostOnly;
    const std::vector<venue_test::Refusal> refusals = {
        {"unknown pair", unknown, "This currency pair is invalid: " + CurrencyPair("btc", "usdt").debug()},
        {"below the size step", order(OrderType::limit(), OrderSide::Buy, 0.00005, 1000000),
         "The quantity is invalid: 5e-5, quantity must be within: 0.0001"},
        {"value below the market minimum", order(OrderType::limit(), OrderSide::Buy, 0.0001, 30000),
         "The quantity is invalid: 0.0001, quantity must be within: 0.0001"},
        {"value above the market maximum", order(OrderType::limit(), OrderSide::Buy, 100, 30000),
         "The quantity is invalid: 100.0, quantity must be within: 0.0001"},
        {"market buy given a quote amount beside its base quantity", quote_extra,
         "The extra parameter \"quoteOrderQty\" \"1\" is not accepted: a spot market buy goes out in the base coin, "
         "its quantity being 0.25"},
        // MEXC spot has no stop order type: a stop would be refused there, its trigger lost.
        {"stop limit", order(OrderType::stop_limit(zv_core::Direction::Down, 29000), OrderSide::Sell, 0.5, 30000),
         "MEXC spot has no stop orders: a StopLimit order cannot be placed"},
        {"stop market", order(OrderType::stop_market(zv_core::Direction::Up, 31000), OrderSide::Buy, 0.5, 30000),
         "MEXC spot has no stop orders: a StopMarket order cannot be placed"},
        {"post-only market", post_only_market,
         "A post-only order must be a limit order: MEXC spot has no post-only market order"},
        {"market with the post-only time in force", maker_only_market,
         "A post-only order must be a limit order: MEXC spot has no post-only market order"},
    };
    expect_refused(c, refusals);
}

TEST_F(MexcSpotTest, CancelAllOpenOrdersBalanceBookAndRefusals) {
    spot::UnifiedClient rest = unified();
    binance.reply("DELETE", "/api/v3/openOrders", "[" + mexc_spot_cancelled_json("C02__1", "a") + "]");
    EXPECT_TRUE(run(rest.cancel_all_orders({btc_usdt, std::nullopt})).has_value());
    EXPECT_EQ(last_query("/api/v3/openOrders"), "symbol=BTCUSDT&timestamp=<ms>&signature=<hex>");

    binance.reply("GET", "/api/v3/openOrders", "[" + mexc_spot_order_json("C02__1", "LIMIT", "BUY") + "]");
    auto orders = run(rest.get_open_orders(btc_usdt, zv_core::ExtraParams{{"limit", "1000"}, {"foo", "x"}}));
    ASSERT_TRUE(orders.has_value()) << orders.error().to_string();
    EXPECT_EQ(last_query("/api/v3/openOrders"), "limit=1000&symbol=BTCUSDT&timestamp=<ms>&signature=<hex>");
    ASSERT_EQ(orders->size(), 1u);
    EXPECT_EQ((*orders)[0].exchange_order_id.value, "C02__1");
    EXPECT_EQ((*orders)[0].price, 30000);
    EXPECT_EQ((*orders)[0].quantity, 0.5);


    binance.reply("GET", "/api/v3/depth",
                  R"({"lastUpdateId":7,"bids":[["30000.1","1.5"]],"asks":[["30000.2","0.5"]],"timestamp":1})");
    auto book = run(rest.get_order_book_snapshot(CurrencyPair("ETH", "USDT"), std::nullopt));
    ASSERT_TRUE(book.has_value()) << book.error().to_string();
    EXPECT_EQ(last_query("/api/v3/depth"), "limit=20&symbol=ETHUSDT");
    EXPECT_EQ(book->symbol, CurrencyPair("ETH", "USDT"));
    EXPECT_EQ(book->update_id, 7u);
    EXPECT_EQ(book->bids.front().price, 30000.1);
    EXPECT_EQ(book->asks.front().quantity, 0.5);
    ASSERT_TRUE(run(rest.get_order_book_snapshot(btc_usdt, zv_core::ExtraParams{{"limit", "100"}})));
    EXPECT_EQ(last_query("/api/v3/depth"), "limit=100&symbol=BTCUSDT");

    auto info = run(rest.get_symbol_info(btc_usdt, std::nullopt));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->size(), 1u);

    const std::size_t sent = binance.requests().size();
    EXPECT_EQ(run(rest.get_open_orders(std::nullopt, zv_core::ExtraParams{{"limit", "0"}})).error().to_string(),
              api_error + "Invalid limit request params input, only 1 to 1000 are valid!");
    EXPECT_EQ(run(rest.get_open_orders(std::nullopt, zv_core::ExtraParams{{"limit", "abc"}})).error().to_string(),
              api_error + "Unable to parse limit value: abc, error: invalid digit found in string");
    EXPECT_EQ(run(rest.get_open_positions(std::nullopt, std::nullopt)).error().to_string(),
              api_error + "Rest API does not support get open positions!");
    EXPECT_EQ(run(rest.replace_order({})).error().to_string(), api_error + "MexcSpot does not support replace_order");
    EXPECT_EQ(run(rest.get_funding_rate(btc_usdt)).error().to_string(),
              api_error + "MexcSpot has yet to implement get_funding_rate");
    EXPECT_EQ(run(rest.place_batch_order({})).error().to_string(),
              api_error + "MexcSpot has yet to implement place_batch_order");
    EXPECT_EQ(binance.requests().size(), sent);
}

// The balances are the account's assets (GET /api/v3/account), asked with the key in MEXC
// spot's own header.
TEST_F(MexcSpotTest, TheBalancesAreTheAccountsAssets) {
    spot::UnifiedClient rest = unified();
    // MEXC's account answer, as its documents give it: the balances are its assets.
    binance.reply("GET", "/api/v3/account",
                  R"({"makerCommission":null,"takerCommission":null,"buyerCommission":null,"sellerCommission":null,)"
                  R"("canTrade":true,"canWithdraw":true,"canDeposit":true,"updateTime":null,"accountType":"SPOT",)"
                  R"("balances":[{"asset":"USDT","free":"10.5","locked":"2"},{"asset":"BTC","free":"0","locked":"0"}],)"
                  R"("permissions":["SPOT"]})");
    auto balances = run(rest.get_account_balance(std::nullopt, std::nullopt));
    EXPECT_EQ(last_query("/api/v3/account"), "timestamp=<ms>&signature=<hex>");
    ASSERT_TRUE(balances.has_value()) << balances.error().to_string();
    EXPECT_EQ(*balances,
              (std::vector<zv_core::UnifiedBalance>{
                  {zv_core::Exchange::MexcSpot, "USDT", 12.5, 10.5, std::nullopt, std::nullopt, std::nullopt},
                  {zv_core::Exchange::MexcSpot, "BTC", 0, 0, std::nullopt, std::nullopt, std::nullopt}}));
    EXPECT_TRUE(binance.requests_to("/sapi/v1/capital/config/getall").empty());
    // MEXC spot takes the key in its own header.
    const auto account_request = binance.requests_to("/api/v3/account").front();
    EXPECT_EQ(account_request.header("X-MEXC-APIKEY").value_or(""), "test-key");
    EXPECT_FALSE(account_request.header("X-MBX-APIKEY").has_value());
}

TEST_F(MexcSpotTest, ErrorBodiesMapByCodeAndAFailedStatusIsNeverASuccess) {
    spot::UnifiedClient rest = unified();
    expect_errors(rest, "/api/v3/order", "/api/v3/openOrders", order(OrderType::limit(), OrderSide::Buy, 0.5, 30000),
                  {
                      {"error body with status 200", 200, R"({"code":-1121,"msg":"Invalid symbol."})",
                       "Type: InvalidOrder Message: Invalid symbol. Code Some(-1121)"},
                      {"order rate limit reported as request weight", 400,
                       R"({"code":-1015,"msg":"Too many new orders."})",
                       "Type: RateLimit(None) Message: TOO_MANY_REQUETS Code Some(-1003)"},
                      // MEXC acknowledges with code 200 (or 0): no error, but no order either.
                      {"an acknowledgement is no placement", 200, R"({"code":200,"msg":"success"})",
                       "Type: ParsingError Message: Unable to parse order: missing field `symbol`", true},
                      {"code 0 is an acknowledgement too", 200, R"({"code":0,"msg":"odd"})",
                       "Type: ParsingError Message: Unable to parse order: missing field `symbol`", true},
                      {"an empty id names no order", 200, R"({"symbol":"BTCUSDT","orderId":""})",
                       R"(Type: ParsingError Message: Unable to parse order: invalid type: string "", expected a )"
                       "non-empty order id text",
                       true},
                      {"no error body, failed status", 500, "oops",
                       "Type: Unknown Message: Unexpected status 500: oops Code None"},
                      // MEXC spot bans the way Binance does: whatever the body, the caller backs off.
                      {"418 is an IP ban", 418, "banned",
                       "Type: RateLimit(None) Message: IP banned by Binance Code None"},
                      {"418 with an error body is still a ban", 418,
                       R"({"code":-1121,"msg":"Invalid symbol."})",
                       "Type: RateLimit(None) Message: IP banned by Binance Code None"},
                  });

    // Behind the unified interface a caller tells the kinds apart without reading the text.
    const std::pair<std::string, zv_core::ExchangeError> kinds[] = {
        {R"({"code":-1015,"msg":"Too many new orders."})",
         {zv_core::ExchangeErrorType::rate_limit(std::nullopt), "TOO_MANY_REQUETS", -1003}},
        {R"({"code":-1121,"msg":"Invalid symbol."})", {zv_core::ExchangeErrorType::InvalidOrder, "Invalid symbol.", -1121}},
    };
    for (const auto& [body, want] : kinds) {
        SCOPED_TRACE(body);
        binance.reply("POST", "/api/v3/order", body, 400);
        auto placed = run(rest.place_order(order(OrderType::limit(), OrderSide::Buy, 0.5, 30000)));
        ASSERT_FALSE(placed.has_value());
        ASSERT_NE(placed.error().exchange_error(), nullptr);
        auto expected = want;
        expected.reply = "400 Bad Request to POST /api/v3/order";
        EXPECT_EQ(*placed.error().exchange_error(), expected);
    }

    // A ban is recorded as Binance's, then reaches the caller as a rate limit to back off on.
    base::log::ScopedCapture capture(base::log::Level::Error);
    binance.reply("POST", "/api/v3/order", "banned", 418);
    auto banned = run(rest.place_order(order(OrderType::limit(), OrderSide::Buy, 0.5, 30000)));
    ASSERT_FALSE(banned.has_value());
    ASSERT_NE(banned.error().exchange_error(), nullptr);
    zv_core::ExchangeError ban{zv_core::ExchangeErrorType::rate_limit(std::nullopt), "IP banned by Binance",
                               std::nullopt};
    ban.reply = "418 I'm a teapot to POST /api/v3/order";
    EXPECT_EQ(*banned.error().exchange_error(), ban);
    const auto records = capture->messages("zv_core::domain::exchanges::common");
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].rfind("Binance ip banned response status: 418, content: banned, header: {", 0), 0u)
        << records[0];
}

// MEXC's answers to placements, as MEXC sent them: acknowledgements with a text id and no
// client id, status or time in force. An IOC or FOK order goes out as MEXC's own type.
TEST_F(MexcSpotTest, PlacementAcknowledgementsAreTakenOrdersWithTheirTextIds) {
    const spot::Client& c = client();
    struct Row {
        std::string name;
        zv_core::OrderRequest request;
        std::string answer;
        std::string query;
        std::string id;
        OrderType type;
        zv_core::TimeInForce time_in_force;
        double price, quantity;
    };
    zv_core::OrderRequest ioc = order(OrderType::limit(), OrderSide::Buy, 0.5, 2, CurrencyPair("ADA", "USDT"));
    ioc.time_in_force = zv_core::TimeInForce::IOC;
    ioc.client_order_id = zv_core::ClientOrderId("mine-1");
    zv_core::OrderRequest fok = ioc;
    fok.time_in_force = zv_core::TimeInForce::FOK;
    fok.client_order_id.reset();
    const Row rows[] = {
        {"market buy", order(OrderType::market(), OrderSide::Buy, 1000, 0.003143, CurrencyPair("ATLAS", "USDT")),
         R"({"symbol":"ATLASUSDT","orderId":"C02__474424498318368768043","orderListId":-1,"price":"0.003143",)"
         R"("origQty":"1000","type":"MARKET","side":"BUY","transactTime":1728893850646})",
         "quantity=1000&side=BUY&symbol=ATLASUSDT&timestamp=<ms>&type=MARKET&signature=<hex>",
         "C02__474424498318368768043", OrderType::market(), zv_core::TimeInForce::GTC, 0.003143, 1000},
        {"immediate or cancel", ioc,
         R"({"symbol":"ADAUSDT","orderId":"C02__545584045430513665029","orderListId":-1,"price":"2",)"
         R"("origQty":"0.5","type":"IMMEDIATE_OR_CANCEL","side":"BUY","transactTime":1745859608758})",
         "newClientOrderId=mine-1&price=2&quantity=0.5&side=BUY&symbol=ADAUSDT&timestamp=<ms>&"
         "type=IMMEDIATE_OR_CANCEL&signature=<hex>",
         "C02__545584045430513665029", OrderType::limit(), zv_core::TimeInForce::IOC, 2, 0.5},
        {"fill or kill", fok,
         R"({"symbol":"ADAUSDT","orderId":"C02__545583953424261120029","orderListId":-1,"price":"2",)"
         R"("origQty":"0.5","type":"FILL_OR_KILL","side":"BUY","transactTime":1745859586822})",
         "price=2&quantity=0.5&side=BUY&symbol=ADAUSDT&timestamp=<ms>&type=FILL_OR_KILL&signature=<hex>",
         "C02__545583953424261120029", OrderType::limit(), zv_core::TimeInForce::FOK, 2, 0.5},
        // MEXC documents hex ids, and a bare acknowledgement: the request tells the rest.
        {"bare acknowledgement", order(OrderType::limit(), OrderSide::Sell, 0.5, 30000),
         R"({"symbol":"BTCUSDT","orderId":"06a480e69e604477bfb48dddd5f0b750","price":null,"type":null})",
         "price=30000&quantity=0.5&side=SELL&symbol=BTCUSDT&timeInForce=GTC&timestamp=<ms>&type=LIMIT&"
         "signature=<hex>",
         "06a480e69e604477bfb48dddd5f0b750", OrderType::limit(), zv_core::TimeInForce::GTC, 30000, 0.5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        binance.reply("POST", "/api/v3/order", row.answer);
        auto placed = run(c.place_order(row.request));
        EXPECT_EQ(last_query("/api/v3/order"), row.query);
        EXPECT_TRUE(placed.has_value()) << placed.error().to_string();
        if (!placed) continue;  // the other rows still tell their own
        EXPECT_EQ(placed->exchange_order_id.value, row.id);
        EXPECT_EQ(placed->client_order_id.value,
                  row.request.client_order_id ? row.request.client_order_id->value : std::string());
        EXPECT_EQ(placed->symbol, row.request.currency_pair.join(std::nullopt));
        EXPECT_EQ(placed->order_type, row.type);
        EXPECT_EQ(placed->time_in_force, row.time_in_force);
        EXPECT_EQ(placed->side, row.request.side);
        EXPECT_EQ(placed->price, row.price);
        EXPECT_EQ(placed->quantity, row.quantity);
        EXPECT_EQ(placed->exchange, zv_core::Exchange::MexcSpot);
        // The answer is kept, and its written form reads back the same.
        auto again = base::json::read<spot::Client::CreateOrderResult>(base::json::to_value(placed->orig));
        ASSERT_TRUE(again.has_value()) << again.error().to_string();
        EXPECT_EQ(*again, placed->orig);
    }
}

// MEXC's order list as it sent it: text ids, and null client id, time in force, stop price
// and iceberg quantity.
TEST_F(MexcSpotTest, OrderListsReadWholeWithTextIdsAndNullMembers) {
    spot::UnifiedClient rest = unified();
    binance.reply(
        "GET", "/api/v3/openOrders",
        R"([{"symbol":"ATLASUSDT","orderId":"C02__385413065019117569043","orderListId":-1,"clientOrderId":null,)"
        R"("price":"0.004327","origQty":"1220","executedQty":"1220","cummulativeQuoteQty":"5.54124",)"
        R"("status":"FILLED","timeInForce":null,"type":"MARKET","side":"SELL","stopPrice":null,"icebergQty":null,)"
        R"("time":1707671871000,"updateTime":1707671871000,"isWorking":true,"origQuoteOrderQty":"5.27894"},)" +
            mexc_spot_order_json("C02__2", "IMMEDIATE_OR_CANCEL", "BUY") + "," +
            mexc_spot_order_json("0b3f5e7a", "LIMIT_MAKER", "SELL") + "]");
    auto orders = run(rest.get_open_orders(std::nullopt, std::nullopt));
    ASSERT_TRUE(orders.has_value()) << orders.error().to_string();
    EXPECT_EQ(last_query("/api/v3/openOrders"), "timestamp=<ms>&signature=<hex>");
    const std::vector<zv_core::UnifiedGetOrder> want{
        {zv_core::ExchangeOrderId("C02__385413065019117569043"), zv_core::ClientOrderId(""), "ATLASUSDT",
         std::nullopt, OrderSide::Sell, OrderType::market(), zv_core::Exchange::MexcSpot, 0.004327, 1220,
         std::nullopt},
        {zv_core::ExchangeOrderId("C02__2"), zv_core::ClientOrderId(""), "BTCUSDT", zv_core::TimeInForce::IOC,
         OrderSide::Buy, OrderType::limit(), zv_core::Exchange::MexcSpot, 30000, 0.5, std::nullopt},
        {zv_core::ExchangeOrderId("0b3f5e7a"), zv_core::ClientOrderId(""), "BTCUSDT", std::nullopt, OrderSide::Sell,
         OrderType::limit_maker(), zv_core::Exchange::MexcSpot, 30000, 0.5, std::nullopt},
    };
    EXPECT_EQ(*orders, want);
}

// A cancel names the order by the text it was given, and reads MEXC's answer by its text id.
TEST_F(MexcSpotTest, CancelsSendAndReadTextIds) {
    spot::UnifiedClient rest = unified();
    struct Row {
        std::string name;
        zv_core::OrderId id;
        std::string answer;
        std::string query;
        std::string answered_id, client_id;
    };
    const Row rows[] = {
        {"by MEXC's id", zv_core::ExchangeOrderId("C02__474424498318368768043"),
         mexc_spot_cancelled_json("C02__474424498318368768043", "orig1"),
         "orderId=C02__474424498318368768043&symbol=BTCUSDT&timestamp=<ms>&signature=<hex>",
         "C02__474424498318368768043", "orig1"},
        {"by a hex id, a bare answer", zv_core::ExchangeOrderId("06a480e69e604477bfb48dddd5f0b750"),
         R"({"symbol":"BTCUSDT","orderId":"06a480e69e604477bfb48dddd5f0b750","status":"CANCELED"})",
         "orderId=06a480e69e604477bfb48dddd5f0b750&symbol=BTCUSDT&timestamp=<ms>&signature=<hex>",
         "06a480e69e604477bfb48dddd5f0b750", ""},
        // The answer's own client id is the cancel's: the order is the one it names, or the request's.
        {"by client id", zv_core::ClientOrderId("c1"), mexc_spot_cancelled_json("C02__4", "orig1"),
         "origClientOrderId=c1&symbol=BTCUSDT&timestamp=<ms>&signature=<hex>", "C02__4", "orig1"},
        {"by client id, the answer silent on it", zv_core::ClientOrderId("c1"),
         R"({"symbol":"BTCUSDT","orderId":"C02__5","clientOrderId":"cancel1","origClientOrderId":null})",
         "origClientOrderId=c1&symbol=BTCUSDT&timestamp=<ms>&signature=<hex>", "C02__5", "c1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        binance.reply("DELETE", "/api/v3/order", row.answer);
        auto cancelled = run(rest.cancel_order({btc_usdt, row.id, std::nullopt}));
        EXPECT_EQ(last_query("/api/v3/order"), row.query);
        EXPECT_TRUE(cancelled.has_value()) << cancelled.error().to_string();
        if (!cancelled) continue;
        EXPECT_EQ(cancelled->exchange_order_id.value, row.answered_id);
        EXPECT_EQ(cancelled->client_order_id.value, row.client_id);
        EXPECT_EQ(cancelled->exchange, zv_core::Exchange::MexcSpot);
    }
}

// MEXC acknowledges with {"code":200,"msg":"success"} (as it answered a cancel-all) or code 0:
// a success; any other code is an error, and a failed status is never a success.
TEST_F(MexcSpotTest, SuccessEnvelopesAreSuccessesAndFailedStatusesAreNot) {
    spot::UnifiedClient rest = unified();
    struct Row {
        std::string name;
        unsigned status;
        std::string body;
        std::string error;  // "" : a success
    };
    const Row rows[] = {
        {"MEXC's acknowledgement", 200, R"({"code":200,"msg":"success","timestamp":1778744778528})", ""},
        {"code 0", 200, R"({"code":0,"msg":"success"})", ""},
        {"the cancelled orders", 200, "[" + mexc_spot_cancelled_json("C02__1", "a") + "]", ""},
        {"an error code", 200, R"({"code":-2011,"msg":"Unknown order sent."})",
         "Type: Unknown Message: Unknown order sent. Code Some(-2011)"},
        {"an acknowledgement under a failed status", 500, R"({"code":200,"msg":"success"})",
         R"(Type: Unknown Message: Unexpected status 500: {"code":200,"msg":"success"} Code None)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        binance.reply("DELETE", "/api/v3/openOrders", row.body, row.status);
        auto cancelled = run(rest.cancel_all_orders({btc_usdt, std::nullopt}));
        if (row.error.empty()) {
            EXPECT_TRUE(cancelled.has_value()) << cancelled.error().to_string();
        } else {
            ASSERT_FALSE(cancelled.has_value());
            EXPECT_EQ(cancelled.error().to_string(),
                      api_error + row.error + answered(row.status, "DELETE", "/api/v3/openOrders"));
        }
        EXPECT_EQ(last_query("/api/v3/openOrders"), "symbol=BTCUSDT&timestamp=<ms>&signature=<hex>");
    }
}

}  // namespace
