#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/decimal.hpp"
#include "base/log.hpp"
#include "zv_core/utils/precision.hpp"

namespace {

using base::log::Level;
using zv_core::utils::decimal_places;
using zv_core::utils::truncate_to_precision;

constexpr const char* target = "zv_core::utils::precision";
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(DecimalPlaces, CountsThePlacesOfTheShortestDecimal) {
    struct Case {
        double value;
        std::uint32_t places;
    };
    const std::vector<Case> cases = {
        {0.0, 0},      {-0.0, 0},    {0.0001, 4},    {0.5, 1},     {12.5, 1},          {100.0, 0},
        {1.0, 0},      {-0.05, 2},   {0.00000001, 8}, {250.0, 0},  {0.25, 2},          {0.1 + 0.2, 17},
        {123456.789, 3}, {1e-28, 28}, {7.9e28, 0},   {0.29, 2},    {-1234.5678, 4},    {1e-5, 5},
    };
    base::log::ScopedCapture capture;
    for (const auto& c : cases) {
        auto places = decimal_places(c.value);
        ASSERT_TRUE(places.has_value()) << c.value;
        EXPECT_EQ(*places, c.places) << c.value;
    }
    EXPECT_TRUE(capture->entries().empty());
}

TEST(TruncateToPrecision, CutsTowardZeroInDecimal) {
    struct Case {
        double value;
        std::uint32_t precision;
        double expected;
    };
    const std::vector<Case> cases = {
        {101.239, 2, 101.23},
        {101.2, 2, 101.2},
        {-1.999, 1, -1.9},
        {0.30000000000000004, 2, 0.3},
        {5.7, 0, 5.0},
        {-5.7, 0, -5.0},
        // value * 100 in binary floating point lands just below the whole number.
        {0.29, 2, 0.29},
        {4.35, 2, 4.35},
        {8.2, 2, 8.2},
        {0.999, 2, 0.99},
        {-0.555, 2, -0.55},
        {1e-10, 9, 0.0},
        {0.123456789123, 9, 0.123456789},
        {1e19, 9, 1e19},
        {0.0, 3, 0.0},
    };
    base::log::ScopedCapture capture;
    for (const auto& c : cases) {
        auto r = truncate_to_precision(c.value, c.precision);
        ASSERT_TRUE(r.has_value()) << c.value;
        EXPECT_EQ(*r, c.expected) << c.value << " to " << c.precision;
    }
    EXPECT_TRUE(capture->entries().empty());
}

TEST(Precision, ValuesOutsideTheDecimalRangeAreErrorsWithAnErrorRecord) {
    struct Case {
        double value;
        std::string message;
    };
    const std::vector<Case> cases = {
        {std::nan(""), "Failed to convert NaN into Decimal"},
        {inf, "Failed to convert inf into Decimal"},
        {-inf, "Failed to convert -inf into Decimal"},
        {1e29, "Failed to convert 100000000000000000000000000000 into Decimal"},
        {-8e28, "Failed to convert -80000000000000000000000000000 into Decimal"},
    };
    for (const auto& c : cases) {
        for (int which = 0; which < 2; ++which) {
            base::log::ScopedCapture capture;
            const auto error = which == 0 ? decimal_places(c.value).error() : truncate_to_precision(c.value, 2).error();
            EXPECT_EQ(error.message(), c.message);
            const auto entries = capture->entries();
            ASSERT_EQ(entries.size(), 1u) << c.message;
            EXPECT_EQ(entries[0].level, Level::Error);
            EXPECT_EQ(entries[0].target, target);
            EXPECT_EQ(entries[0].message, c.message);
        }
    }
}

TEST(DecimalPlaces, MagnitudeTooSmallForTheDecimalGivesZeroAfterAnErrorRecord) {
    for (double tiny : {1e-30, -4e-29, 5e-324}) {
        base::log::ScopedCapture capture;
        EXPECT_EQ(decimal_places(tiny).value(), 0u) << tiny;
        ASSERT_EQ(capture->entries().size(), 1u);
        EXPECT_EQ(capture->entries()[0].level, Level::Error);
    }
    base::log::ScopedCapture capture;
    (void)decimal_places(1e-30);
    EXPECT_EQ(capture->messages(target),
              std::vector<std::string>{"Failed to convert 0.000000000000000000000000000001 into Decimal"});
}

TEST(TruncateToPrecision, PrecisionAndRangeLimits) {
    {
        base::log::ScopedCapture capture;
        auto r = truncate_to_precision(1.5, 10);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "Precision 10 is above the largest supported precision 9");
    }
    // 1e20 * 10^9 leaves the decimal range; such a double has no fraction digits to cut.
    for (double big : {1e20, -5e27}) {
        base::log::ScopedCapture capture;
        EXPECT_EQ(truncate_to_precision(big, 9).value(), big);
        ASSERT_EQ(capture->entries().size(), 1u);
        EXPECT_EQ(capture->entries()[0].level, Level::Error);
        EXPECT_EQ(capture->entries()[0].target, target);
    }
}

