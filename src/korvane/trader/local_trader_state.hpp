#pragma once
// The parts of a simulated trader that its order-pool steps change, as the trader interface
// hands them out (`local_state()`). The books themselves belong to the simulated trader.
#include <map>
#include <vector>

#include "korvane/trader/state.hpp"
#include "zv_core/domain/exchanges/currency_pair.hpp"

namespace korvane::trader {

class OrderPool;
class StopOrderBook;
struct Performance;
class AssociatedOrders;

/// Mutable access to the parts of a local trader that the order-pool steps work on.
struct LocalTraderState {
    std::map<zv_core::CurrencyPair, OrderPool>& order_pools;
    std::map<zv_core::CurrencyPair, StopOrderBook>& stop_orders;
    TraderState& state;
    Performance& performance;
    AssociatedOrders& associated_orders;
};

}  // namespace korvane::trader
