/*
 * Checks the broadcast channel in four stages: reads on one thread, value lifetimes and copies
 * measured by counting types, tasks spread over scheduler threads, and the mode where a sender
 * waits for room. The int checks on one thread read through take(), which turns values and errors
 * into text so that a whole sequence compares as one list. The threaded tests hand each task its
 * own copy of a handle and then drop the local one, since readers see "channel closed" only once
 * the last sender is gone. Tests that spin or block outside run() hold a Watchdog, so a lost
 * wake-up ends the process instead of hanging the suite.
 */
#include <atomic>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "async_helpers.hpp"
#include "base/async/broadcast.hpp"

namespace {

using namespace base::async;
using async_test::run;

// What a receiver sees, as text: a value, "lagged N", "empty" or "closed"; read by try_recv or
// by try_recv_into.
std::string take(broadcast::Receiver<int>& rx, bool into = false) {
    // Lag is tested first because it carries a count; of the two states left, whatever is not
    // empty is reported as closed.
    auto error_text = [](const TryRecvError& error) {
        if (error.is_lagged()) return "lagged " + std::to_string(error.lagged_by());
        return std::string(error.is_empty() ? "empty" : "closed");
    };
    if (into) {
        // The tests send no negative number, so a read that claimed success without writing would
        // show up as "-1".
        int out = -1;
        auto got = rx.try_recv_into(out);
        return got ? std::to_string(out) : error_text(got.error());
    }
    auto got = rx.try_recv();
    return got ? std::to_string(*got) : error_text(got.error());
}

// Each row is run through both ways of reading, which must agree. A receiver that fell behind gets
// one lag report, then the values still held, oldest first.
TEST(Broadcast, LagAndCloseTable) {
    struct Case {
        std::size_t capacity;
        int sends;
        bool drop_sender;
        std::vector<std::string> seen;
    };
    // The lag is the number of sends minus the capacity: with capacity 4 and 10 sends, 0 to 5 are
    // lost, so the reader sees "lagged 6" and goes on at 6. Exactly 4 sends into 4 places lose
    // nothing. The row ending in two "closed" shows that the state repeats, and the row with 5
    // sends into 2 places that lag and kept values still come before it.
    const Case cases[] = {
        {4, 3, false, {"0", "1", "2", "empty"}},
        {4, 4, false, {"0", "1", "2", "3", "empty"}},
        {4, 10, false, {"lagged 6", "6", "7", "8", "9", "empty"}},
        {1, 3, false, {"lagged 2", "2", "empty"}},
        {4, 2, true, {"0", "1", "closed", "closed"}},
        {2, 5, true, {"lagged 3", "3", "4", "closed"}},
        {3, 0, true, {"closed"}},
    };
    for (const auto& c : cases) {
        for (bool into : {false, true}) {
            SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", sends " << c.sends << ", into " << into);
            // A fresh channel for each way of reading, as the first pass uses up the values.
            auto [tx, rx] = broadcast::channel<int>(c.capacity);
            for (int i = 0; i < c.sends; ++i) ASSERT_TRUE(tx.send(i));
            // The local lives only as long as this if statement, so the sender is destroyed here,
            // before the first read; the binding tx itself would last until the end of the loop
            // body.
            if (c.drop_sender) auto gone = std::move(tx);
            std::vector<std::string> seen;
            // Reads exactly as often as the row has entries. The closing "empty" or "closed" of
            // each row is what proves that no further value follows.
            for (std::size_t i = 0; i < c.seen.size(); ++i) seen.push_back(take(rx, into));
            EXPECT_EQ(seen, c.seen);
        }
    }
}

// Two receivers share one slot: the first read has to leave the text in place for the second, and
// the second read releases it.
TEST(Broadcast, ReadingIntoAValueCopiesForEarlyReadersAndFreesTheSlotAtTheLast) {
    auto [tx, first] = broadcast::channel<std::string>(4);
    auto second = tx.subscribe();
    const std::string text(64, 'x');  // beyond any short-string room
    ASSERT_TRUE(tx.send(text));
    std::string out = "earlier";
    ASSERT_TRUE(first.try_recv_into(out));
    EXPECT_EQ(out, text);
    EXPECT_EQ(tx.len(), 1u);  // the second receiver has yet to read it
    // Cleared so that the next comparison cannot pass on the text left by the first read.
    out.clear();
    ASSERT_TRUE(second.try_recv_into(out));
    EXPECT_EQ(out, text);
    EXPECT_EQ(tx.len(), 0u);
    // The sender is still alive, so a receiver with nothing left to read gets "empty" and not
    // "closed".
    EXPECT_TRUE(first.try_recv_into(out).error().is_empty());
    EXPECT_EQ(out, text);  // a failed read leaves the value as it was
}

