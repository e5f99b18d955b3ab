#include "exchanges/gateio/futures_client.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "zv_core/utils/precision.hpp"
#include "zv_core/utils/time.hpp"

namespace zv_exchanges::gateio {

double contract_size_of(const Contract& contract, bool inverse) {
    return inverse && !(contract.quanto_multiplier > 0.0) ? 1.0 : contract.quanto_multiplier;
}

Result<zv_core::UnifiedSymbolInfo> contract_to_unified(const Contract& contract, zv_core::Exchange exchange,
                                                       bool inverse) {
    const auto first = contract.name.find('_');
    if (first == std::string::npos) return base::fail(Error("unable to find quote in symbol"));
    const std::string base_currency = contract.name.substr(0, first);
    const auto second = contract.name.find('_', first + 1);
    const std::string quote =
        contract.name.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    const double multiplier = contract_size_of(contract, inverse);
    auto quantity_precision = zv_core::utils::decimal_places(multiplier);
    auto price_precision = zv_core::utils::decimal_places(contract.order_price_round);
    if (!quantity_precision || !price_precision)
        return base::fail(Error("Contract " + contract.name + " has a multiplier or price step that is not finite"));
    std::string lower = base_currency;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const double scale = inverse ? 1.0 : multiplier;
    zv_core::UnifiedSymbolInfo out;
    out.symbol = zv_core::CurrencyPair(base_currency, quote);
    out.quantity_precision = static_cast<std::uint8_t>(*quantity_precision);
    out.price_precision = static_cast<std::uint8_t>(*price_precision);
    out.exchange = exchange;
    out.tick_size = lower == "btc" ? 0.5 : contract.order_price_round;
    out.max_qty = contract.order_size_max * scale;
    out.min_qty = contract.order_size_min * scale;
    out.max_amount = contract.order_size_max;
    out.min_amount = contract.order_size_min;
    out.quanto_multiplier = multiplier;
    return out;
}

Result<zv_core::UnifiedOrderBook> futures_book_to_unified(const FuturesOrderBook& book, zv_core::CurrencyPair pair,
                                                          double multiplier, zv_core::Exchange exchange) {
    auto levels = [&](const std::vector<BookLevel>& side) {
        std::vector<zv_core::UnifiedOrderBookLevel> out;
        out.reserve(side.size());
        for (const BookLevel& level : side) out.push_back({level.p, level.s * multiplier, std::nullopt});
        return out;
    };
    const double millis = std::round(book.update * 1000.0);
    auto time = std::isfinite(millis) && std::fabs(millis) < 9.0e15
                    ? zv_core::utils::datetime_from_millis(static_cast<std::int64_t>(millis))
                    : base::Outcome<base::time::UtcDateTime>(base::fail(base::Error("out of range")));
    if (!time) return base::fail(Error(fmt::format("Invalid order book time: {}", book.update)));
    return zv_core::UnifiedOrderBook{std::move(pair), levels(book.bids), levels(book.asks), std::nullopt, *time, false,
                                     exchange};
}

Result<zv_core::UnifiedFundingRate> funding_rate_of(const Contract& contract, zv_core::CurrencyPair pair,
                                                    zv_core::Exchange exchange) {
    for (const auto& [present, key] : {std::pair{contract.mark_price.has_value(), "mark_price"},
                                       std::pair{contract.index_price.has_value(), "index_price"},
                                       std::pair{contract.funding_rate.has_value(), "funding_rate"},
                                       std::pair{contract.funding_next_apply.has_value(), "funding_next_apply"}})
        if (!present)
            return base::fail(Error(zv_core::ExchangeError::parsing(
                fmt::format("Unable to parse order: missing field `{}` of contract {}", key, contract.name))));
    const std::uint64_t seconds = *contract.funding_next_apply;
    auto next = seconds <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1000)
                    ? zv_core::utils::datetime_from_millis(static_cast<std::int64_t>(seconds) * 1000)
                    : base::Outcome<base::time::UtcDateTime>(base::fail(base::Error("out of range")));
    if (!next) return base::fail(Error(fmt::format("Invalid next funding time: {}", seconds)));
    return zv_core::UnifiedFundingRate{std::move(pair), *contract.mark_price, *contract.index_price,
                                       *contract.funding_rate, *next, exchange};
}

std::uint32_t size_decimals_of(const Contract& contract) {
    if (!contract.enable_decimal) return 0;
    auto places = zv_core::utils::decimal_places(contract.order_size_min);
    return places ? *places : 0;
}

}  // namespace zv_exchanges::gateio
