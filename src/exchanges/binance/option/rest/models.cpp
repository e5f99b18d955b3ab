#include "exchanges/binance/option/rest/models.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "base/text/number.hpp"
#include "exchanges/shared/conversions.hpp"
#include "zv_core/utils/precision.hpp"
#include "zv_core/utils/time.hpp"

namespace zv_exchanges::binance::option::rest::models {
namespace {

base::Outcome<base::time::UtcDateTime> from_millis(unsigned __int128 millis) {
    if (millis > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return base::fail(base::Error("time out of range: " + base::json::u128_text(millis)));
    return zv_core::utils::datetime_from_millis(static_cast<std::int64_t>(millis));
}

}  // namespace

base::Outcome<SymbolInfoMap> to_unified_symbol_info(const SymbolInfoResult& result) {
    SymbolInfoMap out;
    for (const SymbolData& symbol : result.option_symbols) {
        const FilterValues filters = read_filters(symbol.filters);
        // "BTC-240628-60000-C": underlying, date, strike, side.
        std::vector<std::string> pieces;
        std::string_view rest = symbol.symbol;
        while (pieces.size() < 3) {
            const auto dash = rest.find('-');
            if (dash == std::string_view::npos) break;
            pieces.emplace_back(rest.substr(0, dash));
            rest.remove_prefix(dash + 1);
        }
        if (pieces.size() < 3)
            return base::fail(base::Error("Failed to extract option info from symbol " + symbol.symbol));
        pieces.emplace_back(rest);
        if (!filters.min_qty) return base::fail(base::Error("Unable to find 'minQty' in SymbolFilters"));
        if (!filters.min_price) return base::fail(base::Error("Unable to find 'minPrice' in SymbolFilters"));
        auto strike = base::text::parse_f64(pieces[2]);
        if (!strike) return base::fail(base::Error(std::string(strike.error().message())));
        auto quantity_precision = zv_core::utils::decimal_places(*filters.min_qty);
        if (!quantity_precision) return base::fail(std::move(quantity_precision).error());
        auto price_precision = zv_core::utils::decimal_places(*filters.min_price);
        if (!price_precision) return base::fail(std::move(price_precision).error());
        auto delivery = from_millis(symbol.expiry_date);
        if (!delivery) return base::fail(std::move(delivery).error());
        std::string side = symbol.side;
        std::transform(side.begin(), side.end(), side.begin(), [](unsigned char c) { return std::tolower(c); });

        zv_core::UnifiedSymbolInfo info;
        info.symbol = zv_core::CurrencyPair(pieces[0], symbol.quote_asset);
        info.quantity_precision = static_cast<std::uint8_t>(*quantity_precision);
        info.price_precision = static_cast<std::uint8_t>(*price_precision);
        info.option_info = zv_core::UnifiedOptionInfo{
            *strike, symbol.quote_asset, side == "call" ? zv_core::OptionType::Call : zv_core::OptionType::Put,
            *delivery};
        info.exchange = zv_core::Exchange::BinanceOption;
        info.tick_size = filters.tick_size.value_or(0.0);
        info.max_qty = filters.max_qty.value_or(0.0);
        info.min_qty = *filters.min_qty;
        info.max_amount = info.max_qty;
        info.min_amount = info.min_qty;
        out.insert_or_assign(symbol.symbol, std::move(info));
    }
    return out;
}

base::Outcome<zv_core::UnifiedPosition> to_unified_position(const PositionRisk& position, zv_core::Exchange exchange,
                                                            const SymbolInfoMap& symbols) {
    auto info = symbols.find(position.symbol);
    if (info == symbols.end()) return base::fail(conversions::symbol_not_found(position.symbol));
    zv_core::UnifiedPosition out;
    out.symbol = info->second.symbol;
    // Options count contracts; "positionCost" is money, not a quantity.
    out.quantity = std::fabs(position.quantity);
    out.value = out.quantity * position.entry_price;
    out.entry_price = position.entry_price;
    out.unrealized_pnl = position.unrealized_profit;
    out.liquidation_price = 0.0;
    if (position.quantity == 0.0) {
        out.position_side = zv_core::PositionSide::Closed;
    } else if (position.position_side == EventPositionSide::Long) {
        out.position_side = zv_core::PositionSide::HedgeLong;
    } else if (position.position_side == EventPositionSide::Short) {
        out.position_side = zv_core::PositionSide::HedgeShort;
    } else if (position.quantity > 0.0) {
        out.position_side = zv_core::PositionSide::OneWayLong;
    } else if (position.quantity < 0.0) {
        out.position_side = zv_core::PositionSide::OneWayShort;
    } else {
        return base::fail(base::Error("Unable to determine position side"));
    }
    out.margin = zv_core::PositionMargin::Cross;
    out.leverage = 1.0;
    out.initial_margin = out.quantity * position.entry_price / out.leverage;
    auto updated = from_millis(position.time);
    if (!updated) return base::fail(std::move(updated).error());
    out.updated_time = *updated;
    out.exchange = exchange;
    return out;
}

}  // namespace zv_exchanges::binance::option::rest::models
