#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "base/text/debug.hpp"

#include "base/defect.hpp"
#include "base/json/json.hpp"
#include "zv_core/domain/exchanges/order_enums.hpp"

namespace {

using namespace zv_core;
using K = OrderType::Kind;

// Every accepted spelling of every value, and near misses that must be refused.
template <class E>
void expect_spellings(const std::vector<std::pair<E, std::vector<std::string>>>& accepted,
                      const std::vector<std::string>& refused) {
    for (const auto& [value, texts] : accepted)
        for (const auto& text : texts) EXPECT_EQ(parse_enum<E>(text), value) << text;
    for (const auto& text : refused) EXPECT_EQ(parse_enum<E>(text), std::nullopt) << text;
}

TEST(OrderEnums, SideSpellings) {
    expect_spellings<OrderSide>({{OrderSide::Buy, {"BUY", "Buy", "buy"}}, {OrderSide::Sell, {"SELL", "Sell", "sell"}}},
                                {"bUY", "BUy", "b", ""});
    expect_spellings<Direction>({{Direction::Up, {"Up"}}, {Direction::Down, {"Down"}}}, {"up", "UP", "down"});
}

TEST(OrderEnums, OrderTypeSpellings) {
    expect_spellings<K>({{K::Market, {"MARKET", "Market", "market"}},
                         {K::Limit, {"LIMIT", "Limit", "limit"}},
                         {K::StopMarket, {"STOP_MARKET", "StopMarket", "stop_market"}},
                         {K::StopLimit, {"STOP_LIMIT", "StopLimit", "stop_limit"}},
                         {K::LimitMaker, {"LIMIT_MAKER", "LimitMaker", "post_only"}},
                         {K::BlockTrade, {"BlockTrade"}},
                         {K::BlockTradeLimit, {"Block trade-Limit", "BlockTradeLimit"}}},
                        {"BLOCKTRADE", "blocktrade", "limit_maker", "postonly", "STOPMARKET", "Block trade-limit"});
}

TEST(OrderEnums, StatusSpellings) {
    using S = OrderStatus;
    expect_spellings<S>(
        {{S::Created,
          {"ACCEPTED", "CREATED", "Created", "NEW", "New", "OPEN", "OPENED", "PENDING", "PENDING_FILL", "created", "live",
           "new", "open"}},
         {S::PartiallyFilled, {"PARTIALLY_FILLED", "PartiallyFilled", "match", "partially_filled"}},
         {S::PartiallyFilledCancelled,
          {"PARTIALLY_FILLED_CANCELED", "PARTIALLY_FILLED_CANCELLED", "PartiallyFilledCanceled",
           "PartiallyFilledCancelled", "partially_filled_canceled", "partially_filled_cancelled"}},
         {S::Filled, {"CLOSED", "FILLED", "Filled", "done", "filled"}},
         {S::Cancelled, {"CANCELED", "CANCELLED", "Cancelled", "EXPIRED", "canceled", "cancelled", "expired"}},
         {S::Untriggered, {"UNTRIGGERED", "Untriggered", "untriggered"}},
         {S::Triggered, {"TRIGGERED", "Triggered", "triggered"}},
         {S::Deactivated, {"DEACTIVATED", "Deactivated", "deactivated"}},
         {S::Active, {"ACTIVE", "Active", "active"}},
         {S::Rejected, {"PENDING_NEW", "REJECTED", "Rejected"}},
         {S::Updated, {"UPDATED", "Updated", "update", "updated"}},
         {S::CancelRejected, {"CANCEL_REJECTED", "CancelRejected", "cancel_rejected"}},
         {S::ReplaceRejected, {"REPLACE_REJECTED", "ReplaceRejected", "replace_rejected"}},
         {S::UselessStatus, {"USELESS_STATUS", "UselessStatus", "useless_status"}}},
        {"Canceled", "rejected", "Expired", "Closed", "Match", "Live", "OPEN ", ""});
}

TEST(OrderEnums, TimeInForceAndTriggerSpellings) {
    using T = TimeInForce;
    expect_spellings<T>({{T::GTC, {"GOOD_TILL_CANCELED", "GTC", "GoodTillCancel", "gtc"}},
                         {T::IOC, {"IMMEDIATE_OR_CANCEL", "IOC", "ImmediateOrCancel", "ioc"}},
                         {T::FOK, {"FOK", "FillOrKill", "fok"}},
                         {T::PostOnly, {"GTX", "PostOnly", "poc", "postonly"}},
                         {T::UNKNOWN, {"UNKNOWN", "unknown"}}},
                        {"post_only", "Gtc", "gtx", "Unknown"});
    expect_spellings<TriggerByType>({{TriggerByType::MarkPrice, {"MarkPrice"}},
                                     {TriggerByType::IndexPrice, {"IndexPrice"}},
                                     {TriggerByType::LastPrice, {"LastPrice"}},
                                     {TriggerByType::UNKNOWN, {"UNKNOWN"}}},
                                    {"unknown", "markPrice", "MARK_PRICE"});
}

TEST(OrderEnums, CanonicalTexts) {
    EXPECT_EQ(as_str(OrderSide::Sell), "Sell");
    EXPECT_EQ(as_str(OrderType::stop_limit(Direction::Up, 1)), "StopLimit");
    EXPECT_EQ(as_str(OrderType::block_trade_limit()), "BlockTradeLimit");
    EXPECT_EQ(as_str(TimeInForce::PostOnly), "PostOnly");
    EXPECT_EQ(as_str(MarginMode::AutoRepay), "auto_repay");
    EXPECT_EQ(as_lower_str(Direction::Down), "down");
}

TEST(OrderEnums, OrderTypeEqualityAndTrigger) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(OrderType::stop_market(Direction::Up, 5), OrderType::stop_market(Direction::Up, 5));
    EXPECT_NE(OrderType::stop_market(Direction::Up, 5), OrderType::stop_market(Direction::Down, 5));
    EXPECT_NE(OrderType::stop_market(Direction::Up, 5), OrderType::stop_market(Direction::Up, 6));
    EXPECT_NE(OrderType::stop_market(Direction::Up, 5), OrderType::stop_limit(Direction::Up, 5));
    EXPECT_NE(OrderType::stop_limit(Direction::Up, nan), OrderType::stop_limit(Direction::Up, nan));
    EXPECT_EQ(OrderType::limit(), OrderType::unit(K::Limit));
    EXPECT_EQ(OrderType::stop_limit(Direction::Down, 10).trigger_price(), 10);
    EXPECT_THROW((void)OrderType::unit(K::StopMarket), base::Defect);
    EXPECT_THROW((void)OrderType::market().trigger_price(), base::Defect);
}

