#pragma once
// The strategy request task, which alone calls the strategy handler, and the request sender
// through which everything else asks it to act.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/async/broadcast.hpp"
#include "base/async/mutex.hpp"
#include "base/async/scheduler.hpp"
#include "base/async/stop_signal.hpp"
#include "base/async/time.hpp"
#include "base/error.hpp"
#include "korvane/runtime/requests.hpp"
#include "korvane/utils.hpp"

namespace korvane::runtime {

inline constexpr const char* kLogTarget = "korvane::runtime";

/// The runtime's stop: a value on `channel` for the interrupt watchers, and the signal that
/// ends the trader's stream forwarders.
struct RuntimeStop {
    base::async::broadcast::Sender<base::Unit> channel;
    base::async::StopSender forwarders;

    void fire() const {
        (void)channel.send(base::Unit{});
        forwarders.send();
    }
};

/// The strategy handler of a run, shared by the request task, the request sender and a
/// backtest's playback. Whoever acts on the handler holds its lock: the request task while it
/// serves one request, and a caller that acts at once (see claim_now()). Empty once the request
/// task has ended.
struct StrategySlot {
    using Handler = base::async::Mutex<std::unique_ptr<strategy::Strategy>>;

    explicit StrategySlot(std::unique_ptr<strategy::Strategy> strategy) : handler(std::move(strategy)) {}

    /// The handler, locked, when acting on it now overtakes nothing: no request waits for the
    /// request task and nobody else holds it. Nothing otherwise, or once the run has ended.
    std::optional<Handler::Guard> claim_now();

    /// Whether the run has ended: once set, nothing reaches the handler any more.
    bool ended() const { return ended_.load(std::memory_order_acquire); }
    void mark_ended() { ended_.store(true, std::memory_order_release); }

    Handler handler;
    /// Requests published for the request task and not yet answered by it.
    std::atomic<std::int64_t> waiting{0};

private:
    std::atomic<bool> ended_{false};
};

/// What a request made after its run has ended fails with.
inline constexpr const char* kRunEnded = "the run has ended";
using StrategyCell = std::shared_ptr<StrategySlot>;

StrategyCell make_strategy_cell(std::unique_ptr<strategy::Strategy> strategy);

/// Serves the requests of `requests` one at a time until a Shutdown or the closing of the
/// request channel; then marks the run ended, fires `stop` and drops the strategy (and its
/// trader, which closes its connections) and the response sender, which closes the response
/// channel.
base::async::Task<void> handle_strategy_requests(base::async::broadcast::Receiver<StrategyRequest> requests,
                                                 StrategyCell strategy, RuntimeStop stop,
                                                 base::async::broadcast::Sender<StrategyResponse> responses);
base::async::Task<void> handle_strategy_requests(base::async::broadcast::Receiver<StrategyRequest> requests,
                                                 std::unique_ptr<strategy::Strategy> strategy, RuntimeStop stop,
                                                 base::async::broadcast::Sender<StrategyResponse> responses);

/// The answer of `strategy` to one request other than Shutdown. A failed operation (or one that
/// stops) is answered with its error text.
base::async::Task<StrategyResponse> handle_strategy_request(StrategyRequest request, strategy::Strategy& strategy);

/// What an answer carries for an operation's outcome: its value, or its error text. The text is
/// not logged here: the strategy gets it as its call's exception and may handle it, and one it
/// leaves uncaught is logged with its hook's failure.
template <class T, class E>
AnswerResult<T> answer_result(base::Result<T, E> outcome) {
    if (!outcome) return base::fail(std::move(outcome).error().to_string());
    return std::move(outcome).value();
}

/// The answer of an operation that stopped (or threw): its text, logged; the request task goes on.
template <class T>
AnswerResult<T> stopped_answer(const std::exception& failure) {
    KV_ERROR(utils::kLogTarget, "{}", failure.what());
    return base::fail(std::string(failure.what()));
}

/// Publishes requests and waits for the answer that carries the request's id.
class RequestSender {
public:
    /// Longer than a placement's REST time-out (10 s) and the look-up by client id of one whose
    /// answer did not settle it (bounded as a whole, 15 s more), so a strategy hears what became
    /// of its order.
    static constexpr base::async::Duration kDefaultLimit = std::chrono::seconds(30);
    /// The text of a wait that ran out, before the time-out's own text.
    static constexpr const char* kTimeoutText = "Timeout(30 secs) waiting for strategy response: ";

