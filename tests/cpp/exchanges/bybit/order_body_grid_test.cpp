// The Bybit order body puts prices, triggers and quantities made by arithmetic on their grids as
// the noise-free values they stand for, on every Bybit market's rules; a spot market buy goes
// out in the base coin; an id longer or other than Bybit's orderLinkId takes is never written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/io.hpp"
#include "exchanges/bybit/rest/markets.hpp"
#include "exchanges/bybit/rest/order_body.hpp"

namespace {

using zv_core::CurrencyPair;
using zv_core::Direction;
using zv_core::OrderSide;
using zv_core::OrderType;
namespace rest = zv_exchanges::bybit::rest;

zv_core::OrderRequest order(OrderSide side, OrderType type, double quantity, double price,
                            std::optional<zv_core::ExtraParams> extra = std::nullopt) {
    zv_core::OrderRequest request;
    request.currency_pair = CurrencyPair("BTC", "USDT");
    request.side = side;
    request.order_type = type;
    request.quantity = quantity;
    request.price = price;
    request.extra_params = std::move(extra);
    return request;
}

std::string field(const base::json::Value& body, std::string_view key) {
    const base::json::Value* value = body.find(key);
    if (value == nullptr) return "<none>";
    if (auto text = value->as_string()) return std::string(*text);
    return base::json::write(*value);
}

TEST(BybitOrderBodyGrid, ArithmeticPricesTriggersAndQuantitiesGoOutAsTheGridPointsTheyStandFor) {
    struct Case {
        const char* name;
        zv_core::OrderRequest request;
        rest::LotSize lot;  // min qty (its places are the lot step), max qty, quote precision, amounts, tick
        std::string key, sent;
        std::string sent_as_given = "";  // where the market sends quantities as given (inverse); "": the same
    };
    const rest::LotSize cent{0.001, 100, 0.01, 1, 1e6, 0.01};
    const rest::LotSize satoshi{0.001, 100, 0.01, 1, 1e6, 1e-8};
    const rest::LotSize whole{1, 1e6, 0.01, 1, 1e6, 0.01};
    const std::vector<Case> cases = {
        {"sell at 114688 * 1.10", order(OrderSide::Sell, OrderType::limit(), 1, 114688 * 1.10), cent, "price",
         "126156.8"},
        {"buy a unit below 110000.01", order(OrderSide::Buy, OrderType::limit(), 1, 110000.00999999998), cent, "price",
         "110000.01"},
        {"sell at 0.1 + 0.2 on 1e-8", order(OrderSide::Sell, OrderType::limit(), 1, 0.1 + 0.2), satoshi, "price", "0.3"},
        {"rising stop at 124831 * 1.05", order(OrderSide::Buy, OrderType::stop_market(Direction::Up, 124831 * 1.05), 1, 0),
         cent, "triggerPrice", "131072.55"},
        {"take profit at 114688 * 1.10", order(OrderSide::Buy, OrderType::limit(), 1, 110000, zv_core::ExtraParams{{"takeProfit", "126156.80000000002"}}),
         cent, "takeProfit", "126156.8"},
        {"quantity 0.3 - 0.1 on 0.001", order(OrderSide::Sell, OrderType::market(), 0.3 - 0.1, 0), cent, "qty", "0.2"},
        {"quantity 0.7 * 3 on 0.001", order(OrderSide::Buy, OrderType::market(), 0.7 * 3, 0), cent, "qty", "2.1"},
        {"quantity 0.57 * 100 on 1", order(OrderSide::Buy, OrderType::market(), 0.57 * 100, 0), whole, "qty", "57"},
        {"quantity a step's fraction below a step: cut down", order(OrderSide::Buy, OrderType::market(), 0.1999, 0), cent,
         "qty", "0.199", "0.1999"},
        // A trigger given as an extra parameter goes onto the tick by the direction beside it.
        {"extra trigger rising: up", order(OrderSide::Buy, OrderType::market(), 1, 0, zv_core::ExtraParams{{"triggerPrice", "31000.005"}, {"triggerDirection", "1"}}),
         cent, "triggerPrice", "31000.01"},
        {"extra trigger falling: down", order(OrderSide::Sell, OrderType::market(), 1, 0, zv_core::ExtraParams{{"triggerPrice", "31000.005"}, {"triggerDirection", "2"}}),
         cent, "triggerPrice", "31000"},
        {"extra trigger without a direction: nearest", order(OrderSide::Sell, OrderType::market(), 1, 0, zv_core::ExtraParams{{"triggerPrice", "31000.006"}}),
         cent, "triggerPrice", "31000.01"},
        {"extra trigger made by arithmetic", order(OrderSide::Sell, OrderType::market(), 1, 0, zv_core::ExtraParams{{"triggerPrice", "126156.80000000002"}, {"triggerDirection", "1"}}),
         cent, "triggerPrice", "126156.8"},
    };
    const std::vector<rest::OrderBodyRules> markets = {rest::LinearMarket::order_rules, rest::InverseMarket::order_rules,
                                                        rest::SpotMarket::order_rules, rest::SpotMarginMarket::order_rules};
    for (const auto& rules : markets) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(zv_core::enum_name(rules.exchange)) + ": " + c.name);
            zv_core::client::rest::ExtraHeaders headers;
            auto body = rest::order_body(rules, c.request, "BTCUSDT", c.lot, "linear", &headers);
            ASSERT_TRUE(body) << body.error().to_string();
            const bool as_given = rules.quantity == rest::OrderBodyRules::Quantity::Unchanged && !c.sent_as_given.empty();
            EXPECT_EQ(field(*body, c.key), as_given ? c.sent_as_given : c.sent) << base::json::write(*body);
        }
    }
}

