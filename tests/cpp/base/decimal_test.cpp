#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/decimal.hpp"

namespace {

using base::Decimal;

Decimal dec(std::string_view text) {
    auto d = Decimal::from_string(text);
    if (!d) ADD_FAILURE() << "cannot read " << text << ": " << d.error().message();
    return d.value_or(Decimal());
}

const std::string max_text = "79228162514264337593543950335";

TEST(Decimal, ReadsAndWritesTextKeepingTheScale) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"0", "0"},
        {"-0", "0"},
        {"0.00", "0.00"},
        {"1.50", "1.50"},
        {"+3", "3"},
        {".5", "0.5"},
        {"5.", "5"},
        {"-0.05", "-0.05"},
        {"007.10", "7.10"},
        {max_text, max_text},
        {"-" + max_text, "-" + max_text},
        {"0.0000000000000000000000000001", "0.0000000000000000000000000001"},
        // Beyond 28 places: rounded half to even, digits past the first dropped one included.
        {"0.00000000000000000000000000015", "0.0000000000000000000000000002"},
        {"0.00000000000000000000000000025", "0.0000000000000000000000000002"},
        {"0.000000000000000000000000000250000000001", "0.0000000000000000000000000003"},
        // Beyond 96 bits with a fraction: fewer fraction digits.
        {"1.23456789012345678901234567891", "1.2345678901234567890123456789"},
        {"79228162514264337593543950334.5", "79228162514264337593543950334"},
    };
    for (const auto& c : cases) EXPECT_EQ(dec(c.in).to_string(), c.out) << c.in;
}

TEST(Decimal, RefusesGarbageAndOverflowingText) {
    for (std::string_view text : {"", "-", "+", ".", "1.2.3", "1e5", " 1", "1 ", "abc", "--1", "0x10", "1,5", "+-1",
                                  "79228162514264337593543950336", "100000000000000000000000000000",
                                  "79228162514264337593543950335.5"}) {
        auto d = Decimal::from_string(text);
        EXPECT_FALSE(d.has_value()) << "\"" << text << "\" read as " << d->to_string();
    }
}

