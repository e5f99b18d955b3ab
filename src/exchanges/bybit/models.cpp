#include "exchanges/bybit/models.hpp"

#include "base/text/debug.hpp"

namespace zv_exchanges::bybit::models {

KV_DEBUG_FIELDS_ONE_LINE(PrivateWsResponse, id, topic, creation_time, data)

KV_DEBUG_FIELDS_ONE_LINE(Position, position_index, trade_mode, risk_id, risk_limit_value, symbol, side, size,
                         entry_price, mark_price, leverage, position_value, position_balance, auto_add_margin,
                         position_im, position_mm, take_profit, stop_loss, trailing_stop, unrealised_pnl,
                         cum_realised_pnl, created_time, updated_time, tpsl_mode, liquidation_price, bankruptcy_price,
                         category, position_status)

KV_DEBUG_FIELDS(GetLinearLeverageFilter, min_leverage, max_leverage, leverage_step)

KV_DEBUG_FIELDS(GetLinearPriceFilter, min_price, max_price, tick_size)

KV_DEBUG_FIELDS(GetLinearLotSizeFilter, max_order_qty, min_order_qty, qty_step, post_only_max_order_qty)

KV_DEBUG_FIELDS(GetFuturesSymbolData, symbol, contract_type, status, base_coin, quote_coin, launch_time, delivery_time,
                delivery_fee_rate, price_scale, leverage_filter, price_filter, lot_size_filter, unified_margin_trade,
                funding_interval, settle_coin)

KV_DEBUG_FIELDS(GetSpotLotSizeFilter, base_precision, quote_precision, min_order_qty, max_order_qty, min_order_amt,
                max_order_amt)

KV_DEBUG_FIELDS(GetSpotPriceFilter, tick_size)

KV_DEBUG_FIELDS(GetSpotSymbolData, symbol, base_coin, quote_coin, innovation, status, lot_size_filter, price_filter)

KV_DEBUG_FIELDS(GetOptionPriceFilter, min_price, max_price, tick_size)

KV_DEBUG_FIELDS(GetOptionLotSizeFilter, max_order_qty, min_order_qty, qty_step)

KV_DEBUG_FIELDS(GetOptionSymbolData, symbol, options_type, status, base_coin, quote_coin, launch_time, delivery_time,
                delivery_fee_rate, price_filter, lot_size_filter, settle_coin)

}  // namespace zv_exchanges::bybit::models