// Every spot market buy, plain or conditional, buys the base quantity asked: Bybit reads a
// market buy's "qty" in the quote coin unless "marketUnit" says "baseCoin", and that is what goes
// out, whatever price the order carries (the standalone Trader's 0, a strategy's last price).
TEST(BybitOrderBodyGrid, ASpotMarketBuyGoesOutInTheBaseCoinWhateverItsPrice) {
    const rest::LotSize lot{0.0001, 100, 0.01, 1, 1e6, 0.01};
    struct Case {
        const char* name;
        OrderSide side;
        OrderType type;
        std::optional<zv_core::ExtraParams> extra;
        std::string body;  // the spot body; spot margin's adds "isLeverage":1
    };
    const std::vector<Case> cases = {
        {"a market buy", OrderSide::Buy, OrderType::market(), std::nullopt,
         R"({"category":"spot","marketUnit":"baseCoin","orderType":"Market","positionIdx":"0","qty":"0.001","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT"})"},
        {"a stop-market buy: a conditional market buy", OrderSide::Buy,
         OrderType::stop_market(Direction::Up, 31000), std::nullopt,
         R"({"category":"spot","marketUnit":"baseCoin","orderFilter":"StopOrder","orderType":"Market","positionIdx":"0","qty":"0.001","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT","triggerDirection":1,"triggerPrice":"31000"})"},
        {"a stop-market buy under the TP/SL filter", OrderSide::Buy, OrderType::stop_market(Direction::Down, 29000),
         zv_core::ExtraParams{{"orderFilter", "tpslOrder"}},
         R"({"category":"spot","marketUnit":"baseCoin","orderFilter":"tpslOrder","orderType":"Market","positionIdx":"0","qty":"0.001","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT","triggerDirection":2,"triggerPrice":"29000"})"},
        {"a market sell names no unit: Bybit reads it in the base coin", OrderSide::Sell, OrderType::market(),
         std::nullopt,
         R"({"category":"spot","orderType":"Market","positionIdx":"0","qty":"0.001","reduceOnly":false,"side":"Sell","symbol":"BTCUSDT"})"},
        {"a stop-market sell likewise", OrderSide::Sell, OrderType::stop_market(Direction::Down, 29000), std::nullopt,
         R"({"category":"spot","orderFilter":"StopOrder","orderType":"Market","positionIdx":"0","qty":"0.001","reduceOnly":false,"side":"Sell","symbol":"BTCUSDT","triggerDirection":2,"triggerPrice":"29000"})"},
    };
    for (const auto& rules : {rest::SpotMarket::order_rules, rest::SpotMarginMarket::order_rules}) {
        const bool margin = rules.exchange == zv_core::Exchange::BybitSpotMargin;
        for (const auto& c : cases) {
            for (const double price : {0.0, 30000.0}) {
                SCOPED_TRACE(std::string(zv_core::enum_name(rules.exchange)) + ": " + c.name + " at price " +
                             std::to_string(price));
                auto body = rest::order_body(rules, order(c.side, c.type, 0.001, price, c.extra), "BTCUSDT", lot, "spot",
                                             nullptr);
                ASSERT_TRUE(body) << body.error().to_string();
                std::string sent = c.body;
                if (margin) sent.insert(sent.find(',') + 1, R"("isLeverage":1,)");
                auto expected = base::json::parse(sent);
                ASSERT_TRUE(expected);
                EXPECT_EQ(*body, *expected) << base::json::write(*body);
            }
        }
        // A quote-coin unit would buy another quantity than the one asked: refused unsent.
        for (const OrderType& type : {OrderType::market(), OrderType::stop_market(Direction::Up, 31000)}) {
            auto quote = rest::order_body(rules,
                                          order(OrderSide::Buy, type, 0.001, 0,
                                                zv_core::ExtraParams{{"marketUnit", "quoteCoin"}}),
                                          "BTCUSDT", lot, "spot", nullptr);
            ASSERT_FALSE(quote);
            EXPECT_EQ(quote.error().to_string(),
                      "The extra parameter \"marketUnit\" \"quoteCoin\" is not accepted: a spot market buy goes out in "
                      "the base coin, its quantity being 0.001");
        }
    }
}

}  // namespace
