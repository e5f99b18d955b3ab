#pragma once
// The records of Bybit's copy-trading contract API (v3 paths): its answer envelope, its symbol
// list, its order, position and wallet records, and their conversions into the unified ones.
// They are separate from the v5 records of the same names, whose members differ. Every key is
// required unless said otherwise; numbers read leniently as the member says.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "base/json/json.hpp"
#include "exchanges/bybit/models.hpp"
#include "zv_core/domain/exchanges/order_enums.hpp"
#include "zv_core/domain/exchanges/orders.hpp"
#include "zv_core/domain/exchanges/records.hpp"
#include "zv_core/domain/exchanges/symbol_info.hpp"
#include "zv_core/utils/deserializer.hpp"

namespace zv_exchanges::bybit::copy_trade::rest::models {

/// The envelope of every copy-trading answer.
template <class T>
struct Response {
    std::int32_t ret_code = 0;
    std::string ret_msg;
    T result{};
    std::optional<std::map<std::string, base::json::Value>> ret_ext_info;
    std::optional<std::uint64_t> time;
};

// ---- symbol list -------------------------------------------------------------------------------

struct GetLinearLeverageFilter {
    double min_leverage = 0.0;
    double max_leverage = 0.0;
    std::string debug(bool pretty = false) const;
    bool operator==(const GetLinearLeverageFilter&) const = default;
};
/// The v5 price filter: the same keys and reading.
using bybit::models::GetLinearPriceFilter;
struct GetLinearLotSizeFilter {
    double max_order_qty = 0.0;
    double min_order_qty = 0.0;
    double qty_step = 0.0;
    std::string debug(bool pretty = false) const;
    bool operator==(const GetLinearLotSizeFilter&) const = default;
};
struct GetFuturesSymbolData {
    std::string symbol;
    std::string base_currency;
    std::string quote_currency;
    double price_scale = 0.0;
    std::string taker_fee;
    std::string maker_fee;
    GetLinearLeverageFilter leverage_filter;
    GetLinearPriceFilter price_filter;
    GetLinearLotSizeFilter lot_size_filter;
    std::string funding_interval;
    std::string debug(bool pretty = false) const;
    bool operator==(const GetFuturesSymbolData&) const = default;
};
struct GetFuturesSymbolResult {
    std::vector<GetFuturesSymbolData> list;
    bool operator==(const GetFuturesSymbolResult&) const = default;
};

// ---- orders ------------------------------------------------------------------------------------

struct CreateOrderResult {
    std::string order_id;
    std::string order_link_id;
    std::string debug(bool pretty = false) const;
    bool operator==(const CreateOrderResult&) const = default;
};
struct CloseOrderResult {
    std::string order_id;
    std::string order_link_id;
    std::string debug(bool pretty = false) const;
    bool operator==(const CloseOrderResult&) const = default;
};
struct CancelOrderResult {
    std::string order_id;
    std::string order_link_id;
    std::string debug(bool pretty = false) const;
    bool operator==(const CancelOrderResult&) const = default;
};

struct GetOrderData {
    std::string order_id;
    std::string order_link_id;
    std::string symbol;
    double price = 0.0;
    double qty = 0.0;
    std::string side;
    bool is_isolated = false;
    std::optional<std::string> leverage;
    std::optional<double> leaves_qty;
    std::optional<double> leaves_value;
    std::optional<double> cum_exec_value;
    std::optional<double> cum_exec_fee;
    zv_core::TimeInForce time_in_force = zv_core::TimeInForce::GTC;
    std::string copy_trade_order_status;
    std::optional<double> take_profit;
    std::optional<double> stop_loss;
    std::string tp_trigger_by;
    std::string sl_trigger_by;
    std::uint64_t created_time = 0;
    std::uint64_t updated_time = 0;
    std::string debug(bool pretty = false) const;
    bool operator==(const GetOrderData&) const = default;
};
struct GetOrderResult {
    std::vector<GetOrderData> list;
    std::string debug(bool pretty = false) const;
    bool operator==(const GetOrderResult&) const = default;
};

/// Every open order of one answer keeps the whole answer, shared rather than copied into each.
using SharedOrderList = std::shared_ptr<const GetOrderResult>;

// ---- positions and wallet ----------------------------------------------------------------------

struct PositionInfo {
    std::uint64_t position_index = 0;
    double position_value = 0.0;
    std::string symbol;
    std::string side;
    double size = 0.0;
    double mark_price = 0.0;
    double entry_price = 0.0;
    std::optional<double> leverage;
    bool is_isolated = false;
    std::optional<double> position_margin;
    std::optional<double> occ_closing_fee;
    double occ_funding_fee = 0.0;
    double free_qty = 0.0;
    double cum_realised_pnl = 0.0;
    std::uint64_t created_time = 0;
    std::uint64_t updated_time = 0;
    std::optional<double> liquidation_price;
    std::optional<double> bankruptcy_price;
};
struct GetPositionResult {
    std::vector<PositionInfo> list;
};
struct GetBalanceResult {
    double available_balance = 0.0;
    std::optional<double> used_margin;
    std::optional<double> order_margin;
    std::optional<double> position_margin;
    std::optional<double> wallet_balance;
    std::optional<double> realised_pnl;
    std::optional<double> unrealised_pnl;
    std::optional<double> cum_realised_pnl;
    std::optional<double> equity;
    std::string coin;
};

// ---- conversions -------------------------------------------------------------------------------

using SymbolInfoMap = std::map<std::string, zv_core::UnifiedSymbolInfo>;

/// One entry per symbol, keyed by the exchange's symbol; the entries name BybitLinear.
base::Outcome<SymbolInfoMap> to_unified_symbol_info(const GetFuturesSymbolResult& result);

/// One order per entry; "Unknown order side: <side>" for a side other than buy or sell in any
/// letter case. The orders name BybitLinear.
base::Outcome<std::vector<zv_core::UnifiedOrder<SharedOrderList>>> to_unified_open_orders(GetOrderResult result);

/// "invalid position index: <n>" for a side that does not fit its index, "cannot find symbol
/// info for symbol: <symbol>" for an unknown symbol.
base::Outcome<zv_core::UnifiedPosition> to_unified_position(const PositionInfo& position, const SymbolInfoMap& symbols,
                                                            zv_core::Exchange exchange);

/// The one balance of the copy-trading wallet.
zv_core::UnifiedBalance to_unified_wallet_balance(const GetBalanceResult& result, zv_core::Exchange exchange);

}  // namespace zv_exchanges::bybit::copy_trade::rest::models

