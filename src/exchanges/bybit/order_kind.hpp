#pragma once
// The unified kind of a Bybit order record, the same in its REST records and its pushes.
#include <cstdint>
#include <optional>
#include <string_view>

#include "zv_core/domain/exchanges/order_enums.hpp"

namespace bybit {

/// The kind of an order of plain type `plain` (Market or Limit): a conditional order, one whose
/// "stopOrderType" is "Stop" (Bybit's enum: "conditional order triggered by price") with a
/// "triggerPrice" above 0 and a "triggerDirection" of 1 (fires on a rise) or 2 (on a fall), is
/// the stop of that type with its trigger, as it was placed; any other order, the take-profit and
/// stop-loss legs Bybit makes of a bracket among them, its plain type.
inline zv_core::OrderType order_kind(zv_core::OrderType plain, std::string_view stop_order_type,
                                     std::optional<double> trigger_price, std::uint64_t trigger_direction) {
    using zv_core::Direction;
    using zv_core::OrderType;
    if (stop_order_type != "Stop" || !trigger_price || !(*trigger_price > 0.0)) return plain;
    if (trigger_direction != 1 && trigger_direction != 2) return plain;
    const Direction direction = trigger_direction == 1 ? Direction::Up : Direction::Down;
    if (plain.kind() == OrderType::Kind::Market) return OrderType::stop_market(direction, *trigger_price);
    if (plain.kind() == OrderType::Kind::Limit) return OrderType::stop_limit(direction, *trigger_price);
    return plain;
}

}  // namespace bybit
