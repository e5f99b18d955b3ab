// JSON text: reading values exactly, every reader error with its position, writing, robustness.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "base/json/json.hpp"

namespace json = base::json;

namespace {

// On a failing text this records the failure and hands back a null value, so the caller runs on. A
// fatal ASSERT isn't possible here, since it needs a function that returns void.
json::Value parse_ok(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().to_string());
    return v ? *v : json::Value();
}

}  // namespace

TEST(JsonValue, NumbersKeepTheirTextAndConvertExactly) {
    // `u` and `i` are empty where the number doesn't fit that type exactly: 18446744073709551615
    // fits only the unsigned one, and one more fits neither, yet still counts as an integer. `1.0`
    // gives no integer at all, as its form decides and not its value. Too small a number, such as
    // `1e-400`, reads as 0, whereas one too large is an error.
    const struct {
        const char* text;
        bool integer;
        std::optional<std::uint64_t> u;
        std::optional<std::int64_t> i;
        double f;
    } cases[] = {
        {"0", true, 0, 0, 0.0},
        {"-7", true, {}, -7, -7.0},
        {"18446744073709551615", true, UINT64_MAX, {}, 18446744073709551615.0},
        {"18446744073709551616", true, {}, {}, 18446744073709551616.0},
        {"-9223372036854775808", true, {}, INT64_MIN, -9223372036854775808.0},
        {"-9223372036854775809", true, {}, {}, -9223372036854775809.0},
        {"1.0", false, {}, {}, 1.0},
        {"1e2", false, {}, {}, 100.0},
        {"-0.0", false, {}, {}, -0.0},
        {"0.1", false, {}, {}, 0.1},
        {"2.2250738585072011e-308", false, {}, {}, 2.2250738585072011e-308},
        {"1e-400", false, {}, {}, 0.0},
    };
    for (const auto& c : cases) {
        json::Value v = parse_ok(c.text);
        ASSERT_TRUE(v.is_number()) << c.text;
        EXPECT_EQ(v.is_integer(), c.integer) << c.text;
        EXPECT_EQ(v.as_u64(), c.u) << c.text;
        EXPECT_EQ(v.as_i64(), c.i) << c.text;
        // `==` holds -0.0 and 0.0 for equal, so the sign of `-0.0` is secured only by the two text
        // checks that follow.
        EXPECT_EQ(v.as_f64(), c.f) << c.text;
        EXPECT_EQ(v.number_text(), c.text);
        EXPECT_EQ(json::write(v), c.text) << "a read number writes back unchanged";
    }
}

TEST(JsonValue, ObjectsKeepOrderDuplicatesAndPositions) {
    // Offsets count bytes from 0 and the end is one past the last byte: the object opens at 1,
    // after the leading space, and its brace at 33 gives the end 34. The array runs from 13 to 24
    // in the same way.
    json::Value v = parse_ok(" {\"b\":1, \"a\":[true,null], \"b\":\"x\"} ");
    ASSERT_TRUE(v.is_object());
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v.members()[0].key, "b");
    EXPECT_EQ(v.members()[1].key, "a");
    EXPECT_EQ(v.members()[2].key, "b");
    EXPECT_EQ(v.count("b"), 2u);
    EXPECT_EQ(v.find("b")->as_u64(), 1u) << "find gives the first member";
    EXPECT_EQ(v.find("zz"), nullptr);
    EXPECT_EQ(v.begin_offset(), 1u);
    EXPECT_EQ(v.end_offset(), 34u);
    const json::Value& a = *v.find("a");
    EXPECT_EQ(a.begin_offset(), 13u);
    EXPECT_EQ(a.end_offset(), 24u);
    // One past the closing quote of the key `"a"`, which fills bytes 9 to 11; byte 12 is the
    // colon.
    EXPECT_EQ(v.members()[1].key_end(), 12u);
    // Whitespace goes, but both `b` members are written, in their places.
    EXPECT_EQ(json::write(v), R"({"b":1,"a":[true,null],"b":"x"})");
}

