#pragma once
// The trader interface of the runtime: the simulated trader of backtests and the exchange
// trader of live runs implement the same fifteen operations, in this order.
#include <any>
#include <string>
#include <vector>

#include "base/async/broadcast.hpp"
#include "base/async/scheduler.hpp"
#include "base/async/stop_signal.hpp"
#include "base/error.hpp"
#include "korvane/trader/active_order.hpp"
#include "korvane/trader/local_trader_state.hpp"
#include "korvane/trader/market.hpp"
#include "korvane/trader/state.hpp"
#include "korvane/trader/trade.hpp"
#include "zv_core/domain/exchanges/currency_pair.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"
#include "zv_core/domain/exchanges/orders.hpp"
#include "zv_core/domain/exchanges/records.hpp"

namespace korvane::trader {

/// The answer to placing or cancelling an order through a trader.
using TraderOrderResponse = zv_core::OrderResponse<zv_core::NoExchangeRecord>;

template <class T>
using Stream = base::async::broadcast::Receiver<T>;

class StatefulTrader {
public:
    template <class T>
    using Task = base::async::Task<T>;

    virtual ~StatefulTrader() = default;

    /// Feeds one candle of `symbol`.
    virtual Task<base::Outcome<base::Unit>> update(zv_core::Exchange exchange, CandleUpdate candle,
                                                   zv_core::CurrencyPair symbol) = 0;
    virtual Task<base::Outcome<TraderOrderResponse>> place_order(zv_core::Exchange exchange,
                                                                 zv_core::OrderRequest request) = 0;
    virtual Task<base::Outcome<TraderOrderResponse>> cancel_order(zv_core::Exchange exchange,
                                                                  zv_core::CancelOrderRequest request) = 0;
    /// Each subscription gets the records sent from now on until `stop` is raised (or the
    /// trader is gone). A subscription that needs a connection (the exchange trader's order
    /// updates) fails when it cannot be made.
    virtual Task<base::Outcome<Stream<zv_core::UnifiedOrderUpdate>>> subscribe_order_update(
        base::async::StopReceiver stop) = 0;
    virtual Task<base::Outcome<Stream<Trade>>> subscribe_trade(base::async::StopReceiver stop) = 0;
    virtual Task<base::Outcome<Stream<std::vector<ActiveOrder>>>> subscribe_active_order_interval(
        base::async::StopReceiver stop) = 0;
    virtual Task<base::Outcome<double>> get_current_available_balance(zv_core::Exchange exchange,
                                                                      zv_core::CurrencyPair symbol) = 0;
    virtual Task<base::Outcome<std::vector<Position>>> all_position(zv_core::Exchange exchange) = 0;
    virtual Task<base::Outcome<Position>> position(zv_core::Exchange exchange, zv_core::CurrencyPair symbol) = 0;
    /// The concrete trader, as a pointer to its own type (`const LocalTrader*`, ...).
    virtual std::any as_any() const = 0;
    /// The concrete trader, as a mutable pointer to its own type (`LocalTrader*`, ...).
    virtual std::any as_any_mut() = 0;
    virtual const TraderState& state(const zv_core::Exchange& exchange) const = 0;
    virtual TraderState& state_mut(const zv_core::Exchange& exchange) = 0;
    /// The order pools and stop orders of a simulated trader; the exchange trader has none.
    virtual LocalTraderState local_state() = 0;
    virtual bool is_local() const = 0;

    virtual std::string debug() const = 0;
};

}  // namespace korvane::trader
