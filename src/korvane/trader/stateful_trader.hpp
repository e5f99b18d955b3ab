#pragma once
// The trader interface of the runtime: the simulated trader of backtests and the exchange
// trader of live runs implement the same fifteen operations, in this order, and the exchange
// trader one more (crossing_price), which the simulated trader has no use for.
#include <any>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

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
#include "zv_core/domain/exchanges/errors.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"
#include "zv_core/domain/exchanges/orders.hpp"
#include "zv_core/domain/exchanges/records.hpp"

namespace korvane::trader {

/// The answer to placing or cancelling an order through a trader.
using TraderOrderResponse = zv_core::OrderResponse<zv_core::NoExchangeRecord>;

/// Why placing or cancelling an order through a trader failed: the text its caller is told, and,
/// when the exchange or its answer gave the failure, the exchange's error whole, so a caller
/// tells a refusal, an unknown fate, a rate limit or a bad key apart by its kind, not its words.
class OrderError {
public:
    OrderError(base::Error error) : error_(std::move(error)) {}  // NOLINT: a failure of the trader's own
    OrderError(base::Error error, std::optional<zv_core::ExchangeError> exchange_error)
        : error_(std::move(error)), exchange_error_(std::move(exchange_error)) {}

    /// The exchange's error behind this one (its kind and code), when there is one.
    const zv_core::ExchangeError* exchange_error() const { return exchange_error_ ? &*exchange_error_ : nullptr; }
    /// The exchange error's kind, when there is one.
    std::optional<zv_core::ExchangeErrorType::Kind> kind() const {
        if (!exchange_error_) return std::nullopt;
        return exchange_error_->error_type.kind();
    }

    const std::string& message() const { return error_.message(); }
    std::string to_string() const { return error_.to_string(); }
    std::string debug() const { return error_.debug(); }
    const base::Error& error() const { return error_; }

    /// The text alone, where an operation that fails with a plain error passes this one on.
    operator base::Error() const& { return error_; }  // NOLINT: the text is the plain error
    operator base::Error() && { return std::move(error_); }  // NOLINT: the text is the plain error

    bool operator==(const OrderError&) const = default;

private:
    base::Error error_;
    std::optional<zv_core::ExchangeError> exchange_error_;
};

/// The outcome of placing or cancelling an order through a trader.
using OrderResult = base::Result<TraderOrderResponse, OrderError>;

/// A trader's own outcome (no exchange behind its failure) as an order's.
inline OrderResult order_result(base::Outcome<TraderOrderResponse> outcome) {
    if (!outcome) return base::fail(OrderError(std::move(outcome).error()));
    return std::move(outcome).value();
}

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
    virtual Task<OrderResult> place_order(zv_core::Exchange exchange, zv_core::OrderRequest request) = 0;
    virtual Task<OrderResult> cancel_order(zv_core::Exchange exchange, zv_core::CancelOrderRequest request) = 0;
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
    /// A limit price at which an order on `side` takes at once whatever the book holds on the
    /// other side, for markets that take no market orders (zv_core::takes_market_orders). A
    /// trader knows none unless it says otherwise: the failure names the symbol and the market.
    virtual Task<base::Outcome<double>> crossing_price(zv_core::Exchange exchange, zv_core::CurrencyPair symbol,
                                                       zv_core::OrderSide side) {
        co_return base::fail(base::Error(fmt::format("This trader knows no crossing price of {} on {}",
                                                     symbol.to_string(), exchange)));
    }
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

    /// Asked just before each request that changes an exchange's orders goes out, with the
    /// client id of the order it places (empty for a cancel): false keeps it from going out (the
    /// call it serves was given up by its caller). Nothing is asked once reset with an empty
    /// watcher. The strategy request task names what went out to a caller that stopped waiting.
    using PlacementWatcher = std::function<bool(const std::string& placed_client_order_id)>;
    void watch_placements(PlacementWatcher watcher) { placement_watcher_ = std::move(watcher); }

    /// The error of a request kept from going out so.
    static constexpr const char* kGivenUpUnsent =
        "given up by its caller before its request was sent: nothing of it was sent";

protected:
    /// Whether the request may go out (see watch_placements).
    bool may_send(const std::string& placed_client_order_id) const {
        return !placement_watcher_ || placement_watcher_(placed_client_order_id);
    }

private:
    PlacementWatcher placement_watcher_;
};

}  // namespace korvane::trader
