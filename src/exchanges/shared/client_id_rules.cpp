#include "exchanges/shared/client_id_rules.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text/debug.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"
#include "zv_core/domain/exchanges/venue.hpp"

namespace zv_exchanges {

namespace {

using zv_core::Exchange;

struct ClientIdRule {
    std::string_view prefix;       // the id must start with it
    std::size_t most;              // characters after the prefix
    std::string_view punctuation;  // besides letters and digits
    std::string_view described;
};

bool alphanumeric(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

/// Each venue's documented rule for the client order id it is sent:
/// - Bybit's orderLinkId, "a max of 36 characters. Combinations of numbers, letters (upper and
///   lower cases), dashes, and underscores" (Zoomex takes Bybit's);
/// - Binance's futures newClientOrderId, ^[\.A-Z\:/a-z0-9_-]{1,36}$, and its spot one, which
///   Binance's own refusal gives as ^[a-zA-Z0-9-_]{1,36}$ (its margin orders go to the same
///   matching engine and take the same form);
/// - KuCoin's clientOid, at most 40 numbers, letters, "_" and "-";
/// - OKX's clOrdId, "case-sensitive alphanumerics, all numbers, or all letters of up to 32
///   characters";
/// - Gate.io's order text, "prefixed with t-", then a custom part of one to 28 bytes of 0-9,
///   A-Z, a-z, "_", "-" and ".";
/// - Bitmart's client_order_id, "a combination of numbers and letters, less than 32 bits".
/// Binance's options ids, MEXC's, GMEX's and Paradigm's labels have no documented
/// form: any id goes out and the venue answers for it.
std::optional<ClientIdRule> rule_of(Exchange market) {
    using zv_core::Venue;
    constexpr ClientIdRule dashes_underscores_36{"", 36, "-_", "at most 36 characters, letters, digits, \"-\" and \"_\""};
    switch (zv_core::venue_of(market)) {
        case Venue::Bybit:
        case Venue::Zoomex: return dashes_underscores_36;
        case Venue::Binance:
            if (market == Exchange::BinanceOption) return std::nullopt;
            if (market == Exchange::BinanceSpot || market == Exchange::BinanceSpotMargin) return dashes_underscores_36;
            return ClientIdRule{"", 36, ".:/_-",
                                "at most 36 characters, letters, digits, \".\", \":\", \"/\", \"_\" and \"-\""};
        case Venue::Kucoin:
            return ClientIdRule{"", 40, "-_", "at most 40 characters, letters, digits, \"-\" and \"_\""};
        case Venue::Okx:
        case Venue::Bitmart: return ClientIdRule{"", 32, "", "at most 32 characters, letters and digits"};
        case Venue::GateIo:
            return ClientIdRule{"t-", 28, "_-.",
                                "\"t-\" and one to 28 characters after it, letters, digits, \"_\", \"-\" and \".\""};
        case Venue::Mexc:
        case Venue::Gmex:
        case Venue::Paradigm: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> client_id_refusal(Exchange market, std::string_view id) {
    const auto rule = rule_of(market);
    if (!rule) return std::nullopt;
    const bool prefixed = id.starts_with(rule->prefix);
    const std::string_view rest = prefixed ? id.substr(rule->prefix.size()) : id;
    const bool fits = prefixed && !rest.empty() && rest.size() <= rule->most &&
                      std::all_of(rest.begin(), rest.end(), [&](char c) {
                          return alphanumeric(c) || rule->punctuation.find(c) != std::string_view::npos;
                      });
    if (fits) return std::nullopt;
    const std::string shown = id.size() > 40 ? std::string(id.substr(0, 40)) + "…" : std::string(id);
    return fmt::format("The client order id {} ({} characters) is not accepted on {}: it takes {}",
                       base::text::debug_quoted(shown), id.size(), market, rule->described);
}

}  // namespace zv_exchanges
