// Debug renderings: records, options, lists, maps, quoted strings, floats, one line and pretty.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/text/debug.hpp"

namespace text = base::text;

namespace demo {

struct Level {
    double price;
    double size;
    std::string debug(bool pretty) const {
        return text::DebugTuple("Level", pretty).field(price).field(size).finish();
    }
};

struct Book {
    std::string symbol;
    std::vector<Level> bids;
    std::optional<long> seq;
};
std::string debug_string(const Book& b, bool pretty) {
    return text::DebugStruct("Book", pretty).field("symbol", b.symbol).field("bids", b.bids).field("seq", b.seq).finish();
}

enum class Side { Buy };
std::string debug_string(Side) { return "Buy"; }

struct Tag {
    std::string name;
    std::string debug() const;
};
KV_DEBUG_FIELDS_ONE_LINE(Tag, name)

struct Quote {
    std::string symbol;
    std::optional<double> bid_price;
    std::vector<Tag> tags;
    std::string debug(bool pretty = false) const;
};
// Names spread over lines and oddly spaced still come out as written in the struct.
KV_DEBUG_FIELDS(Quote, symbol,bid_price ,
                tags)

}  // namespace demo

TEST(TextDebug, ScalarsAndContainers) {
    EXPECT_EQ(text::debug(true), "true");
    EXPECT_EQ(text::debug(-42), "-42");
    EXPECT_EQ(text::debug(100.0), "100.0");
    EXPECT_EQ(text::debug(1e16), "1e16");
    EXPECT_EQ(text::debug(0.1f), "0.1");
    EXPECT_EQ(text::debug(std::string("a\"b\\c\n\t\r")), R"("a\"b\\c\n\t\r")");
    EXPECT_EQ(text::debug(std::string("x\0y\x1b\x7f", 5)), R"("x\0y\u{1b}\u{7f}")");
    EXPECT_EQ(text::debug(std::string("é'€")), "\"é'€\"");
    // combining marks, format characters, private use, unassigned and spaces other than the
    // blank are escaped; printable characters, emoji included, are not
    EXPECT_EQ(text::debug(std::string("e\u0301|\u200d|\ue000|\u0378|\u00a0|\u3000|\U0001F600| ")),
              R"("e\u{301}|\u{200d}|\u{e000}|\u{378}|\u{a0}|\u{3000}|)" "\U0001F600" R"(| ")");
    EXPECT_EQ(text::debug(std::optional<int>()), "None");
    EXPECT_EQ(text::debug(std::optional<std::string>("x")), R"(Some("x"))");
    EXPECT_EQ(text::debug(std::vector<int>{}), "[]");
    EXPECT_EQ(text::debug(std::vector<double>{1, 0.5}), "[1.0, 0.5]");
    EXPECT_EQ(text::debug(std::map<std::string, int>{{"a", 1}, {"b", 2}}), R"({"a": 1, "b": 2})");
    EXPECT_EQ(text::debug(demo::Side::Buy), "Buy");
    EXPECT_EQ(text::DebugStruct("Empty").finish(), "Empty");
}

TEST(TextDebug, RecordsOnOneLineAndPretty) {
    demo::Book book{"BTCUSDT", {{65000.5, 0.25}, {1, 2}}, 7};
    EXPECT_EQ(text::debug(book),
              R"(Book { symbol: "BTCUSDT", bids: [Level(65000.5, 0.25), Level(1.0, 2.0)], seq: Some(7) })");
    EXPECT_EQ(text::debug(book, true),
              "Book {\n"
              "    symbol: \"BTCUSDT\",\n"
              "    bids: [\n"
              "        Level(\n"
              "            65000.5,\n"
              "            0.25,\n"
              "        ),\n"
              "        Level(\n"
              "            1.0,\n"
              "            2.0,\n"
              "        ),\n"
              "    ],\n"
              "    seq: Some(\n"
              "        7,\n"
              "    ),\n"
              "}");
    demo::Book empty{"", {}, std::nullopt};
    EXPECT_EQ(text::debug(empty, true), "Book {\n    symbol: \"\",\n    bids: [],\n    seq: None,\n}");
}

TEST(TextDebug, RecordsFromTheirMemberList) {
    const demo::Quote quote{"ETHUSDT", 1.5, {{"a"}, {"b"}}};
    EXPECT_EQ(quote.debug(), R"(Quote { symbol: "ETHUSDT", bid_price: Some(1.5), tags: [Tag { name: "a" }, Tag { name: "b" }] })");
    // The flagless member stays on one line inside a pretty rendering.
    EXPECT_EQ(text::debug(quote, true),
              "Quote {\n"
              "    symbol: \"ETHUSDT\",\n"
              "    bid_price: Some(\n"
              "        1.5,\n"
              "    ),\n"
              "    tags: [\n"
              "        Tag { name: \"a\" },\n"
              "        Tag { name: \"b\" },\n"
              "    ],\n"
              "}");
    EXPECT_EQ(demo::Tag{}.debug(), R"(Tag { name: "" })");
}
