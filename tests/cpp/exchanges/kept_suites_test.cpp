// What a suite keeps from test to test carries nothing of a run its watchdog ended: the run's
// task ends with it, never resumed by a later run, and the suite's next test builds its runner
// and clients anew.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "exchanges/every_market.hpp"
#include "support/async_test.hpp"
#include "support/tls_test_ca.hpp"

namespace {

using namespace std::chrono_literals;
using korvane_test::AsyncRunner;
using Task = boost::asio::awaitable<int>;

/// What became of a task its run's watchdog ended.
struct Fate {
    bool ended = false;    // its frame was destroyed
    bool resumed = false;  // it went on past what it waited for
};

/// Sets `ended` when the frame it lives in is destroyed.
struct EndsWithItsTask {
    Fate* fate;
    ~EndsWithItsTask() { fate->ended = true; }
};

/// Waits for `stuck` (a timer the test cancels later), noting what becomes of it in `fate`.
Task waits_for(boost::asio::steady_timer& stuck, Fate& fate) {
    EndsWithItsTask guard{&fate};
    co_await stuck.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    fate.resumed = true;
    co_return 1;
}

Task ends_the_wait_of(boost::asio::steady_timer& stuck) {
    stuck.cancel();
    co_return 2;
}

Task never_ends(boost::asio::steady_timer& timer) {
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return 0;
}

TEST(KeptRunner, ARunItsWatchdogEndedEndsItsTaskThenAndTheNextRunNeverResumesIt) {
    AsyncRunner runner;
    Fate fate;
    boost::asio::steady_timer stuck(runner.io(), std::chrono::hours(1));
    EXPECT_THROW(runner.run(waits_for(stuck, fate), 1, 10ms), std::runtime_error);
    EXPECT_TRUE(fate.ended) << "the task outlived its run, and what it refers to may go before it";
    // What the stuck task waited for happens in the next run: it is not resumed there.
    EXPECT_EQ(runner.run(ends_the_wait_of(stuck)), 2);
    EXPECT_FALSE(fate.resumed) << "a later run resumed the task of a run its watchdog ended";
    EXPECT_TRUE(runner.overran());
}

TEST(KeptMarkets, ATestWhoseRunOverranLeavesTheNextOneARunnerAndClientsOfItsOwn) {
    korvane_test::trust_test_ca();
    korvane_test::EveryMarket::keep_for_suite();
    const AsyncRunner* overran = nullptr;
    {
        korvane_test::EveryMarket market;
        (void)market.client(zv_core::Exchange::BybitLinear);
        boost::asio::steady_timer timer(market.runner.io(), std::chrono::hours(1));
        EXPECT_THROW(market.runner.run(never_ends(timer), 1, 10ms), std::runtime_error);
        overran = &market.runner;
    }
    {
        korvane_test::EveryMarket market;
        EXPECT_NE(&market.runner, overran) << "the next test runs on the runner whose run overran";
        EXPECT_FALSE(market.runner.overran());
        (void)market.client(zv_core::Exchange::BybitLinear);
        EXPECT_FALSE(market.bybit.requests().empty()) << "the next test's client is the one built on the ended context";
    }
    {
        // The suite keeps what it builds again.
        korvane_test::EveryMarket market;
        (void)market.client(zv_core::Exchange::BybitLinear);
        EXPECT_TRUE(market.bybit.requests().empty()) << "the client built anew is kept for the suite";
    }
    korvane_test::EveryMarket::end_suite();
}

}  // namespace
