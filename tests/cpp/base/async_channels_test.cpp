// mpsc, oneshot, the stop signal and select().
#include <atomic>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "async_helpers.hpp"
#include "base/async/broadcast.hpp"
#include "base/async/mpsc.hpp"
#include "base/async/oneshot.hpp"
#include "base/async/select.hpp"
#include "base/async/stop_signal.hpp"

namespace {

using namespace base::async;
using async_test::run;

// A full queue and a lost receiver are different errors, but both return the value that was not
// sent.
TEST(Mpsc, BoundedTrySendAndClosedEnds) {
    auto [tx, rx] = mpsc::channel<int>(2);
    ASSERT_TRUE(tx.try_send(1));
    ASSERT_TRUE(tx.try_send(2));
    auto full = tx.try_send(3);
    ASSERT_FALSE(full);
    EXPECT_TRUE(full.error().is_full());
    EXPECT_EQ(full.error().to_string(), "no available capacity");
    EXPECT_EQ(full.error().value, 3);
    // Taking one value frees exactly one place, so the 3 refused above now fits and comes out
    // after 2.
    EXPECT_EQ(*rx.try_recv(), 1);
    ASSERT_TRUE(tx.try_send(3));
    EXPECT_EQ(rx.try_recv().value(), 2);
    EXPECT_EQ(rx.try_recv().value(), 3);
    EXPECT_TRUE(rx.try_recv().error().is_empty());

    { auto receiver_gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    // The queue was emptied before the receiver went, so this refusal comes from the closed end
    // and not from a lack of room.
    auto refused = tx.try_send(4);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "channel closed");
    EXPECT_EQ(refused.error().value, 4);
}

// The sender is gone before the first read, yet the three queued values must come out before
// "closed" does.
TEST(Mpsc, UnboundedKeepsOrderAndDrainsBeforeClosed) {
    auto [tx, rx] = mpsc::unbounded_channel<std::string>();
    for (const char* s : {"a", "b", "c"}) ASSERT_TRUE(tx.send(s));
    { auto gone = std::move(tx); }
    std::vector<std::string> seen;
    for (;;) {
        auto got = rx.try_recv();
        if (!got) {
            EXPECT_TRUE(got.error().is_closed());
            break;
        }
        seen.push_back(*got);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
}

// Many producers through a tiny bounded queue into one consumer: nothing lost, each producer's
// values in order, and the consumer sees "channel closed" after the last producer is done.
TEST(Mpsc, ManyProducersThroughSmallBufferLoseNothing) {
    constexpr int kProducers = 8, kEach = 4'000;
    Scheduler scheduler(8);
    auto outcome = run(scheduler, []() -> Task<std::string> {
        // Four places for 8 * 4,000 = 32,000 values, so producers have to wait for room again and
        // again, which is the path under test.
        auto [tx, rx] = mpsc::channel<int>(4);
        for (int p = 0; p < kProducers; ++p) {
            // The join handles are not kept; the consumer's total is what shows whether every
            // producer got all its values through.
            spawn([](mpsc::Sender<int> tx, int p) -> Task<void> {
                for (int i = 0; i < kEach; ++i)
                    if (!co_await tx.send(p * kEach + i)) throw std::runtime_error("send refused");
            }(tx, p));
        }
        { auto ours = std::move(tx); }
        std::vector<int> next(kProducers, 0);
        int total = 0;
        // Ends on the first error, which can come because our own sender was dropped above; with
        // it alive, recv() would wait for ever after the last value.
        for (;;) {
            auto got = co_await rx.recv();
            if (!got) break;
            // A value is producer * 4,000 + position: 9,001 is producer 2, position 1,001. The
            // index and the check use the same split, and the counter moves on with each value.
            if (*got % kEach != next[*got / kEach]++) co_return "out of order";
            ++total;
        }
        co_return total == kProducers * kEach ? "ok" : "received " + std::to_string(total);
    }());
    EXPECT_EQ(outcome, "ok");
}

// Senders waiting for room fail with their value back once the receiver goes.
TEST(Mpsc, WaitingSendersFailWhenReceiverGoes) {
    Scheduler scheduler(4);
    auto [tx, rx] = mpsc::channel<int>(1);
    // Fills the only place, so none of the sends below can finish while the receiver lives, as
    // nothing is ever read.
    ASSERT_TRUE(tx.try_send(0));
    std::atomic<int> started{0};
    std::vector<JoinHandle<std::string>> senders;
    for (int i = 1; i <= 6; ++i)
        senders.push_back(scheduler.spawn([](mpsc::Sender<int> tx, int i, std::atomic<int>& started) -> Task<std::string> {
            // Counted before the send, so a task may be just short of waiting when the receiver
            // goes. Both the waiting and the late sender must get their value back.
            ++started;
            auto sent = co_await tx.send(i);
            co_return sent ? "sent" : sent.error().to_string() + " " + std::to_string(sent.error().value);
        }(tx, i, started)));
    async_test::Watchdog watchdog;
    while (started < 6) std::this_thread::yield();
    { auto gone = std::move(rx); }
    for (int i = 1; i <= 6; ++i) {
        auto result = scheduler.block_on(senders[i - 1].join());
        // Each sender must get its own value back, not that of another waiting sender.
        EXPECT_EQ(result, "channel closed " + std::to_string(i));
    }
}

// Three lives of a oneshot: value delivered, sender gone without sending, receiver gone before the
// send.
TEST(Oneshot, DeliversOrReportsTheMissingEnd) {
    {
        auto [tx, rx] = oneshot::channel<int>();
        ASSERT_TRUE(tx.send(7));
        EXPECT_EQ(rx.try_recv().value(), 7);
        EXPECT_TRUE(rx.try_recv().error().is_closed());  // taken once
    }
    {
        auto [tx, rx] = oneshot::channel<int>();
        // Empty while the sender could still send; once it is dropped unused, the same call
        // reports closed.
        EXPECT_TRUE(rx.try_recv().error().is_empty());
        { auto gone = std::move(tx); }
        EXPECT_EQ(rx.try_recv().error().to_string(), "channel closed");
    }
    {
        auto [tx, rx] = oneshot::channel<int>();
        { auto gone = std::move(rx); }
        EXPECT_TRUE(tx.is_closed());
        auto refused = tx.send(9);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().value, 9);
    }
}

// A receiver suspended on another thread wakes for the value and for a dropped sender.
TEST(Oneshot, WaitingReceiverWakesForValueOrDroppedSender) {
    Scheduler scheduler(2);
    // Sending and dropping must both wake the receiver, whether it is already suspended in recv()
    // or gets there later.
    for (bool send : {true, false}) {
        auto [tx, rx] = oneshot::channel<std::string>();
        // The receiver moves into the coroutine's frame, which keeps it alive while the task is
        // suspended.
        auto waiting = scheduler.spawn([](oneshot::Receiver<std::string> rx) -> Task<std::string> {
            auto got = co_await rx.recv();
            co_return got ? *got : got.error().to_string();
        }(std::move(rx)));
        if (send)
            ASSERT_TRUE(tx.send("value"));
        else
            auto gone = std::move(tx);
        EXPECT_EQ(run(scheduler, waiting.join()), send ? "value" : "channel closed");
    }
}

// Both ways of raising the signal must release every waiter, here one on the original receiver and
// one on a subscribed one.
TEST(StopSignal, RaisedBySendOrByLastSenderGoing) {
    Scheduler scheduler(2);
    for (bool send : {true, false}) {
        auto [tx, rx] = stop_signal();
        auto other = tx.subscribe();
        auto waiters = std::vector<JoinHandle<void>>{};
        for (auto* r : {&rx, &other}) waiters.push_back(scheduler.spawn(r->wait()));
        EXPECT_FALSE(rx.is_stopped());
        if (send) {
            tx.send();
        } else {
            // With two senders, the signal may rise only when the second has gone as well.
            auto copy = tx;
            auto a = std::move(tx), b = std::move(copy);
        }
        for (auto& w : waiters) run(scheduler, w.join());
        EXPECT_TRUE(rx.is_stopped());
        // A wait that begins after the signal must return at once; the signal is a lasting state,
        // not an event that one waiter uses up.
        run(scheduler, rx.wait());  // stays raised
    }
}

// select() checks sources in order and takes nothing from those it does not return.
TEST(Select, FirstReadySourceWinsAndOthersKeepTheirValues) {
    Scheduler scheduler(2);
    run(scheduler, []() -> Task<void> {
        auto [stop_tx, stop] = stop_signal();
        auto [tx, rx] = broadcast::channel<int>(8);
        auto [qtx, qrx] = mpsc::unbounded_channel<int>();
        (void)tx.send(1);
        (void)qtx.send(2);
        // Both sources are ready, so the order of the arguments decides: rx is returned, and the 2
        // in qrx must stay for the next call.
        auto first = co_await select(rx, qrx);
        EXPECT_EQ(first.index(), 0u);
        EXPECT_EQ(*std::get<0>(first), 1);
        // rx is empty now, so the same call falls through to the second source.
        auto second = co_await select(rx, qrx);
        EXPECT_EQ(*std::get<1>(second), 2);

        (void)tx.send(3);
        stop_tx.send();
        // The stop is listed first here and wins over the waiting 3, which a select() that read
        // each ready source would lose.
        auto stopped = co_await select(stop, rx);
        EXPECT_EQ(stopped.index(), 0u);
        EXPECT_EQ(*rx.try_recv(), 3);  // still there
    }());
}

// The task-loop pattern across threads: with the receive listed first, a loop stopped after
// the last send still forwards every value queued before the stop.
TEST(Select, LoopDrainsQueuedValuesBeforeTheStop) {
    Scheduler scheduler(4);
    auto [stop_tx, stop] = stop_signal();
    auto [tx, rx] = mpsc::channel<int>(8);
    // The loop owns the receiver and a copy of the stop receiver, so both last as long as its
    // task.
    auto loop = scheduler.spawn([](StopReceiver stop, mpsc::Receiver<int> rx) -> Task<int> {
        int sum = 0;
        for (;;) {
            // With rx listed first, the stop is returned only when no value is queued. In the
            // reverse order, values still queued at the stop would be left out of the sum.
            auto next = co_await select(rx, stop);
            if (next.index() == 1) co_return sum;
            auto value = std::get<0>(std::move(next));
            // Marks a closed channel apart from a real sum. The test keeps its sender to the end,
            // so the loop should leave through the stop.
            if (!value) co_return -1;
            sum += *value;
        }
    }(stop, std::move(rx)));
    // Returns once all 1,000 sends are done, when up to 8 values may still sit in the queue; only
    // then is the stop sent.
    run(scheduler, [](mpsc::Sender<int> tx) -> Task<void> {
        for (int i = 1; i <= 1000; ++i) (void)co_await tx.send(i);
    }(tx));
    stop_tx.send();
    // 1 + 2 + ... + 1,000 = 1,000 * 1,001 / 2 = 500,500, so any value left behind changes the
    // result.
    EXPECT_EQ(run(scheduler, loop.join()), 500'500);
}

}  // namespace
