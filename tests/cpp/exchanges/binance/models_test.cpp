// The records every Binance market shares and their conversions.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "base/text/debug.hpp"
#include "exchanges/binance/algo.hpp"
#include "exchanges/binance/inverse/rest/models.hpp"
#include "exchanges/binance/linear/rest/models.hpp"
#include "exchanges/binance/option/rest/models.hpp"
#include "exchanges/binance/models.hpp"
#include "exchanges/binance/spot/rest/models.hpp"
#include "exchanges/binance/spotmargin/rest/models.hpp"
#include "exchanges/binance/ws/order_updates.hpp"

namespace {

using namespace zv_exchanges::binance::models;
using zv_core::CurrencyPair;
using zv_core::Exchange;

SymbolInfoMap btc_map() {
    zv_core::UnifiedSymbolInfo info;
    info.symbol = CurrencyPair("BTC", "USDT");
    return SymbolInfoMap{{"BTCUSDT", info}};
}

std::string position_json(std::string_view amount, std::string_view side, std::string_view margin,
                          std::string_view leverage, std::string_view symbol = "BTCUSDT") {
    return "{\"entryPrice\":\"100\",\"marginType\":\"" + std::string(margin) +
           "\",\"isAutoAddMargin\":\"false\",\"isolatedMargin\":\"0\",\"leverage\":\"" + std::string(leverage) +
           "\",\"liquidationPrice\":\"0\",\"markPrice\":\"100\",\"positionAmt\":\"" + std::string(amount) +
           "\",\"symbol\":\"" + std::string(symbol) + "\",\"unRealizedProfit\":\"0\",\"positionSide\":\"" +
           std::string(side) + "\",\"updateTime\":0}";
}

TEST(BinancePositions, SidesMarginsAndFailuresOfTheConversion) {
    struct Row {
        std::string amount, side, margin, leverage, symbol;
        std::optional<zv_core::PositionSide> expected;
        std::string error;
    };
    const Row rows[] = {
        {"0.000", "BOTH", "cross", "10", "BTCUSDT", zv_core::PositionSide::Closed, ""},
        {"-0", "BOTH", "cross", "10", "BTCUSDT", zv_core::PositionSide::Closed, ""},
        {"-3", "LONG", "cross", "10", "BTCUSDT", zv_core::PositionSide::HedgeLong, ""},
        {"-3", "BOTH", "isolated", "10", "BTCUSDT", zv_core::PositionSide::OneWayShort, ""},
        {"2", "BOTH", "cross", "10", "BTCUSDT", zv_core::PositionSide::OneWayLong, ""},
        {"NaN", "SHORT", "cross", "10", "BTCUSDT", zv_core::PositionSide::HedgeShort, ""},
        {"NaN", "BOTH", "cross", "10", "BTCUSDT", std::nullopt, "Unable to determine position side"},
        {"1", "BOTH", "CROSS", "10", "BTCUSDT", std::nullopt, "Unknown margin type: CROSS"},
        {"1", "BOTH", "cross", "", "BTCUSDT", std::nullopt, "cannot parse float from empty string"},
        {"1", "BOTH", "cross", "10x", "BTCUSDT", std::nullopt, "invalid float literal"},
        {"1", "BOTH", "CROSS", "", "ETHUSDT", std::nullopt, "Symbol ETHUSDT not found"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.amount + " " + row.side + " " + row.margin);
        auto read = base::json::from_str<PositionRisk>(position_json(row.amount, row.side, row.margin, row.leverage,
                                                                     row.symbol));
        ASSERT_TRUE(read.has_value()) << read.error().to_string();
        auto position = to_unified_position(*read, Exchange::BinanceLinear, btc_map());
        if (row.expected) {
            ASSERT_TRUE(position.has_value()) << position.error().to_string();
            EXPECT_EQ(position->position_side, *row.expected);
        } else {
            ASSERT_FALSE(position.has_value());
            EXPECT_EQ(position.error().to_string(), row.error);
        }
    }
    auto both_keys = base::json::from_str<PositionRisk>(
        R"({"positionAmt":"1","positionAmount":"1"})");
    ASSERT_FALSE(both_keys.has_value());
    EXPECT_NE(both_keys.error().to_string().find("duplicate field `positionAmount`"), std::string::npos);
    EXPECT_FALSE(base::json::from_str<PositionRisk>(position_json("1", "both", "cross", "1")).has_value());
}

TEST(BinanceAccountUpdate, ShortKeysReadAndMissingWalletIsNamed) {
    auto event = base::json::from_str<AccountUpdateEvent>(
        R"({"e":"ACCOUNT_UPDATE","E":1,"T":2,"a":{"m":"ORDER","B":[{"a":"USDT","wb":"1","cw":"1","bc":"0"}],)"
        R"("P":[{"s":"BTCUSDT","pa":"1","ep":"100","cr":"0","up":"0","mt":"cross","iw":"0","ps":"BOTH"}]}})");
    ASSERT_TRUE(event.has_value()) << event.error().to_string();
    ASSERT_EQ(event->data.positions.size(), 1u);
    EXPECT_EQ(event->data.positions[0].position_side, EventPositionSide::Both);
    EXPECT_NE(event->data.positions[0].debug().find("position_side: Both"), std::string::npos);
    auto missing = base::json::from_str<EventPosition>(
        R"({"s":"BTCUSDT","pa":"1","ep":"100","cr":"0","up":"0","mt":"cross","ps":"BOTH"})");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().to_string().find("missing field `isolatedWallet`"), std::string::npos);
}

