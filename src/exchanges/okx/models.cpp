#include "exchanges/okx/models.hpp"

#include "base/text/debug.hpp"

namespace zv_exchanges::okx::models {

std::string SymbolInfoResult::debug() const {
    return base::text::debug_members(
        "SymbolInfoResult", false,
        "instrument_type, instrument_id, underlying, instrument_family, category, base_currency, quote_currency, "
        "settle_currency, contract_value, contract_multiplier, contract_value_currency, option_type, strike_price, "
        "listing_time, expiry_time, leverage, tick_size, lot_size, min_size, contract_type, alias, state, "
        "max_limit_size, max_market_size, max_twap_size, max_iceberg_size, max_trigger_size, max_stop_size",
        instrument_type, instrument_id, underlying, instrument_family, category, base_currency, quote_currency,
        settle_currency, contract_value, contract_multiplier, contract_value_currency, option_type, strike_price,
        listing_time, expiry_time, leverage, tick_size, lot_size, min_size, contract_type, alias, state,
        max_limit_size, max_market_size, max_twap_size, max_iceberg_size, max_trigger_size, max_stop_size);
}

base::json::Value code_as_text(const std::int64_t& code) { return base::json::Value(std::to_string(code)); }

}  // namespace zv_exchanges::okx::models
