// StrategyTrader: each method turns its arguments into one strategy request, sends it through
// the run's request sender and hands the answer to Python. Where the sender may answer in place
// (a backtest's idle handler) the handler is asked directly and no request is built.
#include <atomic>
#include <memory>

#include "base/defect.hpp"
#include "bindings/python/bridge/bridge.hpp"
#include "bindings/python/direct_call.hpp"
#include "bindings/python/model.hpp"
#include "bindings/python/runtime/classes.hpp"
#include "bindings/python/models/domain.hpp"
#include "bindings/python/models/specs.hpp"

// g++ 12 misreads Asio's coroutine frame allocator as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace korvane::bindings::python::runtime {

namespace {

namespace rq = korvane::runtime::request;
namespace rs = korvane::runtime::response;
using bridge::Delivery;
using bridge::raise_exception;
using korvane::runtime::StrategyHandle;
using korvane::runtime::RequestId;  // left empty: the request task path gives one
using korvane::runtime::StrategyRequest;

// None and 0.0 stay distinct: None gives an empty optional, while 0.0 gives an optional that holds
// 0.0. Callers must therefore test for presence and not for a nonzero value. A conversion that
// fails is tied to `name`, the Python name of the argument.
std::optional<double> optional_float(const char* name, py::handle value) {
    if (value.is_none()) return std::nullopt;
    return argument(name, [&] { return float_from_py(value); });
}

// Tests turn in-place answers off to compare them with the request task's.
std::atomic<bool> answer_in_place{true};

// Relaxed order is enough because the flag guards no other data. One call may read it twice, first
// in in_place_or_sent() and again in send(); a change between the two reads only alters which
// route gives the answer.
bool in_place_enabled() { return answer_in_place.load(std::memory_order_relaxed); }

/// What Python gets of an answer of kind `Answer`: its value through `to_py`, or the exception
/// of its error (or of the sender's).
template <class Answer, class ToPy>
Delivery delivery_of(base::Outcome<korvane::runtime::StrategyResponse> outcome, const std::string& sender_prefix,
                     const std::string& answer_prefix, ToPy to_py) {
    // Failure has two layers. An empty outcome means the sender produced no response and takes
    // sender_prefix; a response whose own result is an error takes answer_prefix further down.
    // This test must come first, since outcome is dereferenced next.
    if (!outcome) return raise_exception(sender_prefix + outcome.error().to_string());
    // get_if gives null when the response holds another kind than the one asked for. Request and
    // response kinds must pair up, so a mismatch stops the program instead of becoming a Python
    // exception.
    auto* answer = std::get_if<Answer>(&outcome->kind);
    if (!answer) base::stop("internal error: entered unreachable code");
    if (!answer->result) return raise_exception(answer_prefix + answer->result.error());
    // The value moves into shared storage so that copies of the returned closure share it.
    // Conversion waits until the Delivery is called: to_py runs then, not here, and reads the
    // value through a const reference.
    auto value = std::make_shared<typename Answer::value_type>(std::move(answer->result).value());
    return [value, to_py]() -> py::object { return to_py(*value); };
}

/// Sends `request` to the request task, then reads its answer.
template <class Answer, class ToPy>
base::async::Task<Delivery> ask(StrategyHandle sender, StrategyRequest request, std::string sender_prefix,
                                std::string answer_prefix, ToPy to_py) {
    // The coroutine takes its parameters by value, so its frame owns the sender, the request and
    // both prefixes across the suspension below. References into send() would dangle, because
    // send() returns its future while this task may still be waiting.
    auto pending = sender->send(std::move(request));
    auto outcome = co_await std::move(pending);
    co_return delivery_of<Answer>(std::move(outcome), sender_prefix, answer_prefix, to_py);
}

/// The request's answer as a future: already done when the request could be answered on this
/// thread (a backtest's handler, idle, nothing queued before it), else the request task's. Where
/// no event loop runs the call raises before the request is answered or sent.
template <class Answer, class ToPy>
py::object send(const StrategyTrader& self, StrategyRequest request, const char* sender_prefix,
                const char* answer_prefix, ToPy to_py) {
    // A trader kept past its run: refused at once, nothing sent.
    if (self.request_sender->ended())
        return bridge::ready_future_of(bridge::running_loop(), [&]() -> py::object {
            // The std::string on the left makes + join text instead of adding pointers. The
            // callable form puts the exception in the future, so the caller meets it on awaiting,
            // like other refusals.
            throw bridge::Raise{PyExc_Exception, std::string(sender_prefix) + korvane::runtime::kRunEnded};
        });
    if (in_place_enabled()) {
        // The loop is fetched before the handler is asked. Answering may already carry out an
        // order, and without a loop there would be no future to report it through.
        py::object loop = bridge::running_loop();
        // The request is passed without a move: when the handler gives no answer, the same object
        // goes on to record_call() and then to the request task.
        if (auto answered = self.request_sender->answer_now(request)) {
            auto* answer = std::get_if<Answer>(&answered->kind);
            if (!answer) base::stop("internal error: entered unreachable code");
            // The lambda captures by reference, and `answer` points into `answered`, which ends
            // with this if. The callable must therefore run before ready_future_of returns and
            // must not be stored.
            return bridge::ready_future_of(loop, [&]() -> py::object {
                // Only answer_prefix can apply here, since no sender step took place that could
                // fail on its own.
                if (!answer->result) throw bridge::Raise{PyExc_Exception, answer_prefix + answer->result.error()};
                return to_py(answer->result.value());
            });
        }
    }
    // A call that may change an exchange's orders says what became of it if its caller gives it up,
    // at whatever moment: its future tells the record whether the caller's code had the answer.
    auto call = self.request_sender->record_call(request);
    // This line moves the request away, so whatever still has to read it, as record_call() does,
    // must stay above.
    auto task = ask<Answer>(self.request_sender, std::move(request), sender_prefix, answer_prefix, to_py);
    // With no record, or a record of a call that does not act, nobody needs to learn whether the
    // answer arrived, and a plain future is enough.
    if (!call || !call->acts()) return bridge::spawn_future(std::move(task));
    // The lambda holds `call` by value because the watch outlives this function.
    return bridge::spawn_future(std::move(task), bridge::CallerWatch{[call](bool had) {
                                    // One of the two reports is made per notice: delivered() when
                                    // the caller's code had the answer, give_up() when it did not.
                                    // The result of give_up() is dropped on purpose, as there is
                                    // no caller left to hand it to.
                                    if (had) call->delivered();
                                    else (void)call->give_up();
                                }});
}

/// A request answered in place by `answer_now` (given the handler) when it can be, on the terms
/// of send(), without building the request; else sent as the request `make_request` builds. The
/// future holds what `to_py` gives, or the answer's error.
template <class Answer, class AnswerNow, class MakeRequest, class ToPy>
py::object in_place_or_sent(const StrategyTrader& self, AnswerNow&& answer_now, MakeRequest make_request,
                            const char* sender_prefix, const char* answer_prefix, ToPy to_py) {
    if (in_place_enabled()) {
        py::object loop = bridge::running_loop();
        // The result is an optional around an outcome, and the two empties differ. For a price: an
        // empty optional falls through to the request below, an optional holding an error ends
        // here as a failed future, and one holding 101.5 ends here as a future of 101.5. An error
        // is thus never retried as a request.
        if (auto answered = self.request_sender->ask_now<typename Answer::value_type>(answer_now))
            return bridge::ready_future_of(loop, [&]() -> py::object {
                // `!*answered` tests the outcome inside the optional; `!answered` would only ask
                // whether the handler replied.
                if (!*answered) throw bridge::Raise{PyExc_Exception, answer_prefix + answered->error()};
                return to_py(answered->value());
            });
    }
    // make_request() runs at most once, and only after answer_now has declined, which is what lets
    // the callers' lambdas move their captured values into the request. send() then checks for an
    // ended run and may still get an answer in place for the built request.
    return send<Answer>(self, make_request(), sender_prefix, answer_prefix, to_py);
}

/// The pair of a Symbol argument, copied once.
zv_core::CurrencyPair symbol_argument(py::handle symbol) {
    // The caller owns the returned pair, so it can later be moved into a request without touching
    // the Python object.
    return argument("symbol", [&] { return models::to_domain(value_of<models::Symbol>(symbol)); });
}

// Shared by open, order and cancel. It is passed as a plain function pointer, which stays valid
// however long a pending task keeps it. A response with no model counterpart breaks an internal
// rule and stops the program.
py::object order_response(const korvane::trader::TraderOrderResponse& response) {
    auto converted = models::from_domain(response);
    if (!converted) base::stop("internal error: entered unreachable code");
    return Convert<models::OrderResponse>::to_py(std::move(*converted));
}

// Each prefix ends in ": " because the error text is appended directly, so an error "x" on cancel
// reads "Failed cancel order: x".
constexpr const char* kOrderFailed = "Failed strategy order: ";
constexpr const char* kCancelFailed = "Failed cancel order: ";
constexpr const char* kCloseFailed = "Failed close order: ";
constexpr const char* kBalanceFailed = "Failed getting current available balance: ";
// Balance is the one request with separate texts: kBalanceFailed for a failure of the sender, this
// one for an error in the answer. The other requests pass the same prefix for both.
constexpr const char* kBalanceRefused = "Failed to retrieve current available balance: ";
constexpr const char* kPriceFailed = "Failed getting current price: ";
constexpr const char* kPositionFailed = "Failed getting position: ";

py::object number(const double& value) { return py::float_(value); }

// Every argument is converted before anything is asked or sent, so a bad one raises from the call
// itself and leaves no order behind.
py::object open_order(const StrategyTrader& self, py::handle exchange, py::handle symbol, py::handle side,
                      py::handle quantity, py::handle is_hedge_mode, py::handle limit, py::handle take_profit,
                      py::handle stop_loss) {
    const auto exchange_value = models::to_domain(model_argument<models::Exchange>("exchange", exchange));
    auto pair = symbol_argument(symbol);
    const auto side_value = models::to_domain(model_argument<models::OrderSide>("side", side));
    const double amount = argument("quantity", [&] { return float_from_py(quantity); });
    const bool hedge = argument("is_hedge_mode", [&] { return bool_from_py(is_hedge_mode); });
    auto limit_value = optional_float("limit", limit);
    auto take_profit_value = optional_float("take_profit", take_profit);
    auto stop_loss_value = optional_float("stop_loss", stop_loss);
    return in_place_or_sent<rs::Open>(
        self,
        [&](korvane::strategy::Strategy& s) {
            // The pair is passed without a move, since the handler may decline and the request
            // below then needs it.
            return s.open_now(exchange_value, pair, side_value, amount, hedge, limit_value, take_profit_value,
                              stop_loss_value);
        },
        [&] {
            // The fields follow the request's order, not the Python one: side comes first,
            // exchange and hedge last. limit, take_profit and stop_loss share one type, so
            // swapping them would still compile and send a wrong order.
            return rq::Open{RequestId(),       side_value,      amount,          limit_value,
                            take_profit_value, stop_loss_value, std::move(pair), exchange_value,
                            hedge};
        },
        kOrderFailed, kOrderFailed, &order_response);
}

py::object close_position(const StrategyTrader& self, py::handle exchange, py::handle symbol, py::handle side,
                          py::handle quantity, py::handle is_hedge_mode) {
    const auto exchange_value = models::to_domain(model_argument<models::Exchange>("exchange", exchange));
    auto pair = symbol_argument(symbol);
    const auto side_value = models::to_domain(model_argument<models::OrderSide>("side", side));
    const double amount = argument("quantity", [&] { return float_from_py(quantity); });
    const bool hedge = argument("is_hedge_mode", [&] { return bool_from_py(is_hedge_mode); });
    // close_now takes side before exchange, unlike the Python call. Success carries no data, so
    // the future resolves to None and its completion is the whole message.
    return in_place_or_sent<rs::Close>(
        self, [&](korvane::strategy::Strategy& s) { return s.close_now(side_value, exchange_value, pair, amount, hedge); },
        [&] { return rq::Close{RequestId(), side_value, amount, exchange_value, std::move(pair), hedge}; },
        kCloseFailed, kCloseFailed, [](const base::Unit&) -> py::object { return py::none(); });
}

py::object available_balance(const StrategyTrader& self, py::handle exchange, py::handle symbol) {
    const auto exchange_value = models::to_domain(model_argument<models::Exchange>("exchange", exchange));
    auto pair = symbol_argument(symbol);
    return in_place_or_sent<rs::GetCurrentAvailableBalance>(
        self, [&](korvane::strategy::Strategy& s) { return s.get_current_available_balance_now(exchange_value, pair); },
        [&] { return rq::GetCurrentAvailableBalance{RequestId(), exchange_value, std::move(pair)}; },
        kBalanceFailed, kBalanceRefused, &number);
}

py::object current_price(const StrategyTrader& self, py::handle exchange, py::handle symbol) {
    const auto exchange_value = models::to_domain(model_argument<models::Exchange>("exchange", exchange));
    auto pair = symbol_argument(symbol);
    return in_place_or_sent<rs::GetCurrentPrice>(
        self,
        [&](korvane::strategy::Strategy& s) {
            // The price is wrapped in a filled optional, so once the handler is reached its
            // outcome is final: even an error goes to the future and does not fall through to a
            // request.
            return std::optional<base::Outcome<double>>(s.get_current_price(exchange_value, pair));
        },
        [&] { return rq::GetCurrentPrice{RequestId(), exchange_value, std::move(pair)}; }, kPriceFailed,
        kPriceFailed, &number);
}

py::object position_of(const StrategyTrader& self, py::handle exchange, py::handle symbol) {
    const auto exchange_value = models::to_domain(model_argument<models::Exchange>("exchange", exchange));
    auto pair = symbol_argument(symbol);
    return in_place_or_sent<rs::Position>(
        self, [&](korvane::strategy::Strategy& s) { return s.position_now(exchange_value, pair); },
        [&] { return rq::Position{RequestId(), exchange_value, std::move(pair)}; }, kPositionFailed,
        kPositionFailed, [](const korvane::trader::Position& position) -> py::object {
            return Convert<models::Position>::to_py(models::from_domain(position));
        });
}

}  // namespace

