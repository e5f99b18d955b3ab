// Number texts: exact float parsing, the integer grammars and the three float text forms.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <limits>
#include <random>

#include "base/text/number.hpp"

namespace text = base::text;

namespace {

std::uint64_t bits(double d) { return std::bit_cast<std::uint64_t>(d); }

}  // namespace

TEST(TextNumber, ParsesFloatsToTheNearestDouble) {
    // Expected bit patterns come from an independent correctly rounding reader.
    const struct {
        const char* text;
        std::uint64_t bits;
    } cases[] = {
        {"0.1", 0x3fb999999999999a},
        {"0.30000000000000004", 0x3fd3333333333334},
        {"2.2250738585072011e-308", 0x000fffffffffffff},
        {"2.2250738585072012e-308", 0x0010000000000000},
        {"9007199254740993", 0x4340000000000000},
        {"1.7976931348623157e308", 0x7fefffffffffffff},
        {"1.7976931348623158e308", 0x7fefffffffffffff},
        {"1.7976931348623159e308", 0x7ff0000000000000},
        {"4.9406564584124654e-324", 0x1},
        {"2.4703282292062328e-324", 0x1},
        {"2.4703282292062327e-324", 0x0},
        {"1e23", 0x44b52d02c7e14af6},
        {"8.98846567431158e307", 0x7fe0000000000000},
        {"123456789012345678901234567890", 0x45f8ee90ff6c373e},
        // exact midpoints round to even; one more digit tips them up
        {"1.00000000000000011102230246251565404236316680908203125", 0x3ff0000000000000},
        {"1.000000000000000111022302462515654042363166809082031251", 0x3ff0000000000001},
        {"0.100000000000000012490009027033011079765856266021728515625", 0x3fb999999999999a},
        {"0.1000000000000000124900090270330110797658562660217285156251", 0x3fb999999999999b},
        {"123456.7890000000115833245217800140380859375", 0x40fe240c9fbe76ca},
        {"1e-400", 0x0},
        {"-1e400", 0xfff0000000000000},
        {"1E5", 0x40f86a0000000000},
        {"+.5", 0x3fe0000000000000},
        {"1.", 0x3ff0000000000000},
        {"-0.0", 0x8000000000000000},
        {"0000.5e+0001", 0x4014000000000000},
    };
    for (const auto& c : cases) {
        auto parsed = text::parse_f64(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(bits(*parsed), c.bits) << c.text;
    }
}

TEST(TextNumber, SeventeenDigitTextsOfRandomDoublesReadBackExactly) {
    std::mt19937_64 rng(12345);
    for (int i = 0; i < 20000; ++i) {
        const double d = std::bit_cast<double>(rng());
        if (!std::isfinite(d)) continue;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", d);
        auto parsed = text::parse_f64(buf);
        ASSERT_TRUE(parsed.has_value()) << buf;
        ASSERT_EQ(bits(*parsed), bits(d)) << buf;
    }
}

// Short plain decimals (prices, sizes) take a shortcut; it must round as glibc's reader does,
// up to where mantissas stop being exact.
TEST(TextNumber, PlainDecimalsReadAsTheCReaderReadsThem) {
    std::mt19937_64 rng(777);
    for (int i = 0; i < 50000; ++i) {
        const int whole_digits = 1 + int(rng() % 12), fraction_digits = int(rng() % 10);
        std::string text;
        for (int d = 0; d < whole_digits; ++d) text += char('0' + rng() % 10);
        if (fraction_digits > 0) text += '.';
        for (int d = 0; d < fraction_digits; ++d) text += char('0' + rng() % 10);
        if (rng() % 4 == 0) text.insert(0, "-");
        auto parsed = text::parse_f64(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        ASSERT_EQ(bits(*parsed), bits(std::strtod(text.c_str(), nullptr))) << text;
    }
    for (const char* text : {"9007199254740992", "9007199254740993", "900719925474099.3", "0.9007199254740993",
                             "1234567890123456789", "12345678901234567890", "0.0000000000000000000001",
                             "0.00000000000000000000001", "1.", ".5", "1..5", "1.5.", "-0"}) {
        auto parsed = text::parse_f64(text);
        const bool valid = std::string_view(text) != "1..5" && std::string_view(text) != "1.5.";
        ASSERT_EQ(parsed.has_value(), valid) << text;
        if (!valid) continue;
        EXPECT_EQ(bits(*parsed), bits(std::strtod(text, nullptr))) << text;
    }
}

TEST(TextNumber, FloatGrammarWordsAndFailures) {
    for (const char* word : {"inf", "INF", "Infinity", "+infinity", "iNf"})
        EXPECT_EQ(*text::parse_f64(word), HUGE_VAL) << word;
    for (const char* word : {"-inf", "-INFINITY"}) EXPECT_EQ(*text::parse_f64(word), -HUGE_VAL) << word;
    for (const char* word : {"nan", "NaN", "-nan", "+NAN"}) EXPECT_TRUE(std::isnan(*text::parse_f64(word))) << word;

    EXPECT_EQ(text::parse_f64("").error().message(), "cannot parse float from empty string");
    for (const char* bad : {".", "+", "-", "e5", "1e", "1e+", " 1", "1 ", "1,5", "0x10", "1.2.3", "infinit",
                            "nan(1)", "--1", "1e5.0", "١"}) {
        auto parsed = text::parse_f64(bad);
        ASSERT_FALSE(parsed.has_value()) << bad;
        EXPECT_EQ(parsed.error().message(), "invalid float literal") << bad;
        EXPECT_FALSE(text::is_float_text(bad)) << bad;
    }
}

TEST(TextNumber, IntegerGrammar) {
    using K = text::ParseIntError::Kind;
    const struct {
        const char* text;
        std::optional<std::uint64_t> u;
        K u_error;
        std::optional<std::int64_t> i;
        K i_error;
    } cases[] = {
        {"0", 0, K::Empty, 0, K::Empty},
        {"+7", 7, K::Empty, 7, K::Empty},
        {"007", 7, K::Empty, 7, K::Empty},
        {"-7", {}, K::InvalidDigit, -7, K::Empty},
        {"", {}, K::Empty, {}, K::Empty},
        {"+", {}, K::InvalidDigit, {}, K::InvalidDigit},
        {"-", {}, K::InvalidDigit, {}, K::InvalidDigit},
        {"1,000", {}, K::InvalidDigit, {}, K::InvalidDigit},
        {" 1", {}, K::InvalidDigit, {}, K::InvalidDigit},
        {"1.0", {}, K::InvalidDigit, {}, K::InvalidDigit},
        {"inf", {}, K::InvalidDigit, {}, K::InvalidDigit},
        {"18446744073709551615", UINT64_MAX, K::Empty, {}, K::PosOverflow},
        {"18446744073709551616", {}, K::PosOverflow, {}, K::PosOverflow},
        {"9223372036854775807", INT64_MAX, K::Empty, INT64_MAX, K::Empty},
        {"9223372036854775808", 9223372036854775808ull, K::Empty, {}, K::PosOverflow},
        {"-9223372036854775808", {}, K::InvalidDigit, INT64_MIN, K::Empty},
        {"-9223372036854775809", {}, K::InvalidDigit, {}, K::NegOverflow},
        // up to 18 digits are read eight at a time; any byte that is not a digit is refused
        {"1700000060000", 1700000060000, K::Empty, 1700000060000, K::Empty},
        {"-1700000060000", {}, K::InvalidDigit, -1700000060000, K::Empty},
        {"123456789012345678", 123456789012345678, K::Empty, 123456789012345678, K::Empty},
        {"-123456789012345678", {}, K::InvalidDigit, -123456789012345678, K::Empty},
        {"1234:678", {}, K::InvalidDigit, {}, K::InvalidDigit},
        {"/2345678", {}, K::InvalidDigit, {}, K::InvalidDigit},
        {"17000000a0000", {}, K::InvalidDigit, {}, K::InvalidDigit},
        {"1700000\x80" "00", {}, K::InvalidDigit, {}, K::InvalidDigit},
        // digits are checked one by one: an overflow before a bad digit reports the overflow
        {"99999999999999999999x", {}, K::PosOverflow, {}, K::PosOverflow},
        {"18446744073709551615x", {}, K::InvalidDigit, {}, K::PosOverflow},
    };
    for (const auto& c : cases) {
        auto u = text::parse_u64(c.text);
        auto i = text::parse_i64(c.text);
        if (c.u) EXPECT_EQ(u.value_or(1), *c.u) << c.text;
        else EXPECT_EQ(u.has_value() ? K(99) : u.error().kind, c.u_error) << c.text;
        if (c.i) EXPECT_EQ(i.value_or(1), *c.i) << c.text;
        else EXPECT_EQ(i.has_value() ? K(99) : i.error().kind, c.i_error) << c.text;
    }
    EXPECT_EQ(text::parse_u64("").error().message(), "cannot parse integer from empty string");
    EXPECT_EQ(text::parse_u64("x").error().message(), "invalid digit found in string");
    EXPECT_EQ(text::parse_u64("99999999999999999999").error().message(), "number too large to fit in target type");
    EXPECT_EQ(text::parse_i64("-99999999999999999999").error().message(), "number too small to fit in target type");
}

TEST(TextNumber, FloatTextForms) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char* display;
        const char* debug;
        const char* json;
    } cases[] = {
        {1.0, "1", "1.0", "1.0"},
        {0.1, "0.1", "0.1", "0.1"},
        {100.5, "100.5", "100.5", "100.5"},
        {31000.0, "31000", "31000.0", "31000.0"},
        {-2.5, "-2.5", "-2.5", "-2.5"},
        {0.0, "0", "0.0", "0.0"},
        {-0.0, "-0", "-0.0", "-0.0"},
        {1e21, "1000000000000000000000", "1e21", "1e21"},
        {1e16, "10000000000000000", "1e16", "1e16"},
        {1e15, "1000000000000000", "1000000000000000.0", "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998", "9999999999999998.0", "9999999999999998.0"},
        {1.5e-7, "0.00000015", "1.5e-7", "1.5e-7"},
        {-1e-7, "-0.0000001", "-1e-7", "-1e-7"},
        {0.0001, "0.0001", "0.0001", "0.0001"},
        {0.00005, "0.00005", "5e-5", "0.00005"},
        {0.00001, "0.00001", "1e-5", "0.00001"},
        {0.000001, "0.000001", "1e-6", "1e-6"},
        {1.2345678901234568e20, "123456789012345680000", "1.2345678901234568e20", "1.2345678901234568e20"},
        {5e-324, nullptr, "5e-324", "5e-324"},
        {1.7976931348623157e308, nullptr, "1.7976931348623157e308", "1.7976931348623157e308"},
        {inf, "inf", "inf", "null"},
        {-inf, "-inf", "-inf", "null"},
        {std::nan(""), "NaN", "NaN", "null"},
    };
    for (const auto& c : cases) {
        if (c.display) {
            EXPECT_EQ(text::format_f64(c.value), c.display);
        }
        EXPECT_EQ(text::format_f64_debug(c.value), c.debug);
        EXPECT_EQ(text::format_f64_json(c.value), c.json);
    }
    EXPECT_EQ(text::format_f64(5e-324), "0." + std::string(323, '0') + "5");  // never an exponent
}

