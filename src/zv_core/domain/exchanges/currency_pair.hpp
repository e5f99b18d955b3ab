#pragma once
// A market named by its two currencies, and the symbol text each exchange market uses for it.
#include <compare>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json/codec.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"

namespace zv_core {

struct CurrencyPair {
    std::string base;   // kept exactly as given: no case change, no trimming
    std::string quote;  // may be empty

    CurrencyPair() = default;
    CurrencyPair(std::string_view base_currency, std::string_view quote_currency)
        : base(base_currency), quote(quote_currency) {}

    /// Splits at the first separator of `separators` (list order, not position) that occurs in
    /// the symbol: base before its first occurrence, quote up to the second one. Fails with
    /// "Invalid symbol: {symbol}" when none occurs.
    static ::base::Outcome<CurrencyPair> from_symbol(std::string_view symbol, std::span<const char> separators);
    static ::base::Outcome<CurrencyPair> from_symbol(std::string_view symbol, std::initializer_list<char> separators) {
        return from_symbol(symbol, std::span<const char>(separators.begin(), separators.size()));
    }

    /// base + separator + quote; the base alone when the quote is empty.
    std::string join(std::optional<char> separator) const;
    /// The symbol text the exchange market expects ("BTCUSDT", "BTC-USDT-SWAP", "XBTUSDTM"...).
    std::string to_exchange_symbol(Exchange exchange) const;

    /// Display form: "BTC/USDT".
    std::string to_string() const { return base + "/" + quote; }

    /// CurrencyPair { base: "BTC", quote: "USDT" }
    std::string debug() const;

    friend bool operator==(const CurrencyPair&, const CurrencyPair&) = default;
    friend auto operator<=>(const CurrencyPair&, const CurrencyPair&) = default;
};

}  // namespace zv_core

template <>
struct std::hash<zv_core::CurrencyPair> {
    std::size_t operator()(const zv_core::CurrencyPair& pair) const noexcept {
        const std::size_t h = std::hash<std::string>{}(pair.base);
        return h ^ (std::hash<std::string>{}(pair.quote) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};

template <>
struct fmt::formatter<zv_core::CurrencyPair> : fmt::formatter<std::string_view> {
    auto format(const zv_core::CurrencyPair& pair, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(pair.to_string(), ctx);
    }
};

/// Written as the display text; read from "BTC/USDT", "BTC-USDT" or "BTC_USDT".
template <>
struct base::json::Codec<zv_core::CurrencyPair> {
    static base::Result<zv_core::CurrencyPair, base::json::Error> read(const base::json::Value& value);
    static base::json::Value write(const zv_core::CurrencyPair& pair) { return base::json::Value(pair.to_string()); }
};
