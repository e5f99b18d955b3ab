#pragma once
// The simulated trader of backtests: one Bybit linear account kept in memory, filling orders
// against the candles the runtime feeds it.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/async/broadcast.hpp"
#include "base/error.hpp"
#include "base/time.hpp"
#include "korvane/config/config.hpp"
#include "korvane/trader/simulated/order_pool.hpp"
#include "korvane/trader/stateful_trader.hpp"
#include "zv_core/domain/exchanges/symbol_info.hpp"

namespace korvane::trader {

/// The trading rules of one market, fetched once per traded symbol at creation.
class SymbolInfoSource {
public:
    using SymbolInfoMap = std::map<std::string, zv_core::UnifiedSymbolInfo>;
    virtual ~SymbolInfoSource() = default;
    /// The market's symbol information keyed by exchange symbol text ("BTCUSDT").
    virtual base::async::Task<base::Outcome<SymbolInfoMap>> get_symbol_info(const zv_core::CurrencyPair& symbol) = 0;
};

class LocalTrader final : public StatefulTrader {
public:
    static constexpr std::size_t kChannelCapacity = 65'535;

    /// A trader for a backtest, with the Bybit linear rules of every candle-topic symbol taken
    /// from `symbols` (which must outlive the call). Reads the candle topics, start date,
    /// initial capital and active-order interval (minutes) of `params`. Starts the
    /// active-order snapshot timer, whose first snapshot goes out at once.
    static Task<base::Outcome<std::unique_ptr<LocalTrader>>> create(runtime::BacktestStrategyParams params,
                                                                    SymbolInfoSource& symbols);

    Task<base::Outcome<base::Unit>> update(zv_core::Exchange exchange, CandleUpdate candle,
                                           zv_core::CurrencyPair symbol) override;
    Task<OrderResult> place_order(zv_core::Exchange exchange, zv_core::OrderRequest request) override;
    Task<OrderResult> cancel_order(zv_core::Exchange exchange,
                                                          zv_core::CancelOrderRequest request) override;
    Task<base::Outcome<Stream<zv_core::UnifiedOrderUpdate>>> subscribe_order_update(
        base::async::StopReceiver stop) override;
    Task<base::Outcome<Stream<Trade>>> subscribe_trade(base::async::StopReceiver stop) override;
    Task<base::Outcome<Stream<std::vector<ActiveOrder>>>> subscribe_active_order_interval(
        base::async::StopReceiver stop) override;
    Task<base::Outcome<double>> get_current_available_balance(zv_core::Exchange exchange,
                                                              zv_core::CurrencyPair symbol) override;
    Task<base::Outcome<std::vector<Position>>> all_position(zv_core::Exchange exchange) override;
    Task<base::Outcome<Position>> position(zv_core::Exchange exchange, zv_core::CurrencyPair symbol) override;
    std::any as_any() const override { return this; }
    std::any as_any_mut() override { return this; }
    const TraderState& state(const zv_core::Exchange&) const override { return state_; }
    TraderState& state_mut(const zv_core::Exchange&) override { return state_; }
    LocalTraderState local_state() override;
    bool is_local() const override { return true; }
    std::string debug() const override;

    /// Applies an order update received for this trader to its pool and runs a pass.
    Task<base::Outcome<base::Unit>> process_order_pool(zv_core::UnifiedOrderUpdate update);

    // The same operations without a task around them: none of them waits for anything.
    /// With `known`, the candle's numbers as read with its row (see MarketData::update_from).
    base::Outcome<base::Unit> update_now(zv_core::Exchange exchange, const CandleUpdate& candle,
                                         const zv_core::CurrencyPair& symbol, const CandleNumbers* known = nullptr);
    /// The same, taking the candle's texts where it can (see MarketData::update_taking).
    base::Outcome<base::Unit> update_taking(zv_core::Exchange exchange, CandleUpdate& candle,
                                            const zv_core::CurrencyPair& symbol, const CandleNumbers* known);
    base::Outcome<TraderOrderResponse> place_order_now(zv_core::OrderRequest request);
    enum class BracketExit : std::uint8_t { TakeProfit, StopLoss };
    /// Places the take profit or stop loss of the bracket whose entry `entry_id` was just placed,
    /// linked to it before any pass sees it: it waits for a resting entry to fill and is matched
    /// from the candle after that fill (after this candle when the entry filled at once), by the
    /// candle rules only. One whose entry filled at once and left no position to exit is
    /// cancelled at once.
    base::Outcome<TraderOrderResponse> place_exit_now(zv_core::OrderRequest request, const std::string& entry_id,
                                                      BracketExit exit);
    /// The prices placement gives an order that passes its checks.
    struct CheckedPrices {
        double order_price = 0.0;
        std::optional<double> stop_price;             // the trigger, on the tick
        std::optional<zv_core::Direction> direction;  // of a stop asked to rise or fall
    };
    /// Makes every check placing `request` makes, with nothing changed: a refusal here is
    /// placement's refusal, and the prices are those it would place.
    base::Outcome<CheckedPrices> check_order(zv_core::OrderRequest request, ExitRegistration exit) {
        return check_in_place(request, exit);
    }
    base::Outcome<TraderOrderResponse> cancel_order_now(const zv_core::CancelOrderRequest& request);
    base::Outcome<base::Unit> process_order_pool_now(zv_core::UnifiedOrderUpdate update);
    base::Outcome<double> available_balance_now();
    base::Outcome<Position> position_now(const zv_core::CurrencyPair& symbol) const;

