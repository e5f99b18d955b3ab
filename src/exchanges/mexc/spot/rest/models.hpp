#pragma once
// MEXC spot wire records. The exchange information is MEXC's own; the order and wallet records
// have exactly the members, keys and readers of Binance's spot records, which are reused.
#include <cstdint>
#include <string>
#include <vector>

#include "exchanges/binance/spot/rest/models.hpp"

namespace zv_exchanges::mexc::spot::rest::models {

using binance::models::SymbolInfoMap;
using binance::spot::rest::models::CancelOrderResult;
using binance::spot::rest::models::CreateOrderResult;
using binance::spot::rest::models::GetBalanceResult;
using binance::spot::rest::models::GetOrderResult;

struct SymbolData {
    std::string symbol;
    std::string status;
    std::string base_asset;
    std::uint16_t base_asset_precision = 0;
    std::string quote_asset;
    std::uint16_t quote_precision = 0;
    std::uint16_t quote_asset_precision = 0;
    std::uint16_t base_commission_precision = 0;
    std::uint16_t quote_commission_precision = 0;
    std::vector<std::string> order_types;
    bool is_spot_trading_allowed = false;
    bool is_margin_trading_allowed = false;
    std::vector<std::string> symbol_filters;
    std::vector<std::string> permissions;
    double quote_amount_precision = 0.0;
    double base_size_precision = 0.0;
    double max_quote_amount = 0.0;
    std::string maker_commission;
    std::string taker_commission;
    double quote_amount_precision_market = 0.0;
    double max_quote_amount_market = 0.0;
    std::string full_name;
    bool operator==(const SymbolData&) const = default;
    /// SymbolData { symbol: .., .. } over all 22 members in order.
    std::string debug(bool pretty = false) const;
};

struct SymbolInfoResult {
    std::string timezone;
    std::uint64_t server_time = 0;
    std::vector<std::string> rate_limits;
    std::vector<std::string> exchange_filters;
    std::vector<SymbolData> symbols;
    bool operator==(const SymbolInfoResult&) const = default;
};

/// Every symbol under its text (a later duplicate wins): quantity precision and minimum from
/// `base_size_precision`, price precision and tick from `quote_asset_precision`, amounts from the
/// market quote bounds. A `base_size_precision` that is not finite fails the construction.
base::Outcome<SymbolInfoMap> to_unified_symbol_info(const SymbolInfoResult& result);

}  // namespace zv_exchanges::mexc::spot::rest::models

namespace base::json {

namespace mexc_spot = zv_exchanges::mexc::spot::rest::models;

template <>
struct Codec<mexc_spot::SymbolData> : RecordCodec<mexc_spot::SymbolData> {
    using T = mexc_spot::SymbolData;
    static constexpr std::string_view name = "SymbolData";
    static constexpr auto fields = std::make_tuple(
        field("symbol", &T::symbol), field("status", &T::status),
        binance_read::keyed("base_asset", "baseAsset", &T::base_asset),
        binance_read::keyed("base_asset_precision", "baseAssetPrecision", &T::base_asset_precision),
        binance_read::keyed("quote_asset", "quoteAsset", &T::quote_asset),
        binance_read::keyed("quote_precision", "quotePrecision", &T::quote_precision),
        binance_read::keyed("quote_asset_precision", "quoteAssetPrecision", &T::quote_asset_precision),
        binance_read::keyed("base_commission_precision", "baseCommissionPrecision", &T::base_commission_precision),
        binance_read::keyed("quote_commission_precision", "quoteCommissionPrecision", &T::quote_commission_precision),
        binance_read::keyed("order_types", "orderTypes", &T::order_types),
        binance_read::keyed("is_spot_trading_allowed", "isSpotTradingAllowed", &T::is_spot_trading_allowed),
        binance_read::keyed("is_margin_trading_allowed", "isMarginTradingAllowed", &T::is_margin_trading_allowed),
        binance_read::keyed("symbol_filters", "filters", &T::symbol_filters), field("permissions", &T::permissions),
        binance_read::lenient("quote_amount_precision", "quoteAmountPrecision", &T::quote_amount_precision),
        binance_read::lenient("base_size_precision", "baseSizePrecision", &T::base_size_precision),
        binance_read::lenient("max_quote_amount", "maxQuoteAmount", &T::max_quote_amount),
        binance_read::keyed("maker_commission", "makerCommission", &T::maker_commission),
        binance_read::keyed("taker_commission", "takerCommission", &T::taker_commission),
        binance_read::lenient("quote_amount_precision_market", "quoteAmountPrecisionMarket",
                              &T::quote_amount_precision_market),
        binance_read::lenient("max_quote_amount_market", "maxQuoteAmountMarket", &T::max_quote_amount_market),
        binance_read::keyed("full_name", "fullName", &T::full_name));
};

template <>
struct Codec<mexc_spot::SymbolInfoResult> : RecordCodec<mexc_spot::SymbolInfoResult> {
    using T = mexc_spot::SymbolInfoResult;
    static constexpr std::string_view name = "SymbolInfoResult";
    static constexpr auto fields = std::make_tuple(
        field("timezone", &T::timezone), binance_read::keyed("server_time", "serverTime", &T::server_time),
        binance_read::keyed("rate_limits", "rateLimits", &T::rate_limits),
        binance_read::keyed("exchange_filters", "exchangeFilters", &T::exchange_filters), field("symbols", &T::symbols));
};

}  // namespace base::json
