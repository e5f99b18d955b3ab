// Typed mapping: records, enums, untagged and internally tagged values, standard types, and the
// messages and positions of their failures.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/json/json.hpp"

namespace json = base::json;

namespace {

// Each field tries a different option of the record codec below. The initializers of `tags` and
// `internal` are neither empty nor zero, so a test can tell a field left at its default from one
// read as empty.
struct Candle {
    std::string symbol;
    double close = 0;
    std::optional<std::int64_t> ts;
    std::vector<int> tags{7};
    std::optional<std::string> note;
    int internal = 3;
    bool operator==(const Candle&) const = default;
};

base::Result<double, json::Error> price_text(const json::Value& v) {
    if (!v.is_string()) return base::fail(json::Error("price must be text"));
    return std::stod(v.string());
}
// Drops the fraction, so 42 is written as "42" while 1.5 would become "1"; the write test
// therefore uses a whole number.
json::Value price_write(const double& d) { return json::Value(std::to_string(static_cast<int>(d))); }

// A record whose codec refuses unknown keys and takes the default of `c` from a function instead
// of the member's initializer.
struct Strict {
    std::string a;
    std::optional<double> b;
    std::vector<std::string> c;
    bool operator==(const Strict&) const = default;
};

struct Level {
    std::string price;
    std::string size;
    bool operator==(const Level&) const = default;
};

// One field for each number type under test. Its codec defaults them all, so a case needs to name
// only the field it is about.
struct Widths {
    std::uint8_t u8 = 0;
    std::int16_t i16 = 0;
    std::uint32_t u32 = 0;
    std::int64_t i64 = 0;
    std::uint64_t u64 = 0;
    float f32 = 0;
    bool operator==(const Widths&) const = default;
};

}  // namespace

template <>
struct base::json::Codec<Candle> : base::json::RecordCodec<Candle> {
    static constexpr std::string_view name = "Candle";
    // The order here is both the order of the written keys and the place of each field in a
    // positional array. `internal` is skipped in both directions and takes no place, which is why
    // messages speak of 5 elements. An alias is only read: writing uses the main key, and messages
    // name it too.
    static constexpr auto fields = std::make_tuple(
        json::field("symbol", &Candle::symbol).alias("s").alias("sym"),
        json::field("close", &Candle::close).read_with(&price_text).write_with(&price_write),
        json::field("ts", &Candle::ts),
        json::field("tags", &Candle::tags).defaulted(),
        json::field("note", &Candle::note).skip_if_none(),
        json::field("internal", &Candle::internal).skip_read().skip_write());
};

template <>
struct base::json::Codec<Strict> : base::json::RecordCodec<Strict> {
    static constexpr std::string_view name = "Strict";
    // Turns a key that matches no field or alias into an error. Without it the key and its value
    // are skipped, as Candle does.
    static constexpr bool deny_unknown_fields = true;
    // Gives a value that neither an empty list nor the member's own initializer would, so the test
    // can see that the function was called.
    static std::vector<std::string> no_tags_strings() { return {"none"}; }
    static constexpr auto fields = std::make_tuple(json::field("a", &Strict::a).alias("A"),
                                                   json::field("b", &Strict::b),
                                                   json::field("c", &Strict::c).defaulted(&no_tags_strings));
};

template <>
struct base::json::Codec<Level> : base::json::RecordCodec<Level> {
    static constexpr std::string_view name = "Level";
    // Makes the record an array in both directions: it is written as ["1.5","2"], and an object is
    // refused even with the right keys.
    static constexpr bool tuple = true;
    static constexpr auto fields = std::make_tuple(json::field("price", &Level::price), json::field("size", &Level::size));
};

template <>
struct base::json::Codec<Widths> : base::json::RecordCodec<Widths> {
    static constexpr std::string_view name = "Widths";
    static constexpr auto fields = std::make_tuple(
        json::field("u8", &Widths::u8).defaulted(), json::field("i16", &Widths::i16).defaulted(),
        json::field("u32", &Widths::u32).defaulted(), json::field("i64", &Widths::i64).defaulted(),
        json::field("u64", &Widths::u64).defaulted(), json::field("f32", &Widths::f32).defaulted());
};