TEST(JsonValue, StringsDecodeEscapesAndCheckUtf8) {
    const struct {
        const char* text;
        const char* value;
    } cases[] = {
        {R"("a\"b\\c\/d")", "a\"b\\c/d"},
        {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "Aé€"},
        {R"("\ud83d\ude00")", "😀"},
        {"\"é€😀\"", "é€😀"},
        {R"("")", ""},
    };
    // The expected values are C strings, so a value holding a zero byte can't be in the table: it
    // would be cut short. That case is compared with a `std::string` of length 1 instead.
    for (const auto& c : cases) EXPECT_EQ(parse_ok(c.text).string(), c.value) << c.text;
    EXPECT_EQ(parse_ok(R"("\u0000")").string(), std::string(1, '\0'));
}

TEST(JsonValue, ReaderErrorsNameTheProblemAndWhereReadingStopped) {
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"True", "expected value at line 1 column 1"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {R"({"a")", "EOF while parsing an object at line 1 column 4"},
        {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
        {R"("abc)", "EOF while parsing a string at line 1 column 4"},
        {R"("a\x")", "invalid escape at line 1 column 4"},
        {R"("\u12G4")", "invalid escape at line 1 column 7"},
        {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
        {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
        {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xc3\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "invalid number at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {"+1", "expected value at line 1 column 1"},
        {".5", "expected value at line 1 column 1"},
        {"[1] x", "trailing characters at line 1 column 5"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"\n\n  x", "expected value at line 3 column 3"},
        {"[\n1,\n]", "trailing comma at line 3 column 1"},
        {std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded at line 1 column 128"},
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.text);
        // Fatal, because `error()` below may only be asked of a failed result.
        ASSERT_FALSE(v.has_value()) << c.text;
        EXPECT_EQ(v.error().to_string(), c.error) << c.text;
    }
    // The other side of the limit in the last case: one level less is accepted.
    EXPECT_TRUE(json::parse(std::string(127, '[') + std::string(127, ']')).has_value());
}

TEST(JsonValue, ErrorForms) {
    auto e = json::parse("[1,]").error();
    EXPECT_EQ(e.message(), "trailing comma");
    EXPECT_EQ(e.line(), 1u);
    EXPECT_EQ(e.column(), 4u);
    EXPECT_EQ(e.debug(), R"(Error("trailing comma", line: 1, column: 4))");
    // An error made from a message alone has no position: `to_string` leaves it out, while `debug`
    // shows line and column as 0.
    json::Error plain("missing field `a`");
    EXPECT_EQ(plain.to_string(), "missing field `a`");
    EXPECT_EQ(plain.debug(), R"(Error("missing field `a`", line: 0, column: 0))");
}

TEST(JsonValue, WritesCompactlyWithEscapesAndShortestFloats) {
    // In `s`, the `\\n` is a backslash followed by the letter n, and the `\n` after it a real
    // newline; the two must not be written alike.
    json::Value v = json::Value::object({
        {"s", "q\"b\\n\n\r\t\b\f\x01\x1f\x7f é"},
        {"f", 100.5},
        {"w", 31000.0},
        {"small", 0.0001},
        {"big", 1e16},
        {"tiny", 1.5e-7},
        {"nz", -0.0},
        {"nan", std::nan("")},
        {"inf", std::numeric_limits<double>::infinity()},
        {"i", -5},
        {"u", std::uint64_t{18446744073709551615u}},
        {"b", false},
        {"n", nullptr},
        {"a", json::Value::array({1, "x", json::Value::object()})},
        {"raw", json::Value::number_from_text("1.50")},
    });
    EXPECT_EQ(json::write(v),
              R"({"s":"q\"b\\n\n\r\t\b\f\u0001\u001f)"
              "\x7f é"
              R"(","f":100.5,"w":31000.0,"small":0.0001,"big":1e16,"tiny":1.5e-7,"nz":-0.0,"nan":null,)"
              R"("inf":null,"i":-5,"u":18446744073709551615,"b":false,"n":null,"a":[1,"x",{}],"raw":1.50})");
    EXPECT_EQ(json::quote("a\"b"), R"("a\"b")");
}

TEST(JsonValue, ReadWriteRoundTrips) {
    for (const char* text : {R"({"a":[1,2.5,-3e-7,"x\u0001y"],"b":{"c":null,"d":true},"e":"é😀"})",
                             R"([[],{},[{}],"",0,-0,1E+2])"}) {
        json::Value v = parse_ok(text);
        json::Value again = parse_ok(json::write(v));
        // Reading, writing and reading again must lose nothing, including member order, which
        // equality takes into account.
        EXPECT_EQ(v, again) << text;
        // Stricter than the equality above, which passes over spelling: `1E+2` must still be
        // written as `1E+2` the second time.
        EXPECT_EQ(json::write(again), json::write(v));
    }
}

TEST(JsonValue, OrderedMapInsertAndSortedCopies) {
    // Starts out as null; the first `insert` makes it an object.
    json::Value body;
    body.insert("symbol", "BTCUSDT");
    body.insert("category", "linear");
    body.insert("Z", 1);
    // Replaces the value of the key already there instead of adding a duplicate, unlike `push` and
    // the parser, which keep both.
    body.insert("category", "spot");
    // The order is by byte, so the capital `Z` comes before the lower-case keys though it was
    // inserted last.
    EXPECT_EQ(json::write(body), R"({"Z":1,"category":"spot","symbol":"BTCUSDT"})");

    json::Value read = parse_ok(R"({"b":1,"a":{"y":1,"x":2},"b":3})");
    // Sorting goes down into nested objects and leaves one member per key, the last: of `"b":1`
    // and `"b":3` the 3 remains.
    EXPECT_EQ(json::write(json::sorted(read)), R"({"a":{"x":2,"y":1},"b":3})");
}

TEST(JsonValue, AssigningAPartOfAValueToItself) {
    json::Value v = parse_ok(R"([{"a":["x"]},2])");
    // The source is owned by the value being assigned to. The assignment has to take the part out
    // before it lets go of the old content, or it would read freed memory.
    v = std::move(v.elements()[0]);
    EXPECT_EQ(json::write(v), R"({"a":["x"]})");
    // The same with a copy, from a member of an object; the next assignment copies out of an
    // array, and replaces it by a string.
    v = v.members()[0].value;
    EXPECT_EQ(json::write(v), R"(["x"])");
    v = v.elements()[0];
    EXPECT_EQ(v.string(), "x");
}

TEST(JsonValue, EqualityComparesNumbersByValueWithinIntegerOrFloat) {
    // The spelling differs but the value is the same, and both are floats. `1` and `1.0` further
    // down are unequal because one is an integer and the other isn't.
    EXPECT_EQ(parse_ok("1.0"), parse_ok("1.00"));
    EXPECT_EQ(parse_ok("100"), json::Value(100));
    EXPECT_NE(parse_ok("1"), parse_ok("1.0"));
    // Objects are compared member by member in order, so the same members in another order make
    // another value. Compare `sorted` copies where order shouldn't count.
    EXPECT_NE(parse_ok(R"({"a":1,"b":2})"), parse_ok(R"({"b":2,"a":1})"));
}

TEST(JsonValue, GarbledInputNeverCrashes) {
    const std::string doc =
        R"({"list":[{"start_time":"1700000000000","open":"42000.5","v":-1.5e-3,"ok":true,"n":null},)"
        R"("\ud83d\ude00\u00e9\n",[[[]]],{"":{}}],"é":0})";
    // If the document itself were malformed, the prefix check below would pass without showing
    // anything.
    ASSERT_TRUE(json::parse(doc).has_value());
    // The outermost brace closes with the last byte, so no shorter prefix can be a complete
    // document.
    for (std::size_t n = 0; n < doc.size(); ++n) EXPECT_FALSE(json::parse(doc.substr(0, n)).has_value()) << n;
    std::mt19937 rng(99);
    const std::string alphabet = "{}[]\",:\\/ue0-1.E+tfnl \x01\xff\xc3";
    for (int round = 0; round < 20000; ++round) {
        std::string garbled = doc;
        // One to four edits, each overwriting, erasing or inserting a byte. Few enough that many
        // texts stay nearly well formed and get past the first bytes of the parser.
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < edits; ++k) {
            const std::size_t at = rng() % garbled.size();
            switch (rng() % 3) {
                case 0: garbled[at] = alphabet[rng() % alphabet.size()]; break;
                case 1: garbled.erase(at, 1); break;
                default: garbled.insert(at, 1, alphabet[rng() % alphabet.size()]);
            }
        }
        auto v = json::parse(garbled);
        // Some garbled texts are still valid JSON. For those the written form must parse again;
        // for the rest it is enough that the error has a message, as there is no reference here to
        // say which one is right.
        if (v) EXPECT_TRUE(json::parse(json::write(*v)).has_value());
        else EXPECT_FALSE(v.error().message().empty());
    }
}
