#include "exchanges/zoomex/linear/rest/models.hpp"

#include "base/text/debug.hpp"

namespace zv_exchanges::zoomex::linear::rest::models {

std::string PriceFilter::debug() const {
    return base::text::DebugStruct("PriceFilter")
        .field("min_price", min_price)
        .field("max_price", max_price)
        .field("tick_size", tick_size)
        .finish();
}

std::string LotSizeFilter::debug() const {
    return base::text::DebugStruct("LotSizeFilter")
        .field("max_trading_quantity", max_trading_quantity)
        .field("min_trading_quantity", min_trading_quantity)
        .field("quantity_step", quantity_step)
        .field("post_only_max_trading_qty", post_only_max_trading_qty)
        .finish();
}

std::string SymbolInfoResult::debug() const {
    return base::text::DebugStruct("SymbolInfoResult")
        .field("name", name)
        .field("status", status)
        .field("base_currency", base_currency)
        .field("quote_currency", quote_currency)
        .field("price_scale", price_scale)
        .field("taker_fee", taker_fee)
        .field("maker_fee", maker_fee)
        .field("funding_interval", funding_interval)
        .field_text("leverage_filter", base::text::DebugStruct("LeverageFilter")
                                           .field("min_leverage", leverage_filter.min_leverage)
                                           .field("max_leverage", leverage_filter.max_leverage)
                                           .field("leverage_step", leverage_filter.leverage_step)
                                           .finish())
        .field("price_filter", price_filter)
        .field("lot_size_filter", lot_size_filter)
        .finish();
}

SymbolInfoMap to_unified_symbol_info(const SymbolList& symbols) {
    SymbolInfoMap out;
    for (const SymbolInfoResult& symbol : symbols) {
        auto info =
            unified_symbol_info(symbol.name, symbol.base_currency, symbol.quote_currency, symbol.price_filter.tick_size,
                                symbol.lot_size_filter.min_trading_quantity, zv_core::Exchange::ZoomexLinear);
        if (info) out.insert_or_assign(symbol.name, std::move(*info));
    }
    return out;
}

}  // namespace zv_exchanges::zoomex::linear::rest::models