// Truncation through the value's shortest decimal, step by step, after the grid rule: a value
// within four units of the double's relative precision (or a billionth of a step; at most 0.4 of
// a step) of a multiple is that multiple.
double truncated_by_decimal(double value, std::uint32_t precision) {
    const double per_unit = std::pow(10.0, precision);
    const auto factor = base::Decimal::from_u64(static_cast<std::uint64_t>(per_unit));
    const base::Decimal scaled = base::Decimal::from_f64(value).value() * factor;
    const base::Decimal half = base::Decimal::from_string("0.5").value();
    const base::Decimal nearest = scaled >= base::Decimal::from_u64(0) ? (scaled + half).floor() : -((-scaled) + half).floor();
    const double noise = std::max(1e-9, 4 * std::numeric_limits<double>::epsilon() * std::fabs(value) * per_unit);
    const bool on_grid = (scaled - nearest).abs() <= base::Decimal::from_f64(std::min(noise, 0.4)).value();
    return ((on_grid ? nearest : scaled.trunc()) / factor).to_f64();
}

TEST(TruncateToPrecision, AgreesWithTheShortestDecimalTruncatedForPricesAndQuantities) {
    std::mt19937_64 rng(34);
    std::uniform_int_distribution<std::int64_t> mantissa(-9'999'999'999'999, 9'999'999'999'999);
    std::uniform_int_distribution<int> scale(0, 13);
    std::uniform_real_distribution<double> any(-1e6, 1e6);
    for (int i = 0; i < 200'000; ++i) {
        // Mostly values written with a few decimals (what orders carry), some arbitrary doubles.
        const double value = i % 4 == 3 ? any(rng) : static_cast<double>(mantissa(rng)) / std::pow(10.0, scale(rng));
        for (std::uint32_t precision : {0u, 2u, 3u, 5u, 9u}) {
            const double got = truncate_to_precision(value, precision).value();
            const double want = truncated_by_decimal(value, precision);
            ASSERT_EQ(got, want) << value << " to " << precision;
            ASSERT_EQ(std::signbit(got), std::signbit(want)) << value << " to " << precision;
        }
    }
    EXPECT_FALSE(std::signbit(truncate_to_precision(-0.0, 2).value()));
}

