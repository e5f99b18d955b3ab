#pragma once
// Prices as they go out to a market: on the instrument's grid, and where a price lies between two
// grid points, on the one that never makes an order more aggressive, or fire sooner, than asked.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "zv_core/domain/exchanges/order_enums.hpp"
#include "zv_core/domain/exchanges/symbol_info.hpp"
#include "zv_core/utils/precision.hpp"

namespace zv_core {

using utils::TickRounding;

/// The grid of an instrument's prices: its tick, or, when its rules give none, one unit of the
/// price's last decimal place (10^-price_precision).
struct PriceGrid {
    std::optional<double> tick;
    std::uint32_t places = 0;

    static PriceGrid of(const UnifiedSymbolInfo& info);
    /// The grid of a bare tick; a tick that is not a positive number leaves prices as given.
    static PriceGrid of_tick(double tick);
    /// No grid at all: prices go out as given (only the zero check applies).
    static PriceGrid none();

    /// The step between two grid points; nothing for `none()`.
    std::optional<double> step() const;
    /// "0.04" when the price was kept, "0.04 (0.0 on the instrument's tick 0.1)" when moved.
    std::string asked_and_sent(double asked, double sent) const;

private:
    bool any_ = true;
};

/// A limit price goes the passive way of its side: a buy down, a sell up.
TickRounding passive_rounding(OrderSide side);
/// A trigger goes away from the market: one that fires on a rise up, one that fires on a fall
/// down, so that it never fires before its level.
TickRounding trigger_rounding(Direction direction);
/// The trigger of a bracket's take profit: a long's (entry side Buy) up, a short's down.
TickRounding take_profit_rounding(OrderSide entry_side);
/// The trigger of a bracket's stop loss: a long's down, a short's up.
TickRounding stop_loss_rounding(OrderSide entry_side);
/// The exits' own limit prices go the passive way of the exit's side (the entry's opposite).
TickRounding exit_limit_rounding(OrderSide entry_side);
/// A trigger given as an extra parameter ("triggerPrice") goes away from the market by the
/// "triggerDirection" beside it (1 fires on a rise: up; 2 on a fall: down); without one, to the
/// nearest grid point, at most half a step either way.
TickRounding extra_trigger_rounding(const std::map<std::string, std::string>& extra);

/// The price on the grid, by the grid rule of utils::round_to_tick: a price within the grid
/// tolerance of a grid point (a few units of the double's own precision at the price, or a
/// billionth of a step) is that point, at any magnitude (the binary noise of 114688 * 1.1 or
/// 0.1 + 0.2 is no price of its own); only beyond it does `rounding` decide. The
/// price must be finite and above zero as asked and as it goes out: otherwise the error reads
/// "The {what} is invalid: {asked_and_sent}, {needs}", e.g. what "price" and needs "a limit order
/// needs a price above zero".
base::Outcome<double> price_on_grid(double price, const PriceGrid& grid, TickRounding rounding, std::string_view what,
                                    std::string_view needs);

}  // namespace zv_core
