#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvane/datasource/row_list.hpp"

namespace {

using korvane::datasource::RowList;
using Row = RowList::Row;

std::vector<Row> sample_rows() {
    base::text::FieldRowBuilder builder;
    std::vector<Row> rows;
    auto add = [&](std::vector<std::pair<std::string, std::string>> fields) {
        for (const auto& [name, value] : fields) builder.add(name, value);
        rows.push_back(builder.finish());
    };
    add({{"start_time", "1735689540000"}, {"close", "94123.5"}, {"volume", "12.182"}});
    add({{"start_time", "1735689600000"}, {"close", ""}, {"volume", "0"}});
    add({});
    add({{"note", std::string(300, 'x')}, {"nul", std::string("a\0b", 3)}, {"utf8", "\xc3\xa9t\xc3\xa9"}});
    add({{"start_time", "1"}, {"close", "2"}, {"volume", "3"}});
    // Texts of number characters, odd and even lengths, and near misses of them.
    add({{"start_time", "-1.5e+10E7"}, {"close", "0.000"}, {"volume", "12 "}});
    add({{"start_time", "0123456789.-+eE"}, {"close", "1,5"}, {"volume", "1.5f"}});
    return rows;
}

TEST(RowList, GivesBackEveryRowAsItWasKept) {
    const std::vector<Row> rows = sample_rows();
    RowList list;
    list.append(sample_rows());
    ASSERT_EQ(list.size(), rows.size());
    Row reused;
    // Read in an order that moves the reused row between names lists of other sizes.
    for (std::size_t i : {0, 3, 2, 1, 4, 5, 6, 0}) {
        list.read(i, reused);
        EXPECT_EQ(reused, rows[i]) << i;
        EXPECT_EQ(reused.size(), rows[i].size()) << i;
        for (std::size_t field = 0; field < rows[i].size(); ++field) {
            EXPECT_EQ(reused.name(field), rows[i].name(field)) << i;
            EXPECT_EQ(reused.value(field), rows[i].value(field)) << i;
        }
        EXPECT_EQ(list.at(i), rows[i]) << i;
    }
    std::string value;
    ASSERT_TRUE(list.find(3, "nul", value));
    EXPECT_EQ(value, std::string("a\0b", 3));
    ASSERT_TRUE(list.find(1, "close", value));
    EXPECT_EQ(value, "");
    EXPECT_FALSE(list.find(1, "end_time", value));
    EXPECT_FALSE(list.find(2, "close", value));
}

TEST(RowList, EqualNamesAreKeptOnceAndRowsCopyBetweenLists) {
    RowList first;
    for (int page = 0; page < 3; ++page) first.append(sample_rows());  // each page its own names
    ASSERT_EQ(first.size(), 21u);
    EXPECT_EQ(first.at(0).names(), first.at(14).names());
    EXPECT_EQ(first.at(0).names(), first.at(7).names());

    RowList second;
    for (std::size_t i = first.size(); i-- > 0;) second.push_back_from(first, i);
    ASSERT_EQ(second.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(second.at(i), first.at(first.size() - 1 - i)) << i;
}

TEST(RowList, RowsBeyondOneBlockStayWhereTheyWere) {
    RowList list;
    const std::string big(3u << 20, 'y');  // larger than a block
    std::vector<Row> rows;
    for (int i = 0; i < 70'000; ++i) rows.push_back(Row{{"n", std::to_string(i)}});
    rows.push_back(Row{{"big", big}});
    rows.push_back(Row{{"n", "last"}});
    list.append(rows);
    ASSERT_EQ(list.size(), rows.size());
    for (std::size_t i : {std::size_t(0), std::size_t(32'767), std::size_t(32'768), std::size_t(69'999), rows.size() - 2,
                          rows.size() - 1})
        EXPECT_EQ(list.at(i), rows[i]) << i;
}

}  // namespace