TEST(TruncateToPrecision, AgreesWithTheShortestDecimalTruncatedBesideTheGrid) {
    // A few doubles either side of a step of the grid, where the rounded product and the exact
    // one can fall on different sides of a whole number; and magnitudes at the range's ends.
    std::mt19937_64 rng(35);
    std::uniform_int_distribution<std::int64_t> steps(-999'999'999'999, 999'999'999'999);
    std::uniform_int_distribution<int> places(0, 9);
    std::uniform_int_distribution<int> ulps(-3, 3);
    for (int i = 0; i < 200'000; ++i) {
        const auto precision = static_cast<std::uint32_t>(places(rng));
        const double factor = std::pow(10.0, precision);
        double value = static_cast<double>(i % 2 ? steps(rng) : steps(rng) % 100'000) / factor;
        for (int n = ulps(rng); n != 0; n += n > 0 ? -1 : 1) value = std::nextafter(value, n > 0 ? inf : -inf);
        const double got = truncate_to_precision(value, precision).value();
        const double want = truncated_by_decimal(value, precision);
        ASSERT_EQ(got, want) << value << " to " << precision;
        ASSERT_EQ(std::signbit(got), std::signbit(want)) << value << " to " << precision;
    }
    for (double value : {1e-10, -1e-10, 1.0000000000000002e-10, 9.99e-11, 1.1e15, -1.1258999068426238e15, 8e14 + 0.3}) {
        for (std::uint32_t precision : {0u, 1u, 9u}) {
            auto got = truncate_to_precision(value, precision);
            ASSERT_TRUE(got.has_value()) << value;
            EXPECT_EQ(*got, truncated_by_decimal(value, precision)) << value << " to " << precision;
        }
    }
}

TEST(RoundToTick, GoesTheAskedWayInDecimal) {
    using zv_core::utils::TickRounding;
    struct Case {
        double value;
        double tick;
        TickRounding rounding;
        double expected;  // compared exactly: the shortest decimal of the grid point
    };
    const std::vector<Case> cases = {
        {30000.123, 0.10, TickRounding::Down, 30000.1},  {30000.123, 0.10, TickRounding::Up, 30000.2},
        {0.3, 0.1, TickRounding::Down, 0.3},             {0.3, 0.1, TickRounding::Up, 0.3},  // on the grid: kept
        // Within a billionth of a tick of a grid point: that point, whichever way.
        {0.1 + 0.2, 0.1, TickRounding::Down, 0.3},       {0.1 + 0.2, 0.1, TickRounding::Up, 0.3},
        {0.7 * 3, 0.1, TickRounding::Down, 2.1},         {0.7 * 3, 0.1, TickRounding::Up, 2.1},
        {60.419999999999995, 0.01, TickRounding::Down, 60.42},
        {30000.1000001, 0.1, TickRounding::Up, 30000.2},  // a millionth of a tick off is a price of its own
        {30000.123, 0.1, TickRounding::Nearest, 30000.1}, {30000.17, 0.1, TickRounding::Nearest, 30000.2},
        {30000.15, 0.1, TickRounding::Nearest, 30000.2},  // a tie: the upper tick
        {27000.56, 0.5, TickRounding::Down, 27000.5},    {27000.56, 0.5, TickRounding::Up, 27001.0},
        {0.29, 0.01, TickRounding::Down, 0.29},          {1234.0, 5.0, TickRounding::Up, 1235.0},
        {-1.25, 0.1, TickRounding::Down, -1.3},          {-1.25, 0.1, TickRounding::Up, -1.2},
        {30000.17, 0.1, TickRounding::TowardZero, 30000.1}, {-30000.17, 0.1, TickRounding::TowardZero, -30000.1},
        // Binary noise is a fraction of the value, not of the tick: at today's prices it is more
        // than a billionth of a tick, and still no price of its own.
        {114688 * 1.10, 0.01, TickRounding::Up, 126156.8},      // 126156.80000000002
        {124831 * 1.05, 0.01, TickRounding::Up, 131072.55},     // 131072.55000000002
        {110000.00999999998, 0.01, TickRounding::Down, 110000.01},
        {0.1 + 0.2, 1e-8, TickRounding::Up, 0.3},
        {3000.0001 + 3 * 0.0001, 1e-4, TickRounding::Down, 3000.0004},
        {0.57 * 100, 1, TickRounding::TowardZero, 57},          // 56.99999999999999
        // Beyond the noise, the asked way at every magnitude.
        {126156.805, 0.01, TickRounding::Down, 126156.8},       {126156.805, 0.01, TickRounding::Up, 126156.81},
        {1000000000000.005, 0.01, TickRounding::Down, 1e12},    {1000000000000.005, 0.01, TickRounding::Up, 1000000000000.01},
        {0.30000001, 1e-8, TickRounding::Up, 0.30000001},       {0.300000005, 1e-8, TickRounding::Down, 0.3},
    };
    for (const auto& c : cases) {
        auto rounded = zv_core::utils::round_to_tick(c.value, c.tick, c.rounding);
        ASSERT_TRUE(rounded) << c.value << " on " << c.tick << ": " << rounded.error().message();
        EXPECT_EQ(*rounded, c.expected) << c.value << " on " << c.tick << " way " << static_cast<int>(c.rounding);
    }
    base::log::ScopedCapture capture;
    for (double tick : {0.0, -0.1, std::nan("")})
        EXPECT_FALSE(zv_core::utils::round_to_tick(1.0, tick, TickRounding::Down)) << tick;
    EXPECT_FALSE(zv_core::utils::round_to_tick(inf, 0.1, TickRounding::Down));
}

// Every magnitude of price/step up to 1e15: a grid point's double moved by a few units of its
// own precision (as arithmetic moves it) comes back as that grid point whichever way it is asked,
// while a quarter of a step off goes the asked way.
TEST(RoundToTick, ANoisyGridPointIsThatPointAtEveryMagnitude) {
    using zv_core::utils::TickRounding;
    std::mt19937_64 rng(92);
    const std::vector<double> steps = {0.01, 1e-8, 0.5, 1, 0.0001, 25};
    const TickRounding ways[] = {TickRounding::Down, TickRounding::Up, TickRounding::TowardZero, TickRounding::Nearest};
    for (int magnitude = 0; magnitude <= 15; ++magnitude) {
        std::uniform_int_distribution<std::int64_t> whole(1, static_cast<std::int64_t>(std::pow(10.0, magnitude)));
        for (double step : steps) {
            const auto step_text = base::Decimal::from_f64(step).value();
            for (int i = 0; i < 200; ++i) {
                const std::int64_t k = whole(rng) + static_cast<std::int64_t>(std::pow(10.0, magnitude));
                const double point = (base::Decimal::from_i64(k) * step_text).to_f64();
                double noisy = point;
                for (int n = 0; n < 1 + i % 3; ++n) {
                    const double next = std::nextafter(noisy, i % 2 ? inf : -inf);
                    if (std::fabs(next - point) > step / 4) break;  // where the doubles are that sparse
                    noisy = next;
                }
                for (TickRounding way : ways) {
                    const double got = zv_core::utils::round_to_tick(noisy, step, way).value();
                    ASSERT_EQ(got, point) << std::setprecision(17) << noisy << " on " << step << " way "
                                          << static_cast<int>(way) << " (" << k << " steps)";
                }
                if (magnitude > 13) continue;  // a quarter step off must be a double of its own
                const double off = (base::Decimal::from_i64(k) * step_text +
                                    step_text / base::Decimal::from_u64(4)).to_f64();
                const double up = (base::Decimal::from_i64(k + 1) * step_text).to_f64();
                ASSERT_EQ(zv_core::utils::round_to_tick(off, step, TickRounding::Down).value(), point) << off;
                ASSERT_EQ(zv_core::utils::round_to_tick(off, step, TickRounding::Up).value(), up) << off;
            }
        }
    }
}

TEST(GridTolerance, TheSameAmountOnAGridWithinTheNoiseOfTheLarger) {
    using zv_core::utils::within_grid_tolerance;
    struct Case {
        double value, point, step;
        bool same;
    };
    const std::vector<Case> cases = {
        {0.3 - 0.1, 0.2, 0.001, true},        {0.7 * 3, 2.1, 0.001, true},      {0.57 * 100, 57, 1, true},
        {114688 * 1.10, 126156.8, 0.01, true}, {0.2, 0.2, 0.001, true},          {0.2001, 0.2, 0.001, false},
        {0.199, 0.2, 0.001, false},            {0.2000000000001, 0.2, 1e-3, true},  // a billionth of a step
        {0.2000000001, 0.2, 1e-3, false},      {std::nan(""), 0.2, 0.001, false}, {inf, inf, 0.001, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(within_grid_tolerance(c.value, c.point, c.step), c.same)
            << std::setprecision(17) << c.value << " and " << c.point << " on " << c.step;
}

TEST(TruncateToPrecision, AQuantityMadeByArithmeticIsCutFromItsGridPoint) {
    struct Case {
        double value;
        std::uint32_t precision;
        double expected;
    };
    const std::vector<Case> cases = {
        {0.3 - 0.1, 3, 0.2},     {0.7 * 3, 3, 2.1},  {0.57 * 100, 0, 57},     {-(0.3 - 0.1), 3, -0.2},
        {0.1 * 3, 1, 0.3},       {1.1 * 1.1, 2, 1.21}, {0.2 - 1e-10, 3, 0.199},  // a ten-millionth of a step below: a quantity of its own
        {4.35 * 100, 0, 435},
    };
    base::log::ScopedCapture capture;
    for (const auto& c : cases) {
        auto r = truncate_to_precision(c.value, c.precision);
        ASSERT_TRUE(r.has_value()) << c.value;
        EXPECT_EQ(*r, c.expected) << std::setprecision(17) << c.value << " to " << c.precision;
    }
    EXPECT_TRUE(capture->entries().empty());
}

TEST(PositionMargin, QuantityTimesPriceOverLeverage) {
    EXPECT_EQ(zv_core::utils::position_margin(2.0, 100.0, 4.0), 50.0);
    EXPECT_EQ(zv_core::utils::position_margin(0.5, 30000.0, 1.0), 15000.0);
    EXPECT_EQ(zv_core::utils::position_margin(1.0, 10.0, 0.0), inf);
}

}  // namespace
