#include "zv_core/domain/exchanges/currency_pair.hpp"

#include <fmt/format.h>

#include "base/text/debug.hpp"

namespace zv_core {

::base::Outcome<CurrencyPair> CurrencyPair::from_symbol(std::string_view symbol, std::span<const char> separators) {
    for (char separator : separators) {
        const auto first = symbol.find(separator);
        if (first == std::string_view::npos) continue;
        const auto rest = symbol.substr(first + 1);
        return CurrencyPair(symbol.substr(0, first), rest.substr(0, rest.find(separator)));
    }
    return ::base::fail(::base::Error(fmt::format("Invalid symbol: {}", symbol)));
}

std::string CurrencyPair::debug() const {
    return ::base::text::DebugStruct("CurrencyPair").field("base", base).field("quote", quote).finish();
}

std::string CurrencyPair::join(std::optional<char> separator) const {
    if (quote.empty()) return base;
    if (!separator) return base + quote;
    return base + *separator + quote;
}

std::string CurrencyPair::to_exchange_symbol(Exchange exchange) const {
    using enum Exchange;
    switch (exchange) {
        case BinanceSpot:
        case BinanceLinear:
        case BybitSpot:
        case BybitLinear:
        case BybitCopyTrade:
        case BybitInverse:
        case ZoomexLinear:
        case ZoomexInverse:
        case ParadigmFutureSpreadDashboard:
        case BinanceSpotMargin:
        case BybitSpotMargin:
        case BitmartLinear:
        case BitmartInverse:
        case MexcSpot:
            return join(std::nullopt);
        case BinanceInverse:
            return quote == "USD" ? join(std::nullopt) + "_PERP" : join(std::nullopt);
        case BinanceOption:
        case BybitOption:
        case OkxSpot:
        case OkxOption:
        case KucoinSpot:
        case OkxSpotMargin:
        case KucoinSpotMargin:
            return join('-');
        case OkxLinear:
        case OkxInverse:
            return join('-') + "-SWAP";
        case KucoinLinear:
        case KucoinInverse: {
            std::string symbol = base == "BTC" ? "XBT" + quote : join(std::nullopt);
            if (quote == "USD" || quote == "USDT") symbol += 'M';
            return symbol;
        }
        case GateIoSpot:
        case GateIoLinear:
        case GateIoInverse:
        case GateIoOption:
        case GateIoSpotMargin:
        case BitmartSpot:
        case BitmartSpotMargin:
        case MexcLinear:
        case MexcInverse:
            return join('_');
        case GmexSpot:
            return join('/');
    }
    return join(std::nullopt);
}

}  // namespace zv_core

base::Result<zv_core::CurrencyPair, base::json::Error> base::json::Codec<zv_core::CurrencyPair>::read(const Value& value) {
    constexpr std::string_view expected = "string for CurrencyPair";
    if (!value.is_string()) return base::fail(invalid_type(value, expected));
    auto pair = zv_core::CurrencyPair::from_symbol(value.string(), {'/', '-', '_'});
    if (!pair) return base::fail(invalid_value(value, expected));
    return std::move(*pair);
}
