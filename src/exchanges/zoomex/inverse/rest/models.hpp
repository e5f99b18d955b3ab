#pragma once
// The Zoomex inverse (coin-margined perpetual) answer records: the created order, the listed
// order and the symbol list with its filters. Only the created order is ever written (as an
// order response's `orig`); its numbers are then JSON strings.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "base/result.hpp"
#include "exchanges/json_fields.hpp"
#include "exchanges/zoomex/models.hpp"
#include "zv_core/domain/exchanges/currency_pair.hpp"
#include "zv_core/domain/exchanges/order_enums.hpp"
#include "zv_core/domain/exchanges/symbol_info.hpp"

namespace zv_exchanges::zoomex::inverse::rest::models {

using zoomex::CancelOrderResult;
using zoomex::GetBalanceResult;
using zoomex::LeverageFilter;

struct CreateOrderResult {
    std::uint64_t user_id = 0;
    std::string order_id;
    std::string symbol;
    zv_core::OrderSide side = zv_core::OrderSide::Buy;
    zv_core::OrderType order_type = zv_core::OrderType::market();
    double price = 0.0;
    double qty = 0.0;
    zv_core::TimeInForce time_in_force = zv_core::TimeInForce::GTC;
    std::string order_status;
    std::uint64_t last_exec_time = 0;
    double last_exec_price = 0.0;
    double leaves_quantity = 0.0;
    double cumulative_executed_quantity = 0.0;
    double cumulative_executed_value = 0.0;
    double cumulative_executed_fee = 0.0;
    std::string reject_reason;
    std::string order_link_id;
    std::string created_at;
    std::string updated_at;
    double take_profit = 0.0;
    double stop_loss = 0.0;
    zv_core::TriggerByType tp_trigger_by = zv_core::TriggerByType::UNKNOWN;
    zv_core::TriggerByType sl_trigger_by = zv_core::TriggerByType::UNKNOWN;
    bool operator==(const CreateOrderResult&) const = default;
};

struct GetOrderResultData {
    std::uint64_t user_id = 0;
    std::string order_id;
    std::string symbol;
    zv_core::OrderSide side = zv_core::OrderSide::Buy;
    zv_core::OrderType order_type = zv_core::OrderType::market();
    double price = 0.0;
    double qty = 0.0;
    zv_core::TimeInForce time_in_force = zv_core::TimeInForce::GTC;
    std::string order_status;
    double leaves_quantity = 0.0;
    std::string leaves_value;
    double cumulative_executed_quantity = 0.0;
    double cumulative_executed_value = 0.0;
    double cumulative_executed_fee = 0.0;
    std::string reject_reason;
    std::string order_link_id;
    std::string created_at;
    double take_profit = 0.0;
    double stop_loss = 0.0;
    zv_core::TriggerByType tp_trigger_by = zv_core::TriggerByType::UNKNOWN;
    zv_core::TriggerByType sl_trigger_by = zv_core::TriggerByType::UNKNOWN;
    bool operator==(const GetOrderResultData&) const = default;
};

using GetOrderResult = zoomex::GetOrderResult<GetOrderResultData>;

/// Prices as the exchange writes them (texts).
struct PriceFilter {
    std::string min_price;
    std::string max_price;
    std::string tick_size;
};

struct LotSizeFilter {
    double max_trading_quantity = 0.0;
    double min_trading_quantity = 0.0;
    double quantity_step = 0.0;
    std::string post_only_max_trading_qty;
};

struct SymbolInfoResult {
    std::string name;
    std::string status;
    std::string base_currency;
    std::string quote_currency;
    std::uint8_t price_scale = 0;
    std::string taker_fee;
    std::string maker_fee;
    std::uint16_t funding_interval = 0;
    LeverageFilter leverage_filter;
    PriceFilter price_filter;
    LotSizeFilter lot_size_filter;
};

using SymbolList = std::vector<SymbolInfoResult>;
using SymbolInfoMap = std::map<std::string, zv_core::UnifiedSymbolInfo>;

/// Name to unified record, as the linear market converts its list, with exchange ZoomexInverse;
/// a symbol whose tick size or minimum quantity gives no precision is left out with a warning.
SymbolInfoMap to_unified_symbol_info(const SymbolList& symbols);

}  // namespace zv_exchanges::zoomex::inverse::rest::models

template <>
struct base::json::Codec<zv_exchanges::zoomex::inverse::rest::models::CreateOrderResult>
    : base::json::RecordCodec<zv_exchanges::zoomex::inverse::rest::models::CreateOrderResult> {
    using T = zv_exchanges::zoomex::inverse::rest::models::CreateOrderResult;
    static constexpr std::string_view name = "CreateOrderResult";
    static constexpr auto fields = std::make_tuple(
        zv_exchanges::json_fields::lenient_u64("user_id", &T::user_id), base::json::field("order_id", &T::order_id),
        base::json::field("symbol", &T::symbol), base::json::field("side", &T::side),
        base::json::field("order_type", &T::order_type), zv_exchanges::json_fields::lenient_f64("price", &T::price),
        zv_exchanges::json_fields::lenient_f64("qty", &T::qty), base::json::field("time_in_force", &T::time_in_force),
        base::json::field("order_status", &T::order_status),
        zv_exchanges::json_fields::lenient_u64("last_exec_time", &T::last_exec_time),
        zv_exchanges::json_fields::lenient_f64("last_exec_price", &T::last_exec_price),
        zv_exchanges::json_fields::lenient_f64("leaves_quantity", &T::leaves_quantity).alias("leaves_qty"),
        zv_exchanges::json_fields::lenient_f64("cumulative_executed_quantity", &T::cumulative_executed_quantity)
            .alias("cum_exec_qty"),
        zv_exchanges::json_fields::lenient_f64("cumulative_executed_value", &T::cumulative_executed_value)
            .alias("cum_exec_value"),
        zv_exchanges::json_fields::lenient_f64("cumulative_executed_fee", &T::cumulative_executed_fee)
            .alias("cum_exec_fee"),
        base::json::field("reject_reason", &T::reject_reason), base::json::field("order_link_id", &T::order_link_id),
        base::json::field("created_at", &T::created_at), base::json::field("updated_at", &T::updated_at),
        zv_exchanges::json_fields::lenient_f64("take_profit", &T::take_profit),
        zv_exchanges::json_fields::lenient_f64("stop_loss", &T::stop_loss),
        base::json::field("tp_trigger_by", &T::tp_trigger_by), base::json::field("sl_trigger_by", &T::sl_trigger_by));
};

