// The Bitmart linear and inverse clients (one client over a market record) against the local
// MEXC/Bitmart mock, which checks every signature.
#include <limits>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "exchanges/bitmart/futures/rest/client.hpp"
#include "exchanges/venue/fixture.hpp"

namespace {

using korvane_test::binance_linear_order_json;
using venue_test::api_error;
using venue_test::btc_usd;
using venue_test::btc_usdt;
using zv_core::CurrencyPair;
using zv_core::Environment;
using zv_core::Exchange;
using zv_core::OrderSide;
using zv_core::OrderType;
namespace linear = zv_exchanges::bitmart::linear::rest;
namespace inverse = zv_exchanges::bitmart::inverse::rest;

zv_core::OrderRequest order(OrderType type, OrderSide side, double quantity, double price,
                            const CurrencyPair& pair = btc_usd) {
    return venue_test::order(type, side, quantity, price, pair);
}

template <class Client>
class BitmartFuturesTest : public venue_test::VenueClientTest<Client> {
protected:
    void SetUp() override { this->binance.serve_bitmart_contract_details(); }
};

// ---- both markets ------------------------------------------------------------------------------------

struct Expected {
    std::string client_id;
    std::string symbol;
    CurrencyPair pair;
    Exchange exchange;
    std::uint8_t quantity_precision;
    double tick_size;
    double min_qty;
    double max_qty;
    double max_amount;
    double quanto;
};

template <class Client>
Expected expected();
template <>
Expected expected<linear::Client>() {
    return {"bitmart-linear_contract", "BTCUSDT", btc_usdt, Exchange::BitmartLinear, 3, 0.1, 0.001,
            std::numeric_limits<double>::max(), 1000000, 0.001};
}
template <>
Expected expected<inverse::Client>() {
    return {"bitmart-inverse_contract", "BTCUSD", btc_usd, Exchange::BitmartInverse, 0, 0.5, 1, 500000, 500000, 1};
}

using Markets = ::testing::Types<linear::Client, inverse::Client>;
TYPED_TEST_SUITE(BitmartFuturesTest, Markets);

TYPED_TEST(BitmartFuturesTest, BuildsFromOneCachedContractListAndRefusesTestEnvironments) {
    const Expected want = expected<TypeParam>();
    const TypeParam& c = this->client();
    EXPECT_EQ(c.core().client_id(), want.client_id);
    EXPECT_EQ(c.core().base_url(), "api-cloud-v2.bitmart.com");
    const auto& info = c.unified_symbol_info().at(want.symbol);
    EXPECT_EQ(info.symbol, want.pair);
    EXPECT_EQ(info.exchange, want.exchange);
    EXPECT_EQ(info.quantity_precision, want.quantity_precision);
    EXPECT_EQ(info.price_precision, 1);
    EXPECT_EQ(info.tick_size, want.tick_size);
    EXPECT_EQ(info.min_qty, want.min_qty);
    EXPECT_EQ(info.max_qty, want.max_qty);
    EXPECT_EQ(info.max_amount, want.max_amount);
    EXPECT_EQ(info.min_amount, 1);
    EXPECT_EQ(info.quanto_multiplier, want.quanto);
    ASSERT_EQ(this->binance.requests().size(), 1u);
    EXPECT_EQ(this->binance.requests()[0].target, "/contract/public/details");
    EXPECT_TRUE(this->cache->get(want.client_id + "-rest_api-cloud-v2.bitmart.com_symbol_info")->has_value());

    this->expect_cached_and_test_environments_refused(c, "BTCUSD", "Bitmart");
}

TYPED_TEST(BitmartFuturesTest, APlacementShowsItsSignedUriAtDebugLevel) {
    const Expected want = expected<TypeParam>();
    this->expect_placement_shows_signed_uri(this->client(),
                                            order(OrderType::market(), OrderSide::Buy, 2, 0, want.pair),
                                            binance_linear_order_json(11, "LIMIT", "BUY"));
}

TYPED_TEST(BitmartFuturesTest, EveryOperationCarriesTheMarket) {
    const Expected want = expected<TypeParam>();
    const std::string name(zv_core::enum_name(want.exchange));
    this->client();
    zv_exchanges::binance::UnifiedAdapter<TypeParam> rest(std::move(*this->built.client));
    auto& mock = this->binance;

    mock.reply("POST", "/fapi/v1/order", binance_linear_order_json(11, "LIMIT", "BUY"));
    auto placed = this->run(rest.place_order(order(OrderType::market(), OrderSide::Buy, 2, 0, want.pair)));
    ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
    EXPECT_EQ(this->last_query("/fapi/v1/order"),
              "positionSide=BOTH&quantity=2&side=Buy&symbol=" + want.symbol +
                  "&timestamp=<ms>&type=Market&signature=<hex>");
    EXPECT_EQ(placed->exchange, want.exchange);
    EXPECT_EQ(placed->exchange_order_id.value, "11");
    EXPECT_EQ(base::json::write(*placed->orig.find("orig_qty")), R"("0.001")");
    EXPECT_EQ(base::json::write(*placed->orig.find("order_id")), "11");

    mock.reply("DELETE", "/fapi/v1/order", binance_linear_order_json(12, "LIMIT", "SELL", "c9"));
    auto cancelled = this->run(rest.cancel_order({want.pair, zv_core::ClientOrderId("c9"), std::nullopt}));
    ASSERT_TRUE(cancelled.has_value()) << cancelled.error().to_string();
    EXPECT_EQ(this->last_query("/fapi/v1/order"),
              "origClientOrderId=c9&symbol=" + want.symbol + "&timestamp=<ms>&signature=<hex>");
    EXPECT_EQ(cancelled->client_order_id.value, "c9");
    EXPECT_EQ(cancelled->exchange, want.exchange);
    EXPECT_EQ(cancelled->orig.find("avg_price"), nullptr);
    ASSERT_TRUE(this->run(rest.cancel_order({want.pair, zv_core::ExchangeOrderId("12"), std::nullopt})));
    EXPECT_EQ(this->last_query("/fapi/v1/order"),
              "orderId=12&symbol=" + want.symbol + "&timestamp=<ms>&signature=<hex>");

    mock.reply("DELETE", "/fapi/v1/allOpenOrders", R"({"code":1000,"message":"OK","trace":"t","data":{}})");
    ASSERT_TRUE(this->run(rest.cancel_all_orders({want.pair, zv_core::ExtraParams{{"a", "b"}}})));
    EXPECT_EQ(this->last_query("/fapi/v1/allOpenOrders"), "symbol=" + want.symbol + "&timestamp=<ms>&signature=<hex>");

    mock.reply("GET", "/fapi/v1/openOrders", "[" + binance_linear_order_json(13, "LIMIT", "BUY") + "]");
    auto orders = this->run(rest.get_open_orders(std::nullopt, zv_core::ExtraParams{{"limit", "5"}}));
    ASSERT_TRUE(orders.has_value()) << orders.error().to_string();
    EXPECT_EQ(this->last_query("/fapi/v1/openOrders"), "timestamp=<ms>&signature=<hex>");
    ASSERT_EQ(orders->size(), 1u);
    EXPECT_EQ((*orders)[0].exchange, want.exchange);
    EXPECT_EQ((*orders)[0].quantity, 0.001);

    mock.reply("GET", "/fapi/v1/depth",
               R"({"lastUpdateId":9,"E":1,"T":2,"bids":[["100.5","3"]],"asks":[["101","4"]]})");
    auto book = this->run(rest.get_order_book_snapshot(want.pair, std::nullopt));
    ASSERT_TRUE(book.has_value()) << book.error().to_string();
    EXPECT_EQ(this->last_query("/fapi/v1/depth"), "limit=50&symbol=" + want.symbol);
    EXPECT_EQ(book->exchange, want.exchange);
    EXPECT_EQ(book->symbol, want.pair);
    EXPECT_EQ(book->asks.front().price, 101);

    auto info = this->run(rest.get_symbol_info(want.pair, std::nullopt));
    ASSERT_TRUE(info.has_value()) << info.error().to_string();
    EXPECT_EQ(info->count(want.symbol), 1u);

    const std::size_t sent = mock.requests().size();
    EXPECT_EQ(this->run(rest.replace_order({})).error().to_string(), api_error + name + " does not support replace_order");
    EXPECT_EQ(this->run(rest.get_funding_rate(want.pair)).error().to_string(),
              api_error + name + " has yet to implement get_funding_rate");
    EXPECT_EQ(this->run(rest.cancel_batch_order({})).error().to_string(),
              api_error + name + " has yet to implement cancel_batch_order");
    EXPECT_EQ(this->run(rest.get_spot_margin_info({})).error().to_string(),
              api_error + name + " has yet to implement get_spot_margin_info");
    EXPECT_EQ(this->run(rest.place_order(order(OrderType::limit_maker(), OrderSide::Buy, 1, 1, want.pair)))
                  .error()
                  .to_string(),
              api_error + name + " does not support order type LimitMaker");
    EXPECT_EQ(mock.requests().size(), sent);
}

// ---- placement ---------------------------------------------------------------------------------------

using BitmartInverseTest = BitmartFuturesTest<inverse::Client>;

TEST_F(BitmartInverseTest, TheDebugTextShowsEveryContractInFull) {
    const inverse::Client& c = client();
    const std::string btc =
        R"(SymbolInfoResult { symbol: "BTCUSD", product_type: 1, open_timestamp: 1594080000123, )"
        R"(expire_timestamp: 0, settle_timestamp: 0, base_asset: "BTC", quote_asset: "USD", last_price: 23920.0, )"
        R"(volume_24h: 18969368.0, turnover_24h: 458933659.7858, index_price: 23945.25191635, )"
        R"(index_name: "BTCUSD", contract_size: 1.0, min_leverage: 1.0, max_leverage: 100.0, )"
        R"(price_precision: 0.5, vol_precision: 1.0, max_volume: 500000.0, min_volume: 1.0, )"
        R"(funding_rate: 0.0001, expected_funding_rate: 0.00011, open_interest: 4134180870.0, )"
        R"(open_interest_value: 94100888927.04332 })";
    EXPECT_EQ(c.symbol_info().at("BTCUSD").debug(), btc);
    EXPECT_NE(c.debug().find(R"("BTCUSD": )" + btc), std::string::npos) << c.debug();
}

TEST_F(BitmartInverseTest, PlacementsSendQuantityPriceTimeInForceAndTrigger) {
    const inverse::Client& c = client();
    binance.reply("POST", "/fapi/v1/order", binance_linear_order_json(5, "LIMIT", "BUY"));
    struct Row {
        std::string name;
        zv_core::OrderRequest request;
        std::string query;
    };
    auto with = [](zv_core::OrderRequest request, auto change) {
        change(request);
        return request;
    };
    const Row rows[] = {
        {"limit buy", order(OrderType::limit(), OrderSide::Buy, 10, 30000.5),
         "positionSide=BOTH&price=30000.5&quantity=10&side=Buy&symbol=BTCUSD&timeInForce=GTC&timestamp=<ms>&"
         "type=Limit&signature=<hex>"},
        {"post-only limit with a client id",
         with(order(OrderType::limit(), OrderSide::Sell, 1, 30000),
              [](auto& r) {
                  r.post_only = true;
                  r.time_in_force = zv_core::TimeInForce::IOC;
                  r.client_order_id = zv_core::ClientOrderId("c1");
              }),
         "newClientOrderId=c1&positionSide=BOTH&price=30000&quantity=1&side=Sell&symbol=BTCUSD&"
         "timeInForce=PostOnly&timestamp=<ms>&type=Limit&signature=<hex>"},
        {"one-way reduce-only market sell",
         with(order(OrderType::market(), OrderSide::Sell, 3, 0), [](auto& r) { r.reduce_only = true; }),
         "positionSide=BOTH&quantity=3&reduceOnly=true&side=Sell&symbol=BTCUSD&timestamp=<ms>&type=Market&"
         "signature=<hex>"},
        {"hedge sell opens short", with(order(OrderType::market(), OrderSide::Sell, 3, 0), [](auto& r) {
             r.hedge_mode = true;
         }),
         "positionSide=SHORT&quantity=3&side=Sell&symbol=BTCUSD&timestamp=<ms>&type=Market&signature=<hex>"},
        {"hedge reduce-only sell closes long", with(order(OrderType::market(), OrderSide::Sell, 3, 0), [](auto& r) {
             r.hedge_mode = true;
             r.reduce_only = true;
         }),
         "positionSide=LONG&quantity=3&side=Sell&symbol=BTCUSD&timestamp=<ms>&type=Market&signature=<hex>"},
        {"hedge reduce-only buy closes short", with(order(OrderType::market(), OrderSide::Buy, 3, 0), [](auto& r) {
             r.hedge_mode = true;
             r.reduce_only = true;
         }),
         "positionSide=SHORT&quantity=3&side=Buy&symbol=BTCUSD&timestamp=<ms>&type=Market&signature=<hex>"},
        {"stop market: trigger as stopPrice, passed extras only",
         with(order(OrderType::stop_market(zv_core::Direction::Down, 26000), OrderSide::Sell, 1, 0),
              [](auto& r) {
                  r.extra_params = zv_core::ExtraParams{{"workingType", "MARK_PRICE"}, {"stopprice", "1"},
                                                        {"quantity", "99"}};
              }),
         "positionSide=BOTH&quantity=1&side=Sell&stopPrice=26000&symbol=BTCUSD&timestamp=<ms>&type=StopMarket&"
         "workingType=MARK_PRICE&signature=<hex>"},
        {"stop limit: price, and an extra stopPrice wins over the trigger",
         with(order(OrderType::stop_limit(zv_core::Direction::Up, 29000), OrderSide::Buy, 1, 29500),
              [](auto& r) { r.extra_params = zv_core::ExtraParams{{"stopPrice", "29100"}}; }),
         "positionSide=BOTH&price=29500&quantity=1&side=Buy&stopPrice=29100&symbol=BTCUSD&timestamp=<ms>&"
         "type=StopLimit&signature=<hex>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto placed = run(c.place_order(row.request));
        ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
        EXPECT_EQ(last_query("/fapi/v1/order"), row.query);
        EXPECT_EQ(placed->exchange, Exchange::BitmartInverse);
        EXPECT_EQ(placed->is_reduce_only, false);
    }

    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<venue_test::Refusal> refusals = {
        {"limit maker", order(OrderType::limit_maker(), OrderSide::Buy, 1, 1),
         "BitmartInverse does not support order type LimitMaker"},
        {"block trade", order(OrderType::block_trade(), OrderSide::Buy, 1, 1),
         "BitmartInverse does not support order type BlockTrade"},
        {"block trade limit", order(OrderType::block_trade_limit(), OrderSide::Buy, 1, 1),
         "BitmartInverse does not support order type BlockTradeLimit"},
        {"infinite quantity", order(OrderType::market(), OrderSide::Buy, inf, 0), "The quantity is invalid: inf"},
        {"infinite trigger", order(OrderType::stop_market(zv_core::Direction::Up, inf), OrderSide::Buy, 1, 0),
         "The trigger price is invalid: inf"},
    };
    expect_refused(c, refusals);
}

// ---- positions, balance, errors -------------------------------------------------------------------

using BitmartLinearTest = BitmartFuturesTest<linear::Client>;

std::string position_json(std::string_view symbol, std::string_view amount, std::string_view side,
                          std::string_view margin) {
    return fmt::format(R"({{"entryPrice":"20000","marginType":"{3}","isAutoAddMargin":"false","isolatedMargin":"0",)"
                       R"("leverage":"10","liquidationPrice":"0","markPrice":"20100","positionAmt":"{1}",)"
                       R"("symbol":"{0}","unRealizedProfit":"-50","positionSide":"{2}","updateTime":1700000000000}})",
                       symbol, amount, side, margin);
}

TEST_F(BitmartLinearTest, PositionsAndBalanceConvertWithTheContractList) {
    const linear::Client& c = client();
    binance.reply("GET", "/fapi/v2/positionRisk",
                  "[" + position_json("BTCUSDT", "-0.5", "BOTH", "cross") + "," +
                      position_json("BTCUSD", "0", "LONG", "isolated") + "]");
    auto positions = run(c.get_open_positions(btc_usdt, zv_core::ExtraParams{{"a", "b"}}));
    ASSERT_TRUE(positions.has_value()) << positions.error().to_string();
    EXPECT_EQ(last_query("/fapi/v2/positionRisk"), "symbol=BTCUSDT&timestamp=<ms>&signature=<hex>");
    ASSERT_EQ(positions->size(), 2u);
    const zv_core::UnifiedPosition& short_one = positions->front();
    EXPECT_EQ(short_one.symbol, btc_usdt);
    EXPECT_EQ(short_one.quantity, 0.5);
    EXPECT_EQ(short_one.value, 10000);
    EXPECT_EQ(short_one.position_side, zv_core::PositionSide::OneWayShort);
    EXPECT_EQ(short_one.margin, zv_core::PositionMargin::Cross);
    EXPECT_EQ(short_one.initial_margin, 1000);
    EXPECT_EQ(short_one.exchange, Exchange::BitmartLinear);
    EXPECT_EQ(positions->back().position_side, zv_core::PositionSide::Closed);
    EXPECT_EQ(positions->back().margin, zv_core::PositionMargin::Isolated);

    struct Row {
        std::string name;
        std::string body;
        std::string error;
    };
    const Row rows[] = {
        {"unknown symbol", "[" + position_json("XRPUSDT", "1", "BOTH", "cross") + "]", "Symbol XRPUSDT not found"},
        {"upper-case margin type", "[" + position_json("BTCUSDT", "1", "BOTH", "CROSS") + "]",
         "Unknown margin type: CROSS"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        binance.reply("GET", "/fapi/v2/positionRisk", row.body);
        auto failed = run(c.get_open_positions(std::nullopt, std::nullopt));
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().to_string(), row.error);
        EXPECT_EQ(last_query("/fapi/v2/positionRisk"), "timestamp=<ms>&signature=<hex>");
    }
    binance.reply("GET", "/fapi/v2/positionRisk", "{}");
    EXPECT_EQ(run(c.get_open_positions(std::nullopt, std::nullopt)).error().to_string().rfind(
                  "Type: ParsingError Message: Unable to parse positions: ", 0),
              0u);

    binance.reply("GET", "/fapi/v2/account",
                  R"({"feeTier":0,"canTrade":true,"canDeposit":true,"canWithdraw":true,"updateTime":0,)"
                  R"("multiAssetsMargin":false,"totalInitialMargin":"0","totalMaintMargin":"0","totalWalletBalance":"10.5",)"
                  R"("totalUnrealizedProfit":"0","totalMarginBalance":"0","totalPositionInitialMargin":"0",)"
                  R"("totalOpenOrderInitialMargin":"0","totalCrossWalletBalance":"0","totalCrossUnPnl":"0",)"
                  R"("availableBalance":"7.25","maxWithdrawAmount":"7.25","assets":[{"asset":"USDT","walletBalance":"10.5",)"
                  R"("unrealizedProfit":"0","marginBalance":"10.5","maintMargin":"0","initialMargin":"0",)"
                  R"("positionInitialMargin":"0","openOrderInitialMargin":"0","crossWalletBalance":"10.5",)"
                  R"("crossUnPnl":"0","availableBalance":7.25,"maxWithdrawAmount":"7.25","marginAvailable":true,)"
                  R"("updateTime":0}]})");
    auto balances = run(c.get_account_balance(std::vector<std::string>{"BTC"}, zv_core::ExtraParams{{"a", "b"}}));
    ASSERT_TRUE(balances.has_value()) << balances.error().to_string();
    EXPECT_EQ(last_query("/fapi/v2/account"), "timestamp=<ms>&signature=<hex>");
    ASSERT_EQ(balances->size(), 1u);
    EXPECT_EQ(balances->front(), (zv_core::UnifiedBalance{Exchange::BitmartLinear, "USDT", 10.5, 7.25, std::nullopt,
                                                          std::nullopt, std::nullopt}));
}

TEST_F(BitmartLinearTest, ErrorBodiesMapByCodeAndAFailedStatusIsNeverASuccess) {
    client();
    linear::UnifiedClient rest(std::move(*built.client));
    expect_errors(rest, "/fapi/v1/order", "/fapi/v1/allOpenOrders",
                  order(OrderType::limit(), OrderSide::Buy, 0.5, 30000, btc_usdt),
                  {
                      {"error body with status 200", 200, R"({"code":-1121,"msg":"Invalid symbol."})",
                       "Type: InvalidOrder Message: Invalid symbol. Code Some(-1121)"},
                      {"order rate limit reported as request weight", 400,
                       R"({"code":-1015,"msg":"Too many new orders."})",
                       "Type: RateLimit(None) Message: TOO_MANY_REQUETS Code Some(-1003)"},
                      {"authentication", 400, R"({"code":-2015,"msg":"Invalid API-key."})",
                       "Type: Authentication Message: Invalid API-key. Code Some(-2015)"},
                      {"no error body, failed status", 502, "bad gateway",
                       "Type: Unknown Message: Unexpected status 502: bad gateway Code None"},
                  });
}

// ---- one cache, three markets ---------------------------------------------------------------------

TEST_F(BitmartLinearTest, FuturesClientsOnOneCacheEachReadTheirOwnList) {
    const linear::Client& futures = client();
    auto second_inverse = runner.run(binance_test::build<inverse::Client>(inputs()));
    ASSERT_EQ(second_inverse.error, "");
    EXPECT_EQ(futures.unified_symbol_info().at("BTCUSDT").exchange, Exchange::BitmartLinear);
    EXPECT_EQ(second_inverse.client->unified_symbol_info().at("BTCUSD").exchange, Exchange::BitmartInverse);
    EXPECT_EQ(sent_to("/contract/public/details"), 2u);

    // Built again on the same cache: nothing more is fetched.
    ASSERT_EQ(try_build().error, "");
    EXPECT_EQ(binance.requests().size(), 2u);
}

}  // namespace
