#include <gtest/gtest.h>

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
        expect_same(x + y, da + db, "sum", a, b);
        expect_same(x - y, da - db, "difference", a, b);
        if (auto product = da.checked_mul(db)) {
            expect_same(x * y, *product, "product", a, b);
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
