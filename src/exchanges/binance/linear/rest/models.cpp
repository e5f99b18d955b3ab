#include "exchanges/binance/linear/rest/models.hpp"

#include <limits>

#include "exchanges/shared/conversions.hpp"
#include "zv_core/utils/time.hpp"

namespace zv_exchanges::binance::linear::rest::models {

base::Outcome<SymbolInfoMap> to_unified_symbol_info(const SymbolInfoResult& result) {
    SymbolInfoMap out;
    for (const SymbolData& symbol : result.symbols) {
        auto info = unified_symbol_info(symbol.base_asset, symbol.quote_asset, read_filters(symbol.symbol_filters),
                                        zv_core::Exchange::BinanceLinear);
        if (!info) return base::fail(std::move(info).error());
        out.insert_or_assign(symbol.symbol, std::move(*info));
    }
    return out;
}

base::Outcome<zv_core::UnifiedFundingRate> to_unified_funding_rate(const FundingRateData& data,
                                                                   zv_core::Exchange exchange,
                                                                   const SymbolInfoMap& symbols) {
    auto info = symbols.find(data.symbol);
    if (info == symbols.end()) return base::fail(conversions::symbol_info_not_found(data.symbol));
    auto next = conversions::time_of_millis(data.next_funding_time);
    if (!next) return base::fail(base::Error("Invalid next funding time: " + std::to_string(data.next_funding_time)));
    return zv_core::UnifiedFundingRate{info->second.symbol, data.mark_price, data.index_price,
                                       data.last_funding_rate, *next, exchange};
}

std::vector<zv_core::UnifiedBalance> to_unified_balances(GetBalanceResult result, zv_core::Exchange exchange) {
    std::vector<zv_core::UnifiedBalance> out;
    out.reserve(result.assets.size());
    for (AssetData& asset : result.assets) out.push_back(conversions::futures_asset_balance(std::move(asset), exchange));
    return out;
}

}  // namespace zv_exchanges::binance::linear::rest::models