TEST(JsonRecord, ReadsObjectsByKeyAndAlias) {
    // The expected values follow the members of Candle: symbol, close, ts, tags, note, internal. A
    // missing `tags` leaves {7}, while an explicit [] empties it; `ts` and `note` may be missing
    // without a default being declared, and a null `ts` reads the same as a missing one.
    const struct {
        const char* text;
        Candle expected;
    } cases[] = {
        {R"({"symbol":"BTC","close":"1.5"})", {"BTC", 1.5, {}, {7}, {}, 3}},
        {R"({"close":"2","s":"ETH","ts":null})", {"ETH", 2, {}, {7}, {}, 3}},
        {R"({"sym":"X","close":"3","ts":-5,"tags":[],"note":"n"})", {"X", 3, -5, {}, "n", 3}},
        // unknown keys are skipped whatever they hold, a skipped field's key included
        {R"({"extra":[1,{"a":[]}],"symbol":"Y","internal":9,"close":"4","zz":null})", {"Y", 4, {}, {7}, {}, 3}},
    };
    for (const auto& c : cases) {
        auto read = json::from_str<Candle>(c.text);
        ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().to_string();
        EXPECT_EQ(*read, c.expected) << c.text;
    }
}

TEST(JsonRecord, WritesMainKeysInDeclarationOrder) {
    // Both optionals start empty but are written differently: `ts` as null, `note` not at all
    // because of skip_if_none. `internal` appears in neither text.
    Candle c{"BTC", 42, std::nullopt, {1, 2}, std::nullopt, 3};
    EXPECT_EQ(json::to_string(c), R"({"symbol":"BTC","close":"42","ts":null,"tags":[1,2]})");
    c.note = "x";
    c.ts = 9;
    EXPECT_EQ(json::to_string(c), R"({"symbol":"BTC","close":"42","ts":9,"tags":[1,2],"note":"x"})");
    EXPECT_EQ(json::to_string(Level{"1.5", "2"}), R"(["1.5","2"])");
    Strict s{"a", 0.5, {"x"}};
    // The values survive a trip through text, with `b` and `c` set to something other than what
    // missing keys would give.
    EXPECT_EQ(*json::from_str<Strict>(json::to_string(s)), s);
}

TEST(JsonRecord, FailuresCarryTheReaderMessageAndPosition) {
    // Columns count from 1 and depend on the kind of failure. A refused number or string is placed
    // at its last character: in {"symbol":5 the 5 is column 11. A refused array is placed just
    // before its opening bracket, so [1] at column 11 is reported at 10. A duplicate or unknown
    // key is placed at its closing quote, and a missing field at the closing brace of its object.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"symbol":5,"close":"1"})", "invalid type: integer `5`, expected a string at line 1 column 11"},
        {R"({"symbol":[1],"close":"1"})", "invalid type: sequence, expected a string at line 1 column 10"},
        {R"({"symbol":"a","s":"b","close":"1"})", "duplicate field `symbol` at line 1 column 17"},
        {R"({"s":"a","sym":"b","close":"1"})", "duplicate field `symbol` at line 1 column 14"},
        // a duplicate is refused before its value is read
        {R"({"s":"a","symbol":5,"close":"1"})", "duplicate field `symbol` at line 1 column 17"},
        {R"({"close":"1"})", "missing field `symbol` at line 1 column 13"},
        {R"({"symbol":"a"})", "missing field `close` at line 1 column 14"},
        {R"({"symbol":"a","close":5})", "price must be text at line 1 column 23"},
        {R"({"symbol":"a","close":"1","ts":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 34"},
        {R"({"symbol":"a","close":"1","tags":[1,"x"]})", "invalid type: string \"x\", expected i32 at line 1 column 39"},
        {R"("x")", "invalid type: string \"x\", expected struct Candle at line 1 column 3"},
        {"null", "invalid type: null, expected struct Candle at line 1 column 4"},
        {R"(["BTC"])", "invalid length 1, expected struct Candle with 5 elements at line 1 column 7"},
        {R"({"a":"x","B":2})", "unknown field `B`, expected one of `a`, `A`, `b`, `c` at line 1 column 12"},
        {"[\n{\"symbol\":\"a\",\"close\":\"1\"},\n{\"close\":\"2\"}]", "missing field `symbol` at line 3 column 13"},
    };
    for (const auto& c : cases) {
        std::string error;
        // The start of the text picks the type to read: "[" with a line break means a list of
        // candles, {"a" means Strict, and the rest Candle. A new case must begin accordingly, or
        // it is read as the wrong type.
        if (std::string_view(c.text).starts_with("[\n")) error = json::from_str<std::vector<Candle>>(c.text).error().to_string();
        else if (std::string_view(c.text).starts_with(R"({"a")")) error = json::from_str<Strict>(c.text).error().to_string();
        else error = json::from_str<Candle>(c.text).error().to_string();
        EXPECT_EQ(error, c.error) << c.text;
    }
    // Read from a value without text: the message alone.
    EXPECT_EQ(json::read<Candle>(json::Value::object({{"close", "1"}})).error().to_string(), "missing field `symbol`");
}

