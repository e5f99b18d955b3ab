#include "zv_core/domain/exchanges/order_checks.hpp"

#include <fmt/format.h>

#include "zv_core/domain/exchanges/holdings.hpp"

namespace zv_core {

namespace {

bool takes(OrderType::Kind kind) { return kind == OrderType::Kind::Market || kind == OrderType::Kind::StopMarket; }

std::optional<std::string> post_only_refusal(OrderType::Kind kind, bool post_only, Exchange exchange) {
    if (!post_only || !takes(kind)) return std::nullopt;
    const char* what = kind == OrderType::Kind::Market ? "market order" : "stop-market order";
    return fmt::format("A post-only order must never take, and a {} always does: nothing was sent to {}", what,
                       to_string(exchange));
}

/// The markets whose clients have no trigger form for a stop: sent, it would go out as a plain
/// order (or one without its trigger) and fire at once. Those whose clients refuse a stop
/// themselves are not listed.
bool has_no_trigger_orders(Exchange exchange) {
    switch (exchange) {
        case Exchange::BinanceOption:           // options take limit orders only
        case Exchange::BybitCopyTrade:
        case Exchange::ZoomexLinear:
        case Exchange::ZoomexInverse:
        case Exchange::GateIoSpot:
        case Exchange::GateIoSpotMargin:
        case Exchange::GateIoOption:            // Gate.io's options have no trigger orders
        case Exchange::ParadigmFutureSpreadDashboard:
        case Exchange::BitmartSpot:
            return true;
        default:
            return false;
    }
}

/// The markets whose batches carry plain orders only: Gate.io's futures batch has no trigger
/// form, a stop there would go out as a market order.
bool batches_carry_no_stops(Exchange exchange) { return exchange == Exchange::GateIoLinear; }

std::optional<std::string> stop_refusal(const OrderType& type, Exchange exchange) {
    if (!type.is_stop() || !has_no_trigger_orders(exchange)) return std::nullopt;
    return fmt::format("{} has no trigger orders here: a {} order would go out as a plain order and fire at once; "
                       "nothing was sent", to_string(exchange), as_str(type.kind()));
}

std::optional<std::string> reduce_only_refusal(bool reduce_only, bool hedge_mode, Exchange exchange) {
    if (!reduce_only) return std::nullopt;
    if (reduce_only_undocumented(exchange))
        return fmt::format("{} documents no reduce-only order in {} mode (nor in the other): a reduce-only order "
                           "could go out in a form the exchange reads as a plain one, free to open a position; "
                           "nothing was sent",
                           to_string(exchange), hedge_mode ? "hedge" : "one-way");
    if (!has_reduce_only(exchange))
        return fmt::format("{} has no reduce-only orders: a reduce-only order would go out as a plain one, free to "
                           "open what it was asked only to reduce; nothing was sent",
                           to_string(exchange));
    if (!has_reduce_only(exchange, hedge_mode) && hedge_reduce_only_undocumented(exchange))
        return fmt::format("{} documents no reduce-only order in hedge mode, where it holds a long and a short "
                           "apart: a reduce-only order asked in hedge mode could go out in a form that opens the "
                           "other side; nothing was sent",
                           to_string(exchange));
    if (!has_reduce_only(exchange, hedge_mode))
        return fmt::format("{} has no reduce-only orders in hedge mode, its positions being one net position: a "
                           "reduce-only order asked in hedge mode would go out as a plain one, free to open what it "
                           "was asked only to reduce; nothing was sent",
                           to_string(exchange));
    return std::nullopt;
}

template <class Request>
std::optional<std::string> first_refusal(std::span<const Request> requests, Exchange exchange) {
    for (std::size_t i = 0; i < requests.size(); ++i)
        if (auto refused = refusal_before_sending(requests[i], exchange))
            return fmt::format("Batch entry {} of {}: {}", i + 1, requests.size(), *refused);
    return std::nullopt;
}

}  // namespace

// Spot and spot-margin markets hold coins, not positions, and Paradigm's order has no such member.
// Sent there, a reduce-only order would go out as a plain one, free to open (or sell) what it was
// asked only to reduce. OKX's margin orders are the exception: its place-order document gives
// "reduceOnly" for MARGIN orders (POST /api/v5/trade/order), which then only repay what was borrowed.
// Bybit's copy-trading order has no such member either (POST
// /contract/v3/private/copytrading/order/create takes side, symbol, orderType, qty, price, the
// take profit and stop loss and orderLinkId).
bool has_reduce_only(Exchange exchange) {
    if (exchange == Exchange::OkxSpotMargin) return true;
    return !holds_coins(exchange) && exchange != Exchange::ParadigmFutureSpreadDashboard &&
           exchange != Exchange::BybitCopyTrade;
}

// Binance's options hold one net position and take no reduce-only flag in a hedge-mode form
// (they have no position side); OKX's options document none in either mode.
bool has_reduce_only(Exchange exchange, bool hedge_mode) {
    if (reduce_only_undocumented(exchange)) return false;
    if (hedge_mode && exchange == Exchange::BinanceOption) return false;
    if (hedge_mode && hedge_reduce_only_undocumented(exchange)) return false;
    return has_reduce_only(exchange);
}

// KuCoin reads "positionSide" LONG and SHORT on its futures positions in hedge mode, but its
// place-order page (POST /api/v1/orders) gives an order no position side: a reduce-only sell with
// both sides held names neither, and KuCoin's reading of it is nowhere written.
bool hedge_reduce_only_undocumented(Exchange exchange) {
    return exchange == Exchange::KucoinLinear || exchange == Exchange::KucoinInverse;
}

// OKX's place-order page (POST /api/v5/trade/order) gives "reduceOnly" as "Only applicable to
// MARGIN orders, and FUTURES/SWAP orders in net mode", and "posSide" for FUTURES/SWAP alone: an
// option order has no reduce-only form in any mode, and a flag OKX does not read would let a
// "reduce-only" option sell open a short.
bool reduce_only_undocumented(Exchange exchange) { return exchange == Exchange::OkxOption; }

bool takes_market_orders(Exchange exchange) { return exchange != Exchange::OkxOption; }

bool is_post_only(const OrderRequest& request) {
    return request.post_only || request.time_in_force == TimeInForce::PostOnly;
}

std::optional<std::string> refusal_before_sending(const OrderRequest& request, Exchange exchange) {
    if (auto refused = reduce_only_refusal(request.reduce_only, request.hedge_mode, exchange)) return refused;
    if (auto refused = stop_refusal(request.order_type, exchange)) return refused;
    return post_only_refusal(request.order_type.kind(), is_post_only(request), exchange);
}

std::optional<std::string> refusal_before_sending(const ReplaceOrderRequest& request, Exchange exchange) {
    if (auto refused = reduce_only_refusal(request.reduce_only, request.hedge_mode, exchange)) return refused;
    if (!request.order_type) return std::nullopt;
    if (auto refused = stop_refusal(*request.order_type, exchange)) return refused;
    const bool post_only = request.post_only.value_or(false) || request.time_in_force == TimeInForce::PostOnly;
    return post_only_refusal(request.order_type->kind(), post_only, exchange);
}

std::optional<std::string> refusal_before_sending(std::span<const OrderRequest> requests, Exchange exchange) {
    if (batches_carry_no_stops(exchange))
        for (std::size_t i = 0; i < requests.size(); ++i)
            if (requests[i].order_type.is_stop())
                return fmt::format("Batch entry {} of {}: {} takes a stop on its own, never in a batch, whose "
                                   "entries go out as plain orders; nothing was sent",
                                   i + 1, requests.size(), to_string(exchange));
    return first_refusal(requests, exchange);
}

std::optional<std::string> refusal_before_sending(std::span<const ReplaceOrderRequest> requests, Exchange exchange) {
    return first_refusal(requests, exchange);
}

}  // namespace zv_core
