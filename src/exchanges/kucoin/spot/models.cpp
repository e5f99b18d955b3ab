#include "exchanges/kucoin/spot/models.hpp"

#include "base/text/debug.hpp"

namespace zv_exchanges::kucoin::spot::models {

std::string SymbolInfoResult::debug() const {
    return base::text::DebugStruct("SymbolInfoResult")
        .field("symbol", symbol)
        .field("name", name)
        .field("base_currency", base_currency)
        .field("quote_currency", quote_currency)
        .field("market", market)
        .field("base_min_size", base_min_size)
        .field("quote_min_size", quote_min_size)
        .field("base_max_size", base_max_size)
        .field("quote_max_size", quote_max_size)
        .field("base_increment", base_increment)
        .field("quote_increment", quote_increment)
        .field("price_increment", price_increment)
        .field("fee_currency", fee_currency)
        .field("enable_trading", enable_trading)
        .field("is_margin_enabled", is_margin_enabled)
        .field("price_limit_rate", price_limit_rate)
        .field("min_funds", min_funds)
        .finish();
}

std::string GetOrderResult::debug() const {
    return base::text::DebugStruct("GetOrderResult")
        .field("id", id)
        .field("symbol", symbol)
        .field("price", price)
        .field("size", size)
        .field("client_order_id", client_order_id)
        .field("trade_type", trade_type)
        .finish();
}

}  // namespace zv_exchanges::kucoin::spot::models
