#include "exchanges/binance/inverse/rest/models.hpp"

#include <limits>

#include "zv_core/utils/precision.hpp"

namespace zv_exchanges::binance::inverse::rest::models {
namespace {

constexpr zv_core::Exchange exchange_value = zv_core::Exchange::BinanceInverse;

base::Error unknown_symbol(const std::string& symbol) {
    return base::Error("Cannot find symbol info for " + symbol + " in exchange BinanceInverse");
}

}  // namespace

base::Outcome<SymbolInfoMap> to_unified_symbol_info(const SymbolInfoResult& result) {
    constexpr double largest = std::numeric_limits<double>::max();
    SymbolInfoMap out;
    for (const SymbolData& symbol : result.symbols) {
        const FilterValues filters = read_filters(symbol.symbol_filters);
        if (!filters.min_qty) return base::fail(base::Error("Unable to find 'minQty' in SymbolFilters"));
        if (!filters.min_price) return base::fail(base::Error("Unable to find 'minPrice' in SymbolFilters"));
        if (!filters.tick_size) return base::fail(base::Error("Unable to find 'tickSize' in SymbolFilters"));
        auto quantity_precision = zv_core::utils::decimal_places(*filters.min_qty);
        if (!quantity_precision) return base::fail(std::move(quantity_precision).error());
        auto price_precision = zv_core::utils::decimal_places(*filters.min_price);
        if (!price_precision) return base::fail(std::move(price_precision).error());
        zv_core::UnifiedSymbolInfo info;
        info.symbol = zv_core::CurrencyPair(symbol.base_asset, symbol.quote_asset);
        info.quantity_precision = static_cast<std::uint8_t>(*quantity_precision);
        info.price_precision = static_cast<std::uint8_t>(*price_precision);
        info.exchange = exchange_value;
        info.tick_size = *filters.tick_size;
        info.max_qty = filters.market_max_qty ? *filters.market_max_qty : filters.max_qty.value_or(largest);
        info.min_qty = filters.market_min_qty ? *filters.market_min_qty : filters.min_qty.value_or(0.0);
        info.max_amount = info.max_qty;
        info.min_amount = filters.market_min_qty ? *filters.market_min_qty : filters.min_qty.value_or(1.0);
        info.quanto_multiplier = static_cast<double>(symbol.contract_size);
        out.insert_or_assign(symbol.symbol, std::move(info));
    }
    return out;
}

base::Outcome<zv_core::UnifiedOrder<CreateOrderResult>> to_unified_order(CreateOrderResult record,
                                                                         const SymbolInfoMap& symbols) {
    if (!symbols.contains(record.symbol)) return base::fail(unknown_symbol(record.symbol));
    return binance::models::into_unified_order(std::move(record), exchange_value);
}

base::Outcome<zv_core::UnifiedOrder<GetOrderResult>> to_unified_order(GetOrderResult record,
                                                                      const SymbolInfoMap& symbols) {
    if (!symbols.contains(record.symbol)) return base::fail(unknown_symbol(record.symbol));
    const double price = record.avg_price == 0.0 ? record.price : record.avg_price;
    auto order = binance::models::into_unified_order(std::move(record), exchange_value);
    order.price = price;
    return order;
}

}  // namespace zv_exchanges::binance::inverse::rest::models