// ---- codecs ------------------------------------------------------------------------------------

namespace base::json {

namespace copy_models = zv_exchanges::bybit::copy_trade::rest::models;
namespace copy_read = zv_core::utils::deserializer;

template <class R>
struct Codec<copy_models::Response<R>> : RecordCodec<copy_models::Response<R>> {
    using T = copy_models::Response<R>;
    static constexpr std::string_view name = "Response";
    static constexpr auto fields =
        std::make_tuple(field("retCode", &T::ret_code), field("retMsg", &T::ret_msg), field("result", &T::result),
                        field("retExtInfo", &T::ret_ext_info), field("time", &T::time));
};

// Symbol-list numbers read leniently and are written back as texts, so a stored list reads back
// the same.

template <>
struct Codec<copy_models::GetLinearLeverageFilter> : RecordCodec<copy_models::GetLinearLeverageFilter> {
    using T = copy_models::GetLinearLeverageFilter;
    static constexpr std::string_view name = "GetLinearLeverageFilter";
    static constexpr auto fields =
        std::make_tuple(bybit_read::number_as_text("minLeverage", &T::min_leverage),
                        bybit_read::number_as_text("maxLeverage", &T::max_leverage));
};
template <>
struct Codec<copy_models::GetLinearLotSizeFilter> : RecordCodec<copy_models::GetLinearLotSizeFilter> {
    using T = copy_models::GetLinearLotSizeFilter;
    static constexpr std::string_view name = "GetLinearLotSizeFilter";
    static constexpr auto fields =
        std::make_tuple(bybit_read::number_as_text("maxOrderQty", &T::max_order_qty),
                        bybit_read::number_as_text("minOrderQty", &T::min_order_qty),
                        bybit_read::number_as_text("qtyStep", &T::qty_step));
};
template <>
struct Codec<copy_models::GetFuturesSymbolData> : RecordCodec<copy_models::GetFuturesSymbolData> {
    using T = copy_models::GetFuturesSymbolData;
    static constexpr std::string_view name = "GetFuturesSymbolData";
    static constexpr auto fields =
        std::make_tuple(field("symbol", &T::symbol), field("baseCurrency", &T::base_currency),
                        field("quoteCurrency", &T::quote_currency),
                        bybit_read::number_as_text("priceScale", &T::price_scale),
                        field("takerFee", &T::taker_fee), field("makerFee", &T::maker_fee),
                        field("leverageFilter", &T::leverage_filter), field("priceFilter", &T::price_filter),
                        field("lotSizeFilter", &T::lot_size_filter), field("fundingInterval", &T::funding_interval));
};
template <>
struct Codec<copy_models::GetFuturesSymbolResult> : ListCodec<copy_models::GetFuturesSymbolResult> {
    static constexpr std::string_view name = "GetFuturesSymbolResult";
};
template <>
struct Codec<copy_models::CreateOrderResult> : OrderIdsCodec<copy_models::CreateOrderResult> {
    static constexpr std::string_view name = "CreateOrderResult";
};
template <>
struct Codec<copy_models::CloseOrderResult> : OrderIdsCodec<copy_models::CloseOrderResult> {
    static constexpr std::string_view name = "CloseOrderResult";
};
template <>
struct Codec<copy_models::CancelOrderResult> : OrderIdsCodec<copy_models::CancelOrderResult> {
    static constexpr std::string_view name = "CancelOrderResult";
};

template <>
struct Codec<copy_models::GetOrderData> : RecordCodec<copy_models::GetOrderData> {
    using T = copy_models::GetOrderData;
    static constexpr std::string_view name = "GetOrderData";
    static constexpr auto fields = std::make_tuple(
        field("orderId", &T::order_id), field("orderLinkId", &T::order_link_id), field("symbol", &T::symbol),
        field("price", &T::price).read_with(&copy_read::deserialize_string_or_float),
        field("qty", &T::qty).read_with(&copy_read::deserialize_string_or_float), field("side", &T::side),
        field("isIsolated", &T::is_isolated),
        field("leverage", &T::leverage).read_with(&copy_read::deserialize_optional_nonempty_string).write_with(&copy_read::serialize_optional_nonempty_string),
        field("leavesQty", &T::leaves_qty).read_with(&copy_read::deserialize_optional_f64_from_string).write_with(&copy_read::serialize_optional_f64_as_text),
        field("leavesValue", &T::leaves_value).read_with(&copy_read::deserialize_optional_f64_from_string).write_with(&copy_read::serialize_optional_f64_as_text),
        field("cumExecValue", &T::cum_exec_value).read_with(&copy_read::deserialize_optional_f64_from_string).write_with(&copy_read::serialize_optional_f64_as_text),
        field("cumExecFee", &T::cum_exec_fee).read_with(&copy_read::deserialize_optional_f64_from_string).write_with(&copy_read::serialize_optional_f64_as_text),
        field("timeInForce", &T::time_in_force), field("copyTradeOrderStatus", &T::copy_trade_order_status),
        // Bybit's own example order leaves these four out, though its table lists them: absent, an
        // order has none.
        field("takeProfit", &T::take_profit).read_with(&copy_read::deserialize_optional_f64_from_string).write_with(&copy_read::serialize_optional_f64_as_text).defaulted(),
        field("stopLoss", &T::stop_loss).read_with(&copy_read::deserialize_optional_f64_from_string).write_with(&copy_read::serialize_optional_f64_as_text).defaulted(),
        field("tpTriggerBy", &T::tp_trigger_by).defaulted(), field("slTriggerBy", &T::sl_trigger_by).defaulted(),
        field("createdTime", &T::created_time).read_with(&copy_read::deserialize_string_or_u64),
        field("updatedTime", &T::updated_time).read_with(&copy_read::deserialize_string_or_u64));
};
template <>
struct Codec<copy_models::GetOrderResult> : ListCodec<copy_models::GetOrderResult> {
    static constexpr std::string_view name = "GetOrderResult";
};

template <>
struct Codec<copy_models::PositionInfo> : RecordCodec<copy_models::PositionInfo> {
    using T = copy_models::PositionInfo;
    static constexpr std::string_view name = "PositionInfo";
    static constexpr auto fields = std::make_tuple(
        field("positionIndex", &T::position_index)
            .alias("positionIdx")
            .read_with(&copy_read::deserialize_string_or_u64),
        field("positionValue", &T::position_value).read_with(&copy_read::deserialize_f64_from_string).write_with(&copy_read::serialize_f64_as_string),
        field("symbol", &T::symbol), field("side", &T::side),
        field("size", &T::size).read_with(&copy_read::deserialize_f64_from_string).write_with(&copy_read::serialize_f64_as_string),
        field("markPrice", &T::mark_price).read_with(&copy_read::deserialize_f64_from_string).write_with(&copy_read::serialize_f64_as_string),
        field("entryPrice", &T::entry_price).read_with(&copy_read::deserialize_f64_from_string).write_with(&copy_read::serialize_f64_as_string),
        field("leverage", &T::leverage).read_with(&copy_read::deserialize_optional_f64_from_string).write_with(&copy_read::serialize_optional_f64_as_text),
        field("isIsolated", &T::is_isolated),
        field("positionMargin", &T::position_margin).read_with(&copy_read::deserialize_optional_f64_from_string).write_with(&copy_read::serialize_optional_f64_as_text),
        field("occClosingFee", &T::occ_closing_fee).read_with(&copy_read::deserialize_optional_f64_from_string).write_with(&copy_read::serialize_optional_f64_as_text),
        field("occFundingFee", &T::occ_funding_fee).read_with(&copy_read::deserialize_f64_from_string).write_with(&copy_read::serialize_f64_as_string),
        field("freeQty", &T::free_qty).read_with(&copy_read::deserialize_f64_from_string).write_with(&copy_read::serialize_f64_as_string),
        field("cumRealisedPnl", &T::cum_realised_pnl).read_with(&copy_read::deserialize_f64_from_string).write_with(&copy_read::serialize_f64_as_string),
        field("createdTime", &T::created_time).read_with(&copy_read::deserialize_u64_from_string).write_with(&copy_read::serialize_u64_as_string),
        field("updatedTime", &T::updated_time).read_with(&copy_read::deserialize_u64_from_string).write_with(&copy_read::serialize_u64_as_string),
        field("liquidationPrice", &T::liquidation_price)
            .alias("liqPrice")
            .read_with(&copy_read::deserialize_optional_f64_from_string).write_with(&copy_read::serialize_optional_f64_as_text),
        field("bankruptcyPrice", &T::bankruptcy_price)
            .alias("bustPrice")
            .read_with(&copy_read::deserialize_optional_f64_from_string).write_with(&copy_read::serialize_optional_f64_as_text));
};
template <>
struct Codec<copy_models::GetPositionResult> : ListCodec<copy_models::GetPositionResult> {
    static constexpr std::string_view name = "GetPositionResult";
};
template <>
struct Codec<copy_models::GetBalanceResult> : RecordCodec<copy_models::GetBalanceResult> {
    using T = copy_models::GetBalanceResult;
    static constexpr std::string_view name = "GetBalanceResult";
    static constexpr auto fields = std::make_tuple(
        field("availableBalance", &T::available_balance).read_with(&copy_read::deserialize_string_or_float),
        field("usedMargin", &T::used_margin).read_with(&copy_read::deserialize_optional_string_or_float),
        field("orderMargin", &T::order_margin).read_with(&copy_read::deserialize_optional_string_or_float),
        field("positionMargin", &T::position_margin).read_with(&copy_read::deserialize_optional_string_or_float),
        field("walletBalance", &T::wallet_balance).read_with(&copy_read::deserialize_optional_string_or_float),
        field("realisedPnl", &T::realised_pnl).read_with(&copy_read::deserialize_optional_string_or_float),
        field("unrealisedPnl", &T::unrealised_pnl).read_with(&copy_read::deserialize_optional_string_or_float),
        field("cumRealisedPnl", &T::cum_realised_pnl).read_with(&copy_read::deserialize_optional_string_or_float),
        field("equity", &T::equity).read_with(&copy_read::deserialize_optional_string_or_float),
        field("coin", &T::coin));
};

}  // namespace base::json
