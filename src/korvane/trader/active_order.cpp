#include "korvane/trader/active_order.hpp"

#include <algorithm>
#include <cmath>

#include "base/defect.hpp"
#include "base/text/debug.hpp"
#include "korvane/trader/decimal_math.hpp"
#include "korvane/trader/state.hpp"

namespace korvane::trader {

using zv_core::OrderStatus;
using Kind = zv_core::OrderType::Kind;

std::string ActiveOrderParams::debug() const {
    return base::text::DebugStruct("ActiveOrderParams")
        .field("quantity", quantity)
        .field("take_profit", take_profit)
        .field("stop_loss", stop_loss)
        .field("side", side)
        .finish();
}

std::string ActiveOrder::debug() const {
    return base::text::DebugStruct("ActiveOrder").field("params", params).field("client_order_id", client_order_id).finish();
}

double ActiveOrder::update_quantity(double new_quantity) {
    if (new_quantity == 0.0) {
        const double old = params.quantity;
        params.quantity = 0.0;
        return old;
    }
    if (!std::isfinite(new_quantity) || !std::isfinite(params.quantity)) return 0.0;
    const auto old = detail::to_decimal(params.quantity);
    const auto decrease = old - detail::to_decimal(new_quantity);
    params.quantity = (old - decrease).to_f64();
    return decrease.to_f64();
}

namespace {

bool tracks(const TraderState& state, const std::string& client_order_id) {
    std::shared_lock guard(state.active_orders->lock);
    const auto& orders = state.active_orders->orders;
    return std::any_of(orders.begin(), orders.end(),
                       [&](const ActiveOrder& order) { return order.client_order_id == client_order_id; });
}

bool is_final(OrderStatus status) {
    return status == OrderStatus::PartiallyFilledCancelled || status == OrderStatus::Filled ||
           status == OrderStatus::Cancelled;
}

}  // namespace

bool is_active_order(const zv_core::UnifiedOrderUpdate& update, const TraderState& state) {
    if (update.order_type.kind() != Kind::Limit || update.is_reduce_only) return false;
    if (update.status == OrderStatus::Created || update.status == OrderStatus::PartiallyFilled)
        return tracks(state, update.client_order_id);
    if (is_final(update.status)) return !tracks(state, update.client_order_id);
    return false;
}

bool is_tp_sl_order(const zv_core::UnifiedOrderUpdate& update) {
    const auto kind = update.order_type.kind();
    return (kind == Kind::Market || kind == Kind::Limit) && update.status != OrderStatus::Filled && update.is_reduce_only;
}

void update_active_orders(TraderState& state, zv_core::UnifiedOrderUpdate update) {
    const bool active = is_active_order(update, state);
    const bool tp_sl = is_tp_sl_order(update);
    if (active && tp_sl) base::stop("You cannot have an active order that is also a TP/SL order.");
    if (tp_sl) return;
    if (update.order_type.kind() != Kind::Limit) return;
    if (update.status != OrderStatus::PartiallyFilled && !is_final(update.status)) return;

    std::unique_lock guard(state.active_orders->lock);
    auto& orders = state.active_orders->orders;
    auto tracked = std::find_if(orders.begin(), orders.end(),
                                [&](const ActiveOrder& order) { return order.client_order_id == update.client_order_id; });
    if (tracked != orders.end()) tracked->update_quantity(update.remain_size);
    if (is_final(update.status))
        std::erase_if(orders, [&](const ActiveOrder& order) { return order.client_order_id == update.client_order_id; });
}

void track_order_update(TraderState& state, const zv_core::UnifiedOrderUpdate& update) {
    // What update_active_orders does with an update of the simulated trader: only a limit order
    // that is not reduce-only, partly filled or done, changes the set.
    if (update.order_type.kind() != Kind::Limit || update.is_reduce_only) return;
    if (update.status != OrderStatus::PartiallyFilled && !is_final(update.status)) return;
    auto& orders = state.active_orders->orders;
    // The simulated trader's set is written only by the operations that hold the trader (this
    // one among them); the timer task only reads it. So an empty set is seen without the lock.
    if (orders.empty()) return;
    std::unique_lock guard(state.active_orders->lock);
    auto tracked = std::find_if(orders.begin(), orders.end(),
                                [&](const ActiveOrder& order) { return order.client_order_id == update.client_order_id; });
    if (tracked == orders.end()) return;
    tracked->update_quantity(update.remain_size);
    if (is_final(update.status))
        std::erase_if(orders, [&](const ActiveOrder& order) { return order.client_order_id == update.client_order_id; });
}

}  // namespace korvane::trader
