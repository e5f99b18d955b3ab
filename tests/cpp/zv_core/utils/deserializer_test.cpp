// Lenient field readers and the numbers-as-text writers.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "base/json/json.hpp"
#include "base/text/debug.hpp"
#include "zv_core/utils/deserializer.hpp"

namespace json = base::json;
namespace de = zv_core::utils::deserializer;

namespace {

/// The reader's result in debug form, or "error: " and its message.
template <class T>
std::string run(base::Result<T, json::Error> (*reader)(const json::Value&), const char* text) {
    auto value = json::parse(text);
    if (!value) return "bad test input: " + value.error().to_string();
    auto result = reader(*value);
    return result ? base::text::debug(*result) : "error: " + result.error().message();
}

struct Case {
    const char* input;
    const char* expected;
};

template <class T>
void check(base::Result<T, json::Error> (*reader)(const json::Value&), std::initializer_list<Case> cases,
           const char* name) {
    for (const Case& c : cases) EXPECT_EQ(run(reader, c.input), c.expected) << name << " of " << c.input;
}

constexpr const char* no_float = "error: error while parsing a float";
constexpr const char* string_or_float = "error: data did not match any variant of untagged enum StringOrFloat";
constexpr const char* invalid_digit = "error: invalid digit found in string";
constexpr const char* empty_integer = "error: cannot parse integer from empty string";
constexpr const char* too_large = "error: number too large to fit in target type";

}  // namespace

TEST(Deserializer, FloatChoiceReaders) {
    check(&de::deserialize_string_or_float,
          {{"5", "5.0"}, {"-1.5e3", "-1500.0"}, {"18446744073709551616", "1.8446744073709552e19"},
           {R"("0.10")", "0.1"}, {R"("1,234.5")", "1234.5"}, {R"("1,5")", "15.0"}, {R"(",")", no_float},
           {R"("INF")", "inf"}, {R"("I,NF")", "inf"}, {R"("inf")", "inf"}, {R"("-Infinity")", "-inf"},
           {R"("nan")", "NaN"}, {R"("")", no_float}, {R"("UNKNOWN")", no_float}, {R"(" 1")", no_float},
           {R"("1 ")", no_float}, {R"("1e5")", "100000.0"}, {R"("+.5")", "0.5"}, {"null", string_or_float},
           {"true", string_or_float}, {"[]", string_or_float}, {"{}", string_or_float}},
          "deserialize_string_or_float");
    check(&de::deserialize_optional_string_or_float,
          {{"5", "Some(5.0)"}, {"null", "None"}, {R"("")", "None"}, {R"(",")", "None"}, {R"("UNKNOWN")", "None"},
           {R"("unknown")", no_float}, {R"("INF")", "Some(inf)"}, {R"("1,000.5")", "Some(1000.5)"},
           {R"("x")", no_float},
           {"true", "error: data did not match any variant of untagged enum StringOrFloatOpt"},
           {"[1]", "error: data did not match any variant of untagged enum StringOrFloatOpt"}},
          "deserialize_optional_string_or_float");
}