TEST(TextNumber, EveryFloatFormReadsBackToTheSameDouble) {
    std::mt19937_64 rng(777);
    for (int i = 0; i < 20000; ++i) {
        const double d = std::bit_cast<double>(rng());
        if (!std::isfinite(d)) continue;
        for (const std::string& s : {text::format_f64(d), text::format_f64_debug(d), text::format_f64_json(d)}) {
            auto back = text::parse_f64(s);
            ASSERT_TRUE(back.has_value()) << s;
            ASSERT_EQ(bits(*back), bits(d)) << s;
        }
    }
}

TEST(TextNumber, FloatFormsOfSinglePrecisionUseItsOwnShortestDigits) {
    EXPECT_EQ(text::format_f32(0.1f), "0.1");
    EXPECT_EQ(text::format_f32_debug(1e16f), "1e16");
    EXPECT_EQ(text::format_f32_json(16777216.0f), "16777216.0");
    std::mt19937 rng(3);
    for (int i = 0; i < 20000; ++i) {
        const float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
        if (!std::isfinite(f)) continue;
        for (const std::string& s : {text::format_f32(f), text::format_f32_debug(f), text::format_f32_json(f)})
            ASSERT_EQ(std::bit_cast<std::uint32_t>(static_cast<float>(*text::parse_f64(s))), std::bit_cast<std::uint32_t>(f)) << s;
    }
}