TEST(BinanceOrderBook, TimesAliasesAndConversion) {
    for (const char* text :
         {R"({"lastUpdateId":7,"E":1,"T":1589436922959,"bids":[["4.0","431.0"]],"asks":[]})",
          R"({"lastUpdateId":7,"messageOutputTime":1,"transactionTime":1589436922959,"bids":[["4.0","431.0"]],"asks":[]})"}) {
        auto snapshot = base::json::from_str<OrderBookSnapshot>(text);
        ASSERT_TRUE(snapshot.has_value()) << snapshot.error().to_string();
        EXPECT_EQ(snapshot->transaction_time, 1589436922959u);
        EXPECT_FALSE(snapshot->symbol.has_value());
        snapshot->symbol = "BTCUSDT";
        auto book = to_unified_order_book(*snapshot, btc_map(), Exchange::BinanceSpot);
        ASSERT_TRUE(book.has_value());
        EXPECT_EQ(book->bids.size(), 1u);
        EXPECT_TRUE(book->asks.empty());
        snapshot->symbol = "ETHUSDT";
        EXPECT_EQ(to_unified_order_book(*snapshot, btc_map(), Exchange::BinanceSpot).error().to_string(),
                  "Symbol not found");
    }
    auto numbers = base::json::from_str<OrderBookSnapshot>(R"({"lastUpdateId":7,"bids":[[4.0,1.0]],"asks":[]})");
    EXPECT_FALSE(numbers.has_value());
    auto no_times = base::json::from_str<OrderBookSnapshot>(R"({"lastUpdateId":7,"bids":[],"asks":[]})");
    ASSERT_TRUE(no_times.has_value());
    EXPECT_EQ(no_times->transaction_time, 0u);
}

TEST(BinanceOrderRecords, IdsTypesAndTheCacheRoundTrip) {
    namespace linear = zv_exchanges::binance::linear::rest::models;
    std::string text =
        R"({"clientOrderId":"a","cumQty":"0","cumQuote":"0","executedQty":"0","orderId":18446744073709551615,)"
        R"("avgPrice":"0","origQty":"0.5","price":"0","reduceOnly":false,"side":"SELL","positionSide":"BOTH",)"
        R"("status":"NEW","stopPrice":"","closePosition":false,"symbol":"BTCUSDT","timeInForce":"GTE_GTC",)"
        R"("type":"TRAILING_STOP_MARKET","origType":"TRAILING_STOP_MARKET","updateTime":1,"workingType":"MARK_PRICE",)"
        R"("priceProtect":false,"priceMatch":"NONE"})";
    auto record = base::json::from_str<linear::CreateOrderResult>(text);
    ASSERT_TRUE(record.has_value()) << record.error().to_string();
    EXPECT_EQ(record->order_type, zv_core::OrderType::stop_market(zv_core::Direction::Down, 0));
    EXPECT_EQ(record->time_in_force, zv_core::TimeInForce::UNKNOWN);
    auto order = into_unified_order(*record, Exchange::BinanceLinear);
    EXPECT_EQ(order.exchange_order_id.value, "18446744073709551615");
    EXPECT_EQ(order.price, 0.0);
    EXPECT_EQ(order.is_reduce_only, false);
    // What the cache and the order response keep reads back to the same record.
    auto again = base::json::from_str<linear::CreateOrderResult>(base::json::to_string(*record));
    ASSERT_TRUE(again.has_value()) << again.error().to_string();
    EXPECT_EQ(*again, *record);

    auto missing = base::json::from_str<linear::CreateOrderResult>(R"({"code":-2011,"msg":"Unknown order sent."})");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().to_string().find("missing field"), std::string::npos);
}