TEST(Broadcast, ErrorTexts) {
    EXPECT_EQ(RecvError::lagged(65'536).to_string(), "channel lagged by 65536");
    EXPECT_EQ(RecvError::closed().to_string(), "channel closed");
    EXPECT_EQ(SendError<int>{1}.to_string(), "channel closed");
}

TEST(Broadcast, ReceiversSeeOnlyLaterValuesAndSendNeedsAReceiver) {
    auto [tx, first] = broadcast::channel<int>(8);
    ASSERT_TRUE(tx.send(1));
    auto late = tx.subscribe();
    // A successful send yields the number of receivers, here `first` and `late`.
    ASSERT_EQ(*tx.send(2), 2u);  // both receivers count
    // Copying differs from subscribe(): the copy starts where its source stands, although both
    // values were sent before it was made, while a subscriber starts after the latest value.
    auto copy = first;           // same position as `first`: 1 and 2 still to come
    EXPECT_EQ(take(late), "2");
    EXPECT_EQ(take(late), "empty");
    for (auto* rx : {&first, &copy}) {
        EXPECT_EQ(take(*rx), "1");
        EXPECT_EQ(take(*rx), "2");
    }
    {
        // All three receivers move into locals that end with this block, which leaves the channel
        // without a receiver while the sender lives on.
        auto gone = std::move(first), gone2 = std::move(late), gone3 = std::move(copy);
    }
    // With no receiver the send fails and hands the value back in the error, so the caller can
    // still use it.
    auto refused = tx.send(3);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().value, 3);
    EXPECT_EQ(refused.error().to_string(), "channel closed");
    // Running out of receivers is not final: a new subscription makes sends succeed again. The
    // refused 3 was not stored, so the first value read is 4.
    auto revived = tx.subscribe();
    ASSERT_TRUE(tx.send(4));
    EXPECT_EQ(take(revived), "4");
}

// Values are freed once every receiver has read them, and when a lagging receiver goes.
TEST(Broadcast, ReadOrAbandonedValuesAreFreed) {
    // Static because the member functions of a local class cannot use the automatic variables of
    // the function around it.
    static std::atomic<int> live{0};
    struct Tracked {
        // Every way of constructing adds one, moves included, and the destructor takes one off, so
        // the counter equals the objects that exist right now. Temporaries are gone at the end of
        // their statement, which leaves the values held by the channel.
        Tracked() { ++live; }
        Tracked(const Tracked&) { ++live; }
        Tracked(Tracked&&) noexcept { ++live; }
        ~Tracked() { --live; }
    };
    {
        auto [tx, a] = broadcast::channel<Tracked>(16);
        auto b = tx.subscribe();
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(tx.send(Tracked{}));
        EXPECT_EQ(live, 10);
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(a.try_recv());
        EXPECT_EQ(live, 10);  // b has yet to read them
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(b.try_recv());
        // `a` has read all ten, so `b` alone decides what stays: 10 held minus its 4 reads leaves
        // 6.
        EXPECT_EQ(live, 6);
        { auto gone = std::move(b); }
        EXPECT_EQ(live, 0);
        // `a` stops reading here. Of the 40 values the oldest 24 are overwritten and freed, and
        // the last 16 stay.
        for (int i = 0; i < 40; ++i) ASSERT_TRUE(tx.send(Tracked{}));
        EXPECT_EQ(live, 16);  // capacity bounds what a lagging receiver keeps
    }
    EXPECT_EQ(live, 0);
}

// A receiver kept only to subscribe others holds nothing back, yet keeps sends succeeding and
// subscribes readers that see later values.
TEST(Broadcast, AnIdleReceiverHoldsNoValue) {
    static std::atomic<int> live{0};
    struct Tracked {
        int n = 0;
        explicit Tracked(int n) : n(n) { ++live; }
        Tracked(const Tracked& other) : n(other.n) { ++live; }
        Tracked(Tracked&& other) noexcept : n(other.n) { ++live; }
        ~Tracked() { --live; }
    };
    {
        auto [tx, first] = broadcast::channel<Tracked>(16);
        ASSERT_TRUE(tx.send(Tracked{0}));
        EXPECT_EQ(live, 1);
        // idle() is called on an rvalue: it uses up the reading receiver and returns one that no
        // longer holds a position in the values.
        auto idle = std::move(first).idle();
        EXPECT_EQ(live, 0);  // what it had yet to read is released
        auto copy = idle;    // copies stay idle
        auto sent = tx.send(Tracked{1});
        ASSERT_TRUE(sent);
        // Idle receivers count as receivers: `idle` and `copy` make 2, although neither causes the
        // value to be stored.
        EXPECT_EQ(sent.value(), 2u);
        EXPECT_EQ(live, 0);
        // The new reader starts at the next send, so it never sees value 1; its first value is 2.
        auto reader = copy.resubscribe();
        // Sends 2, 3, 4 and 5, four values that stay until the reader takes them; its one read
        // below brings the count to 3.
        for (int i = 2; i < 6; ++i) ASSERT_TRUE(tx.send(Tracked{i}));
        EXPECT_EQ(live, 4);  // held for the reader only
        EXPECT_EQ(reader.try_recv().value().n, 2);
        EXPECT_EQ(live, 3);
        { auto gone = std::move(reader); }
        EXPECT_EQ(live, 0);
        // More sends than the capacity of 16, with idle receivers alone left: nothing may pile up,
        // not even up to the capacity.
        for (int i = 0; i < 40; ++i) ASSERT_TRUE(tx.send(Tracked{i}));
        EXPECT_EQ(live, 0);
    }
    EXPECT_EQ(live, 0);
}

// A value is copied only where a reader or the failed send's error keeps it; one that nobody
// reads is left as it was given.
TEST(Broadcast, SendCopiesOnlyWhatIsKept) {
    // The copies are counted through a pointer shared by all objects made from the same value. A
    // move marks its source with -1, which tells a moved argument from an untouched one. Without
    // assignment, the channel can only construct values, not assign over old ones.
    struct Counted {
        int n = 0;
        int* copies = nullptr;
        Counted(int n, int* copies) : n(n), copies(copies) {}
        Counted(const Counted& other) : n(other.n), copies(other.copies) { ++*copies; }
        Counted(Counted&& other) noexcept : n(other.n), copies(other.copies) { other.n = -1; }
        Counted& operator=(const Counted&) = delete;
    };
    enum class Receivers { IdleOnly, Reader, None };
    struct Case {
        Receivers receivers;
        bool as_lvalue;
        int copies;
        bool argument_kept;
    };
    // An idle receiver keeps nothing, so even an rvalue argument is left alone. A reader needs the
    // value stored: an lvalue costs one copy, an rvalue is moved and left at -1. With no receiver
    // the counts are the same, because the error then holds the value.
    const Case cases[]{
        {Receivers::IdleOnly, true, 0, true}, {Receivers::IdleOnly, false, 0, true},
        {Receivers::Reader, true, 1, true},   {Receivers::Reader, false, 0, false},
        {Receivers::None, true, 1, true},     {Receivers::None, false, 0, false},
    };
    for (const auto& c : cases) {
        // Gives each row its own number in a failure message: Reader with an lvalue is 1 * 2 + 1 =
        // 3.
        SCOPED_TRACE(static_cast<int>(c.receivers) * 2 + c.as_lvalue);
        int copies = 0;
        auto [tx, rx] = broadcast::channel<Counted>(4);
        // Keeps the receiver alive beyond the if that chooses it; it stays empty in the case
        // without receivers.
        std::optional<broadcast::Receiver<Counted>> kept;
        if (c.receivers == Receivers::IdleOnly) kept.emplace(std::move(rx).idle());
        if (c.receivers == Receivers::Reader) kept.emplace(std::move(rx));
        if (c.receivers == Receivers::None) {
            auto gone = std::move(rx);
        }
        Counted value(7, &copies);
        auto sent = c.as_lvalue ? tx.send(value) : tx.send(std::move(value));
        // Checked before the value is read below, so copies made by reading do not count.
        EXPECT_EQ(copies, c.copies);
        EXPECT_EQ(value.n == 7, c.argument_kept);
        EXPECT_EQ(bool(sent), c.receivers != Receivers::None);
        if (!sent) {
            EXPECT_EQ(sent.error().value.n, 7);
        }
        if (c.receivers == Receivers::Reader) {
            EXPECT_EQ(kept->try_recv().value().n, 7);
        }
    }
}

// Several senders and receivers on many threads: a receiver that keeps up gets every value,
// each sender's values in order, then "channel closed" once the senders are gone.
TEST(Broadcast, ManyThreadsNoValueLostThenClosed) {
    constexpr int kSenders = 4, kReceivers = 8, kPerSender = 5'000;
    Scheduler scheduler(8);
    auto outcome = run(scheduler, []() -> Task<std::vector<std::string>> {
        // The capacity exceeds all 4 * 5,000 = 20,000 values, so no reader can lag however the
        // threads are scheduled, and a lag error is a real failure.
        auto [tx, rx] = broadcast::channel<int>(65'535);
        std::vector<JoinHandle<std::string>> readers;
        for (int r = 0; r < kReceivers; ++r) {
            // The receiver is a parameter, not a capture: the coroutine frame keeps its own copy,
            // whereas the closure is gone after this statement. The copies are made before any
            // send, so each reader starts at the first value.
            readers.push_back(spawn([](broadcast::Receiver<int> rx) -> Task<std::string> {
                std::vector<int> next(kSenders, 0);
                int total = 0;
                for (;;) {
                    auto got = co_await rx.recv();
                    // Closing counts as "ok" only after the full 20,000 values. Any other end
                    // names the error and how many values had arrived.
                    if (!got) co_return got.error().is_closed() && total == kSenders * kPerSender
                                            ? "ok"
                                            : got.error().to_string() + " after " + std::to_string(total);
                    // Each value encodes its sender and position: 12,345 is sender 2, position
                    // 2,345. Order is checked per sender, as the senders interleave freely.
                    int sender = *got / kPerSender, seq = *got % kPerSender;
                    if (seq != next[sender]++) co_return "out of order";
                    ++total;
                }
            }(rx)));
        }
        { auto first = std::move(rx); }
        std::vector<JoinHandle<void>> writers;
        for (int s = 0; s < kSenders; ++s) {
            writers.push_back(spawn([](broadcast::Sender<int> tx, int s) -> Task<void> {
                for (int i = 0; i < kPerSender; ++i) {
                    if (!tx.send(s * kPerSender + i)) throw std::runtime_error("send refused");
                    if (i % 64 == 0) co_await async_test::yield_now();  // let the others in
                }
            }(tx, s)));
        }
        { auto last = std::move(tx); }
        // The local sender is already dropped, so once the writers end the last sender is gone and
        // the readers' loops can finish.
        for (auto& w : writers) co_await w.join();
        std::vector<std::string> results;
        for (auto& r : readers) results.push_back(co_await r.join());
        co_return results;
    }());
    EXPECT_EQ(outcome, std::vector<std::string>(kReceivers, "ok"));
}

// Slow receivers on a small buffer: every lag report accounts exactly for the values skipped.
TEST(Broadcast, LagCountsAreExactUnderContention) {
    constexpr int kValues = 20'000;
    Scheduler scheduler(6);
    auto outcome = run(scheduler, []() -> Task<std::vector<std::string>> {
        auto [tx, rx] = broadcast::channel<int>(16);
        std::vector<JoinHandle<std::string>> readers;
        for (int r = 0; r < 4; ++r) {
            readers.push_back(spawn([](broadcast::Receiver<int> rx, int r) -> Task<std::string> {
                // `expected` is the next value this reader should see. A lag of n moves it on by
                // n, so at 10 with "lagged 5" the next value must be 15; a count off by one fails
                // at the next read.
                std::int64_t expected = 0, received = 0, lost = 0;
                for (int step = 0;; ++step) {
                    auto got = co_await rx.recv();
                    if (got) {
                        if (*got != expected) co_return "expected " + std::to_string(expected);
                        ++expected, ++received;
                    } else if (got.error().is_lagged()) {
                        expected += got.error().lagged_by();
                        lost += got.error().lagged_by();
                    } else {
                        // Closing checks the total too: values read plus values reported lost must
                        // make all 20,000, which also covers a loss at the very end.
                        co_return received + lost == kValues ? "ok" : "count " + std::to_string(received + lost);
                    }
                    // Readers 0 to 3 yield on every 2nd to 5th step, so they fall behind at
                    // different rates.
                    if (step % (r + 2) == 0) co_await async_test::yield_now();
                }
            }(rx, r)));
        }
        { auto first = std::move(rx); }
        // Sends without ever suspending, so it can outrun the 16 places. The only sender left
        // moves into the task and goes with it, which closes the channel.
        co_await spawn([](broadcast::Sender<int> tx) -> Task<void> {
            for (int i = 0; i < kValues; ++i) (void)tx.send(i);
            co_return;
        }(std::move(tx))).join();
        std::vector<std::string> results;
        for (auto& r : readers) results.push_back(co_await r.join());
        co_return results;
    }());
    EXPECT_EQ(outcome, std::vector<std::string>(4, "ok"));
}

// Receivers suspended in recv() all wake with "channel closed" when the last sender goes.
TEST(Broadcast, DroppingLastSenderWakesEveryWaitingReceiver) {
    Scheduler scheduler(4);
    auto [tx, rx] = broadcast::channel<int>(4);
    std::vector<JoinHandle<std::string>> waiting;
    std::atomic<int> started{0};
    for (int i = 0; i < 16; ++i)
        waiting.push_back(scheduler.spawn([](broadcast::Receiver<int> rx, std::atomic<int>& started) -> Task<std::string> {
            // Raised before recv(), so the test knows that the task runs but not that it is
            // suspended. A receiver that reaches recv() after the close must get the same answer.
            ++started;
            auto got = co_await rx.recv();
            co_return got ? "value" : got.error().to_string();
        }(rx, started)));
    async_test::Watchdog watchdog;
    while (started < 16) std::this_thread::yield();
    // A second sender, so that the channel closes with the last one and not with the first to go.
    auto copy = tx;
    { auto a = std::move(tx), b = std::move(copy); }
    for (auto& w : waiting) EXPECT_EQ(scheduler.block_on(w.join()), "channel closed");
}

// A waiting channel loses nothing: room() holds the sender while the slowest receiver is
// `capacity` values behind, and lets it go once that receiver takes one or goes away.
TEST(Broadcast, AWaitingChannelHoldsTheSenderInsteadOfDroppingValues) {
    Scheduler scheduler(2);
    async_test::Watchdog watchdog;
    auto [tx, slow] = broadcast::channel<int>(3, broadcast::Overflow::wait);
    auto fast = tx.subscribe();
    // `fast` takes each value at once while `slow` takes none. room() lets the sender through with
    // `slow` 0, 1 and 2 values behind; after the loop it is 3 behind, the capacity.
    for (int i = 0; i < 3; ++i) {
        scheduler.block_on(tx.room());
        ASSERT_TRUE(tx.send(i));
        EXPECT_EQ(take(fast), std::to_string(i));
    }
    std::atomic<bool> passed{false};
    auto waiter = scheduler.spawn([](broadcast::Sender<int> tx, std::atomic<bool>& passed) -> Task<void> {
        co_await tx.room();
        passed = true;
    }(tx, passed));
    // Holds whether or not the waiter has started, since room() must not return before the read on
    // the next line brings `slow` down to 2 behind.
    EXPECT_FALSE(passed) << "nothing was taken yet";
    EXPECT_EQ(take(slow), "0");
    scheduler.block_on(waiter.join());
    EXPECT_TRUE(passed);

    // A send that did not wait goes beyond the capacity: still nothing is lost.
    for (int i = 3; i < 6; ++i) ASSERT_TRUE(tx.send(i));
    for (const char* expected : {"1", "2", "3", "4", "5", "empty"}) EXPECT_EQ(take(slow), expected);
    for (const char* expected : {"3", "4", "5", "empty"}) EXPECT_EQ(take(fast), expected);

    // The slow receiver going away frees what it held.
    auto late = tx.subscribe();
    // Leaves both `late` and `slow` 3 values behind, so the sender has room only after both have
    // gone; `fast` catches up below and holds nothing back.
    for (int i = 6; i < 9; ++i) ASSERT_TRUE(tx.send(i));
    for (int i = 6; i < 9; ++i) EXPECT_EQ(take(fast), std::to_string(i));
    auto freed = scheduler.spawn([](broadcast::Sender<int> tx) -> Task<void> { co_await tx.room(); }(tx));
    { auto gone = std::move(late), gone2 = std::move(slow); }
    scheduler.block_on(freed.join());
    EXPECT_EQ(tx.len(), 0u);
}

}  // namespace
