#include "exchanges/paradigm/models.hpp"

#include <limits>

#include "base/log.hpp"
#include "base/text/debug.hpp"
#include "exchanges/shared/conversions.hpp"
#include "zv_core/utils/precision.hpp"

namespace zv_exchanges::paradigm::models {

std::string Leg::debug() const {
    return base::text::debug_members(
        "Leg", false,
        "instrument_id, instrument_name, venue_instrument_name, kind, base_currency, clearing_currency, "
        "quote_currency, "
        "settlement_currency, min_tick_size, min_order_size_decimal, min_block_size_decimal, margin_type, state, "
        "expires_at, created_at, ratio, side, contract_size, product_code",
        instrument_id, instrument_name, venue_instrument_name, kind, base_currency, clearing_currency, quote_currency,
        settlement_currency, min_tick_size, min_order_size_decimal, min_block_size_decimal, margin_type, state,
        expires_at, created_at, ratio, side, contract_size, product_code);
}

std::string StrategiesResult::debug() const {
    return base::text::debug_members(
        "StrategiesResult", false,
        "id, venue, name, state, kind, base_currency, clearing_currency, quote_currency, settlement_currency, "
        "min_tick_size, min_order_size_decimal, min_block_size_decimal, created_at, expires_at, last_updated, "
        "margin_type, legs",
        id, venue, name, state, kind, base_currency, clearing_currency, quote_currency, settlement_currency,
        min_tick_size, min_order_size_decimal, min_block_size_decimal, created_at, expires_at, last_updated,
        margin_type, legs);
}

std::string Strategies::debug() const {
    return base::text::debug_members("Strategies", false, "prev, next, results", prev, next, results);
}

zv_core::UnifiedOrder<CreateOrderResult> unified_order_from_create_result(const CreateOrderResult& reply,
                                                                          const zv_core::OrderRequest& request,
                                                                          zv_core::Exchange exchange) {
    return {zv_core::ExchangeOrderId(reply.id),
            request.client_order_id ? *request.client_order_id : zv_core::ClientOrderId(""),
            std::nullopt,
            request.time_in_force,
            request.side,
            request.order_type,
            exchange,
            request.price,
            request.quantity,
            request.reduce_only,
            reply};
}

zv_core::UnifiedOrder<ReplaceOrderResult> unified_order_from_replace_result(const ReplaceOrderResult& reply,
                                                                            const zv_core::ReplaceOrderRequest& request,
                                                                            zv_core::Exchange exchange) {
    return {zv_core::ExchangeOrderId(reply.id),
            zv_core::ClientOrderId(reply.label.value_or("")),
            std::nullopt,
            std::nullopt,
            request.side,
            std::nullopt,
            exchange,
            request.price,
            request.quantity,
            request.reduce_only,
            reply};
}

zv_core::UnifiedOrder<CancelOrderResult> unified_order_from_cancel_result(const CancelOrderResult& result,
                                                                          zv_core::Exchange exchange) {
    return {zv_core::ExchangeOrderId(result.order_id),
            zv_core::ClientOrderId(result.order_link_id),
            std::nullopt,
            std::nullopt,
            std::nullopt,
            std::nullopt,
            exchange,
            std::nullopt,
            std::nullopt,
            std::nullopt,
            result};
}

std::vector<zv_core::UnifiedOrder<OrderResult>> unified_orders_from_open_orders(std::vector<OrderResult> orders,
                                                                                zv_core::Exchange exchange) {
    std::vector<zv_core::UnifiedOrder<OrderResult>> out;
    out.reserve(orders.size());
    for (OrderResult& order : orders) {
        zv_core::ExchangeOrderId id(order.id);
        zv_core::ClientOrderId client_id(order.label.value_or(""));
        // A post-only order is listed as a GOOD_TILL_CANCELED limit whose "post_only" is true.
        const auto time_in_force = order.post_only ? zv_core::TimeInForce::PostOnly : order.time_in_force;
        const auto side = order.side;
        auto order_type = order.order_type;
        const double price = order.price;
        const double quantity = order.amount_decimal;
        out.push_back({std::move(id), std::move(client_id), std::nullopt, time_in_force, side, std::move(order_type),
                       exchange, price, quantity, std::nullopt, std::move(order)});
    }
    return out;
}

SymbolInfoMap symbol_info_from_strategies(const Strategies& strategies, zv_core::Exchange exchange) {
    SymbolInfoMap out;
    for (const StrategiesResult& strategy : strategies.results) {
        if (strategy.legs.empty()) {
            KV_WARN("zv_exchanges::paradigm::models", "Strategy {} left out of the symbol information: it has no legs",
                    strategy.name);
            continue;
        }
        auto quantity_places = zv_core::utils::decimal_places(strategy.min_order_size_decimal);
        auto price_places = zv_core::utils::decimal_places(strategy.min_tick_size);
        if (!quantity_places || !price_places) {
            KV_WARN("zv_exchanges::paradigm::models",
                    "Strategy {} left out of the symbol information: its sizes give no precision", strategy.name);
            continue;
        }
        zv_core::UnifiedSymbolInfo info;
        info.symbol = zv_core::CurrencyPair(strategy.legs.front().base_currency, strategy.legs.front().quote_currency);
        info.quantity_precision = static_cast<std::uint8_t>(*quantity_places);
        info.price_precision = static_cast<std::uint8_t>(*price_places);
        info.exchange = exchange;
        info.tick_size = strategy.min_tick_size;
        info.max_qty = std::numeric_limits<double>::max();
        info.min_qty = strategy.min_block_size_decimal;
        info.max_amount = std::numeric_limits<double>::max();
        info.min_amount = 1.0;
        out.insert_or_assign(strategy.name, std::move(info));
    }
    return out;
}

zv_core::UnifiedOrderBook unified_order_book_from_snapshot(const OrderBookSnapshot& snapshot,
                                                           zv_core::Exchange exchange) {
    auto levels = [](const std::vector<Level>& side) {
        std::vector<zv_core::UnifiedOrderBookLevel> out;
        out.reserve(side.size());
        for (const Level& level : side) out.push_back(conversions::paradigm_level(level));
        return out;
    };
    return {zv_core::CurrencyPair("NOT", "REQUIRED"),
            levels(snapshot.bids),
            levels(snapshot.asks),
            snapshot.id,
            base::time::now(),
            false,
            exchange};
}

}  // namespace zv_exchanges::paradigm::models

base::json::Value base::json::Codec<zv_exchanges::paradigm::models::ReplaceOrderResult>::write(const T& x) {
    base::json::Value out = base::json::Value::object();
    out.push("id", x.id);
    out.push("strategy_id", x.strategy_id);
    out.push("side", base::json::to_value(x.side));
    out.push("price", base::json::Value(x.price));
    out.push("amount_decimal", base::json::Value(x.amount_decimal));
    out.push("time_in_force", base::json::to_value(x.time_in_force));
    out.push("created_at", base::json::Value(x.created_at));
    out.push("order_type", x.order_type);
    out.push("label", base::json::to_value(x.label));
    out.push("account_name", x.account_name);
    out.push("state", x.state);
    out.push("post_only", x.post_only);
    return out;
}
