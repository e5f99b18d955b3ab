// Typed reads keep of a text only the members their records read: the value they read and every
// failure (its message and position) are those of a read of the whole text.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "base/text/number.hpp"

namespace json = base::json;

namespace {

struct Leg {
    int n = 0;
    std::string s;
    bool operator==(const Leg&) const = default;
};

// Brings together the field types whose kept members have to be worked out differently: a nested
// record that may be absent, a list of records, a map with free keys, and a number read by a
// function of its own.
struct Book {
    std::string id;
    std::optional<Leg> first;
    std::vector<Leg> legs;
    std::map<std::string, int> tags;
    double price = 0;
    bool operator==(const Book&) const = default;
};

/// A record that holds records of its own type.
struct Node {
    int v = 0;
    std::vector<Node> kids;
    bool operator==(const Node&) const = default;
};

/// A record whose codec reads a member no field names.
struct Tagged {
    std::string id;
    bool flagged = false;
    bool operator==(const Tagged&) const = default;
};

struct Closed {
    int a = 0;
    bool operator==(const Closed&) const = default;
};

// Takes `"1.5"` but refuses both the bare number `2` and a string that is no number; the two
// refusals end in the same error. That error carries no position, which has to be added by whoever
// knows the text.
base::Result<double, json::Error> price_text(const json::Value& v) {
    if (v.is_string())
        if (auto price = base::text::parse_f64(v.string())) return *price;
    return base::fail(json::Error("price must be the text of a number"));
}

}  // namespace

template <>
struct base::json::Codec<Leg> : base::json::RecordCodec<Leg> {
    static constexpr std::string_view name = "Leg";
    // With `s` defaulted, `{"n":1}` is a complete Leg; `n` has no such fallback.
    static constexpr auto fields = std::make_tuple(json::field("n", &Leg::n), json::field("s", &Leg::s).defaulted());
};

template <>
struct base::json::Codec<Book> : base::json::RecordCodec<Book> {
    static constexpr std::string_view name = "Book";
    // `id` may also come as `i`, so a shape made from these fields has to keep members under
    // either name. `first` and `tags` may be left out, and `price` goes through `price_text`.
    static constexpr auto fields = std::make_tuple(
        json::field("id", &Book::id).alias("i"), json::field("first", &Book::first), json::field("legs", &Book::legs),
        json::field("tags", &Book::tags).defaulted(), json::field("price", &Book::price).read_with(&price_text));
};

template <>
struct base::json::Codec<Node> : base::json::RecordCodec<Node> {
    // `kids` leads back to this same codec, so the description of what to keep has to refer to
    // itself; spelling it out level by level would never end.
    static constexpr std::string_view name = "Node";
    static constexpr auto fields = std::make_tuple(json::field("v", &Node::v), json::field("kids", &Node::kids).defaulted());
};

template <>
struct base::json::Codec<Tagged> : base::json::RecordCodec<Tagged> {
    static constexpr std::string_view name = "Tagged";
    static constexpr auto fields = std::make_tuple(json::field("id", &Tagged::id));
    // Lets the field table read `id`, then looks for `flag`, which the table doesn't list. If the
    // text had been cut down to the listed members, `find` would give null and `flagged` would be
    // wrong without any error.
    static base::Result<Tagged, json::Error> read(const json::Value& v) {
        auto out = RecordCodec<Tagged>::read(v);
        // Presence alone counts, not the value: `"flag":0` sets it to true as well.
        if (out) out->flagged = v.find("flag") != nullptr;
        return out;
    }
};

template <>
struct base::json::Codec<Closed> : base::json::RecordCodec<Closed> {
    static constexpr std::string_view name = "Closed";
    // To refuse an unknown member the read must see it, so nothing may be dropped beforehand; the
    // last test checks that this type has no shape.
    static constexpr bool deny_unknown_fields = true;
    static constexpr auto fields = std::make_tuple(json::field("a", &Closed::a));
};

