#pragma once
// A pushed Bybit order as the runtime's UnifiedOrderUpdate.
#include <map>

#include "base/error.hpp"
#include "exchanges/bybit/ws/stream_models.hpp"
#include "zv_core/domain/exchanges/records.hpp"
#include "zv_core/domain/exchanges/symbol_info.hpp"

namespace bybit::ws {

/// The update of one pushed order: a conditional order is the stop it was placed as (order_kind); the pair is the symbol's text before its first "USDT" over
/// "USDT", an option's its base over the rest of its symbol ({BTC, "5JAN25-100000-C"}, as its
/// placement names it: models::read_option_symbol); the price the average fill price when it is above 0, else the order price; the
/// update time the push's, or now when it has none. Quantities are in the base coin: a spot
/// market buy sized in the quote coin (a "marketUnit" other than "baseCoin") is, once it has
/// ended, the base quantity it bought ("cumExecQty"). The update is written for USDT-quoted
/// orders of the spot, linear and inverse categories and for options: an order it has no value
/// for (order type UNKNOWN, another category, a symbol without "USDT", an option symbol without
/// its four parts, a spot market buy sized in the quote coin
/// before it ends, a position index above 2, a time outside the date range) gives an error
/// naming the order, so its listener can skip it.
base::Outcome<zv_core::UnifiedOrderUpdate> bybit_order_to_unified_update(Order order);

/// The update of one order pushed to a listener of `market`, whose symbols are `symbols`: as
/// bybit_order_to_unified_update gives it; an order whose symbol or category alone does not give
/// its pair (a coin-margined symbol, an option) takes pair and market from `symbols` when its
/// symbol is listed there.
base::Outcome<zv_core::UnifiedOrderUpdate> bybit_order_update_on(
    Order order, zv_core::Exchange market, const std::map<zv_core::CurrencyPair, zv_core::UnifiedSymbolInfo>& symbols);

}  // namespace bybit::ws
