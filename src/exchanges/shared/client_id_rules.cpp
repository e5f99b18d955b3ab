#include "exchanges/shared/client_id_rules.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text/debug.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"

namespace zv_exchanges {

namespace {

using zv_core::Exchange;

struct ClientIdRule {
    std::size_t most;              // characters
    std::string_view punctuation;  // besides letters and digits
    std::string_view described;
};

bool alphanumeric(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

/// Each venue's documented rule: Bybit's orderLinkId (Zoomex takes Bybit's), Binance's
/// newClientOrderId (^[\.A-Z\:/a-z0-9_-]{1,36}$) and KuCoin's clientOid. OKX's clOrdId and Gate.io's
/// order text are checked by their clients, with the venues' own texts.
std::optional<ClientIdRule> rule_of(Exchange market) {
    const std::string_view name = zv_core::enum_name(market);
    if (name.starts_with("Bybit") || name.starts_with("Zoomex"))
        return ClientIdRule{36, "-_", "at most 36 characters, letters, digits, \"-\" and \"_\""};
    if (name.starts_with("Binance"))
        return ClientIdRule{36, ".:/_-", "at most 36 characters, letters, digits, \".\", \":\", \"/\", \"_\" and \"-\""};
    if (name.starts_with("Kucoin"))
        return ClientIdRule{40, "-_", "at most 40 characters, letters, digits, \"-\" and \"_\""};
    return std::nullopt;
}

}  // namespace

std::optional<std::string> client_id_refusal(Exchange market, std::string_view id) {
    const auto rule = rule_of(market);
    if (!rule) return std::nullopt;
    const bool fits = !id.empty() && id.size() <= rule->most && std::all_of(id.begin(), id.end(), [&](char c) {
        return alphanumeric(c) || rule->punctuation.find(c) != std::string_view::npos;
    });
    if (fits) return std::nullopt;
    const std::string shown = id.size() > 40 ? std::string(id.substr(0, 40)) + "…" : std::string(id);
    return fmt::format("The client order id {} ({} characters) is not accepted on {}: it takes {}",
                       base::text::debug_quoted(shown), id.size(), market, rule->described);
}

}  // namespace zv_exchanges
