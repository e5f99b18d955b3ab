// Following how far the trader event loops have handed events to their hooks.
#include <gtest/gtest.h>

#include "base/async/broadcast.hpp"
#include "korvane/runtime/hook_deliveries.hpp"
#include "runtime_fixture.hpp"

namespace korvane::runtime::testing {
namespace {

namespace broadcast = base::async::broadcast;

TEST(HookDeliveries, BehindUntilEveryLoopHandedOnWhatItsChannelCarried) {
    auto [tx, first] = broadcast::channel<int>(16);
    (void)tx.send(0);  // sent before the loop subscribed: never its to hand on
    auto loop_rx = first.resubscribe();
    HookDeliveries deliveries;
    auto loop = deliveries.follow(loop_rx);
    EXPECT_FALSE(deliveries.behind());

    (void)tx.send(1);
    (void)tx.send(2);
    EXPECT_TRUE(deliveries.behind());
    EXPECT_EQ(run(loop_rx.recv()).value(), 1);
    loop->handed(loop_rx.position());
    EXPECT_TRUE(deliveries.behind());
    EXPECT_FALSE(run(deliveries.caught_up(20ms)));  // the second value is still with the loop

    // The waiter wakes when the loop reports; a loop that ends releases it too.
    auto waiting = base::async::spawn(deliveries.caught_up(10s));
    EXPECT_EQ(run(loop_rx.recv()).value(), 2);
    loop->handed(loop_rx.position());
    EXPECT_TRUE(run(waiting.join()));
    (void)tx.send(3);
    EXPECT_TRUE(deliveries.behind());
    loop->handed(std::numeric_limits<std::uint64_t>::max());
    EXPECT_FALSE(deliveries.behind());
}

}  // namespace
}  // namespace korvane::runtime::testing
