#pragma once
// The exchange a market belongs to: where the rules its requests follow (client ids, error
// codes) are documented.
#include <cstddef>
#include <cstdint>

#include "zv_core/domain/exchanges/exchange.hpp"

namespace zv_core {

enum class Venue : std::uint8_t { Binance, Bybit, Zoomex, Okx, Kucoin, GateIo, Paradigm, Bitmart, Mexc, Gmex };

/// How many venues there are, for what is kept per venue in place, at the venue's number: one
/// past the last, Gmex.
inline constexpr std::size_t venue_count = static_cast<std::size_t>(Venue::Gmex) + 1;

Venue venue_of(Exchange exchange);

}  // namespace zv_core
