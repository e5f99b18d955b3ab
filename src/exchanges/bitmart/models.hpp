#pragma once
// The Bitmart records more than one Bitmart market reads. Bitmart answers in Binance's forms:
// the futures position is Binance's PositionRisk (converted by Binance's rules), the depth
// snapshot the {lastUpdateId, bids, asks} record MEXC reads too.
#include "exchanges/binance/models.hpp"
#include "exchanges/venue/models.hpp"

namespace zv_exchanges::bitmart::models {

using binance::models::PositionRisk;
using binance::models::SymbolInfoMap;
using binance::models::to_unified_position;
using venue::models::into_unified;
using venue::models::OrderBookSnapshot;

}  // namespace zv_exchanges::bitmart::models
