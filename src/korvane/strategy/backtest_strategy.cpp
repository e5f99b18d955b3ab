#include "korvane/strategy/backtest_strategy.hpp"

#include "base/text/debug.hpp"
#include "korvane/strategy/common.hpp"
#include "korvane/trader/local_trader.hpp"

namespace korvane::strategy {

using base::Outcome;

Strategy::Task<Outcome<std::unique_ptr<BacktestStrategy>>> BacktestStrategy::create(
    BacktestStrategyParams params, std::unique_ptr<StatefulTrader> trader) {
    co_return std::unique_ptr<BacktestStrategy>(new BacktestStrategy(std::move(params), nullptr, std::move(trader)));
}

Strategy::Task<Outcome<std::unique_ptr<BacktestStrategy>>> BacktestStrategy::with_notification(
    BacktestStrategyParams params, SharedNotification notification, std::unique_ptr<StatefulTrader> trader) {
    co_return std::unique_ptr<BacktestStrategy>(
        new BacktestStrategy(std::move(params), std::move(notification), std::move(trader)));
}

trader::LocalTrader& BacktestStrategy::local_trader() {
    auto concrete = trader_->as_any_mut();
    auto* local = std::any_cast<trader::LocalTrader*>(&concrete);
    if (!local) base::stop("BacktestStrategy must hold a LocalTrader");
    return **local;
}

Strategy::Task<Outcome<base::Unit>> BacktestStrategy::initialize() { co_return base::Unit{}; }

Strategy::Task<Outcome<base::Unit>> BacktestStrategy::update_market_data(Exchange exchange, CurrencyPair symbol,
                                                                         trader::CandleUpdate update) {
    co_return co_await trader_->update(exchange, std::move(update), std::move(symbol));
}

std::optional<Outcome<base::Unit>> BacktestStrategy::update_market_data_now(Exchange exchange,
                                                                         const CurrencyPair& symbol,
                                                                         trader::CandleUpdate& update,
                                                                         const trader::CandleNumbers* known) {
    return local_trader().update_taking(exchange, update, symbol, known);
}

Strategy::Task<Outcome<base::Unit>> BacktestStrategy::handle_order_update(zv_core::UnifiedOrderUpdate update) {
    co_return co_await local_trader().process_order_pool(std::move(update));
}

Strategy::Task<OrderOutcome> BacktestStrategy::market_order(OrderParams params, std::optional<double>,
                                                            std::optional<double>) {
    auto symbol = params.symbol;
    co_return co_await strategy::market_order(*this, std::move(params), std::move(symbol), std::nullopt, std::nullopt);
}

Strategy::Task<OrderOutcome> BacktestStrategy::limit_order(OrderParams params, std::optional<double>,
                                                           std::optional<double>) {
    auto symbol = params.symbol;
    co_return co_await strategy::limit_order(*this, std::move(params), std::move(symbol), std::nullopt, std::nullopt);
}

Strategy::Task<OrderOutcome> BacktestStrategy::stop_order(OrderParams params) {
    auto symbol = params.symbol;
    co_return co_await strategy::stop_order(*this, std::move(params), std::move(symbol));
}

Strategy::Task<OrderOutcome> BacktestStrategy::open(Exchange exchange, CurrencyPair symbol, OrderSide side,
                                                    double quantity, bool is_hedge_mode, std::optional<double> limit,
                                                    std::optional<double> take_profit,
                                                    std::optional<double> stop_loss) {
    OrderParams entry{side, quantity, limit, std::nullopt, false, symbol, exchange, is_hedge_mode, std::nullopt};
    auto placed = co_await strategy::order(*this, std::move(entry));
    // Exit orders only make sense for an entry that exists.
    if (!placed) co_return placed;

    const OrderSide exit_side = opposite(side);
    std::optional<std::string> take_profit_id;
    std::optional<std::string> stop_loss_id;
    if (take_profit) {
        OrderParams exit{exit_side, quantity, take_profit,   std::nullopt, true,
                         symbol,    exchange, is_hedge_mode, std::nullopt};
        auto exit_placed = co_await strategy::order(*this, std::move(exit));
        if (!exit_placed) co_return exit_placed;
        take_profit_id = exit_placed->client_order_id.value;
    }
    if (stop_loss) {
        const auto direction = side == OrderSide::Buy ? zv_core::Direction::Up : zv_core::Direction::Down;
        OrderParams exit{exit_side, quantity,      std::nullopt, StopParams{*stop_loss, direction}, true, symbol,
                         exchange,  is_hedge_mode, std::nullopt};
        auto exit_placed = co_await strategy::order(*this, std::move(exit));
        if (!exit_placed) co_return exit_placed;
        stop_loss_id = exit_placed->client_order_id.value;
    }
    if ((take_profit_id || stop_loss_id) && trader_->is_local())
        trader_->local_state().associated_orders.push_back(
            trader::AssociatedOrderPair{std::move(take_profit_id), std::move(stop_loss_id)});
    co_return placed;
}

Strategy::Task<OrderOutcome> BacktestStrategy::order(OrderParams params) {
    co_return co_await strategy::order(*this, std::move(params));
}

Strategy::Task<OrderOutcome> BacktestStrategy::cancel(Exchange exchange, CurrencyPair symbol,
                                                      std::string client_order_id) {
    co_return co_await strategy::cancel(*this, exchange, std::move(symbol), std::move(client_order_id));
}

Strategy::Task<Outcome<base::Unit>> BacktestStrategy::close(OrderSide side, Exchange exchange, CurrencyPair symbol,
                                                            double quantity, bool is_hedge_mode) {
    co_return co_await strategy::close(*this, side, exchange, std::move(symbol), quantity, is_hedge_mode);
}

Outcome<double> BacktestStrategy::get_current_price(Exchange exchange, const CurrencyPair& symbol) {
    const auto& market = trader_->state(exchange).market;
    auto found = market.find(symbol);
    if (found == market.end())
        return base::fail(base::Error(
            fmt::format("[Runtime: CurrentPrice] Failed to retreve market data due to unrecgonized symbol {}",
                        symbol.to_string())));
    return found->second.last_price;
}

Strategy::Task<Outcome<double>> BacktestStrategy::get_current_available_balance(Exchange exchange,
                                                                                CurrencyPair symbol) {
    co_return co_await trader_->get_current_available_balance(exchange, std::move(symbol));
}

Strategy::Task<Outcome<Position>> BacktestStrategy::position(Exchange exchange, CurrencyPair symbol) {
    co_return co_await trader_->position(exchange, std::move(symbol));
}

std::optional<Outcome<double>> BacktestStrategy::get_current_available_balance_now(Exchange, const CurrencyPair&) {
    return local_trader().available_balance_now();
}

std::optional<Outcome<Position>> BacktestStrategy::position_now(Exchange, const CurrencyPair& symbol) {
    return local_trader().position_now(symbol);
}

Strategy::Task<Outcome<std::vector<Position>>> BacktestStrategy::all_position(Exchange exchange) {
    co_return co_await trader_->all_position(exchange);
}

Outcome<Performance> BacktestStrategy::performance() {
    auto& local = local_trader();
    Performance result = local.performance();
    const auto& state = local.state(Exchange::BybitLinear);
    for (const auto& symbol : state.symbols) {
        auto trades = state.trades.find(symbol);
        if (trades == state.trades.end())
            return base::fail(base::Error(fmt::format("No trade history kept for symbol {}", symbol.to_string())));
        result.trades.insert_or_assign(symbol, trades->second);
    }
    return result;
}

std::string BacktestStrategy::debug() const {
    return base::text::DebugStruct("BacktestStrategy")
        .field_text("params", params_.debug())
        .field_text("notification", notification_ ? "Some(" + notification_->debug() + ")" : "None")
        .field_text("trader", trader_->debug())
        .finish();
}

}  // namespace korvane::strategy
