// The pull reader: it must accept exactly the texts `parse` accepts, give the same values and fail
// with the same messages and positions, while handing out strings and numbers as views.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include <fmt/format.h>

#include "base/defect.hpp"
#include "base/json/json.hpp"
#include "base/json/reader.hpp"

namespace json = base::json;

namespace {

// Builds the value the reader walks through, step by step.
bool build(json::Reader& in, json::Value& out) {
    // An empty peek means no value can start here, or the reader has already failed. The false
    // goes up through the recursive calls, and `read_whole` then takes the error from the reader
    // itself, so nothing is recorded here.
    const auto kind = in.peek();
    if (!kind) return false;
    std::string_view text;
    std::string scratch;
    bool flag = false;
    switch (*kind) {
        case json::Kind::Null:
            out = json::Value();
            return in.read_null();
        case json::Kind::Bool:
            if (!in.read_bool(flag)) return false;
            out = json::Value(flag);
            return true;
        case json::Kind::Number:
            if (!in.read_number(text, flag)) return false;
            out = json::Value::number_from_text(text);
            // The reader's own verdict on whether the number is an integer must match the one
            // `Value` draws from the same text. A mismatch returns false while the reader is still
            // ok, which `read_whole` reports as a failure.
            return out.is_integer() == flag;
        case json::Kind::String:
            if (!in.read_string(text, scratch)) return false;
            // `text` may be a view of `scratch`, which lives only as long as this call, so the
            // value is built before returning.
            out = json::Value(text);
            return true;
        case json::Kind::Array:
            if (!in.enter_array()) return false;
            out = json::Value::array();
            // `next_element` gives false both at the closing bracket and on an error. The loop
            // can't tell them apart, so `in.ok()` after it decides whether the array was read to
            // its end.
            while (in.next_element()) {
                json::Value element;
                if (!build(in, element)) return false;
                out.push_back(std::move(element));
            }
            return in.ok();
        case json::Kind::Object:
            if (!in.enter_object()) return false;
            out = json::Value::object();
            while (in.next_key(text)) {
                // The key is copied before the value is built: a nested object pulls further keys
                // from the same reader, and this one must outlast them to be pushed with its
                // value.
                std::string key(text);
                json::Value value;
                if (!build(in, value)) return false;
                out.push(std::move(key), std::move(value));
            }
            return in.ok();
    }
    // Not reached for the six kinds above, since their cases all return.
    return false;
}

base::Result<json::Value, json::Error> read_whole(std::string_view text) {
    json::Reader in(text);
    json::Value value;
    // `finish` runs only after a value was read in full, so an error inside the value isn't
    // followed by a second check. For `[1] x`, `build` succeeds and `finish` is what fails, on the
    // `x`.
    if (!build(in, value) || !in.finish()) {
        // Catches a false from `build` that no reader error explains, such as a disagreement over
        // integers; `in.error()` would then have nothing to tell.
        EXPECT_FALSE(in.ok()) << text;
        return base::fail(in.error());
    }
    return value;
}

base::Result<base::Unit, json::Error> skip_whole(std::string_view text) {
    json::Reader in(text);
    // Same order as in `read_whole`, but no value is built: this shows that skipping checks a text
    // as strictly as reading it does.
    if (!in.skip_value() || !in.finish()) return base::fail(in.error());
    return base::Unit{};
}

// Both ways of pulling `text` end as `parse` does: the same value, or the same error.
void expect_as_parse(std::string_view text) {
    // `parse` is the yardstick; the two pulled results are only ever compared with it.
    const auto parsed = json::parse(text);
    const auto pulled = read_whole(text);
    const auto skipped = skip_whole(text);
    // These two must be fatal: the lines below dereference `*pulled` or call `error()` on the
    // strength of `parsed` alone. A failure leaves this function only, so a caller that loops has
    // to ask `HasFatalFailure` itself.
    ASSERT_EQ(pulled.has_value(), parsed.has_value()) << text;
    ASSERT_EQ(skipped.has_value(), parsed.has_value()) << text;
    if (parsed) {
        // The written texts are compared rather than the values, because equality takes `1.0` and
        // `1.00` as the same number while `write` keeps the spelling. A skipped value has nothing
        // to compare beyond its success.
        EXPECT_EQ(json::write(*pulled), json::write(*parsed)) << text;
    } else {
        EXPECT_EQ(pulled.error().to_string(), parsed.error().to_string()) << text;
        EXPECT_EQ(skipped.error().to_string(), parsed.error().to_string()) << text;
    }
}

// Holds all six kinds, nested empty containers, an empty key, a surrogate pair, and the key `a"b`
// twice. The last test cuts and garbles it, so a change here changes what that test covers.
const std::string sample =
    R"({"list":[{"start_time":"1700000000000","open":"42000.5","v":-1.5e-3,"ok":true,"n":null},)"
    R"("\ud83d\ude00\u00e9\n",[[[]]],{"":{}}],"é":0, "a\"b": [false, 0, -0.0, 1E+2, "x"], "a\"b": 7})";

}  // namespace

