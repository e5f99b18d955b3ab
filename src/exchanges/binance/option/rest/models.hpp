#pragma once
// Binance options wire records (paths under /eapi/): the exchange information, the order
// results and the positions; the account answer is the USD-M one.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json/record_debug.hpp"
#include "exchanges/binance/linear/rest/models.hpp"
#include "exchanges/binance/models.hpp"
#include "exchanges/binance/rest_client.hpp"

namespace zv_exchanges::binance::option::rest::models {

using binance::models::EventPositionSide;
using binance::models::SymbolInfoMap;
using linear::rest::models::GetBalanceResult;
using linear::rest::models::RateLimits;

struct ContractData {
    std::uint64_t id = 0;
    std::string base_asset;
    std::string quote_asset;
    std::string underlying;
    std::string settle_asset;
    bool operator==(const ContractData&) const = default;
};

struct AssetsData {
    std::uint64_t id = 0;
    std::string name;
    bool operator==(const AssetsData&) const = default;
};

struct SymbolData {
    std::uint64_t contract_id = 0;
    unsigned __int128 expiry_date = 0;
    std::uint64_t id = 0;
    std::string symbol;
    std::string side;
    double strike_price = 0.0;
    std::string underlying;
    std::uint64_t unit = 0;
    double maker_fee_rate = 0.0;
    double taker_fee_rate = 0.0;
    double min_qty = 0.0;
    std::string quote_asset;
    double max_qty = 0.0;
    double initial_margin = 0.0;
    double maintenance_margin = 0.0;
    double min_initial_margin = 0.0;
    double min_maintenance_margin = 0.0;
    std::uint64_t price_scale = 0;
    std::uint64_t quantity_scale = 0;
    std::vector<SymbolFilter> filters;
    bool operator==(const SymbolData&) const = default;
};

struct SymbolInfoResult {
    std::string timezone;
    std::uint64_t server_time = 0;
    std::vector<ContractData> option_contracts;
    std::vector<AssetsData> option_assets;
    std::vector<SymbolData> option_symbols;
    std::vector<RateLimits> rate_limits;
    bool operator==(const SymbolInfoResult&) const = default;
};

/// Every contract under its symbol (BTC-240628-60000-C), with its option information.
base::Outcome<SymbolInfoMap> to_unified_symbol_info(const SymbolInfoResult& result);

/// The three order records share their members; only the create answer lacks "source".
struct OrderResult {
    std::uint64_t order_id = 0;
    std::string symbol;
    double price = 0.0;
    double quantity = 0.0;
    std::string executed_qty;
    std::string fee;
    zv_core::OrderSide side = zv_core::OrderSide::Buy;
    zv_core::OrderType order_type = zv_core::OrderType::market();
    zv_core::TimeInForce time_in_force = zv_core::TimeInForce::GTC;
    bool reduce_only = false;
    bool post_only = false;
    std::uint64_t create_time = 0;
    std::uint64_t update_time = 0;
    std::string status;
    std::string avg_price;
    std::string client_order_id;
    std::string source;
    std::uint64_t price_scale = 0;
    std::uint64_t quantity_scale = 0;
    std::string option_side;
    std::string quote_asset;
    bool mmp = false;
    bool operator==(const OrderResult&) const = default;
};
struct CreateOrderResult : OrderResult {};
struct GetOrderResult : OrderResult {};
struct CancelOrderResult : OrderResult {};

struct PositionRisk {
    double entry_price = 0.0;
    std::string symbol;
    EventPositionSide position_side = EventPositionSide::Both;
    double quantity = 0.0;
    double reducible_qty = 0.0;
    double mark_value = 0.0;
    double ror = 0.0;
    double unrealized_profit = 0.0;
    double mark_price = 0.0;
    double strike_price = 0.0;
    double position_cost = 0.0;
    std::uint64_t expiry_date = 0;
    std::uint64_t price_scale = 0;
    std::uint64_t quantity_scale = 0;
    std::string option_side;
    std::string quote_asset;
    std::uint64_t time = 0;
};

/// A position in contracts: quantity = |quantity|, leverage 1, cross margin; "Symbol <s> not
/// found" for an unlisted contract.
base::Outcome<zv_core::UnifiedPosition> to_unified_position(const PositionRisk& position, zv_core::Exchange exchange,
                                                            const SymbolInfoMap& symbols);

}  // namespace zv_exchanges::binance::option::rest::models

