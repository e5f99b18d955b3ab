// The interrupt watcher and the heartbeat.
#include <gtest/gtest.h>

#include "korvane/runtime/supervision.hpp"
#include "runtime_fixture.hpp"

namespace korvane::runtime::testing {
namespace {

namespace broadcast = base::async::broadcast;
namespace oneshot = base::async::oneshot;

// Each trigger runs with fresh channels, and both one-shots must deliver a value, not merely
// close.
TEST(InterruptWatcher, FiresBothStopsOnTheRuntimeStopOrTheEndOfTheRun) {
    enum class Trigger { StopValue, StopClosed, RunEnded };
    for (auto trigger : {Trigger::StopValue, Trigger::StopClosed, Trigger::RunEnded}) {
        base::log::ScopedCapture capture;
        auto [stop_tx, stop_rx] = broadcast::channel<base::Unit>(1);
        auto shared = std::make_shared<base::async::Mutex<broadcast::Receiver<base::Unit>>>(std::move(stop_rx));
        auto [run_tx, run_rx] = oneshot::channel<base::Unit>();
        auto [beat_tx, beat_rx] = oneshot::channel<base::Unit>();
        auto [alive, ended] = base::async::stop_signal();
        // The optional lets one pass destroy the sender early, which closes the channel; in the
        // other passes it lives to the end of the body, so closing cannot be what ends the
        // watcher.
        std::optional<broadcast::Sender<base::Unit>> sender(std::move(stop_tx));
        if (trigger == Trigger::StopClosed) sender.reset();  // closed before the watcher waits
        auto watcher = base::async::spawn(watch_sigint(std::move(run_tx), std::move(beat_tx), shared, ended));
        if (trigger == Trigger::StopValue) (void)sender->send(base::Unit{});
        if (trigger == Trigger::RunEnded) alive.send();
        EXPECT_TRUE(run(run_rx.recv()).has_value());
        EXPECT_TRUE(run(beat_rx.recv()).has_value());
        // Both stops may arrive while the watcher is still finishing, so it is joined before the
        // log and the lock are checked.
        run(watcher.join());
        EXPECT_FALSE(capture->contains("Received SIGINT"));
        // The lock is free again for the next run's watcher.
        EXPECT_TRUE(shared->try_lock().has_value());
    }
}

TEST(Heartbeat, BeatsAtOnceAndStopsWhenToldOrWhenItsSenderGoes) {
    for (bool send : {true, false}) {
        base::log::ScopedCapture capture;
        auto [beat_tx, beat_rx] = oneshot::channel<base::Unit>();
        // With an hour between beats no second one falls within the test, so the exact list below
        // can expect a single alive line.
        auto beating = base::async::spawn(heartbeat(std::move(beat_rx), std::chrono::hours(1)));
        // Stopping before the first beat is logged could leave that line out of the list.
        ASSERT_TRUE(eventually_logged(capture.sink(), "[HEARTBEAT] Runtime is alive"));
        if (send) {
            (void)beat_tx.send(base::Unit{});
        } else {
            // The moved-to local dies at the closing brace, so the receiver sees its sender go
            // without a value.
            auto gone = std::move(beat_tx);
        }
        run(beating.join());
        auto messages = capture->messages("korvane::runtime");
        EXPECT_EQ(messages,
                  (std::vector<std::string>{"[HEARTBEAT] Runtime is alive", "Shutting down heartbeat task..."}));
    }
}

}  // namespace
}  // namespace korvane::runtime::testing
