/*
 * Checks how a candle's text fields become a market snapshot: the start time as a UTC instant,
 * close and volume as finite doubles, and the candle itself kept whole. Two entry points are used:
 * from_candle_update builds a fresh snapshot, and update_from overwrites an existing one and must
 * leave it alone on failure. Refusals are compared by exact message, so rewording one in the
 * trader breaks these tests.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "korvane/trader/market.hpp"

namespace korvane::trader {
namespace {

// The high is deliberately not a number: parsing more than start, close and volume would refuse
// the rows built here. Passing std::nullopt leaves the volume key out altogether.
CandleUpdate with(std::string start, std::string close, std::optional<std::string> volume = "2") {
    CandleUpdate update{{"start_time", std::move(start)}, {"close", std::move(close)}, {"high", "x"}};
    if (volume) update.set("volume", *volume);
    return update;
}

TEST(MarketData, StartTimesBecomeUtcMilliseconds) {
    const std::pair<const char*, const char*> cases[] = {
        {"0", "1970-01-01T00:00:00Z"},
        {"-1", "1969-12-31T23:59:59.999Z"},
        {"1700000000123", "2023-11-14T22:13:20.123Z"},
        {"+5", "1970-01-01T00:00:00.005Z"},
    };
    for (const auto& [start, expected] : cases) {
        // The close is given as 1e3 so that exponent notation is covered too; it must read as
        // 1000.0.
        auto market = MarketData::from_candle_update(with(start, "1e3"));
        ASSERT_TRUE(market) << start;
        // The fraction appears only when there is one: 0 prints whole seconds, while +5 prints
        // .005 and -1 falls back to the last millisecond of 1969.
        EXPECT_EQ(base::time::format_rfc3339_auto(market->current_time), expected);
        EXPECT_EQ(market->last_price, 1000.0);
        EXPECT_EQ(market->last_volume, 2.0);
        EXPECT_EQ(market->candle->at("high"), "x") << "other keys are kept untouched";
    }
}

// Rows of one reply share their list of names and are read at the places the first of them had
// its fields; rows of other names, or of the same in another order, are read by name.
TEST(MarketData, ReadsRowsOfSharedAndOtherNames) {
    base::text::FieldRowBuilder reply, other_reply;
    auto row = [](base::text::FieldRowBuilder& builder, std::vector<std::pair<const char*, const char*>> fields) {
        for (const auto& [name, value] : fields) builder.add(name, value);
        return builder.finish();
    };
    const struct {
        CandleUpdate row;
        double close, volume;
        // The fifth step returns to the first reply's names after two rows in another order, and
        // the sixth has one name more than the rows before it.
        std::int64_t start;
    } steps[] = {
        {row(reply, {{"start_time", "60000"}, {"close", "1.5"}, {"volume", "2"}}), 1.5, 2, 60000},
        {row(reply, {{"start_time", "120000"}, {"close", "2.5"}, {"volume", "3"}}), 2.5, 3, 120000},
        {row(other_reply, {{"volume", "4"}, {"close", "3.5"}, {"start_time", "180000"}}), 3.5, 4, 180000},
        {row(other_reply, {{"volume", "5"}, {"close", "4.5"}, {"start_time", "240000"}}), 4.5, 5, 240000},
        {row(reply, {{"start_time", "300000"}, {"close", "5.5"}, {"volume", "6"}}), 5.5, 6, 300000},
        {row(reply, {{"start_time", "360000"}, {"close", "6.5"}, {"volume", "7"}, {"open", "1"}}), 6.5, 7, 360000},
    };
    // One snapshot goes through all the steps, so whatever it keeps from an earlier row is in
    // play. Reading the third row at the first row's places would give start 4 and volume 180000;
    // close sits in the middle of both orders and would not reveal the mistake.
    MarketData market;
    for (const auto& step : steps) {
        ASSERT_TRUE(market.update_from(step.row)) << step.start;
        EXPECT_EQ(market.last_price, step.close) << step.start;
        EXPECT_EQ(market.last_volume, step.volume) << step.start;
        EXPECT_EQ(market.current_time, base::time::from_unix_millis(step.start).value()) << step.start;
        EXPECT_EQ(*market.candle, step.row) << step.start;
    }
    // A refused row of the shared names leaves the snapshot as it was.
    const MarketData before = market;
    // The start time here is valid and only the close is bad, so a time stored before the close
    // was checked would show up in the comparison with the earlier copy.
    auto refused = market.update_from(row(reply, {{"start_time", "420000"}, {"close", "x"}, {"volume", "7"}, {"open", "1"}}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "candle close must be a finite number, got x");
    EXPECT_EQ(market, before);
    EXPECT_EQ(market.last_price, 6.5);
}

// Each case has a single fault. The start 99999999999999999 fits a 64-bit integer but lies
// millions of years ahead, so it passes the digit check and fails as a timestamp. Texts such as
// inf and NaN name real double values, which is why being finite has to be a condition of its own.
TEST(MarketData, RefusesWhatIsNotACandle) {
    const struct {
        CandleUpdate update;
        const char* error;
    } cases[] = {
        {{{"close", "1"}, {"volume", "1"}}, "Failed to parse start time from candle data"},
        {with("1.0", "1"), "invalid digit found in string"},
        {with(" 1", "1"), "invalid digit found in string"},
        {with("", "1"), "cannot parse integer from empty string"},
        {with("99999999999999999", "1"), "Failed to parse timestamp from candle data"},
        {{{"start_time", "0"}, {"volume", "1"}}, "update can only have candle data"},
        {with("0", "abc"), "candle close must be a finite number, got abc"},
        {with("0", "1", std::nullopt), "update can only have candle data"},
        {with("0", "inf"), "candle close must be a finite number, got inf"},
        {with("0", "NaN"), "candle close must be a finite number, got NaN"},
        {with("0", "1", "nan"), "candle volume must be a finite number, got nan"},
    };
    for (const auto& c : cases) {
        auto market = MarketData::from_candle_update(c.update);
        ASSERT_FALSE(market) << c.error;
        EXPECT_EQ(market.error().message(), c.error);
    }
}

TEST(MarketData, DebugForm) {
    // Built field by field, since parsing would refuse a candle that has no start time.
    MarketData market{CandleUpdate{{"close", "1"}}, 1.0, 0.5, base::time::from_unix_millis(0).value()};
    EXPECT_EQ(market.debug(),
              R"(MarketData { candle: Some({"close": "1"}), last_price: 1.0, last_volume: 0.5, current_time: 1970-01-01T00:00:00Z })");
}

}  // namespace
}  // namespace korvane::trader
