#include "korvane/runtime/strategy_requests.hpp"

#include <atomic>
#include <condition_variable>
#include <type_traits>

#include <fmt/format.h>

#include "base/async/run_here.hpp"
#include "base/log.hpp"
#include "base/per_process.hpp"
#include "base/uuid.hpp"
#include "korvane/utils.hpp"

// g++ 12 misreads Asio's coroutine frame allocator as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace korvane::runtime {

namespace broadcast = base::async::broadcast;
using base::async::Task;

RequestId new_request_id() { return base::uuid::new_v4(); }

const RequestId& StrategyRequest::id() const {
    return std::visit([](const auto& request) -> const RequestId& { return request.id; }, kind);
}

void StrategyRequest::ensure_id() {
    std::visit(
        [](auto& request) {
            if (request.id.empty()) request.id = new_request_id();
        },
        kind);
}

const RequestId& StrategyResponse::id() const {
    return std::visit([](const auto& answer) -> const RequestId& { return answer.id; }, kind);
}

namespace {

// The calls said given up whose end is still to be said: the program's exit waits for them.
struct EndsToSay {
    std::mutex mutex;
    std::condition_variable one_ended;
    // Each taken out as its end has been written: a weak reference left behind would keep the
    // call's storage for the rest of a long run.
    std::vector<std::pair<const CallRecord*, std::weak_ptr<CallRecord>>> calls;
};

// Never destroyed: it outlives every thread that may still end a call. A forked child has none of
// its parent's calls, whose ends come in the parent: its exit waits for calls of its own.
base::PerProcess<EndsToSay> ends_of_this_process;

EndsToSay& ends_to_say() { return ends_of_this_process.get(); }

}  // namespace

void CallRecord::await_end() {
    auto held = weak_from_this();
    if (held.expired()) return;  // not shared: nothing outlives its owner to wait for
    auto& ends = ends_to_say();
    std::lock_guard lock(ends.mutex);
    std::erase_if(ends.calls, [](const auto& entry) { return entry.second.expired(); });  // let go unended
    ends.calls.emplace_back(this, std::move(held));
}

void CallRecord::tell_end_said() const {
    auto& ends = ends_to_say();
    {
        std::lock_guard lock(ends.mutex);
        std::erase_if(ends.calls, [this](const auto& entry) { return entry.first == this; });
    }
    ends.one_ended.notify_all();
}

namespace {
std::atomic<bool> exiting{false};
}  // namespace

void CallRecord::program_exits() { exiting.store(true); }

bool CallRecord::program_exiting() { return exiting.load(); }

bool CallRecord::await_ends_said(std::chrono::steady_clock::time_point deadline) {
    auto& ends = ends_to_say();
    std::vector<std::pair<const CallRecord*, std::weak_ptr<CallRecord>>> under_way;
    {
        std::unique_lock lock(ends.mutex);
        // A call stays listed until its end has been written (or its owner let it go unended):
        // the exit goes on only once what it waited for is in the log.
        const auto all_ended = [&ends] {
            std::erase_if(ends.calls, [](const auto& entry) { return entry.second.expired(); });
            return ends.calls.empty();
        };
        if (ends.one_ended.wait_until(lock, deadline, all_ended)) return true;
        under_way.swap(ends.calls);
    }
    // Each call is locked with the list let go of: a call being given up lists itself under its own lock.
    std::vector<std::string> unknown;
    for (const auto& [_, held] : under_way) {
        auto call = held.lock();
        if (!call) continue;
        std::lock_guard call_lock(call->mutex_);
        if (call->state_ != State::kAbandoned) continue;
        call->state_ = State::kDone;  // an end that comes now is the program's no more
        const std::string sent = call->sent_locked();
        unknown.push_back(sent.empty() ? fmt::format("{}, given up by its caller, had not ended as the program exited: "
                                                     "what it did is unknown",
                                                     call->call_)
                                       : fmt::format("{}, given up by its caller, had not ended as the program exited: "
                                                     "what it did is unknown; the order with client id {} was sent",
                                                     call->call_, sent));
    }
    for (const auto& text : unknown) KV_WARN(kLogTarget, "{}", text);
    return unknown.empty();
}

bool CallRecord::take() {
    std::lock_guard lock(mutex_);
    if (state_ != State::kQueued) return false;
    state_ = State::kTaken;
    return true;
}

