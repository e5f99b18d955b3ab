#pragma once
// The simulated trader's exchange rules, fetched through the connector registry: the Bybit
// linear client loads the market's instrument list once and answers from it.
#include <memory>

#include "korvane/trader/local_trader.hpp"

namespace korvane::runtime {

/// Reaches Bybit linear mainnet without keys (public instruments info); the registry's
/// shared cache keeps the list, so a later run does not fetch it again.
std::shared_ptr<trader::SymbolInfoSource> registry_symbol_info();

}  // namespace korvane::runtime