// Every reader of a futures order (USD-M and COIN-M records of placements, lists and look-ups,
// the algo service's records, ORDER_TRADE_UPDATE and ALGO_UPDATE pushes) tells a reduce-only
// order alike, over every flag, side and position side an order can carry: an order flagged
// reduce-only, a close-all stop, and a hedge-mode close (a SELL of LONG, a BUY of SHORT, which
// Binance takes with no flag) only reduce; nothing else does.
TEST(BinanceOrderRecords, EveryReaderTellsAnOrderThatOnlyReducesAlike) {
    namespace linear = zv_exchanges::binance::linear::rest::models;
    namespace inverse = zv_exchanges::binance::inverse::rest::models;
    namespace algo = zv_exchanges::binance::algo;
    namespace bws = zv_exchanges::binance::ws;
    const SymbolInfoMap symbols = btc_map();
    for (const bool flagged : {false, true})
        for (const bool close_all : {false, true})
            for (const std::string_view side : {"BUY", "SELL"})
                for (const std::string_view position_side : {"", "BOTH", "LONG", "SHORT"}) {
                    const bool reduces = flagged || close_all || (position_side == "LONG" && side == "SELL") ||
                                         (position_side == "SHORT" && side == "BUY");
                    SCOPED_TRACE(fmt::format("reduceOnly {} closePosition {} {} positionSide \"{}\"", flagged,
                                             close_all, side, position_side));
                    const auto member = [&](std::string_view key) {
                        return position_side.empty() ? std::string() : fmt::format(R"("{}":"{}",)", key, position_side);
                    };
                    const std::string record = fmt::format(
                        R"({{"clientOrderId":"a","cumQty":"0","cumQuote":"0","cumBase":"0","executedQty":"0","orderId":7,)"
                        R"("avgPrice":"0","origQty":"0.5","price":"30000","reduceOnly":{},"side":"{}",{})"
                        R"("status":"NEW","stopPrice":"0","closePosition":{},"symbol":"BTCUSDT","timeInForce":"GTC",)"
                        R"("type":"LIMIT","origType":"LIMIT","updateTime":1,"workingType":"CONTRACT_PRICE",)"
                        R"("priceProtect":false,"time":1}})",
                        flagged, side, member("positionSide"), close_all);
                    auto usd_m = base::json::from_str<linear::GetOrderResult>(record);
                    ASSERT_TRUE(usd_m) << usd_m.error().to_string();
                    EXPECT_EQ(into_unified_order(*usd_m, Exchange::BinanceLinear).is_reduce_only, reduces) << "USD-M";
                    auto coin_m = base::json::from_str<inverse::GetOrderResult>(record);
                    ASSERT_TRUE(coin_m) << coin_m.error().to_string();
                    EXPECT_EQ(into_unified_order(*coin_m, Exchange::BinanceInverse).is_reduce_only, reduces) << "COIN-M";
                    auto stop = base::json::from_str<algo::AlgoOrder>(fmt::format(
                        R"({{"algoId":9,"clientAlgoId":"s","algoType":"CONDITIONAL","orderType":"STOP_MARKET",)"
                        R"("symbol":"BTCUSDT","side":"{}",{}"timeInForce":"GTC","quantity":"0.5","algoStatus":"NEW",)"
                        R"("triggerPrice":"29000","price":"0","closePosition":{},"reduceOnly":{},"createTime":1,)"
                        R"("updateTime":1}})",
                        side, member("positionSide"), close_all, flagged));
                    ASSERT_TRUE(stop) << stop.error().to_string();
                    EXPECT_EQ(into_unified_order(algo::to_create_result<linear::CreateOrderResult>(*stop),
                                                 Exchange::BinanceLinear)
                                  .is_reduce_only,
                              reduces)
                        << "algo record";
                    const std::vector<std::string> pushes{
                        fmt::format(R"({{"e":"ORDER_TRADE_UPDATE","E":2,"T":2,"o":{{"s":"BTCUSDT","c":"a","S":"{}",)"
                                    R"("o":"LIMIT","f":"GTC","q":"0.5","p":"30000","ap":"0","sp":"0","x":"NEW",)"
                                    R"("X":"NEW","i":7,"l":"0","z":"0","T":2,"R":{},{}"cp":{}}}}})",
                                    side, flagged, member("ps"), close_all),
                        fmt::format(R"({{"e":"ALGO_UPDATE","T":2,"E":2,"o":{{"caid":"s","aid":9,"at":"CONDITIONAL",)"
                                    R"("o":"STOP_MARKET","s":"BTCUSDT","S":"{}",{}"f":"GTC","q":"0.5","X":"NEW",)"
                                    R"("tp":"29000","p":"0","cp":{},"R":{}}}}})",
                                    side, member("ps"), close_all, flagged)};
                    for (const std::string& push : pushes) {
                        auto read = bws::futures_order_updates(push, symbols, Exchange::BinanceLinear);
                        ASSERT_TRUE(read) << read.error().to_string() << "\n" << push;
                        ASSERT_TRUE(*read && (*read)->size() == 1u) << push;
                        EXPECT_EQ((*read)->front().is_reduce_only, reduces) << push;
                        EXPECT_EQ((*read)->front().is_hedge_mode, position_side == "LONG" || position_side == "SHORT");
                    }
                }
}