bool CallRecord::give_up(bool say) {
    std::string given_up, end;
    {
        std::lock_guard lock(mutex_);
        switch (state_) {
            case State::kQueued:
                state_ = State::kWithdrawn;
                return true;
            case State::kWithdrawn:
                return true;
            case State::kAbandoned:
            case State::kDone:
                return false;
            case State::kTaken:
            case State::kAnswered:
                break;
        }
        const bool answered = state_ == State::kAnswered;
        state_ = answered ? State::kDone : State::kAbandoned;
        if (!acts_) return false;
        // A call of a run that has ended (its hook's task cancelled as the program's loop ends,
        // after a Ctrl-C) is spoken of only when an order of it went out: nothing else of it is
        // done any more.
        const bool run_ended = run_ended_ && run_ended_();
        if (run_ended && sent_.empty() && !cancel_sent_) return false;
        said_ = true;
        if (say && run_ended)
            given_up = fmt::format(
                "{} was under way as its run ended, and its caller gave it up: {}; what it did is logged if it "
                "ends while the program runs",
                call_, may_have_done_locked());
        else if (say)
            given_up = fmt::format(
                "{} was given up by its caller after its request went out: {}; what it did is logged when it ends",
                call_, may_have_done_locked());
        if (answered) end = end_text_locked();
        else await_end();  // listed under this lock: its end, written after it, takes it out
    }
    if (!given_up.empty()) KV_WARN(kLogTarget, "{}", given_up);
    if (!end.empty()) KV_WARN(kLogTarget, "{}", end);
    return false;
}

void CallRecord::ended(std::optional<std::string> failure) {
    std::string end;
    {
        std::lock_guard lock(mutex_);
        end_.emplace(std::move(failure));
        if (state_ == State::kTaken) {
            state_ = State::kAnswered;
            return;
        }
        if (state_ != State::kAbandoned) return;
        state_ = State::kDone;
        if (said_) end = end_text_locked();
    }
    if (end.empty()) return;
    KV_WARN(kLogTarget, "{}", end);
    tell_end_said();
}

void CallRecord::delivered() {
    std::lock_guard lock(mutex_);
    if (state_ == State::kAnswered) state_ = State::kDone;
}

bool CallRecord::abandoned() const {
    std::lock_guard lock(mutex_);
    return state_ == State::kAbandoned || (state_ == State::kDone && said_);
}

bool CallRecord::may_send(const std::string& placed_client_order_id) {
    std::lock_guard lock(mutex_);
    if (state_ != State::kTaken) return false;
    if (placed_client_order_id.empty()) cancel_sent_ = true;
    else sent_.push_back(placed_client_order_id);
    return true;
}

std::string CallRecord::sent() const {
    std::lock_guard lock(mutex_);
    return sent_locked();
}

std::string CallRecord::may_have_done() const {
    std::lock_guard lock(mutex_);
    return may_have_done_locked();
}

std::string CallRecord::sent_locked() const {
    std::string out;
    for (const auto& id : sent_) out += (out.empty() ? "\"" : ", \"") + id + "\"";
    return out;
}

std::string CallRecord::may_have_done_locked() const {
    const std::string sent = sent_locked();
    if (!sent.empty()) return "it may have been carried out: the order with client id " + sent + " was sent";
    if (cancel_sent_) return "it may have been carried out";
    return "nothing of it had been sent, and nothing more of it is sent";
}

std::string CallRecord::end_text_locked() const {
    const std::string sent = sent_locked();
    const auto& failure = *end_;
    if (failure && !sent.empty())
        return fmt::format("{}, given up by its caller, ended: it failed: {}; the order with client id {} was sent",
                           call_, *failure, sent);
    if (failure) return fmt::format("{}, given up by its caller, ended: it failed: {}", call_, *failure);
    if (!sent.empty())
        return fmt::format(
            "{}, given up by its caller, ended: it was carried out; the order with client id {} was sent",
            call_, sent);
    return fmt::format("{}, given up by its caller, ended: it was carried out", call_);
}