namespace {

/// The read of the whole text: every member kept.
template <class T>
base::Result<T, json::Error> read_whole(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return base::fail(std::move(parsed).error());
    auto read = json::read<T>(*parsed);
    // `json::read` works on the parsed value, so its error is given the text afterwards to find
    // its line and column. Without this the messages couldn't match those of `from_str`.
    if (!read) read.error().locate(text);
    return read;
}

template <class T>
void expect_as_whole(const std::string& text) {
    // The typed read under test; `whole` is the yardstick, made from the same text with nothing
    // dropped.
    const auto kept = json::from_str<T>(text);
    const auto whole = read_whole<T>(text);
    ASSERT_EQ(kept.has_value(), whole.has_value()) << text;
    if (kept) EXPECT_EQ(*kept, *whole) << text;
    else EXPECT_EQ(kept.error().to_string(), whole.error().to_string()) << text;
}

/// `text`, each of its prefixes, and each of its bytes replaced by each of `bytes`.
std::vector<std::string> damaged(const std::string& text) {
    // The literal has 13 characters; the explicit length of 14 also takes in its closing zero
    // byte, so NUL is one of the replacements. Building the string without the length would lose
    // it.
    static const std::string bytes = std::string("\"\\,:{}[]x1 \x01\xff", 14);
    // For a text of L bytes this gives 1 + L + 14 * L texts, so 151 for ten bytes. Keep the inputs
    // short, since each text is read twice by the caller.
    std::vector<std::string> out{text};
    for (std::size_t n = 0; n < text.size(); ++n) out.push_back(text.substr(0, n));
    for (std::size_t at = 0; at < text.size(); ++at)
        for (char byte : bytes) {
            std::string changed = text;
            changed[at] = byte;
            out.push_back(std::move(changed));
        }
    return out;
}

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST(JsonShape, AReadOfTheKeptMembersEqualsTheReadOfTheWholeText) {
    const std::string books[] = {
        R"({"id":"b","junk":{"a":[1,2,{"b":"\u00e9\n"}]},"legs":[{"n":1,"x":[true]},{"n":2,"s":"t","y":null}],)"
        R"("price":"1.5","first":{"z":{},"n":3},"tags":{"k":1},"zz":-1.5e3})",
        R"({"i":"b","id":"c","legs":[],"price":"2"})",                // a field met twice, by an alias
        R"({"id":"b","legs":[{"n":1,"n":2}],"price":"2"})",          // a duplicate in a kept member
        R"({"u":1,"u":2,"id":"b","legs":[],"price":"2","first":null})",  // an unknown member twice
        R"({"id":"b","legs":[[4,"four"]],"price":"2","first":[5]})",  // records given as arrays
        R"({"id":"b","legs":{"n":1},"price":2})",                     // kinds the read refuses
        R"({"junk":"\ud83d\ude00","id":"\u0062","legs":[],"price":"3"})",
        R"([1,2])",
    };
    for (const auto& book : books)
        for (const auto& text : damaged(book)) expect_as_whole<Book>(text);
    // Unlisted members appear at all three depths, once before the first listed one, so dropping
    // them has to work through the recursion and in any order.
    for (const auto& text : damaged(R"({"v":1,"w":[0],"kids":[{"v":2,"kids":[{"v":3,"q":{}}]},{"w":"x","v":4}]})"))
        expect_as_whole<Node>(text);
    for (const auto& text : damaged(R"({"id":"t","flag":[1,{"x":2}],"other":3})")) expect_as_whole<Tagged>(text);
    for (const auto& text : damaged(R"({"a":1,"b":[2]})")) expect_as_whole<Closed>(text);
    // Here the records sit inside a list, and on the next line in an optional, so the outermost
    // type isn't itself a record.
    for (const auto& text : damaged(R"([{"n":1,"q":2},{"s":"x","n":2}])")) expect_as_whole<std::vector<Leg>>(text);
    for (const auto& text : damaged(R"({"n":1,"q":2})")) expect_as_whole<std::optional<Leg>>(text);
}

TEST(JsonShape, AnUnreadMemberIsCheckedAsAKeptOneIs) {
    // Apart from `junk`, or the trailing `x` in the last text, these are good Books. The two
    // depths straddle the limit: 126 arrays inside the object make 127 levels and pass, 127 make
    // 128 and fail.
    const std::string cases[] = {
        R"({"id":"b","junk":"\x","legs":[],"price":"1"})",
        R"({"id":"b","junk":"a)" "\xc3\x28" R"(","legs":[],"price":"1"})",
        R"({"id":"b","junk":[1,],"legs":[],"price":"1"})",
        R"({"id":"b","junk":01,"legs":[],"price":"1"})",
        R"({"id":"b","junk":{"a" 1},"legs":[],"price":"1"})",
        R"({"id":"b","junk":)" + nested_arrays(126) + R"(,"legs":[],"price":"1"})",
        R"({"id":"b","junk":)" + nested_arrays(127) + R"(,"legs":[],"price":"1"})",
        R"({"id":"b","legs":[],"price":"1"} x)",
    };
    for (const auto& text : cases) {
        expect_as_whole<Book>(text);
        // The whole read fails or passes with it too: the read alone does not decide.
        const auto kept = json::from_str<Book>(text);
        // Both reads in `expect_as_whole` could go wrong alike, so the outcome is also held
        // against a plain `parse`: a member that is dropped may not hide its syntax error.
        EXPECT_EQ(kept.has_value(), json::parse(text).has_value()) << text;
    }
}

TEST(JsonShape, OnlyTheMembersReadAreKept) {
    const std::string text = R"({"a":[1,2],"id":"b","legs":[{"n":1,"x":[true]}],"first":{"s":"y","q":1},"tags":{"k":{"d":1}},)"
                             R"("price":"1","b":{"c":2}})";
    // Only the shape is applied here, without a typed read. That is why `first` may lack its
    // required `n`: missing members are a matter for the read, not for the parser.
    const auto kept = json::parse(text, json::shape_of<Book>());
    ASSERT_TRUE(kept.has_value());
    std::vector<std::string> keys;
    for (const auto& member : kept->members()) keys.push_back(member.key);
    // The order is that of the text, not of the fields; `a` and `b` are gone, one from the front
    // and one from the back.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "legs", "first", "tags", "price"}));
    // `n` stays and `x` goes, so the filter also reaches into the records of a list.
    EXPECT_EQ(kept->find("legs")->elements()[0].size(), 1u);
    EXPECT_EQ(kept->find("first")->size(), 1u);
    EXPECT_EQ(*kept->find("tags"), *json::parse(R"({"k":{"d":1}})"));  // a map is kept whole
    // Offsets count in the full text, so the members dropped before `price` don't shift them.
    // Errors found later can then still be placed correctly.
    EXPECT_EQ(kept->find("price")->begin_offset(), text.find(R"("1")"));
    // Codecs that read more than their fields see the whole object.
    EXPECT_EQ(json::shape_of<Tagged>(), nullptr);
    EXPECT_EQ(json::shape_of<Closed>(), nullptr);
    EXPECT_TRUE(json::from_str<Tagged>(R"({"flag":0,"id":"t"})")->flagged);
}