// Records come as objects or, positionally, as arrays of their values in declaration order.
TEST(BinanceOrderRecords, APositionalStopOrderReadsItsTrigger) {
    namespace linear = zv_exchanges::binance::linear::rest::models;
    const std::string values =
        R"("c1","0","0","0",7,"0","0.5","0",false,"BUY","BOTH","NEW","25000",false,"BTCUSDT","GTC",)"
        R"("STOP_MARKET","STOP_MARKET",1,"CONTRACT_PRICE",false)";
    auto record = base::json::from_str<linear::CreateOrderResult>("[" + values + "]");
    ASSERT_TRUE(record.has_value()) << record.error().to_string();
    EXPECT_EQ(record->order_type, zv_core::OrderType::stop_market(zv_core::Direction::Up, 25000));
    EXPECT_EQ(record->order_id, 7u);
    auto short_array = base::json::from_str<linear::CreateOrderResult>("[" + values.substr(0, values.rfind(',')) + "]");
    ASSERT_FALSE(short_array.has_value());
    EXPECT_NE(short_array.error().to_string().find("invalid length 20, expected struct CreateOrderResult with 21 elements"),
              std::string::npos)
        << short_array.error().to_string();
}

// The array form holds exactly the members each answer has.
TEST(BinanceOrderRecords, ArrayFormLengthsPerRecord) {
    namespace linear = zv_exchanges::binance::linear::rest::models;
    namespace inverse = zv_exchanges::binance::inverse::rest::models;
    namespace spot = zv_exchanges::binance::spot::rest::models;
    namespace margin = zv_exchanges::binance::spotmargin::rest::models;
    namespace option = zv_exchanges::binance::option::rest::models;
    auto expected = [](auto read) { return read.has_value() ? std::string("read") : read.error().to_string(); };
    const std::pair<std::string, std::string> rows[] = {
        {expected(base::json::from_str<linear::CreateOrderResult>("[]")), "struct CreateOrderResult with 21 elements"},
        {expected(base::json::from_str<linear::GetOrderResult>("[]")), "struct GetOrderResult with 21 elements"},
        {expected(base::json::from_str<linear::CancelOrderResult>("[]")), "struct CancelOrderResult with 20 elements"},
        {expected(base::json::from_str<linear::ReplaceOrderResult>("[]")), "struct ReplaceOrderResult with 24 elements"},
        {expected(base::json::from_str<linear::FundingRateData>("[]")), "struct FundingRateData with 8 elements"},
        {expected(base::json::from_str<linear::AssetData>("[]")), "struct AssetData with 14 elements"},
        {expected(base::json::from_str<inverse::CreateOrderResult>("[]")), "struct CreateOrderResult with 22 elements"},
        {expected(base::json::from_str<inverse::GetOrderResult>("[]")), "struct GetOrderResult with 22 elements"},
        {expected(base::json::from_str<inverse::CancelOrderResult>("[]")), "struct CancelOrderResult with 22 elements"},
        {expected(base::json::from_str<inverse::ReplaceOrderResult>("[]")), "struct ReplaceOrderResult with 21 elements"},
        {expected(base::json::from_str<inverse::FundingRateData>("[]")), "struct FundingRateData with 9 elements"},
        {expected(base::json::from_str<inverse::AssetData>("[]")), "struct AssetData with 12 elements"},
        {expected(base::json::from_str<linear::PositionData>("[]")), "struct PositionData with 15 elements"},
        {expected(base::json::from_str<inverse::PositionData>("[]")), "struct PositionData with 13 elements"},
        {expected(base::json::from_str<linear::GetBalanceResult>("[]")), "struct GetBalanceResult with 19 elements"},
        {expected(base::json::from_str<inverse::GetBalanceResult>("[]")), "struct GetBalanceResult with 7 elements"},
        {expected(base::json::from_str<spot::CreateOrderResult>("[]")), "struct CreateOrderResult with 15 elements"},
        {expected(base::json::from_str<spot::GetOrderResult>("[]")), "struct GetOrderResult with 20 elements"},
        {expected(base::json::from_str<spot::CancelOrderResult>("[]")), "struct CancelOrderResult with 14 elements"},
        {expected(base::json::from_str<margin::CreateOrderResult>("[]")), "struct CreateOrderResult with 14 elements"},
        {expected(base::json::from_str<margin::GetOrderResult>("[]")), "struct GetOrderResult with 18 elements"},
        {expected(base::json::from_str<margin::CancelOrderResult>("[]")), "struct CancelOrderResult with 13 elements"},
        {expected(base::json::from_str<option::CreateOrderResult>("[]")), "struct CreateOrderResult with 21 elements"},
        {expected(base::json::from_str<option::GetOrderResult>("[]")), "struct GetOrderResult with 22 elements"},
        {expected(base::json::from_str<option::CancelOrderResult>("[]")), "struct CancelOrderResult with 22 elements"},
    };
    // An empty array fails at its first member that must be given: the second of a COIN-M open
    // order, whose average price may be left out.
    for (const auto& [error, length] : rows) {
        EXPECT_EQ(error.find("invalid length "), 0u) << error;
        EXPECT_NE(error.find(", expected " + length), std::string::npos) << error;
    }
}

