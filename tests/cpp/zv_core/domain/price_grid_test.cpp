#include "zv_core/domain/exchanges/price_grid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using zv_core::Direction;
using zv_core::OrderSide;
using zv_core::PriceGrid;
using zv_core::TickRounding;

zv_core::UnifiedSymbolInfo rules(double tick, std::uint8_t places) {
    zv_core::UnifiedSymbolInfo info;
    info.tick_size = tick;
    info.price_precision = places;
    return info;
}

TEST(PriceGrid, EachPriceGoesTheWayThatNeverActsBeforeItsLevel) {
    const auto tick = PriceGrid::of(rules(0.1, 1));
    const auto cent = PriceGrid::of(rules(0.01, 2));
    const auto no_tick = PriceGrid::of(rules(0, 2));  // the price's decimal places decide
    struct Case {
        const char* name;
        double price;
        PriceGrid grid;
        TickRounding rounding;
        double expected;
    };
    const std::vector<Case> cases = {
        {"buy limit down", 30000.123, tick, zv_core::passive_rounding(OrderSide::Buy), 30000.1},
        {"sell limit up", 30000.123, tick, zv_core::passive_rounding(OrderSide::Sell), 30000.2},
        {"sell at 0.1 + 0.2 is on the tick", 0.1 + 0.2, tick, zv_core::passive_rounding(OrderSide::Sell), 0.3},
        {"buy at 0.7 * 3 is on the tick", 0.7 * 3, tick, zv_core::passive_rounding(OrderSide::Buy), 2.1},
        {"buy a hair below a cent", 60.419999999999995, cent, zv_core::passive_rounding(OrderSide::Buy), 60.42},
        // Noise of a few units of the price's own precision, at today's prices.
        {"sell at 114688 * 1.10 on a cent", 114688 * 1.10, cent, zv_core::passive_rounding(OrderSide::Sell), 126156.8},
        {"buy a unit below 110000.01", 110000.00999999998, cent, zv_core::passive_rounding(OrderSide::Buy), 110000.01},
        {"sell at 0.1 + 0.2 on 1e-8", 0.1 + 0.2, PriceGrid::of_tick(1e-8), zv_core::passive_rounding(OrderSide::Sell), 0.3},
        {"long's take profit at 124831 * 1.05", 124831 * 1.05, cent, zv_core::take_profit_rounding(OrderSide::Buy),
         131072.55},
        {"trigger of a rise up", 30000.05, tick, zv_core::trigger_rounding(Direction::Up), 30000.1},
        {"trigger of a fall down", 29999.95, tick, zv_core::trigger_rounding(Direction::Down), 29999.9},
        {"long's take profit up", 15200.123, tick, zv_core::take_profit_rounding(OrderSide::Buy), 15200.2},
        {"long's stop loss down", 14800.123, tick, zv_core::stop_loss_rounding(OrderSide::Buy), 14800.1},
        {"short's take profit down", 14800.123, tick, zv_core::take_profit_rounding(OrderSide::Sell), 14800.1},
        {"short's stop loss up", 15200.123, tick, zv_core::stop_loss_rounding(OrderSide::Sell), 15200.2},
        {"long's exit limit sells: up", 15200.123, tick, zv_core::exit_limit_rounding(OrderSide::Buy), 15200.2},
        {"short's exit limit buys: down", 15200.123, tick, zv_core::exit_limit_rounding(OrderSide::Sell), 15200.1},
        {"no tick: a buy cut down to the places", 1.239, no_tick, zv_core::passive_rounding(OrderSide::Buy), 1.23},
        {"no tick: a sell up to the places", 1.231, no_tick, zv_core::passive_rounding(OrderSide::Sell), 1.24},
        {"no tick: on the places stays", 0.1 + 0.2, no_tick, zv_core::passive_rounding(OrderSide::Sell), 0.3},
        {"no grid: as given", 1.23456, PriceGrid::none(), zv_core::passive_rounding(OrderSide::Buy), 1.23456},
    };
    for (const auto& c : cases) {
        auto placed = zv_core::price_on_grid(c.price, c.grid, c.rounding, "price", "it needs a price above zero");
        ASSERT_TRUE(placed) << c.name << ": " << placed.error().message();
        EXPECT_EQ(*placed, c.expected) << c.name;
    }
}

TEST(PriceGrid, APriceNotAboveZeroAsAskedOrOnTheGridIsRefused) {
    const auto tick = PriceGrid::of(rules(0.1, 1));
    struct Case {
        double price;
        PriceGrid grid;
        std::string error;
    };
    const std::string needs = "a limit order needs a price above zero";
    const std::vector<Case> cases = {
        {0.04, tick, "The price is invalid: 0.04 (0.0 on the instrument's tick 0.1), " + needs},
        {0.004, PriceGrid::of(rules(0, 2)), "The price is invalid: 0.004 (0.0 at the instrument's 2 decimal places), " + needs},
        {0.0, tick, "The price is invalid: 0.0, " + needs},
        {-0.0, PriceGrid::none(), "The price is invalid: -0.0, " + needs},
        {-5, tick, "The price is invalid: -5.0, " + needs},
        {std::nan(""), tick, "The price is invalid: NaN, " + needs},
        {INFINITY, tick, "The price is invalid: inf, " + needs},
    };
    for (const auto& c : cases) {
        auto refused = zv_core::price_on_grid(c.price, c.grid, TickRounding::Down, "price", needs);
        ASSERT_FALSE(refused) << c.price;
        EXPECT_EQ(refused.error().message(), c.error);
    }
}

}  // namespace
