#pragma once
// The local trader's execution pass as it was before resting orders and stop keys were indexed:
// every pass walks the whole order pool and a copy of the whole stop book. Kept only as the
// reference that the indexed pass is compared against; the containers' own interfaces stand in
// for the plain maps it used. What one order or one key does when reached (the fill rules and
// the settlement) is the trader's own step, so the comparison is about which orders and keys a
// pass reaches.
#include <algorithm>
#include <cmath>
#include <optional>

#include "base/log.hpp"
#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "korvane/trader/common.hpp"
#include "korvane/trader/decimal_math.hpp"
#include "korvane/trader/execution_steps.hpp"
#include "korvane/trader/order_pool.hpp"

namespace korvane::trader::scan_reference {


constexpr const char* kTarget = "korvane::trader::local_trader";
constexpr const char* kPoolMissing = "[Runtime: OrderExecution] Failed to retrieve order pool due to unrecognized symbol";
constexpr const char* kBookMissing = "[Runtime: OrderExecution] Failed to retrieve stop orders due to unrecognized symbol";
constexpr const char* kMarketMissing = "[Runtime: OrderExecution] Failed to retrieve market data due to unrecognized symbol";
constexpr const char* kTradesMissing = "[Runtime: OrdeExecution] Failed to retrieve trades due to unrecognized symbol";

using Kind = OrderPoolState::Kind;
using TypeKind = zv_core::OrderType::Kind;
using detail::to_decimal;
using zv_core::OrderSide;

template <class Map>
inline auto& lookup(Map& map, const zv_core::CurrencyPair& symbol, const char* missing) {
    auto found = map.find(symbol);
    if (found == map.end()) base::stop(missing);
    return found->second;
}

using detail::CandleRange;
using detail::candle_price;

// Whether the stop key (entry, trigger) is reached by the market data.
inline base::Outcome<bool> key_fires(const StopOrderKey& key, const MarketData& market) {
    const double trigger = key.trigger_price;
    if (market.candle) {
        auto low = candle_price(*market.candle, "low");
        if (!low) return base::fail(std::move(low).error());
        if (!(trigger >= *low)) return false;
        auto high = candle_price(*market.candle, "high");
        if (!high) return base::fail(std::move(high).error());
        return *high >= trigger;
    }
    // Upward keys fire at or above the trigger, downward keys at or below it; a key whose entry
    // equals its trigger is both, so it fires at any last price.
    if (ordered_compare(trigger, key.entry_price) >= 0 && market.last_price >= trigger) return true;
    return ordered_compare(key.entry_price, trigger) >= 0 && market.last_price <= trigger;
}

inline base::Outcome<base::Unit> run_stop_phase(detail::PassBooks& books) {
    const StopOrderBook book = lookup(books.view.stop_orders, books.context.symbol, kBookMissing);
    for (const auto& [key, stop_orders] : book) {
        const auto& market = lookup(books.view.state.market, books.context.symbol,
                                    "[Runtime: OrdeExecution] Failed to retrieve market data due to unrecognized symbol");
        auto fires = key_fires(key, market);
        if (!fires) return base::fail(std::move(fires).error());
        if (!*fires) continue;
        if (auto done = detail::fire_stop_key(books, key, stop_orders); !done) return done;
    }
    return base::Unit{};
}

// The removal of filled entries as a walk over the whole pool.
inline void remove_filled_by_scan(OrderPool& pool) {
    for (auto it = pool.begin(); it != pool.end();) {
        if (it->second.is_filled()) {
            KV_INFO(kTarget, "[ORDER_POOL] Removed Filled order {} from order_pool.", it->first);
            it = pool.erase(it);
        } else {
            ++it;
        }
    }
}

inline base::Outcome<base::Unit> handle_order_execution(LocalTraderState view, const OrderUpdateSender& order_update_tx,
                                                 const TradeSender& trade_tx, const zv_core::CurrencyPair& symbol,
                                                 zv_core::Exchange exchange) {
    const auto pass_time =
        lookup(view.state.market, symbol, "[Runtime: OrderExecution] Unable to get market data due to unrecognized symbol")
            .current_time;
    const PassContext context{symbol, exchange, trade_tx};

    // The market snapshot the pending orders are matched against; the stop phase changes the
    // pools and books but never the market data, so it can be read in place.
    const MarketData& snapshot = lookup(view.state.market, symbol, kMarketMissing);
    std::optional<CandleRange> range;
    if (snapshot.candle) range.emplace(*snapshot.candle);
    auto matches = [&](const auto& params, base::time::UtcDateTime created_at) {
        return detail::fill_price(params, created_at, snapshot, range ? &*range : nullptr, pass_time);
    };

    // The resting orders of the pass. An order that cannot fill against this snapshot is left
    // out unless the pending list is logged: it would be skipped below anyway.
    const bool keep_all = base::log::enabled(base::log::Level::Debug, kTarget);
    std::vector<PendingOrder> pending;
    auto& pool =
        lookup(view.order_pools, symbol, "[Runtime: OrderExecution] Failed to retrieve order pool due to unrecognized symbol.");
    for (const auto& element : pool) {
        const auto& entry = element.second;
        if (entry.is_filled()) continue;
        if (!keep_all) {
            // Type, side, price, reduce-only flag and time decide the match, none of which the
            // pending order changes.
            auto fills = matches(entry.associated_order_param, entry.created_at);
            if (fills && !*fills) continue;
        }
        if (auto order = detail::pending_order_from_entry(element)) pending.push_back(std::move(*order));
    }
    SymbolRecords records(view.state, symbol);
    detail::PassBooks books{view, context, order_update_tx, records, pool, lookup(view.stop_orders, symbol, kBookMissing),
                            pending};
    KV_DEBUG(kTarget, "[STOP_ORDERS] {}", base::text::debug(view.stop_orders));
    if (auto done = run_stop_phase(books); !done) return done;
    KV_DEBUG(kTarget, "[PENDING_ORDERS] {}", base::text::debug(pending));
    KV_DEBUG(kTarget, "[ORDER_POOL] {}", base::text::debug(view.order_pools));

    for (auto& pending_order : pending) {
        auto fills = matches(pending_order.order, pending_order.created_at);
        if (!fills) return base::fail(std::move(fills).error());
        if (!*fills) continue;
        if (auto done = detail::execute_pending_order(books, pending_order, **fills); !done) return done;
    }
    remove_filled_by_scan(lookup(view.order_pools, symbol, kPoolMissing));
    return base::Unit{};
}

inline base::Outcome<base::Unit> process_order_pool(LocalTraderState view, const OrderUpdateSender& order_update_tx,
                                             const TradeSender& trade_tx, zv_core::UnifiedOrderUpdate update) {
    if (auto verified = verify_order_update(view.state, update); !verified) return verified;
    const auto symbol = update.symbol;
    apply_order_update(view.state, lookup(view.order_pools, symbol, kPoolMissing), update, trade_tx);
    if (auto sent = order_update_tx.send(std::move(update)); !sent) return base::fail(base::Error(sent.error().to_string()));
    if (auto done = scan_reference::handle_order_execution(view, order_update_tx, trade_tx, symbol, zv_core::Exchange::BybitLinear); !done)
        return done;
    remove_filled_by_scan(lookup(view.order_pools, symbol, kPoolMissing));
    KV_DEBUG(kTarget, "[ORDER_POOL] {}", base::text::debug(view.order_pools));
    return base::Unit{};
}

}  // namespace korvane::trader::scan_reference
