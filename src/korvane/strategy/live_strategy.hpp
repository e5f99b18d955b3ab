#pragma once
// The strategy handler of live runs: every operation forwards to the shared order helpers or
// to the trader it owns.
#include <memory>

#include "korvane/config/config.hpp"
#include "korvane/strategy/strategy.hpp"

namespace korvane::strategy {

/// The market a live run's candles feed, whatever exchange a candle topic's last piece names:
/// its prices are the ones the trader keeps.
inline constexpr Exchange kLiveCandleMarket = Exchange::BybitLinear;

using runtime::LiveStrategyParams;

class LiveStrategy final : public Strategy {
public:
    /// The handler, after its initialize() succeeded.
    static Task<base::Outcome<std::unique_ptr<LiveStrategy>>> create(LiveStrategyParams params,
                                                                     std::unique_ptr<StatefulTrader> trader);
    static Task<base::Outcome<std::unique_ptr<LiveStrategy>>> with_notification(LiveStrategyParams params,
                                                                                SharedNotification notification,
                                                                                std::unique_ptr<StatefulTrader> trader);

    Task<base::Outcome<base::Unit>> initialize() override;
    Task<base::Outcome<base::Unit>> update_market_data(Exchange exchange, CurrencyPair symbol,
                                                       trader::CandleUpdate update) override;
    /// Hands the update to the simulated trader's order pool, or to the exchange trader's
    /// bookkeeping of the update's market; any other trader fails.
    Task<base::Outcome<base::Unit>> handle_order_update(zv_core::UnifiedOrderUpdate update) override;
    Task<OrderOutcome> market_order(OrderParams params, std::optional<double> take_profit,
                                    std::optional<double> stop_loss) override;
    Task<OrderOutcome> limit_order(OrderParams params, std::optional<double> take_profit,
                                   std::optional<double> stop_loss) override;
    Task<OrderOutcome> stop_order(OrderParams params) override;
    Task<OrderOutcome> open(Exchange exchange, CurrencyPair symbol, OrderSide side, double quantity, bool is_hedge_mode,
                            std::optional<double> limit, std::optional<double> take_profit,
                            std::optional<double> stop_loss) override;
    Task<OrderOutcome> order(OrderParams params) override;
    Task<OrderOutcome> cancel(Exchange exchange, CurrencyPair symbol, std::string client_order_id) override;
    Task<base::Outcome<base::Unit>> close(OrderSide side, Exchange exchange, CurrencyPair symbol, double quantity,
                                          bool is_hedge_mode) override;
    base::Outcome<double> get_current_price(Exchange exchange, const CurrencyPair& symbol) override;
    Task<base::Outcome<double>> get_current_available_balance(Exchange exchange, CurrencyPair symbol) override;
    Task<base::Outcome<Position>> position(Exchange exchange, CurrencyPair symbol) override;
    Task<base::Outcome<std::vector<Position>>> all_position(Exchange exchange) override;
    /// Always fails: live runs have no backtest performance.
    base::Outcome<Performance> performance() override;
    const StatefulTrader& trader() const override { return *trader_; }
    StatefulTrader& trader_mut() override { return *trader_; }
    void watch_placements(StatefulTrader::PlacementWatcher watcher) override {
        trader_->watch_placements(std::move(watcher));
    }
    std::string debug() const override;

private:
    LiveStrategy(LiveStrategyParams params, std::unique_ptr<StatefulTrader> trader, SharedNotification notification)
        : params_(std::move(params)), trader_(std::move(trader)), notification_(std::move(notification)) {}

    LiveStrategyParams params_;
    std::unique_ptr<StatefulTrader> trader_;
    SharedNotification notification_;
};

}  // namespace korvane::strategy
