#include "exchanges/binance/spot/rest/models.hpp"

#include <limits>

#include "zv_core/utils/precision.hpp"

namespace zv_exchanges::binance::spot::rest::models {

base::Outcome<SymbolInfoMap> to_unified_symbol_info(const SymbolInfoResult& result, zv_core::Exchange exchange) {
    constexpr double largest = std::numeric_limits<double>::max();
    SymbolInfoMap out;
    for (const SymbolData& symbol : result.symbols) {
        const FilterValues filters = read_filters(symbol.symbol_filters);
        if (filters.min_qty && filters.min_price && !filters.tick_size)
            return base::fail(base::Error("Unable to find 'tickSize' in SymbolFilters"));
        auto info = unified_symbol_info(symbol.base_asset, symbol.quote_asset, filters, exchange);
        if (!info) return base::fail(std::move(info).error());
        info->max_amount = filters.max_notional.value_or(largest);
        out.insert_or_assign(symbol.symbol, std::move(*info));
    }
    return out;
}

}  // namespace zv_exchanges::binance::spot::rest::models
