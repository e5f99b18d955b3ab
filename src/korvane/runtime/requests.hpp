#pragma once
// The strategy request protocol: every request carries a fresh random id, and its answer
// carries the same id, so any number of callers can wait on one response channel.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/async/broadcast.hpp"
#include "base/result.hpp"
#include "korvane/strategy/strategy.hpp"

namespace korvane::runtime {

using RequestId = std::string;  // a version-4 UUID
using strategy::OrderParams;
using trader::CandleUpdate;
using trader::Performance;
using trader::Position;
using trader::TraderOrderResponse;
using zv_core::CurrencyPair;
using zv_core::Exchange;
using zv_core::OrderSide;

RequestId new_request_id();

namespace request {
struct Update {
    RequestId id;
    CandleUpdate update;
    Exchange exchange;
    CurrencyPair symbol;
};
struct HandleOrderUpdate {
    RequestId id;
    zv_core::UnifiedOrderUpdate update;
};
struct Open {
    RequestId id;
    OrderSide side;
    double quantity;
    std::optional<double> limit;
    std::optional<double> take_profit;
    std::optional<double> stop_loss;
    CurrencyPair symbol;
    Exchange exchange;
    bool is_hedge_mode;
};
struct Order {
    RequestId id;
    OrderParams params;
};
struct Cancel {
    RequestId id;
    std::string order_id;
    Exchange exchange;
    CurrencyPair symbol;
};
struct Close {
    RequestId id;
    OrderSide order_side;
    double quantity;
    Exchange exchange;
    CurrencyPair symbol;
    bool is_hedge_mode;
};
struct GetCurrentAvailableBalance {
    RequestId id;
    Exchange exchange;
    CurrencyPair symbol;
};
struct GetCurrentPrice {
    RequestId id;
    Exchange exchange;
    CurrencyPair symbol;
};
struct Position {
    RequestId id;
    Exchange exchange;
    CurrencyPair symbol;
};
struct AllPosition {
    RequestId id;
    Exchange exchange;
};
struct WriteBacktestResult {
    RequestId id;
};
struct Shutdown {
    RequestId id;
};
}  // namespace request

/// What a strategy call's caller and the request task share of its request, and the one place
/// that decides what is said of a call whose caller stops waiting (a time limit, a cancelled task),
/// whatever the moment: before the task has taken the request it is withdrawn, and nothing of it is
/// done; after, a call that may change an exchange's orders is said to have been given up, naming
/// what it sent, and its end is said once, whether it comes before or after. Nothing more is sent
/// for a call whose caller has gone.
class CallRecord : public std::enable_shared_from_this<CallRecord> {
public:
    /// `call` names the call in what is said of it: "The strategy's open()", "Trader.place_order()";
    /// `acts`: whether it may change an exchange's orders (only those are spoken of); `run_ended`
    /// tells whether the run it was made in has ended (then nobody is told anything).
    CallRecord(std::string call, bool acts, std::function<bool()> run_ended = {})
        : call_(std::move(call)), acts_(acts), run_ended_(std::move(run_ended)) {}

    const std::string& call() const { return call_; }
    bool acts() const { return acts_; }
    /// The request task takes the request; false when its caller has withdrawn it.
    bool take();
    /// Its caller stops waiting, wherever the call stands: true when the request had not been
    /// taken and is withdrawn (now or before). Else, the first time, a call that acts is said to
    /// have been given up (with its end too, when it has ended), unless `say` is false: the
    /// caller's own error says it then, and only the end is said when it comes.
    bool give_up(bool say = true);
    /// The request task, once the call has ended, failed with `failure` or carried out: said now
    /// when its caller has given up, else kept for a caller that gives up before the answer
    /// reaches it.
    void ended(std::optional<std::string> failure);
    /// The answer has reached the code that awaited it: giving up is no longer possible.
    void delivered();
    /// Whether the caller stopped waiting once the request task had taken the request.
    bool abandoned() const;
    /// Asked just before a request that may change an exchange's orders goes out, with the client
    /// id of the order it places (empty for a cancel): false when the caller has gone, and it
    /// must not go out; else it is named in what is said of the call.
    bool may_send(const std::string& placed_client_order_id);
    /// The client ids of the orders sent so far, each quoted, joined by ", "; empty when none.
    std::string sent() const;
    /// What may have become of it, for a caller that stopped waiting once it had been taken.
    std::string may_have_done() const;
    /// As the program exits: waits until `deadline` for the ends of the calls said given up that
    /// have not ended yet (each promised its end); those still under way then are said to have
    /// an end the program will not learn, naming the orders they sent. Whether all ended.
    static bool await_ends_said(std::chrono::steady_clock::time_point deadline);
    /// The program has begun to exit: from now on a call that would take its turn is refused by
    /// its owner (nothing of it would reach a caller any more).
    static void program_exits();
    static bool program_exiting();

private:
    enum class State { kQueued, kTaken, kWithdrawn, kAbandoned, kAnswered, kDone };
    std::string sent_locked() const;
    std::string may_have_done_locked() const;
    std::string end_text_locked() const;
    // Calls said given up whose end is still to be said, for the program's exit.
    void await_end();
    void tell_end_said() const;

