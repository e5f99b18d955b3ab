#pragma once
// The two background tasks of a run: the interrupt watcher, which turns Ctrl+C or the end of
// the strategy request task into the run's stop, and the hourly heartbeat.
#include <chrono>
#include <memory>
#include <optional>

#include "base/async/broadcast.hpp"
#include "base/async/mutex.hpp"
#include "base/async/oneshot.hpp"
#include "base/async/stop_signal.hpp"
#include "base/async/time.hpp"

namespace korvane::runtime {

/// The runtime's own receiver of its stop broadcast, shared with each run's watcher.
using SharedStopReceiver = std::shared_ptr<base::async::Mutex<base::async::broadcast::Receiver<base::Unit>>>;

inline constexpr base::async::Duration kHeartbeatPeriod = std::chrono::seconds(3600);

/// Holds the stop receiver's lock and waits for the first of: a value (or the end) of the stop
/// broadcast, SIGINT ("Received SIGINT, shutting down..."), or the end of the run
/// (`run_ended`). Then fires the run's stop and the heartbeat's. The SIGINT handler is
/// installed only while it waits, so once it returns the handler that was there before is back.
/// `watching`, where given, is raised once the handler is in place (or as the watcher ends).
base::async::Task<void> watch_sigint(base::async::oneshot::Sender<base::Unit> run_stop,
                                     base::async::oneshot::Sender<base::Unit> heartbeat_stop,
                                     SharedStopReceiver stop_receiver, base::async::StopReceiver run_ended,
                                     std::optional<base::async::StopSender> watching = std::nullopt);

/// Logs "[HEARTBEAT] Runtime is alive" at once and then every `period` until `stop` completes
/// (sent or dropped), then "Shutting down heartbeat task...".
base::async::Task<void> heartbeat(base::async::oneshot::Receiver<base::Unit> stop,
                                  base::async::Duration period = kHeartbeatPeriod);

}  // namespace korvane::runtime
