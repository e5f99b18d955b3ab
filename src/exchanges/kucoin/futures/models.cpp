#include "exchanges/kucoin/futures/models.hpp"

#include "base/text/debug.hpp"

namespace zv_exchanges::kucoin::futures::models {

base::Result<unsigned __int128, base::json::Error> read_u128(const base::json::Value& value) {
    constexpr std::string_view expected = "u128";
    if (!value.is_integer()) return base::fail(base::json::invalid_type(value, expected));
    const std::string& digits = value.number_text();
    if (digits.empty() || digits[0] == '-')
        return base::fail(base::json::Error("number out of range"));
    unsigned __int128 out = 0;
    constexpr unsigned __int128 max = ~static_cast<unsigned __int128>(0);
    for (char c : digits) {
        if (c < '0' || c > '9') return base::fail(base::json::invalid_type(value, expected));
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (out > (max - digit) / 10) return base::fail(base::json::Error("number out of range"));
        out = out * 10 + digit;
    }
    return out;
}

std::string SymbolInfoResult::debug() const {
    return base::text::DebugStruct("SymbolInfoResult")
        .field("symbol", symbol)
        .field("base_currency", base_currency)
        .field("quote_currency", quote_currency)
        .field("max_order_qty", max_order_qty)
        .field("lot_size", lot_size)
        .field("tick_size", tick_size)
        .field("multiplier", multiplier)
        .field("status", status)
        .finish();
}

std::string GetOrderResult::debug() const {
    return base::text::DebugStruct("GetOrderResult")
        .field("id", id)
        .field("symbol", symbol)
        .field("price", price)
        .field("size", size)
        .field("deal_size", deal_size)
        .field("client_order_id", client_order_id)
        .field("status", status)
        .finish();
}

}  // namespace zv_exchanges::kucoin::futures::models
