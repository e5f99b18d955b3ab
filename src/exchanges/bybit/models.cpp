#include "exchanges/bybit/models.hpp"

#include "base/text/debug.hpp"

namespace zv_exchanges::bybit::models {

using base::text::DebugStruct;

std::string PrivateWsResponse::debug() const {
    return DebugStruct("PrivateWsResponse")
        .field("id", id)
        .field("topic", topic)
        .field("creation_time", creation_time)
        .field("data", data)
        .finish();
}

std::string Position::debug() const {
    return DebugStruct("Position")
        .field("position_index", position_index)
        .field("trade_mode", trade_mode)
        .field("risk_id", risk_id)
        .field("risk_limit_value", risk_limit_value)
        .field("symbol", symbol)
        .field("side", side)
        .field("size", size)
        .field("entry_price", entry_price)
        .field("mark_price", mark_price)
        .field("leverage", leverage)
        .field("position_value", position_value)
        .field("position_balance", position_balance)
        .field("auto_add_margin", auto_add_margin)
        .field("position_im", position_im)
        .field("position_mm", position_mm)
        .field("take_profit", take_profit)
        .field("stop_loss", stop_loss)
        .field("trailing_stop", trailing_stop)
        .field("unrealised_pnl", unrealised_pnl)
        .field("cum_realised_pnl", cum_realised_pnl)
        .field("created_time", created_time)
        .field("updated_time", updated_time)
        .field("tpsl_mode", tpsl_mode)
        .field("liquidation_price", liquidation_price)
        .field("bankruptcy_price", bankruptcy_price)
        .field("category", category)
        .field("position_status", position_status)
        .finish();
}

std::string GetLinearLeverageFilter::debug(bool pretty) const {
    return DebugStruct("GetLinearLeverageFilter", pretty)
        .field("min_leverage", min_leverage)
        .field("max_leverage", max_leverage)
        .field("leverage_step", leverage_step)
        .finish();
}

std::string GetLinearPriceFilter::debug(bool pretty) const {
    return DebugStruct("GetLinearPriceFilter", pretty)
        .field("min_price", min_price)
        .field("max_price", max_price)
        .field("tick_size", tick_size)
        .finish();
}

std::string GetLinearLotSizeFilter::debug(bool pretty) const {
    return DebugStruct("GetLinearLotSizeFilter", pretty)
        .field("max_order_qty", max_order_qty)
        .field("min_order_qty", min_order_qty)
        .field("qty_step", qty_step)
        .field("post_only_max_order_qty", post_only_max_order_qty)
        .finish();
}

std::string GetFuturesSymbolData::debug(bool pretty) const {
    return DebugStruct("GetFuturesSymbolData", pretty)
        .field("symbol", symbol)
        .field("contract_type", contract_type)
        .field("status", status)
        .field("base_coin", base_coin)
        .field("quote_coin", quote_coin)
        .field("launch_time", launch_time)
        .field("delivery_time", delivery_time)
        .field("delivery_fee_rate", delivery_fee_rate)
        .field("price_scale", price_scale)
        .field("leverage_filter", leverage_filter)
        .field("price_filter", price_filter)
        .field("lot_size_filter", lot_size_filter)
        .field("unified_margin_trade", unified_margin_trade)
        .field("funding_interval", funding_interval)
        .field("settle_coin", settle_coin)
        .finish();
}

std::string GetSpotLotSizeFilter::debug(bool pretty) const {
    return DebugStruct("GetSpotLotSizeFilter", pretty)
        .field("base_precision", base_precision)
        .field("quote_precision", quote_precision)
        .field("min_order_qty", min_order_qty)
        .field("max_order_qty", max_order_qty)
        .field("min_order_amt", min_order_amt)
        .field("max_order_amt", max_order_amt)
        .finish();
}

std::string GetSpotPriceFilter::debug(bool pretty) const {
    return DebugStruct("GetSpotPriceFilter", pretty).field("tick_size", tick_size).finish();
}

std::string GetSpotSymbolData::debug(bool pretty) const {
    return DebugStruct("GetSpotSymbolData", pretty)
        .field("symbol", symbol)
        .field("base_coin", base_coin)
        .field("quote_coin", quote_coin)
        .field("innovation", innovation)
        .field("status", status)
        .field("lot_size_filter", lot_size_filter)
        .field("price_filter", price_filter)
        .finish();
}

std::string GetOptionPriceFilter::debug(bool pretty) const {
    return DebugStruct("GetOptionPriceFilter", pretty)
        .field("min_price", min_price)
        .field("max_price", max_price)
        .field("tick_size", tick_size)
        .finish();
}

std::string GetOptionLotSizeFilter::debug(bool pretty) const {
    return DebugStruct("GetOptionLotSizeFilter", pretty)
        .field("max_order_qty", max_order_qty)
        .field("min_order_qty", min_order_qty)
        .field("qty_step", qty_step)
        .finish();
}

std::string GetOptionSymbolData::debug(bool pretty) const {
    return DebugStruct("GetOptionSymbolData", pretty)
        .field("symbol", symbol)
        .field("options_type", options_type)
        .field("status", status)
        .field("base_coin", base_coin)
        .field("quote_coin", quote_coin)
        .field("launch_time", launch_time)
        .field("delivery_time", delivery_time)
        .field("delivery_fee_rate", delivery_fee_rate)
        .field("price_filter", price_filter)
        .field("lot_size_filter", lot_size_filter)
        .field("settle_coin", settle_coin)
        .finish();
}

}  // namespace zv_exchanges::bybit::models
