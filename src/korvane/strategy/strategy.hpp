#pragma once
// The strategy handler interface: the runtime's request task serves every strategy request
// through one of these, which owns the run's trader. LiveStrategy and BacktestStrategy
// implement it; the order helpers of common.hpp are shared by both.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/scheduler.hpp"
#include "base/error.hpp"
#include "base/time.hpp"
#include "korvane/trader/market.hpp"
#include "korvane/trader/simulated/order_pool.hpp"
#include "korvane/trader/stateful_trader.hpp"
#include "korvane/trader/trade.hpp"
#include "zv_core/domain/exchanges/currency_pair.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"
#include "zv_core/domain/exchanges/order_enums.hpp"
#include "zv_core/domain/exchanges/records.hpp"

namespace korvane::strategy {

using trader::Performance;
using trader::Position;
using trader::StatefulTrader;
using trader::TraderOrderResponse;
using zv_core::CurrencyPair;
using zv_core::Exchange;
using zv_core::OrderSide;

struct StopParams {
    double trigger_price = 0.0;
    zv_core::Direction trigger_direction = zv_core::Direction::Up;

    std::string debug() const;
    bool operator==(const StopParams&) const = default;
};

/// What a strategy asks for when it places an order.
struct OrderParams {
    OrderSide side = OrderSide::Buy;
    double quantity = 0.0;
    std::optional<double> limit;     // present: a limit (or, with `stop`, stop-limit) order
    std::optional<StopParams> stop;  // present: a stop order
    bool reduce = false;
    CurrencyPair symbol;
    Exchange exchange = Exchange::BybitLinear;
    bool is_hedge_mode = false;
    std::optional<double> market_price;  // price override of the simulated trader

    std::string debug() const;
    bool operator==(const OrderParams&) const = default;
};

/// One point of a time series.
struct ValueWithTime {
    double value = 0.0;
    base::time::UtcDateTime timestamp;

    std::string debug() const;
    bool operator==(const ValueWithTime&) const = default;
};

/// Where a strategy handler may send notifications; the handlers only keep and print it.
class NotificationSink {
public:
    virtual ~NotificationSink() = default;
    virtual std::string debug() const = 0;
};
using SharedNotification = std::shared_ptr<NotificationSink>;

using OrderOutcome = trader::OrderResult;

class Strategy {
public:
    template <class T>
    using Task = base::async::Task<T>;

    virtual ~Strategy() = default;

    virtual Task<base::Outcome<base::Unit>> initialize() = 0;
    virtual Task<base::Outcome<base::Unit>> update_market_data(Exchange exchange, CurrencyPair symbol,
                                                               trader::CandleUpdate update) = 0;
    /// The same update done at once, by a handler whose trader needs no waiting for it;
    /// nothing when the handler cannot. With `known`, the candle's numbers as read with its row.
    /// A handler that did it may have taken the update's texts, leaving it another candle's.
    virtual std::optional<base::Outcome<base::Unit>> update_market_data_now(Exchange, const CurrencyPair&,
                                                                            trader::CandleUpdate&,
                                                                            const trader::CandleNumbers* = nullptr) {
        return std::nullopt;
    }
    /// True when every operation completes without waiting for anything outside the handler
    /// (a backtest's simulated trader), so a caller may run it to its end on its own thread.
    virtual bool answers_at_once() const { return false; }
    virtual Task<base::Outcome<base::Unit>> handle_order_update(zv_core::UnifiedOrderUpdate update) = 0;
    virtual Task<OrderOutcome> market_order(OrderParams params, std::optional<double> take_profit,
                                            std::optional<double> stop_loss) = 0;
    virtual Task<OrderOutcome> limit_order(OrderParams params, std::optional<double> take_profit,
                                           std::optional<double> stop_loss) = 0;
    virtual Task<OrderOutcome> stop_order(OrderParams params) = 0;
    virtual Task<OrderOutcome> open(Exchange exchange, CurrencyPair symbol, OrderSide side, double quantity,
                                    bool is_hedge_mode, std::optional<double> limit, std::optional<double> take_profit,
                                    std::optional<double> stop_loss) = 0;
    virtual Task<OrderOutcome> order(OrderParams params) = 0;
    virtual Task<OrderOutcome> cancel(Exchange exchange, CurrencyPair symbol, std::string client_order_id) = 0;
    virtual Task<base::Outcome<base::Unit>> close(OrderSide side, Exchange exchange, CurrencyPair symbol,
                                                  double quantity, bool is_hedge_mode) = 0;
    /// The symbol's last price; fails for a symbol the trader keeps no market data of.
    virtual base::Outcome<double> get_current_price(Exchange exchange, const CurrencyPair& symbol) = 0;
    virtual Task<base::Outcome<double>> get_current_available_balance(Exchange exchange, CurrencyPair symbol) = 0;
    virtual Task<base::Outcome<Position>> position(Exchange exchange, CurrencyPair symbol) = 0;
    /// The available balance and the position read at once, with the same answers, by a
    /// handler that answers at once; nothing when the handler cannot.
    virtual std::optional<base::Outcome<double>> get_current_available_balance_now(Exchange, const CurrencyPair&) {
        return std::nullopt;
    }
    virtual std::optional<base::Outcome<Position>> position_now(Exchange, const CurrencyPair&) { return std::nullopt; }
    /// open(), order(), cancel() and close() done at once, with the same answers, by a handler
    /// that answers at once; nothing when the handler cannot.
    virtual std::optional<OrderOutcome> open_now(Exchange, const CurrencyPair&, OrderSide, double, bool,
                                                 std::optional<double>, std::optional<double>,
                                                 std::optional<double>) {
        return std::nullopt;
    }
    virtual std::optional<OrderOutcome> order_now(const OrderParams&) { return std::nullopt; }
    virtual std::optional<OrderOutcome> cancel_now(Exchange, const CurrencyPair&, const std::string&) {
        return std::nullopt;
    }
    virtual std::optional<base::Outcome<base::Unit>> close_now(OrderSide, Exchange, const CurrencyPair&, double,
                                                               bool) {
        return std::nullopt;
    }
    virtual Task<base::Outcome<std::vector<Position>>> all_position(Exchange exchange) = 0;
    /// The backtest's trades per symbol; only a backtest handler has them.
    virtual base::Outcome<Performance> performance() = 0;
    virtual const StatefulTrader& trader() const = 0;
    virtual StatefulTrader& trader_mut() = 0;
    /// Has `watcher` told the client id of each order the handler sends from now on (an empty
    /// one: no more). A handler that sends nothing to an exchange tells nothing.
    virtual void watch_placements(StatefulTrader::PlacementWatcher) {}

    virtual std::string debug() const = 0;
};

}  // namespace korvane::strategy
