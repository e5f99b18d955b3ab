#include "exchanges/zoomex/models.hpp"

#include <limits>

#include "base/log.hpp"
#include "base/text/number.hpp"
#include "zv_core/utils/precision.hpp"

namespace zv_exchanges::zoomex {

zv_core::UnifiedOrder<CancelOrderResult> cancel_to_unified(CancelOrderResult record, zv_core::Exchange exchange) {
    zv_core::ExchangeOrderId id(record.order_id);
    return {std::move(id),    zv_core::ClientOrderId(""),
            std::nullopt,     std::nullopt,
            std::nullopt,     std::nullopt,
            exchange,         std::nullopt,
            std::nullopt,     std::nullopt,
            std::move(record)};
}

std::optional<zv_core::UnifiedSymbolInfo> unified_symbol_info(std::string_view name, const std::string& base,
                                                              const std::string& quote, double tick_size,
                                                              double min_quantity, zv_core::Exchange exchange) {
    constexpr double unbounded = std::numeric_limits<double>::max();
    auto quantity_places = zv_core::utils::decimal_places(min_quantity);
    auto price_places = zv_core::utils::decimal_places(tick_size);
    if (!quantity_places || !price_places) {
        KV_WARN("zv_exchanges::zoomex", "Symbol {} left out: its tick size or minimum quantity gives no precision",
                name);
        return std::nullopt;
    }
    zv_core::UnifiedSymbolInfo info;
    info.symbol = zv_core::CurrencyPair(base, quote);
    info.quantity_precision = static_cast<std::uint8_t>(*quantity_places);
    info.price_precision = static_cast<std::uint8_t>(*price_places);
    info.exchange = exchange;
    info.tick_size = tick_size;
    info.max_qty = unbounded;
    info.min_qty = 0.0;
    info.max_amount = unbounded;
    info.min_amount = 1.0;
    return info;
}

namespace {

double tick_size_of(double tick_size) { return tick_size; }
double tick_size_of(const std::string& tick_size) {
    auto parsed = base::text::parse_f64(tick_size);
    return parsed ? *parsed : std::numeric_limits<double>::quiet_NaN();
}

template <class Number>
std::map<std::string, zv_core::UnifiedSymbolInfo> symbol_map(const std::vector<SymbolRecord<Number>>& symbols,
                                                             zv_core::Exchange exchange) {
    std::map<std::string, zv_core::UnifiedSymbolInfo> out;
    for (const SymbolRecord<Number>& symbol : symbols) {
        auto info = unified_symbol_info(symbol.name, symbol.base_currency, symbol.quote_currency,
                                        tick_size_of(symbol.price_filter.tick_size),
                                        symbol.lot_size_filter.min_trading_quantity, exchange);
        if (info) out.insert_or_assign(symbol.name, std::move(*info));
    }
    return out;
}

}  // namespace

std::map<std::string, zv_core::UnifiedSymbolInfo> to_unified_symbol_info(
    const std::vector<SymbolRecord<std::string>>& symbols, zv_core::Exchange exchange) {
    return symbol_map(symbols, exchange);
}

std::map<std::string, zv_core::UnifiedSymbolInfo> to_unified_symbol_info(
    const std::vector<SymbolRecord<double>>& symbols, zv_core::Exchange exchange) {
    return symbol_map(symbols, exchange);
}

std::vector<zv_core::UnifiedBalance> to_unified_balances(const BalanceMap& wallet, zv_core::Exchange exchange) {
    std::vector<zv_core::UnifiedBalance> out;
    out.reserve(wallet.size());
    for (const auto& [coin, record] : wallet)
        out.push_back({exchange, coin, record.wallet_balance, record.available_balance, std::nullopt, std::nullopt,
                       std::nullopt});
    return out;
}

}  // namespace zv_exchanges::zoomex