template <>
struct base::json::Codec<zv_exchanges::zoomex::inverse::rest::models::GetOrderResultData>
    : base::json::RecordCodec<zv_exchanges::zoomex::inverse::rest::models::GetOrderResultData> {
    using T = zv_exchanges::zoomex::inverse::rest::models::GetOrderResultData;
    static constexpr std::string_view name = "GetOrderResultData";
    static constexpr auto fields = std::make_tuple(
        zv_exchanges::json_fields::lenient_u64("user_id", &T::user_id), base::json::field("order_id", &T::order_id),
        base::json::field("symbol", &T::symbol), base::json::field("side", &T::side),
        base::json::field("order_type", &T::order_type), zv_exchanges::json_fields::lenient_f64("price", &T::price),
        zv_exchanges::json_fields::lenient_f64("qty", &T::qty), base::json::field("time_in_force", &T::time_in_force),
        base::json::field("order_status", &T::order_status),
        zv_exchanges::json_fields::lenient_f64("leaves_quantity", &T::leaves_quantity).alias("leaves_qty"),
        base::json::field("leaves_value", &T::leaves_value),
        zv_exchanges::json_fields::lenient_f64("cumulative_executed_quantity", &T::cumulative_executed_quantity)
            .alias("cum_exec_qty"),
        zv_exchanges::json_fields::lenient_f64("cumulative_executed_value", &T::cumulative_executed_value)
            .alias("cum_exec_value"),
        zv_exchanges::json_fields::lenient_f64("cumulative_executed_fee", &T::cumulative_executed_fee)
            .alias("cum_exec_fee"),
        base::json::field("reject_reason", &T::reject_reason), base::json::field("order_link_id", &T::order_link_id),
        base::json::field("created_at", &T::created_at),
        zv_exchanges::json_fields::lenient_f64("take_profit", &T::take_profit),
        zv_exchanges::json_fields::lenient_f64("stop_loss", &T::stop_loss),
        base::json::field("tp_trigger_by", &T::tp_trigger_by), base::json::field("sl_trigger_by", &T::sl_trigger_by));
};

template <>
struct base::json::Codec<zv_exchanges::zoomex::inverse::rest::models::PriceFilter>
    : base::json::RecordCodec<zv_exchanges::zoomex::inverse::rest::models::PriceFilter> {
    using T = zv_exchanges::zoomex::inverse::rest::models::PriceFilter;
    static constexpr std::string_view name = "PriceFilter";
    static constexpr auto fields =
        std::make_tuple(base::json::field("min_price", &T::min_price), base::json::field("max_price", &T::max_price),
                        base::json::field("tick_size", &T::tick_size));
};

template <>
struct base::json::Codec<zv_exchanges::zoomex::inverse::rest::models::LotSizeFilter>
    : base::json::RecordCodec<zv_exchanges::zoomex::inverse::rest::models::LotSizeFilter> {
    using T = zv_exchanges::zoomex::inverse::rest::models::LotSizeFilter;
    static constexpr std::string_view name = "LotSizeFilter";
    static constexpr auto fields =
        std::make_tuple(base::json::field("max_trading_quantity", &T::max_trading_quantity).alias("max_trading_qty"),
                        base::json::field("min_trading_quantity", &T::min_trading_quantity).alias("min_trading_qty"),
                        base::json::field("quantity_step", &T::quantity_step).alias("qty_step"),
                        base::json::field("post_only_max_trading_qty", &T::post_only_max_trading_qty));
};

template <>
struct base::json::Codec<zv_exchanges::zoomex::inverse::rest::models::SymbolInfoResult>
    : base::json::RecordCodec<zv_exchanges::zoomex::inverse::rest::models::SymbolInfoResult> {
    using T = zv_exchanges::zoomex::inverse::rest::models::SymbolInfoResult;
    static constexpr std::string_view name = "SymbolInfoResult";
    static constexpr auto fields = std::make_tuple(
        base::json::field("name", &T::name), base::json::field("status", &T::status),
        base::json::field("base_currency", &T::base_currency), base::json::field("quote_currency", &T::quote_currency),
        base::json::field("price_scale", &T::price_scale), base::json::field("taker_fee", &T::taker_fee),
        base::json::field("maker_fee", &T::maker_fee), base::json::field("funding_interval", &T::funding_interval),
        base::json::field("leverage_filter", &T::leverage_filter), base::json::field("price_filter", &T::price_filter),
        base::json::field("lot_size_filter", &T::lot_size_filter));
};
