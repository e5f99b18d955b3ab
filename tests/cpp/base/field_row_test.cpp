// Rows of named texts: rows built one after another share their list of names while the names
// come in the same order; changing one row never shows in another.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "base/json/field_row.hpp"
#include "base/json/json.hpp"
#include "base/text/debug.hpp"
#include "base/text/field_row.hpp"

namespace {

using base::text::FieldRow;
using base::text::FieldRowBuilder;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Copies the pairs out in row order, so comparing the result checks the order of the names too,
// which FieldRow's own equality ignores.
Fields fields_of(const FieldRow& row) { return Fields(row.begin(), row.end()); }

// Leaves the builder ready for the next row: finish() ends one row, and the names of the next can
// then be matched against it.
FieldRow build(FieldRowBuilder& builder, const Fields& fields) {
    for (const auto& [name, value] : fields) builder.add(name, value);
    return builder.finish();
}

TEST(FieldRow, RowsInTheSameOrderShareTheirNamesAndOthersGetTheirOwn) {
    struct Case {
        const char* what;
        Fields fields;
        // Whether names() gives the very same list as the case just above, so the order of the
        // cases is part of the test.
        bool shares_with_previous;
        Fields expected;
    };
    // The row with "c" twice ends up with the names c, a, as the row before it has, yet gets a
    // list of its own; the plain c, a row after it then shares that new list.
    const std::vector<Case> cases{
        {"first row", {{"a", "1"}, {"b", "2"}}, false, {{"a", "1"}, {"b", "2"}}},
        {"same names", {{"a", "3"}, {"b", "4"}}, true, {{"a", "3"}, {"b", "4"}}},
        {"fewer names", {{"a", "5"}}, false, {{"a", "5"}}},
        {"more names", {{"a", "6"}, {"c", "7"}}, false, {{"a", "6"}, {"c", "7"}}},
        {"other order", {{"c", "8"}, {"a", "9"}}, false, {{"c", "8"}, {"a", "9"}}},
        {"a name twice keeps its place and last value", {{"c", "1"}, {"a", "2"}, {"c", "3"}}, false,
         {{"c", "3"}, {"a", "2"}}},
        {"back to the shared form", {{"c", "4"}, {"a", "5"}}, true, {{"c", "4"}, {"a", "5"}}},
        {"empty row", {}, false, {}},
    };
    FieldRowBuilder builder;
    FieldRow previous;
    for (const Case& c : cases) {
        FieldRow row = build(builder, c.fields);
        EXPECT_EQ(fields_of(row), c.expected) << c.what;
        // The check for a null list comes first, so two rows without names would not count as
        // sharing.
        EXPECT_EQ(row.names() && row.names() == previous.names(), c.shares_with_previous) << c.what;
        previous = row;
    }
}

TEST(FieldRow, LookupsAndChangesStayInTheirRow) {
    FieldRowBuilder builder;
    FieldRow first = build(builder, {{"open", "1"}, {"close", "2"}});
    FieldRow second = build(builder, {{"open", "3"}, {"close", "4"}});
    // Stops the test here if nothing is shared, since the changes below would then prove nothing
    // about the sibling row.
    ASSERT_EQ(first.names(), second.names());

    EXPECT_EQ(*second.find("close"), "4");
    EXPECT_EQ(second.find("volume"), nullptr);
    EXPECT_THROW((void)second.at("volume"), std::out_of_range);

    second.set("close", "5");   // in place
    second.set("volume", "6");  // appended: the row takes its own names
    EXPECT_TRUE(second.erase("open"));
    EXPECT_FALSE(second.erase("open"));
    EXPECT_EQ(fields_of(second), (Fields{{"close", "5"}, {"volume", "6"}}));
    EXPECT_EQ(fields_of(first), (Fields{{"open", "1"}, {"close", "2"}})) << "the sibling row is untouched";
}

TEST(FieldRow, EqualityIgnoresOrderAndDebugShowsNamesSorted) {
    // Built with "b" first, so the debug text below, with "a" first, shows sorting rather than the
    // order of insertion.
    const FieldRow row{{"b", "2"}, {"a", "1"}};
    EXPECT_EQ(row, (FieldRow{{"a", "1"}, {"b", "2"}}));
    EXPECT_NE(row, (FieldRow{{"a", "1"}, {"b", "3"}}));
    EXPECT_NE(row, (FieldRow{{"a", "1"}}));
    EXPECT_EQ(base::text::debug(row), R"({"a": "1", "b": "2"})");
    EXPECT_EQ(base::text::debug(FieldRow{}), "{}");
}

TEST(FieldRow, JsonObjectsOfStrings) {
    // The second "b" replaces the value but keeps the first one's place, and writing keeps that
    // order: b is 3, then a is 2.
    auto value = base::json::parse(R"({"b": "1", "a": "2", "b": "3"})");
    ASSERT_TRUE(value);
    auto row = base::json::read<FieldRow>(*value);
    ASSERT_TRUE(row);
    EXPECT_EQ(fields_of(*row), (Fields{{"b", "3"}, {"a", "2"}}));
    EXPECT_EQ(base::json::write(base::json::to_value(*row)), R"({"b":"3","a":"2"})");

    for (const char* bad : {R"({"a": 1})", R"(["a"])"}) {
        auto refused = base::json::read<FieldRow>(*base::json::parse(bad));
        EXPECT_FALSE(refused) << bad;
    }
}

}  // namespace
