#pragma once
// Order logic both strategy handlers share: checking a request, building the unified order
// request, recording limit orders as active orders, reading last prices and closing positions.
// Every function reaches the trader through the calling strategy.
#include <optional>
#include <string>

#include "korvane/strategy/strategy.hpp"

namespace korvane::strategy {

inline constexpr const char* kCommonTarget = "korvane::strategy::common";

Strategy::Task<OrderOutcome> market_order(Strategy& strategy, OrderParams params, CurrencyPair symbol,
                                          std::optional<double> take_profit, std::optional<double> stop_loss);
Strategy::Task<OrderOutcome> limit_order(Strategy& strategy, OrderParams params, CurrencyPair symbol,
                                         std::optional<double> take_profit, std::optional<double> stop_loss);
Strategy::Task<OrderOutcome> stop_order(Strategy& strategy, OrderParams params, CurrencyPair symbol);

/// A limit order when `limit` is given (recorded as an active order once placed), else a
/// market order.
Strategy::Task<OrderOutcome> open(Strategy& strategy, Exchange exchange, CurrencyPair symbol, OrderSide side,
                                  double quantity, bool is_hedge_mode, std::optional<double> limit,
                                  std::optional<double> take_profit, std::optional<double> stop_loss);
/// A stop order when `stop` is given, else a limit order when `limit` is, else a market order.
/// A placed limit order that is not reduce-only is recorded as an active order.
Strategy::Task<OrderOutcome> order(Strategy& strategy, OrderParams params);
/// Cancels by client order id.
Strategy::Task<OrderOutcome> cancel(Strategy& strategy, Exchange exchange, CurrencyPair symbol,
                                    std::string client_order_id);
/// Closes the position on `side` (Buy: the long one) with a reduce-only market order on the
/// other side; on an exchange that takes no market orders (okx_option), a reduce-only IOC limit
/// at the edge of the exchange's price band on that side (StatefulTrader::crossing_price). No position is logged and not an error; a failed closing order is returned.
/// A full one-way close on the simulated trader afterwards withdraws the symbol's pool orders
/// other than its reduce-only limit orders. On an exchange the position is the one the exchange
/// holds and the order is for no more than it (quantity_to_close); a spot market, which holds no
/// position, refuses with a text that names it, nothing sent.
Strategy::Task<base::Outcome<base::Unit>> close(Strategy& strategy, OrderSide side, Exchange exchange,
                                                CurrencyPair symbol, double quantity, bool is_hedge_mode);

/// What a live close sends of `asked` against the quantity `held`: the held quantity when the
/// asked one is within the grid tolerance of it on a quantity grid of `step` (0.3 - 0.1 closes a
/// position of 0.2), else the smaller of the two, so that a close never opens the other side. A
/// quantity that is no amount (not finite, not above zero) is kept, for the order's checks.
double quantity_to_close(double asked, double held, std::optional<double> step);

// The steps of the operations above, for a handler that does them at once (the task forms are
// made of the same steps).

/// The checked unified requests of market_order(), limit_order() and stop_order().
base::Outcome<zv_core::OrderRequest> market_request(const Strategy& strategy, const OrderParams& params,
                                                    const CurrencyPair& symbol, std::optional<double> take_profit,
                                                    std::optional<double> stop_loss);
base::Outcome<zv_core::OrderRequest> limit_request(const OrderParams& params, const CurrencyPair& symbol,
                                                   std::optional<double> take_profit,
                                                   std::optional<double> stop_loss);
base::Outcome<zv_core::OrderRequest> stop_request(const Strategy& strategy, const OrderParams& params,
                                                  const CurrencyPair& symbol);
/// What order() places for `params` (logged as it asks): a stop, limit or market request.
base::Outcome<zv_core::OrderRequest> order_request(const Strategy& strategy, const OrderParams& params);
/// What order() does once `params` is placed: a limit order that is not reduce-only becomes an
/// active order.
void note_placed(Strategy& strategy, const OrderParams& params, const OrderOutcome& placed);
/// The cancel request of cancel() (logged as it asks).
zv_core::CancelOrderRequest cancel_request(CurrencyPair symbol, std::string client_order_id);

/// The market order that closes a position, with the position's open quantity.
struct Closing {
    OrderParams order;
    double open_quantity = 0.0;
};
/// The closing order of close(); nothing (logged) when there is no position to close.
base::Outcome<std::optional<Closing>> closing_order(const Strategy& strategy, OrderSide side, Exchange exchange,
                                                    const CurrencyPair& symbol, double quantity,
                                                    bool is_hedge_mode);

/// The symbol's last price in the trader state of `exchange`.
base::Outcome<double> get_current_price(const Strategy& strategy, Exchange exchange, const CurrencyPair& symbol);

OrderSide opposite(OrderSide side);

}  // namespace korvane::strategy