TEST(OrderEnums, SideToExchangeString) {
    using enum Exchange;
    for (Exchange e : all_exchanges()) {
        const bool upper = e == BinanceSpot || e == BinanceLinear || e == BinanceInverse || e == BinanceOption ||
                           e == BinanceSpotMargin || e == MexcSpot;
        const bool lower = e == OkxSpot || e == OkxLinear || e == OkxInverse || e == OkxOption || e == KucoinSpot ||
                           e == KucoinLinear || e == KucoinInverse || e == GateIoSpot || e == OkxSpotMargin ||
                           e == GateIoSpotMargin || e == KucoinSpotMargin || e == BitmartSpot || e == BitmartSpotMargin;
        EXPECT_EQ(to_exchange_string(OrderSide::Sell, e), upper ? "SELL" : lower ? "sell" : "Sell") << enum_name(e);
        EXPECT_EQ(to_exchange_string(OrderSide::Buy, e), upper ? "BUY" : lower ? "buy" : "Buy") << enum_name(e);
    }
}

TEST(OrderEnums, OrderTypeToExchangeString) {
    using enum Exchange;
    const auto stop_m = OrderType::stop_market(Direction::Up, 1);
    const auto stop_l = OrderType::stop_limit(Direction::Down, 2);
    struct Row {
        Exchange exchange;
        std::vector<std::string> texts;  // Market, Limit, StopMarket, StopLimit, LimitMaker, BlockTrade, BlockTradeLimit
    };
    const std::vector<Row> rows{
        {BinanceLinear, {"MARKET", "LIMIT", "STOP_MARKET", "STOP", "LIMITMAKER", "BLOCKTRADE", "BLOCKTRADELIMIT"}},
        {BinanceSpotMargin, {"MARKET", "LIMIT", "STOP_MARKET", "STOP", "LIMITMAKER", "BLOCKTRADE", "BLOCKTRADELIMIT"}},
        {ZoomexInverse, {"Market", "Limit", "Market", "Limit", "LimitMaker", "BlockTrade", "BlockTradeLimit"}},
        {OkxOption, {"market", "limit", "conditional", "conditional", "limitmaker", "blocktrade", "blocktradelimit"}},
        {OkxSpotMargin, {"market", "limit", "conditional", "conditional", "limitmaker", "blocktrade", "blocktradelimit"}},
        {KucoinLinear, {"market", "limit", "market", "limit", "limitmaker", "blocktrade", "blocktradelimit"}},
        {GateIoSpot, {"market", "limit", "stopmarket", "stoplimit", "limitmaker", "blocktrade", "blocktradelimit"}},
        {ParadigmFutureSpreadDashboard,
         {"MARKET", "LIMIT", "STOPMARKET", "STOPLIMIT", "LIMITMAKER", "BLOCKTRADE", "BLOCKTRADELIMIT"}},
        {MexcSpot, {"MARKET", "LIMIT", "STOPMARKET", "STOPLIMIT", "LIMITMAKER", "BLOCKTRADE", "BLOCKTRADELIMIT"}},
        {BybitLinear, {"Market", "Limit", "StopMarket", "StopLimit", "LimitMaker", "BlockTrade", "BlockTradeLimit"}},
        {GateIoLinear, {"Market", "Limit", "StopMarket", "StopLimit", "LimitMaker", "BlockTrade", "BlockTradeLimit"}},
        {MexcLinear, {"Market", "Limit", "StopMarket", "StopLimit", "LimitMaker", "BlockTrade", "BlockTradeLimit"}},
    };
    const OrderType types[]{OrderType::market(),      OrderType::limit(),       stop_m, stop_l,
                            OrderType::limit_maker(), OrderType::block_trade(), OrderType::block_trade_limit()};
    for (const auto& row : rows)
        for (std::size_t i = 0; i < std::size(types); ++i)
            EXPECT_EQ(to_exchange_string(types[i], row.exchange), row.texts[i]) << enum_name(row.exchange) << " " << i;
}

