#include "zv_core/domain/exchanges/price_grid.hpp"

#include <fmt/format.h>

#include <cmath>

#include "base/text/number.hpp"

namespace zv_core {

namespace {

OrderSide opposite(OrderSide side) { return side == OrderSide::Buy ? OrderSide::Sell : OrderSide::Buy; }

}  // namespace

PriceGrid PriceGrid::of(const UnifiedSymbolInfo& info) {
    PriceGrid grid;
    if (info.tick_size > 0 && std::isfinite(info.tick_size)) grid.tick = info.tick_size;
    grid.places = info.price_precision;
    return grid;
}

PriceGrid PriceGrid::of_tick(double tick) {
    if (!(tick > 0 && std::isfinite(tick))) return none();
    PriceGrid grid;
    grid.tick = tick;
    return grid;
}

PriceGrid PriceGrid::none() {
    PriceGrid grid;
    grid.any_ = false;
    return grid;
}

std::optional<double> PriceGrid::step() const {
    if (tick) return *tick;
    if (!any_) return std::nullopt;
    // From its text, so that the step is the double nearest to the decimal unit.
    return *base::text::parse_f64(fmt::format("1e-{}", places));
}

std::string PriceGrid::asked_and_sent(double asked, double sent) const {
    const std::string asked_text = base::text::format_f64_debug(asked);
    if (asked == sent || std::isnan(asked) || !step()) return asked_text;
    if (tick)
        return fmt::format("{} ({} on the instrument's tick {})", asked_text, base::text::format_f64_debug(sent),
                           base::text::format_f64_debug(*tick));
    return fmt::format("{} ({} at the instrument's {} decimal places)", asked_text, base::text::format_f64_debug(sent),
                       places);
}

TickRounding passive_rounding(OrderSide side) { return side == OrderSide::Buy ? TickRounding::Down : TickRounding::Up; }

TickRounding trigger_rounding(Direction direction) {
    return direction == Direction::Up ? TickRounding::Up : TickRounding::Down;
}

TickRounding take_profit_rounding(OrderSide entry_side) {
    return entry_side == OrderSide::Buy ? TickRounding::Up : TickRounding::Down;
}

TickRounding stop_loss_rounding(OrderSide entry_side) {
    return entry_side == OrderSide::Buy ? TickRounding::Down : TickRounding::Up;
}

TickRounding exit_limit_rounding(OrderSide entry_side) { return passive_rounding(opposite(entry_side)); }

TickRounding extra_trigger_rounding(const std::map<std::string, std::string>& extra) {
    auto direction = extra.find("triggerDirection");
    if (direction != extra.end() && direction->second == "1") return trigger_rounding(Direction::Up);
    if (direction != extra.end() && direction->second == "2") return trigger_rounding(Direction::Down);
    return TickRounding::Nearest;
}

base::Outcome<double> price_on_grid(double price, const PriceGrid& grid, TickRounding rounding, std::string_view what,
                                    std::string_view needs) {
    const auto refused = [&](double sent) {
        return base::fail(
            base::Error(fmt::format("The {} is invalid: {}, {}", what, grid.asked_and_sent(price, sent), needs)));
    };
    if (!(price > 0) || !std::isfinite(price)) return refused(price);
    double sent = price;
    if (const auto step = grid.step()) sent = KV_TRY(utils::round_to_tick(price, *step, rounding));
    if (!(sent > 0)) return refused(sent);
    return sent;
}

}  // namespace zv_core
