#pragma once
// Paradigm future-spread wire records (strategies with their legs, order replies, open-order
// pages with their events, order-book snapshots) and their conversions into unified records.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "exchanges/shared/json_fields.hpp"
#include "exchanges/connector/error.hpp"
#include "exchanges/connector/models.hpp"
#include "zv_core/domain/exchanges/order_enums.hpp"
#include "zv_core/domain/exchanges/orders.hpp"
#include "zv_core/domain/exchanges/records.hpp"
#include "zv_core/domain/exchanges/symbol_info.hpp"

namespace zv_exchanges::paradigm::models {

struct Leg {
    std::string instrument_id;
    std::string instrument_name;
    std::string venue_instrument_name;
    std::string kind;
    std::string base_currency;
    std::string clearing_currency;
    std::string quote_currency;
    std::string settlement_currency;
    std::string min_tick_size;
    std::string min_order_size_decimal;
    std::string min_block_size_decimal;
    std::string margin_type;
    std::string state;
    std::int64_t expires_at = 0;
    std::uint64_t created_at = 0;
    std::string ratio;
    std::string side;
    std::uint64_t contract_size = 0;
    std::string product_code;
    bool operator==(const Leg&) const = default;
    std::string debug() const;
};

struct StrategiesResult {
    std::string id;
    std::string venue;
    std::string name;
    std::string state;
    std::string kind;
    std::string base_currency;
    std::string clearing_currency;
    std::string quote_currency;
    std::string settlement_currency;
    double min_tick_size = 0.0;
    double min_order_size_decimal = 0.0;
    double min_block_size_decimal = 0.0;
    std::uint64_t created_at = 0;
    std::int64_t expires_at = 0;
    std::uint64_t last_updated = 0;
    std::string margin_type;
    std::vector<Leg> legs;
    bool operator==(const StrategiesResult&) const = default;
    std::string debug() const;
};

/// One page of the strategy list, and the client's whole list.
struct Strategies {
    std::optional<std::string> prev;
    std::optional<std::string> next;
    std::vector<StrategiesResult> results;
    bool operator==(const Strategies&) const = default;
    std::string debug() const;
};

struct OrderEvent {
    std::uint64_t datetime = 0;
    zv_core::OrderStatus state = zv_core::OrderStatus::Created;
    std::optional<std::string> reason;
    std::string description;
    bool operator==(const OrderEvent&) const = default;
};

/// What a placement's and a replacement's replies start with.
struct OrderReplyHead {
    std::string id;
    std::string strategy_id;
    zv_core::OrderSide side = zv_core::OrderSide::Buy;
    double price = 0.0;
    double amount_decimal = 0.0;
    zv_core::TimeInForce time_in_force = zv_core::TimeInForce::GTC;
    std::uint64_t created_at = 0;
    bool operator==(const OrderReplyHead&) const = default;
};

struct CreateOrderResult : OrderReplyHead {
    zv_core::OrderType order_type = zv_core::OrderType::limit();
    std::optional<std::string> label;
    std::string account_name;
    zv_core::OrderStatus state = zv_core::OrderStatus::Created;
    bool post_only = false;
    bool operator==(const CreateOrderResult&) const = default;
};

/// The order type and state stay the exchange's texts here.
struct ReplaceOrderResult : OrderReplyHead {
    std::string order_type;
    std::string state;
    std::optional<std::string> label;
    std::string account_name;
    bool post_only = false;
    bool operator==(const ReplaceOrderResult&) const = default;
};

struct OrderResult {
    std::string id;
    std::string strategy_id;
    zv_core::OrderStatus state = zv_core::OrderStatus::Created;
    zv_core::OrderSide side = zv_core::OrderSide::Buy;
    zv_core::OrderType order_type = zv_core::OrderType::limit();
    zv_core::TimeInForce time_in_force = zv_core::TimeInForce::GTC;
    std::uint64_t created_at = 0;
    std::string venue;
    double amount_decimal = 0.0;
    double price = 0.0;
    std::optional<std::string> label;
    double pending_fill_amount_decimal = 0.0;
    double filled_amount_decimal = 0.0;
    double canceled_amount_decimal = 0.0;
    std::string account_name;
    bool post_only = false;
    std::vector<OrderEvent> events;
    bool operator==(const OrderResult&) const = default;
};

/// One page of open orders.
struct GetOrderResult {
    std::optional<std::string> prev;
    std::optional<std::string> next;
    std::vector<OrderResult> results;
};

struct Level {
    zv_core::LevelAction action = zv_core::LevelAction::Update;
    double amount_decimal = 0.0;
    double price = 0.0;
};

struct OrderBookSnapshot {
    std::uint64_t id = 0;
    std::uint64_t seq_id = 0;
    std::vector<Level> bids;
    std::vector<Level> asks;
};

/// Built by a cancellation itself, never read: written {"orderId":..,"orderLinkId":..}.
struct CancelOrderResult {
    std::string order_id;
    std::string order_link_id;
    bool operator==(const CancelOrderResult&) const = default;
};

using SymbolInfoMap = std::map<std::string, zv_core::UnifiedSymbolInfo>;

zv_core::UnifiedOrder<CreateOrderResult> unified_order_from_create_result(const CreateOrderResult& reply,
                                                                          const zv_core::OrderRequest& request,
                                                                          zv_core::Exchange exchange);
zv_core::UnifiedOrder<ReplaceOrderResult> unified_order_from_replace_result(const ReplaceOrderResult& reply,
                                                                            const zv_core::ReplaceOrderRequest& request,
                                                                            zv_core::Exchange exchange);
zv_core::UnifiedOrder<CancelOrderResult> unified_order_from_cancel_result(const CancelOrderResult& result,
                                                                          zv_core::Exchange exchange);
std::vector<zv_core::UnifiedOrder<OrderResult>> unified_orders_from_open_orders(std::vector<OrderResult> orders,
                                                                                zv_core::Exchange exchange);
/// Name to unified record of every strategy (a later name replaces an earlier one), the pair
/// taken from the strategy's first leg; a strategy without legs is left out with a warning.
SymbolInfoMap symbol_info_from_strategies(const Strategies& strategies, zv_core::Exchange exchange);
/// Every Paradigm book carries the pair NOT/REQUIRED and the time it was converted.
zv_core::UnifiedOrderBook unified_order_book_from_snapshot(const OrderBookSnapshot& snapshot,
                                                           zv_core::Exchange exchange);

/// The codec fields the records share, for any record `T` with these members.
namespace record_fields {

/// The four currencies, under their camel-case names (the snake-case ones accepted).
template <class T>
constexpr auto currencies() {
    return std::make_tuple(base::json::field("baseCurrency", &T::base_currency).alias("base_currency"),
                           base::json::field("clearingCurrency", &T::clearing_currency).alias("clearing_currency"),
                           base::json::field("quoteCurrency", &T::quote_currency).alias("quote_currency"),
                           base::json::field("settlementCurrency", &T::settlement_currency)
                               .alias("settlement_currency"));
}

/// A page of a listing: its cursors and results.
template <class T>
constexpr auto page() {
    return std::make_tuple(base::json::field("prev", &T::prev), base::json::field("next", &T::next),
                           base::json::field("results", &T::results));
}

/// "id" to "created_at" of an order reply, the price and amount as numeric texts.
template <class T>
constexpr auto order_reply_head() {
    return std::make_tuple(base::json::field("id", &T::id), base::json::field("strategy_id", &T::strategy_id),
                           base::json::field("side", &T::side), json_fields::f64_text("price", &T::price),
                           json_fields::f64_text("amount_decimal", &T::amount_decimal),
                           base::json::field("time_in_force", &T::time_in_force),
                           base::json::field("created_at", &T::created_at));
}

}  // namespace record_fields

}  // namespace zv_exchanges::paradigm::models