TEST(BinanceSymbolFilters, ArraysReadAsTheMarketsKindsInOrder) {
    using zv_exchanges::binance::FilterKinds;
    struct Row {
        FilterKinds kinds;
        std::string filter;
        std::string members;  // the object read, or empty
        std::string error;
    };
    const std::string futures_kinds =
        "one of `PRICE_FILTER`, `PERCENT_PRICE`, `LOT_SIZE`, `MARKET_LOT_SIZE`, `MAX_NUM_ORDERS`, "
        "`MAX_NUM_ALGO_ORDERS`";
    const Row rows[] = {
        {FilterKinds::Spot, R"(["LOT_SIZE","0.001","9000","0.001"])",
         R"({"filterType":"LOT_SIZE","minQty":"0.001","maxQty":"9000","stepSize":"0.001"})", ""},
        {FilterKinds::Spot, R"(["MIN_NOTIONAL","5",true,5])",
         R"({"filterType":"MIN_NOTIONAL","minNotional":"5","applyToMarket":true,"avgPriceMins":5})", ""},
        {FilterKinds::Linear, R"(["MIN_NOTIONAL","5"])", R"({"filterType":"MIN_NOTIONAL","notional":"5"})", ""},
        {FilterKinds::Linear, R"(["PERCENT_PRICE","1.05","0.95",4])",
         R"({"filterType":"PERCENT_PRICE","multiplierUp":"1.05","multiplierDown":"0.95","multiplierDecimal":"4"})", ""},
        {FilterKinds::Spot, R"(["LOT_SIZE","0.001",null,"0.001"])", "",
         "data did not match any variant of untagged enum StringOrFloat"},
        {FilterKinds::Spot, R"(["LOT_SIZE","0.001"])", "",
         "invalid length 1, expected struct variant SymbolFilters::LotSize with 3 elements"},
        {FilterKinds::Spot, R"(["MAX_NUM_ORDERS",200,5])", "", "invalid length 2, expected 1 element in sequence"},
        {FilterKinds::Linear, R"(["PRICE_FILTER","1","2","3","4"])", "",
         "invalid length 4, expected 3 elements in sequence"},
        {FilterKinds::Inverse, R"(["MIN_NOTIONAL","5"])", "",
         "unknown variant `MIN_NOTIONAL`, expected " + futures_kinds},
        {FilterKinds::Spot, R"([])", "", "missing field `filterType`"},
        {FilterKinds::Spot, R"([5,"1"])", "", "invalid type: integer `5`, expected variant identifier"},
        {FilterKinds::Spot, R"("LOT_SIZE")", "", "expected internally tagged enum SymbolFilters"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.filter);
        auto list = base::json::parse("[" + row.filter + "]");
        ASSERT_TRUE(list.has_value());
        auto read = zv_exchanges::binance::read_symbol_filters(*list, row.kinds);
        if (row.error.empty()) {
            ASSERT_TRUE(read.has_value()) << read.error().to_string();
            ASSERT_EQ(read->size(), 1u);
            EXPECT_EQ(base::json::write(read->front().members), row.members);
            // What the cache keeps is the object form, which reads back the same.
            auto again = zv_exchanges::binance::read_symbol_filters(
                base::json::Value(base::json::Value::Array{read->front().members}), row.kinds);
            ASSERT_TRUE(again.has_value()) << again.error().to_string();
            EXPECT_EQ(again->front(), read->front());
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_NE(read.error().to_string().find(row.error), std::string::npos) << read.error().to_string();
        }
    }
    // A symbol's limits come out of the array form as out of the object form.
    auto list = base::json::parse(R"([["LOT_SIZE","0.001","9000","0.001"],["PRICE_FILTER","0.01","1000000","0.01"]])");
    auto filters = zv_exchanges::binance::read_symbol_filters(*list, FilterKinds::Spot);
    ASSERT_TRUE(filters.has_value());
    const auto values = zv_exchanges::binance::read_filters(*filters);
    EXPECT_EQ(values.min_qty, 0.001);
    EXPECT_EQ(values.tick_size, 0.01);
}

