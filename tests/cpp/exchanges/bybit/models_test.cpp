// Reading, writing and showing the Bybit v5 records.
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "exchanges/bybit/models.hpp"

namespace {

namespace m = zv_exchanges::bybit::models;
using base::json::Value;

/// "" when `json` reads as T, else the reader's message (without its position).
template <class T>
std::string read_error(std::string_view json) {
    auto result = base::json::from_str<T>(json);
    return result ? std::string() : result.error().message();
}

/// `object` with `key` set to the raw JSON `value`, or removed when `value` is empty.
std::string with(std::string_view object, std::string_view key, std::string_view value = {}) {
    Value v = *base::json::parse(object);
    Value::Object kept;
    for (auto& member : v.members())
        if (member.key != key) kept.push_back(member);
    if (!value.empty()) kept.push_back({std::string(key), *base::json::parse(value)});
    return base::json::write(Value(std::move(kept)));
}

/// The values of `object` as an array, the first `count` of them.
std::string as_array(std::string_view object, std::size_t count) {
    Value v = *base::json::parse(object);
    Value out = Value::array();
    for (std::size_t i = 0; i < count; ++i) out.push_back(v.members()[i].value);
    return base::json::write(out);
}

std::string envelope(std::string_view result) {
    return fmt::format(R"({{"retCode":0,"retMsg":"OK","result":{},"retExtInfo":{{}},"time":1}})", result);
}

const std::string ws_position =
    R"({"positionIdx":0,"tradeMode":0,"riskId":1,"riskLimitValue":"2000000","symbol":"BTCUSDT","side":"Buy",)"
    R"("size":"0.5","entryPrice":"30000","markPrice":"30100","leverage":"10","positionValue":"15000",)"
    R"("positionBalance":"1500","autoAddMargin":0,"positionIM":"1500","positionMM":"75","takeProfit":"0",)"
    R"("stopLoss":"0","trailingStop":"0","unrealisedPnl":"50","cumRealisedPnl":"-1.5","createdTime":"1700000000000",)"
    R"("updatedTime":"1700000000001","tpslMode":"Full","liqPrice":"27000","bustPrice":"26900","category":"linear",)"
    R"("positionStatus":"Normal"})";

const std::string rest_position =
    R"({"positionIdx":0,"tradeMode":0,"riskId":1,"riskLimitValue":"2000000","symbol":"BTCUSDT","side":"Buy",)"
    R"("size":"0.5","markPrice":"30100","avgPrice":"30000","leverage":"10","positionValue":"15000","autoAddMargin":0,)"
    R"("positionIM":"1500","positionMM":"75","takeProfit":"","stopLoss":"","trailingStop":"0","unrealisedPnl":"50",)"
    R"("cumRealisedPnl":"-1.5","createdTime":"1700000000000","updatedTime":"1700000000001","tpslMode":"Full",)"
    R"("liqPrice":"27000","bustPrice":"26900","positionStatus":"Normal"})";

const std::string order =
    R"({"orderId":"o1","orderLinkId":"c1","blockTradeId":"","symbol":"BTCUSDT","price":"27000","qty":"0.5","side":"Buy",)"
    R"("isLeverage":"","positionIdx":0,"orderStatus":"New","cancelType":"UNKNOWN","rejectReason":"EC_NoError",)"
    R"("avgPrice":"","leavesQty":"0.5","leavesValue":"13500","cumExecQty":"0","cumExecValue":"0","cumExecFee":"0",)"
    R"("timeInForce":"GTC","orderType":"Limit","stopOrderType":"","orderIv":"","triggerPrice":"","takeProfit":"",)"
    R"("stopLoss":"","tpTriggerBy":"","slTriggerBy":"","triggerDirection":0,"triggerBy":"","lastPriceOnCreated":"",)"
    R"("reduceOnly":false,"closeOnTrigger":false,"createdTime":"1700000000000","updatedTime":1700000000001})";

const std::string account =
    R"({"accountType":"UNIFIED","accountIMRate":"","accountMMRate":"","totalEquity":"1","totalWalletBalance":"1",)"
    R"("totalMarginBalance":"1","totalAvailableBalance":"1","totalPerpUPL":"0","totalInitialMargin":"0",)"
    R"("totalMaintenanceMargin":"0","coin":[]})";
const std::string coin =
    R"({"coin":"USDT","equity":"1","usdValue":"1","walletBalance":"1","borrowAmount":"","availableToBorrow":"",)"
    R"("availableToWithdraw":"1","accruedInterest":"","totalOrderIM":"0","totalPositionIM":"0","totalPositionMM":"0",)"
    R"("unrealisedPnl":"0","cumRealisedPnl":"0","bonus":"0"})";

const std::string ticker =
    R"({"symbol":"BTCUSDT","lastPrice":"1","indexPrice":"1","markPrice":"1","prevPrice24h":"1","price24hPcnt":"1",)"
    R"("highPrice24h":"1","lowPrice24h":"1","prevPrice1h":"1","openInterest":"1","openInterestValue":"1",)"
    R"("turnover24h":"1","volume24h":"1","fundingRate":"0.0001","nextFundingTime":"1700000000000",)"
    R"("predictedDeliveryPrice":"","basisRate":"","deliveryFeeRate":"","deliveryTime":"","basis":"","ask1Size":"1",)"
    R"("bid1Price":"1","ask1Price":"1","bid1Size":"1"})";

const std::string collateral =
    R"({"currency":"BTC","hourlyBorrowRate":"0.000001","maxBorrowingAmount":"1,000.5","freeBorrowingAmount":"",)"
    R"("freeBorrowingLimit":"0","freeBorrowAmount":"0","borrowAmount":"0","availableToBorrow":"2",)"
    R"("borrowable":true,"borrowUsageRate":"0","marginCollateral":true,"collateralSwitch":true,"collateralRatio":"0.95"})";

const std::string instrument =
    R"({"symbol":"BTCUSDT","contractType":"LinearPerpetual","status":"Trading","baseCoin":"BTC","quoteCoin":"USDT",)"
    R"("launchTime":"1585526400000","deliveryTime":"0","deliveryFeeRate":"","priceScale":"2",)"
    R"("leverageFilter":{"minLeverage":"1","maxLeverage":"100.00","leverageStep":"0.01"},)"
    R"("priceFilter":{"minPrice":"0.10","maxPrice":"199999.80","tickSize":"0.10"},)"
    R"("lotSizeFilter":{"maxOrderQty":"100.000","minOrderQty":"0.001","qtyStep":"0.001","postOnlyMaxOrderQty":"1000"},)"
    R"("unifiedMarginTrade":true,"fundingInterval":480,"settleCoin":"USDT"})";

struct ReadCase {
    std::string name;
    std::string (*read)(std::string_view);
    std::string json;
    std::string error;  // "" when the read succeeds
};

TEST(BybitModels, ReadersAcceptAndRefuseAsTheWireFormatSays) {
    const std::string order_result = R"({"orderId":"1","orderLinkId":""})";
    const std::vector<ReadCase> cases = {
        // envelope
        {"complete envelope", &read_error<m::Response<m::CreateOrderResult>>, envelope(order_result), ""},
        {"envelope without retExtInfo", &read_error<m::Response<m::CreateOrderResult>>,
         with(envelope(order_result), "retExtInfo"), "missing field `retExtInfo`"},
        {"envelope with null retExtInfo", &read_error<m::Response<m::CreateOrderResult>>,
         with(envelope(order_result), "retExtInfo", "null"), "invalid type: null, expected a map"},
        {"time -1", &read_error<m::Response<m::CreateOrderResult>>, with(envelope(order_result), "time", "-1"),
         "invalid value: integer `-1`, expected u64"},
        {"largest time", &read_error<m::Response<m::CreateOrderResult>>,
         with(envelope(order_result), "time", "18446744073709551615"), ""},
        {"retCode as text", &read_error<m::Response<m::CreateOrderResult>>, with(envelope(order_result), "retCode", R"("0")"),
         "invalid type: string \"0\", expected i32"},
        {"retCode beyond i32", &read_error<m::Response<m::CreateOrderResult>>,
         with(envelope(order_result), "retCode", "2147483648"), "invalid value: integer `2147483648`, expected i32"},
        {"ret_code is not retCode", &read_error<m::Response<m::CreateOrderResult>>,
         with(with(envelope(order_result), "retCode"), "ret_code", "0"), "missing field `retCode`"},
        {"envelope without result", &read_error<m::Response<m::CreateOrderResult>>, with(envelope(order_result), "result"),
         "missing field `result`"},
        {"failed request with empty result", &read_error<m::Response<m::CreateOrderResult>>,
         R"({"retCode":10001,"retMsg":"bad","result":{},"retExtInfo":{},"time":1})", "missing field `orderId`"},
        {"envelope of four values", &read_error<m::Response<m::CreateOrderResult>>, R"([0,"OK",["1","a"],{}])",
         "invalid length 4, expected struct Response with 5 elements"},
        {"envelope of six values", &read_error<m::Response<m::CreateOrderResult>>, R"([0,"OK",["1","a"],{},1,2])",
         "trailing characters"},
        // order results
        {"ids in any order with nested unknowns", &read_error<m::CreateOrderResult>,
         R"({"orderLinkId":"a","x":{"y":[1,{"z":null}]},"orderId":"1","w":[[]]})", ""},
        {"only orderId", &read_error<m::CreateOrderResult>, R"({"orderId":"1"})", "missing field `orderLinkId`"},
        {"empty object", &read_error<m::ReplaceOrderResult>, "{}", "missing field `orderId`"},
        {"orderId twice", &read_error<m::CreateOrderResult>, R"({"orderId":"1","orderId":"1","orderLinkId":""})",
         "duplicate field `orderId`"},
        {"numeric orderId", &read_error<m::CreateOrderResult>, R"({"orderId":1,"orderLinkId":""})",
         "invalid type: integer `1`, expected a string"},
        {"null orderId", &read_error<m::CreateOrderResult>, R"({"orderId":null,"orderLinkId":""})",
         "invalid type: null, expected a string"},
        {"snake-case link id", &read_error<m::CreateOrderResult>, R"({"order_link_id":"a","orderId":"1"})",
         "missing field `orderLinkId`"},
        {"one-value cancel result", &read_error<m::CancelOrderResult>, R"(["1"])",
         "invalid length 1, expected struct CancelOrderResult with 2 elements"},
        {"text for a record", &read_error<m::CreateOrderResult>, R"("x")",
         "invalid type: string \"x\", expected struct CreateOrderResult"},
        // websocket envelope and position
        {"pushed message", &read_error<m::PrivateWsResponse>,
         fmt::format(R"({{"id":"1","topic":"position","creationTime":1,"data":[{0},{0}],"extra":{{}}}})", ws_position), ""},
        {"creation_time is not creationTime", &read_error<m::PrivateWsResponse>,
         R"({"id":"1","topic":"position","creation_time":1,"data":[]})", "missing field `creationTime`"},
        {"creationTime as text", &read_error<m::PrivateWsResponse>,
         R"({"id":"1","topic":"position","creationTime":"1","data":[]})", "invalid type: string \"1\", expected u64"},
        {"second position without symbol", &read_error<m::PrivateWsResponse>,
         fmt::format(R"({{"id":"1","topic":"position","creationTime":1,"data":[{},{}]}})", ws_position,
                     with(ws_position, "symbol")),
         "missing field `symbol`"},
        {"both position index keys", &read_error<m::Position>, with(ws_position, "positionIndex", "0"),
         "duplicate field `positionIndex`"},
        {"no initial margin key", &read_error<m::Position>, with(ws_position, "positionIM"), "missing field `positionIm`"},
        {"both liquidation keys", &read_error<m::Position>, with(ws_position, "liquidationPrice", R"("1")"),
         "duplicate field `liquidationPrice`"},
        {"the ten optional keys left out", &read_error<m::Position>,
         with(with(with(with(with(with(with(with(with(with(ws_position, "riskLimitValue"), "leverage"), "positionBalance"),
                                                "autoAddMargin"),
                                      "takeProfit"),
                            "stopLoss"),
                  "trailingStop"),
              "liqPrice"),
              "bustPrice"),
              "category"),
         ""},
        {"autoAddMargin as text", &read_error<m::Position>, with(ws_position, "autoAddMargin", R"("1")"),
         "invalid type: string \"1\", expected u8"},
        {"tradeMode 256", &read_error<m::Position>, with(ws_position, "tradeMode", "256"),
         "invalid value: integer `256`, expected u8"},
        {"size as a number", &read_error<m::Position>, with(ws_position, "size", "0.5"),
         "invalid type: floating point `0.5`, expected a string"},
        {"empty position", &read_error<m::Position>, "{}", "missing field `positionIndex`"},
        {"no tpslMode nor positionStatus", &read_error<m::Position>, with(with(ws_position, "tpslMode"), "positionStatus"),
         "missing field `tpslMode`"},
        {"27 values", &read_error<m::Position>, as_array(ws_position, 27), ""},
        {"26 values", &read_error<m::Position>, as_array(ws_position, 26),
         "invalid length 26, expected struct Position with 27 elements"},
        {"25 values", &read_error<m::Position>, as_array(ws_position, 25),
         "invalid length 25, expected struct Position with 27 elements"},
        {"3 values", &read_error<m::Position>, as_array(ws_position, 3),
         "invalid length 4, expected struct Position with 27 elements"},
        // REST position
        {"REST position", &read_error<m::PositionInfo>, rest_position, ""},
        {"no takeProfit", &read_error<m::PositionInfo>, with(rest_position, "takeProfit"), "missing field `takeProfit`"},
        {"null takeProfit", &read_error<m::PositionInfo>, with(rest_position, "takeProfit", "null"),
         "invalid type: null, expected a string"},
        {"numeric createdTime", &read_error<m::PositionInfo>, with(rest_position, "createdTime", "1"),
         "invalid type: integer `1`, expected a string"},
        {"no autoAddMargin nor positionStatus", &read_error<m::PositionInfo>,
         with(with(rest_position, "autoAddMargin"), "positionStatus", "null"), ""},
        {"empty size", &read_error<m::PositionInfo>, with(rest_position, "size", R"("")"),
         "cannot parse float from empty string"},
        {"24 values", &read_error<m::PositionInfo>, as_array(rest_position, 24),
         "invalid length 24, expected struct PositionInfo with 25 elements"},
        {"page without cursor", &read_error<m::GetPositionResult>, R"({"category":"linear","list":[]})",
         "missing field `nextPageCursor`"},
        // open orders
        {"open order", &read_error<m::GetOrderData>, order, ""},
        {"positionIdx as text", &read_error<m::GetOrderData>, with(order, "positionIdx", R"("0")"),
         "invalid type: string \"0\", expected u64"},
        {"negative positionIdx", &read_error<m::GetOrderData>, with(order, "positionIdx", "-1"),
         "invalid value: integer `-1`, expected u64"},
        {"numeric avgPrice", &read_error<m::GetOrderData>, with(order, "avgPrice", "1"),
         "invalid type: integer `1`, expected a string"},
        // A conditional market order has no price: Bybit lists it with the empty text.
        {"empty price", &read_error<m::GetOrderData>, with(order, "price", R"("")"), ""},
        {"empty price and trigger texts", &read_error<m::GetOrderData>,
         with(with(with(order, "price", R"("")"), "triggerPrice", R"("")"), "lastPriceOnCreated", R"("")"), ""},
        {"reduceOnly as text", &read_error<m::GetOrderData>, with(order, "reduceOnly", R"("false")"),
         "invalid type: string \"false\", expected a boolean"},
        {"no orderId nor price", &read_error<m::GetOrderData>, with(with(order, "price"), "orderId"),
         "missing field `orderId`"},
        {"33 values", &read_error<m::GetOrderData>, as_array(order, 33),
         "invalid length 33, expected struct GetOrderData with 35 elements"},
        {"page without category", &read_error<m::GetOrderResult>, R"({"nextPageCursor":"","list":[]})",
         "missing field `category`"},
        // order book
        {"book as an array", &read_error<m::OrderBookSnapShotData>, R"(["BTCUSDT",[],[],7,99])", ""},
        {"level of one value", &read_error<m::OrderBookSnapShotData>, R"({"s":"X","b":[["1"]],"a":[],"u":1,"ts":1})",
         "invalid length 1, expected tuple struct Level with 2 elements"},
        {"level of numbers", &read_error<m::OrderBookSnapShotData>, R"({"s":"X","b":[[1,2]],"a":[],"u":1,"ts":1})",
         "invalid type: integer `1`, expected a string"},
        {"level as an object", &read_error<m::OrderBookSnapShotData>,
         R"({"s":"X","b":[{"price":"1","size":"2"}],"a":[],"u":1,"ts":1})", "invalid type: map, expected tuple struct Level"},
        {"update id as text", &read_error<m::OrderBookSnapShotData>, R"({"s":"X","b":[],"a":[],"u":"123","ts":1})",
         "invalid type: string \"123\", expected u64"},
        {"b twice", &read_error<m::OrderBookSnapShotData>, R"({"s":"X","b":[],"b":[],"a":[],"u":1,"ts":1})",
         "duplicate field `b`"},
        {"no s nor ts", &read_error<m::OrderBookSnapShotData>, R"({"b":[],"a":[],"u":1})", "missing field `s`"},
        // balances
        {"coin without bonus", &read_error<m::GetBalanceData>, with(coin, "bonus"), ""},
        {"coin without coin nor equity", &read_error<m::GetBalanceData>, with(with(coin, "coin"), "equity"),
         "missing field `coin`"},
        {"snake-case wallet balance", &read_error<m::GetBalanceData>,
         with(with(coin, "walletBalance"), "wallet_balance", R"("1")"), "missing field `walletBalance`"},
        {"account without accountIMRate", &read_error<m::GetBalanceFullData>, with(account, "accountIMRate"),
         "missing field `accountIMRate`"},
        {"account of 10 values", &read_error<m::GetBalanceFullData>, as_array(account, 10),
         "invalid length 10, expected struct GetBalanceFullData with 11 elements"},
        {"coin of 14 values ending in null", &read_error<m::GetBalanceData>,
         as_array(with(coin, "bonus", "null"), 14), ""},
        // tickers
        {"ticker without basis", &read_error<m::RecentFundingRate>, with(ticker, "basis"), "missing field `basis`"},
        {"snake-case mark price", &read_error<m::RecentFundingRate>,
         with(with(ticker, "markPrice"), "mark_price", R"("1")"), "missing field `markPrice`"},
        {"empty funding rate", &read_error<m::RecentFundingRate>, with(ticker, "fundingRate", R"("")"),
         "error while parsing a float"},
        {"numeric funding rate", &read_error<m::RecentFundingRate>, with(ticker, "fundingRate", "0.0001"), ""},
        {"numeric delivery time", &read_error<m::RecentFundingRate>, with(ticker, "deliveryTime", "0"),
         "invalid type: integer `0`, expected a string"},
        {"ticker of 23 values", &read_error<m::RecentFundingRate>, as_array(ticker, 23),
         "invalid length 23, expected struct RecentFundingRate with 24 elements"},
        // batches
        {"empty batch", &read_error<m::CreateBatchOrderInfo>, R"({"list":[]})", ""},
        {"batch without list", &read_error<m::CancelBatchOrderInfo>, "{}", "missing field `list`"},
        {"created item without createAt", &read_error<m::CreateBatchOrderInfo>,
         R"({"list":[{"orderId":"1","orderLinkId":"","category":"linear","symbol":"X"}]})", "missing field `createAt`"},
        {"numeric createAt", &read_error<m::CreateBatchOrderResult>,
         R"({"orderId":"1","orderLinkId":"","category":"linear","symbol":"X","createAt":1})",
         "invalid type: integer `1`, expected a string"},
        {"cancelled item skips createAt", &read_error<m::CancelBatchOrderResult>,
         R"({"orderId":"1","orderLinkId":"","category":"linear","symbol":"X","createAt":"1"})", ""},
        {"four values for a created item", &read_error<m::CreateBatchOrderResult>, R"(["1","","linear","X"])",
         "invalid length 4, expected struct CreateBatchOrderResult with 5 elements"},
        // collateral
        {"collateral element", &read_error<m::GetCollateralInfo>, collateral, ""},
        {"empty availableToBorrow", &read_error<m::GetCollateralInfo>, with(collateral, "availableToBorrow", R"("")"),
         "error while parsing a float"},
        {"borrowable as text", &read_error<m::GetCollateralInfo>, with(collateral, "borrowable", R"("true")"),
         "invalid type: string \"true\", expected a boolean"},
        {"numeric freeBorrowingAmount", &read_error<m::GetCollateralInfo>, with(collateral, "freeBorrowingAmount", "1"),
         "invalid type: integer `1`, expected a string"},
        {"collateral of 12 values", &read_error<m::GetCollateralInfo>, as_array(collateral, 12),
         "invalid length 12, expected struct GetCollateralInfo with 13 elements"},
        // instruments
        {"instrument", &read_error<m::GetFuturesSymbolData>, instrument, ""},
        {"fundingInterval as text", &read_error<m::GetFuturesSymbolData>, with(instrument, "fundingInterval", R"("480")"),
         "invalid type: string \"480\", expected u64"},
        {"unifiedMarginTrade as text", &read_error<m::GetFuturesSymbolData>,
         with(instrument, "unifiedMarginTrade", R"("true")"), "invalid type: string \"true\", expected a boolean"},
        {"numeric innovation", &read_error<m::GetSpotSymbolData>,
         R"({"symbol":"X","baseCoin":"B","quoteCoin":"Q","innovation":0,"status":"T","lotSizeFilter":{},"priceFilter":{}})",
         "invalid type: integer `0`, expected a string"},
        {"tickSize in another case", &read_error<m::GetSpotPriceFilter>, R"({"ticksize":"0.01"})",
         "missing field `tickSize`"},
        {"empty tickSize", &read_error<m::GetSpotPriceFilter>, R"({"tickSize":""})", "error while parsing a float"},
        {"price filter of two values", &read_error<m::GetLinearPriceFilter>, R"(["1","2"])",
         "invalid length 2, expected struct GetLinearPriceFilter with 3 elements"},
        {"symbol twice", &read_error<m::GetFuturesSymbolData>, with(instrument, "contractType").insert(1, R"("symbol":"Y",)"),
         "duplicate field `symbol`"},
        {"empty instruments result", &read_error<m::GetFuturesSymbolResult>, "{}", "missing field `category`"},
        {"cursor beside the list", &read_error<m::GetFuturesSymbolResult>,
         R"({"category":"linear","list":[],"nextPageCursor":"abc"})", ""},
    };
    for (const ReadCase& c : cases) EXPECT_EQ(c.read(c.json), c.error) << c.name << ": " << c.json;
}

TEST(BybitModels, AliasesAndLenientValuesLandInTheirMembers) {
    auto position = base::json::from_str<m::Position>(with(ws_position, "positionIdx", "2"));
    ASSERT_TRUE(position.has_value());
    EXPECT_EQ(position->position_index, 2);
    EXPECT_EQ(position->position_im, 1500);
    EXPECT_EQ(position->liquidation_price, 27000);
    EXPECT_EQ(position->bankruptcy_price, 26900);
    auto short_form = base::json::from_str<m::Position>(as_array(ws_position, 3));
    EXPECT_FALSE(short_form.has_value());

    auto rest = base::json::from_str<m::PositionInfo>(rest_position);
    EXPECT_EQ(rest->average_entry_price, 30000);
    EXPECT_EQ(rest->take_profit, std::nullopt);
    EXPECT_EQ(rest->created_time, 1700000000000u);

    auto info = base::json::from_str<m::GetCollateralInfo>(collateral);
    EXPECT_EQ(info->max_borrowing_amount, 1000.5);
    auto infinite = base::json::from_str<m::GetCollateralInfo>(with(collateral, "maxBorrowingAmount", R"("INF")"));
    EXPECT_TRUE(std::isinf(infinite->max_borrowing_amount));

    auto data = base::json::from_str<m::GetOrderData>(with(order, "side", R"("BUY")"));
    EXPECT_EQ(data->side, zv_core::OrderSide::Buy);
    EXPECT_EQ(data->avg_price, std::nullopt);
    EXPECT_EQ(data->created_time, 1700000000000u);
    EXPECT_EQ(data->updated_time, 1700000000001u);
    EXPECT_FALSE(base::json::from_str<m::GetOrderData>(with(order, "orderType", R"("StopMarket")")).has_value());

    auto book = base::json::from_str<m::OrderBookSnapShotData>(R"({"ts":99,"u":7,"a":[],"b":[["65000.5","0.25"]],"s":"X"})");
    EXPECT_EQ(book->b[0], (m::Level{65000.5, 0.25}));
    EXPECT_EQ(book->u, 7u);

    auto envelope_read = base::json::from_str<m::Response<m::CreateOrderResult>>(
        R"({"retCode":-1,"retMsg":"","result":["9",""],"retExtInfo":{"a":1,"a":{"b":[2]}},"time":5})");
    ASSERT_TRUE(envelope_read.has_value());
    EXPECT_EQ(envelope_read->ret_code, -1);
    EXPECT_EQ(envelope_read->result.order_id, "9");
    EXPECT_EQ(base::json::write(envelope_read->ret_ext_info.at("a")), R"({"b":[2]})") << "a repeated key keeps its last value";
}

TEST(BybitModels, WrittenRecordsHoldTheirKeysInAscendingOrder) {
    EXPECT_EQ(base::json::to_string(m::CreateOrderResult{"1", ""}), R"({"orderId":"1","orderLinkId":""})");
    EXPECT_EQ(base::json::to_string(m::CreateBatchOrderResult{"1", "a", "linear", "BTCUSDT", "17"}),
              R"({"category":"linear","createAt":"17","orderId":"1","orderLinkId":"a","symbol":"BTCUSDT"})");
    EXPECT_EQ(base::json::to_string(m::CancelBatchOrderResult{"1", "a", "linear", "BTCUSDT"}),
              R"({"category":"linear","orderId":"1","orderLinkId":"a","symbol":"BTCUSDT"})");
    EXPECT_EQ(base::json::to_string(m::GetSpotPriceFilter{0.0001}), R"({"tickSize":"0.0001"})");
}

TEST(BybitModels, StoredInstrumentsReadBackEqual) {
    auto read = base::json::from_str<m::GetFuturesSymbolResult>(
        fmt::format(R"({{"category":"linear","list":[{}],"nextPageCursor":""}})",
                    with(instrument, "launchTime", R"("INF")")));
    ASSERT_TRUE(read.has_value());
    const std::string written = base::json::to_string(*read);
    EXPECT_NE(written.find(R"("priceScale":"2")"), std::string::npos);
    EXPECT_NE(written.find(R"("fundingInterval":480)"), std::string::npos);
    EXPECT_NE(written.find(R"("unifiedMarginTrade":true)"), std::string::npos);
    EXPECT_NE(written.find(R"("launchTime":"18446744073709551615")"), std::string::npos);
    auto again = base::json::from_str<m::GetFuturesSymbolResult>(written);
    ASSERT_TRUE(again.has_value()) << again.error().to_string();
    EXPECT_EQ(*again, *read);
}

TEST(BybitModels, DebugTexts) {
    EXPECT_EQ(m::GetSpotPriceFilter{0.01}.debug(), "GetSpotPriceFilter { tick_size: 0.01 }");
    EXPECT_EQ((m::GetLinearPriceFilter{100000, 0.00001, 1}.debug()),
              "GetLinearPriceFilter { min_price: 100000.0, max_price: 1e-5, tick_size: 1.0 }");
    EXPECT_EQ(m::GetSpotPriceFilter{0.5}.debug(true), "GetSpotPriceFilter {\n    tick_size: 0.5,\n}");

    auto instrument_read = base::json::from_str<m::GetFuturesSymbolData>(instrument);
    const std::string shown = instrument_read->debug();
    EXPECT_EQ(shown.rfind("GetFuturesSymbolData { symbol: \"BTCUSDT\", contract_type: \"LinearPerpetual\"", 0), 0u);
    EXPECT_NE(shown.find("price_filter: GetLinearPriceFilter { min_price: 0.1, max_price: 199999.8, tick_size: 0.1 }"),
              std::string::npos);
    EXPECT_NE(shown.find("unified_margin_trade: true, funding_interval: 480, settle_coin: \"USDT\" }"), std::string::npos);

    auto message = base::json::from_str<m::PrivateWsResponse>(fmt::format(
        R"({{"id":"i","topic":"position","creationTime":5,"data":[{}]}})", with(with(ws_position, "leverage"), "category")));
    const std::string text = message->debug();
    EXPECT_EQ(text.rfind("PrivateWsResponse { id: \"i\", topic: \"position\", creation_time: 5, data: [Position { "
                         "position_index: 0, trade_mode: 0, risk_id: 1, risk_limit_value: Some(2000000.0), "
                         "symbol: \"BTCUSDT\", side: \"Buy\", size: 0.5, entry_price: 30000.0, mark_price: 30100.0, "
                         "leverage: None,",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("category: None, position_status: \"Normal\" }] }"), std::string::npos) << text;
}

TEST(BybitModels, PositionCategoryTests) {
    m::Position p;
    EXPECT_TRUE(p.is_linear());
    EXPECT_FALSE(p.is_inverse() || p.is_option());
    p.category = "";
    EXPECT_FALSE(p.is_linear() || p.is_inverse() || p.is_option());
    p.category = "inverse";
    EXPECT_TRUE(p.is_inverse());
    p.category = "option";
    EXPECT_TRUE(p.is_option());
}

}  // namespace
