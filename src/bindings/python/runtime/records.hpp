/*
 * Overloads of to_model turn core records into model records, and to_runtime goes the other way
 * for order parameters and symbols, with the argument type choosing the overload. Sides, exchanges
 * and trigger directions pass through m::from_domain or m::to_domain, while quantities and prices
 * are handed over unchanged. The functions share no state, so they can be called in any order.
 */
#pragma once
// Conversions between the runtime's records and korvane.models records.
#include "bindings/python/models/domain.hpp"
#include "bindings/python/models/records.hpp"
#include "bindings/python/models/specs.hpp"
#include "korvane/strategy/strategy.hpp"
#include "korvane/trader/active_order.hpp"
#include "korvane/trader/order_pool.hpp"
#include "korvane/trader/trade.hpp"

namespace korvane::bindings::python::runtime {

namespace m = models;

inline m::OpenedTrade to_model(const trader::Trade& trade) {
    return m::OpenedTrade{trade.quantity, m::from_domain(trade.side), trade.entry_price, trade.entry_time};
}

inline m::Position to_model(const trader::Position& position) {
    // Values are matched by position: long must stay before short, since both are PositionData and
    // a swap would still compile.
    return m::Position{m::from_domain(position.symbol), m::PositionData{position.long_.quantity, position.long_.avg_price},
                       m::PositionData{position.short_.quantity, position.short_.avg_price}};
}

inline m::ActiveOrder to_model(const trader::ActiveOrder& order) {
    const auto& p = order.params;
    return m::ActiveOrder{m::ActiveOrderParams{p.quantity, p.take_profit, p.stop_loss, m::from_domain(p.side)},
                          order.client_order_id};
}

inline m::FloatWithTime to_model(const strategy::ValueWithTime& value) {
    return m::FloatWithTime{value.value, m::from_domain(value.timestamp)};
}

/// Keys are the symbol's base followed directly by its quote.
inline m::Performance to_model(const trader::Performance& performance) {
    m::Performance out;
    for (const auto& [pair, trades] : performance.trades) {
        // The subscript creates the entry even for a pair without trades, which then shows an
        // empty list. Pairs whose joined text is equal share one list, as ("AB", "C") and ("A",
        // "BC") both give "ABC".
        auto& list = out.trades[pair.base + pair.quote];
        for (const auto& trade : trades) list.push_back(to_model(trade));
    }
    return out;
}

inline strategy::OrderParams to_runtime(const m::OrderParams& params) {
    strategy::OrderParams out;
    out.side = m::to_domain(params.side);
    out.quantity = params.quantity;
    out.limit = params.limit;
    // Without a stop in params, out.stop keeps its default; the trigger fields are read only once
    // one is present.
    if (params.stop) out.stop = strategy::StopParams{params.stop->trigger_price, m::to_domain(params.stop->trigger_direction)};
    out.reduce = params.reduce;
    out.symbol = zv_core::CurrencyPair(params.symbol.base, params.symbol.quote);
    out.exchange = m::to_domain(params.exchange);
    out.is_hedge_mode = params.is_hedge_mode;
    out.market_price = params.market_price;
    return out;
}

inline zv_core::CurrencyPair to_runtime(const m::Symbol& symbol) { return zv_core::CurrencyPair(symbol.base, symbol.quote); }

}  // namespace korvane::bindings::python::runtime