TEST(JsonReader, AcceptsAndRejectsAsParseDoes) {
    // The nesting limit is tried from both sides: 127 open arrays are accepted and 128 are
    // refused. The text with 200 goes well past the limit and has a value at its core.
    const std::string texts[] = {
        sample, "null", " true ", "false", "0", "-12.50e-3", "\"\"", "[]", "{}", " [ 1 , [ ] , { } ] ",
        "{\"a\":1,\"a\":2}", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"", "\"\\/\\b\\f\\n\\r\\t\\\\\\\"\"",
        std::string(127, '[') + std::string(127, ']'),
        // malformed
        "", "   ", "nul", "nulx", "True", "tru", "fals", "[1,]", R"({"a":1,})", "[1 2]", R"({"a" 1})",
        R"({"a":1 "b":2})", "{1:2}", "[", "{", R"({"a")", R"({"a":)", R"({"a":1)", R"("abc)", R"("a\x")",
        R"("\u12G4")", R"("\u12)", R"("\udc00")", R"("\ud800")", R"("\ud800\u0041")", "\"a\x01\"", "\"a\nb\"",
        "\"\xff\"", "\"\xc3\"", "\"\xed\xa0\x80\"", "\"\xc0\xaf\"", "01", "-", "-x", "1.", "1.e5", "1e", "1e+x",
        "1e400", "+1", ".5", "[1] x", "{} {}", "\n\n  x", "[\n1,\n]", "[,1]", "{,}", R"({"a":1,,"b":2})",
        "[1]]", "{\"\xff\":1}", std::string(128, '[') + std::string(128, ']'),
        std::string(200, '[') + "1" + std::string(200, ']'),
    };
    for (const std::string& text : texts) expect_as_parse(text);
}

TEST(JsonReader, StringsAreViewsOfTheTextUnlessEscaped) {
    const struct {
        std::string text;
        std::string value;
        bool in_text;  // a view of the text itself, not of the scratch buffer
    } cases[] = {
        {R"("plain ascii")", "plain ascii", true},
        {"\"caf\xc3\xa9 \xe2\x82\xac\"", "caf\xc3\xa9 \xe2\x82\xac", true},
        {R"("")", "", true},
        {R"("a\nb\u00e9\ud83d\ude00\"\\\/z")", "a\nb\xc3\xa9\xf0\x9f\x98\x80\"\\/z", false},
        {R"("\u0041")", "A", false},
    };
    for (const auto& c : cases) {
        json::Reader in(c.text);
        // Starts with old content, so that a decoded string appended to the buffer instead of
        // replacing it would show up as a wrong value.
        std::string scratch = "left over";
        std::string_view value;
        ASSERT_TRUE(in.read_string(value, scratch)) << c.text;
        EXPECT_TRUE(in.finish());
        EXPECT_EQ(value, c.value) << c.text;
        // Compares addresses, not characters: a view of the text starts within the buffer of
        // `c.text`, a decoded string outside it. Even the empty string `""` must point into its
        // two-byte text.
        const bool in_text = value.data() >= c.text.data() && value.data() <= c.text.data() + c.text.size();
        EXPECT_EQ(in_text, c.in_text) << c.text;
    }

    // Keys: an escaped key is decoded; a key stays valid while the member's value is skipped.
    const std::string object = R"({"\u006bey": {"x\ty": [1, "\u0062"]}, "k": "v"})";
    json::Reader in(object);
    std::string_view key;
    ASSERT_TRUE(in.enter_object());
    ASSERT_TRUE(in.next_key(key));
    ASSERT_TRUE(in.skip_value());
    EXPECT_EQ(key, "key");
    ASSERT_TRUE(in.next_key(key));
    EXPECT_EQ(key, "k");
    std::string scratch;
    std::string_view value;
    ASSERT_TRUE(in.read_string(value, scratch));
    EXPECT_EQ(value, "v");
    // False here means the closing brace, not an error; the `ok` check that follows tells the two
    // apart.
    EXPECT_FALSE(in.next_key(key));
    EXPECT_TRUE(in.ok());
    EXPECT_TRUE(in.finish());
}

