// The strategy request task, its dispatcher and the request sender.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/async/select.hpp"
#include "runtime_fixture.hpp"
#include "support/forked_child.hpp"

namespace korvane::runtime::testing {
namespace {

namespace broadcast = base::async::broadcast;
using zv_core::CurrencyPair;
using zv_core::Exchange;

const CurrencyPair kBtc{"BTC", "USDT"};
const CurrencyPair kEth{"ETH", "USDT"};

std::string answer_error(const StrategyResponse& response) {
    return std::visit([](const auto& answer) { return answer.result ? std::string() : answer.result.error(); },
                      response.kind);
}

TEST(StrategyDispatcher, AnswersEachKindWithItsResultOrErrorText) {
    struct Case {
        const char* name;
        StrategyRequest request;
        std::size_t answer_kind;
        std::string error;  // empty: success
    };
    const std::vector<Case> cases = {
        {"price", request::GetCurrentPrice{new_request_id(), Exchange::BybitLinear, kBtc}, 6, ""},
        {"unknown price", request::GetCurrentPrice{new_request_id(), Exchange::BybitLinear, kEth}, 6, "no price"},
        {"failed open",
         request::Open{new_request_id(), zv_core::OrderSide::Buy, 1, {}, {}, {}, kBtc, Exchange::BybitLinear, false}, 2,
         "open refused"},
        {"stopped close",
         request::Close{new_request_id(), zv_core::OrderSide::Buy, 1, Exchange::BybitLinear, kBtc, false}, 5,
         "close stopped"},
        {"failed update", request::Update{new_request_id(), {}, Exchange::BybitLinear, kBtc}, 0, "update refused"},
        {"balance", request::GetCurrentAvailableBalance{new_request_id(), Exchange::BybitLinear, kBtc}, 7, ""},
        {"performance", request::WriteBacktestResult{new_request_id()}, 10, ""},
    };
    ScriptedStrategy strategy;
    strategy.prices[kBtc] = 100.5;
    for (const auto& c : cases) {
        base::log::ScopedCapture capture;
        auto response = run(handle_strategy_request(c.request, strategy));
        EXPECT_EQ(response.id(), c.request.id()) << c.name;
        EXPECT_EQ(response.kind.index(), c.answer_kind) << c.name;
        EXPECT_EQ(answer_error(response), c.error) << c.name;
        // A failed operation is the strategy's to handle: only one that stopped is logged, as its
        // text alone.
        const bool stopped = std::string(c.name).starts_with("stopped");
        auto logged = capture->messages("korvane::utils");
        EXPECT_EQ(logged, stopped ? std::vector<std::string>{c.error} : std::vector<std::string>{}) << c.name;
    }
    auto price =
        run(handle_strategy_request(request::GetCurrentPrice{new_request_id(), Exchange::BybitLinear, kBtc}, strategy));
    EXPECT_EQ(take_answer<response::GetCurrentPrice>(std::move(price)).value(), 100.5);
}

struct RunningTask {
    explicit RunningTask(base::async::Duration limit = 10s) {
        auto channels = strategy_channels();
        auto [stop_tx, stop_rx] = broadcast::channel<base::Unit>(1);
        auto [forwarders_tx, forwarders_rx] = base::async::stop_signal();
        forwarders_stop.emplace(std::move(forwarders_rx));
        stop = std::move(stop_rx);
        auto scripted = std::make_unique<ScriptedStrategy>();
        scripted->prices[kBtc] = 100.0;
        served = scripted->served;
        strategy = scripted.get();
        task_requests = channels.request_rx.resubscribe();
        request_tx = channels.request_tx;
        response_tx = channels.response_tx;
        cell = make_strategy_cell(std::move(scripted));
        sender = std::make_shared<RequestSender>(channels.request_tx, channels.response_rx, limit, cell);
        first_request_rx.emplace(std::move(channels.request_rx));
        stop_tx_holder.emplace(RuntimeStop{std::move(stop_tx), std::move(forwarders_tx)});
    }
    void start() {
        base::async::spawn(handle_strategy_requests(std::move(*task_requests), cell, std::move(*stop_tx_holder),
                                                    std::move(*response_tx)));
        response_tx.reset();
    }

