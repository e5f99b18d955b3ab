#include "korvane/strategy/common.hpp"

// g++ 12 misreads Asio's coroutine frame allocator as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/log.hpp"
#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "zv_core/domain/exchanges/holdings.hpp"
#include "zv_core/domain/exchanges/order_checks.hpp"
#include "zv_core/utils/precision.hpp"

namespace korvane::strategy {

namespace {

using zv_core::OrderRequest;
using zv_core::OrderType;
using zv_core::TimeInForce;

constexpr const char* kNoPosition = "Attempted call to strategy.close() with no position to close.";

base::Outcome<double> last_price(const StatefulTrader& trader, Exchange exchange, const CurrencyPair& symbol) {
    const auto& market = trader.state(exchange).market;
    auto found = trader::find_symbol(market, symbol);
    if (found == market.end())
        return base::fail(base::Error(
            fmt::format("No market data for symbol {}: it is not among the run's topics", symbol.to_string())));
    return found->second.last_price;
}

std::string number_text(double value) { return base::text::format_f64(value); }

zv_core::ExtraParams exit_params(const OrderParams& params, std::optional<double> take_profit,
                                 std::optional<double> stop_loss) {
    zv_core::ExtraParams extra;
    if (params.market_price) extra["market_price"] = number_text(*params.market_price);
    if (take_profit) {
        extra["takeProfit"] = number_text(*take_profit);
        extra["tpslMode"] = "Partial";
    }
    if (stop_loss) {
        extra["stopLoss"] = number_text(*stop_loss);
        extra["tpslMode"] = "Partial";
    }
    return extra;
}

// Built in the outcome it is returned in: a request is not small to move.
base::Outcome<OrderRequest> request_for(const OrderParams& params, const CurrencyPair& symbol, OrderType type,
                                        double price, zv_core::ExtraParams&& extra) {
    base::Outcome<OrderRequest> built;
    OrderRequest& request = *built;
    request.currency_pair = symbol;
    request.side = params.side;
    request.order_type = type;
    request.time_in_force = TimeInForce::GTC;
    request.quantity = params.quantity;
    request.price = price;
    request.reduce_only = params.reduce;
    request.post_only = false;
    request.hedge_mode = params.is_hedge_mode;
    request.extra_params = std::move(extra);
    return built;
}

void record_active_order(Strategy& strategy, Exchange exchange, const TraderOrderResponse& placed, double quantity,
                         std::optional<double> take_profit, std::optional<double> stop_loss, OrderSide side) {
    auto& state = strategy.trader_mut().state_mut(exchange);
    state.active_orders->push(
        trader::ActiveOrder(quantity, take_profit, stop_loss, side, placed.client_order_id.value));
}

}  // namespace

OrderSide opposite(OrderSide side) { return side == OrderSide::Buy ? OrderSide::Sell : OrderSide::Buy; }

base::Outcome<double> get_current_price(const Strategy& strategy, Exchange exchange, const CurrencyPair& symbol) {
    const auto& market = strategy.trader().state(exchange).market;
    auto found = trader::find_symbol(market, symbol);
    // Before the first candle there is no price, and 0 is none anything traded at.
    if (found != market.end() && !found->second.candle)
        return base::fail(base::Error(
            fmt::format("No market data for symbol {} yet: no candle of it has arrived", symbol.to_string())));
    return last_price(strategy.trader(), exchange, symbol);
}

base::Outcome<OrderRequest> market_request(const Strategy& strategy, const OrderParams& params,
                                           const CurrencyPair& symbol, std::optional<double> take_profit,
                                           std::optional<double> stop_loss) {
    if (params.limit) return base::fail(base::Error("Limit price must be None for market orders"));
    if (params.stop) return base::fail(base::Error("Stop price must be None for market orders"));
    auto extra = exit_params(params, take_profit, stop_loss);
    double price = 0.0;
    if (strategy.trader().is_local()) {
        auto last = last_price(strategy.trader(), params.exchange, symbol);
        if (!last) return base::fail(std::move(last).error());
        price = *last;
    }
    return request_for(params, symbol, OrderType::market(), price, std::move(extra));
}

base::Outcome<OrderRequest> limit_request(const OrderParams& params, const CurrencyPair& symbol,
                                          std::optional<double> take_profit, std::optional<double> stop_loss) {
    if (!params.limit) return base::fail(base::Error("Limit price must be specified for limit orders"));
    if (params.stop) return base::fail(base::Error("Stop price must be None for limit orders"));
    auto extra = exit_params(params, take_profit, stop_loss);
    return request_for(params, symbol, OrderType::limit(), *params.limit, std::move(extra));
}

base::Outcome<OrderRequest> stop_request(const Strategy& strategy, const OrderParams& params,
                                         const CurrencyPair& symbol) {
    if (!params.stop) return base::fail(base::Error("Stop params must be specified for stop orders"));
    zv_core::ExtraParams extra;
    if (params.market_price) extra["market_price"] = number_text(*params.market_price);
    extra["stop_price"] = number_text(params.stop->trigger_price);
    auto last = last_price(strategy.trader(), params.exchange, symbol);
    if (!last) return base::fail(std::move(last).error());
    const auto& stop = *params.stop;
    auto type = params.limit ? OrderType::stop_limit(stop.trigger_direction, stop.trigger_price)
                             : OrderType::stop_market(stop.trigger_direction, stop.trigger_price);
    const double price = params.limit ? *params.limit : *last;
    return request_for(params, symbol, type, price, std::move(extra));
}

base::Outcome<OrderRequest> order_request(const Strategy& strategy, const OrderParams& params) {
    KV_INFO(kCommonTarget, "Doing strategy.order with params {}", params.debug());
    if (params.stop) return stop_request(strategy, params, params.symbol);
    if (!params.limit) return market_request(strategy, params, params.symbol, std::nullopt, std::nullopt);
    return limit_request(params, params.symbol, std::nullopt, std::nullopt);
}

void note_placed(Strategy& strategy, const OrderParams& params, const OrderOutcome& placed) {
    if (placed && !params.stop && params.limit && !params.reduce)
        record_active_order(strategy, params.exchange, *placed, params.quantity, std::nullopt, std::nullopt,
                            params.side);
}

zv_core::CancelOrderRequest cancel_request(CurrencyPair symbol, std::string client_order_id) {
    KV_INFO(kCommonTarget, "[CANCEL] Canceling order {}", client_order_id);
    zv_core::CancelOrderRequest request;
    request.currency_pair = std::move(symbol);
    request.order_id = zv_core::ClientOrderId(std::move(client_order_id));
    return request;
}

namespace {

/// The open quantity on `side` that close() closes; nothing (logged) when there is none.
base::Outcome<std::optional<double>> open_quantity(const Strategy& strategy, OrderSide side, Exchange exchange,
                                                   const CurrencyPair& symbol, bool is_hedge_mode) {
    const auto& state = strategy.trader().state(exchange);
    auto history = trader::find_symbol(state.trades, symbol);
    if (history == state.trades.end())
        return base::fail(base::Error(
            fmt::format("No trade history for symbol {}: it is not among the run's topics", symbol.to_string())));
    // The net position is kept up to date as trades come in; only hedge mode folds the history
    // (into a long and a short summary).
    std::optional<trader::Trade> open;
    if (is_hedge_mode) {
        auto summaries = trader::condense_trades(history->second, true);
        if (summaries && !summaries->empty()) {
            const std::size_t chosen = side == OrderSide::Buy ? 0 : 1;
            if (summaries->size() <= chosen) base::stop("hedge-mode trade summaries come in pairs");
            open = (*summaries)[chosen];
        }
    } else {
        open = state.net_position(symbol, history->second);
    }
    if (!open || open->quantity == 0.0) {
        KV_ERROR(kCommonTarget, "{}", kNoPosition);
        return std::optional<double>();
    }
    // The one-way position may be on the other side: closing it from this side would grow it.
    if (!is_hedge_mode && open->side != side)
        return base::fail(base::Error(fmt::format("Cannot close a {} position of {}: the open position is {} {}",
                                                  zv_core::as_str(side), symbol.to_string(),
                                                  zv_core::as_str(open->side),
                                                  base::text::format_f64(open->quantity))));
    return std::optional<double>(open->quantity);
}

}  // namespace

base::Outcome<std::optional<Closing>> closing_order(const Strategy& strategy, OrderSide side, Exchange exchange,
                                                    const CurrencyPair& symbol, double quantity,
                                                    bool is_hedge_mode) {
    base::Outcome<std::optional<Closing>> closing;  // the only one returned: built in place, never moved
    auto open = open_quantity(strategy, side, exchange, symbol, is_hedge_mode);
    if (!open) {
        closing = base::fail(std::move(open).error());
    } else if (*open) {
        Closing& made = closing->emplace();
        made.order.side = opposite(side);
        made.order.quantity = quantity;
        made.order.reduce = true;
        made.order.symbol = symbol;
        made.order.exchange = exchange;
        made.order.is_hedge_mode = is_hedge_mode;
        made.open_quantity = **open;
    }
    return closing;
}

namespace {

Strategy::Task<OrderOutcome> place(Strategy& strategy, Exchange exchange, base::Outcome<OrderRequest> request) {
    if (!request) co_return base::fail(std::move(request).error());
    co_return co_await strategy.trader_mut().place_order(exchange, std::move(*request));
}

}  // namespace

Strategy::Task<OrderOutcome> market_order(Strategy& strategy, OrderParams params, CurrencyPair symbol,
                                          std::optional<double> take_profit, std::optional<double> stop_loss) {
    auto request = market_request(strategy, params, symbol, take_profit, stop_loss);
    co_return co_await place(strategy, params.exchange, std::move(request));
}

Strategy::Task<OrderOutcome> limit_order(Strategy& strategy, OrderParams params, CurrencyPair symbol,
                                         std::optional<double> take_profit, std::optional<double> stop_loss) {
    auto request = limit_request(params, symbol, take_profit, stop_loss);
    co_return co_await place(strategy, params.exchange, std::move(request));
}

Strategy::Task<OrderOutcome> stop_order(Strategy& strategy, OrderParams params, CurrencyPair symbol) {
    auto request = stop_request(strategy, params, symbol);
    co_return co_await place(strategy, params.exchange, std::move(request));
}

Strategy::Task<OrderOutcome> open(Strategy& strategy, Exchange exchange, CurrencyPair symbol, OrderSide side,
                                  double quantity, bool is_hedge_mode, std::optional<double> limit,
                                  std::optional<double> take_profit, std::optional<double> stop_loss) {
    OrderParams params{side, quantity, limit, std::nullopt, false, symbol, exchange, is_hedge_mode, std::nullopt};
    KV_INFO(kCommonTarget, "Doing strategy.open with params {} and tp {} / sl {}", params.debug(),
            base::text::debug(take_profit), base::text::debug(stop_loss));
    if (!limit) co_return co_await strategy.market_order(std::move(params), take_profit, stop_loss);
    auto placed = co_await strategy.limit_order(params, take_profit, stop_loss);
    if (placed) record_active_order(strategy, exchange, *placed, quantity, take_profit, stop_loss, side);
    co_return placed;
}

Strategy::Task<OrderOutcome> order(Strategy& strategy, OrderParams params) {
    auto request = order_request(strategy, params);
    auto placed = co_await place(strategy, params.exchange, std::move(request));
    note_placed(strategy, params, placed);
    co_return placed;
}

Strategy::Task<OrderOutcome> cancel(Strategy& strategy, Exchange exchange, CurrencyPair symbol,
                                    std::string client_order_id) {
    auto request = cancel_request(std::move(symbol), std::move(client_order_id));
    co_return co_await strategy.trader_mut().cancel_order(exchange, std::move(request));
}

namespace {

/// The open quantity on `side` of a position as the exchange reports it: in hedge mode that
/// side's, in one-way mode the net position, which must be on `side`. Nothing (logged) when
/// there is none.
base::Outcome<std::optional<double>> held_quantity(const trader::Position& held, OrderSide side, bool is_hedge_mode) {
    const double long_quantity = std::fabs(held.long_.quantity);
    const double short_quantity = std::fabs(held.short_.quantity);
    double open = 0.0;
    OrderSide open_side = side;
    if (is_hedge_mode) {
        open = side == OrderSide::Buy ? long_quantity : short_quantity;
    } else {
        const double net = long_quantity - short_quantity;
        open = std::fabs(net);
        open_side = net > 0 ? OrderSide::Buy : OrderSide::Sell;
    }
    if (!(open > 0)) {
        KV_ERROR(kCommonTarget, "{}", kNoPosition);
        return std::optional<double>();
    }
    if (open_side != side)
        return base::fail(base::Error(fmt::format("Cannot close a {} position of {}: the open position is {} {}",
                                                  zv_core::as_str(side), held.symbol.to_string(),
                                                  zv_core::as_str(open_side), base::text::format_f64(open))));
    return std::optional<double>(open);
}

}  // namespace

double quantity_to_close(double asked, double held, std::optional<double> step) {
    // A quantity that is no amount is left for the order's own checks to refuse.
    if (!std::isfinite(asked) || !(asked > 0) || !(held > 0)) return asked;
    if (zv_core::utils::within_grid_tolerance(asked, held, step.value_or(held))) return held;
    return std::min(asked, held);
}

namespace {

/// close() on an exchange: the position is the one the exchange holds, read from its answer,
/// since the live trader keeps no trades of its own. It sends no more than is held.
Strategy::Task<base::Outcome<base::Unit>> close_held(Strategy& strategy, OrderSide side, Exchange exchange,
                                                     CurrencyPair symbol, double quantity, bool is_hedge_mode) {
    if (zv_core::holds_coins(exchange))
        co_return base::fail(base::Error(fmt::format(
            "close() is for positions: {} is a spot market, which holds coins, not positions; sell or buy back {} "
            "with open() or order()",
            exchange, symbol.to_string())));
    // A close is a reduce-only order: a plain order of what was read could open the other side
    // when the position has moved meanwhile.
    if (zv_core::reduce_only_undocumented(exchange))
        co_return base::fail(base::Error(fmt::format(
            "close() cannot be sent on {} in {} mode: it documents no reduce-only order in either mode, and an "
            "order in another form could open a position when the one read has moved meanwhile; nothing was sent",
            exchange, is_hedge_mode ? "hedge" : "one-way")));
    if (!zv_core::has_reduce_only(exchange))
        co_return base::fail(base::Error(fmt::format(
            "close() cannot be sent on {}: it takes no reduce-only orders, and a plain order could open the other "
            "side; nothing was sent",
            exchange)));
    if (!zv_core::has_reduce_only(exchange, is_hedge_mode) && zv_core::hedge_reduce_only_undocumented(exchange))
        co_return base::fail(base::Error(fmt::format(
            "close() cannot be sent on {} in hedge mode: it documents no reduce-only order in hedge mode, where it "
            "holds a long and a short apart, and an order in another form could open the other side; nothing was "
            "sent",
            exchange)));
    if (!zv_core::has_reduce_only(exchange, is_hedge_mode))
        co_return base::fail(base::Error(fmt::format(
            "close() cannot be sent on {} in hedge mode: its positions are one net position and it takes no "
            "reduce-only orders in hedge mode; close it with is_hedge_mode=False; nothing was sent",
            exchange)));
    auto held = co_await strategy.trader_mut().position(exchange, symbol);
    if (!held) co_return base::fail(std::move(held).error());
    auto open = held_quantity(*held, side, is_hedge_mode);
    if (!open) co_return base::fail(std::move(open).error());
    if (!*open) co_return base::Unit{};
    // The quantity step the live trader cuts the order to, when the run knows the symbol's rules.
    std::optional<double> step;
    const auto& rules = strategy.trader().state(exchange).symbol_info;
    if (auto found = rules.find(symbol); found != rules.end())
        step = std::pow(10.0, -static_cast<double>(found->second.quantity_precision));
    OrderParams order;
    order.side = opposite(side);
    order.quantity = quantity_to_close(quantity, **open, step);
    order.reduce = true;
    order.symbol = std::move(symbol);
    order.exchange = exchange;
    order.is_hedge_mode = is_hedge_mode;
    if (zv_core::takes_market_orders(exchange)) {
        auto closed = co_await strategy.market_order(std::move(order), std::nullopt, std::nullopt);
        if (!closed) co_return base::fail(std::move(closed).error());
        co_return base::Unit{};
    }
    // A market without market orders (OKX's options: "For OPTION, market order is not supported
    // yet", and its band-edge IOC "optimal_limit_ioc" is for futures and swaps alone) is closed by
    // an IOC limit at the edge of the exchange's price band on the order's side (OKX's GET
    // /api/v5/public/price-limit: "buyLmt" for a buy, "sellLmt" for a sell). That price crosses
    // every resting order the band lets trade, each filling at its own price, and IOC leaves
    // nothing resting at the band's edge afterwards. The band is read now, before anything is sent.
    // The order is reduce-only: OKX's options, which document no reduce-only form, are refused
    // above, so a market reaches this only once it takes reduce-only limit orders without market
    // orders.
    auto edge = co_await strategy.trader_mut().crossing_price(exchange, order.symbol, order.side);
    if (!edge) co_return base::fail(std::move(edge).error());
    order.limit = *edge;
    auto request = limit_request(order, order.symbol, std::nullopt, std::nullopt);
    if (request) request->time_in_force = TimeInForce::IOC;
    auto closed = co_await place(strategy, exchange, std::move(request));
    if (!closed) co_return base::fail(std::move(closed).error());
    co_return base::Unit{};
}

}  // namespace

Strategy::Task<base::Outcome<base::Unit>> close(Strategy& strategy, OrderSide side, Exchange exchange,
                                                CurrencyPair symbol, double quantity, bool is_hedge_mode) {
    if (!strategy.trader().is_local())
        co_return co_await close_held(strategy, side, exchange, std::move(symbol), quantity, is_hedge_mode);
    auto closing = closing_order(strategy, side, exchange, symbol, quantity, is_hedge_mode);
    if (!closing) co_return base::fail(std::move(closing).error());
    if (!*closing) co_return base::Unit{};
    auto closed = co_await strategy.market_order((*closing)->order, std::nullopt, std::nullopt);
    if (!closed) co_return base::fail(std::move(closed).error());
    co_return base::Unit{};
}

std::string StopParams::debug() const {
    return base::text::DebugStruct("StopParams")
        .field("trigger_price", trigger_price)
        .field("trigger_direction", trigger_direction)
        .finish();
}

std::string OrderParams::debug() const {
    return base::text::DebugStruct("OrderParams")
        .field("side", side)
        .field("quantity", quantity)
        .field("limit", limit)
        .field("stop", stop)
        .field("reduce", reduce)
        .field("symbol", symbol)
        .field("exchange", exchange)
        .field("is_hedge_mode", is_hedge_mode)
        .field("market_price", market_price)
        .finish();
}

std::string ValueWithTime::debug() const {
    return base::text::DebugStruct("ValueWithTime")
        .field_text("value", base::text::format_f64_debug(value))
        .field_text("timestamp", base::time::format_rfc3339_auto(timestamp))
        .finish();
}

}  // namespace korvane::strategy
