#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "korvane/trader/decimal_math.hpp"
#include "korvane/trader/trade.hpp"

namespace {

using base::Decimal;
using korvane::trader::NetPositionCache;
using korvane::trader::Trade;
using korvane::trader::detail::Fixed;
using zv_core::OrderSide;

// Amounts as orders and balances carry them: a few decimals, small to large, and now and then a
// value with many digits or one too large for the 64-bit steps.
double amount(std::mt19937_64& random) {
    std::uniform_int_distribution<int> kind(0, 9), scale(0, 10);
    std::uniform_int_distribution<std::int64_t> digits(-99'999'999'999, 99'999'999'999);
    switch (kind(random)) {
        case 0: return std::uniform_real_distribution<double>(-1e3, 1e3)(random);
        case 1: return static_cast<double>(digits(random)) * 1e9;
        case 2: return 0.0;
        default: return static_cast<double>(digits(random)) / std::pow(10.0, scale(random));
    }
}

template <class F>
void expect_same(const F& fixed, const Decimal& decimal, const char* step, double a, double b) {
    if (!fixed.ok()) return;  // the caller takes the decimal steps
    ASSERT_EQ(fixed.to_decimal().to_string(), decimal.to_string()) << step << " of " << a << ", " << b;
    ASSERT_EQ(fixed.to_f64(), decimal.to_f64()) << step << " of " << a << ", " << b;
}

TEST(Fixed, StepsGiveTheDecimalStepsDigitsScaleAndDouble) {
    std::mt19937_64 random(34);
    int fixed_steps = 0;
    for (int i = 0; i < 100'000; ++i) {
        const double a = amount(random), b = amount(random);
        const Fixed x = Fixed::of(a), y = Fixed::of(b);
        const Decimal da = Decimal::from_f64(a).value(), db = Decimal::from_f64(b).value();
        expect_same(x, da, "reading", a, b);
        expect_same(Fixed::of(da), da, "taking", a, b);
        expect_same(x + y, da + db, "sum", a, b);
        expect_same(x - y, da - db, "difference", a, b);
        if (auto product = da.checked_mul(db)) expect_same(x * y, *product, "product", a, b);
        if (x.ok() && y.ok()) {
            ASSERT_EQ(x < y, da < db) << a << " < " << b;
            ASSERT_EQ(x == y, da == db) << a << " == " << b;
            fixed_steps += (x + y).ok();
        }
        // The double helpers agree with the decimal route whichever steps they take.
        ASSERT_EQ(korvane::trader::detail::decimal_add(a, b), (da + db).to_f64()) << a << " + " << b;
        ASSERT_EQ(korvane::trader::detail::decimal_sub(a, b), (da - db).to_f64()) << a << " - " << b;
        if (auto product = da.checked_mul(db)) {
            ASSERT_EQ(korvane::trader::detail::decimal_mul(a, b), product->to_f64()) << a << " * " << b;
        }
    }
    EXPECT_GT(fixed_steps, 50'000);  // the table exercises the 64-bit steps, not only the fallback
    EXPECT_FALSE(Fixed::of(std::nan("")).ok());
    EXPECT_FALSE(Fixed::of(1e300).ok());
    EXPECT_FALSE(std::signbit(Fixed::of(-0.0).to_f64()));
}

// An exact decimal taken as its double's shortest decimal must be the one Fixed::of reads from
// that double, digits and scale: over sums of amounts (mostly 16 and 17 digits beside a large
// balance), decimals of 15 to 19 digits, values beside powers of two (where the rounding
// interval is lopsided), near 2^53, tiny ones, negative ones and zero.
TEST(ShortestFromExact, IsTheDecimalFixedReadsFromTheDouble) {
    using korvane::trader::detail::shortest_from_exact;
    std::mt19937_64 random(40);
    std::uniform_int_distribution<int> scale(0, 18), kind(0, 5);
    std::vector<Fixed> exacts;
    for (int i = 0; i < 200'000; ++i) {
        switch (kind(random)) {
            case 0:  // a large balance less a fill's value
                exacts.push_back(Fixed::of(1e12) - Fixed::of(amount(random)) * Fixed::of(0.01 * (1 + random() % 1000)));
                break;
            case 1: {  // 15 to 19 digits at any scale
                const std::uint64_t digits = 100'000'000'000'000 + random() % 9'000'000'000'000'000'000ull;
                exacts.push_back(Fixed::of_digits(digits, static_cast<std::uint8_t>(scale(random)), random() % 2));
                break;
            }
            case 2: {  // beside a power of two, within a few of its last digits
                const double power = std::ldexp(1.0, static_cast<int>(random() % 90) - 36);
                const Fixed near = Fixed::of(power);
                const auto step = Fixed::of_digits(random() % 5, static_cast<std::uint8_t>(near.scale() + random() % 4), false);
                exacts.push_back(random() % 2 ? near + step : near - step);
                break;
            }
            case 3:  // near 2^53
                exacts.push_back(Fixed::of_digits(9'007'199'254'740'992ull - 50 + random() % 100, static_cast<std::uint8_t>(random() % 3), false));
                break;
            default:
                exacts.push_back(Fixed::of(amount(random)) + Fixed::of(amount(random)));
        }
    }
    exacts.push_back(Fixed{});
    exacts.push_back(Fixed::of_digits(1, 18, false));
    exacts.push_back(Fixed::of_digits(1'000'000'000'000'000'000ull, 18, true));
    int long_ones = 0;
    for (const Fixed& exact : exacts) {
        if (!exact.ok()) continue;
        const double value = exact.to_f64();
        Fixed shortest;
        if (!shortest_from_exact(exact, value, shortest)) continue;
        const Fixed read = Fixed::of(value);
        ASSERT_TRUE(read.ok()) << exact.to_decimal().to_string();
        ASSERT_EQ(shortest.mantissa(), read.mantissa()) << exact.to_decimal().to_string();
        ASSERT_EQ(shortest.scale(), read.scale()) << exact.to_decimal().to_string();
        long_ones += shortest.mantissa() >= 1'000'000'000'000'000 || shortest.mantissa() <= -1'000'000'000'000'000;
    }
    EXPECT_GT(long_ones, 20'000);  // the decimals beyond 15 digits are taken, not only the short ones
}

// The balance's subtraction through its cache gives decimal_sub's double, and what it keeps is
// what the cache would read from that double.
TEST(ShortestDecimal, SubtractGivesDecimalSubAndKeepsTheShortestDecimal) {
    using korvane::trader::detail::ShortestDecimal;
    std::mt19937_64 random(41);
    ShortestDecimal cache;
    double balance = 1e12;
    for (int i = 0; i < 100'000; ++i) {
        const double value = i % 3 ? 0.01 * static_cast<double>(random() % 100'000) * 0.0025 : amount(random);
        const double expected = korvane::trader::detail::decimal_sub(balance, value);
        const double got = cache.subtract(balance, value);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(expected)) << balance << " - " << value;
        const Fixed kept = cache.of(got), read = Fixed::of(got);
        ASSERT_EQ(kept.ok(), read.ok()) << got;
        if (read.ok()) {
            ASSERT_EQ(kept.mantissa(), read.mantissa()) << got;
            ASSERT_EQ(kept.scale(), read.scale()) << got;
        }
        balance = std::isfinite(got) && std::fabs(got) < 1e15 ? got : 1e12;
    }
}

// The 128-bit steps on the same amounts and on averages of 17 digits times sizes, whose
// products leave 64 bits: the decimal's digits, scale and double wherever they are ok, and ok
// for the products of an average and a size.
TEST(WideFixed, StepsGiveTheDecimalStepsDigitsScaleAndDouble) {
    using korvane::trader::detail::WideFixed;
    std::mt19937_64 random(38);
    int wide_products = 0;
    for (int i = 0; i < 100'000; ++i) {
        const double a = i % 2 ? amount(random) : static_cast<double>(random() % 10'000'000) / static_cast<double>(1 + random() % 997);
        const double b = amount(random);
        const WideFixed x = WideFixed::of(a), y = WideFixed::of(b);
        const Decimal da = Decimal::from_f64(a).value(), db = Decimal::from_f64(b).value();
        expect_same(x, da, "reading", a, b);
        // Either form taken into the other is what reading the double into it gives.
        const Fixed narrow = Fixed::of(a), narrowed = Fixed::of(x);
        ASSERT_EQ(narrowed.ok(), narrow.ok()) << a;
        if (narrow.ok()) {
            ASSERT_EQ(narrowed.mantissa(), narrow.mantissa()) << a;
            ASSERT_EQ(narrowed.scale(), narrow.scale()) << a;
            const WideFixed widened = WideFixed::of(narrow);
            ASSERT_TRUE(widened.ok() && widened.mantissa() == x.mantissa() && widened.scale() == x.scale()) << a;
        }
        expect_same(x + y, da + db, "sum", a, b);
        expect_same(x - y, da - db, "difference", a, b);
        if (auto product = da.checked_mul(db)) {
            expect_same(x * y, *product, "product", a, b);
            const Fixed narrow_product = Fixed::of(x * y);
            if ((x * y).ok() && narrow_product.ok()) expect_same(narrow_product, *product, "narrowed product", a, b);
            wide_products += (x * y).ok() && !(Fixed::of(a) * Fixed::of(b)).ok();
        }
        if (x.ok() && y.ok()) {
            ASSERT_EQ(x < y, da < db) << a << " < " << b;
            ASSERT_EQ(x == y, da == db) << a << " == " << b;
        }
    }
    EXPECT_GT(wide_products, 10'000);  // the products beyond 64 bits are exercised
}

// The net position and its cost by the decimal steps alone, one trade at a time: opening fills
// add price x quantity, a close takes its share of the cost, a fill beyond the position opens
// the rest at its price; same-side fills average the entry price.
struct ReferencePosition {
    Trade net;
    Decimal cost;
};

ReferencePosition reference_position(const std::vector<Trade>& history) {
    auto dec = [](double value) { return Decimal::from_f64(value).value(); };
    Trade acc{0.0, OrderSide::Buy, 0.0, 0, korvane::trader::TradeType::Open};
    Decimal cost;
    for (const auto& trade : history) {
        const auto quantity = dec(trade.quantity), price = dec(trade.entry_price), held = dec(acc.quantity);
        if (trade.side == acc.side || held.is_zero())
            cost = (held.is_zero() ? Decimal{} : cost) + price * quantity;
        else if (quantity > held)
            cost = price * (quantity - held);
        else
            cost = cost - korvane::trader::detail::cost_share(cost, held, quantity);
        if (trade.side == acc.side) {
            const auto sum = held + quantity;
            acc.entry_price = sum.is_zero() ? 0.0 : ((dec(acc.entry_price) * held + price * quantity) / sum).to_f64();
            acc.quantity = sum.to_f64();
        } else if (const auto rest = held - quantity; rest.is_negative()) {
            acc = Trade{(-rest).to_f64(), trade.side, trade.entry_price, 0, korvane::trader::TradeType::Open};
        } else {
            acc.quantity = rest.is_zero() ? 0.0 : rest.to_f64();
        }
        acc.entry_time = trade.entry_time;
    }
    return {acc, cost};
}

Decimal reference_cost(const std::vector<Trade>& history) { return reference_position(history).cost; }

TEST(NetPositionCache, CostBasisKeepsTheDecimalDigitsOfEveryStep) {
    std::mt19937_64 random(35);
    std::uniform_int_distribution<int> lots(0, 6), ticks(9'000, 11'000), kind(0, 3);
    NetPositionCache cache;
    std::vector<Trade> history;
    for (int i = 0; i < 2'000; ++i) {
        const auto side = kind(random) % 2 ? OrderSide::Buy : OrderSide::Sell;
        // Whole closes and flips mostly, some partial ones, odd-sized lots now and then.
        const double quantity = kind(random) == 0 ? 0.001 * ticks(random) : 0.01 * lots(random);
        history.push_back(Trade{quantity, side, ticks(random) * 0.01, i, korvane::trader::TradeType::Open});
        const auto cost = cache.cost_basis(history);
        ASSERT_TRUE(cost);
        ASSERT_EQ(cost->to_string(), reference_cost(history).to_string()) << "after " << history.size() << " trades";
    }
}

// Fills at prices and sizes of many decimals, mostly on one side so that the average entry
// price keeps 17 digits: the position (the same doubles) and its cost (the same digits) are
// those of the decimal steps, whichever steps the cache takes.
TEST(NetPositionCache, ManyDecimalFillsGiveTheDecimalStepsPosition) {
    std::mt19937_64 random(36);
    for (int run = 0; run < 40; ++run) {
        NetPositionCache cache;
        std::vector<Trade> history;
        std::uniform_int_distribution<int> decimals(0, 8), kind(0, 9);
        for (int i = 0; i < 300; ++i) {
            const double price = static_cast<double>(random() % 10'000'000'000) / std::pow(10.0, decimals(random));
            const double quantity = kind(random) == 0 ? std::uniform_real_distribution<double>(0.001, 5)(random)
                                                      : static_cast<double>(1 + random() % 100'000) / std::pow(10.0, decimals(random));
            const auto side = kind(random) < 8 ? OrderSide::Sell : OrderSide::Buy;  // mostly adding
            history.push_back(Trade{quantity, side, price, i, korvane::trader::TradeType::Open});
            const auto net = cache.net(history);
            const auto cost = cache.cost_basis(history);
            ASSERT_TRUE(net && cost);
            if (history.size() == 1) continue;  // a lone record is its own position
            const auto reference = reference_position(history);
            ASSERT_EQ(*net, reference.net) << "run " << run << " after " << history.size() << " trades";
            ASSERT_EQ(cost->to_string(), reference.cost.to_string()) << "run " << run << " after " << history.size();
        }
    }
}

}  // namespace