// Strings are scanned many bytes at a time: a byte that ends the plain run must be found at any
// place in such a block, and the text may end anywhere.
TEST(JsonReader, SpecialBytesAnywhereInLongStrings) {
    const struct {
        std::string raw;
        std::string decoded;  // empty: an error one byte after it
        const char* error;
    } specials[] = {
        {"\\n", "\n", nullptr},
        {"\\u00e9", "\xc3\xa9", nullptr},
        {"\xc3\xa9", "\xc3\xa9", nullptr},
        {"\x7f", "\x7f", nullptr},
        {"~", "~", nullptr},
        {"\x01", "", "control character (\\u0000-\\u001F) found while parsing a string"},
        {"\x1f", "", "control character (\\u0000-\\u001F) found while parsing a string"},
        {"\xff", "", "invalid unicode code point"},
    };
    // Lengths 0 to 39, with the special bytes at each place from the first to just past the last
    // plain one, so they fall at the start, inside and at the end of a block, and in the rest
    // after it.
    for (std::size_t length = 0; length < 40; ++length) {
        for (std::size_t at = 0; at <= length; ++at) {
            const std::string before(at, 'a'), after(length - at, 'b');
            for (const auto& special : specials) {
                const std::string text = "\"" + before + special.raw + after + "\"";
                json::Reader in(text);
                std::string scratch;
                std::string_view value;
                if (special.error == nullptr) {
                    ASSERT_TRUE(in.read_string(value, scratch)) << text;
                    EXPECT_EQ(value, before + special.decoded + after);
                    EXPECT_TRUE(in.finish());
                } else {
                    ASSERT_FALSE(in.read_string(value, scratch)) << text;
                    // The opening quote is column 1 and the plain bytes fill columns 2 to at + 1,
                    // so the bad byte is at column at + 2. With at = 0, `"\x01"` fails at column
                    // 2.
                    EXPECT_EQ(in.error().to_string(), fmt::format("{} at line 1 column {}", special.error, at + 2));
                }
            }
            // A quote ends the string there; the text may also end inside the string.
            const std::string quoted = "\"" + before + "\"" + after;
            json::Reader in(quoted);
            std::string scratch;
            std::string_view value;
            ASSERT_TRUE(in.read_string(value, scratch));
            EXPECT_EQ(value, before);
            // One opening quote, `at` plain bytes and one closing quote have been consumed; the
            // bytes of `after` must be left untouched, even if they were scanned in the same
            // block.
            EXPECT_EQ(in.offset(), at + 2);
            const std::string unterminated = "\"" + before;
            json::Reader cut(unterminated);
            EXPECT_FALSE(cut.read_string(value, scratch));
            // The column is that of the last byte there is: the quote plus `at` plain bytes. With
            // at = 0 the text is a lone quote and the column is 1.
            EXPECT_EQ(cut.error().to_string(), fmt::format("EOF while parsing a string at line 1 column {}", at + 1));
        }
    }
}

TEST(JsonUtf8, WellFormedTextAndEveryBadByteFoundAnywhere) {
    const struct {
        std::string sequence;
        bool valid;
    } cases[] = {
        {"", true}, {"\x7f", true}, {"\xc3\xa9", true}, {"\xe2\x82\xac", true}, {"\xf0\x9f\x98\x80", true},
        {"\xf4\x8f\xbf\xbf", true}, {"\xef\xbb\xbf", true},
        {"\xff", false}, {"\x80", false}, {"\xc3", false}, {"\xc0\xaf", false}, {"\xc1\xbf", false},
        {"\xe0\x80\xaf", false}, {"\xed\xa0\x80", false}, {"\xe2\x82", false}, {"\xf0\x8f\xbf\xbf", false},
        {"\xf4\x90\x80\x80", false}, {"\xf5\x80\x80\x80", false}, {"\xc3\x28", false},
    };
    for (const auto& c : cases) {
        // Before, inside and after runs of ASCII long enough to be read in blocks.
        for (std::size_t at = 0; at <= 40; ++at) {
            // The text around the sequence is plain ASCII, so the sequence alone decides the
            // verdict. A cut sequence such as `\xc3` stays bad wherever it lands, because neither
            // an `a` nor the end of the text can continue it.
            std::string text(40, 'a');
            text.insert(at, c.sequence);
            EXPECT_EQ(json::is_utf8(text), c.valid) << at << " " << testing::PrintToString(c.sequence);
            // Whatever the readers take inside a string.
            EXPECT_EQ(json::parse("\"" + text + "\"").has_value(), c.valid) << at;
        }
    }
}

