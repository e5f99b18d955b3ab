#pragma once
// Orders a strategy placed, with their take-profit and stop-loss, kept in view until gone.
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "zv_core/domain/exchanges/order_enums.hpp"
#include "zv_core/domain/exchanges/records.hpp"

namespace korvane::trader {

struct TraderState;

struct ActiveOrderParams {
    double quantity = 0.0;  // what is left of the order
    std::optional<double> take_profit;
    std::optional<double> stop_loss;
    zv_core::OrderSide side = zv_core::OrderSide::Buy;

    std::string debug() const;
    bool operator==(const ActiveOrderParams&) const = default;
};

struct ActiveOrder {
    ActiveOrderParams params;
    std::string client_order_id;

    ActiveOrder() = default;
    ActiveOrder(double quantity, std::optional<double> take_profit, std::optional<double> stop_loss,
                zv_core::OrderSide side, std::string_view client_order_id)
        : params{quantity, take_profit, stop_loss, side}, client_order_id(client_order_id) {}

    /// Sets the remaining quantity and returns the decrease (old minus new, in exact decimal
    /// arithmetic). A quantity that is not a finite number is refused: nothing changes and the
    /// result is 0.
    double update_quantity(double new_quantity);

    std::string debug() const;
    bool operator==(const ActiveOrder&) const = default;
};

/// The active-order list behind its read-write lock, shared by the trader state, the snapshot
/// timer and the strategy helpers. Each reader or writer holds the lock for one step only.
struct ActiveOrderSet {
    mutable std::shared_mutex lock;
    std::vector<ActiveOrder> orders;

    std::vector<ActiveOrder> snapshot() const {
        std::shared_lock guard(lock);
        return orders;
    }
    void push(ActiveOrder order) {
        std::unique_lock guard(lock);
        orders.push_back(std::move(order));
    }
};
using SharedActiveOrders = std::shared_ptr<ActiveOrderSet>;

/// A non-reduce-only limit order update that is tracked (created or partly filled) or no longer
/// tracked (final status).
bool is_active_order(const zv_core::UnifiedOrderUpdate& update, const TraderState& state);
/// A reduce-only market or limit update that has not filled: a take-profit or stop-loss order.
bool is_tp_sl_order(const zv_core::UnifiedOrderUpdate& update);
/// Keeps the active-order list in step with one order update.
void update_active_orders(TraderState& state, zv_core::UnifiedOrderUpdate update);
/// The same for an update of the simulated trader, which holds the trader: the set's other
/// writers hold it too.
void track_order_update(TraderState& state, const zv_core::UnifiedOrderUpdate& update);

}  // namespace korvane::trader
