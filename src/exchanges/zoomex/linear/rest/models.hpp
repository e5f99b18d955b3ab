#pragma once
// The Zoomex linear (USDT-margined perpetual) answer records: the created order, the listed
// order, the symbol list with its filters. Lenient numbers read from a number or a numeric
// text; created orders and symbol records are also written (the order for an order
// response's `orig`, the symbol list for the shared cache).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "exchanges/shared/json_fields.hpp"
#include "exchanges/zoomex/models.hpp"
#include "zv_core/domain/exchanges/order_enums.hpp"
#include "zv_core/domain/exchanges/symbol_info.hpp"
#include "zv_core/utils/deserializer.hpp"

namespace zv_exchanges::zoomex::linear::rest::models {

using zoomex::CancelOrderResult;
using zoomex::GetBalanceResult;
using zoomex::LeverageFilter;

struct CreateOrderResult : OrderHead {
    double last_exec_price = 0.0;
    double cumulative_executed_quantity = 0.0;
    double cumulative_executed_value = 0.0;
    double cumulative_executed_fee = 0.0;
    bool reduce_only = false;
    bool close_on_trigger = false;
    std::string order_link_id;
    std::string created_time;
    std::string updated_time;
    double take_profit = 0.0;
    double stop_loss = 0.0;
    zv_core::TriggerByType tp_trigger_by = zv_core::TriggerByType::UNKNOWN;
    zv_core::TriggerByType sl_trigger_by = zv_core::TriggerByType::UNKNOWN;
    std::uint8_t position_idx = 0;
    bool operator==(const CreateOrderResult&) const = default;
};

/// One open order of the list.
struct GetOrderResultData : OrderHead {
    double last_exec_price = 0.0;
    double cum_exec_qty = 0.0;
    double cum_exec_value = 0.0;
    double cum_exec_fee = 0.0;
    bool reduce_only = false;
    bool close_on_trigger = false;
    std::string order_link_id;
    std::string created_time;
    std::string updated_time;
    double take_profit = 0.0;
    double stop_loss = 0.0;
    std::optional<zv_core::TriggerByType> tp_trigger_by;
    std::optional<zv_core::TriggerByType> sl_trigger_by;
    bool operator==(const GetOrderResultData&) const = default;
};

using GetOrderResult = zoomex::GetOrderResult<GetOrderResultData>;

using PriceFilter = PriceFilterRecord<double>;
using LotSizeFilter = LotSizeFilterRecord<double>;
using SymbolInfoResult = SymbolRecord<double>;

using SymbolList = std::vector<SymbolInfoResult>;
using SymbolInfoMap = std::map<std::string, zv_core::UnifiedSymbolInfo>;

/// Name to unified record (a later name replaces an earlier one): precisions from the tick
/// size and the minimum quantity, no quantity or amount bound beyond a minimum amount of 1.
/// A symbol whose figures give no precision (a non-finite tick size) is left out with a warning.
inline SymbolInfoMap to_unified_symbol_info(const SymbolList& symbols) {
    return zoomex::to_unified_symbol_info(symbols, zv_core::Exchange::ZoomexLinear);
}

}  // namespace zv_exchanges::zoomex::linear::rest::models

template <>
struct base::json::Codec<zv_exchanges::zoomex::linear::rest::models::CreateOrderResult>
    : base::json::RecordCodec<zv_exchanges::zoomex::linear::rest::models::CreateOrderResult> {
    using T = zv_exchanges::zoomex::linear::rest::models::CreateOrderResult;
    static constexpr std::string_view name = "CreateOrderResult";
    static constexpr auto fields = std::tuple_cat(
        std::make_tuple(zv_exchanges::json_fields::lenient_u64("user_id", &T::user_id)),
        zv_exchanges::zoomex::order_fields::head<T>(),
        std::make_tuple(zv_exchanges::json_fields::lenient_f64("last_exec_price", &T::last_exec_price)),
        zv_exchanges::zoomex::order_fields::executed_totals<T>(),
        std::make_tuple(base::json::field("reduce_only", &T::reduce_only),
                        base::json::field("close_on_trigger", &T::close_on_trigger),
                        base::json::field("order_link_id", &T::order_link_id),
                        base::json::field("created_time", &T::created_time),
                        base::json::field("updated_time", &T::updated_time)),
        zv_exchanges::zoomex::order_fields::protection<T>(),
        std::make_tuple(base::json::field("position_idx", &T::position_idx)));
};

template <>
struct base::json::Codec<zv_exchanges::zoomex::linear::rest::models::GetOrderResultData>
    : base::json::RecordCodec<zv_exchanges::zoomex::linear::rest::models::GetOrderResultData> {
    using T = zv_exchanges::zoomex::linear::rest::models::GetOrderResultData;
    static constexpr std::string_view name = "GetOrderResultData";
    static constexpr auto fields = std::tuple_cat(
        std::make_tuple(base::json::field("user_id", &T::user_id)
                            .read_with(&zv_core::utils::deserializer::deserialize_string_or_u64)),
        zv_exchanges::zoomex::order_fields::head<T>(),
        std::make_tuple(base::json::field("last_exec_price", &T::last_exec_price),
                        base::json::field("cum_exec_qty", &T::cum_exec_qty),
                        base::json::field("cum_exec_value", &T::cum_exec_value),
                        base::json::field("cum_exec_fee", &T::cum_exec_fee),
                        base::json::field("reduce_only", &T::reduce_only),
                        base::json::field("close_on_trigger", &T::close_on_trigger),
                        base::json::field("order_link_id", &T::order_link_id),
                        base::json::field("created_time", &T::created_time),
                        base::json::field("updated_time", &T::updated_time)),
        zv_exchanges::zoomex::order_fields::protection<T>());
};
