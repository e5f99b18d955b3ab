// An order stream opened again should its updates end: its wait for the next update beside the
// wake-up of a lost connection made again never loses either, however close together they come.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/async/mpsc.hpp"
#include "base/async/time.hpp"
#include "korvane/trader/live/connection_watch.hpp"
#include "korvane/trader/live/reopening_order_stream.hpp"

namespace korvane::trader::testing {
namespace {

using namespace std::chrono_literals;

/// One list of updates as a listener forwards it, with the stamp of its connection.
struct Stamped {
    std::uint64_t stamp = 0;
    std::vector<zv_core::UnifiedOrderUpdate> updates;
};
/// What one opening gives: the listener's lists.
struct Listening {
    base::async::mpsc::Receiver<Stamped> updates;
};
using Stream = ReopeningOrderStream<Listening>;

/// A stream over a listener the test feeds through `feed`, its watch `watch`.
struct Fed {
    std::shared_ptr<ConnectionWatch> watch = std::make_shared<ConnectionWatch>();
    std::optional<base::async::mpsc::UnboundedSender<Stamped>> feed;
    std::unique_ptr<Stream> stream;

    Fed() {
        auto [tx, rx] = base::async::mpsc::unbounded_channel<Stamped>();
        feed.emplace(std::move(tx));
        Stream::Open never = []() -> base::async::Task<base::Outcome<Listening>> {
            co_return base::fail(base::Error("not opened again in this test"));
        };
        stream = std::make_unique<Stream>("test(mainnet)", Listening{std::move(rx)}, std::move(never),
                                          OrderStreamOptions{}, watch);
    }
    void push(int n) {
        zv_core::UnifiedOrderUpdate update;
        update.client_order_id = fmt::format("o{}", n);
        (void)feed->send(Stamped{0, {update}});
    }
    /// A lost connection made again: the watch wakes the stream's reader.
    void come_back() {
        watch->lost();
        watch->connected();
    }
    /// The next read, or none should nothing come within a while.
    std::optional<std::vector<zv_core::UnifiedOrderUpdate>> read() {
        auto read = base::async::block_on(base::async::timeout(5s, stream->next()));
        if (!read) return std::nullopt;
        return std::move(*read);
    }
};

// An update and the wake-up ready together as the stream is read, whichever came first: one
// read gives the update, another the return (nothing, the reopening counted), in either order,
// and what is pushed next comes after.
TEST(ReopeningOrderStream, AnUpdateAndTheWakeUpReadyTogetherAreBothRead) {
    for (const bool update_first : {true, false}) {
        SCOPED_TRACE(update_first ? "the update first" : "the wake-up first");
        Fed fed;
        if (update_first) fed.push(1);
        fed.come_back();
        if (!update_first) fed.push(1);
        int updates = 0;
        int wakes = 0;
        for (int i = 0; i < 2; ++i) {
            auto read = fed.read();
            ASSERT_TRUE(read) << "read " << i << " waited: what it was to give is lost";
            if (read->empty()) {
                ++wakes;
                continue;
            }
            ++updates;
            ASSERT_EQ(read->size(), 1u);
            EXPECT_EQ(read->front().client_order_id, "o1");
        }
        EXPECT_EQ(updates, 1);
        EXPECT_EQ(wakes, 1);
        EXPECT_EQ(fed.stream->reopenings(), 1u);
        fed.push(2);
        auto next = fed.read();
        ASSERT_TRUE(next);
        ASSERT_EQ(next->size(), 1u);
        EXPECT_EQ(next->front().client_order_id, "o2");
    }
}

// Updates and wake-ups sent from another thread while the stream is read on the scheduler's
// workers, each update right beside a wake-up, so that both complete in one turn again and
// again: every update is read once, in order, and every wake-up is read.
TEST(ReopeningOrderStream, UpdatesAndWakeUpsSentTogetherFromAnotherThreadAreAllRead) {
    constexpr int kRounds = 2'000;
    Fed fed;
    std::thread sender([&] {
        for (int n = 0; n < kRounds; ++n) {
            if (n % 2 == 0) {
                fed.push(n);
                fed.come_back();
            } else {
                fed.come_back();
                fed.push(n);
            }
        }
    });
    int next_update = 0;
    int wakes = 0;
    while (next_update < kRounds || wakes < kRounds) {
        auto read = fed.read();
        if (!read) break;  // waited: something is lost
        if (read->empty()) {
            ++wakes;
            continue;
        }
        ASSERT_EQ(read->size(), 1u);
        ASSERT_EQ(read->front().client_order_id, fmt::format("o{}", next_update)) << "in order, none lost";
        ++next_update;
    }
    sender.join();
    EXPECT_EQ(next_update, kRounds) << "every update read";
    EXPECT_EQ(wakes, kRounds) << "every wake-up read";
    EXPECT_EQ(fed.stream->reopenings(), static_cast<std::uint64_t>(kRounds));
}

}  // namespace
}  // namespace korvane::trader::testing
