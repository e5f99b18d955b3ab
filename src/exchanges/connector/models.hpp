#pragma once
// The records that cross the unified REST client interface besides the core domain ones: open
// orders, order-book snapshots, spot-margin information and funding rates, and the adaptation
// of a client's own order results into what the interface hands out.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/json.hpp"
#include "base/time.hpp"
#include "zv_core/domain/exchanges/currency_pair.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"
#include "zv_core/domain/exchanges/order_enums.hpp"
#include "zv_core/domain/exchanges/orders.hpp"
#include "zv_core/domain/exchanges/records.hpp"

namespace zv_core {

/// An open order as the interface reports it: a unified order without the exchange's record,
/// with an absent price or quantity read as 0.
struct UnifiedGetOrder {
    ExchangeOrderId exchange_order_id{""};
    ClientOrderId client_order_id{""};
    std::optional<std::string> symbol;
    std::optional<TimeInForce> time_in_force;
    std::optional<OrderSide> side;
    std::optional<OrderType> order_type;
    Exchange exchange = Exchange::BinanceSpot;
    double price = 0.0;
    double quantity = 0.0;
    std::optional<bool> is_reduce_only;

    bool operator==(const UnifiedGetOrder&) const = default;
};

struct UnifiedOrderBookLevel {
    double price = 0.0;
    double quantity = 0.0;
    /// What the level announces, for the exchanges that say.
    std::optional<LevelAction> action;

    bool operator==(const UnifiedOrderBookLevel&) const = default;
};

struct UnifiedOrderBook {
    CurrencyPair symbol;
    std::vector<UnifiedOrderBookLevel> bids;  // in the exchange's order
    std::vector<UnifiedOrderBookLevel> asks;  // in the exchange's order
    std::optional<std::uint64_t> update_id;
    base::time::UtcDateTime timestamp;
    /// Set for an incremental update; a REST snapshot never is one.
    bool is_delta = false;
    Exchange exchange = Exchange::BinanceSpot;

    bool operator==(const UnifiedOrderBook&) const = default;
};

/// What one coin offers for borrowing on a spot-margin account.
struct UnifiedSpotMarginInfo {
    double max_borrow_amount = 0.0;
    double min_borrow_amount = 0.0;
    double borrowed_amount = 0.0;
    double available_to_borrow = 0.0;
    double hourly_interest_rate = 0.0;
    std::string coin;
    Exchange exchange = Exchange::BinanceSpot;
    bool borrowable = false;

    bool operator==(const UnifiedSpotMarginInfo&) const = default;
};

struct UnifiedFundingRate {
    CurrencyPair symbol;
    std::optional<double> mark_price;
    std::optional<double> index_price;
    double funding_rate = 0.0;
    base::time::UtcDateTime next_funding_time;
    Exchange exchange = Exchange::BinanceSpot;

    bool operator==(const UnifiedFundingRate&) const = default;
};

/// The band an exchange holds an instrument's order prices in at the moment: no buy above
/// `highest_buy`, no sell below `lowest_sell`. A limit at the edge on the order's side crosses
/// every resting order the band lets trade.
struct UnifiedPriceLimit {
    CurrencyPair symbol;
    double highest_buy = 0.0;
    double lowest_sell = 0.0;
    Exchange exchange = Exchange::BinanceSpot;

    bool operator==(const UnifiedPriceLimit&) const = default;
};

/// The interface's order answer: the raw record travels as JSON.
using UnifiedOrderResponse = OrderResponse<base::json::Value>;

/// Keeps the ids and the exchange; the raw record is written as JSON, which cannot fail
/// (non-finite numbers become null), so a placed order is never reported as failed for it.
template <class Orig>
UnifiedOrderResponse to_order_response(UnifiedOrder<Orig> order) {
    base::json::Value orig = base::json::to_value(order.orig);
    return UnifiedOrderResponse{order.exchange, std::move(order.exchange_order_id),
                                std::move(order.client_order_id), std::move(orig)};
}

template <class Orig>
std::vector<UnifiedOrderResponse> to_order_responses(std::vector<UnifiedOrder<Orig>> orders) {
    std::vector<UnifiedOrderResponse> out;
    out.reserve(orders.size());
    for (auto& order : orders) out.push_back(to_order_response(std::move(order)));
    return out;
}

template <class Orig>
UnifiedGetOrder to_get_order(UnifiedOrder<Orig> order) {
    return UnifiedGetOrder{std::move(order.exchange_order_id),
                           std::move(order.client_order_id),
                           std::move(order.symbol),
                           order.time_in_force,
                           order.side,
                           std::move(order.order_type),
                           order.exchange,
                           order.price.value_or(0.0),
                           order.quantity.value_or(0.0),
                           order.is_reduce_only};
}

template <class Orig>
std::vector<UnifiedGetOrder> to_get_orders(std::vector<UnifiedOrder<Orig>> orders) {
    std::vector<UnifiedGetOrder> out;
    out.reserve(orders.size());
    for (auto& order : orders) out.push_back(to_get_order(std::move(order)));
    return out;
}

}  // namespace zv_core