StrategyChannels strategy_channels() {
    auto [request_tx, request_rx] = broadcast::channel<StrategyRequest>(kStrategyChannelCapacity);
    auto [response_tx, response_rx] = broadcast::channel<StrategyResponse>(kStrategyChannelCapacity);
    return {std::move(request_tx), std::move(request_rx), std::move(response_tx), std::move(response_rx)};
}

namespace {

template <class T, class E>
AnswerResult<T> to_answer(base::Result<T, E> outcome) {
    return answer_result(std::move(outcome));
}

// An operation that stopped (or threw) is answered like a failed one, and the task goes on.
template <class T>
AnswerResult<T> stopped(const std::exception& failure) {
    return stopped_answer<T>(failure);
}

// Awaits an operation (a callable yielding Task<Outcome<T>>) and answers with kind A.
template <class A, class Operation>
Task<StrategyResponse> answer_async(RequestId id, Operation operation) {
    using T = typename A::value_type;
    AnswerResult<T> result = base::fail(std::string());
    try {
        result = to_answer(co_await operation());
    } catch (const std::exception& failure) {
        result = stopped<T>(failure);
    }
    co_return A{std::move(id), std::move(result)};
}

// Calls a plain operation (yielding Outcome<T>) and answers with kind A.
template <class A, class Operation>
StrategyResponse answer_now(RequestId id, Operation operation) {
    using T = typename A::value_type;
    AnswerResult<T> result = base::fail(std::string());
    try {
        result = to_answer(operation());
    } catch (const std::exception& failure) {
        result = stopped<T>(failure);
    }
    return A{std::move(id), std::move(result)};
}

// Calls an operation that may decline (yielding an optional Outcome<T>): its answer of kind A,
// or nothing when it declined.
template <class A, class Operation>
std::optional<StrategyResponse> answer_if_now(RequestId& id, Operation operation) {
    using T = typename A::value_type;
    AnswerResult<T> result = base::fail(std::string());
    try {
        auto now = operation();
        if (!now) return std::nullopt;
        result = to_answer(std::move(*now));
    } catch (const std::exception& failure) {
        result = stopped<T>(failure);
    }
    return StrategyResponse(A{std::move(id), std::move(result)});
}

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

namespace {

namespace rq = request;

/// Whether the request may change something on an exchange: an order sent or cancelled.
bool acts(const StrategyRequest& request) {
    return std::holds_alternative<rq::Open>(request.kind) || std::holds_alternative<rq::Order>(request.kind) ||
           std::holds_alternative<rq::Close>(request.kind) || std::holds_alternative<rq::Cancel>(request.kind);
}

/// The record of a call the strategy made, named as the strategy wrote it; nothing for the run's
/// own requests.
std::shared_ptr<CallRecord> call_record_of(const StrategyRequest& request, const StrategyCell& strategy) {
    const char* name = std::visit(
        Overloaded{[](const rq::Open&) { return "The strategy's open()"; },
                   [](const rq::Order&) { return "The strategy's order()"; },
                   [](const rq::Close&) { return "The strategy's close()"; },
                   [](const rq::Cancel&) { return "The strategy's cancel()"; },
                   [](const rq::Position&) { return "The strategy's position()"; },
                   [](const rq::AllPosition&) { return "The strategy's all_position()"; },
                   [](const rq::GetCurrentAvailableBalance&) {
                       return "The strategy's get_current_available_balance()";
                   },
                   [](const rq::GetCurrentPrice&) { return "The strategy's get_current_price()"; },
                   [](const auto&) -> const char* { return nullptr; }},
        request.kind);
    if (!name) return nullptr;
    std::function<bool()> run_ended;
    if (strategy) run_ended = [slot = std::weak_ptr<StrategySlot>(strategy)] {
        auto held = slot.lock();
        return !held || held->ended();
    };
    if (auto* cancel = std::get_if<rq::Cancel>(&request.kind))
        return std::make_shared<CallRecord>(fmt::format("The strategy's cancel() of the order with client id \"{}\"", cancel->order_id),
                                            true, std::move(run_ended));
    return std::make_shared<CallRecord>(name, acts(request), std::move(run_ended));
}

/// The failure an answer carries; nothing when it carries a value.
std::optional<std::string> failure_of(const StrategyResponse& response) {
    return std::visit(
        [](const auto& answer) -> std::optional<std::string> {
            if (answer.result) return std::nullopt;
            return answer.result.error();
        },
        response.kind);
}

}  // namespace

namespace {

// The answer to a request whose operation is a plain call (no task around it); nothing for the
// other kinds.
std::optional<StrategyResponse> answer_plain(StrategyRequest& request, strategy::Strategy& s) {
    namespace rq = request;
    namespace rs = response;
    if (auto* r = std::get_if<rq::GetCurrentPrice>(&request.kind))
        return answer_now<rs::GetCurrentPrice>(r->id, [&] { return s.get_current_price(r->exchange, r->symbol); });
    if (auto* r = std::get_if<rq::WriteBacktestResult>(&request.kind))
        return answer_now<rs::WriteBacktestResult>(r->id, [&] { return s.performance(); });
    // Requests a handler may answer at once (a backtest's); the others go through their tasks.
    if (!s.answers_at_once()) return std::nullopt;
    if (auto* r = std::get_if<rq::Position>(&request.kind))
        return answer_if_now<rs::Position>(r->id, [&] { return s.position_now(r->exchange, r->symbol); });
    if (auto* r = std::get_if<rq::GetCurrentAvailableBalance>(&request.kind))
        return answer_if_now<rs::GetCurrentAvailableBalance>(
            r->id, [&] { return s.get_current_available_balance_now(r->exchange, r->symbol); });
    if (auto* r = std::get_if<rq::Open>(&request.kind))
        return answer_if_now<rs::Open>(r->id, [&] {
            return s.open_now(r->exchange, r->symbol, r->side, r->quantity, r->is_hedge_mode, r->limit, r->take_profit,
                              r->stop_loss);
        });
    if (auto* r = std::get_if<rq::Order>(&request.kind))
        return answer_if_now<rs::Order>(r->id, [&] { return s.order_now(r->params); });
    if (auto* r = std::get_if<rq::Cancel>(&request.kind))
        return answer_if_now<rs::Cancel>(r->id, [&] { return s.cancel_now(r->exchange, r->symbol, r->order_id); });
    if (auto* r = std::get_if<rq::Close>(&request.kind))
        return answer_if_now<rs::Close>(
            r->id, [&] { return s.close_now(r->order_side, r->exchange, r->symbol, r->quantity, r->is_hedge_mode); });
    return std::nullopt;
}

}  // namespace

Task<StrategyResponse> handle_strategy_request(StrategyRequest request, strategy::Strategy& strategy) {
    namespace rq = request;
    namespace rs = response;
    auto& s = strategy;
    if (auto answer = answer_plain(request, s)) co_return std::move(*answer);
    auto& kind = request.kind;
    if (auto* r = std::get_if<rq::Update>(&kind))
        co_return co_await answer_async<rs::Update>(
            r->id, [&] { return s.update_market_data(r->exchange, r->symbol, std::move(r->update)); });
    if (auto* r = std::get_if<rq::HandleOrderUpdate>(&kind))
        co_return co_await answer_async<rs::HandleOrderUpdate>(
            r->id, [&] { return s.handle_order_update(std::move(r->update)); });
    if (auto* r = std::get_if<rq::Open>(&kind))
        co_return co_await answer_async<rs::Open>(r->id, [&] {
            return s.open(r->exchange, r->symbol, r->side, r->quantity, r->is_hedge_mode, r->limit, r->take_profit,
                          r->stop_loss);
        });
    if (auto* r = std::get_if<rq::Order>(&kind))
        co_return co_await answer_async<rs::Order>(r->id, [&] { return s.order(std::move(r->params)); });
    if (auto* r = std::get_if<rq::Cancel>(&kind))
        co_return co_await answer_async<rs::Cancel>(r->id,
                                                    [&] { return s.cancel(r->exchange, r->symbol, r->order_id); });
    if (auto* r = std::get_if<rq::Close>(&kind))
        co_return co_await answer_async<rs::Close>(
            r->id, [&] { return s.close(r->order_side, r->exchange, r->symbol, r->quantity, r->is_hedge_mode); });
    if (auto* r = std::get_if<rq::GetCurrentAvailableBalance>(&kind))
        co_return co_await answer_async<rs::GetCurrentAvailableBalance>(
            r->id, [&] { return s.get_current_available_balance(r->exchange, r->symbol); });
    if (auto* r = std::get_if<rq::Position>(&kind))
        co_return co_await answer_async<rs::Position>(r->id, [&] { return s.position(r->exchange, r->symbol); });
    if (auto* r = std::get_if<rq::AllPosition>(&kind))
        co_return co_await answer_async<rs::AllPosition>(r->id, [&] { return s.all_position(r->exchange); });
    base::stop("a Shutdown request reached the strategy dispatcher");
}

StrategyCell make_strategy_cell(std::unique_ptr<strategy::Strategy> strategy) {
    return std::make_shared<StrategySlot>(std::move(strategy));
}

std::optional<StrategySlot::Handler::Guard> StrategySlot::claim_now() {
    if (ended()) return std::nullopt;
    auto held = handler.try_lock();
    // Checked under the lock: the request task answers, and uncounts, only while holding it.
    if (!held || !**held || ended() || waiting.load(std::memory_order_acquire) != 0) return std::nullopt;
    return std::move(*held);
}

Task<void> handle_strategy_requests(broadcast::Receiver<StrategyRequest> requests,
                                    std::unique_ptr<strategy::Strategy> strategy, RuntimeStop stop,
                                    broadcast::Sender<StrategyResponse> responses) {
    return handle_strategy_requests(std::move(requests), make_strategy_cell(std::move(strategy)), std::move(stop),
                                    std::move(responses));
}

Task<void> handle_strategy_requests(broadcast::Receiver<StrategyRequest> requests, StrategyCell strategy,
                                    RuntimeStop stop, broadcast::Sender<StrategyResponse> responses) {
    for (;;) {
        auto next = co_await requests.recv();
        if (!next && next.error().is_lagged()) {
            KV_WARN(kLogTarget, "Strategy request channel was lagged by {}", next.error().lagged_by());
            strategy->waiting.fetch_sub(static_cast<std::int64_t>(next.error().lagged_by()), std::memory_order_acq_rel);
            continue;
        }
        if (!next) {
            KV_DEBUG(kLogTarget, "Strategy request channel closed, shutting down...");  // the runtime has gone
            break;
        }
        if (next->is_shutdown()) {
            KV_DEBUG(kLogTarget, "Strategy shutting down...");  // the run's normal end
            break;
        }
        std::optional<StrategyResponse> response;
        {
            auto held = co_await strategy->handler.lock();
            if (!*held) break;
            const std::shared_ptr<CallRecord> call = next->call;
            // Withdrawn by a caller that stopped waiting before its turn: nothing of it is done.
            if (call && !call->take()) {
                KV_DEBUG(kLogTarget, "{} was given up before its turn: nothing of it was done", call->call());
                strategy->waiting.fetch_sub(1, std::memory_order_acq_rel);
                continue;
            }
            const bool watched = call && call->acts();
            if (watched) (**held).watch_placements([call](const std::string& id) { return call->may_send(id); });
            response.emplace(co_await handle_strategy_request(std::move(*next), **held));
            if (watched) (**held).watch_placements(nullptr);
            if (call) call->ended(failure_of(*response));
            strategy->waiting.fetch_sub(1, std::memory_order_acq_rel);
        }
        // Sent only to no receiver: every sender of requests has gone (the run is ending), so no
        // caller waits for this answer, and a call that acts has said already what became of it.
        if (auto sent = responses.send(std::move(*response)); !sent)
            KV_DEBUG(kLogTarget, "A strategy response had nobody waiting for it: {}", sent.error().to_string());
    }
    strategy->mark_ended();
    {
        auto held = co_await strategy->handler.lock();
        held->reset();
    }
    stop.fire();
}

namespace {

Task<base::Outcome<StrategyResponse>> matching_answer(broadcast::Receiver<StrategyResponse>& answers,
                                                      const RequestId& id) {
    for (;;) {
        auto next = co_await answers.recv();
        if (!next) co_return base::fail(base::Error(next.error().to_string()));
        if (next->id() == id) co_return std::move(*next);
    }
}

base::Error run_ended() { return base::Error(kRunEnded); }

Task<base::Outcome<StrategyResponse>> refused_after_the_run() { co_return base::fail(run_ended()); }

Task<base::Outcome<StrategyResponse>> publish_and_wait(broadcast::Sender<StrategyRequest> requests,
                                                       broadcast::Receiver<StrategyResponse> answers,
                                                       StrategyRequest request, base::async::Duration limit,
                                                       StrategyCell strategy) {
    if (strategy && strategy->ended()) co_return base::fail(run_ended());
    const bool shutdown = request.is_shutdown();
    request.ensure_id();
    const RequestId id = request.id();
    if (!request.call) request.call = call_record_of(request, strategy);
    const std::shared_ptr<CallRecord> call = request.call;
    const bool acting = call && call->acts();
    // Counted before it can be answered, so nothing is answered in place ahead of it.
    if (strategy) strategy->waiting.fetch_add(1, std::memory_order_acq_rel);
    if (auto sent = requests.send(std::move(request)); !sent) {
        if (strategy) strategy->waiting.fetch_sub(1, std::memory_order_acq_rel);
        KV_WARN(kLogTarget, "Unable to send strategy_req_tx {}", sent.error().debug());
    }
    std::optional<base::Result<base::Outcome<StrategyResponse>, base::async::Elapsed>> answer;
    try {
        // The bound is a strategy's call's: it fails alone at it, wherever the program made it
        // (a hook, or a task of its own beside the run). The run's own requests (a market-data
        // or order update for the handler) wait for their turn, which comes once the calls ahead
        // of them have been served (each bounded by its exchange's time-outs): a call of the
        // program's that runs long never ends the run. Its end (a Shutdown) keeps the bound.
        if (call || shutdown)
            answer.emplace(co_await base::async::timeout(limit, matching_answer(answers, id)));
        else
            answer.emplace(co_await matching_answer(answers, id));
    } catch (...) {
        // The caller gave up (a cancelled task, its own time limit): the request is withdrawn
        // if its turn has not come, else what it may do is said, and then what it did.
        if (call) call->give_up();
        throw;
    }
    // A request that met the run's end on its way (published after the request task had taken
    // its last) went nowhere.
    if ((!*answer || !**answer) && !shutdown && strategy && strategy->ended()) co_return base::fail(run_ended());
    if (!*answer) {
        std::string text = RequestSender::kTimeoutText + answer->error().to_string();
        const bool withdrawn = call && call->give_up(false);
        if (withdrawn)
            text += "; its request had not gone out and was withdrawn: nothing of it was done";
        else if (call && acting)
            text += "; its request went out: " + call->may_have_done() + ", and what it did is logged when it ends";
        co_return base::fail(base::Error(std::move(text)));
    }
    co_return std::move(**answer);
}

}  // namespace

Task<base::Outcome<StrategyResponse>> RequestSender::send(StrategyRequest request) const {
    if (ended()) return refused_after_the_run();
    return publish_and_wait(requests_, responses_.resubscribe(), std::move(request), limit_, strategy_);
}

std::shared_ptr<CallRecord> RequestSender::record_call(StrategyRequest& request) const {
    if (!request.call) request.call = call_record_of(request, strategy_);
    return request.call;
}

void RequestSender::end_run() const {
    if (strategy_) strategy_->mark_ended();
    // The request task takes it after what was published before, and ends on it. Nobody waits
    // for an answer; once the task has gone there is nobody to take it.
    StrategyRequest shutdown = request::Shutdown{new_request_id()};
    (void)requests_.send(std::move(shutdown));
}

std::optional<StrategyResponse> RequestSender::answer_now(StrategyRequest& request) const {
    if (!strategy_ || request.is_shutdown()) return std::nullopt;
    auto held = strategy_->claim_now();
    if (!held || !(**held)->answers_at_once()) return std::nullopt;
    strategy::Strategy& handler = ***held;
    if (auto answer = answer_plain(request, handler)) return answer;
    return base::async::run_here([&] { return handle_strategy_request(std::move(request), handler); });
}

Task<base::Outcome<base::Unit>> shutdown_strategy(const RequestSender& sender) {
    // Built apart from the co_await: g++ 12 may destroy braced temporaries of an awaited
    // expression twice.
    StrategyRequest shutdown = request::Shutdown{new_request_id()};
    auto pending = sender.send(std::move(shutdown));
    auto outcome = co_await std::move(pending);
    if (!outcome) co_return base::fail(std::move(outcome).error());
    co_return base::Unit{};
}

}  // namespace korvane::runtime