TEST(Decimal, ArithmeticIsExactThenRoundsHalfToEven) {
    struct Case {
        char op;
        std::string a, b, result;
    };
    const std::vector<Case> cases = {
        {'+', "0.1", "0.2", "0.3"},
        {'+', "1.50", "1", "2.50"},
        {'-', "1", "1.01", "-0.01"},
        {'-', "-1.5", "-1.5", "0.0"},
        {'+', max_text, "-" + max_text, "0"},
        {'*', "2.5", "0.2", "0.50"},
        {'*', "-3", "0.5", "-1.5"},
        {'*', "0.000000000000015", "0.00000000000001", "0.0000000000000000000000000002"},
        {'*', "0.000000000000025", "0.00000000000001", "0.0000000000000000000000000002"},
        {'*', "0.0000000000000001", "0.0000000000000001", "0.0000000000000000000000000000"},
        {'-', max_text, "0.5", "79228162514264337593543950334"},
        {'/', "1", "3", "0.3333333333333333333333333333"},
        {'/', "2", "3", "0.6666666666666666666666666667"},
        {'/', "10", "3", "3.3333333333333333333333333333"},
        {'/', "10", "4", "2.5"},
        {'/', "1", "8", "0.125"},
        {'/', "-7", "2", "-3.5"},
        {'/', "1.00", "1", "1.00"},
        {'/', "100", "0.01", "10000"},
        {'/', "0.0000000000000000000000000001", "2", "0.0000000000000000000000000000"},
        {'/', "0.0000000000000000000000000003", "2", "0.0000000000000000000000000002"},
        {'/', max_text, "1", max_text},
        {'/', "1", max_text, "0.0000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        const Decimal a = dec(c.a), b = dec(c.b);
        auto r = c.op == '+' ? a.checked_add(b)
                 : c.op == '-' ? a.checked_sub(b)
                 : c.op == '*' ? a.checked_mul(b)
                               : a.checked_div(b);
        ASSERT_TRUE(r.has_value()) << c.a << c.op << c.b << ": " << r.error().message();
        EXPECT_EQ(r->to_string(), c.result) << c.a << ' ' << c.op << ' ' << c.b;
    }
    EXPECT_EQ(dec("0.1") + dec("0.2"), dec("0.3"));
}

TEST(Decimal, OverflowAndDivisionByZeroAreErrorsOrStops) {
    const Decimal max = Decimal::max(), one = Decimal::from_u64(1);
    const std::vector<base::Outcome<Decimal>> failures = {
        max.checked_add(one),
        max.checked_add(dec("0.5")),  // rounds up past the range
        (-max).checked_sub(one),
        max.checked_mul(dec("2")),
        dec("10000000000000000").checked_mul(dec("10000000000000")),
        max.checked_div(dec("0.1")),
        one.checked_div(Decimal()),
    };
    for (const auto& f : failures) EXPECT_FALSE(f.has_value());
    EXPECT_EQ(one.checked_div(Decimal()).error().message(), "Decimal division by zero: 1 / 0");
    EXPECT_THROW((void)(max + one), base::Defect);
    EXPECT_THROW((void)(max * max), base::Defect);
    EXPECT_THROW((void)(one / Decimal()), base::Defect);
}

TEST(Decimal, ComparesValuesNotRepresentations) {
    EXPECT_EQ(dec("1.0"), dec("1.00"));
    EXPECT_EQ(dec("-0.000"), Decimal());
    const std::vector<std::string> ascending = {"-" + max_text, "-2", "-1.5", "-0.0000000000000000000000000001",
                                                     "0", "0.001", "0.01", "1", "1.0000000000000000000000000001",
                                                     max_text};
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        EXPECT_LT(dec(ascending[i]), dec(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(dec(ascending[i + 1]), dec(ascending[i]));
        EXPECT_NE(dec(ascending[i]), dec(ascending[i + 1]));
    }
}

TEST(Decimal, IntegerPartsAbsAndNormalize) {
    struct Case {
        std::string x, trunc, floor, abs, normalized;
    };
    const std::vector<Case> cases = {
        {"1.5", "1", "1", "1.5", "1.5"},
        {"-1.5", "-1", "-2", "1.5", "-1.5"},
        {"-2.00", "-2", "-2", "2.00", "-2"},
        {"0.99", "0", "0", "0.99", "0.99"},
        {"-0.01", "0", "-1", "0.01", "-0.01"},
        {"1.500", "1", "1", "1.500", "1.5"},
        {"100", "100", "100", "100", "100"},
        {"0.000", "0", "0", "0.000", "0"},
        {max_text, max_text, max_text, max_text, max_text},
    };
    for (const auto& c : cases) {
        const Decimal x = dec(c.x);
        EXPECT_EQ(x.trunc().to_string(), c.trunc) << c.x;
        EXPECT_EQ(x.floor().to_string(), c.floor) << c.x;
        EXPECT_EQ(x.abs().to_string(), c.abs) << c.x;
        EXPECT_EQ(x.normalize().to_string(), c.normalized) << c.x;
    }
    EXPECT_EQ(dec("-1.50").normalize().scale(), 1u);
}

TEST(Decimal, FromIntegers) {
    EXPECT_EQ(Decimal::from_i64(std::numeric_limits<std::int64_t>::min()).to_string(), "-9223372036854775808");
    EXPECT_EQ(Decimal::from_i64(-5).to_string(), "-5");
    EXPECT_EQ(Decimal::from_u64(std::numeric_limits<std::uint64_t>::max()).to_string(), "18446744073709551615");
    EXPECT_TRUE(Decimal::from_parts(Decimal::max_mantissa, 28, true).has_value());
    EXPECT_FALSE(Decimal::from_parts(Decimal::max_mantissa + 1, 0, false).has_value());
    EXPECT_FALSE(Decimal::from_parts(1, 29, false).has_value());
}

TEST(Decimal, FromDoubleTakesTheShortestDigits) {
    struct Case {
        double in;
        std::string_view out;
    };
    const std::vector<Case> cases = {
        {0.1, "0.1"},
        {0.0001, "0.0001"},
        {101.239, "101.239"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-0.05, "-0.05"},
        {1e-8, "0.00000001"},
        {-0.0, "0"},
        {250.0, "250"},
        {1e20, "100000000000000000000"},
        {1.2345678901234568e20, "123456789012345680000"},
        {7.9e28, "79000000000000000000000000000"},
        {1e-28, "0.0000000000000000000000000001"},
        {1.5e-28, "0.0000000000000000000000000002"},  // rounded to 28 places
        {2.5e-28, "0.0000000000000000000000000002"},
        {5e-29, "0.0000000000000000000000000000"},
        {5e-324, "0.0000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        auto d = Decimal::from_f64(c.in);
        ASSERT_TRUE(d.has_value()) << c.in;
        EXPECT_EQ(d->to_string(), c.out) << c.in;
    }
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       7.922816251426434e28, -8e28, 1e300})
        EXPECT_FALSE(Decimal::from_f64(bad).has_value()) << bad;
}

// Prices and sizes with a few decimals take a shortcut both ways; the digits and the doubles
// must be those of the shortest-digits writer and of the C reader.
TEST(Decimal, FewDecimalsConvertLikeTheTextForms) {
    std::mt19937_64 rng(99);
    for (int i = 0; i < 100000; ++i) {
        double value;
        if (i % 2) {
            const double powers[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e12, 1e14, 1e16};
            value = double(rng() % 10'000'000'000'000'000ull >> (rng() % 50)) / powers[rng() % std::size(powers)];
        } else {
            value = std::ldexp(double(rng() >> 11), -int(rng() % 90));  // any digits up to 1e16
            if (value < 1e-9) continue;  // its shortest digits would pass scale 28
        }
        if (rng() % 3 == 0) value = -value;
        char text[400];
        const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
        const std::string shortest(text, end);
        auto d = Decimal::from_f64(value);
        ASSERT_TRUE(d.has_value()) << shortest;
        ASSERT_EQ(d->to_string(), value == 0 ? "0" : shortest) << shortest;
        ASSERT_EQ(d->to_f64(), value) << shortest;
    }
    for (const char* text : {"0.1", "100.25", "9007199254740992", "9007199254740993", "0.9007199254740993",
                             "-123.4567890123456789", "0.0000000000000000000001", "0.00000000000000000000001"})
        EXPECT_EQ(dec(text).to_f64(), std::strtod(text, nullptr)) << text;
}

// Every double's digits, as the shortest-digits writer gives them: long ones (averages, large
// balances with cents), powers of two and their neighbours (a narrower interval below), halfway
// cases, and both ends of the integer-step range.
TEST(Decimal, FromDoubleMatchesTheShortestWriterEverywhere) {
    std::mt19937_64 rng(2101);
    // The writer's shortest digits d.ddd e±x, written out in full.
    auto positional = [](double value) {
        char text[64];
        const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
        const std::string form(text, end);
        const auto e = form.find('e');
        std::string digits;
        for (char c : form.substr(0, e))
            if (c >= '0' && c <= '9') digits += c;
        const int power = std::stoi(form.substr(e + 1)) - int(digits.size() - 1);
        std::string out = form[0] == '-' ? "-" : "";
        if (power >= 0) return out + digits + std::string(std::size_t(power), '0');
        const auto scale = std::size_t(-power);
        if (digits.size() <= scale) return out + "0." + std::string(scale - digits.size(), '0') + digits;
        return out + digits.substr(0, digits.size() - scale) + "." + digits.substr(digits.size() - scale);
    };
    auto expect_shortest = [&](double value) {
        const std::string shortest = positional(value);
        auto d = Decimal::from_f64(value);
        ASSERT_TRUE(d.has_value()) << shortest;
        ASSERT_EQ(d->to_string(), value == 0 ? "0" : shortest) << shortest;
    };
    for (int i = 0; i < 400000; ++i) {
        double value = 0;
        switch (i % 4) {
            case 0:  // any bits from 2^-24 to 2^60
                value = std::ldexp(double((rng() >> 11) | (std::uint64_t{1} << 52)), -52 - 24 + int(rng() % 84));
                break;
            case 1: {  // 15 to 17 significant digits at any magnitude in range
                const std::uint64_t digits = 100'000'000'000'000ull + rng() % 99'900'000'000'000'000ull;
                value = double(digits) / std::pow(10.0, double(5 + rng() % 20));
                break;
            }
            case 2: {  // a power of two or a neighbour of one
                const double power = std::ldexp(1.0, int(rng() % 90) - 30);
                value = rng() % 3 == 0 ? power : std::nextafter(power, rng() % 2 ? 0.0 : HUGE_VAL);
                break;
            }
            default:  // a weighted average of prices with cents, as a position's entry price
                value = (double(rng() % 10'000'000) / 100 * double(1 + rng() % 1000) +
                         double(rng() % 10'000'000) / 100 * double(1 + rng() % 1000)) /
                        double(2 + rng() % 2000);
                break;
        }
        if (rng() % 4 == 0) value = -value;
        expect_shortest(value);
    }
    for (double edge : {std::ldexp(1.0, -16), std::nextafter(std::ldexp(1.0, -16), 0.0), std::ldexp(1.0, 53),
                        std::nextafter(std::ldexp(1.0, 53), 0.0), std::ldexp(1.0, 52), 1e15 + 0.5, 4503599627370495.5,
                        0.30000000000000004, 200.00999999999999, 1e-5, 9.999999999999999e-6, 123456789012345.67})
        expect_shortest(edge);
}

TEST(Decimal, ToDoubleIsCorrectlyRounded) {
    for (double x : {0.1, 0.29, 4.35, 1.0 / 3.0, 0.1 + 0.2, 123.456, 1e-10, 9007199254740991.0, 1.7976931348623157e28,
                     -2.2250738585072014e-12, 6.02214076e23, 5e-28})
        EXPECT_EQ(Decimal::from_f64(x)->to_f64(), x) << x;
    struct Case {
        std::string text;
        double value;
    };
    const std::vector<Case> cases = {
        {"9007199254740993", 9007199254740992.0},  // halfway: ties to even
        {"9007199254740995", 9007199254740996.0},
        {max_text, 7.922816251426434e28},
        {"2.5000000000000000000000000001", 2.5},
        {"-0.30", -0.3},
        {"0", 0.0},
    };
    for (const auto& c : cases) EXPECT_EQ(dec(c.text).to_f64(), c.value) << c.text;
}

TEST(Decimal, WideMantissasReadAsTheirTextDoes) {
    std::mt19937_64 rng(34);
    for (int i = 0; i < 200000; ++i) {
        // Mantissas of 54 to 96 bits, some a hair off a halfway point between two doubles.
        Decimal::Mantissa mantissa = (Decimal::Mantissa(rng()) << 64 | rng()) >> (32 + rng() % 43);
        if (i % 4 == 0) mantissa = (Decimal::Mantissa(rng() >> 11 | 1) << 11 | 0x400) + rng() % 3 - 1;
        const auto value = Decimal::from_parts(mantissa, static_cast<std::uint32_t>(rng() % 29), rng() % 2 == 0);
        if (!value) continue;
        const std::string text = value->to_string();
        ASSERT_EQ(value->to_f64(), std::strtod(text.c_str(), nullptr)) << text;
    }
}

// 54 to 64-bit digits over a power of ten up to 10^19 (a large balance of four decimals):
// the double the text reads as, for random digits, for decimals exactly halfway between two
// doubles or a digit off it, and at the ends of the range.
TEST(Decimal, DigitsBeyondTwoTo53ReadAsTheirTextDoes) {
    std::mt19937_64 rng(2123);
    auto expect_text_double = [](std::uint64_t digits, unsigned scale) {
        const auto value = Decimal::from_parts(digits, scale, false);
        const std::string text = value->to_string();
        ASSERT_EQ(value->to_f64(), std::strtod(text.c_str(), nullptr)) << text;
    };
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t digits = (rng() | (std::uint64_t{1} << 53)) >> (rng() % 11);
        expect_text_double(digits, static_cast<unsigned>(rng() % 20));
        // (2K + 1) x 5^j / 10^j is halfway between K / 2^(j - 1) and the next double.
        const unsigned j = 1 + static_cast<unsigned>(rng() % 4);
        std::uint64_t halfway = 2 * ((rng() >> 11) | (std::uint64_t{1} << 52)) + 1;
        for (unsigned n = 0; n < j; ++n) halfway *= 5;
        expect_text_double(halfway + rng() % 3 - 1, j);
    }
    for (unsigned scale = 0; scale < 20; ++scale)
        for (std::uint64_t digits : {(std::uint64_t{1} << 53) + 1, ~std::uint64_t{0}, ~std::uint64_t{0} - 1, std::uint64_t{1} << 63,
                                     std::uint64_t{9'999'999'999'999'999}, std::uint64_t{10'000'000'000'000'001}})
            expect_text_double(digits, scale);
}

// Decimals exactly halfway between two doubles, and a last digit above or below that, with
// fractions: the exact comparison decides them, ties to even.
TEST(Decimal, HalfwayPointsBetweenDoublesRoundExactly) {
    std::mt19937_64 rng(2122);
    for (int i = 0; i < 100000; ++i) {
        const unsigned scale = 1 + static_cast<unsigned>(rng() % 13);
        // (2K + 1) / 2^(scale + 1) is halfway between K / 2^scale and the next double when K has 53 bits.
        const std::uint64_t k = (rng() >> 11) | (std::uint64_t{1} << 52);
        Decimal::Mantissa halfway = Decimal::Mantissa(2 * k + 1);
        for (unsigned j = 0; j <= scale; ++j) halfway *= 5;  // x 5^(scale+1) / 10^(scale+1)
        const auto step = static_cast<int>(rng() % 3) - 1;
        const auto value = Decimal::from_parts(halfway + Decimal::Mantissa(std::int64_t{step}), scale + 1, rng() % 2 == 0);
        ASSERT_TRUE(value.has_value());
        const std::string text = value->to_string();
        ASSERT_EQ(value->to_f64(), std::strtod(text.c_str(), nullptr)) << text;
    }
}

// The double of a quotient, taken without the quotient, is the quotient's double: for any
// mantissas and scales, for weighted averages of prices (whose quotients often lie a hair off a
// halfway point between doubles), and for quotients exactly halfway or a digit off it.
TEST(Decimal, QuotientDoubleIsTheDoubleOfTheQuotient) {
    std::mt19937_64 rng(2131);
    auto expect_same = [](const Decimal& a, const Decimal& b) {
        ASSERT_EQ(Decimal::quotient_f64(a, b), (a / b).to_f64()) << a.to_string() << " / " << b.to_string();
    };
    auto any = [&] {
        const Decimal::Mantissa mantissa = (Decimal::Mantissa(rng()) << 64 | rng()) >> (32 + rng() % 96);
        return *Decimal::from_parts(mantissa, static_cast<std::uint32_t>(rng() % 29), rng() % 2 == 0);
    };
    for (int i = 0; i < 100000; ++i) {
        const Decimal b = any();
        if (!b.is_zero()) {
            const Decimal a = any();
            if (a.checked_div(b)) expect_same(a, b);
        }
        // (average x held + price x quantity) / (held + quantity), as a position averages fills.
        const double average = double(1 + rng() % 10'000'000) / double(1 + rng() % 997);
        const Decimal held = Decimal::from_u64(1 + rng() % 100'000) * *Decimal::from_string("0.001");
        const Decimal quantity = Decimal::from_u64(1 + rng() % 1'000) * *Decimal::from_string("0.01");
        const Decimal price = Decimal::from_u64(rng() % 10'000'000) * *Decimal::from_string("0.01");
        expect_same(*Decimal::from_f64(average) * held + price * quantity, held + quantity);
        // 2k + 1 (+-1) over 2: halfway between doubles when k has 53 bits, or a last digit off it.
        const std::uint64_t k = (rng() >> 11) | (std::uint64_t{1} << 52);
        const auto scale = static_cast<std::uint32_t>(rng() % 12);
        const Decimal odd = *Decimal::from_parts(Decimal::Mantissa(2 * k + 1) * 10 + rng() % 3 - 1, scale + 1, false);
        expect_same(odd, *Decimal::from_parts(20, 1, false));
    }
    for (const char* zero_or_tiny : {"0", "0.0000000000000000000000000001", "-12.5"})
        expect_same(*Decimal::from_string(zero_or_tiny), *Decimal::from_string("3"));
    // Exactly 2251799813685250.25 + 1/3 x 10^-13, a hair above the halfway point between two
    // doubles; the quotient, rounded to 13 places, is that halfway point itself and goes to even.
    const Decimal above_halfway = *Decimal::from_string("675539944105575.07500000000001");
    EXPECT_EQ((above_halfway / *Decimal::from_string("0.3")).to_string(), "2251799813685250.2500000000000");
    expect_same(above_halfway, *Decimal::from_string("0.3"));
}

}  // namespace