    /// With `strategy`, the handler the request task serves, requests may be answered in place
    /// (see answer_now()) and every published request is counted as waiting until answered.
    RequestSender(base::async::broadcast::Sender<StrategyRequest> requests,
                  base::async::broadcast::Receiver<StrategyResponse> responses,
                  base::async::Duration limit = kDefaultLimit, StrategyCell strategy = nullptr)
        : requests_(std::move(requests)),
          responses_(std::move(responses)),
          limit_(limit),
          strategy_(std::move(strategy)) {}

    /// Subscribes to the answers at once (an answer published before this call is never seen),
    /// publishes `request` when awaited and yields its answer; fails when the response channel
    /// closes or lags, and, for a strategy's call or the run's end, after the time limit with
    /// "Timeout(30 secs) waiting for strategy response: deadline has elapsed" (the run's own
    /// updates for the handler wait for their turn however long the calls ahead of them take).
    /// Once the run has ended it publishes nothing and fails with "the run has ended".
    base::async::Task<base::Outcome<StrategyResponse>> send(StrategyRequest request) const;

    /// Gives `request` the record of the strategy's call it is (nothing for the run's own
    /// requests), for a caller that is to say when it stops waiting for the answer or takes it
    /// (CallRecord::give_up, CallRecord::delivered); send() makes one otherwise.
    std::shared_ptr<CallRecord> record_call(StrategyRequest& request) const;

    /// Whether the run served through this sender has ended (see end_run()).
    bool ended() const { return strategy_ && strategy_->ended(); }

    /// Ends the run: from now on every request is refused unsent, and the request task is asked
    /// to end once it has answered what was published before; it then drops the handler and
    /// its trader. Does not wait: callable from a destructor.
    void end_run() const;

    /// The answer to `request`, given on the calling thread before this returns, when that is
    /// the answer the request task would give: the handler answers without waiting (a
    /// backtest's), no request waits for the request task and the handler is free. Nothing
    /// otherwise, `request` untouched: send() it.
    std::optional<StrategyResponse> answer_now(StrategyRequest& request) const;

    /// The answer to a request, given in place on the same terms as answer_now(): `ask` gets the
    /// handler and yields an optional Result of T (nothing: it cannot answer at once). Nothing
    /// when it may not or cannot answer now: send the request. Spares a request's building.
    template <class T, class Ask>
    std::optional<AnswerResult<T>> ask_now(Ask&& ask) const {
        if (!strategy_) return std::nullopt;
        auto held = strategy_->claim_now();
        if (!held || !(**held)->answers_at_once()) return std::nullopt;
        try {
            auto now = ask(***held);
            if (!now) return std::nullopt;
            return answer_result<T>(std::move(*now));
        } catch (const std::exception& failure) {
            return stopped_answer<T>(failure);
        }
    }

private:
    base::async::broadcast::Sender<StrategyRequest> requests_;
    base::async::broadcast::Receiver<StrategyResponse> responses_;  // only ever resubscribed
    base::async::Duration limit_;
    StrategyCell strategy_;
};

/// The strategy's handle on the run: every hook and every StrategyTrader holds a copy.
using StrategyHandle = std::shared_ptr<const RequestSender>;

/// Sends a Shutdown; succeeds on any answer, fails as the sender does (normally with the closed
/// response channel once the request task has ended).
base::async::Task<base::Outcome<base::Unit>> shutdown_strategy(const RequestSender& sender);

/// The result carried by an answer of kind `A`; the sender's error, or the answer's error text
/// as an error.
template <class A>
base::Outcome<typename A::value_type> take_answer(base::Outcome<StrategyResponse> outcome) {
    if (!outcome) return base::fail(std::move(outcome).error());
    auto* answer = std::get_if<A>(&outcome->kind);
    if (!answer) base::stop("a strategy answer of another kind came back for a request");
    if (!answer->result) return base::fail(base::Error(std::move(answer->result).error()));
    return std::move(answer->result).value();
}

}  // namespace korvane::runtime