TEST(JsonRecord, PositionalArrays) {
    // Elements fill the fields in the order the codec lists them. `internal` has no element and
    // keeps its 3.
    EXPECT_EQ(*json::from_str<Candle>(R"(["BTC","2",7,[1],"n"])"), (Candle{"BTC", 2, 7, {1}, "n", 3}));
    // The first text holds three elements but is reported as length 4: `tags` is filled from its
    // default and counted, then `note` finds nothing. An element too many is reported at its first
    // character, here the opening quote of "extra" at column 22.
    const struct {
        const char* text;
        const char* error;
    } failures[] = {
        // a defaulted field may be left out at the end, an optional one may not
        {R"(["BTC","2",null])", "invalid length 4, expected struct Candle with 5 elements at line 1 column 16"},
        {R"(["BTC","2",7,[1],"n","extra"])", "trailing characters at line 1 column 22"},
        {"[]", "invalid length 0, expected struct Candle with 5 elements at line 1 column 2"},
    };
    for (const auto& c : failures) EXPECT_EQ(json::from_str<Candle>(c.text).error().to_string(), c.error) << c.text;

    EXPECT_EQ(*json::from_str<std::vector<Level>>(R"([["1.5","2"],["3","4"]])"),
              (std::vector<Level>{{"1.5", "2"}, {"3", "4"}}));
    EXPECT_EQ(json::from_str<Level>(R"(["1.5"])").error().message(),
              "invalid length 1, expected tuple struct Level with 2 elements");
    EXPECT_EQ(json::from_str<Level>(R"({"price":"1","size":"2"})").error().message(),
              "invalid type: map, expected tuple struct Level");
    // Pins only that a third element is refused, not the wording.
    EXPECT_FALSE(json::from_str<Level>(R"(["1","2","3"])").has_value());
}

TEST(JsonRecord, DefaultsFromAFunctionAndStrictRecords) {
    // "A" is read as `a`, the missing `b` becomes empty, and the missing `c` comes from
    // no_tags_strings.
    EXPECT_EQ(*json::from_str<Strict>(R"({"A":"x"})"), (Strict{"x", std::nullopt, {"none"}}));
    EXPECT_EQ(*json::from_str<Strict>(R"({"a":"x","b":null,"c":["y"]})"), (Strict{"x", std::nullopt, {"y"}}));
    // The alias and the main key count as one field, and the message names the main key although
    // the alias came second.
    EXPECT_EQ(json::from_str<Strict>(R"({"a":"x","A":"y"})").error().message(), "duplicate field `a`");
}

