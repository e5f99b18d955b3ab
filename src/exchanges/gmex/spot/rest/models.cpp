#include "exchanges/gmex/spot/rest/models.hpp"

#include <limits>

#include "base/text/debug.hpp"

namespace zv_exchanges::gmex::spot::rest::models {

KV_DEBUG_FIELDS(SymbolInfoResult, open, high, low, close, amount, vol, bid, bid_size, ask, ask_size, last_price,
                last_size, increase, increase_str, prices, price, qty_decimals, price_decimals, min_qty, min_total,
                coin_name, coin_icon, pair_id, pair_name, symbol, base_vol, tick_size)

std::optional<zv_core::UnifiedSymbolInfo> market_info_to_unified_symbol_info(const SymbolInfoResult& market) {
    auto pair = zv_core::CurrencyPair::from_symbol(market.pair_name, {'/'});
    if (!pair) return std::nullopt;
    zv_core::UnifiedSymbolInfo info;
    info.symbol = std::move(*pair);
    info.quantity_precision = static_cast<std::uint8_t>(market.qty_decimals & 0xFF);
    info.price_precision = static_cast<std::uint8_t>(market.price_decimals & 0xFF);
    info.exchange = zv_core::Exchange::GmexSpot;
    info.tick_size = market.tick_size;
    info.max_qty = std::numeric_limits<double>::max();
    info.min_qty = market.min_qty;
    info.max_amount = std::numeric_limits<double>::max();
    info.min_amount = market.min_qty * market.last_price;
    return info;
}

std::optional<zv_core::ExchangeError> refusal(std::uint64_t code, const std::string& message) {
    if (code == 0) return std::nullopt;
    return zv_core::ExchangeError(zv_core::ExchangeErrorType::Unknown, message, static_cast<std::int64_t>(code));
}

OperationResult<zv_core::UnifiedOrder<CreateOrderResult>> create_result_to_unified_order(
    CreateOrderResult reply, const zv_core::OrderRequest& request, std::string client_order_id,
    zv_core::Exchange exchange) {
    std::string exchange_id;
    if (reply.data.is_string())
        exchange_id = reply.data.string();
    else if (auto number = reply.data.as_u64(); reply.data.is_number() && number)
        exchange_id = std::to_string(*number);
    if (exchange_id.empty())
        return base::fail(OperationError(zv_core::ExchangeError::parsing(
            "Unable to parse order: the answer names no order id: " + base::json::write(reply.data))));
    return zv_core::UnifiedOrder<CreateOrderResult>{zv_core::ExchangeOrderId(std::move(exchange_id)),
            zv_core::ClientOrderId(std::move(client_order_id)),
            request.currency_pair.join('/'),
            request.time_in_force,
            request.side,
            request.order_type,
            exchange,
            request.price,
            request.quantity,
            request.reduce_only,
            std::move(reply)};
}

zv_core::UnifiedOrder<CancelOrderResult> cancel_result_to_unified_order(CancelOrderResult reply, zv_core::OrderId order_id,
                                                                        zv_core::Exchange exchange) {
    auto* exchange_id = std::get_if<zv_core::ExchangeOrderId>(&order_id);
    auto* client_id = std::get_if<zv_core::ClientOrderId>(&order_id);
    return {exchange_id ? std::move(*exchange_id) : zv_core::ExchangeOrderId(""),
            client_id ? std::move(*client_id) : zv_core::ClientOrderId(""),
            std::nullopt,
            std::nullopt,
            std::nullopt,
            std::nullopt,
            exchange,
            std::nullopt,
            std::nullopt,
            std::nullopt,
            std::move(reply)};
}

OperationResult<zv_core::UnifiedOrder<OpenOrderDataResult>> open_order_to_unified_order(OpenOrderDataResult record) {
    zv_core::OrderSide side = zv_core::OrderSide::Buy;
    if (record.entrust_type == 2)
        side = zv_core::OrderSide::Sell;
    else if (record.entrust_type != 1)
        return base::fail(
            OperationError("Invalid order side from gmex-wsserver: " + std::to_string(record.entrust_type)));
    zv_core::OrderType type = zv_core::OrderType::limit();
    if (record.type == 2)
        type = zv_core::OrderType::market();
    else if (record.type != 1 && record.type != 3 && record.type != 4)
        return base::fail(OperationError("Invalid order type from gmex-wsserver: " + std::to_string(record.type)));
    zv_core::ExchangeOrderId id(std::to_string(record.id));
    zv_core::ClientOrderId client_id(record.client_order_id);
    std::optional<std::string> symbol = record.symbol;
    const double price = record.entrust_price;
    // A market buy is placed for an amount of the quote coin (its "amount" and "total"): how much
    // of the base coin it buys follows its fill price, so its record gives no base quantity.
    std::optional<double> quantity = record.amount;
    if (type == zv_core::OrderType::market() && side == zv_core::OrderSide::Buy) quantity.reset();
    // Kind 4 is the post-only limit korvane places.
    const std::optional<zv_core::TimeInForce> time_in_force =
        record.type == 4 ? std::optional(zv_core::TimeInForce::PostOnly) : std::nullopt;
    return zv_core::UnifiedOrder<OpenOrderDataResult>{std::move(id),
                                                      std::move(client_id),
                                                      std::move(symbol),
                                                      time_in_force,
                                                      side,
                                                      type,
                                                      zv_core::Exchange::GmexSpot,
                                                      price,
                                                      quantity,
                                                      std::nullopt,
                                                      std::move(record)};
}

}  // namespace zv_exchanges::gmex::spot::rest::models
