#pragma once
// The local trader's execution pass as it was before resting orders and stop keys were indexed:
// every pass walks the whole order pool and tries every key of the stop book. Kept as the
// reference that the indexed pass is compared against; the containers' own interfaces stand in
// for the plain maps it used. Its fill and trigger rules are written here from the README's list,
// apart from the trader's own; the settlement of a fill is the trader's step.
#include <algorithm>
#include <cmath>
#include <optional>

#include "base/log.hpp"
#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "korvane/trader/common.hpp"
#include "korvane/trader/decimal_math.hpp"
#include "korvane/trader/simulated/execution_steps.hpp"
#include "korvane/trader/simulated/order_pool.hpp"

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

using Price = base::Outcome<std::optional<double>>;

// A candle's price by name, as the pass reads it (the reader, not a rule).
inline base::Outcome<double> read(CandleRange& candle, char name) {
    return name == 'o' ? candle.open() : name == 'l' ? candle.low() : candle.high();
}

// "A buy stop at T triggers when H >= T and fills at O if O >= T, else at T; a sell stop
// triggers when L <= T and fills at O if O <= T, else at T", a stop that rises being read as a
// buy stop and one that falls as a sell stop. Without a candle the last price is O, H and L.
inline Price readme_stop_price(bool rises, double trigger, const MarketData& snapshot, CandleRange* candle) {
    double open = snapshot.last_price, low = open, high = open;
    if (candle) {
        auto l = read(*candle, 'l');
        if (!l) return base::fail(std::move(l).error());
        auto h = read(*candle, 'h');
        if (!h) return base::fail(std::move(h).error());
        low = *l, high = *h;
    }
    if (rises ? !(high >= trigger) : !(low <= trigger)) return std::optional<double>();
    if (candle) {
        auto o = read(*candle, 'o');
        if (!o) return base::fail(std::move(o).error());
        open = *o;
    }
    if (rises) return std::optional<double>(open >= trigger ? open : trigger);
    return std::optional<double>(open <= trigger ? open : trigger);
}

// "An order placed while candle k is the latest is first matched against candle k+1. Only a
// market order, or a limit marketable when placed (a buy at or above the last price, a sell at or
// below it), fills at once, at the last price"; a bracket's exit never so. "A buy limit at P
// fills when L <= P, at O if O <= P, else at P; a sell limit fills when H >= P, at O if O >= P,
// else at P." A market order that waited fills at the market of its pass.
template <class Params>
Price readme_fill_price(const Params& order, base::time::UtcDateTime active_after, bool bracket_exit,
                        const MarketData& snapshot, CandleRange* candle, base::time::UtcDateTime pass_time) {
    const bool buy = order.side == OrderSide::Buy;
    const bool placed_now = !(pass_time > active_after);
    switch (order.order_type.kind()) {
        case TypeKind::Market:
            return std::optional<double>(placed_now ? order.price : snapshot.last_price);
        case TypeKind::Limit:
            break;
        default:
            return std::optional<double>();
    }
    const double p = order.price;
    if (placed_now || !candle) {
        if (placed_now && bracket_exit) return std::optional<double>();
        const double last = snapshot.last_price;
        const bool marketable = buy ? p >= last : p <= last;
        return marketable ? std::optional<double>(last) : std::nullopt;
    }
    auto reached = read(*candle, buy ? 'l' : 'h');
    if (!reached) return base::fail(std::move(reached).error());
    if (buy ? !(*reached <= p) : !(*reached >= p)) return std::optional<double>();
    auto o = read(*candle, 'o');
    if (!o) return base::fail(std::move(o).error());
    return std::optional<double>(buy ? (*o <= p ? *o : p) : (*o >= p ? *o : p));
}

// Every key of the book is tried, by the rule above.
inline base::Outcome<base::Unit> run_stop_phase(detail::PassBooks& books, CandleRange* range) {
    std::vector<StopOrderKey> keys;
    for (const auto& [key, stop_orders] : lookup(books.view.stop_orders, books.context.symbol, kBookMissing))
        keys.push_back(key);
    if (keys.empty()) return base::Unit{};
    return detail::trigger_stop_orders(books, keys, range, readme_stop_price);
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
                                                 zv_core::Exchange exchange, bool at_last_price = false) {
    const auto pass_time =
        lookup(view.state.market, symbol, "[Runtime: OrderExecution] Unable to get market data due to unrecognized symbol")
            .current_time;
    const PassContext context{symbol, exchange, trade_tx};

    // The market snapshot the pending orders are matched against; the stop phase changes the
    // pools and books but never the market data, so it can be read in place.
    const MarketData& snapshot = lookup(view.state.market, symbol, kMarketMissing);
    std::optional<CandleRange> range;
    if (snapshot.candle && !at_last_price) range.emplace(*snapshot.candle);
    auto matches = [&](const auto& params, base::time::UtcDateTime active_after, bool bracket_exit) {
        return readme_fill_price(params, active_after, bracket_exit, snapshot, range ? &*range : nullptr, pass_time);
    };

    // The resting orders of the pass. An order that cannot fill against this snapshot is left
    // out unless the pending list is logged: it would be skipped below anyway.
    const bool keep_all = base::log::enabled(base::log::Level::Debug, kTarget);
    std::vector<PendingOrder> pending;
    auto& pool =
        lookup(view.order_pools, symbol, "[Runtime: OrderExecution] Failed to retrieve order pool due to unrecognized symbol.");
    for (const auto& element : pool) {
        const auto& entry = element.second;
        if (entry.is_filled() || entry.awaiting_entry) continue;
        if (!keep_all) {
            // Type, side, price, reduce-only flag and time decide the match, none of which the
            // pending order changes.
            auto fills = matches(entry.associated_order_param, entry.active_after, entry.bracket_exit);
            if (fills && !*fills) continue;
        }
        if (auto order = detail::pending_order_from_entry(element)) pending.push_back(std::move(*order));
    }
    SymbolRecords records(view.state, symbol);
    detail::PassBooks books{view, context, order_update_tx, records, pool, lookup(view.stop_orders, symbol, kBookMissing),
                            pending};
    KV_DEBUG(kTarget, "[STOP_ORDERS] {}", base::text::debug(view.stop_orders));
    const std::size_t resting = pending.size();
    if (auto done = run_stop_phase(books, range ? &*range : nullptr); !done) return done;
    detail::order_pending(pending, resting);
    KV_DEBUG(kTarget, "[PENDING_ORDERS] {}", base::text::debug(pending));
    KV_DEBUG(kTarget, "[ORDER_POOL] {}", base::text::debug(view.order_pools));

    for (auto& pending_order : pending) {
        if (pending_order.listed_fill_price) {
            if (auto done = detail::execute_pending_order(books, pending_order, *pending_order.listed_fill_price); !done)
                return done;
            continue;
        }
        auto fills = matches(pending_order.order, pending_order.active_after, pending_order.bracket_exit);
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
    if (auto done = scan_reference::handle_order_execution(view, order_update_tx, trade_tx, symbol,
                                                           zv_core::Exchange::BybitLinear, true);
        !done)
        return done;
    remove_filled_by_scan(lookup(view.order_pools, symbol, kPoolMissing));
    KV_DEBUG(kTarget, "[ORDER_POOL] {}", base::text::debug(view.order_pools));
    return base::Unit{};
}

}  // namespace korvane::trader::scan_reference