TEST(OrderEnums, TimeInForceAndMarginModeToExchangeString) {
    using enum Exchange;
    using T = TimeInForce;
    const std::vector<std::tuple<T, Exchange, std::string>> cases{
        {T::PostOnly, BinanceLinear, "GTX"},   {T::PostOnly, BinanceSpot, "GTX"},
        {T::PostOnly, BinanceInverse, "GTX"},  {T::PostOnly, BinanceOption, "PostOnly"},
        {T::PostOnly, BinanceSpotMargin, "PostOnly"},
        {T::PostOnly, ParadigmFutureSpreadDashboard, "GOOD_TILL_CANCELED"},
        {T::GTC, ParadigmFutureSpreadDashboard, "GOOD_TILL_CANCELED"},
        {T::IOC, ParadigmFutureSpreadDashboard, "IMMEDIATE_OR_CANCEL"},
        {T::FOK, ParadigmFutureSpreadDashboard, "FOK"},  {T::UNKNOWN, ParadigmFutureSpreadDashboard, "UNKNOWN"},
        {T::GTC, BinanceLinear, "GTC"},        {T::PostOnly, BybitLinear, "PostOnly"},
        {T::IOC, OkxSpot, "IOC"},
    };
    for (const auto& [tif, exchange, text] : cases)
        EXPECT_EQ(to_exchange_string(tif, exchange), text) << as_str(tif) << " " << enum_name(exchange);

    const std::vector<std::tuple<Exchange, std::string, std::string>> margin{
        {BinanceSpotMargin, "AUTO_BORROW", "AUTO_REPAY"}, {OkxSpotMargin, "auto_borrow", "auto_repay"},
        {BybitSpotMargin, "true", "true"},                {GateIoSpotMargin, "true", "true"},
        {KucoinSpotMargin, "true", "true"},               {BitmartSpotMargin, "auto_borrow", "auto_repay"},
        {BinanceSpot, "auto_borrow", "auto_repay"},
    };
    for (const auto& [exchange, borrow, repay] : margin) {
        EXPECT_EQ(margin_mode_to_exchange_string(MarginMode::AutoBorrow, exchange), borrow) << enum_name(exchange);
        EXPECT_EQ(margin_mode_to_exchange_string(MarginMode::AutoRepay, exchange), repay) << enum_name(exchange);
    }
}

// Reads JSON text as T; the error's message (without position) on failure.
template <class T>
std::variant<T, std::string> read(std::string_view text) {
    auto r = base::json::from_str<T>(text);
    if (r) return *r;
    return r.error().message();
}

TEST(OrderEnumsJson, ReadsSpellingsAndRefusesOthers) {
    EXPECT_EQ(read<OrderStatus>(R"("PENDING_NEW")"), (std::variant<OrderStatus, std::string>(OrderStatus::Rejected)));
    EXPECT_EQ(read<OrderStatus>(R"({"live":null})"), (std::variant<OrderStatus, std::string>(OrderStatus::Created)));
    EXPECT_EQ(read<OrderStatus>(R"("Canceled")"),
              (std::variant<OrderStatus, std::string>(
                  "unknown variant `Canceled`, expected one of `Created`, `PartiallyFilled`, `PartiallyFilledCancelled`, "
                  "`Filled`, `Cancelled`, `Untriggered`, `Triggered`, `Deactivated`, `Active`, `Rejected`, `Updated`, "
                  "`CancelRejected`, `ReplaceRejected`, `UselessStatus`")));
    EXPECT_EQ(read<OrderSide>(R"("bUY")"),
              (std::variant<OrderSide, std::string>("unknown variant `bUY`, expected `Buy` or `Sell`")));
    EXPECT_EQ(read<TriggerByType>(R"("unknown")"),
              (std::variant<TriggerByType, std::string>(
                  "unknown variant `unknown`, expected one of `MarkPrice`, `IndexPrice`, `LastPrice`, `UNKNOWN`")));
    for (const char* text : {"1", "true", "null", "[\"Buy\"]"})
        EXPECT_TRUE(std::holds_alternative<std::string>(read<OrderSide>(text))) << text;
}

