// The records every Binance market shares and their conversions.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "exchanges/binance/linear/rest/models.hpp"
#include "exchanges/binance/models.hpp"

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

}  // namespace
