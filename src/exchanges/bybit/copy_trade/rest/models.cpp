#include "exchanges/bybit/copy_trade/rest/models.hpp"

#include <algorithm>
#include <limits>

#include "base/text/debug.hpp"
#include "exchanges/shared/conversions.hpp"
#include "zv_core/utils/precision.hpp"
#include "zv_core/utils/time.hpp"

namespace zv_exchanges::bybit::copy_trade::rest::models {

KV_DEBUG_FIELDS(GetLinearLeverageFilter, min_leverage, max_leverage)
KV_DEBUG_FIELDS(GetLinearLotSizeFilter, max_order_qty, min_order_qty, qty_step)
KV_DEBUG_FIELDS(GetFuturesSymbolData, symbol, base_currency, quote_currency, price_scale, taker_fee, maker_fee,
                leverage_filter, price_filter, lot_size_filter, funding_interval)
KV_DEBUG_FIELDS(CreateOrderResult, order_id, order_link_id)
KV_DEBUG_FIELDS(CloseOrderResult, order_id, order_link_id)
KV_DEBUG_FIELDS(CancelOrderResult, order_id, order_link_id)
KV_DEBUG_FIELDS(GetOrderData, order_id, order_link_id, symbol, price, qty, side, is_isolated, leverage, leaves_qty,
                leaves_value, cum_exec_value, cum_exec_fee, time_in_force, copy_trade_order_status, take_profit,
                stop_loss, tp_trigger_by, sl_trigger_by, created_time, updated_time)
KV_DEBUG_FIELDS(GetOrderResult, list)

namespace {

using zv_core::Exchange;
using zv_core::PositionSide;

base::Outcome<std::uint8_t> places(double value) {
    std::uint32_t n = KV_TRY(zv_core::utils::decimal_places(value));
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(n, 255));
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

base::Outcome<PositionSide> position_side(std::uint64_t index, const std::string& side) {
    if (side == "None") return PositionSide::Closed;
    if (index == 0 && side == "Buy") return PositionSide::OneWayLong;
    if (index == 0 && side == "Sell") return PositionSide::OneWayShort;
    if ((index == 1 || index == 2) && side == "Buy") return PositionSide::HedgeLong;
    if ((index == 1 || index == 2) && side == "Sell") return PositionSide::HedgeShort;
    return base::fail(base::Error("invalid position index: " + std::to_string(index)));
}

}  // namespace

base::Outcome<SymbolInfoMap> to_unified_symbol_info(const GetFuturesSymbolResult& result) {
    SymbolInfoMap out;
    for (const GetFuturesSymbolData& item : result.list) {
        zv_core::UnifiedSymbolInfo info;
        info.symbol = zv_core::CurrencyPair(item.base_currency, item.quote_currency);
        info.quantity_precision = KV_TRY(places(item.lot_size_filter.min_order_qty));
        info.price_precision = KV_TRY(places(item.price_filter.tick_size));
        info.exchange = Exchange::BybitLinear;
        info.tick_size = item.price_filter.tick_size;
        info.max_qty = item.lot_size_filter.max_order_qty;
        info.min_qty = item.lot_size_filter.min_order_qty;
        info.max_amount = std::numeric_limits<double>::max();
        info.min_amount = 1.0;
        out.insert_or_assign(item.symbol, std::move(info));
    }
    return out;
}

base::Outcome<std::vector<zv_core::UnifiedOrder<SharedOrderList>>> to_unified_open_orders(GetOrderResult result) {
    auto shared = std::make_shared<const GetOrderResult>(std::move(result));
    std::vector<zv_core::UnifiedOrder<SharedOrderList>> out;
    out.reserve(shared->list.size());
    for (const GetOrderData& order : shared->list) {
        const std::string side = lower(order.side);
        zv_core::OrderSide unified_side = zv_core::OrderSide::Buy;
        if (side == "sell")
            unified_side = zv_core::OrderSide::Sell;
        else if (side != "buy")
            return base::fail(base::Error("Unknown order side: " + order.side));
        out.push_back(zv_core::UnifiedOrder<SharedOrderList>{
            zv_core::ExchangeOrderId(order.order_id), zv_core::ClientOrderId(order.order_link_id), order.symbol,
            order.time_in_force, unified_side, std::nullopt, Exchange::BybitLinear, order.price,
            order.leaves_qty.value_or(order.qty), std::nullopt, shared});
    }
    return out;
}

base::Outcome<zv_core::UnifiedPosition> to_unified_position(const PositionInfo& position, const SymbolInfoMap& symbols,
                                                            Exchange exchange) {
    const PositionSide side = KV_TRY(position_side(position.position_index, position.side));
    auto info = symbols.find(position.symbol);
    if (info == symbols.end()) return base::fail(base::Error("cannot find symbol info for symbol: " + position.symbol));
    auto updated = conversions::time_of_millis(position.updated_time);
    if (!updated)
        return base::fail(base::Error("Invalid position update time: " + std::to_string(position.updated_time)));
    const double leverage = position.leverage.value_or(1.0);
    zv_core::UnifiedPosition out;
    out.symbol = info->second.symbol;
    out.quantity = position.size;
    out.value = position.position_value;
    out.entry_price = position.entry_price;
    out.cumulative_realized_pnl = position.cum_realised_pnl;
    out.unrealized_pnl = 0.0;
    out.liquidation_price = position.liquidation_price.value_or(0.0);
    out.position_side = side;
    out.margin = position.is_isolated ? zv_core::PositionMargin::Isolated : zv_core::PositionMargin::Cross;
    out.initial_margin = position.size * position.entry_price / leverage;
    out.leverage = leverage;
    out.exchange = exchange;
    out.updated_time = *updated;
    return out;
}

zv_core::UnifiedBalance to_unified_wallet_balance(const GetBalanceResult& result, Exchange exchange) {
    zv_core::UnifiedBalance out;
    out.exchange = exchange;
    out.coin = result.coin;
    out.wallet_balance = result.wallet_balance.value_or(0.0);
    out.available_balance = result.available_balance;
    return out;
}

}  // namespace zv_exchanges::bybit::copy_trade::rest::models
