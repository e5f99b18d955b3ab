#pragma once
// The simulated trader's books: per symbol an order pool keyed by client order id and a
// stop-order book, and the execution pass that fills them against the market snapshot.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/async/broadcast.hpp"
#include "base/error.hpp"
#include "base/time.hpp"
#include "korvane/trader/state.hpp"
#include "korvane/trader/trade.hpp"
#include "zv_core/domain/exchanges/currency_pair.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"
#include "zv_core/domain/exchanges/orders.hpp"
#include "zv_core/domain/exchanges/records.hpp"

namespace korvane::trader {

/// One pool entry: the order it stands for, where it is in its life and what it filled.
struct OrderPoolState {
    enum class Kind : std::uint8_t {
        OpenCreated,
        OpenPartiallyFilled,
        OpenFilled,
        CloseCreated,
        ClosePartiallyFilled,
        CloseFilled,
    };

    Kind kind = Kind::OpenCreated;
    zv_core::OrderRequest associated_order_param;  // its client order id is the pool key
    base::time::UtcDateTime created_at;            // market time at registration
    std::vector<Trade> trades;                     // this entry's fills (none while Created)
    double reserved = 0.0;  // balance an opening order took at registration; not rendered

    bool is_open() const { return kind <= Kind::OpenFilled; }
    bool is_filled() const { return kind == Kind::OpenFilled || kind == Kind::CloseFilled; }

    /// OpenCreated { associated_order_param: .., created_at: .. } (filled kinds add `trades`).
    std::string debug() const;
    bool operator==(const OrderPoolState&) const = default;
};
std::string_view kind_name(OrderPoolState::Kind kind);

/// The pool of one symbol.
using OrderPool = std::map<std::string, OrderPoolState>;

/// A pool order as the processing steps hand it around.
struct Order {
    zv_core::OrderRequest params;
    base::time::UtcDateTime created_at;

    std::string debug() const;
};

/// An order waiting to be matched in one pass; `filled_quantity` was accounted for before it.
struct PendingOrder {
    Order order;
    std::string client_order_id;
    double filled_quantity = 0.0;

    std::string debug() const;
};

/// Links a reduce-only limit order and a stop order: the fill of one withdraws the other.
struct AssociatedOrderPair {
    std::optional<std::string> limit_order_id;
    std::optional<std::string> stop_order_id;

    std::string debug() const;
    bool operator==(const AssociatedOrderPair&) const = default;
};

/// Entry and trigger price of a group of stop orders. Compared as ordered floats: every NaN
/// equals every NaN and sorts above all numbers.
struct StopOrderKey {
    double entry_price = 0.0;
    double trigger_price = 0.0;

    std::string debug() const;
    friend bool operator==(const StopOrderKey& a, const StopOrderKey& b) { return (a <=> b) == 0; }
    friend std::strong_ordering operator<=>(const StopOrderKey& a, const StopOrderKey& b);
};
/// Total order on doubles: NaN equals NaN and is above everything; -0.0 equals 0.0.
std::strong_ordering ordered_compare(double a, double b);

struct StopOrder {
    std::string client_order_id;
    zv_core::OrderRequest request;  // StopMarket or StopLimit

    std::string debug() const;
    bool operator==(const StopOrder&) const = default;
};

/// The stop orders of one symbol; each list is non-empty and in placement order.
using StopOrderBook = std::map<StopOrderKey, std::vector<StopOrder>>;

/// The backtest's trade record per symbol, kept for the run's performance report.
struct Performance {
    std::map<zv_core::CurrencyPair, std::vector<Trade>> trades;

    std::string debug() const;
};

/// Mutable access to the parts of a local trader that the order-pool steps work on.
struct LocalTraderState {
    std::map<zv_core::CurrencyPair, OrderPool>& order_pools;
    std::map<zv_core::CurrencyPair, StopOrderBook>& stop_orders;
    TraderState& state;
    Performance& performance;
    std::vector<AssociatedOrderPair>& associated_orders;
};

using TradeSender = base::async::broadcast::Sender<Trade>;
using OrderUpdateSender = base::async::broadcast::Sender<zv_core::UnifiedOrderUpdate>;

/// What one execution pass stamps and sends.
struct PassContext {
    zv_core::CurrencyPair symbol;
    zv_core::Exchange exchange;
    const TradeSender& trade_tx;
};

/// Registers an order that is not in `pool` yet (reserving an opening order's value from the
/// balance) or records a fill of one that is, moving its entry along.
void apply_order_update(TraderState& state, OrderPool& pool, zv_core::UnifiedOrderUpdate update,
                        const TradeSender& trade_tx);

/// Turns `order` with `fill_quantity` into an order update, applies it and broadcasts it.
base::Outcome<base::Unit> execute_pool_order(const PassContext& context, TraderState& state, OrderPool& pool,
                                             Order order, double fill_quantity, const OrderUpdateSender& order_update_tx);

/// Drops the entries that reached a filled state.
void remove_filled_orders(OrderPool& pool);

/// Withdraws the entry of `client_order_id` (if any) without a fill, giving back the balance
/// it still holds reserved. Returns whether there was one.
bool withdraw_order(TraderState& state, OrderPool& pool, const std::string& client_order_id);

/// One pass over `symbol`: fires reached stop orders, matches and fills resting orders, settles
/// close orders into the balance and removes filled entries.
base::Outcome<base::Unit> handle_order_execution(LocalTraderState view, const OrderUpdateSender& order_update_tx,
                                                 const TradeSender& trade_tx, const zv_core::CurrencyPair& symbol,
                                                 zv_core::Exchange exchange);

/// Applies one order update to its symbol's pool, broadcasts it and runs a pass.
base::Outcome<base::Unit> process_order_pool(LocalTraderState view, const OrderUpdateSender& order_update_tx,
                                             const TradeSender& trade_tx, zv_core::UnifiedOrderUpdate update);

}  // namespace korvane::trader
