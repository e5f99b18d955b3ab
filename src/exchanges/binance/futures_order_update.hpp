#pragma once
// The latest update of a Binance futures order (USD-M, COIN-M) that its look-up by client id
// found (GET /fapi/v1/order or /dapi/v1/order by "origClientOrderId"), as the user-data stream
// would push it now: the record is put into the ORDER_TRADE_UPDATE event's terms and read by the
// stream's own conversion, so a looked-up update and a pushed one of the same state are the
// same update (quantities as the market counts them: COIN-M in contracts, as its stream does).
// A stop is looked up in the algo service (GET <prefix>/algoOrder by "clientAlgoId"), and once
// triggered, the order it placed by its id ("actualOrderId"), read under the stop's ids.
#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "base/json/json.hpp"
#include "base/text/number.hpp"
#include "exchanges/binance/algo.hpp"
#include "exchanges/binance/models.hpp"
#include "exchanges/binance/rest_client.hpp"
#include "exchanges/binance/ws/order_updates.hpp"
#include "exchanges/shared/placement_fate.hpp"
#include "exchanges/shared/triggered_links.hpp"

namespace zv_exchanges::binance {

namespace detail {
inline double record_number(const std::optional<std::string>& text) {
    if (!text) return 0.0;
    return base::text::parse_f64(*text).value_or(0.0);
}
inline double record_number(const std::optional<double>& number) { return number.value_or(0.0); }
inline zv_core::UnifiedSymbolInfo symbol_info(const zv_core::CurrencyPair& pair, zv_core::Exchange exchange) {
    zv_core::UnifiedSymbolInfo info;
    info.symbol = pair;
    info.exchange = exchange;
    return info;
}
}  // namespace detail

/// The update of the order `record` (the market's order record `Record`) on `pair`, as
/// ws::to_unified_update reads the same state pushed in an ORDER_TRADE_UPDATE.
template <class Record>
Result<zv_core::UnifiedOrderUpdate> record_update(const zv_core::CurrencyPair& pair, const Record& record,
                                                  zv_core::Exchange exchange) {
    const std::string type = models::futures_order_type_text(record.order_type, record.side);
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
    const models::SymbolInfoMap symbols{{record.symbol, detail::symbol_info(pair, exchange)}};
    auto update = ws::to_unified_update(event, symbols, exchange);
    if (!update) return base::fail(OperationError(update.error().message()));
    return std::move(*update);
}

/// The update of the algo service's record `stop` on `pair`, as ws::to_unified_update reads the
/// same state pushed in an ALGO_UPDATE (no fill: the service's record gives none).
inline Result<zv_core::UnifiedOrderUpdate> algo_record_update(const zv_core::CurrencyPair& pair,
                                                              const algo::AlgoOrder& stop, zv_core::Exchange exchange) {
    ws::OrderEvent<ws::AlgoUpdate> event;
    event.event_type = "ALGO_UPDATE";
    event.transaction_time = stop.update_time > 0 ? stop.update_time : stop.create_time;
    ws::AlgoUpdate& order = event.order;
    order.client_algo_id = stop.client_algo_id;
    order.algo_id = stop.algo_id;
    order.order_type = stop.order_type_text;
    order.symbol = stop.symbol;
    order.side = stop.side;
    order.position_side = stop.position_side;
    order.time_in_force = stop.time_in_force;
    order.quantity = stop.quantity;
    order.algo_status = stop.algo_status;
    order.trigger_price = stop.trigger_price;
    order.price = stop.price;
    order.reduce_only = stop.reduce_only;
    order.close_position = stop.close_position;
    order.actual_order_id = stop.actual_order_id;
    const models::SymbolInfoMap symbols{{stop.symbol, detail::symbol_info(pair, exchange)}};
    auto update = ws::to_unified_update(event, symbols, exchange);
    if (!update) return base::fail(OperationError(update.error().message()));
    return std::move(*update);
}

/// The update of the plain order `found` holds (its orig the market's order record `Record` in
/// written form) on `pair`, as ws::to_unified_update reads the same state pushed. An order a
/// triggered stop placed (its "origType" a stop's while its "type" is not) is refused: the
/// stream reports it under the stop's ids, which this record does not give, and the stop's own
/// look-up reads it (below).
template <class Record>
Result<zv_core::UnifiedOrderUpdate> futures_order_update(const zv_core::CurrencyPair& pair,
                                                         const placement_fate::Held<base::json::Value>& found,
                                                         zv_core::Exchange exchange) {
    auto read = base::json::read<Record>(found.order.orig);
    if (!read) return base::fail(OperationError("Unable to read the order found: " + read.error().to_string()));
    const Record& record = *read;
    if (const auto stop_type = algo::placing_stop_type(record))
        return base::fail(OperationError(fmt::format(
            "Binance order {} was placed by a triggered {} stop, whose updates are the stop's", record.order_id,
            *stop_type)));
    return record_update(pair, record, exchange);
}

/// The update of the order `found` holds on `pair`, as the user-data stream pushes the same
/// state. A plain order's as above. A stop's as the stream reports it: its own state (waiting,
/// triggered, cancelled, expired, rejected) until it names the order it placed, and from then on
/// that order's, under the stop's ids and order type, as the stream links it. A stop that
/// finished is refused, naming it, while the order it placed is not found: its fill is in that
/// order alone.
template <class Record>
Result<zv_core::UnifiedOrderUpdate> futures_order_update(const zv_core::CurrencyPair& pair,
                                                         const algo::HeldForUpdate<Record>& found,
                                                         zv_core::Exchange exchange) {
    if (const auto* plain = std::get_if<placement_fate::Held<base::json::Value>>(&found))
        return futures_order_update<Record>(pair, *plain, exchange);
    const auto& held = std::get<algo::HeldStop<Record>>(found);
    auto own = algo_record_update(pair, held.stop, exchange);
    if (!own) return own;
    if (held.placed) {
        auto placed = record_update(pair, *held.placed, exchange);
        if (!placed) return placed;
        const TriggeredLinks::Stop stop{std::to_string(held.stop.algo_id), held.stop.client_algo_id, own->order_type};
        return TriggeredLinks::under_stop(std::move(*placed), stop);
    }
    if (held.stop.algo_status == "FINISHED")
        return base::fail(OperationError(fmt::format(
            "Binance stop {} has finished, and the order it placed{} is not found: what it filled is not known",
            held.stop.algo_id,
            models::named_order_id(held.stop.actual_order_id) ? " (" + held.stop.actual_order_id + ")" : "")));
    return own;
}

}  // namespace zv_exchanges::binance
