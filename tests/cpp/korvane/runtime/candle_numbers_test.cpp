/*
 * Runs a table of candle rows through one CandleNumberReader and checks that updating MarketData
 * with the decimals it returns gives the same price, volume, time and candle as updating it from
 * the row's texts. The rows sit in one RowList, and each read fills both the row and the decimals
 * the reader works from. For a row the reader declines, the refusal itself is the whole check.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "korvane/runtime/playback.hpp"

namespace {

using korvane::datasource::DataRow;
using korvane::datasource::RowList;
using korvane::trader::MarketData;

// A candle's numbers read with its row give the market data that reading its texts gives, and
// a row whose start time, close or volume is not a plain decimal gives none (its texts are read).
TEST(CandleNumberReader, GivesWhatReadingTheTextsGivesOrNothing) {
    struct Case {
        const char* name;
        DataRow row;
        bool numbers;
    };
    // The double limit falls at 2^53: 9007199254740993 is 2^53 + 1, which no double equals, so the
    // close is declined rather than rounded to a neighbour.
    const std::vector<Case> cases = {
        {"plain", {{"start_time", "1735689540000"}, {"close", "62000.5"}, {"volume", "12.182"}}, true},
        {"other order and fields",
         {{"volume", "0.001"}, {"high", "x"}, {"close", "-3"}, {"end_time", "7"}, {"start_time", "0"}}, true},
        {"plain again after other names", {{"start_time", "60000"}, {"close", "0.10"}, {"volume", "5"}}, true},
        {"start time with a fraction", {{"start_time", "60000.5"}, {"close", "1"}, {"volume", "1"}}, false},
        {"close with an exponent", {{"start_time", "60000"}, {"close", "1e5"}, {"volume", "1"}}, false},
        {"volume of a form of its own", {{"start_time", "60000"}, {"close", "1"}, {"volume", "+1"}}, false},
        {"close past what a double holds exactly", {{"start_time", "60000"}, {"close", "9007199254740993"}, {"volume", "1"}},
         false},
        {"no volume", {{"start_time", "60000"}, {"close", "1"}}, false},
        {"empty", {}, false},
    };
    RowList list;
    for (const Case& c : cases) list.push_back(c.row);
    // One reader, row and decimals buffer serve every case in turn, so field positions or values
    // left over from an earlier row would show as wrong numbers in a later one. The third case
    // returns to the first one's field order for this reason.
    korvane::runtime::CandleNumberReader reader;
    DataRow row;
    std::vector<std::optional<RowList::Decimal>> decimals;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        list.read(i, row, &decimals);
        const auto numbers = reader.read(row, decimals);
        ASSERT_EQ(numbers.has_value(), c.numbers) << c.name;
        if (!numbers) continue;
        MarketData by_text, by_numbers;
        ASSERT_TRUE(by_text.update_from(row).has_value()) << c.name;
        ASSERT_TRUE(by_numbers.update_from(row, &*numbers).has_value()) << c.name;
        EXPECT_EQ(by_numbers.last_price, by_text.last_price) << c.name;
        EXPECT_EQ(by_numbers.last_volume, by_text.last_volume) << c.name;
        EXPECT_EQ(by_numbers.current_time, by_text.current_time) << c.name;
        EXPECT_EQ(by_numbers.candle, by_text.candle) << c.name;
        // Taking the row's texts instead of copying them leaves the same market data.
        MarketData by_taking = by_text;
        // The update may take the texts out of the row it is given, so it gets a copy and `row`
        // keeps its own.
        DataRow taken = row;
        ASSERT_TRUE(by_taking.update_taking(taken, &*numbers).has_value()) << c.name;
        EXPECT_EQ(by_taking.candle, by_text.candle) << c.name;
        EXPECT_EQ(by_taking.last_price, by_text.last_price) << c.name;
    }
}

}  // namespace
