#pragma once
// The local trader's execution pass as it was before resting orders and stop keys were indexed:
// every pass walks the whole order pool and a copy of the whole stop book. Kept only as the
// reference that the indexed pass is compared against; the containers' own interfaces stand in
// for the plain maps it used.
#include <algorithm>
#include <cmath>
#include <optional>

#include "base/log.hpp"
#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "korvane/trader/common.hpp"
#include "korvane/trader/decimal_math.hpp"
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

// A candle price ("low", "high") as a finite number; a missing or unreadable one is an error.
inline base::Outcome<double> candle_price(const CandleUpdate& candle, const char* key) {
    const std::string* found = candle.find(key);
    if (!found) return base::fail(base::Error(fmt::format("candle has no \"{}\" value", key)));
    auto value = base::text::parse_f64(*found);
    if (!value) return base::fail(base::Error(std::string(value.error().message())));
    if (!std::isfinite(*value))
        return base::fail(base::Error(fmt::format("candle {} must be a finite number, got {}", key, *found)));
    return *value;
}

// The low and high of the snapshot's candle, read once per pass and only when needed.
class CandleRange {
public:
    explicit CandleRange(const CandleUpdate& candle) : candle_(candle) {}
    base::Outcome<double> low() { return read(low_, "low"); }
    base::Outcome<double> high() { return read(high_, "high"); }

private:
    base::Outcome<double> read(std::optional<double>& cached, const char* key) {
        if (!cached) {
            auto value = candle_price(candle_, key);
            if (!value) return value;
            cached = *value;
        }
        return *cached;
    }
    const CandleUpdate& candle_;
    std::optional<double> low_, high_;
};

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

// The quantity a close entry already filled, from its own trades.
inline double filled_by(const OrderPoolState& entry, const char* none) {
    auto net = condense_trades(entry.trades, false);
    if (!net) base::stop(none);
    return net->front().quantity;
}

inline void erase_pending(std::vector<PendingOrder>& pending, const std::string& client_order_id) {
    std::erase_if(pending, [&](const PendingOrder& p) { return p.client_order_id == client_order_id; });
}

inline void wipe_pool(TraderState& state, OrderPool& pool) {
    while (!pool.empty()) withdraw_order(state, pool, pool.begin()->first);
}

// What firing one key did.
struct FiredStops {
    bool executed = false;  // some stop order still had its pool entry
    bool opening = false;   // some executed stop order opens (or adds to) a position
};

inline base::Outcome<FiredStops> execute_stop_orders(const PassContext& context, TraderState& state, OrderPool& pool,
                                              std::vector<PendingOrder>& pending, const OrderUpdateSender& order_update_tx,
                                              std::vector<StopOrder> stop_orders, double trigger_price) {
    FiredStops fired;
    for (auto& stop_order : stop_orders) {
        auto entry = pool.find(stop_order.client_order_id);
        if (entry == pool.end()) continue;
        KV_DEBUG(kTarget, "[STOP_ORDER_EXECUTION] Executing stop order {}", base::text::debug(stop_order.request));
        zv_core::OrderRequest triggered = stop_order.request;
        switch (triggered.order_type.kind()) {
            case TypeKind::StopMarket:
                triggered.order_type = zv_core::OrderType::market();
                triggered.price = trigger_price;
                break;
            case TypeKind::StopLimit:
                triggered.order_type = zv_core::OrderType::limit();
                break;
            default:
                base::stop("internal error: entered unreachable code");
        }
        const auto created_at = lookup(state.market, context.symbol, kMarketMissing).current_time;
        double filled = 0.0;
        if (entry->second.kind == Kind::ClosePartiallyFilled || entry->second.kind == Kind::CloseFilled)
            filled = filled_by(entry->second, "Failed to condense closed pnl");
        // From now on the entry is the market or limit order the trigger made of it, so that
        // later passes match it as one.
        pool.modify(entry, [&](OrderPoolState& live) {
            live.associated_order_param.order_type = triggered.order_type;
            live.associated_order_param.price = triggered.price;
        });
        fired.executed = true;
        fired.opening = fired.opening || entry->second.is_open();

        Order order{triggered, created_at};
        if (auto done = execute_pool_order(context, state, pool, order, filled, order_update_tx); !done)
            return base::fail(std::move(done).error());
        pending.push_back(PendingOrder{std::move(order), stop_order.client_order_id, filled});
    }
    return fired;
}