    const std::string call_;
    const bool acts_;
    const std::function<bool()> run_ended_;
    mutable std::mutex mutex_;
    State state_ = State::kQueued;
    bool said_ = false;        // its caller's giving up was said: its end is said too
    std::optional<std::optional<std::string>> end_;  // once it has ended: its failure, if any
    bool cancel_sent_ = false;
    std::vector<std::string> sent_;
};

struct StrategyRequest {
    using Kind =
        std::variant<request::Update, request::HandleOrderUpdate, request::Open, request::Order, request::Cancel,
                     request::Close, request::GetCurrentAvailableBalance, request::GetCurrentPrice, request::Position,
                     request::AllPosition, request::WriteBacktestResult, request::Shutdown>;
    Kind kind;

    template <class K>
    StrategyRequest(K request) : kind(std::move(request)) {}

    const RequestId& id() const;
    /// Gives the request a fresh id when it has none (one answered in place needs none).
    void ensure_id();
    bool is_shutdown() const { return std::holds_alternative<request::Shutdown>(kind); }
    /// A call the strategy made (open(), position(), ...) gets a record; nothing for the
    /// run's own requests (candles, order updates, the end), which are never withdrawn.
    std::shared_ptr<CallRecord> call;
};

/// What an answer carries: its value, or the display text of the operation's error.
template <class T>
using AnswerResult = base::Result<T, std::string>;

namespace response {
template <class Tag, class T>
struct Answer {
    using value_type = T;
    RequestId id;
    AnswerResult<T> result;
};
// clang-format off
struct UpdateTag {}; struct HandleOrderUpdateTag {}; struct OpenTag {}; struct OrderTag {}; struct CancelTag {};
struct CloseTag {}; struct GetCurrentPriceTag {}; struct GetCurrentAvailableBalanceTag {}; struct PositionTag {};
struct AllPositionTag {}; struct WriteBacktestResultTag {};
// clang-format on
using Update = Answer<UpdateTag, base::Unit>;
using HandleOrderUpdate = Answer<HandleOrderUpdateTag, base::Unit>;
using Open = Answer<OpenTag, TraderOrderResponse>;
using Order = Answer<OrderTag, TraderOrderResponse>;
using Cancel = Answer<CancelTag, TraderOrderResponse>;
using Close = Answer<CloseTag, base::Unit>;
/// Fails only for a symbol the trader keeps no market data of.
using GetCurrentPrice = Answer<GetCurrentPriceTag, double>;
using GetCurrentAvailableBalance = Answer<GetCurrentAvailableBalanceTag, double>;
using Position = Answer<PositionTag, trader::Position>;
using AllPosition = Answer<AllPositionTag, std::vector<trader::Position>>;
using WriteBacktestResult = Answer<WriteBacktestResultTag, Performance>;
}  // namespace response

struct StrategyResponse {
    using Kind =
        std::variant<response::Update, response::HandleOrderUpdate, response::Open, response::Order, response::Cancel,
                     response::Close, response::GetCurrentPrice, response::GetCurrentAvailableBalance,
                     response::Position, response::AllPosition, response::WriteBacktestResult>;
    Kind kind;

    template <class K>
    StrategyResponse(K answer) : kind(std::move(answer)) {}

    const RequestId& id() const;
};

/// Both channels hold 255 messages.
inline constexpr std::size_t kStrategyChannelCapacity = 255;

struct StrategyChannels {
    base::async::broadcast::Sender<StrategyRequest> request_tx;
    base::async::broadcast::Receiver<StrategyRequest> request_rx;
    base::async::broadcast::Sender<StrategyResponse> response_tx;
    base::async::broadcast::Receiver<StrategyResponse> response_rx;
};

/// The request channel, then the response channel.
StrategyChannels strategy_channels();

}  // namespace korvane::runtime
