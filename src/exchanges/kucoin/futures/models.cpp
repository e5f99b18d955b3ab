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
        .field("root_symbol", root_symbol)
        .field("contact_type", contact_type)
        .field("first_open_date", first_open_date)
        .field("expire_date", expire_date)
        .field("settle_date", settle_date)
        .field("base_currency", base_currency)
        .field("quote_currency", quote_currency)
        .field("settle_currency", settle_currency)
        .field("max_order_qty", max_order_qty)
        .field("max_price", max_price)
        .field("lot_size", lot_size)
        .field("tick_size", tick_size)
        .field("index_price_tick_size", index_price_tick_size)
        .field("multiplier", multiplier)
        .field("initial_margin", initial_margin)
        .field("maintain_margin", maintain_margin)
        .field("max_risk_limit", max_risk_limit)
        .field("min_risk_limit", min_risk_limit)
        .field("risk_step", risk_step)
        .field("maker_fee_rate", maker_fee_rate)
        .field("taker_fee_rate", taker_fee_rate)
        .field("taker_fix_fee", taker_fix_fee)
        .field("maker_fix_fee", maker_fix_fee)
        .field("settlement_fee", settlement_fee)
        .field("is_deleverage", is_deleverage)
        .field("is_quanto", is_quanto)
        .field("is_inverse", is_inverse)
        .field("mark_method", mark_method)
        .field("fair_method", fair_method)
        .field("funding_base_symbol", funding_base_symbol)
        .field("funding_quote_symbol", funding_quote_symbol)
        .field("funding_rate_symbol", funding_rate_symbol)
        .field("index_symbol", index_symbol)
        .field("settlement_symbol", settlement_symbol)
        .field("status", status)
        .field("funding_fee_rate", funding_fee_rate)
        .field("predicted_funding_fee_rate", predicted_funding_fee_rate)
        .field("open_interest", open_interest)
        .field("turnover_of24h", turnover_of24h)
        .field("volume_of24h", volume_of24h)
        .field("mark_price", mark_price)
        .field("index_price", index_price)
        .field("last_trade_price", last_trade_price)
        .field("next_funding_rate_time", next_funding_rate_time)
        .field("max_leverage", max_leverage)
        .field("source_exchanges", source_exchanges)
        .field("premiums_symbol1m", premiums_symbol1m)
        .field("premiums_symbol8h", premiums_symbol8h)
        .field("funding_base_symbol1m", funding_base_symbol1m)
        .field("funding_quote_symbol1m", funding_quote_symbol1m)
        .field("low_price", low_price)
        .field("high_price", high_price)
        .field("price_chg_pct", price_chg_pct)
        .field("price_chg", price_chg)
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
