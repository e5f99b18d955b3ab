#pragma once
// The latest update of a Binance futures order (USD-M, COIN-M) that its look-up by client id
// found (GET /fapi/v1/order or /dapi/v1/order by "origClientOrderId"), as the user-data stream
// would push it now: the record is put into the ORDER_TRADE_UPDATE event's terms and read by the
// stream's own conversion, so a looked-up update and a pushed one of the same state are the
// same update (quantities as the market counts them: COIN-M in contracts, as its stream does).
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/json/json.hpp"
#include "base/text/number.hpp"
#include "exchanges/binance/algo.hpp"
#include "exchanges/binance/models.hpp"
#include "exchanges/binance/rest_client.hpp"
#include "exchanges/binance/ws/order_updates.hpp"
#include "exchanges/shared/placement_fate.hpp"

namespace zv_exchanges::binance {

namespace detail {
inline double record_number(const std::optional<std::string>& text) {
    if (!text) return 0.0;
    return base::text::parse_f64(*text).value_or(0.0);
}
inline double record_number(const std::optional<double>& number) { return number.value_or(0.0); }
}  // namespace detail

/// The update of the plain order `found` holds (its orig the market's order record `Record` in
/// written form) on `pair`, as ws::to_unified_update reads the same state pushed. A stop found
/// in the algo service is refused, naming it; so is an order a triggered stop placed (its "origType" a stop's while its "type" is not) is refused: the
/// stream reports it under the stop's ids, which this record does not give.
template <class Record>
Result<zv_core::UnifiedOrderUpdate> futures_order_update(const zv_core::CurrencyPair& pair,
                                                         const placement_fate::Held<base::json::Value>& found,
                                                         zv_core::Exchange exchange) {
    // A stop is held by the algo service, whose record tells neither its trigger's state as its
    // ALGO_UPDATE pushes do nor the order it became: it is found, and said not to give an update.
    if (found.order.order_type && algo::is_conditional(*found.order.order_type))
        return base::fail(OperationError(fmt::format(
            "Binance stop {} is not looked up for its update: its algo record tells neither whether it "
            "triggered nor what its order did; its pushes do",
            found.order.exchange_order_id.value)));
    auto read = base::json::read<Record>(found.order.orig);
    if (!read) return base::fail(OperationError("Unable to read the order found: " + read.error().to_string()));
    const Record& record = *read;
    const std::string type = models::futures_order_type_text(record.order_type, record.side);
    if (record.orig_type && !record.orig_type->empty() && *record.orig_type != type) {
        auto original = models::read_futures_order_type(base::json::Value(*record.orig_type));
        if (original && algo::is_conditional(*original) && !algo::is_conditional(record.order_type))
            return base::fail(OperationError(fmt::format(
                "Binance order {} was placed by a triggered {} stop, whose updates are the stop's", record.order_id,
                *record.orig_type)));
    }
    ws::OrderEvent<ws::OrderTradeUpdate> event;
    event.event_type = "ORDER_TRADE_UPDATE";
    std::optional<std::int64_t> time = record.update_time;
    if (!time || *time <= 0) {
        if constexpr (requires { record.time.value(); })
            time = record.time;
    }
    event.transaction_time = time && *time > 0 ? static_cast<std::uint64_t>(*time) : 0;
    ws::OrderTradeUpdate& order = event.order;
    order.symbol = record.symbol;
    order.client_order_id = record.client_order_id;
    order.side = record.side;
    order.order_type = type;
    order.time_in_force = record.time_in_force;
    order.quantity = record.orig_qty;
    order.price = record.price;
    order.average_price = detail::record_number(record.avg_price);
    order.stop_price = record.stop_price.value_or("");
    order.status = record.status;
    order.order_id = record.order_id;
    order.filled = detail::record_number(record.executed_qty);
    order.trade_time = event.transaction_time;
    order.reduce_only = record.reduce_only.value_or(false);
    order.position_side = record.position_side.value_or("");
    order.original_type = record.orig_type.value_or("");
    order.close_position = record.close_position.value_or(false);
    zv_core::UnifiedSymbolInfo info;
    info.symbol = pair;
    info.exchange = exchange;
    const models::SymbolInfoMap symbols{{record.symbol, info}};
    auto update = ws::to_unified_update(event, symbols, exchange);
    if (!update) return base::fail(OperationError(update.error().message()));
    return std::move(*update);
}

}  // namespace zv_exchanges::binance