TEST(Deserializer, IntegerChoiceReaders) {
    constexpr const char* u64_choice = "error: data did not match any variant of untagged enum StringOrU64";
    constexpr const char* u64_opt_choice = "error: data did not match any variant of untagged enum StringOrU64Opt";
    constexpr const char* i64_choice = "error: data did not match any variant of untagged enum StringOrI64";
    check(&de::deserialize_string_or_u64,
          {{"7", "7"}, {"18446744073709551615", "18446744073709551615"}, {"18446744073709551616", u64_choice},
           {"1.5", u64_choice}, {"1.0", u64_choice}, {"1e2", u64_choice}, {"-1", u64_choice}, {"null", u64_choice},
           {"false", u64_choice}, {R"("INF")", "18446744073709551615"}, {R"("+5")", "5"}, {R"("007")", "7"},
           {R"("-5")", invalid_digit}, {R"("inf")", invalid_digit}, {R"("1,000")", invalid_digit},
           {R"("")", empty_integer}, {R"("18446744073709551616")", too_large}, {R"("UNKNOWN")", invalid_digit}},
          "deserialize_string_or_u64");
    check(&de::deserialize_optional_string_or_u64,
          {{"7", "Some(7)"}, {"null", "None"}, {R"("")", "None"}, {R"("UNKNOWN")", "None"},
           {R"("unknown")", invalid_digit}, {R"("INF")", "Some(18446744073709551615)"}, {R"("12")", "Some(12)"},
           {"1.0", u64_opt_choice}, {"-1", u64_opt_choice}, {"{}", u64_opt_choice}},
          "deserialize_optional_string_or_u64");
    check(&de::deserialize_string_or_i64,
          {{"-5", "-5"}, {"9223372036854775807", "9223372036854775807"}, {"9223372036854775808", i64_choice},
           {"-9223372036854775808", "-9223372036854775808"}, {"1.5", i64_choice}, {"null", i64_choice},
           {R"("-5")", "-5"}, {R"("INF")", "9223372036854775807"}, {R"("9223372036854775808")", too_large},
           {R"("-9223372036854775809")", "error: number too small to fit in target type"},
           {R"("")", empty_integer}, {R"("UNKNOWN")", invalid_digit}},
          "deserialize_string_or_i64");
}

TEST(Deserializer, BooleanReaders) {
    constexpr const char* not_bool = "error: provided string was not `true` or `false`";
    check(&de::deserialize_string_or_bool,
          {{"true", "true"}, {"false", "false"}, {R"("true")", "true"}, {R"("false")", "false"}, {R"("True")", not_bool},
           {R"("")", not_bool}, {"1", string_or_float}, {"null", string_or_float}, {"[]", string_or_float}},
          "deserialize_string_or_bool");
    check(&de::deserialize_bool_from_string,
          {{R"("true")", "true"}, {R"("false")", "false"}, {R"("TRUE")", not_bool},
           {"true", "error: invalid type: boolean `true`, expected a string"}},
          "deserialize_bool_from_string");
}

TEST(Deserializer, TextOnlyReaders) {
    constexpr const char* empty_float = "error: cannot parse float from empty string";
    constexpr const char* bad_float = "error: invalid float literal";
    check(&de::deserialize_f64_from_string,
          {{R"("1.5")", "1.5"}, {R"("INF")", "inf"}, {R"("-nan")", "NaN"}, {R"("")", empty_float},
           {R"("x")", bad_float}, {R"("1,5")", bad_float}, {R"(" 1")", bad_float},
           {"5", "error: invalid type: integer `5`, expected a string"},
           {"null", "error: invalid type: null, expected a string"}},
          "deserialize_f64_from_string");
    check(&de::deserialize_optional_f64_from_string,
          {{R"("")", "None"}, {R"("2")", "Some(2.0)"}, {R"("UNKNOWN")", bad_float},
           {"null", "error: invalid type: null, expected a string"}},
          "deserialize_optional_f64_from_string");
    check(&de::deserialize_u64_from_string,
          {{R"("42")", "42"}, {R"("+42")", "42"}, {R"("")", empty_integer}, {R"("-1")", invalid_digit},
           {R"("INF")", invalid_digit}, {R"("18446744073709551616")", too_large},
           {"42", "error: invalid type: integer `42`, expected a string"}},
          "deserialize_u64_from_string");
    check(&de::deserialize_optional_u64_from_string,
          {{R"("")", "None"}, {R"("7")", "Some(7)"}, {R"(" 7")", invalid_digit},
           {"null", "error: invalid type: null, expected a string"}},
          "deserialize_optional_u64_from_string");
    check(&de::deserialize_i64_from_string,
          {{R"("-42")", "-42"}, {R"("+")", invalid_digit}, {R"("")", empty_integer},
           {"-42", "error: invalid type: integer `-42`, expected a string"}},
          "deserialize_i64_from_string");
    check(&de::deserialize_optional_nonempty_string,
          {{R"("")", "None"}, {R"(" a ")", R"(Some(" a "))"}, {R"("x")", R"(Some("x"))"},
           {"1", "error: invalid type: integer `1`, expected a string"},
           {"null", "error: invalid type: null, expected a string"}},
          "deserialize_optional_nonempty_string");
}