template <>
struct base::json::Codec<zv_exchanges::paradigm::models::Leg>
    : base::json::RecordCodec<zv_exchanges::paradigm::models::Leg> {
    using T = zv_exchanges::paradigm::models::Leg;
    static constexpr std::string_view name = "Leg";
    static constexpr auto fields = std::tuple_cat(
        std::make_tuple(
            base::json::field("instrumentId", &T::instrument_id).alias("instrument_id"),
            base::json::field("instrumentName", &T::instrument_name).alias("instrument_name"),
            base::json::field("venueInstrumentName", &T::venue_instrument_name).alias("venue_instrument_name"),
            base::json::field("kind", &T::kind)),
        zv_exchanges::paradigm::models::record_fields::currencies<T>(),
        std::make_tuple(
        base::json::field("minTickSize", &T::min_tick_size).alias("min_tick_size"),
        base::json::field("minOrderSizeDecimal", &T::min_order_size_decimal).alias("min_order_size_decimal"),
        base::json::field("minBlockSizeDecimal", &T::min_block_size_decimal).alias("min_block_size_decimal"),
        base::json::field("marginType", &T::margin_type).alias("margin_type"), base::json::field("state", &T::state),
        base::json::field("expiresAt", &T::expires_at).alias("expires_at"),
        base::json::field("createdAt", &T::created_at).alias("created_at"), base::json::field("ratio", &T::ratio),
        base::json::field("side", &T::side),
        base::json::field("contractSize", &T::contract_size).alias("contract_size"),
        base::json::field("productCode", &T::product_code).alias("product_code")));
};

