#pragma once
// The latest update of an order a look-up by client id found, made of the order as the look-up
// read it (its ids, side, kind, price, quantity, reduce-only flag) and of its progress as the
// market's record says it (its status and how much of it filled), for a market whose records
// are read by its look-up alone: one form for every such market, so that an order looked up
// reads as the same order its placement, list and pushes give.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/result.hpp"
#include "base/json/json.hpp"
#include "base/time.hpp"
#include "zv_core/utils/deserializer.hpp"
#include "exchanges/connector/error.hpp"
#include "exchanges/shared/placement_fate.hpp"
#include "zv_core/domain/exchanges/records.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"

namespace zv_exchanges::placement_fate {

/// What a market's record says of an order's progress: its status and how much of it filled, in
/// the unit of the order's quantity.
struct Progress {
    zv_core::OrderStatus status = zv_core::OrderStatus::Created;
    double filled = 0.0;
};

/// The member `key` of the JSON record `record` as a number, written as one or as its text; none
/// when the record has no such member or it is neither.
inline std::optional<double> record_number(const base::json::Value& record, std::string_view key) {
    const base::json::Value* member = record.is_object() ? record.find(key) : nullptr;
    if (member == nullptr) return std::nullopt;
    auto read = zv_core::utils::deserializer::deserialize_optional_string_or_float(*member);
    if (!read) return std::nullopt;
    return *read;
}

/// The member `key` of the JSON record `record` as text (a number written as its text); empty
/// when the record has no such member.
inline std::string record_text(const base::json::Value& record, std::string_view key) {
    const base::json::Value* member = record.is_object() ? record.find(key) : nullptr;
    if (member == nullptr || member->is_null()) return {};
    return member->is_string() ? member->string() : base::json::write(*member);
}

/// The status of an order that is no longer open and was not filled whole: cancelled, or
/// cancelled once partly filled, as the filled part says.
inline zv_core::OrderStatus cancelled_status(double filled) {
    return filled > 0 ? zv_core::OrderStatus::PartiallyFilledCancelled : zv_core::OrderStatus::Cancelled;
}

/// The status of an order still open with `filled` of it filled.
inline zv_core::OrderStatus open_status(double filled) {
    return filled > 0 ? zv_core::OrderStatus::PartiallyFilled : zv_core::OrderStatus::Created;
}

/// The part of `quantity` filled when a record counts `done` of `whole` in its own unit
/// (contracts, lots): the same share of the order's quantity, so that the fill is in the unit of
/// the quantity whatever the record counts in. None when the record's whole is not a positive
/// number or its part is not within it (below nothing, or more than the whole).
inline std::optional<double> share_of(double quantity, double done, double whole) {
    if (!std::isfinite(done) || !std::isfinite(whole) || !(whole > 0) || done < 0) return std::nullopt;
    if (done > whole * (1 + 1e-9)) return std::nullopt;
    if (done >= whole) return quantity;
    return quantity * done / whole;
}

/// The update of `found`, an order of `exchange` on `pair` a look-up by client id found, at
/// `progress`, dated by its creation where the record gave it. Fails naming what the record does
/// not say (its side, kind or quantity): an order looked up is given whole, or not at all. A
/// market buy sized in the quote coin gives no base quantity before it ends.
template <class Orig>
ConnectorResult<zv_core::UnifiedOrderUpdate> update_of_found(zv_core::Exchange exchange,
                                                                        const zv_core::CurrencyPair& pair,
                                                                        const Held<Orig>& found, Progress progress) {
    const zv_core::UnifiedOrder<Orig>& order = found.order;
    const auto lacking = [&](std::string_view what) {
        return base::fail(ConnectorError(fmt::format("{} order {}: its record gives no {}", zv_core::enum_name(exchange),
                                                     order.exchange_order_id.value, what)));
    };
    if (!order.side) return lacking("side");
    if (!order.order_type) return lacking("kind");
    const bool market_buy = *order.side == zv_core::OrderSide::Buy &&
                            (order.order_type->kind() == zv_core::OrderType::Kind::Market ||
                             order.order_type->kind() == zv_core::OrderType::Kind::StopMarket);
    if (!order.quantity || !(*order.quantity > 0)) {
        if (market_buy)
            return base::fail(ConnectorError(fmt::format(
                "{} order {}: a market buy sized in the quote coin gives no base quantity before it ends",
                zv_core::enum_name(exchange), order.exchange_order_id.value)));
        return lacking("quantity");
    }
    if (!std::isfinite(progress.filled) || progress.filled < 0)
        return lacking("filled quantity");
    zv_core::UnifiedOrderUpdate update;
    update.symbol = pair;
    update.order_type = *order.order_type;
    update.side = *order.side;
    update.time_in_force = order.time_in_force.value_or(zv_core::TimeInForce::GTC);
    update.exchange_order_id = order.exchange_order_id.value;
    update.client_order_id = order.client_order_id.value;
    if (found.created) update.order_time = update.updated_time = *found.created;
    update.size = *order.quantity;
    update.filled_size = std::min(progress.filled, *order.quantity);
    update.remain_size = *order.quantity - update.filled_size;
    update.price = order.price.value_or(0.0);
    update.status = progress.status;
    update.exchange = exchange;
    update.is_reduce_only = order.is_reduce_only.value_or(false);
    return update;
}

}  // namespace zv_exchanges::placement_fate
