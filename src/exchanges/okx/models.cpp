#include "exchanges/okx/models.hpp"

#include "base/text/debug.hpp"

namespace zv_exchanges::okx::models {

namespace {

/// A contract number in the debug text: the number itself (100.0) when the instrument has one,
/// None on spot instruments, which carry none.
struct ContractNumber {
    const std::optional<double>& value;
    std::string debug() const { return value ? base::text::debug(*value, false) : std::string("None"); }
};

}  // namespace

std::string SymbolInfoResult::debug() const {
    return base::text::debug_members(
        "SymbolInfoResult", false,
        "instrument_type, instrument_id, underlying, instrument_family, category, base_currency, quote_currency, "
        "settle_currency, contract_value, contract_multiplier, contract_value_currency, option_type, strike_price, "
        "listing_time, expiry_time, leverage, tick_size, lot_size, min_size, contract_type, alias, state, "
        "max_limit_size, max_market_size, max_twap_size, max_iceberg_size, max_trigger_size, max_stop_size",
        instrument_type, instrument_id, underlying, instrument_family, category, base_currency, quote_currency,
        settle_currency, ContractNumber{contract_value}, ContractNumber{contract_multiplier}, contract_value_currency,
        option_type, strike_price, listing_time, expiry_time, leverage, tick_size, lot_size, min_size, contract_type,
        alias, state, max_limit_size, ContractNumber{max_market_size}, max_twap_size, max_iceberg_size,
        max_trigger_size, max_stop_size);
}

base::json::Value code_as_text(const std::int64_t& code) { return base::json::Value(std::to_string(code)); }

base::Result<std::string, base::json::Error> read_text_or_number(const base::json::Value& value) {
    if (value.is_string()) return value.string();
    if (value.is_number()) return value.number_text();
    return base::fail(base::json::invalid_type(value, "a string or a number"));
}

}  // namespace zv_exchanges::okx::models