// Filter objects of the kinds a market knows are read member by member: each member once, of
// its type, none missing. They are kept in their written form; a kind Binance adds is kept as sent.
TEST(BinanceSymbolFilters, ObjectsOfKnownKindsAreReadStrictly) {
    using zv_exchanges::binance::FilterKinds;
    struct Row {
        FilterKinds kinds;
        std::string filter;
        std::string written;  // the object kept, or empty
        std::string error;    // the reader's whole text, position included
    };
    const Row rows[] = {
        // Read leniently, written as texts; the tag may stand last; other keys are skipped.
        {FilterKinds::Linear, R"({"minPrice":0.10,"maxPrice":"1,000.5","tickSize":"0.10","maxQty":null,"filterType":"PRICE_FILTER"})",
         R"({"filterType":"PRICE_FILTER","minPrice":"0.1","maxPrice":"1000.5","tickSize":"0.1"})", ""},
        {FilterKinds::Linear, R"({"filterType":"PERCENT_PRICE","multiplierUp":"1.05","multiplierDown":"0.95","multiplierDecimal":4})",
         R"({"filterType":"PERCENT_PRICE","multiplierUp":"1.05","multiplierDown":"0.95","multiplierDecimal":"4"})", ""},
        {FilterKinds::Linear, R"({"filterType":"MAX_NUM_ORDERS","limit":200})", R"({"filterType":"MAX_NUM_ORDERS","limit":200})", ""},
        {FilterKinds::Spot, R"({"filterType":"MAX_POSITION","maxPosition":10.0})", R"({"filterType":"MAX_POSITION","maxPosition":"10"})", ""},
        // A kind the market does not know is kept as sent.
        {FilterKinds::Spot, R"({"filterType":"MAX_NUM_ORDER_LISTS","maxNumOrderLists":20})",
         R"({"filterType":"MAX_NUM_ORDER_LISTS","maxNumOrderLists":20})", ""},
        {FilterKinds::Inverse, R"({"filterType":"MIN_NOTIONAL","notional":"x"})", R"({"filterType":"MIN_NOTIONAL","notional":"x"})", ""},
        // Known kinds: missing, repeated and mistyped members.
        {FilterKinds::Linear, R"({"filterType":"PRICE_FILTER","minPrice":"0.1","maxPrice":"100"})", "",
         "missing field `tickSize` at line 1 column 64"},
        {FilterKinds::Linear, R"({"filterType":"LOT_SIZE","minQty":"1","maxQty":null,"stepSize":"1"})", "",
         "data did not match any variant of untagged enum StringOrFloat at line 1 column 52"},
        {FilterKinds::Linear, R"({"filterType":"MAX_NUM_ORDERS","limit":"200"})", "",
         R"(invalid type: string "200", expected u64 at line 1 column 45)"},
        {FilterKinds::Spot, R"({"filterType":"NOTIONAL","minNotional":"5","minNotional":"6"})", "",
         "duplicate field `minNotional` at line 1 column 57"},
        {FilterKinds::Spot, R"({"filterType":"NOTIONAL","applyMinToMarket":true,"applyMaxToMarket":true,"avgPriceMins":5})", "",
         "missing field `minNotional` at line 1 column 91"},
        {FilterKinds::Spot, R"({"filterType":"MIN_NOTIONAL","minNotional":"10","applyToMarket":"true","avgPriceMins":5})", "",
         R"(invalid type: string "true", expected a boolean at line 1 column 71)"},
        {FilterKinds::Spot, R"({"filterType":"ICEBERG_PARTS","limit":-1})", "",
         "invalid value: integer `-1`, expected u64 at line 1 column 41"},
        {FilterKinds::Spot, R"({"filterType":"PRICE_FILTER","filterType":"PRICE_FILTER"})", "",
         "duplicate field `filterType` at line 1 column 42"},
        {FilterKinds::Spot, R"({"filterType":null})", "", "invalid type: null, expected variant identifier at line 1 column 19"},
        {FilterKinds::Spot, R"({"minQty":"1"})", "", "missing field `filterType` at line 1 column 15"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.filter);
        const std::string text = "[" + row.filter + "]";
        auto list = base::json::parse(text);
        ASSERT_TRUE(list.has_value());
        auto read = zv_exchanges::binance::read_symbol_filters(*list, row.kinds);
        if (row.error.empty()) {
            ASSERT_TRUE(read.has_value()) << read.error().to_string();
            EXPECT_EQ(base::json::write(read->front().members), row.written);
        } else {
            ASSERT_FALSE(read.has_value());
            base::json::Error error = read.error();
            EXPECT_EQ(error.locate(text).to_string(), row.error);
        }
    }

    // The limits come from the kinds the market knows: a COIN-M answer's MIN_NOTIONAL sets nothing.
    auto inverse = zv_exchanges::binance::read_symbol_filters(
        *base::json::parse(R"([{"filterType":"MIN_NOTIONAL","notional":"5"}])"), FilterKinds::Inverse);
    ASSERT_TRUE(inverse.has_value());
    EXPECT_FALSE(zv_exchanges::binance::read_filters(*inverse).min_notional.has_value());

    auto spot = zv_exchanges::binance::read_symbol_filters(
        *base::json::parse(R"([["LOT_SIZE","0.001","9000","0.001"],["ICEBERG_PARTS",10],)"
                           R"(["NOTIONAL","0.00001",true,"9000000",false,5]])"),
        FilterKinds::Spot);
    ASSERT_TRUE(spot.has_value());
    EXPECT_EQ((*spot)[0].debug(), "LotSize { min_qty: 0.001, max_qty: 9000.0, step_size: 0.001 }");
    EXPECT_EQ((*spot)[1].debug(), "IcebergParts { limit: 10 }");
    EXPECT_EQ((*spot)[2].debug(),
              "Notional { min_notional: 1e-5, apply_min_to_market: true, max_notional: 9000000.0, "
              "apply_max_to_market: false, avg_price_mins: 5 }");
}

