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

Task<void> interrupted(std::optional<base::async::StopSender> watching) {
    co_await base::async::ctrl_c([&watching] {
        if (watching) watching->send();
    });
    KV_INFO(kTarget, "Received SIGINT, shutting down...");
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
                        base::async::StopReceiver run_ended, std::optional<base::async::StopSender> watching) {
    {
        auto receiver = co_await stop_receiver->lock();
        co_await (next_stop(*receiver) || interrupted(std::move(watching)) || run_ended.wait());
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