TEST(JsonReader, NumbersComeAsWritten) {
    const std::string text = "[0, -0, 1.50, 2E+3, -1.5e-3, 12345678901234567890123, 1e400]";
    // `integral` is about the form, not the size: the 23-digit number counts as integral though no
    // 64-bit type holds it, while `2E+3` doesn't, although its value is whole.
    const struct {
        std::string_view text;
        bool integral;
    } expected[] = {{"0", true}, {"-0", true}, {"1.50", false}, {"2E+3", false}, {"-1.5e-3", false},
                    {"12345678901234567890123", true}};
    json::Reader in(text);
    ASSERT_TRUE(in.enter_array());
    for (const auto& e : expected) {
        ASSERT_TRUE(in.next_element());
        ASSERT_EQ(in.peek(), json::Kind::Number);
        std::string_view number;
        // Preset to the wrong answer, so a reader that leaves the flag unwritten fails the check.
        bool integral = !e.integral;
        ASSERT_TRUE(in.read_number(number, integral));
        EXPECT_EQ(number, e.text);
        EXPECT_EQ(integral, e.integral) << e.text;
    }
    // The element is there and the comma before it is fine, so this step succeeds; only reading
    // the number finds that 1e400 is beyond the range of a double. Column 59 is the last character
    // of that number.
    ASSERT_TRUE(in.next_element());
    std::string_view number;
    bool integral = false;
    EXPECT_FALSE(in.read_number(number, integral));
    EXPECT_EQ(in.error().to_string(), "number out of range at line 1 column 59");
    // A failed reader stays failed.
    EXPECT_FALSE(in.next_element());
    EXPECT_FALSE(in.peek().has_value());
    EXPECT_FALSE(in.ok());
}

TEST(JsonReader, ReadingAnotherKindThanTheOneThereIsADefect) {
    const std::string text = R"([1, "a", {}])";
    json::Reader in(text);
    std::string scratch;
    std::string_view view;
    bool flag = false;
    // A wrong call throws and must leave the reader where it was: after this one the array can
    // still be entered, and after the three throws below the number 1 can still be read.
    EXPECT_THROW(in.enter_object(), base::Defect);
    ASSERT_TRUE(in.enter_array());
    ASSERT_TRUE(in.next_element());
    EXPECT_THROW(in.read_string(view, scratch), base::Defect);
    EXPECT_THROW(in.read_bool(flag), base::Defect);
    // The reader stands in an array, where there are no keys to ask for.
    EXPECT_THROW(in.next_key(view), base::Defect);
    ASSERT_TRUE(in.read_number(view, flag));
    ASSERT_TRUE(in.next_element());
    EXPECT_THROW(in.read_null(), base::Defect);
    EXPECT_THROW(in.enter_array(), base::Defect);
}

TEST(JsonReader, GarbledInputEndsAsParseDoes) {
    // The prefixes run from the empty text to the sample without its last byte.
    for (std::size_t n = 0; n < sample.size(); ++n) expect_as_parse(sample.substr(0, n));
    // The seed is fixed and the numbers are reduced with `%`, not through a library distribution,
    // whose results differ between standard libraries. The same texts therefore come up in each
    // run and a failure can be repeated.
    std::mt19937 rng(7);
    const std::string alphabet = "{}[]\",:\\/ue0-1.E+tfnl \x01\xff\xc3";
    for (int round = 0; round < 20000; ++round) {
        std::string garbled = sample;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < edits; ++k) {
            // The modulus can't be zero: at most four edits are made, each removing one byte at
            // most, and the sample is far longer than that.
            const std::size_t at = rng() % garbled.size();
            switch (rng() % 3) {
                case 0: garbled[at] = alphabet[rng() % alphabet.size()]; break;
                case 1: garbled.erase(at, 1); break;
                default: garbled.insert(at, 1, alphabet[rng() % alphabet.size()]);
            }
        }
        expect_as_parse(garbled);
        // An ASSERT inside `expect_as_parse` ends only that call; without this check the remaining
        // rounds would run on and bury the first failure.
        if (HasFatalFailure()) return;
    }
}
