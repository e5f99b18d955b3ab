#include "exchanges/zoomex/inverse/rest/models.hpp"

#include <limits>

#include "base/log.hpp"
#include "base/text/number.hpp"

namespace zv_exchanges::zoomex::inverse::rest::models {

SymbolInfoMap to_unified_symbol_info(const SymbolList& symbols) {
    SymbolInfoMap out;
    for (const SymbolInfoResult& symbol : symbols) {
        auto tick_size = base::text::parse_f64(symbol.price_filter.tick_size);
        auto info = unified_symbol_info(symbol.name, symbol.base_currency, symbol.quote_currency,
                                        tick_size ? *tick_size : std::numeric_limits<double>::quiet_NaN(),
                                        symbol.lot_size_filter.min_trading_quantity, zv_core::Exchange::ZoomexInverse);
        if (info) out.insert_or_assign(symbol.name, std::move(*info));
    }
    return out;
}

}  // namespace zv_exchanges::zoomex::inverse::rest::models