    std::optional<broadcast::Receiver<StrategyRequest>> first_request_rx;
    std::optional<broadcast::Receiver<StrategyRequest>> task_requests;
    std::optional<broadcast::Sender<StrategyRequest>> request_tx;
    std::optional<broadcast::Sender<StrategyResponse>> response_tx;
    std::optional<RuntimeStop> stop_tx_holder;
    std::optional<base::async::StopReceiver> forwarders_stop;
    std::optional<broadcast::Receiver<base::Unit>> stop;
    StrategyCell cell;
    ScriptedStrategy* strategy = nullptr;
    std::shared_ptr<std::atomic<int>> served;
    std::shared_ptr<RequestSender> sender;
};

TEST(StrategyRequestTask, ServesUntilShutdownThenClosesTheResponseChannelAndFiresTheStop) {
    base::log::ScopedCapture capture;
    RunningTask task;
    task.start();
    auto price = run(task.sender->send(request::GetCurrentPrice{new_request_id(), Exchange::BybitLinear, kBtc}));
    EXPECT_EQ(take_answer<response::GetCurrentPrice>(std::move(price)).value(), 100.0);

    // The Shutdown is not answered: its sender sees the response channel close.
    auto shutdown = run(shutdown_strategy(*task.sender));
    ASSERT_FALSE(shutdown);
    EXPECT_EQ(shutdown.error().message(), "channel closed");
    EXPECT_TRUE(run(task.stop->recv()).has_value());
    EXPECT_TRUE(task.forwarders_stop->is_stopped());
    EXPECT_TRUE(capture->contains("Strategy shutting down...", base::log::Level::Debug));

    // Later requests are refused unsent instead of waiting out the limit.
    auto late = run(task.sender->send(request::GetCurrentPrice{new_request_id(), Exchange::BybitLinear, kBtc}), 5s);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message(), "the run has ended");
    EXPECT_EQ(task.served->load(), 1);
}

TEST(StrategyRequestTask, EndsWhenTheRequestChannelCloses) {
    base::log::ScopedCapture capture;
    RunningTask task;
    task.sender.reset();
    task.request_tx.reset();
    task.start();
    EXPECT_TRUE(run(task.stop->recv()).has_value());
    EXPECT_TRUE(eventually_logged(capture.sink(), "Strategy request channel closed, shutting down..."));
}

TEST(StrategyRequestTask, LostRequestsAreReportedAndTheRestServed) {
    base::log::ScopedCapture capture;
    RunningTask task;
    auto answers = task.response_tx->subscribe();
    // 300 requests wait before the task takes the first: the 45 oldest are lost.
    for (int i = 0; i < 299; ++i)
        (void)task.request_tx->send(request::GetCurrentPrice{new_request_id(), Exchange::BybitLinear, kBtc});
    (void)task.request_tx->send(request::Shutdown{new_request_id()});
    task.start();
    int answered = 0;
    for (;;) {
        auto next = run(answers.recv());
        if (!next) {
            EXPECT_TRUE(next.error().is_closed());
            break;
        }
        ++answered;
    }
    EXPECT_EQ(answered, 254);
    EXPECT_TRUE(capture->contains("Strategy request channel was lagged by 45", base::log::Level::Warn));
}

TEST(RequestSender, ConcurrentCallsEachGetTheirOwnAnswerInAnyOrder) {
    auto channels = strategy_channels();
    auto requests = channels.request_rx.resubscribe();
    RequestSender sender(channels.request_tx, channels.response_rx);
    StrategyRequest a = request::GetCurrentAvailableBalance{new_request_id(), Exchange::BybitLinear, kBtc};
    StrategyRequest b = request::GetCurrentAvailableBalance{new_request_id(), Exchange::BybitLinear, kBtc};
    std::map<RequestId, double> balance_of{{a.id(), 1.0}, {b.id(), 2.0}};
    auto responder = [&]() -> base::async::Task<void> {
        auto first = co_await requests.recv();
        auto second = co_await requests.recv();
        // Answer in reverse order of arrival, with an unrelated answer in between.
        (void)channels.response_tx.send(response::GetCurrentAvailableBalance{second->id(), balance_of[second->id()]});
        (void)channels.response_tx.send(response::GetCurrentAvailableBalance{new_request_id(), 99.0});
        (void)channels.response_tx.send(response::GetCurrentAvailableBalance{first->id(), balance_of[first->id()]});
    };
    auto both = [&]() -> base::async::Task<std::pair<double, double>> {
        auto respond = base::async::spawn(responder());
        auto pending_a = base::async::spawn(sender.send(a));
        auto pending_b = base::async::spawn(sender.send(b));
        auto got_a = take_answer<response::GetCurrentAvailableBalance>(co_await pending_a.join());
        auto got_b = take_answer<response::GetCurrentAvailableBalance>(co_await pending_b.join());
        co_await respond.join();
        co_return std::pair{got_a.value(), got_b.value()};
    };
    EXPECT_EQ(run(both()), std::make_pair(1.0, 2.0));
}

TEST(RequestSender, FailuresWithoutAnAnswer) {
    struct Case {
        const char* name;
        bool answer_before_call;      // an answer with the same id published before the call
        bool drop_request_receivers;  // nobody can take the request
        std::string warning;
    };
    const std::vector<Case> cases = {
        {"nobody answers", false, false, ""},
        {"answer published before the call", true, false, ""},
        {"request cannot be published", false, true, "Unable to send strategy_req_tx SendError { .. }"},
    };
    for (const auto& c : cases) {
        base::log::ScopedCapture capture;
        auto channels = strategy_channels();
        std::optional<broadcast::Receiver<StrategyRequest>> keep(std::move(channels.request_rx));
        if (c.drop_request_receivers) keep.reset();
        RequestSender sender(channels.request_tx, channels.response_rx, 50ms);
        StrategyRequest request = request::GetCurrentPrice{new_request_id(), Exchange::BybitLinear, kBtc};
        if (c.answer_before_call) (void)channels.response_tx.send(response::GetCurrentPrice{request.id(), 1.0});
        auto outcome = run(sender.send(request));
        ASSERT_FALSE(outcome) << c.name;
        // Never taken, so withdrawn: a read says so as an order does.
        EXPECT_EQ(outcome.error().message(),
                  "Timeout(30 secs) waiting for strategy response: deadline has elapsed; its request had not gone out "
                  "and was withdrawn: nothing of it was done")
            << c.name;
        if (!c.warning.empty()) {
            EXPECT_TRUE(capture->contains(c.warning, base::log::Level::Warn)) << c.name;
        }
    }
}

TEST(RequestSender, ASlowOperationTimesOutItsCallerButStillCompletes) {
    RunningTask task(100ms);
    task.strategy->balance_delay = 1s;
    task.start();
    auto outcome =
        run(task.sender->send(request::GetCurrentAvailableBalance{new_request_id(), Exchange::BybitLinear, kBtc}));
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().message().starts_with("Timeout(30 secs) waiting for strategy response: "));
    EXPECT_EQ(task.served->load(), 0);
    // The task still serves it; the late answer goes to nobody.
    for (int i = 0; i < 20'000 && task.served->load() == 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(task.served->load(), 1);
}

TEST(RequestSender, AnOrderCallPastItsLimitSaysWhetherItWentOutAndNamesWhatItSent) {
    base::log::ScopedCapture capture(base::log::Level::Warn);
    RunningTask task(100ms);
    task.strategy->balance_delay = 1s;
    task.strategy->open_delay = 1s;
    task.strategy->open_sends = "sent-1";
    RequestSender patient(*task.request_tx, task.response_tx->subscribe(), 20s, task.cell);
    task.start();
    const StrategyRequest open =
        request::Open{new_request_id(), zv_core::OrderSide::Buy, 1, {}, {}, {}, kBtc, Exchange::BybitLinear, false};
    const std::string elapsed = "Timeout(30 secs) waiting for strategy response: deadline has elapsed; ";
    // Taken, its order sent, then past the limit: it may have been placed, under that id.
    auto taken = run(task.sender->send(open));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message(),
              elapsed + "its request went out: it may have been carried out: the order with client id \"sent-1\" was "
                        "sent, and what it did is logged when it ends");
    // Behind a slow call, past the limit before its turn: withdrawn, never done.
    auto balance =
        base::async::spawn(patient.send(request::GetCurrentAvailableBalance{new_request_id(), Exchange::BybitLinear, kBtc}));
    auto queued = run(task.sender->send(open));
    ASSERT_FALSE(queued);
    EXPECT_EQ(queued.error().message(), elapsed + "its request had not gone out and was withdrawn: nothing of it was done");
    // Served in order: once a later call is answered, the withdrawn one has had its turn.
    auto price = run(patient.send(request::GetCurrentPrice{new_request_id(), Exchange::BybitLinear, kBtc}), 30s);
    EXPECT_EQ(take_answer<response::GetCurrentPrice>(std::move(price)).value(), 100.0);
    EXPECT_EQ(task.served->load(), 3);  // the first open, the balance and the price
    // The call that went out says how it ended; the withdrawn one, nothing.
    EXPECT_EQ(capture->messages("korvane::runtime"),
              std::vector<std::string>{"The strategy's open(), given up by its caller, ended: it failed: open refused; "
                                       "the order with client id \"sent-1\" was sent"});
    (void)run(balance.join(), 30s);
}

