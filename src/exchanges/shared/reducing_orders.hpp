#pragma once
// Whether an order only reduces a position, as every market that holds positions is read: an
// order flagged reduce-only, or one placed in hedge mode on the side of a position it closes.
// In hedge mode the exchanges take no reduce-only flag (Binance refuses it there, OKX takes it
// only in net mode): the order's side against its position's side says it, a sell of the long
// and a buy of the short, and their records and pushes carry the flag false.
#include <cstdint>
#include <optional>

#include "zv_core/domain/exchanges/order_enums.hpp"

namespace zv_exchanges::reducing_orders {

/// The side of a hedge-mode position an order is placed on.
enum class HedgeSide : std::uint8_t { Long, Short };

/// Whether an order of `side`, flagged reduce-only or not (`flagged`), placed on `hedge_side`
/// (none in one-way mode) only reduces its position.
constexpr bool only_reduces(bool flagged, zv_core::OrderSide side, std::optional<HedgeSide> hedge_side) {
    if (flagged) return true;
    if (!hedge_side) return false;
    return (*hedge_side == HedgeSide::Long) == (side == zv_core::OrderSide::Sell);
}

}  // namespace zv_exchanges::reducing_orders
