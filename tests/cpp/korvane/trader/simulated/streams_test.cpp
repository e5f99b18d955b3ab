// The three subscriptions: forwarders copy the trader's records to each subscriber until the
// stop is raised.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/async/time.hpp"
#include "base/log.hpp"
#include "trader_fixture.hpp"

namespace korvane::trader::testing {
namespace {

using namespace std::chrono_literals;

// The next record of a subscription; a hang guard ends the wait with a failure.
template <class T>
base::Result<T, base::async::RecvError> next(Stream<T>& stream) {
    auto got = base::async::block_on(base::async::timeout(30s, stream.recv()));
    if (!got) {
        ADD_FAILURE() << "no record arrived";
        return base::fail(base::async::RecvError::closed());
    }
    return std::move(*got);
}

auto broadcast_channel() { return base::async::broadcast::channel<std::vector<ActiveOrder>>(16); }

// Waits until a log record containing `needle` arrives (forwarders run on other threads).
bool eventually_logged(base::log::CaptureSink& sink, std::string_view needle, base::log::Level level) {
    for (int i = 0; i < 30'000 && !sink.contains(needle, level); ++i) std::this_thread::sleep_for(1ms);
    return sink.contains(needle, level);
}

TEST_F(TraderTest, SubscribersGetWhatIsSentAfterTheySubscribe) {
    auto [stop_tx, stop_rx] = base::async::stop_signal();
    // The timer's first snapshot goes out at creation: once it is seen, a subscription is sure
    // to come after it (the next tick is minutes away).
    auto own = trader->watch_active_orders();
    ASSERT_TRUE(next(own));
    feed(0, 100, 99, 101);
    place(order(OrderSide::Buy, OrderType::limit(), 1, 90, "early"));

    auto first = base::async::block_on(trader->subscribe_order_update(stop_rx)).value();
    auto second = base::async::block_on(trader->subscribe_order_update(stop_rx)).value();
    auto trades = base::async::block_on(trader->subscribe_trade(stop_rx)).value();
    auto snapshots = base::async::block_on(trader->subscribe_active_order_interval(stop_rx)).value();
    place(order(OrderSide::Buy, OrderType::market(), 1, 0, "late"));

    for (auto* stream : {&first, &second}) {
        auto placed = next(*stream);
        ASSERT_TRUE(placed);
        EXPECT_EQ(placed->client_order_id, "late") << "records sent before the subscription are not delivered";
        auto filled = next(*stream);
        ASSERT_TRUE(filled);
        EXPECT_EQ(filled->filled_size, 1.0);
    }
    auto trade = next(trades);
    ASSERT_TRUE(trade);
    EXPECT_EQ(trade->entry_price, 100.0);

    stop_tx.send();
    for (auto* stream : {&first, &second}) {
        auto closed = next(*stream);
        ASSERT_FALSE(closed);
        EXPECT_TRUE(closed.error().is_closed());
    }
    EXPECT_TRUE(next(trades).error().is_closed());
    auto snapshot = next(snapshots);
    ASSERT_FALSE(snapshot) << "the snapshot sent before the subscription is not delivered";
    EXPECT_TRUE(snapshot.error().is_closed());
}

TEST_F(TraderTest, ForwardersReportSubscribersThatWentAway) {
    base::log::ScopedCapture capture;
    auto [stop_tx, stop_rx] = base::async::stop_signal();
    feed(0, 100, 99, 101);
    {
        auto updates = base::async::block_on(trader->subscribe_order_update(stop_rx)).value();
        auto trades = base::async::block_on(trader->subscribe_trade(stop_rx)).value();
    }
    place(order(OrderSide::Buy, OrderType::market(), 1));
    EXPECT_TRUE(eventually_logged(capture.sink(),
                                  "Failed to forward order update to client's order update channel: channel closed",
                                  base::log::Level::Error));
    EXPECT_TRUE(eventually_logged(capture.sink(), "Failed to forward trade to client's  trade channel: channel closed",
                                  base::log::Level::Error));
}

TEST(SnapshotForwarder, OutlivesItsSubscriberUntilTheStop) {
    base::log::ScopedCapture capture;
    auto [source_tx, source_rx] = broadcast_channel();
    auto [sink_tx, sink_rx] = broadcast_channel();
    auto [stop_tx, stop_rx] = base::async::stop_signal();
    { auto gone = std::move(sink_rx); }
    std::thread forwarder([source = std::move(source_rx), stop = std::move(stop_rx), sink = std::move(sink_tx)]() mutable {
        base::async::block_on(detail::forward_snapshots(std::move(source), std::move(stop), std::move(sink)));
    });
    const auto failures = [&] {
        std::size_t count = 0;
        for (const auto& entry : capture->entries())
            count += entry.level == base::log::Level::Debug &&
                     entry.message == "Failed to forward market updates to client's closed treade channel: channel closed";
        return count;
    };
    // Each snapshot it cannot hand on is reported, and the next one is still taken.
    for (std::size_t sent = 1; sent <= 2; ++sent) {
        ASSERT_TRUE(source_tx.send({}));
        for (int i = 0; i < 30'000 && failures() < sent; ++i) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(failures(), sent);
    }
    stop_tx.send();
    forwarder.join();  // the stop ends it
}

TEST_F(TraderTest, TheFirstActiveOrderSnapshotGoesOutAtCreation) {
    auto snapshots = trader->watch_active_orders();  // the timer ticks every 5 minutes
    auto first = next(snapshots);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->empty());
    EXPECT_TRUE(trader->debug().starts_with("LocalTrader { order_update_tx: Sender { .. }, order_update_rx: Receiver"));
}

}  // namespace
}  // namespace korvane::trader::testing
