#pragma once
// Exchange-neutral records of orders, order updates, positions and balances, into which every
// exchange client converts its own answers.
#include <cstdint>
#include <optional>
#include <string>

#include "base/text/debug.hpp"
#include "base/time.hpp"
#include "zv_core/domain/exchanges/currency_pair.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"
#include "zv_core/domain/exchanges/order_enums.hpp"
#include "zv_core/domain/exchanges/orders.hpp"

namespace zv_core {

/// The `orig` of an order that no exchange record stands behind.
struct NoExchangeRecord {
    std::string debug() const { return "()"; }
    bool operator==(const NoExchangeRecord&) const = default;
};

/// An order as an exchange reports it; `orig` keeps the exchange's own record unchanged.
template <class Orig = NoExchangeRecord>
struct UnifiedOrder {
    ExchangeOrderId exchange_order_id;
    ClientOrderId client_order_id;
    std::optional<std::string> symbol;
    std::optional<TimeInForce> time_in_force;
    std::optional<OrderSide> side;
    std::optional<OrderType> order_type;
    Exchange exchange;
    std::optional<double> price;
    std::optional<double> quantity;
    std::optional<bool> is_reduce_only;
    Orig orig;

    std::string debug() const {
        return base::text::DebugStruct("UnifiedOrder")
            .field("exchange_order_id", exchange_order_id)
            .field("client_order_id", client_order_id)
            .field("symbol", symbol)
            .field("time_in_force", time_in_force)
            .field("side", side)
            .field("order_type", order_type)
            .field("exchange", exchange)
            .field("price", price)
            .field("quantity", quantity)
            .field("is_reduce_only", is_reduce_only)
            .field("orig", orig)
            .finish();
    }
    bool operator==(const UnifiedOrder&) const = default;
};

/// The answer to placing or cancelling an order; `orig` is the exchange's own answer.
template <class Orig>
struct OrderResponse {
    Exchange exchange;
    ExchangeOrderId exchange_order_id;
    ClientOrderId client_order_id;
    Orig orig;

    std::string debug() const {
        return base::text::DebugStruct("OrderResponse")
            .field("exchange", exchange)
            .field("exchange_order_id", exchange_order_id)
            .field("client_order_id", client_order_id)
            .field("orig", orig)
            .finish();
    }
    bool operator==(const OrderResponse&) const = default;
};

/// One state change of one order.
struct UnifiedOrderUpdate {
    CurrencyPair symbol;
    OrderType order_type = OrderType::market();
    OrderSide side = OrderSide::Buy;
    TimeInForce time_in_force = TimeInForce::GTC;
    std::string exchange_order_id;
    base::time::UtcDateTime order_time;
    base::time::UtcDateTime updated_time;
    double size = 0.0;
    double filled_size = 0.0;
    double remain_size = 0.0;
    double price = 0.0;
    std::string client_order_id;
    OrderStatus status = OrderStatus::Created;
    Exchange exchange = Exchange::BybitLinear;
    bool is_reduce_only = false;
    bool is_hedge_mode = false;
    /// The order whose own updates carried this order's fill, when they came under that order's
    /// id: a triggered stop whose placed order was reported as an order of its own before the
    /// stop named it. Its fill is counted there, never again in this order's updates (whose
    /// filled size is then none). Empty when the fill is this order's own.
    std::string fill_order_id;

    std::string debug() const;
    bool operator==(const UnifiedOrderUpdate&) const = default;
};

enum class PositionSide : std::uint8_t { Closed, OneWayLong, OneWayShort, HedgeLong, HedgeShort };
enum class PositionMargin : std::uint8_t { Cross, Isolated };

/// One open position as an exchange reports it.
struct UnifiedPosition {
    CurrencyPair symbol;
    double quantity = 0.0;  // as the market gives it: KuCoin and Gate.io futures keep a short's minus; read the side
    double value = 0.0;
    double entry_price = 0.0;
    std::optional<double> cumulative_realized_pnl;
    double unrealized_pnl = 0.0;
    double liquidation_price = 0.0;
    PositionSide position_side = PositionSide::Closed;
    std::optional<PositionMargin> margin;
    double initial_margin = 0.0;  // quantity * entry price / leverage
    double leverage = 0.0;
    Exchange exchange = Exchange::BybitLinear;
    std::optional<base::time::UtcDateTime> updated_time;

    bool operator==(const UnifiedPosition&) const = default;
};

/// The balance of one coin in one account.
struct UnifiedBalance {
    Exchange exchange = Exchange::BybitLinear;
    std::string coin;
    double wallet_balance = 0.0;
    double available_balance = 0.0;
    std::optional<double> initial_margin;
    std::optional<double> margin_balance;
    std::optional<double> maintenance_margin;

    bool operator==(const UnifiedBalance&) const = default;
};

}  // namespace zv_core
