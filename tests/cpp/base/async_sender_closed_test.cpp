// Senders as select() sources: ready once their receivers are gone.
#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "base/async/broadcast.hpp"
#include "base/async/mpsc.hpp"
#include "base/async/scheduler.hpp"
#include "base/async/select.hpp"
#include "base/async/time.hpp"

namespace {

using namespace std::chrono_literals;
using base::async::Scheduler;

TEST(Mpsc, UnboundedSenderWakesASelectWhenItsReceiverGoes) {
    Scheduler scheduler(2);
    auto [sender, receiver] = base::async::mpsc::unbounded_channel<int>();
    // other_tx stays in scope to the end of the test, so other_rx neither gets a value nor sees
    // its channel close, and only the sender can end the select.
    auto [other_tx, other_rx] = base::async::mpsc::unbounded_channel<int>();
    EXPECT_FALSE(sender.poll_ready().has_value());

    // The lambda captures nothing: its arguments live in the coroutine frame, which outlasts the
    // temporary closure. The sender is passed as a copy, so the test can still poll its own.
    auto waiting = scheduler.spawn([](base::async::mpsc::UnboundedSender<int> tx,
                                         base::async::mpsc::Receiver<int> rx) -> base::async::Task<std::size_t> {
        auto first = co_await base::async::select(tx, rx);
        co_return first.index();
    }(sender, std::move(other_rx)));
    // Gives the task time to suspend in select, so that dropping the receiver has to wake it.
    std::this_thread::sleep_for(20ms);
    { auto gone = std::move(receiver); }
    // A lost wake-up fails the assertion after 5s instead of hanging the test.
    auto finished = scheduler.block_on(base::async::timeout(5s, waiting.join()));
    ASSERT_TRUE(finished.has_value());
    const std::size_t ready = std::move(*finished);
    // Index 0 is tx, the first argument of select.
    EXPECT_EQ(ready, 0u);
    EXPECT_TRUE(sender.poll_ready().has_value());
}

TEST(Broadcast, SenderWakesASelectWhenItsLastReceiverGoes) {
    Scheduler scheduler(2);
    auto [sender, first] = base::async::broadcast::channel<int>(4);
    auto idle = first.resubscribe().idle();  // an idle receiver is still one
    auto waiting = scheduler.spawn([](base::async::broadcast::Sender<int> tx) -> base::async::Task<void> {
        co_await base::async::select(tx);
    }(sender));
    { auto gone = std::move(first); }
    std::this_thread::sleep_for(20ms);
    // With first gone, idle alone keeps the channel open.
    EXPECT_FALSE(sender.poll_ready().has_value());
    { auto gone = std::move(idle); }
    auto finished = scheduler.block_on(base::async::timeout(5s, waiting.join()));
    EXPECT_TRUE(finished.has_value());
    EXPECT_TRUE(sender.poll_ready().has_value());
}

}  // namespace