template <>
struct base::json::Codec<zv_exchanges::paradigm::models::StrategiesResult>
    : base::json::RecordCodec<zv_exchanges::paradigm::models::StrategiesResult> {
    using T = zv_exchanges::paradigm::models::StrategiesResult;
    static constexpr std::string_view name = "StrategiesResult";
    static constexpr auto fields = std::tuple_cat(
        std::make_tuple(base::json::field("id", &T::id), base::json::field("venue", &T::venue),
                        base::json::field("name", &T::name), base::json::field("state", &T::state),
                        base::json::field("kind", &T::kind)),
        zv_exchanges::paradigm::models::record_fields::currencies<T>(),
        std::make_tuple(
        zv_exchanges::json_fields::lenient_f64("minTickSize", &T::min_tick_size).alias("min_tick_size"),
        zv_exchanges::json_fields::lenient_f64("minOrderSizeDecimal", &T::min_order_size_decimal)
            .alias("min_order_size_decimal"),
        zv_exchanges::json_fields::lenient_f64("minBlockSizeDecimal", &T::min_block_size_decimal)
            .alias("min_block_size_decimal"),
        base::json::field("createdAt", &T::created_at).alias("created_at"),
        base::json::field("expiresAt", &T::expires_at).alias("expires_at"),
        base::json::field("lastUpdated", &T::last_updated).alias("last_updated"),
        base::json::field("marginType", &T::margin_type).alias("margin_type"), base::json::field("legs", &T::legs)));
};

template <>
struct base::json::Codec<zv_exchanges::paradigm::models::Strategies>
    : base::json::RecordCodec<zv_exchanges::paradigm::models::Strategies> {
    using T = zv_exchanges::paradigm::models::Strategies;
    static constexpr std::string_view name = "Strategies";
    static constexpr auto fields = zv_exchanges::paradigm::models::record_fields::page<T>();
};

template <>
struct base::json::Codec<zv_exchanges::paradigm::models::OrderEvent>
    : base::json::RecordCodec<zv_exchanges::paradigm::models::OrderEvent> {
    using T = zv_exchanges::paradigm::models::OrderEvent;
    static constexpr std::string_view name = "OrderEvent";
    static constexpr auto fields =
        std::make_tuple(base::json::field("datetime", &T::datetime), base::json::field("state", &T::state),
                        base::json::field("reason", &T::reason), base::json::field("description", &T::description));
};

template <>
struct base::json::Codec<zv_exchanges::paradigm::models::CreateOrderResult>
    : base::json::RecordCodec<zv_exchanges::paradigm::models::CreateOrderResult> {
    using T = zv_exchanges::paradigm::models::CreateOrderResult;
    static constexpr std::string_view name = "CreateOrderResult";
    static constexpr auto fields = std::tuple_cat(
        zv_exchanges::paradigm::models::record_fields::order_reply_head<T>(),
        std::make_tuple(base::json::field("order_type", &T::order_type).alias("type"),
                        base::json::field("label", &T::label), base::json::field("account_name", &T::account_name),
                        base::json::field("state", &T::state), base::json::field("post_only", &T::post_only)));
};

