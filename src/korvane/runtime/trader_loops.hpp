#pragma once
// The loops that hand the trader's events to the strategy during a run. Each ends only with an
// error: its channel closed or fell behind ("... closed unexpectedly: " and the receive error),
// or its handler failed.
#include <vector>

#include "korvane/runtime/hook_deliveries.hpp"
#include "korvane/runtime/runtime.hpp"

namespace korvane::runtime {

/// Order updates to on_order_update; in live runs (`is_live`) each goes to the strategy handler
/// first (a failed request is logged and the update still handed on). With `progress`, each
/// handed-on update is reported there, and the loop's end too.
base::async::Task<base::Outcome<trader::Performance>> forward_order_updates(
    const Runtime& runtime, trader::Stream<zv_core::UnifiedOrderUpdate> updates, bool is_live,
    std::shared_ptr<HookDeliveries::Loop> progress = nullptr);
/// Opened trades to on_trade; `progress` as above.
base::async::Task<base::Outcome<trader::Performance>> forward_opened_trades(
    const Runtime& runtime, trader::Stream<trader::Trade> trades,
    std::shared_ptr<HookDeliveries::Loop> progress = nullptr);
/// Active-order snapshots to on_active_order_interval.
base::async::Task<base::Outcome<trader::Performance>> forward_active_orders(
    const Runtime& runtime, trader::Stream<std::vector<trader::ActiveOrder>> orders);

/// How many order-update and trade loops are reading their channels now (for tests: a replay
/// that hands the trader's events on itself runs none of them).
int forwarding_loops_running();

}  // namespace korvane::runtime