// The run's own updates for the handler (a candle's, an order's) published behind strategy calls
// that run past their bound (made by a task of the program's own, beside the run): each call fails
// alone at its bound with its text, the update waits for its turn and is answered however long the
// calls ahead of it take, and a later call works. Swept over how long the call served runs (up to
// ten bounds), how many calls wait behind it, and the update's kind.
TEST(RequestSender, TheRunsOwnUpdatesWaitBehindCallsPastTheirBoundWhichFailAlone) {
    const std::string elapsed = "Timeout(30 secs) waiting for strategy response: deadline has elapsed; ";
    const std::string went_out = elapsed +
                                 "its request went out: it may have been carried out: the order with client id "
                                 "\"sent-1\" was sent, and what it did is logged when it ends";
    const std::string withdrawn = elapsed + "its request had not gone out and was withdrawn: nothing of it was done";
    for (const auto open_takes : {150ms, 400ms, 1000ms})
        for (const int queued : {0, 1, 3})
            for (const bool candle : {true, false}) {
                const std::string name = std::to_string(open_takes.count()) + " ms, " + std::to_string(queued) +
                                         " queued, " + (candle ? "candle" : "order update");
                base::log::ScopedCapture capture(base::log::Level::Warn);
                RunningTask task(100ms);
                task.strategy->open_delay = open_takes;
                task.strategy->open_sends = "sent-1";
                task.start();
                const StrategyRequest open = request::Open{
                    new_request_id(), zv_core::OrderSide::Buy, 1, {}, {}, {}, kBtc, Exchange::BybitLinear, false};
                auto first = base::async::spawn(task.sender->send(open));
                for (int i = 0; i < 20'000 && task.served->load() == 0; ++i) std::this_thread::sleep_for(1ms);
                ASSERT_EQ(task.served->load(), 1) << name;  // the first call is being served
                std::vector<base::async::JoinHandle<base::Outcome<StrategyResponse>>> behind;
                for (int i = 0; i < queued; ++i) behind.push_back(base::async::spawn(task.sender->send(open)));
                StrategyRequest update = candle ? StrategyRequest(request::Update{new_request_id(), {}, Exchange::BybitLinear, kBtc})
                                                : StrategyRequest(request::HandleOrderUpdate{new_request_id(), {}});
                const auto answered = run(task.sender->send(update));
                ASSERT_TRUE(answered) << name << ": " << answered.error().message();
                EXPECT_EQ(answer_error(*answered), candle ? "update refused" : "") << name;
                auto first_ended = run(first.join());
                ASSERT_FALSE(first_ended) << name;
                EXPECT_EQ(first_ended.error().message(), went_out) << name;
                for (auto& call : behind) {
                    auto ended = run(call.join());
                    ASSERT_FALSE(ended) << name;
                    EXPECT_EQ(ended.error().message(), withdrawn) << name;
                }
                auto price = run(task.sender->send(request::GetCurrentPrice{new_request_id(), Exchange::BybitLinear, kBtc}));
                EXPECT_EQ(take_answer<response::GetCurrentPrice>(std::move(price)).value(), 100.0) << name;
                EXPECT_EQ(task.served->load(), 3) << name;  // the first open, the update and the price
                // The open past its bound says how it ended; the withdrawn ones, nothing.
                EXPECT_EQ(capture->messages("korvane::runtime"),
                          std::vector<std::string>{"The strategy's open(), given up by its caller, ended: it failed: "
                                                   "open refused; the order with client id \"sent-1\" was sent"})
                    << name;
            }
}

// Every moment a caller may give a call up at, from before its turn to after its answer reached
// it: withdrawn and silent, or said once with what it sent, followed by exactly one end; nothing
// is sent once the caller has gone.
TEST(CallRecord, AGivenUpCallIsWithdrawnOrSaidOnceWithItsEndWhateverTheMoment) {
    enum Moment { kBeforeTurn, kBeforeSending, kAfterSending, kAfterEnding, kAfterDelivery };
    const std::string up = "The strategy's open() was given up by its caller after its request went out: ";
    const std::string end = "The strategy's open(), given up by its caller, ended: ";
    const std::string then = "; what it did is logged when it ends";
    struct Case {
        Moment moment;
        bool fails;
        std::vector<std::string> said;
    };
    const std::vector<Case> cases = {
        {kBeforeTurn, false, {}},
        {kBeforeSending,
         false,
         {up + "nothing of it had been sent, and nothing more of it is sent" + then,
          end + "it failed: " + strategy::StatefulTrader::kGivenUpUnsent}},
        {kAfterSending,
         false,
         {up + "it may have been carried out: the order with client id \"c-1\" was sent" + then,
          end + "it was carried out; the order with client id \"c-1\" was sent"}},
        {kAfterSending,
         true,
         {up + "it may have been carried out: the order with client id \"c-1\" was sent" + then,
          end + "it failed: refused; the order with client id \"c-1\" was sent"}},
        {kAfterEnding,
         false,
         {up + "it may have been carried out: the order with client id \"c-1\" was sent" + then,
          end + "it was carried out; the order with client id \"c-1\" was sent"}},
        {kAfterDelivery, false, {}},
    };
    for (const auto& c : cases) {
        base::log::ScopedCapture capture(base::log::Level::Warn);
        CallRecord call("The strategy's open()", true);
        const auto give_up = [&](Moment at) {
            if (c.moment == at) EXPECT_EQ(call.give_up(), at == kBeforeTurn) << at;
        };
        give_up(kBeforeTurn);
        if (call.take()) {
            give_up(kBeforeSending);
            // What the trader does: the order goes out only if its caller is still there.
            const bool sent = call.may_send("c-1");
            give_up(kAfterSending);
            std::optional<std::string> failure;
            if (!sent) failure = strategy::StatefulTrader::kGivenUpUnsent;
            else if (c.fails) failure = "refused";
            call.ended(failure);
            give_up(kAfterEnding);
            call.delivered();
            give_up(kAfterDelivery);
            EXPECT_EQ(sent, c.moment > kBeforeSending) << c.moment;
            // A second giving up says nothing more.
            EXPECT_FALSE(call.give_up()) << c.moment;
        } else {
            EXPECT_EQ(c.moment, kBeforeTurn);
            EXPECT_TRUE(call.give_up());
        }
        EXPECT_EQ(capture->messages("korvane::runtime"), c.said) << c.moment << " " << c.fails;
    }
    // A read given up says nothing; a call of a run that has ended neither, unless it had sent an
    // order: that one is named, and its end too.
    for (auto [acts, run_ended] : {std::pair{false, false}, std::pair{true, true}}) {
        base::log::ScopedCapture capture(base::log::Level::Warn);
        CallRecord call("The strategy's position()", acts, [run_ended = run_ended] { return run_ended; });
        ASSERT_TRUE(call.take());
        EXPECT_FALSE(call.give_up());
        call.ended(std::nullopt);
        EXPECT_TRUE(capture->messages().empty()) << acts;
    }
    for (const std::string sent : {"c-1", ""}) {
        base::log::ScopedCapture capture(base::log::Level::Warn);
        CallRecord call("The strategy's open()", true, [] { return true; });
        ASSERT_TRUE(call.take());
        ASSERT_TRUE(call.may_send(sent));
        EXPECT_FALSE(call.give_up());
        call.ended(std::nullopt);
        const std::string done = sent.empty() ? "it may have been carried out"
                                              : "it may have been carried out: the order with client id \"c-1\" was sent";
        EXPECT_EQ(capture->messages("korvane::runtime"),
                  (std::vector<std::string>{
                      "The strategy's open() was under way as its run ended, and its caller gave it up: " + done +
                          "; what it did is logged if it ends while the program runs",
                      sent.empty() ? "The strategy's open(), given up by its caller, ended: it was carried out"
                                   : "The strategy's open(), given up by its caller, ended: it was carried out; the "
                                     "order with client id \"c-1\" was sent"}))
            << sent;
    }
}

// As the program exits, each call said given up gets the end it was promised: awaited, or, past
// the exit's bound, said unknown with the orders it sent; an end coming later says nothing more.
TEST(CallRecord, AsTheProgramExitsACallSaidGivenUpGetsItsEndOnceWhetherItComesInTimeOrNot) {
    enum Ends { kBeforeExit, kWhileExiting, kAfterTheBound, kNotGivenUp };
    const std::string call_name = "The exit's open()";
    const std::string up = call_name + " was given up by its caller after its request went out: it may have been "
                                       "carried out: the order with client id \"x-1\" was sent; what it did is logged "
                                       "when it ends";
    const std::string end = call_name + ", given up by its caller, ended: it was carried out; the order with client id "
                                        "\"x-1\" was sent";
    const std::string unknown = call_name + ", given up by its caller, had not ended as the program exited: what it "
                                            "did is unknown; the order with client id \"x-1\" was sent";
    struct Case {
        Ends ends;
        bool all_ended;
        std::vector<std::string> said;
    };
    for (const auto& c : std::vector<Case>{{kBeforeExit, true, {up, end}},
                                           {kWhileExiting, true, {up, end}},
                                           {kAfterTheBound, false, {up, unknown}},
                                           {kNotGivenUp, true, {}}}) {
        base::log::ScopedCapture capture(base::log::Level::Warn);
        auto call = std::make_shared<CallRecord>(call_name, true);
        ASSERT_TRUE(call->take());
        ASSERT_TRUE(call->may_send("x-1"));
        if (c.ends != kNotGivenUp) EXPECT_FALSE(call->give_up());
        if (c.ends == kBeforeExit || c.ends == kNotGivenUp) call->ended(std::nullopt);
        if (c.ends == kNotGivenUp) call->delivered();
        std::thread ending;
        if (c.ends == kWhileExiting) ending = std::thread([call] { call->ended(std::nullopt); });
        const auto bound = c.ends == kAfterTheBound ? std::chrono::steady_clock::now()
                                                    : std::chrono::steady_clock::now() + std::chrono::hours(1);
        const auto said = [&] {
            std::vector<std::string> of_this_call;
            for (const auto& message : capture->messages("korvane::runtime"))
                if (message.starts_with(call_name)) of_this_call.push_back(message);
            return of_this_call;
        };
        EXPECT_EQ(CallRecord::await_ends_said(bound), c.all_ended) << c.ends;
        EXPECT_EQ(said(), c.said) << c.ends;  // all of it by the time the exit goes on
        if (ending.joinable()) ending.join();
        call->ended(std::nullopt);  // an end after the exit's look says nothing more
        EXPECT_EQ(said(), c.said) << c.ends;
    }
}

// The exit goes on once each end it waits for has been said: an end whose call was marked ended
// as the exit looked, its record still on its way to the log, is waited for as well, or the
// program may leave with the call said given up and its end never written.
TEST(CallRecord, TheExitGoesOnOnlyOnceTheEndOfACallSaidGivenUpHasBeenWritten) {
    // Holds the writing of each end until released; notes whether it was written as the exit went on.
    struct HoldsEnds : base::log::Sink {
        std::mutex mutex;
        std::condition_variable changed;
        bool end_being_written = false, end_written = false, released = false, exit_went_on = false;
        bool enabled(base::log::Level, std::string_view) const override { return true; }
        base::log::Level max_level() const override { return base::log::Level::Trace; }
        void write(const base::log::Record& record) override {
            if (record.message.find(", given up by its caller, ended: ") == std::string_view::npos) return;
            std::unique_lock lock(mutex);
            end_being_written = true;
            changed.notify_all();
            changed.wait(lock, [this] { return released; });
            end_written = true;
        }
    };
    auto sink = std::make_shared<HoldsEnds>();
    auto previous = base::log::set_sink(sink);
    auto call = std::make_shared<CallRecord>("The held end's open()", true);
    ASSERT_TRUE(call->take());
    ASSERT_TRUE(call->may_send("x-2"));
    EXPECT_FALSE(call->give_up());
    std::thread ending([call] { call->ended(std::nullopt); });
    {
        std::unique_lock lock(sink->mutex);
        sink->changed.wait(lock, [&] { return sink->end_being_written; });
    }
    bool written_as_the_exit_went_on = false;
    std::thread exiting([&] {
        (void)CallRecord::await_ends_said(std::chrono::steady_clock::now() + std::chrono::hours(1));
        std::lock_guard lock(sink->mutex);
        written_as_the_exit_went_on = sink->end_written;
        sink->exit_went_on = true;
        sink->changed.notify_all();
    });
    {
        // The end is let through once the exit went on, or once it has had a while to: an exit
        // that waits for it goes on only after.
        std::unique_lock lock(sink->mutex);
        sink->changed.wait_for(lock, std::chrono::seconds(1), [&] { return sink->exit_went_on; });
        sink->released = true;
        sink->changed.notify_all();
    }
    ending.join();
    exiting.join();
    base::log::set_sink(std::move(previous));
    EXPECT_TRUE(written_as_the_exit_went_on);
}

// A child forked while calls its parent gave up are under way (their ends to come in the parent,
// or a thread of the parent giving calls up and ending them, the fork landing anywhere in that)
// has none of them: its exit waits for no end of its parent's and says nothing of those calls.
TEST(CallRecord, AForkedChildsExitWaitsForNoCallItsParentGaveUp) {
    const std::string call_name = "The parent's open()";
    const auto given_up = [&] {
        auto call = std::make_shared<CallRecord>(call_name, true);
        EXPECT_TRUE(call->take());
        EXPECT_TRUE(call->may_send("parent-1"));
        EXPECT_FALSE(call->give_up());
        return call;
    };
    const auto child_exits = [&] {
        auto capture = std::make_shared<base::log::CaptureSink>(base::log::Level::Warn);
        (void)base::log::set_sink(capture);
        // Bounded by the child's alarm: an exit that waits for its parent's call never ends.
        if (!CallRecord::await_ends_said(std::chrono::steady_clock::now() + std::chrono::hours(1))) return 1;
        for (const auto& message : capture->messages("korvane::runtime"))
            if (message.starts_with(call_name)) return 2;
        return 0;
    };
    auto previous = base::log::set_sink(nullptr);  // the parent's own records are not looked at
    {
        SCOPED_TRACE("a call given up, its end to come");
        const auto call = given_up();
        EXPECT_EQ(korvane::testing::exit_of_a_child(child_exits), 0) << "128 + 14: its exit waited until the alarm";
        call->ended(std::nullopt);
    }
    if (korvane::testing::kForksBesideBusyThreadsRun) {
        SCOPED_TRACE("a thread giving calls up and ending them");
        const int forks = 200;
        const int fine = korvane::testing::children_fine_while_busy(
            forks, [&] { given_up()->ended(std::nullopt); }, child_exits);
        EXPECT_EQ(fine, forks) << "children forked before the first that did not do what it should";
    }
    (void)base::log::set_sink(std::move(previous));
    EXPECT_TRUE(CallRecord::await_ends_said(std::chrono::steady_clock::now()));
}

// Counts the blocks it holds out: a call's storage goes back once nothing refers to it.
int counted_blocks = 0;
template <class T>
struct Counted {
    using value_type = T;
    Counted() = default;
    template <class U>
    Counted(const Counted<U>&) {}
    T* allocate(std::size_t n) {
        ++counted_blocks;
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) {
        --counted_blocks;
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const Counted<U>&) const { return true; }
};

// A long run gives up many calls, each ended while it runs: what the exit would wait for keeps
// none of them once they have ended, nor their storage.
TEST(CallRecord, ACallGivenUpThatHasEndedLeavesNothingBehindForTheExit) {
    base::log::ScopedCapture capture(base::log::Level::Warn);
    for (int n = 0; n < 3; ++n) {
        auto call = std::allocate_shared<CallRecord>(Counted<CallRecord>(), "The long run's open()", true);
        ASSERT_TRUE(call->take());
        ASSERT_TRUE(call->may_send("long-" + std::to_string(n)));
        EXPECT_FALSE(call->give_up());
        call->ended(std::nullopt);
    }
    EXPECT_EQ(counted_blocks, 0) << "blocks of calls that have ended are still held";
    EXPECT_TRUE(CallRecord::await_ends_said(std::chrono::steady_clock::now()));
}

// ---- answers given in place --------------------------------------------------------------------

std::string answer_text(const StrategyResponse& response) {
    return std::visit(
        [](const auto& answer) -> std::string {
            if (!answer.result) return "error: " + answer.result.error();
            if constexpr (std::is_same_v<std::decay_t<decltype(answer.result.value())>, double>)
                return "value: " + std::to_string(answer.result.value());
            return "ok";
        },
        response.kind);
}

TEST(RequestSenderInPlace, AnswersEveryKindAsTheRequestTaskDoes) {
    const std::vector<std::pair<const char*, StrategyRequest>> cases = {
        {"price", request::GetCurrentPrice{{}, Exchange::BybitLinear, kBtc}},
        {"unknown price", request::GetCurrentPrice{{}, Exchange::BybitLinear, kEth}},
        {"failed open", request::Open{{}, zv_core::OrderSide::Buy, 1, {}, {}, {}, kBtc, Exchange::BybitLinear, false}},
        {"stopped close", request::Close{{}, zv_core::OrderSide::Buy, 1, Exchange::BybitLinear, kBtc, false}},
        {"balance", request::GetCurrentAvailableBalance{{}, Exchange::BybitLinear, kBtc}},
        {"unused position", request::Position{{}, Exchange::BybitLinear, kBtc}},
        {"performance", request::WriteBacktestResult{{}}},
    };
    RunningTask task;
    task.strategy->at_once = true;
    task.start();
    for (const auto& [name, request] : cases) {
        base::log::ScopedCapture capture;
        StrategyRequest in_place = request;
        auto here = task.sender->answer_now(in_place);
        ASSERT_TRUE(here.has_value()) << name;
        auto logged_here = capture->messages("korvane::utils");
        auto through_task = run(task.sender->send(request));
        ASSERT_TRUE(through_task) << name;
        EXPECT_EQ(here->kind.index(), through_task->kind.index()) << name;
        EXPECT_EQ(answer_text(*here), answer_text(*through_task)) << name;
        // The failure is logged once by either path.
        EXPECT_EQ(capture->messages("korvane::utils").size(), 2 * logged_here.size()) << name;
    }
    EXPECT_EQ(task.served->load(), 2 * 5);  // the scripted operations that count themselves
}

TEST(RequestSenderInPlace, DeclinesWhereAnAnswerNowCouldOvertakeOrWait) {
    const StrategyRequest price = request::GetCurrentPrice{{}, Exchange::BybitLinear, kBtc};
    auto declined = [&](const RequestSender& sender, StrategyRequest request = request::GetCurrentPrice{
                                                          {}, Exchange::BybitLinear, kBtc}) {
        const auto before = request.kind.index();
        const bool refused = !sender.answer_now(request).has_value();
        EXPECT_EQ(request.kind.index(), before);  // left for send()
        return refused;
    };

    {  // a live handler waits on the network: never in place
        RunningTask task;
        task.start();
        EXPECT_TRUE(declined(*task.sender));
    }
    {  // a sender built without the run's handler
        auto channels = strategy_channels();
        RequestSender sender(channels.request_tx, channels.response_rx);
        EXPECT_TRUE(declined(sender));
    }
    {  // the request task holds the handler, then a Shutdown is never answered in place
        RunningTask task;
        task.strategy->at_once = true;
        task.start();
        {
            auto held = task.cell->handler.try_lock();
            ASSERT_TRUE(held);
            EXPECT_TRUE(declined(*task.sender));
        }
        EXPECT_FALSE(declined(*task.sender));
        EXPECT_TRUE(declined(*task.sender, request::Shutdown{{}}));
    }
    {  // a request waits for the request task: answers in place only once it is answered
        RunningTask task;
        task.strategy->at_once = true;
        auto waiting = base::async::spawn(task.sender->send(price));
        for (int i = 0; i < 20'000 && task.cell->waiting.load() == 0; ++i) std::this_thread::sleep_for(100us);
        ASSERT_EQ(task.cell->waiting.load(), 1);
        EXPECT_TRUE(declined(*task.sender));
        task.start();
        EXPECT_TRUE(run(waiting.join()));
        EXPECT_EQ(task.cell->waiting.load(), 0);
        EXPECT_FALSE(declined(*task.sender));
        // Once the run has ended there is no handler to answer.
        EXPECT_FALSE(run(shutdown_strategy(*task.sender)));
        EXPECT_TRUE(declined(*task.sender));
    }
}

}  // namespace
}  // namespace korvane::runtime::testing