py::class_<StrategyTrader> bind_strategy_trader() {
    // pybind11 restores the earlier docstring options when this object is destroyed, so the
    // setting covers only the definitions made in this function.
    py::options options;
    options.disable_function_signatures();
    auto cls = new_class<StrategyTrader>("StrategyTrader");
    no_constructor(cls);
    cls.def_property_readonly("config",
                              [](const StrategyTrader& self) { return Convert<models::RuntimeConfig>::to_py(*self.config); });
    // The three defaults of None reach optional_float() as empty optionals: open(exchange, symbol,
    // side, 1.0, False) sets no limit, take profit or stop loss.
    cls.def(
        "open", &open_order,
        py::arg("exchange"), py::arg("symbol"), py::arg("side"), py::arg("quantity"), py::arg("is_hedge_mode"),
        py::arg("limit") = py::none(), py::arg("take_profit") = py::none(), py::arg("stop_loss") = py::none());
    cls.def(
        "order",
        [](const StrategyTrader& self, py::handle params) {
            auto order = models::to_domain(model_argument<models::OrderParams>("params", params));
            // Both lambdas refer to the one converted `order`: the first only lends it to the
            // handler, the second moves it into the request, which is sound because the second
            // runs after the first has declined.
            return in_place_or_sent<rs::Order>(
                self, [&](korvane::strategy::Strategy& s) { return s.order_now(order); },
                [&] { return rq::Order{RequestId(), std::move(order)}; }, kOrderFailed, kOrderFailed, &order_response);
        },
        py::arg("params"));
    cls.def(
        "cancel",
        [](const StrategyTrader& self, py::handle exchange, py::handle symbol, py::handle id) {
            const auto exchange_value = models::to_domain(model_argument<models::Exchange>("exchange", exchange));
            auto pair = symbol_argument(symbol);
            auto order_id = argument("id", [&] { return str_from_py(id); });
            // cancel_now takes the id last while rq::Cancel takes it first, so the two argument
            // lists must not be copied from one another.
            return in_place_or_sent<rs::Cancel>(
                self, [&](korvane::strategy::Strategy& s) { return s.cancel_now(exchange_value, pair, order_id); },
                [&] { return rq::Cancel{RequestId(), std::move(order_id), exchange_value, std::move(pair)}; },
                kCancelFailed, kCancelFailed, &order_response);
        },
        py::arg("exchange"), py::arg("symbol"), py::arg("id"));
    cls.def(
        "close", &close_position,
        py::arg("exchange"), py::arg("symbol"), py::arg("side"), py::arg("quantity"), py::arg("is_hedge_mode"));
    cls.def(
        "get_current_available_balance", &available_balance,
        py::arg("exchange"), py::arg("symbol"));
    cls.def(
        "get_current_price", &current_price,
        py::arg("exchange"), py::arg("symbol"));
    cls.def(
        "position", &position_of,
        py::arg("exchange"), py::arg("symbol"));
    cls.def(
        "all_position",
        [](const StrategyTrader& self, py::handle exchange) {
            rq::AllPosition request{RequestId(),
                                    models::to_domain(model_argument<models::Exchange>("exchange", exchange))};
            // This request goes straight to send(), with no separate handler call, so the request
            // is built even when it ends up answered in place.
            return send<rs::AllPosition>(self, std::move(request), kPositionFailed, kPositionFailed,
                                         [](const std::vector<korvane::trader::Position>& positions) -> py::object {
                                             // No positions gives an empty list, not None, so
                                             // Python code can loop over the result unchecked. The
                                             // list keeps the order of the vector.
                                             py::list out;
                                             for (const auto& position : positions)
                                                 out.append(Convert<models::Position>::to_py(models::from_domain(position)));
                                             return out;
                                         });
        },
        py::arg("exchange"));
    // The requests a strategy makes on every row.
    call_directly<&open_order, 5>(cls, "open");
    // The number matches the Python arguments without a default: five for open and close, two for
    // the lookups. Keep it in step with the definition of the same name above when a required
    // argument is added or removed.
    call_directly<&close_position, 5>(cls, "close");
    call_directly<&available_balance, 2>(cls, "get_current_available_balance");
    call_directly<&current_price, 2>(cls, "get_current_price");
    call_directly<&position_of, 2>(cls, "position");
    return cls;
}

}  // namespace korvane::bindings::python::runtime

// C linkage and default visibility let a test find this by its plain name in the loaded library.
// The flag is one per process, so it affects every trader. Zero turns off both in-place steps, in
// in_place_or_sent() and in send(); any other value turns them on.
extern "C" __attribute__((visibility("default"))) void korvane_testing_answer_in_place(int enabled) {
    korvane::bindings::python::runtime::answer_in_place.store(enabled != 0, std::memory_order_relaxed);
}