    /// Receivers read straight from the trader's own channels (no forwarder task between).
    Stream<zv_core::UnifiedOrderUpdate> watch_order_updates() const { return order_update_rx_.resubscribe(); }
    Stream<Trade> watch_trades() const { return trade_rx_.resubscribe(); }
    /// A copy of the trader's own snapshot receiver: it still holds every snapshot sent so far.
    Stream<std::vector<ActiveOrder>> watch_active_orders() const { return *active_order_interval_rx_; }

    const std::map<zv_core::CurrencyPair, OrderPool>& order_pools() const { return order_pools_; }
    const std::map<zv_core::CurrencyPair, StopOrderBook>& stop_orders() const { return stop_orders_; }
    const Performance& performance() const { return performance_; }
    AssociatedOrders& associated_orders() { return associated_orders_; }

private:
    using UpdateChannel = std::pair<base::async::broadcast::Sender<zv_core::UnifiedOrderUpdate>,
                                    base::async::broadcast::Receiver<zv_core::UnifiedOrderUpdate>>;
    using TradeChannel = std::pair<base::async::broadcast::Sender<Trade>, base::async::broadcast::Receiver<Trade>>;
    LocalTrader(UpdateChannel updates, TradeChannel trades);
    base::Outcome<base::Unit> check_symbol(const zv_core::CurrencyPair& symbol) const;
    base::Outcome<TraderOrderResponse> place(zv_core::OrderRequest request, ExitRegistration exit);
    /// check_order, putting the request's quantity, price and trigger on the symbol's grid.
    base::Outcome<CheckedPrices> check_in_place(zv_core::OrderRequest& request, ExitRegistration exit);
    /// update_now's way when orders rest or the pass is logged: the market data, then a pass.
    base::Outcome<base::Unit> update_and_match(zv_core::Exchange exchange, const CandleUpdate& candle,
                                               const zv_core::CurrencyPair& symbol);

    // The per-symbol entries of the symbol used last, found without comparing texts again
    // while the same symbol comes back (map entries are made at creation and never erased).
    struct SymbolBooks {
        const zv_core::CurrencyPair* symbol = nullptr;  // the key in order_pools_
        MarketData* market = nullptr;
        OrderPool* pool = nullptr;
        StopOrderBook* stops = nullptr;
        const zv_core::UnifiedSymbolInfo* info = nullptr;
        std::vector<Trade>* history = nullptr;

        HeldBooks held() const { return HeldBooks{symbol, market, history, pool, stops}; }
    };
    /// Null for a symbol the trader does not trade.
    SymbolBooks* books_of(const zv_core::CurrencyPair& symbol);
    /// The symbol's books when nothing rests in them and the matching pass's debug records are
    /// not wanted: a candle then only changes the market data.
    SymbolBooks* quiet_books(const zv_core::CurrencyPair& symbol);

    base::async::broadcast::Sender<zv_core::UnifiedOrderUpdate> order_update_tx_;
    base::async::broadcast::Receiver<zv_core::UnifiedOrderUpdate> order_update_rx_;
    base::async::broadcast::Sender<Trade> trade_tx_;
    base::async::broadcast::Receiver<Trade> trade_rx_;
    std::optional<base::async::broadcast::Receiver<std::vector<ActiveOrder>>> active_order_interval_rx_;
    TraderState state_;
    std::map<zv_core::CurrencyPair, StopOrderBook> stop_orders_;
    std::map<zv_core::CurrencyPair, OrderPool> order_pools_;
    Performance performance_;
    AssociatedOrders associated_orders_;
    SymbolBooks last_books_;
};

namespace detail {
/// Copies active-order snapshots from the trader's channel to one subscriber until the stop is
/// raised or the trader's channel closes; a subscriber that went away does not end it.
base::async::Task<void> forward_snapshots(Stream<std::vector<ActiveOrder>> source, base::async::StopReceiver stop,
                                          base::async::broadcast::Sender<std::vector<ActiveOrder>> sink);
}  // namespace detail

}  // namespace korvane::trader