TEST(JsonStandardTypes, IntegerWidthsAndFloats) {
    // An integer outside the range of its field is an "invalid value"; another kind of value is an
    // "invalid type". 9223372036854775808 is one above the i64 maximum but still an integer, so it
    // is a bad value. 18446744073709551616 is one above the u64 maximum and is held as floating
    // point, so it is a bad type. Numbers written as 1.0 or 1e2 are floating point too and never
    // fit an integer field, whereas a float field takes a plain 1.
    const struct {
        const char* text;
        const char* error;  // nullptr: reads
    } cases[] = {
        {R"({"u8":255,"i16":-32768,"u32":4294967295,"i64":-9223372036854775808,"u64":18446744073709551615})", nullptr},
        {R"({"f32":1,"u64":0})", nullptr},
        {R"({"u8":256})", "invalid value: integer `256`, expected u8"},
        {R"({"u8":-1})", "invalid value: integer `-1`, expected u8"},
        {R"({"i16":32768})", "invalid value: integer `32768`, expected i16"},
        {R"({"u64":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"u64":18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {R"({"i64":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"u32":1.0})", "invalid type: floating point `1.0`, expected u32"},
        {R"({"u32":1e2})", "invalid type: floating point `100.0`, expected u32"},
        {R"({"u32":"1"})", "invalid type: string \"1\", expected u32"},
        {R"({"f32":"1"})", "invalid type: string \"1\", expected f32"},
        {R"({"u8":true})", "invalid type: boolean `true`, expected u8"},
        {R"({"u8":{}})", "invalid type: map, expected u8"},
    };
    for (const auto& c : cases) {
        auto read = json::from_str<Widths>(c.text);
        if (!c.error) {
            EXPECT_TRUE(read.has_value()) << c.text << ": " << read.error().to_string();
        } else {
            ASSERT_FALSE(read.has_value()) << c.text;
            EXPECT_EQ(read.error().message(), c.error) << c.text;
        }
    }
    // The limits must come through exactly: a u64 passed through a double on the way would lose
    // 18446744073709551615, since a double holds only 53 significant bits.
    auto w = *json::from_str<Widths>(R"({"u8":255,"i16":-32768,"u64":18446744073709551615,"f32":0.1})");
    EXPECT_EQ(w.u8, 255);
    EXPECT_EQ(w.i16, -32768);
    EXPECT_EQ(w.u64, UINT64_MAX);
    EXPECT_EQ(w.f32, 0.1f);
    EXPECT_EQ(*json::from_str<double>("5"), 5.0);
    EXPECT_EQ(*json::from_str<double>("-0.000001"), -0.000001);
    EXPECT_EQ(json::from_str<double>("null").error().message(), "invalid type: null, expected f64");
    EXPECT_EQ(json::from_str<bool>("1").error().message(), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(json::to_string(std::int64_t{-3}), "-3");
    // A whole double keeps its ".0", so reading the text back gives floating point again, not an
    // integer.
    EXPECT_EQ(json::to_string(31000.0), "31000.0");
}

TEST(JsonStandardTypes, ContainersAndOptionals) {
    using Map = std::map<std::string, std::optional<int>>;
    // A map lets the last of two equal keys win, unlike a record, which refuses the second one.
    EXPECT_EQ(*json::from_str<Map>(R"({"b":1,"a":null,"b":2})"), (Map{{"a", std::nullopt}, {"b", 2}}));
    // Keys come out in the map's own order. An empty optional is written as null here; leaving it
    // out is an option of record fields.
    EXPECT_EQ(json::to_string(Map{{"b", 1}, {"a", std::nullopt}}), R"({"a":null,"b":1})");
    EXPECT_EQ(json::from_str<Map>("[]").error().message(), "invalid type: sequence, expected a map");
    EXPECT_EQ((*json::from_str<std::unordered_map<std::string, std::string>>(R"({"k":"v"})")).at("k"), "v");
    using Numbered = std::map<std::uint32_t, bool>;
    // JSON keys are text, so a number key is read from its digits. One that is no number is
    // reported as the string it was.
    EXPECT_EQ(json::from_str<Numbered>(R"({"7":true})")->at(7), true);
    EXPECT_EQ(json::from_str<Numbered>(R"({"x":true})").error().message(),
              "invalid type: string \"x\", expected u32");
    EXPECT_EQ(json::from_str<std::vector<int>>(R"({"a":1})").error().message(), "invalid type: map, expected a sequence");
    EXPECT_EQ(*json::from_str<std::optional<std::string>>("null"), std::nullopt);
    // A value that is not null is read as the inner type, so the message asks for a string and
    // does not mention null.
    EXPECT_EQ(json::from_str<std::optional<std::string>>("5").error().message(), "invalid type: integer `5`, expected a string");
    using Level2 = std::array<std::string, 2>;
    EXPECT_EQ(*json::from_str<Level2>(R"(["1.5","2"])"), (Level2{"1.5", "2"}));
    // Too few elements is a wrong length, while too many is trailing characters at the first extra
    // element: "3" begins at column 10 in the next text but one.
    EXPECT_EQ(json::from_str<Level2>(R"(["1.5"])").error().message(), "invalid length 1, expected an array of length 2");
    EXPECT_EQ(json::from_str<Level2>(R"(["1","2","3"])").error().to_string(), "trailing characters at line 1 column 10");
    // Written with the digits a float needs. Widened to double first, 0.1f would show as
    // 0.10000000149011612.
    EXPECT_EQ(json::to_string(0.1f), "0.1");
    EXPECT_EQ(json::to_string(std::vector<float>{1.5f, 3.0f}), "[1.5,3.0]");
    using Pair = std::pair<std::string, double>;
    EXPECT_EQ(*json::from_str<Pair>(R"(["a",1.5])"), Pair("a", 1.5));
    EXPECT_EQ(json::from_str<Pair>(R"(["a"])").error().message(), "invalid length 1, expected a tuple of size 2");
    EXPECT_EQ(json::to_string(Pair("a", 1.5)), R"(["a",1.5])");
    EXPECT_EQ(json::from_str<std::string>("\"a").error().to_string(), "EOF while parsing a string at line 1 column 2");
    auto v = *json::from_str<json::Value>(R"({"a":[1]})");
    EXPECT_EQ(json::to_string(v), R"({"a":[1]})");
}

namespace {

enum class Side { Buy, Sell };
enum class Tif { GTC, IOC, PostOnly };

struct Bybit {
    std::string key;
    bool operator==(const Bybit&) const = default;
};
// Has the other payload's `key` and one field more, so what tells the two apart when reading is
// the tag, not the keys present.
struct Okx {
    std::string key;
    std::string passphrase;
    bool operator==(const Okx&) const = default;
};
using Creds = std::variant<Bybit, Okx>;
using Qty = std::variant<std::uint64_t, std::string>;

}  // namespace

template <>
struct base::json::Codec<Side> : base::json::EnumCodec<Side> {
    // Each entry gives the value, the name that name() returns and messages list, the one text
    // that is written, and further spellings that are only read. Side::Sell is named "Sell",
    // written "sell", and also read from "SELL".
    static constexpr std::array variants = {
        json::EnumVariant<Side>{Side::Buy, "Buy", "buy", {"Buy", "BUY"}},
        json::EnumVariant<Side>{Side::Sell, "Sell", "sell", {"Sell", "SELL"}},
    };
};

template <>
struct base::json::Codec<Tif> : base::json::EnumCodec<Tif> {
    static constexpr std::array variants = {
        json::EnumVariant<Tif>{Tif::GTC, "GTC", "GTC"},
        json::EnumVariant<Tif>{Tif::IOC, "IOC", "IOC"},
        json::EnumVariant<Tif>{Tif::PostOnly, "PostOnly", "PostOnly", {"GTX"}},
    };
    // Replaces the list of names in the unknown variant message, so that the extra spelling GTX is
    // shown as well; Side has no such list and shows its two names.
    static constexpr std::array<std::string_view, 4> expected = {"GTC", "IOC", "PostOnly", "GTX"};
};

template <>
struct base::json::Codec<Bybit> : base::json::RecordCodec<Bybit> {
    static constexpr std::string_view name = "Bybit";
    static constexpr auto fields = std::make_tuple(json::field("key", &Bybit::key));
};

template <>
struct base::json::Codec<Okx> : base::json::RecordCodec<Okx> {
    // Stands in messages as it is, where `name` would be shown with "struct" before it.
    static constexpr std::string_view description = "struct variant Creds::Okx";
    static constexpr auto fields =
        std::make_tuple(json::field("key", &Okx::key), json::field("passphrase", &Okx::passphrase));
};

template <>
struct base::json::Codec<Creds> : base::json::TaggedCodec<Creds> {
    static constexpr std::string_view name = "Creds";
    static constexpr std::string_view tag = "exchange";
    // Ties each tag text to the type that reads the rest of the value. The spellings in braces are
    // accepted when reading, but the first text is the one written.
    static constexpr std::array variants = {
        json::alternative<Bybit, Creds>("bybit", {"BYBIT"}),
        json::alternative<Okx, Creds>("okx"),
    };
};

// With no tag to go by, the order of the alternatives in the variant decides which is tried first:
// the integer, then the string.
template <>
struct base::json::Codec<Qty> : base::json::UntaggedCodec<Qty> {
    static constexpr std::string_view name = "Qty";
};

TEST(JsonEnum, ReadsEverySpellingAndWritesOne) {
    // Spellings must match exactly: neither case nor a leading space is forgiven. An object with a
    // single key also names a variant if its value is null or an empty object. No key and two keys
    // are refused alike, both at the closing brace, while a wrong key is refused at its closing
    // quote.
    const struct {
        const char* text;
        std::optional<Side> side;
        const char* error;
    } cases[] = {
        {R"("buy")", Side::Buy, nullptr},
        {R"("Buy")", Side::Buy, nullptr},
        {R"("BUY")", Side::Buy, nullptr},
        {R"("SELL")", Side::Sell, nullptr},
        {R"({"Buy":null})", Side::Buy, nullptr},
        {R"({"sell":{}})", Side::Sell, nullptr},
        {R"("bUY")", {}, "unknown variant `bUY`, expected `Buy` or `Sell` at line 1 column 5"},
        {R"(" buy")", {}, "unknown variant ` buy`, expected `Buy` or `Sell` at line 1 column 6"},
        {"0", {}, "invalid type: integer `0`, expected string or map at line 1 column 1"},
        {"null", {}, "invalid type: null, expected string or map at line 1 column 4"},
        {"[]", {}, "invalid type: sequence, expected string or map at line 1 column 0"},
        {R"({"Buy":1})", {}, "invalid type: integer `1`, expected unit at line 1 column 8"},
        {"{}", {}, "invalid value: map, expected map with a single key at line 1 column 2"},
        {R"({"Buy":null,"Sell":null})", {}, "invalid value: map, expected map with a single key at line 1 column 24"},
        {R"({"x":null})", {}, "unknown variant `x`, expected `Buy` or `Sell` at line 1 column 4"},
    };
    for (const auto& c : cases) {
        auto read = json::from_str<Side>(c.text);
        if (c.side) {
            ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().to_string();
            EXPECT_EQ(*read, *c.side) << c.text;
        } else {
            ASSERT_FALSE(read.has_value()) << c.text;
            EXPECT_EQ(read.error().to_string(), c.error) << c.text;
        }
    }
    EXPECT_EQ(json::to_string(Side::Sell), R"("sell")");
    EXPECT_EQ(json::Codec<Side>::name(Side::Sell), "Sell");
    EXPECT_EQ(json::Codec<Side>::text(Side::Sell), "sell");
    EXPECT_EQ(json::Codec<Side>::from_text("BUY"), Side::Buy);
    EXPECT_EQ(*json::from_str<Tif>(R"("GTX")"), Tif::PostOnly);
    EXPECT_EQ(json::from_str<Tif>(R"("gtc")").error().message(),
              "unknown variant `gtc`, expected one of `GTC`, `IOC`, `PostOnly`, `GTX`");
    using Sides = std::map<Side, int>;
    // As map keys the values follow the same spellings: "BUY" is read, and the text written is
    // "buy".
    EXPECT_EQ(*json::from_str<Sides>(R"({"BUY":1,"sell":2})"), (Sides{{Side::Buy, 1}, {Side::Sell, 2}}));
    EXPECT_EQ(json::to_string(Sides{{Side::Buy, 1}}), R"({"buy":1})");
}

TEST(JsonVariants, UntaggedTriesAlternativesInOrder) {
    // The number fits the first alternative. The quoted 5 is no integer, so it falls through to
    // the string and stays text.
    EXPECT_EQ(*json::from_str<Qty>("5"), Qty(std::uint64_t{5}));
    EXPECT_EQ(*json::from_str<Qty>(R"("5")"), Qty(std::string("5")));
    // -5 and 5.0 are numbers that the unsigned alternative refuses, and the string takes none of
    // these. The message names only the whole type; the reasons of the single alternatives are
    // dropped.
    for (const char* bad : {"-5", "5.0", "null", "[]", "{}", "true"})
        EXPECT_EQ(json::from_str<Qty>(bad).error().message(), "data did not match any variant of untagged enum Qty") << bad;
    // The position is the end of the refused element, the inner closing bracket at column 7, and
    // not that of the whole list.
    EXPECT_EQ(json::from_str<std::vector<Qty>>("[1, [2]]").error().to_string(),
              "data did not match any variant of untagged enum Qty at line 1 column 7");
    EXPECT_EQ(json::to_string(Qty(std::string("x"))), R"("x")");

    auto even = [](const json::Value& v) -> base::Result<int, json::Error> {
        auto n = json::read<int>(v);
        // The check for a failed read must come first, since *n may be used only when there is a
        // number.
        if (!n || *n % 2) return base::fail(json::Error("odd"));
        return *n;
    };
    auto text_length = [](const json::Value& v) -> base::Result<int, json::Error> {
        if (!v.is_string()) return base::fail(json::Error("no text"));
        return static_cast<int>(v.string().size());
    };
    // The readers are tried in the order given and the first success is the result. 4 is even;
    // "abc" fails the first and gives its length, 3; the number 3 fails both, and neither "odd"
    // nor "no text" shows in the message.
    EXPECT_EQ(*json::read_untagged<int>(json::Value(4), "Even", even, text_length), 4);
    EXPECT_EQ(*json::read_untagged<int>(json::Value("abc"), "Even", even, text_length), 3);
    EXPECT_EQ(json::read_untagged<int>(json::Value(3), "Even", even, text_length).error().message(),
              "data did not match any variant of untagged enum Even");
}

TEST(JsonVariants, InternallyTagged) {
    // In an object the tag may stand anywhere, but only once. In an array it comes first and the
    // payload's fields follow by position, so ["okx","k"] counts as length 1 of 2: the tag is not
    // part of the count. Errors in the payload come from the payload's own codec.
    const struct {
        const char* text;
        std::optional<Creds> creds;
        const char* error;
    } cases[] = {
        {R"({"exchange":"bybit","key":"k"})", Bybit{"k"}, nullptr},
        {R"({"key":"k","exchange":"BYBIT","extra":1})", Bybit{"k"}, nullptr},
        {R"({"passphrase":"p","key":"k","exchange":"okx"})", Okx{"k", "p"}, nullptr},
        {R"(["okx","k","p"])", Okx{"k", "p"}, nullptr},
        {R"({"exchange":"okx","key":"k"})", {}, "missing field `passphrase` at line 1 column 28"},
        {R"({"key":"k"})", {}, "missing field `exchange` at line 1 column 11"},
        {R"({"exchange":"bybit","exchange":"okx","key":"k"})", {}, "duplicate field `exchange` at line 1 column 30"},
        {R"({"exchange":"kraken","key":"k"})", {}, "unknown variant `kraken`, expected `bybit` or `okx` at line 1 column 20"},
        {R"({"exchange":1,"key":"k"})", {}, "invalid type: integer `1`, expected variant identifier at line 1 column 13"},
        {R"("okx")", {}, "invalid type: string \"okx\", expected internally tagged enum Creds at line 1 column 5"},
        {"[]", {}, "missing field `exchange` at line 1 column 2"},
        {R"(["okx","k"])", {}, "invalid length 1, expected struct variant Creds::Okx with 2 elements at line 1 column 11"},
    };
    for (const auto& c : cases) {
        auto read = json::from_str<Creds>(c.text);
        if (c.creds) {
            ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().to_string();
            EXPECT_EQ(*read, *c.creds) << c.text;
        } else {
            ASSERT_FALSE(read.has_value()) << c.text;
            EXPECT_EQ(read.error().to_string(), c.error) << c.text;
        }
    }
    // The tag is written first, under its main spelling, followed by the payload's fields in their
    // declared order.
    EXPECT_EQ(json::to_string(Creds(Okx{"k", "p"})), R"({"exchange":"okx","key":"k","passphrase":"p"})");
    EXPECT_EQ(json::to_string(Creds(Bybit{"k"})), R"({"exchange":"bybit","key":"k"})");
    EXPECT_EQ(json::from_str<Okx>("1").error().message(), "invalid type: integer `1`, expected struct variant Creds::Okx");
}

namespace {

// A tag read by an enum codec of its own, several tags sharing one payload type.
struct Account {
    Side side = Side::Buy;
    // read_account fills this according to `side`: the first alternative for Buy, the second for
    // Sell. The type itself does not enforce the pairing.
    std::variant<Bybit, Okx> keys;
    bool operator==(const Account&) const = default;
};

// Takes two steps from its caller: the first turns the tag into a Side, the second reads the
// payload once the side is known. The payload type thus follows from a value of the enum, not from
// a list of tag texts as in TaggedCodec.
base::Result<Account, json::Error> read_account(const json::Value& v) {
    return json::read_internally_tagged<Account>(
        v, "Account", "side", [](const json::Value& tag) { return json::read<Side>(tag); },
        [](Side side, const json::Value& payload) -> base::Result<Account, json::Error> {
            if (side == Side::Buy) {
                auto keys = json::read<Bybit>(payload);
                // Hands the payload's error on unchanged, so the caller sees which field failed.
                // It is moved out because `keys` is not used again.
                if (!keys) return base::fail(std::move(keys).error());
                return Account{side, *keys};
            }
            auto keys = json::read<Okx>(payload);
            if (!keys) return base::fail(std::move(keys).error());
            return Account{side, *keys};
        });
}

}  // namespace

TEST(JsonVariants, InternallyTaggedWithATagCodec) {
    // The tag goes through Side's codec, so "SELL" works here without being listed again, and its
    // place between the payload's keys does not matter.
    EXPECT_EQ(*read_account(*json::parse(R"({"key":"k","side":"SELL","passphrase":"p"})")), (Account{Side::Sell, Okx{"k", "p"}}));
    EXPECT_EQ(*read_account(*json::parse(R"(["BUY","k"])")), (Account{Side::Buy, Bybit{"k"}}));
    auto unknown = json::parse(R"({"side":"hold","key":"k"})");
    // The value was parsed apart from the read, so the position is asked for afterwards by giving
    // locate the same text. The closing quote of "hold" is column 14.
    EXPECT_EQ(read_account(*unknown).error().locate(R"({"side":"hold","key":"k"})").to_string(),
              "unknown variant `hold`, expected `Buy` or `Sell` at line 1 column 14");
    // Joins an already written tag and payload into one object, the tag first; the side appears in
    // its written spelling, "buy".
    EXPECT_EQ(json::write(json::write_internally_tagged("side", json::to_value(Side::Buy), json::to_value(Bybit{"k"}))),
              R"({"side":"buy","key":"k"})");
}