// Confirmation counts and times that Binance sends as unbounded integers read as 128-bit.
TEST(BinanceWideIntegers, ReadAsUnsigned128BitDigitsOnly) {
    namespace spot = zv_exchanges::binance::spot::rest::models;
    auto network = [](const std::string& min_confirm) {
        return R"(["^bc1","BTC",null,true,false,"",)" + min_confirm +
               R"(,"Bitcoin","BTC",false,null,2,"",true,"0.0005","0.00000001","750","0.001",false,60,false])";
    };
    const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
    struct Row {
        std::string value;
        std::optional<unsigned __int128> expected;
        std::string error;
    };
    const Row rows[] = {
        {"0", 0, ""},
        {"18446744073709551616", static_cast<unsigned __int128>(1) << 64, ""},
        {"340282366920938463463374607431768211455", max, ""},
        {"340282366920938463463374607431768211456", std::nullopt, "number out of range"},
        {"-1", std::nullopt, "number out of range"},
        {R"("12")", std::nullopt, R"(invalid type: string "12", expected u128)"},
        {"1.5", std::nullopt, "invalid type: floating point `1.5`, expected u128"},
        {"1e3", std::nullopt, "expected u128"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        auto read = base::json::from_str<spot::NetworkList>(network(row.value));
        if (row.expected) {
            ASSERT_TRUE(read.has_value()) << read.error().to_string();
            EXPECT_TRUE(read->min_confirm == *row.expected);
            EXPECT_TRUE(read->un_lock_confirm == 2 && read->estimated_arrival_time == 60);
            // Written and read back unchanged (the written form is an object).
            auto again = base::json::from_str<spot::NetworkList>(base::json::to_string(*read));
            ASSERT_TRUE(again.has_value()) << again.error().to_string();
            EXPECT_TRUE(again->min_confirm == *row.expected);
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_NE(read.error().to_string().find(row.error), std::string::npos) << read.error().to_string();
        }
    }
}

}  // namespace

namespace {

template <class Record>
Record read_record(std::string_view text) {
    auto value = base::json::parse(text);
    EXPECT_TRUE(value.has_value());
    auto record = base::json::read<Record>(*value);
    EXPECT_TRUE(record.has_value()) << record.error().to_string();
    return *record;
}

}  // namespace

