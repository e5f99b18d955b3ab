#pragma once
// What a market's account holds: coins on a spot market, positions elsewhere.
#include "zv_core/domain/exchanges/exchange.hpp"

namespace zv_core {

/// A spot market, on margin or not: it holds coins, not positions.
bool holds_coins(Exchange exchange);

}  // namespace zv_core