namespace base::json {

namespace binance_option = zv_exchanges::binance::option::rest::models;

template <>
struct Codec<binance_option::ContractData> : RecordCodec<binance_option::ContractData> {
    using T = binance_option::ContractData;
    static constexpr std::string_view name = "ContractData";
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), binance_read::keyed("base_asset", "baseAsset", &T::base_asset),
        binance_read::keyed("quote_asset", "quoteAsset", &T::quote_asset), field("underlying", &T::underlying),
        binance_read::keyed("settle_asset", "settleAsset", &T::settle_asset));
};

template <>
struct Codec<binance_option::AssetsData> : RecordCodec<binance_option::AssetsData> {
    using T = binance_option::AssetsData;
    static constexpr std::string_view name = "AssetsData";
    static constexpr auto fields = std::make_tuple(field("id", &T::id), field("name", &T::name));
};

template <>
struct Codec<binance_option::SymbolData> : RecordCodec<binance_option::SymbolData> {
    using T = binance_option::SymbolData;
    static constexpr std::string_view name = "SymbolData";
    static constexpr auto fields = std::make_tuple(
        binance_read::keyed("contract_id", "contractId", &T::contract_id),
        binance_read::keyed("expiry_date", "expiryDate", &T::expiry_date), field("id", &T::id),
        field("symbol", &T::symbol), field("side", &T::side),
        binance_read::lenient("strike_price", "strikePrice", &T::strike_price), field("underlying", &T::underlying),
        field("unit", &T::unit), binance_read::lenient("maker_fee_rate", "makerFeeRate", &T::maker_fee_rate),
        binance_read::lenient("taker_fee_rate", "takerFeeRate", &T::taker_fee_rate),
        binance_read::lenient("min_qty", "minQty", &T::min_qty),
        binance_read::keyed("quote_asset", "quoteAsset", &T::quote_asset),
        binance_read::lenient("max_qty", "maxQty", &T::max_qty),
        binance_read::lenient("initial_margin", "initialMargin", &T::initial_margin),
        binance_read::lenient("maintenance_margin", "maintenanceMargin", &T::maintenance_margin),
        binance_read::lenient("min_initial_margin", "minInitialMargin", &T::min_initial_margin),
        binance_read::lenient("min_maintenance_margin", "minMaintenanceMargin", &T::min_maintenance_margin),
        binance_read::keyed("price_scale", "priceScale", &T::price_scale),
        binance_read::keyed("quantity_scale", "quantityScale", &T::quantity_scale),
        field("filters", &T::filters).read_with(&zv_exchanges::binance::read_linear_filters));
};

template <>
struct Codec<binance_option::SymbolInfoResult> : RecordCodec<binance_option::SymbolInfoResult> {
    using T = binance_option::SymbolInfoResult;
    static constexpr std::string_view name = "SymbolInfoResult";
    static constexpr auto fields = std::make_tuple(
        field("timezone", &T::timezone), binance_read::keyed("server_time", "serverTime", &T::server_time),
        binance_read::keyed("option_contracts", "optionContracts", &T::option_contracts),
        binance_read::keyed("option_assets", "optionAssets", &T::option_assets),
        binance_read::keyed("option_symbols", "optionSymbols", &T::option_symbols),
        binance_read::keyed("rate_limits", "rateLimits", &T::rate_limits));
};

