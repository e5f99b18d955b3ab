/*
 * Checks that rows put into a RowList come back equal to what went in, whether read refills a
 * caller's Row or at returns one. sample_rows supplies the mixed batch for the first two tests,
 * which refer to its rows by index. The tests on decimals keep one-field rows and also pass read a
 * vector that receives an optional Decimal for each field. Where a Decimal yields a double, it is
 * compared with what parse_f64 makes of the same text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/text/number.hpp"
#include "korvane/datasource/row_list.hpp"

namespace {

using korvane::datasource::RowList;
using Row = RowList::Row;

// The order matters to the callers: row 1 has an empty close, row 2 has no fields and row 3 holds
// the embedded NUL. Add new rows at the end, and adjust the count of 21 and the page indexes 7 and
// 14 below.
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
    // The length 3 is needed: built from the literal alone, the string would stop at the NUL and
    // hold just "a".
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
    // The list gets a second, equal batch, so the rows compared against stay independent of it.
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
    // A field with an empty value is still found; false is kept for a name the row lacks, as with
    // end_time below, and for the row without fields.
    ASSERT_TRUE(list.find(1, "close", value));
    EXPECT_EQ(value, "");
    EXPECT_FALSE(list.find(1, "end_time", value));
    EXPECT_FALSE(list.find(2, "close", value));
}

TEST(RowList, EqualNamesAreKeptOnceAndRowsCopyBetweenLists) {
    RowList first;
    for (int page = 0; page < 3; ++page) first.append(sample_rows());  // each page its own names
    // Three pages of seven rows, so indexes 0, 7 and 14 are the first row of each page and have
    // the same names.
    ASSERT_EQ(first.size(), 21u);
    EXPECT_EQ(first.at(0).names(), first.at(14).names());
    EXPECT_EQ(first.at(0).names(), first.at(7).names());

    RowList second;
    // The test and the decrement are one expression because i is unsigned: the body sees 20 down
    // to 0, and the loop ends without a wrapped index being used. Row 0 of second is thus row 20
    // of first.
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
    // 32'767 and 32'768 lie on either side of a power of two, 69'999 is the last numbered row, and
    // the final two are the 3 MiB value and the row kept after it.
    for (std::size_t i : {std::size_t(0), std::size_t(32'767), std::size_t(32'768), std::size_t(69'999), rows.size() - 2,
                          rows.size() - 1})
        EXPECT_EQ(list.at(i), rows[i]) << i;
}

}  // namespace

namespace {

// Plain decimals are kept as numbers: their texts come back as they were, and their numbers are
// what reading the texts gives.
TEST(RowList, PlainDecimalsKeepTheirTextAndGiveItsNumber) {
    struct Case {
        std::string text;
        bool decimal;
    };
    // The digit limit shows in the eighteen-digit text, which is kept as a decimal, and the
    // nineteen-digit one, which is not. The flag only says whether a Decimal is given; every text
    // must come back unchanged.
    const Case cases[] = {
        {"0", true},          {"7", true},           {"0.00", true},     {"-12.50", true},
        {"0.05", true},       {"-0.001", true},      {"62000.0", true},  {"1735689540000", true},
        {"123456789012345678", true},                {"9007199254740993.5", true},
        {"1234567890123456789", false},              {"-0", false},      {"-0.0", false},
        {"007", false},       {"00.5", false},       {"1.", false},      {".5", false},
        {"-", false},         {"", false},           {"1e5", false},     {"+1", false},
        {"1.2.3", false},     {"1,5", false},        {" 1", false},
    };
    RowList list;
    for (const Case& c : cases) list.push_back(Row{{"value", c.text}});
    Row row;
    std::vector<std::optional<RowList::Decimal>> decimals;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        list.read(i, row, &decimals);
        EXPECT_EQ(row.at("value"), c.text);
        // The vector is reused for each read, so a size of 1 also shows that read replaces earlier
        // entries instead of adding to them.
        ASSERT_EQ(decimals.size(), 1u) << c.text;
        EXPECT_EQ(decimals[0].has_value(), c.decimal) << c.text;
        if (!decimals[0]) continue;
        const auto number = decimals[0]->to_double();
        auto read = base::text::parse_f64(c.text);
        ASSERT_TRUE(read.has_value()) << c.text;
        // A Decimal may have no double to give, so the numbers are compared only when there is
        // one.
        if (number) {
            EXPECT_EQ(*number, *read) << c.text;
        }
    }
    // The digits of these exceed what a double holds exactly: no number, the text is read instead.
    list.read(8, row, &decimals);
    // Index 8 is 123456789012345678, which is above 2^53 = 9007199254740992. A case inserted
    // before it would shift this index.
    EXPECT_TRUE(decimals[0] && !decimals[0]->to_double());
}

TEST(RowList, RandomPricesGiveTheNumbersOfTheirTexts) {
    std::mt19937_64 random(34);
    std::uniform_int_distribution<std::int64_t> digits(-(std::int64_t(1) << 53), std::int64_t(1) << 53);
    std::uniform_int_distribution<int> scale(0, 22);
    RowList list;
    std::vector<std::string> texts;
    for (int i = 0; i < 50'000; ++i) {
        // The random shift varies the digit count; without it nearly all draws would have about
        // sixteen digits.
        std::string text = std::to_string(digits(random) >> (random() % 50));
        const int places = scale(random);
        const bool negative = text[0] == '-';
        std::string body = negative ? text.substr(1) : text;
        if (places > 0) {
            // Zeros are added until one digit is left before the point: "7" with 3 places becomes
            // "0007", then "0.007".
            if (body.size() <= std::size_t(places)) body.insert(0, std::size_t(places) + 1 - body.size(), '0');
            body.insert(body.size() - std::size_t(places), ".");
        }
        if (negative && body.find_first_not_of("0.") == std::string::npos) continue;  // a negative zero
        if (body.size() - (places > 0 ? 1 : 0) > 18) continue;  // more digits than kept as a number
        texts.push_back((negative ? "-" : "") + body);
        list.push_back(Row{{"close", texts.back()}});
    }
    Row row;
    std::vector<std::optional<RowList::Decimal>> decimals;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        list.read(i, row, &decimals);
        ASSERT_EQ(row.value(0), texts[i]);
        ASSERT_TRUE(decimals[0]) << texts[i];
        const auto number = decimals[0]->to_double();
        // The digits stay within 2^53, where a double holds each integer exactly, so here a
        // missing number is a failure.
        ASSERT_TRUE(number) << texts[i];
        ASSERT_EQ(*number, *base::text::parse_f64(texts[i])) << texts[i];
    }
}

// Each digit count and each place of the point, at the edges where a number gains a digit.
TEST(RowList, DecimalsAroundPowersOfTenComeBackAsTheirTexts) {
    RowList list;
    std::vector<std::string> texts;
    std::uint64_t power = 1;
    // The last step makes power 10^19, which still fits in 64 unsigned bits.
    for (int exponent = 0; exponent <= 18; ++exponent, power *= 10) {
        for (const std::uint64_t digits : {power - 1, power, power + 1}) {
            const std::string body = std::to_string(digits);
            // Zero is left out because its signed form, "-0", is not kept as a decimal. At
            // exponent 18 only 10^18 - 1 is short enough to remain.
            if (digits == 0 || body.size() > 18) continue;
            // The padded zeros count as digits too: "1" at scale 17 is written with 18 digits, so
            // scale 18 is out.
            for (std::size_t scale = 0; std::max(body.size(), scale + 1) <= 18; ++scale) {  // 18 digits at most
                std::string text = body;
                if (scale > 0) {
                    if (text.size() <= scale) text.insert(0, scale + 1 - text.size(), '0');
                    text.insert(text.size() - scale, ".");
                }
                for (const char* sign : {"", "-"}) {
                    texts.push_back(sign + text);
                    list.push_back(Row{{"close", texts.back()}});
                }
            }
        }
    }
    Row row;
    std::vector<std::optional<RowList::Decimal>> decimals;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        list.read(i, row, &decimals);
        ASSERT_EQ(row.value(0), texts[i]);
        EXPECT_TRUE(decimals[0]) << texts[i];
    }
}

}  // namespace
