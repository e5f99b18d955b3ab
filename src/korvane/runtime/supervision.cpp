#include "korvane/runtime/supervision.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/async/ctrl_c.hpp"
#include "base/log.hpp"

// g++ 12 misreads Asio's coroutine frame allocator as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace korvane::runtime {

namespace {
constexpr const char* kTarget = "korvane::runtime";
using base::async::Task;
using namespace boost::asio::experimental::awaitable_operators;

Task<void> next_stop(base::async::broadcast::Receiver<base::Unit>& receiver) {
    (void)co_await receiver.recv();  // a value, the closed channel or lost values: all stop
}

Task<void> interrupted(std::optional<base::async::StopSender> watching, std::shared_ptr<std::atomic<RunEnding>> ending,
                       bool backtest) {
    co_await base::async::ctrl_c([&watching] {
        if (watching) watching->send();
    });
    // The interrupt and, where it ends the run, the run's shutdown are handed over together:
    // whoever reads the run's end next (its caller's cancel, say), even once it has read the
    // first, finds the second behind it.
    auto open = RunEnding::Open;
    const bool ends_the_run =
        ending && ending->compare_exchange_strong(open, RunEnding::Interrupted, std::memory_order_acq_rel);
    constexpr std::string_view kReceived = "Received SIGINT, shutting down...";
    constexpr std::string_view kShutdown = "Shutting down runtime...";
    const base::log::Record said[] = {
        {base::log::Level::Info, kTarget, kReceived, __FILE__, __LINE__},
        {backtest ? base::log::Level::Warn : base::log::Level::Info, kTarget, kShutdown, __FILE__, __LINE__},
    };
    base::log::write_together(std::span(said, ends_the_run ? 2 : 1));
}

Task<void> ticks(base::async::Duration period) {
    auto ticker = base::async::interval(period);
    for (;;) {
        co_await ticker.tick();
        KV_INFO(kTarget, "[HEARTBEAT] Runtime is alive");
    }
}
}  // namespace

Task<void> watch_sigint(base::async::oneshot::Sender<base::Unit> run_stop,
                        base::async::oneshot::Sender<base::Unit> heartbeat_stop, SharedStopReceiver stop_receiver,
                        base::async::StopReceiver run_ended, std::optional<base::async::StopSender> watching,
                        std::shared_ptr<std::atomic<RunEnding>> ending, bool backtest) {
    {
        auto receiver = co_await stop_receiver->lock();
        co_await (next_stop(*receiver) || interrupted(std::move(watching), std::move(ending), backtest) ||
                  run_ended.wait());
    }
    (void)run_stop.send(base::Unit{});
    (void)heartbeat_stop.send(base::Unit{});
}

Task<void> heartbeat(base::async::oneshot::Receiver<base::Unit> stop, base::async::Duration period) {
    auto stopped = [&]() -> Task<void> { (void)co_await stop.recv(); };
    co_await (stopped() || ticks(period));
    KV_DEBUG(kTarget, "Shutting down heartbeat task...");
}

}  // namespace korvane::runtime