// A symbol's debug text names the record and every field by its own name, filters by theirs.
TEST(BinanceSymbolData, DebugTextsShowEveryFieldUnderItsName) {
    const auto spot = read_record<zv_exchanges::binance::spot::rest::models::SymbolData>(
        R"({"symbol":"BTCUSDT","status":"TRADING","baseAsset":"BTC","baseAssetPrecision":8,"quoteAsset":"USDT",)"
        R"("quotePrecision":8,"quoteAssetPrecision":8,"baseCommissionPrecision":8,"quoteCommissionPrecision":8,)"
        R"("orderTypes":["LIMIT","MARKET"],"icebergAllowed":true,"ocoAllowed":true,"quoteOrderQtyMarketAllowed":true,)"
        R"("allowTrailingStop":false,"cancelReplaceAllowed":true,"isSpotTradingAllowed":true,"isMarginTradingAllowed":false,)"
        R"("filters":[{"filterType":"PRICE_FILTER","minPrice":"0.01","maxPrice":"1000000","tickSize":"0.01"},)"
        R"({"filterType":"MAX_NUM_ORDERS","maxNumOrders":200}],"permissions":[],)"
        R"("defaultSelfTradePreventionMode":"EXPIRE_MAKER","allowedSelfTradePreventionModes":["EXPIRE_TAKER","EXPIRE_MAKER"]})");
    EXPECT_EQ(base::text::debug(spot),
              R"(SymbolData { symbol: "BTCUSDT", status: "TRADING", base_asset: "BTC", base_asset_precision: 8, )"
              R"(quote_asset: "USDT", quote_precision: 8, quote_asset_precision: 8, base_commission_precision: 8, )"
              R"(quote_commission_precision: 8, order_types: ["LIMIT", "MARKET"], iceberg_allowed: true, oco_allowed: true, )"
              R"(quote_order_qty_market_allowed: true, allow_trailing_stop: false, cancel_replace_allowed: true, )"
              R"(is_spot_trading_allowed: true, is_margin_trading_allowed: false, symbol_filters: [)"
              R"(PriceFilter { min_price: 0.01, max_price: 1000000.0, tick_size: 0.01 }, MaxNumOrders { max_num_orders: 200 }], )"
              R"(permissions: [], default_self_trade_prevention_mode: "EXPIRE_MAKER", )"
              R"(allowed_self_trade_prevention_modes: ["EXPIRE_TAKER", "EXPIRE_MAKER"] })");

    const auto linear = read_record<zv_exchanges::binance::linear::rest::models::SymbolData>(
        R"({"symbol":"BTCUSDT","pair":"BTCUSDT","contractType":"PERPETUAL","deliveryDate":4133404800000,)"
        R"("onboardDate":1569398400000,"status":"TRADING","maintMarginPercent":"2.5000","requiredMarginPercent":"5.0000",)"
        R"("baseAsset":"BTC","quoteAsset":"USDT","marginAsset":"USDT","pricePrecision":2,"quantityPrecision":3,)"
        R"("baseAssetPrecision":8,"quotePrecision":8,"underlyingType":"COIN","underlyingSubType":["PoW"],"settlePlan":0,)"
        R"("triggerProtect":"0.0500","liquidationFee":"0.012500","marketTakeBound":"0.05","maxMoveOrderLimit":10000,)"
        R"("filters":[{"filterType":"MIN_NOTIONAL","notional":"5"}],"orderTypes":["LIMIT"],"timeInForce":["GTC","IOC"]})");
    EXPECT_EQ(base::text::debug(linear),
              R"(SymbolData { symbol: "BTCUSDT", pair: "BTCUSDT", contract_type: "PERPETUAL", delivery_date: 4133404800000, )"
              R"(onboard_date: 1569398400000, status: "TRADING", maint_margin_percent: "2.5000", required_margin_percent: "5.0000", )"
              R"(base_asset: "BTC", quote_asset: "USDT", margin_asset: "USDT", price_precision: 2, quantity_precision: 3, )"
              R"(base_asset_precision: 8, quote_precision: 8, underlying_type: "COIN", underlying_sub_type: ["PoW"], settle_plan: 0, )"
              R"(trigger_protect: "0.0500", liquidation_fee: "0.012500", market_take_bound: "0.05", max_move_order_limit: 10000, )"
              R"(symbol_filters: [MinNotional { notional: 5.0 }], order_types: ["LIMIT"], time_in_force: ["GTC", "IOC"] })");
}
