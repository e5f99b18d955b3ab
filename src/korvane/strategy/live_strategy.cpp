#include "korvane/strategy/live_strategy.hpp"

#include <fmt/format.h>

#include "base/text/debug.hpp"
#include "korvane/strategy/common.hpp"
#include "korvane/trader/live/exchange_trader.hpp"
#include "korvane/trader/simulated/local_trader.hpp"

namespace korvane::strategy {

namespace {
std::string notification_debug(const SharedNotification& notification) {
    return notification ? "Some(" + notification->debug() + ")" : "None";
}
}  // namespace

Strategy::Task<base::Outcome<std::unique_ptr<LiveStrategy>>> LiveStrategy::create(
    LiveStrategyParams params, std::unique_ptr<StatefulTrader> trader) {
    std::unique_ptr<LiveStrategy> strategy(new LiveStrategy(std::move(params), std::move(trader), nullptr));
    auto ready = co_await strategy->initialize();
    if (!ready) co_return base::fail(std::move(ready).error());
    co_return std::move(strategy);
}

Strategy::Task<base::Outcome<std::unique_ptr<LiveStrategy>>> LiveStrategy::with_notification(
    LiveStrategyParams params, SharedNotification notification, std::unique_ptr<StatefulTrader> trader) {
    co_return std::unique_ptr<LiveStrategy>(
        new LiveStrategy(std::move(params), std::move(trader), std::move(notification)));
}

Strategy::Task<base::Outcome<base::Unit>> LiveStrategy::initialize() { co_return base::Unit{}; }

Strategy::Task<base::Outcome<base::Unit>> LiveStrategy::update_market_data(Exchange exchange, CurrencyPair symbol,
                                                                           trader::CandleUpdate update) {
    co_return co_await trader_->update(exchange, std::move(update), std::move(symbol));
}

Strategy::Task<base::Outcome<base::Unit>> LiveStrategy::handle_order_update(zv_core::UnifiedOrderUpdate update) {
    auto concrete = trader_->as_any_mut();
    if (auto* local = std::any_cast<trader::LocalTrader*>(&concrete))
        co_return co_await (*local)->process_order_pool(std::move(update));
    if (auto* exchange = std::any_cast<trader::ExchangeTrader*>(&concrete)) {
        auto& state = (*exchange)->state_mut(update.exchange);
        co_return co_await (*exchange)->process_order_update(state, std::move(update));
    }
    co_return base::fail(
        base::Error("Failed to handle order update: unable to downcast dyn StatefulTrader to either LocalTrader or "
                    "ExchangeTrader"));
}

Strategy::Task<OrderOutcome> LiveStrategy::market_order(OrderParams params, std::optional<double> take_profit,
                                                        std::optional<double> stop_loss) {
    auto symbol = params.symbol;
    co_return co_await strategy::market_order(*this, std::move(params), std::move(symbol), take_profit, stop_loss);
}

Strategy::Task<OrderOutcome> LiveStrategy::limit_order(OrderParams params, std::optional<double> take_profit,
                                                       std::optional<double> stop_loss) {
    auto symbol = params.symbol;
    co_return co_await strategy::limit_order(*this, std::move(params), std::move(symbol), take_profit, stop_loss);
}

Strategy::Task<OrderOutcome> LiveStrategy::stop_order(OrderParams params) {
    auto symbol = params.symbol;
    co_return co_await strategy::stop_order(*this, std::move(params), std::move(symbol));
}

Strategy::Task<OrderOutcome> LiveStrategy::open(Exchange exchange, CurrencyPair symbol, OrderSide side, double quantity,
                                                bool is_hedge_mode, std::optional<double> limit,
                                                std::optional<double> take_profit, std::optional<double> stop_loss) {
    co_return co_await strategy::open(*this, exchange, std::move(symbol), side, quantity, is_hedge_mode, limit,
                                      take_profit, stop_loss);
}

Strategy::Task<OrderOutcome> LiveStrategy::order(OrderParams params) {
    co_return co_await strategy::order(*this, std::move(params));
}

Strategy::Task<OrderOutcome> LiveStrategy::cancel(Exchange exchange, CurrencyPair symbol, std::string client_order_id) {
    co_return co_await strategy::cancel(*this, exchange, std::move(symbol), std::move(client_order_id));
}

Strategy::Task<base::Outcome<base::Unit>> LiveStrategy::close(OrderSide side, Exchange exchange, CurrencyPair symbol,
                                                              double quantity, bool is_hedge_mode) {
    co_return co_await strategy::close(*this, side, exchange, std::move(symbol), quantity, is_hedge_mode);
}

base::Outcome<double> LiveStrategy::get_current_price(Exchange exchange, const CurrencyPair& symbol) {
    // A market no candle feeds never gets a price: said so, not that none has come yet.
    if (!trader_->is_local() && exchange != kLiveCandleMarket)
        return base::fail(base::Error(fmt::format(
            "No market data for symbol {} on {}: a live run's candle topics feed {} alone, so no price of it will come",
            symbol.to_string(), exchange, kLiveCandleMarket)));
    return strategy::get_current_price(*this, exchange, symbol);
}

Strategy::Task<base::Outcome<double>> LiveStrategy::get_current_available_balance(Exchange exchange,
                                                                                  CurrencyPair symbol) {
    co_return co_await trader_->get_current_available_balance(exchange, std::move(symbol));
}

Strategy::Task<base::Outcome<Position>> LiveStrategy::position(Exchange exchange, CurrencyPair symbol) {
    co_return co_await trader_->position(exchange, std::move(symbol));
}

Strategy::Task<base::Outcome<std::vector<Position>>> LiveStrategy::all_position(Exchange exchange) {
    co_return co_await trader_->all_position(exchange);
}

base::Outcome<Performance> LiveStrategy::performance() {
    return base::fail(base::Error("Backtest performance is not supported in LiveTrade"));
}

std::string LiveStrategy::debug() const {
    return base::text::DebugStruct("LiveStrategy")
        .field_text("params", params_.debug())
        .field_text("trader", trader_->debug())
        .field_text("notification", notification_debug(notification_))
        .finish();
}

}  // namespace korvane::strategy
