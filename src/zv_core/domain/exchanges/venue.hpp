#pragma once
// The exchange a market belongs to: where the rules its requests follow (client ids, error
// codes) are documented.
#include <cstdint>

#include "zv_core/domain/exchanges/exchange.hpp"

namespace zv_core {

enum class Venue : std::uint8_t { Binance, Bybit, Zoomex, Okx, Kucoin, GateIo, Paradigm, Bitmart, Mexc, Gmex };

Venue venue_of(Exchange exchange);

}  // namespace zv_core