TEST(OrderEnumsJson, OrderTypeForms) {
    using R = std::variant<OrderType, std::string>;
    const std::vector<std::pair<std::string, R>> cases{
        {R"("post_only")", OrderType::limit_maker()},
        {R"("Block trade-Limit")", OrderType::block_trade_limit()},
        {R"({"MARKET":null})", OrderType::market()},
        {R"({"StopMarket":{"trigger_price":5,"trigger_direction":"Down"}})", OrderType::stop_market(Direction::Down, 5)},
        {R"({"stop_limit":{"trigger_direction":"Up","trigger_price":1.5,"extra":1}})", OrderType::stop_limit(Direction::Up, 1.5)},
        {R"({"StopMarket":["Up",5]})", OrderType::stop_market(Direction::Up, 5)},
        {R"({"StopMarket":["Up"]})", "invalid length 1, expected struct variant OrderType::StopMarket with 2 elements"},
        {R"({"STOP_LIMIT":[]})", "invalid length 0, expected struct variant OrderType::StopLimit with 2 elements"},
        {R"({"StopMarket":{"trigger_price":"5","trigger_direction":"Up"}})", "invalid type: string \"5\", expected f64"},
        {R"({"StopMarket":{"trigger_direction":"Up"}})", "missing field `trigger_price`"},
        {R"({"StopMarket":{"trigger_direction":"Up","trigger_price":1,"trigger_direction":"Up"}})",
         "duplicate field `trigger_direction`"},
        {R"({"StopMarket":{"trigger_direction":"up","trigger_price":1}})",
         "unknown variant `up`, expected `Up` or `Down`"},
        {R"("StopMarket")", "invalid type: unit variant, expected struct variant"},
        {R"("BLOCKTRADE")",
         "unknown variant `BLOCKTRADE`, expected one of `Market`, `Limit`, `StopMarket`, `StopLimit`, `LimitMaker`, "
         "`BlockTrade`, `BlockTradeLimit`"},
        {R"({"Market":null,"Limit":null})", "invalid value: map, expected map with a single key"},
        {R"({"Market":1})", "invalid type: integer `1`, expected unit variant"},
        {"5", "invalid type: integer `5`, expected string or map"},
    };
    for (const auto& [text, expected] : cases) {
        const R got = read<OrderType>(text);
        if (std::holds_alternative<std::string>(expected))
            EXPECT_EQ(got, expected) << text;
        else
            EXPECT_EQ(got, expected) << text << " -> " << std::get<std::string>(got);
    }
}

TEST(OrderEnumsJson, WritesCanonicalNamesAndRoundTrips) {
    using base::json::to_string;
    EXPECT_EQ(to_string(OrderSide::Buy), R"("Buy")");
    EXPECT_EQ(to_string(OrderStatus::PartiallyFilledCancelled), R"("PartiallyFilledCancelled")");
    EXPECT_EQ(to_string(OrderStatus::Created), R"("Created")");
    EXPECT_EQ(to_string(TimeInForce::UNKNOWN), R"("UNKNOWN")");
    EXPECT_EQ(to_string(TriggerByType::MarkPrice), R"("MarkPrice")");
    EXPECT_EQ(to_string(OrderType::limit_maker()), R"("LimitMaker")");
    EXPECT_EQ(to_string(OrderType::stop_market(Direction::Up, 100.5)),
              R"({"StopMarket":{"trigger_direction":"Up","trigger_price":100.5}})");
    for (const auto& type : {OrderType::stop_limit(Direction::Down, 10), OrderType::market(), OrderType::block_trade()})
        EXPECT_EQ(base::json::from_str<OrderType>(to_string(type)).value(), type);
}

TEST(OrderEnums, DebugForms) {
    EXPECT_EQ(OrderType::stop_market(Direction::Up, 100.5).debug(),
              "StopMarket { trigger_direction: Up, trigger_price: 100.5 }");
    EXPECT_EQ(OrderType::stop_limit(Direction::Down, 10).debug(), "StopLimit { trigger_direction: Down, trigger_price: 10.0 }");
    EXPECT_EQ(OrderType::limit().debug(), "Limit");
    EXPECT_EQ(base::text::debug(std::optional<OrderStatus>(OrderStatus::Filled)), "Some(Filled)");
}

}  // namespace
