#pragma once
// The strategy handler of backtests, over the simulated trader: take-profit and stop-loss
// become separate reduce-only orders linked in the trader, and the run's trades can be read
// back as its performance.
#include <memory>
#include <string>
#include <vector>

#include "korvane/config/config.hpp"
#include "korvane/strategy/strategy.hpp"

namespace korvane::trader {
class LocalTrader;
}

namespace korvane::strategy {

using runtime::BacktestStrategyParams;

class BacktestStrategy final : public Strategy {
public:
    static Task<base::Outcome<std::unique_ptr<BacktestStrategy>>> create(BacktestStrategyParams params,
                                                                         std::unique_ptr<StatefulTrader> trader);
    static Task<base::Outcome<std::unique_ptr<BacktestStrategy>>> with_notification(
        BacktestStrategyParams params, SharedNotification notification, std::unique_ptr<StatefulTrader> trader);

    Task<base::Outcome<base::Unit>> initialize() override;
    std::optional<base::Outcome<base::Unit>> update_market_data_now(Exchange exchange, const CurrencyPair& symbol,
                                                                    trader::CandleUpdate& update,
                                                                    const trader::CandleNumbers* known = nullptr) override;
    Task<base::Outcome<base::Unit>> update_market_data(Exchange exchange, CurrencyPair symbol,
                                                       trader::CandleUpdate update) override;
    bool answers_at_once() const override { return true; }  // its trader is a LocalTrader
    std::optional<base::Outcome<double>> get_current_available_balance_now(Exchange exchange,
                                                                          const CurrencyPair& symbol) override;
    std::optional<base::Outcome<Position>> position_now(Exchange exchange, const CurrencyPair& symbol) override;
    Task<base::Outcome<base::Unit>> handle_order_update(zv_core::UnifiedOrderUpdate update) override;
    /// Take-profit and stop-loss prices are not passed on: open() places them as orders.
    Task<OrderOutcome> market_order(OrderParams params, std::optional<double> take_profit,
                                    std::optional<double> stop_loss) override;
    Task<OrderOutcome> limit_order(OrderParams params, std::optional<double> take_profit,
                                   std::optional<double> stop_loss) override;
    Task<OrderOutcome> stop_order(OrderParams params) override;
    /// The entry order, then (only once it is placed) a reduce-only limit order at the
    /// take-profit and a reduce-only stop-market order at the stop-loss, linked in the trader.
    Task<OrderOutcome> open(Exchange exchange, CurrencyPair symbol, OrderSide side, double quantity, bool is_hedge_mode,
                            std::optional<double> limit, std::optional<double> take_profit,
                            std::optional<double> stop_loss) override;
    Task<OrderOutcome> order(OrderParams params) override;
    Task<OrderOutcome> cancel(Exchange exchange, CurrencyPair symbol, std::string client_order_id) override;
    Task<base::Outcome<base::Unit>> close(OrderSide side, Exchange exchange, CurrencyPair symbol, double quantity,
                                          bool is_hedge_mode) override;
    /// The simulated trader's last price of `symbol`, whatever the exchange.
    base::Outcome<double> get_current_price(Exchange exchange, const CurrencyPair& symbol) override;
    Task<base::Outcome<double>> get_current_available_balance(Exchange exchange, CurrencyPair symbol) override;
    Task<base::Outcome<Position>> position(Exchange exchange, CurrencyPair symbol) override;
    std::optional<OrderOutcome> open_now(Exchange exchange, const CurrencyPair& symbol, OrderSide side,
                                         double quantity, bool is_hedge_mode, std::optional<double> limit,
                                         std::optional<double> take_profit,
                                         std::optional<double> stop_loss) override;
    std::optional<OrderOutcome> order_now(const OrderParams& params) override;
    std::optional<OrderOutcome> cancel_now(Exchange exchange, const CurrencyPair& symbol,
                                           const std::string& client_order_id) override;
    std::optional<base::Outcome<base::Unit>> close_now(OrderSide side, Exchange exchange, const CurrencyPair& symbol,
                                                       double quantity, bool is_hedge_mode) override;
    Task<base::Outcome<std::vector<Position>>> all_position(Exchange exchange) override;
    /// Every symbol of the run with its trades so far.
    base::Outcome<Performance> performance() override;
    const StatefulTrader& trader() const override { return *trader_; }
    StatefulTrader& trader_mut() override { return *trader_; }
    std::string debug() const override;

private:
    BacktestStrategy(BacktestStrategyParams params, SharedNotification notification,
                     std::unique_ptr<StatefulTrader> trader);
    trader::LocalTrader& local_trader();
    /// Refuses a call for a market the run has no candles of: a symbol its candle topics give,
    /// on an exchange none of them feeds it from.
    base::Outcome<base::Unit> check_market(Exchange exchange, const CurrencyPair& symbol) const;
    /// The same for a call that names only the exchange.
    base::Outcome<base::Unit> check_exchange(Exchange exchange) const;
    /// Places `request` at once: on the simulated trader itself, or through the task of another
    /// trader (one that wraps it), which completes at once too.
    OrderOutcome place(Exchange exchange, base::Outcome<zv_core::OrderRequest> request);
    OrderOutcome order_placed(const OrderParams& params);
    /// Whether `client_order_id` rests unfilled in the simulated trader (on another trader, whether
    /// it may: that one's updates tell).
    bool rests(const CurrencyPair& symbol, const std::string& client_order_id);
    /// note_placed for an order that still rests once placed.
    void note_resting(const OrderParams& params, const OrderOutcome& placed);
    /// Ends an open() whose exit was refused, `refused`, after its entry `entry_id` was placed:
    /// withdraws what of the bracket still rests and says what stands.
    OrderOutcome withdraw_bracket(Exchange exchange, const CurrencyPair& symbol, const std::string& entry_id,
                                  const std::optional<std::string>& take_profit_id, base::Error refused);

    BacktestStrategyParams params_;
    SharedNotification notification_;
    std::unique_ptr<StatefulTrader> trader_;
    trader::LocalTrader* simulated_;  // trader_ itself when it is the simulated trader
    struct CandleMarket {
        std::string venue;  // the topic's exchange piece, lower case, without "_"
        CurrencyPair symbol;
    };
    std::vector<CandleMarket> candle_markets_;  // one per candle topic
};

}  // namespace korvane::strategy