TEST(Deserializer, WritersSendNumbersAsText) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        json::Value written;
        const char* json;
    } cases[] = {
        {de::serialize_f64_as_string(1.0), R"("1")"},
        {de::serialize_f64_as_string(0.1), R"("0.1")"},
        {de::serialize_f64_as_string(65000.5), R"("65000.5")"},
        {de::serialize_f64_as_string(1e21), R"("1000000000000000000000")"},
        {de::serialize_f64_as_string(1.5e-7), R"("0.00000015")"},
        {de::serialize_f64_as_string(-0.0), R"("-0")"},
        {de::serialize_f64_as_string(std::nan("")), R"("NaN")"},
        {de::serialize_f64_as_string(-inf), R"("-inf")"},
        {de::serialize_optional_f64_as_string(std::nullopt), "null"},
        {de::serialize_optional_f64_as_string(2.5), R"("2.5")"},
        {de::serialize_u64_as_string(0), R"("0")"},
        {de::serialize_u64_as_string(UINT64_MAX), R"("18446744073709551615")"},
        {de::serialize_optional_u64_as_string(std::nullopt), "null"},
        {de::serialize_optional_u64_as_string(7), R"("7")"},
    };
    for (const auto& c : cases) EXPECT_EQ(json::write(c.written), c.json);
}

TEST(Deserializer, WrittenFloatsReadBackThroughTheLenientReader) {
    std::mt19937_64 rng(5);
    for (int i = 0; i < 5000; ++i) {
        const double d = std::bit_cast<double>(rng());
        auto back = de::deserialize_string_or_float(de::serialize_f64_as_string(d));
        ASSERT_TRUE(back.has_value());
        if (std::isnan(d)) EXPECT_TRUE(std::isnan(*back));
        else ASSERT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(d));
    }
}

namespace {

struct Ticker {
    double price = 0;
    std::optional<double> mark;
    std::uint64_t volume = 0;
    bool operator==(const Ticker&) const = default;
};

}  // namespace

template <>
struct base::json::Codec<Ticker> : base::json::RecordCodec<Ticker> {
    static constexpr std::string_view name = "Ticker";
    static constexpr auto fields = std::make_tuple(
        json::field("price", &Ticker::price)
            .read_with(&de::deserialize_string_or_float)
            .write_with(&de::serialize_f64_as_string),
        json::field("mark", &Ticker::mark)
            .read_with(&de::deserialize_optional_string_or_float)
            .write_with(&de::serialize_optional_f64_as_string),
        json::field("volume", &Ticker::volume).read_with(&de::deserialize_string_or_u64).defaulted());
};

TEST(Deserializer, AsRecordFieldReaders) {
    EXPECT_EQ(*json::from_str<Ticker>(R"({"price":"1,000.5","mark":"","volume":"INF"})"),
              (Ticker{1000.5, std::nullopt, UINT64_MAX}));
    EXPECT_EQ(json::from_str<Ticker>(R"({"price":null,"mark":1})").error().to_string(),
              "data did not match any variant of untagged enum StringOrFloat at line 1 column 13");
    EXPECT_EQ(json::from_str<Ticker>(R"({"price":"abc","mark":1})").error().to_string(),
              "error while parsing a float at line 1 column 14");
    // A lenient reader makes the value lenient, not the key: an absent "mark" is missing.
    EXPECT_EQ(json::from_str<Ticker>(R"({"price":1})").error().to_string(), "missing field `mark` at line 1 column 11");
    EXPECT_EQ(json::to_string(Ticker{2, std::nullopt, 3}), R"({"price":"2","mark":null,"volume":3})");
}
