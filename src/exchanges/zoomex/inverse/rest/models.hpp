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
#include "exchanges/shared/json_fields.hpp"
#include "exchanges/zoomex/models.hpp"
#include "zv_core/domain/exchanges/currency_pair.hpp"
#include "zv_core/domain/exchanges/order_enums.hpp"
#include "zv_core/domain/exchanges/symbol_info.hpp"

namespace zv_exchanges::zoomex::inverse::rest::models {

using zoomex::CancelOrderResult;
using zoomex::GetBalanceResult;
using zoomex::LeverageFilter;

struct CreateOrderResult : OrderHead {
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

struct GetOrderResultData : OrderHead {
    double leaves_quantity = 0.0;
    std::string leaves_value;
    double cumulative_executed_quantity = 0.0;
    double cumulative_executed_value = 0.0;
    double cumulative_executed_fee = 0.0;
    std::string reject_reason;
    std::string order_link_id;
    std::string created_at;
    /// When it last changed ("updated_at", "Update time", RFC 3339 as "2022-06-20T06:56:22.075Z").
    std::string updated_at;
    double take_profit = 0.0;
    double stop_loss = 0.0;
    zv_core::TriggerByType tp_trigger_by = zv_core::TriggerByType::UNKNOWN;
    zv_core::TriggerByType sl_trigger_by = zv_core::TriggerByType::UNKNOWN;
    bool operator==(const GetOrderResultData&) const = default;
};

using GetOrderResult = zoomex::GetOrderResult<GetOrderResultData>;

/// Prices as the exchange writes them (texts).
using PriceFilter = PriceFilterRecord<std::string>;
using LotSizeFilter = LotSizeFilterRecord<std::string>;
using SymbolInfoResult = SymbolRecord<std::string>;

using SymbolList = std::vector<SymbolInfoResult>;
using SymbolInfoMap = std::map<std::string, zv_core::UnifiedSymbolInfo>;

/// Name to unified record, as the linear market converts its list, with exchange ZoomexInverse;
/// a symbol whose tick size or minimum quantity gives no precision is left out with a warning.
inline SymbolInfoMap to_unified_symbol_info(const SymbolList& symbols) {
    return zoomex::to_unified_symbol_info(symbols, zv_core::Exchange::ZoomexInverse);
}

}  // namespace zv_exchanges::zoomex::inverse::rest::models

template <>
struct base::json::Codec<zv_exchanges::zoomex::inverse::rest::models::CreateOrderResult>
    : base::json::RecordCodec<zv_exchanges::zoomex::inverse::rest::models::CreateOrderResult> {
    using T = zv_exchanges::zoomex::inverse::rest::models::CreateOrderResult;
    static constexpr std::string_view name = "CreateOrderResult";
    static constexpr auto fields = std::tuple_cat(
        std::make_tuple(zv_exchanges::json_fields::lenient_u64("user_id", &T::user_id)),
        zv_exchanges::zoomex::order_fields::head<T>(),
        std::make_tuple(
            zv_exchanges::json_fields::lenient_u64("last_exec_time", &T::last_exec_time),
            zv_exchanges::json_fields::lenient_f64("last_exec_price", &T::last_exec_price),
            zv_exchanges::json_fields::lenient_f64("leaves_quantity", &T::leaves_quantity).alias("leaves_qty")),
        zv_exchanges::zoomex::order_fields::executed_totals<T>(),
        std::make_tuple(base::json::field("reject_reason", &T::reject_reason),
                        base::json::field("order_link_id", &T::order_link_id),
                        base::json::field("created_at", &T::created_at),
                        base::json::field("updated_at", &T::updated_at)),
        zv_exchanges::zoomex::order_fields::protection<T>());
};

template <>
struct base::json::Codec<zv_exchanges::zoomex::inverse::rest::models::GetOrderResultData>
    : base::json::RecordCodec<zv_exchanges::zoomex::inverse::rest::models::GetOrderResultData> {
    using T = zv_exchanges::zoomex::inverse::rest::models::GetOrderResultData;
    static constexpr std::string_view name = "GetOrderResultData";
    static constexpr auto fields = std::tuple_cat(
        std::make_tuple(zv_exchanges::json_fields::lenient_u64("user_id", &T::user_id)),
        zv_exchanges::zoomex::order_fields::head<T>(),
        std::make_tuple(
            zv_exchanges::json_fields::lenient_f64("leaves_quantity", &T::leaves_quantity).alias("leaves_qty"),
            base::json::field("leaves_value", &T::leaves_value)),
        zv_exchanges::zoomex::order_fields::executed_totals<T>(),
        std::make_tuple(base::json::field("reject_reason", &T::reject_reason),
                        base::json::field("order_link_id", &T::order_link_id),
                        base::json::field("created_at", &T::created_at),
                        base::json::field("updated_at", &T::updated_at).defaulted()),
        zv_exchanges::zoomex::order_fields::protection<T>());
};
