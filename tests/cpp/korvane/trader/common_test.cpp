/*
 * Checks which order statuses verify_order_update lets through and how update_market_data writes
 * candles into a trader's state. Results are judged by the returned value and by the captured log
 * together, so a capture has to exist before the call it observes. The market data steps share one
 * trader, and each builds on the state the previous one left.
 */
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "korvane/trader/common.hpp"
#include "korvane/trader/simulated/trader_fixture.hpp"

namespace korvane::trader::testing {
namespace {

using zv_core::OrderStatus;

TEST(VerifyOrderUpdate, RefusesStatusesTheTradersDoNotProcess) {
    const std::pair<OrderStatus, bool> cases[] = {
        {OrderStatus::Created, true},          {OrderStatus::PartiallyFilled, true},
        {OrderStatus::PartiallyFilledCancelled, true}, {OrderStatus::Filled, true},
        {OrderStatus::Cancelled, true},        {OrderStatus::Triggered, true},
        {OrderStatus::Untriggered, true},      {OrderStatus::Deactivated, false},
        {OrderStatus::Active, false},          {OrderStatus::Rejected, false},
        {OrderStatus::Updated, false},         {OrderStatus::CancelRejected, false},
        {OrderStatus::ReplaceRejected, false}, {OrderStatus::UselessStatus, false},
    };
    for (const auto& [status, handled] : cases) {
        // A new capture for each status keeps one refusal's record out of the next status's exact
        // comparison.
        base::log::ScopedCapture capture;
        zv_core::UnifiedOrderUpdate update;
        update.status = status;
        auto verdict = verify_order_update(TraderState{}, update);
        const auto name = std::string(zv_core::enum_name(status));
        EXPECT_EQ(bool(verdict), handled) << name;
        // Accepted statuses stop here, since only a failed verdict has an error to read.
        if (handled) {
            EXPECT_TRUE(capture->messages("korvane::trader::common").empty()) << name << ": nothing logged";
            continue;
        }
        // The returned error and the log record differ in tag and wording, so each is compared in
        // full.
        EXPECT_EQ(verdict.error().message(),
                  "[VERIFY_ORDER_UPDATE] Received order update with status " + name + ", which can't be handled locally");
        EXPECT_EQ(capture->messages("korvane::trader::common"),
                  std::vector<std::string>{"[VERIFY_EXECUTION_UPDATE] Received order update with status " + name +
                                           ", which will not be handled locally"});
    }
}

TEST_F(TraderTest, MarketDataUpdates) {
    base::log::ScopedCapture capture;
    auto& state = trader->state_mut(Exchange::BybitLinear);

    // An update for a symbol the state does not hold still succeeds; it just leaves the market map
    // as it was.
    ASSERT_TRUE(update_market_data(*trader, Exchange::BybitLinear, candle(1, 100, 99, 101), kEth));
    EXPECT_FALSE(state.market.contains(kEth)) << "no symbol is added";
    EXPECT_TRUE(capture->contains("[UPDATE] Updated market data {", base::log::Level::Debug));

    ASSERT_TRUE(update_market_data(*trader, Exchange::BybitLinear, candle(1, 100, 99, 101), kBtc));
    EXPECT_EQ(state.market.at(kBtc).last_price, 100.0);

    // Drops the records of the successful updates, so the final check for silence covers the
    // failing call alone.
    capture->clear();
    auto bad = candle(2, 200, 199, 201);
    // The broken candle carries 200 where the stored price is 100, so a partly applied update
    // would show in last_price.
    bad.erase("close");
    auto failed = update_market_data(*trader, Exchange::BybitLinear, bad, kBtc);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "failed to update: update can only have candle data");
    EXPECT_EQ(state.market.at(kBtc).last_price, 100.0) << "the old snapshot stays";
    EXPECT_TRUE(capture->messages("korvane::trader::common").empty());
}

}  // namespace
}  // namespace korvane::trader::testing