// Removes a fired key; then withdraws the paired limit order, or every order when the position
// is flat. A key none of whose orders was still live, or one that opens a position, only goes.
inline void complete_stop_orders(StopOrderBook& book, const StopOrderKey& key, OrderPool& pool, const zv_core::CurrencyPair& symbol,
                          TraderState& state, std::vector<PendingOrder>& pending,
                          const std::vector<AssociatedOrderPair>& associated_orders, FiredStops fired) {
    auto found = book.find(key);
    if (found == book.end()) base::stop("There will be a stop order");
    const std::string first_id = found->second.front().client_order_id;
    book.erase(found);
    KV_DEBUG(kTarget, "[COMPLETE_STOP_ORDER] Completed stop orders at entry price {} and trigger price {}",
             base::text::format_f64(key.entry_price), base::text::format_f64(key.trigger_price));

    const auto& history = lookup(state.trades, symbol, "[Runtime: OrderExecution] Failed to retrieve trades due to unrecognized symbol");
    auto net = state.net_position(symbol, history);
    if (!net || !fired.executed) return;  // nothing traded yet, or nothing fired: the pool stays
    if (net->quantity != 0.0) {
        auto pair = std::find_if(associated_orders.begin(), associated_orders.end(),
                                 [&](const AssociatedOrderPair& p) { return p.stop_order_id == first_id; });
        if (pair != associated_orders.end() && pair->limit_order_id && pair->stop_order_id) {
            withdraw_order(state, pool, *pair->limit_order_id);
            erase_pending(pending, *pair->limit_order_id);
        }
        return;
    }
    if (fired.opening) return;
    wipe_pool(state, pool);
    pending.clear();
}

inline base::Outcome<base::Unit> run_stop_phase(const PassContext& context, LocalTraderState& view,
                                         const OrderUpdateSender& order_update_tx, std::vector<PendingOrder>& pending) {
    const StopOrderBook book = lookup(view.stop_orders, context.symbol, kBookMissing);
    for (const auto& [key, stop_orders] : book) {
        auto& pool = lookup(view.order_pools, context.symbol, kPoolMissing);
        auto& live_book = lookup(view.stop_orders, context.symbol, kBookMissing);
        const auto& market =
            lookup(view.state.market, context.symbol, "[Runtime: OrdeExecution] Failed to retrieve market data due to unrecognized symbol");
        auto fires = key_fires(key, market);
        if (!fires) return base::fail(std::move(fires).error());
        if (!*fires) continue;
        auto fired = execute_stop_orders(context, view.state, pool, pending, order_update_tx, stop_orders, key.trigger_price);
        if (!fired) return base::fail(std::move(fired).error());
        complete_stop_orders(live_book, key, pool, context.symbol, view.state, pending, view.associated_orders, *fired);
    }
    return base::Unit{};
}

inline std::optional<PendingOrder> pending_order_from_entry(const std::string& client_order_id, const OrderPoolState& entry) {
    switch (entry.kind) {
        case Kind::OpenCreated:
        case Kind::CloseCreated:
            return PendingOrder{Order{entry.associated_order_param, entry.created_at}, client_order_id, 0.0};
        case Kind::OpenPartiallyFilled: {
            const double filled = filled_by(entry, "Trade History should have at least one opened trade");
            Order order{entry.associated_order_param, entry.created_at};
            order.params.quantity = detail::decimal_sub(order.params.quantity, filled);
            return PendingOrder{std::move(order), client_order_id, filled};
        }
        case Kind::ClosePartiallyFilled: {
            const double filled = filled_by(entry, "trades should have atleast one trade");
            return PendingOrder{Order{entry.associated_order_param, entry.created_at}, client_order_id,
                                detail::decimal_sub(entry.associated_order_param.quantity, filled)};
        }
        default:
            return std::nullopt;
    }
}

// Whether a resting limit order fills against the snapshot.
inline base::Outcome<bool> limit_matches(const zv_core::OrderRequest& params, base::time::UtcDateTime created_at,
                                  const MarketData& snapshot, CandleRange* range, base::time::UtcDateTime pass_time) {
    const double price = params.price;
    if (!range) return price == snapshot.last_price;
    if (!(pass_time > created_at)) return false;  // every candle rule needs a later candle
    auto low = range->low();
    if (!low) return base::fail(std::move(low).error());
    auto high = range->high();
    if (!high) return base::fail(std::move(high).error());
    const bool sell = params.side == OrderSide::Sell;
    const bool within = price >= *low && *high >= price;
    if (within && (sell || !params.reduce_only)) return true;  // a Buy that opens fills within the range too
    if (params.reduce_only && sell && *low >= price) return true;
    if (params.reduce_only && !sell && price >= *high) return true;
    return false;
}

// Credits the balance for a close of `quantity` at `price` against the net position `net`:
// the closed part's entry value plus its profit. What goes beyond the position opens the
// other side and takes its value from the balance like any opening order.
inline void settle_close(double& balance, const Trade& net, double price, double quantity, bool reserve_excess) {
    const auto position = to_decimal(net.quantity);
    const auto exit_quantity = to_decimal(quantity);
    const auto exit_price = to_decimal(price);
    const auto closed = std::min(position, exit_quantity);
    const auto entry_price = to_decimal(net.entry_price);
    const auto credit = net.side == OrderSide::Buy ? exit_price * closed : (entry_price + entry_price - exit_price) * closed;
    auto updated = to_decimal(balance) + credit;
    if (updated.is_negative()) updated = base::Decimal{};
    if (reserve_excess && exit_quantity > closed) updated -= exit_price * (exit_quantity - closed);
    balance = updated.to_f64();
}