template <>
struct base::json::Codec<zv_exchanges::paradigm::models::ReplaceOrderResult>
    : base::json::RecordCodec<zv_exchanges::paradigm::models::ReplaceOrderResult> {
    using T = zv_exchanges::paradigm::models::ReplaceOrderResult;
    static constexpr std::string_view name = "ReplaceOrderResult";
    static constexpr auto fields = std::tuple_cat(
        zv_exchanges::paradigm::models::record_fields::order_reply_head<T>(),
        std::make_tuple(base::json::field("order_type", &T::order_type).alias("type"),
                        base::json::field("state", &T::state), base::json::field("label", &T::label),
                        base::json::field("account_name", &T::account_name),
                        base::json::field("post_only", &T::post_only)));
    /// Written with the keys in the order of a placement's reply.
    static base::json::Value write(const T& x);
};

template <>
struct base::json::Codec<zv_exchanges::paradigm::models::OrderResult>
    : base::json::RecordCodec<zv_exchanges::paradigm::models::OrderResult> {
    using T = zv_exchanges::paradigm::models::OrderResult;
    static constexpr std::string_view name = "OrderResult";
    static constexpr auto fields = std::make_tuple(
        base::json::field("id", &T::id), base::json::field("strategy_id", &T::strategy_id),
        base::json::field("state", &T::state), base::json::field("side", &T::side),
        base::json::field("order_type", &T::order_type).alias("type"),
        base::json::field("time_in_force", &T::time_in_force), base::json::field("created_at", &T::created_at),
        base::json::field("venue", &T::venue),
        zv_exchanges::json_fields::f64_as_text("amount_decimal", &T::amount_decimal),
        zv_exchanges::json_fields::f64_as_text("price", &T::price), base::json::field("label", &T::label),
        zv_exchanges::json_fields::f64_as_text("pending_fill_amount_decimal", &T::pending_fill_amount_decimal),
        zv_exchanges::json_fields::f64_as_text("filled_amount_decimal", &T::filled_amount_decimal),
        zv_exchanges::json_fields::f64_as_text("canceled_amount_decimal", &T::canceled_amount_decimal),
        base::json::field("account_name", &T::account_name), base::json::field("post_only", &T::post_only),
        base::json::field("events", &T::events));
};

template <>
struct base::json::Codec<zv_exchanges::paradigm::models::GetOrderResult>
    : base::json::RecordCodec<zv_exchanges::paradigm::models::GetOrderResult> {
    using T = zv_exchanges::paradigm::models::GetOrderResult;
    static constexpr std::string_view name = "GetOrderResult";
    static constexpr auto fields = zv_exchanges::paradigm::models::record_fields::page<T>();
};

template <>
struct base::json::Codec<zv_exchanges::paradigm::models::Level>
    : base::json::RecordCodec<zv_exchanges::paradigm::models::Level> {
    using T = zv_exchanges::paradigm::models::Level;
    static constexpr std::string_view name = "Level";
    static constexpr auto fields =
        std::make_tuple(base::json::field("action", &T::action).defaulted(),
                        zv_exchanges::json_fields::f64_as_text("amount_decimal", &T::amount_decimal),
                        zv_exchanges::json_fields::f64_as_text("price", &T::price));
};

template <>
struct base::json::Codec<zv_exchanges::paradigm::models::OrderBookSnapshot>
    : base::json::RecordCodec<zv_exchanges::paradigm::models::OrderBookSnapshot> {
    using T = zv_exchanges::paradigm::models::OrderBookSnapshot;
    static constexpr std::string_view name = "OrderBookSnapshot";
    static constexpr auto fields = std::make_tuple(
        zv_exchanges::json_fields::u64_text("id", &T::id), base::json::field("seq_id", &T::seq_id).alias("timestamp"),
        base::json::field("bids", &T::bids), base::json::field("asks", &T::asks));
};

template <>
struct base::json::Codec<zv_exchanges::paradigm::models::CancelOrderResult> {
    static base::json::Value write(const zv_exchanges::paradigm::models::CancelOrderResult& x) {
        base::json::Value out = base::json::Value::object();
        out.push("orderId", x.order_id);
        out.push("orderLinkId", x.order_link_id);
        return out;
    }
};
