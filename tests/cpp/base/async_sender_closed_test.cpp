// An unbounded sender as a select() source: ready once its receiver is gone.
#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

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
    auto [other_tx, other_rx] = base::async::mpsc::unbounded_channel<int>();
    EXPECT_FALSE(sender.poll_ready().has_value());

    auto waiting = scheduler.spawn([](base::async::mpsc::UnboundedSender<int> tx,
                                         base::async::mpsc::Receiver<int> rx) -> base::async::Task<std::size_t> {
        auto first = co_await base::async::select(tx, rx);
        co_return first.index();
    }(sender, std::move(other_rx)));
    std::this_thread::sleep_for(20ms);
    { auto gone = std::move(receiver); }
    auto finished = scheduler.block_on(base::async::timeout(5s, waiting.join()));
    ASSERT_TRUE(finished.has_value());
    const std::size_t ready = std::move(*finished);
    EXPECT_EQ(ready, 0u);
    EXPECT_TRUE(sender.poll_ready().has_value());
}

}  // namespace