struct PassBooks {
    LocalTraderState& view;
    const PassContext& context;
    const OrderUpdateSender& order_update_tx;
};

inline base::Outcome<base::Unit> execute_pending_order(PassBooks books, const std::string& client_order_id, const Order& order,
                                                double filled_quantity) {
    auto& state = books.view.state;
    const auto& symbol = books.context.symbol;
    double& balance = state.current_balance("Available balance should exist before executing limit orders");
    const auto& params = order.params;
    auto& pool = lookup(books.view.order_pools, symbol, kPoolMissing);
    auto found = pool.find(client_order_id);
    if (found == pool.end()) return base::Unit{};  // withdrawn earlier in this pass

    const double remaining = detail::decimal_sub(params.quantity, filled_quantity);
    KV_DEBUG(kTarget, "[EXECUTION] remaining_qty: {}", base::text::format_f64_debug(remaining));
    KV_DEBUG(kTarget, "[EXECUTION] quantitied: {}", base::text::format_f64_debug(remaining));
    const OrderPoolState entry = found->second;

    switch (entry.kind) {
        case Kind::CloseCreated: {
            auto net = state.net_position(symbol, lookup(state.trades, symbol, kTradesMissing));
            if (!net) break;
            const Trade& position = *net;
            const bool flat = position.quantity == 0.0;
            settle_close(balance, position, params.price, remaining, !flat);
            if (flat) {
                wipe_pool(state, pool);
                lookup(books.view.stop_orders, symbol, kBookMissing).clear();
                return base::Unit{};
            }
            const auto& request = entry.associated_order_param;
            if (request.reduce_only && request.order_type.kind() == TypeKind::Limit && request.client_order_id) {
                const auto& pairs = books.view.associated_orders;
                auto pair = std::find_if(pairs.begin(), pairs.end(), [&](const AssociatedOrderPair& p) {
                    return p.limit_order_id == request.client_order_id->value;
                });
                if (pair != pairs.end() && pair->limit_order_id && pair->stop_order_id) {
                    const std::string& stop_id = *pair->stop_order_id;
                    withdraw_order(state, pool, stop_id);
                    lookup(books.view.stop_orders, symbol, kBookMissing).erase_if([&](const auto& key_orders) {
                        return std::all_of(key_orders.second.begin(), key_orders.second.end(),
                                           [&](const StopOrder& s) { return s.client_order_id == stop_id; });
                    });
                }
            }
            break;
        }
        case Kind::ClosePartiallyFilled: {
            // The rest of a partly filled close settles against the position like a new one.
            auto net = state.net_position(symbol, lookup(state.trades, symbol, kTradesMissing));
            if (net) settle_close(balance, *net, params.price, remaining, true);
            break;
        }
        default:
            break;
    }
    const double fill = (to_decimal(filled_quantity) + to_decimal(remaining)).to_f64();
    return execute_pool_order(books.context, state, pool, Order{params, order.created_at}, fill, books.order_update_tx);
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
    auto matches = [&](const zv_core::OrderRequest& params, base::time::UtcDateTime created_at) -> base::Outcome<bool> {
        switch (params.order_type.kind()) {
            case TypeKind::Market:
                return true;
            case TypeKind::Limit:
                return limit_matches(params, created_at, snapshot, range ? &*range : nullptr, pass_time);
            default:
                return false;  // stop orders wait in the pool until they are triggered
        }
    };

    // The resting orders of the pass. An order that cannot fill against this snapshot is left
    // out unless the pending list is logged: it would be skipped below anyway.
    const bool keep_all = base::log::enabled(base::log::Level::Debug, kTarget);
    std::vector<PendingOrder> pending;
    for (const auto& [id, entry] : lookup(view.order_pools, symbol,
                                          "[Runtime: OrderExecution] Failed to retrieve order pool due to unrecognized symbol.")) {
        if (entry.is_filled()) continue;
        if (!keep_all) {
            // Type, side, price, reduce-only flag and time decide the match, none of which the
            // pending order changes.
            auto fills = matches(entry.associated_order_param, entry.created_at);
            if (fills && !*fills) continue;
        }
        if (auto order = pending_order_from_entry(id, entry)) pending.push_back(std::move(*order));
    }
    KV_DEBUG(kTarget, "[STOP_ORDERS] {}", base::text::debug(view.stop_orders));
    if (auto done = run_stop_phase(context, view, order_update_tx, pending); !done) return done;
    KV_DEBUG(kTarget, "[PENDING_ORDERS] {}", base::text::debug(pending));
    KV_DEBUG(kTarget, "[ORDER_POOL] {}", base::text::debug(view.order_pools));

    const PassBooks books{view, context, order_update_tx};
    for (const auto& pending_order : pending) {
        auto fills = matches(pending_order.order.params, pending_order.order.created_at);
        if (!fills) return base::fail(std::move(fills).error());
        if (!*fills) continue;
        if (auto done = execute_pending_order(books, pending_order.client_order_id, pending_order.order,
                                              pending_order.filled_quantity);
            !done)
            return done;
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