/// The members of the open-order and cancel answers.
/// The members of the options order records up to the client id, and from the scales on; the
/// open and cancelled orders send "source" between the two.
template <class T>
constexpr auto option_order_head() {
    return std::make_tuple(
        binance_fields::order_id<T>(), field("symbol", &T::symbol), binance_fields::price<T>(),
        binance_read::lenient("quantity", &T::quantity),
        binance_read::keyed("executed_qty", "executedQty", &T::executed_qty), field("fee", &T::fee),
        field("side", &T::side), binance_fields::futures_order_type<T>(), binance_fields::time_in_force<T>(),
        binance_read::keyed("reduce_only", "reduceOnly", &T::reduce_only),
        binance_read::keyed("post_only", "postOnly", &T::post_only),
        binance_read::keyed("create_time", "createTime", &T::create_time),
        binance_read::keyed("update_time", "updateTime", &T::update_time), field("status", &T::status),
        binance_read::keyed("avg_price", "avgPrice", &T::avg_price), binance_fields::client_order_id<T>());
}
template <class T>
constexpr auto option_order_tail() {
    return std::make_tuple(binance_read::keyed("price_scale", "priceScale", &T::price_scale),
                           binance_read::keyed("quantity_scale", "quantityScale", &T::quantity_scale),
                           binance_read::keyed("option_side", "optionSide", &T::option_side),
                           binance_read::keyed("quote_asset", "quoteAsset", &T::quote_asset), field("mmp", &T::mmp));
}
template <class T>
constexpr auto option_order_fields() {
    return std::tuple_cat(option_order_head<T>(), std::make_tuple(field("source", &T::source)),
                          option_order_tail<T>());
}

/// The create answer has no "source": it is skipped on reading and writing.
template <>
struct Codec<binance_option::CreateOrderResult> : binance_read::OrderRecordCodec<binance_option::CreateOrderResult> {
    using T = binance_option::CreateOrderResult;
    static constexpr std::string_view name = "CreateOrderResult";
    static constexpr auto fields = std::tuple_cat(option_order_head<T>(), option_order_tail<T>());
};

template <>
struct Codec<binance_option::GetOrderResult> : binance_read::OrderRecordCodec<binance_option::GetOrderResult> {
    static constexpr std::string_view name = "GetOrderResult";
    static constexpr auto fields = option_order_fields<binance_option::GetOrderResult>();
};
template <>
struct Codec<binance_option::CancelOrderResult> : binance_read::OrderRecordCodec<binance_option::CancelOrderResult> {
    static constexpr std::string_view name = "CancelOrderResult";
    static constexpr auto fields = option_order_fields<binance_option::CancelOrderResult>();
};

template <>
struct Codec<binance_option::PositionRisk> : RecordCodec<binance_option::PositionRisk> {
    using T = binance_option::PositionRisk;
    static constexpr std::string_view name = "PositionRisk";
    static constexpr auto fields = std::make_tuple(
        field("entryPrice", &T::entry_price).read_with(binance_read::f64_text).write_with(binance_read::f64_as_text), field("symbol", &T::symbol),
        field("positionSide", &T::position_side).alias("side"),
        field("quantity", &T::quantity).read_with(binance_read::f64_text).write_with(binance_read::f64_as_text),
        field("reducibleQty", &T::reducible_qty).read_with(binance_read::f64_text).write_with(binance_read::f64_as_text),
        field("markValue", &T::mark_value).read_with(binance_read::f64_text).write_with(binance_read::f64_as_text),
        field("ror", &T::ror).read_with(binance_read::f64_text).write_with(binance_read::f64_as_text),
        field("unrealizedProfit", &T::unrealized_profit).alias("unrealizedPNL").read_with(binance_read::f64_text).write_with(binance_read::f64_as_text),
        field("markPrice", &T::mark_price).read_with(binance_read::f64_text).write_with(binance_read::f64_as_text),
        field("strikePrice", &T::strike_price).read_with(binance_read::f64_text).write_with(binance_read::f64_as_text),
        field("positionCost", &T::position_cost).read_with(binance_read::f64_text).write_with(binance_read::f64_as_text),
        field("expiryDate", &T::expiry_date), field("priceScale", &T::price_scale),
        field("quantityScale", &T::quantity_scale), field("optionSide", &T::option_side),
        field("quoteAsset", &T::quote_asset), field("time", &T::time));
};

}  // namespace base::json

namespace zv_exchanges::binance::option::rest::models {

/// SymbolData { symbol: "BTCUSDT", .. }: every field under its own name, filters in their debug text.
inline std::string debug_string(const SymbolData& symbol) { return base::json::debug_record(symbol); }

}  // namespace zv_exchanges::binance::option::rest::models
