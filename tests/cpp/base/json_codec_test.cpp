// Typed mapping: records, enums, untagged and internally tagged values, standard types.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/json.hpp"

namespace json = base::json;

namespace {

struct Candle {
    std::string symbol;
    double close = 0;
    std::optional<std::int64_t> ts;
    std::vector<int> tags{7};
    std::optional<std::string> note;
    bool operator==(const Candle&) const = default;
};

base::Result<double, json::Error> price_text(const json::Value& v) {
    if (!v.is_string()) return base::fail(json::Error("price must be text"));
    return std::stod(v.string());
}

}  // namespace

template <>
struct base::json::Codec<Candle> : base::json::RecordCodec<Candle> {
    static constexpr std::string_view name = "Candle";
    static constexpr auto fields = std::make_tuple(
        json::field("symbol", &Candle::symbol).alias("s").alias("sym"),
        json::field("close", &Candle::close).read_with(&price_text),
        json::field("ts", &Candle::ts),
        json::field("tags", &Candle::tags).defaulted(),
        json::field("note", &Candle::note).skip_if_none());
};

TEST(JsonRecord, ReadsObjectsWithAliasesOptionalAndDefaults) {
    auto c = json::from_str<Candle>(R"({"s":"BTC","close":"1.5","extra":[1,{"a":2}]})");
    ASSERT_TRUE(c.has_value()) << c.error().to_string();
    EXPECT_EQ(c->symbol, "BTC");
    EXPECT_EQ(c->close, 1.5);
    EXPECT_EQ(c->ts, std::nullopt);
    EXPECT_EQ(c->tags, std::vector<int>{7});
    EXPECT_EQ(json::to_string(*c), R"({"symbol":"BTC","close":1.5,"ts":null,"tags":[7]})");
}

namespace {

enum class Side { Buy, Sell };

struct Bybit {
    std::string key;
    bool operator==(const Bybit&) const = default;
};
struct Okx {
    std::string key;
    std::string passphrase;
    bool operator==(const Okx&) const = default;
};
using Creds = std::variant<Bybit, Okx>;
using Number = std::variant<std::uint64_t, std::string>;

}  // namespace

template <>
struct base::json::Codec<Side> : base::json::EnumCodec<Side> {
    static constexpr std::string_view name = "Side";
    static constexpr std::array variants = {
        json::EnumVariant<Side>{Side::Buy, "Buy", "buy", {"Buy", "BUY"}},
        json::EnumVariant<Side>{Side::Sell, "Sell", "sell", {"Sell", "SELL"}},
    };
};

template <>
struct base::json::Codec<Bybit> : base::json::RecordCodec<Bybit> {
    static constexpr std::string_view name = "Bybit";
    static constexpr auto fields = std::make_tuple(json::field("key", &Bybit::key));
};

template <>
struct base::json::Codec<Okx> : base::json::RecordCodec<Okx> {
    static constexpr std::string_view name = "Okx";
    static constexpr auto fields =
        std::make_tuple(json::field("key", &Okx::key), json::field("passphrase", &Okx::passphrase));
};

template <>
struct base::json::Codec<Creds> : base::json::TaggedCodec<Creds> {
    static constexpr std::string_view name = "Creds";
    static constexpr std::string_view tag = "exchange";
    static constexpr std::array variants = {
        json::alternative<Bybit, Creds>("bybit", {"BYBIT"}),
        json::alternative<Okx, Creds>("okx"),
    };
};

template <>
struct base::json::Codec<Number> : base::json::UntaggedCodec<Number> {
    static constexpr std::string_view name = "Number";
};

TEST(JsonEnum, Smoke) {
    EXPECT_EQ(*json::from_str<Side>(R"("BUY")"), Side::Buy);
    EXPECT_EQ(json::to_string(Side::Sell), R"("sell")");
    EXPECT_EQ(json::from_str<Side>(R"("x")").error().to_string(),
              "unknown variant `x`, expected `Buy` or `Sell` at line 1 column 3");
    auto c = json::from_str<Creds>(R"({"key":"k","exchange":"okx","passphrase":"p"})");
    ASSERT_TRUE(c.has_value()) << c.error().to_string();
    EXPECT_EQ(*c, Creds(Okx{"k", "p"}));
    EXPECT_EQ(json::to_string(*c), R"({"exchange":"okx","key":"k","passphrase":"p"})");
    EXPECT_EQ(*json::from_str<Number>("5"), Number(std::uint64_t{5}));
    EXPECT_EQ(json::from_str<Number>("-5").error().message(), "data did not match any variant of untagged enum Number");
}
