// korvane.trader.Trader: one exchange account used directly from Python. `connect` fetches the
// account's keys from the management service and builds an exchange trader for them; the
// methods place and cancel orders, list open orders and positions, and follow the account's
// order and position streams.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "base/async/broadcast.hpp"
#include "base/async/mutex.hpp"
#include "base/async/scheduler.hpp"
#include "base/async/stop_signal.hpp"
#include "base/defect.hpp"
#include "base/log.hpp"
#include "base/per_process.hpp"
#include "bindings/python/bridge/bridge.hpp"
#include "bindings/python/bridge/made_once.hpp"
#include "bindings/python/embedded_python.hpp"
#include "bindings/python/loop_tie.hpp"
#include "bindings/python/model.hpp"
#include "bindings/python/models/domain.hpp"
#include "bindings/python/models/specs.hpp"
#include "bindings/python/modules.hpp"
#include "korvane/runtime/requests.hpp"
#include "korvane/trader/live/exchange_trader.hpp"
#include "korvane/trader/live/management.hpp"

// g++ 12 misreads Asio's coroutine frame allocator as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace korvane::bindings::python {

namespace {

namespace py = pybind11;
namespace broadcast = base::async::broadcast;
using base::async::Task;
using bridge::Delivery;
using bridge::none;
using bridge::raise_exception;
using korvane::trader::ExchangeTrader;
using korvane::trader::PositionUpdates;
/// The position streams of the latest subscription, read by one fetch at a time, and the message
/// a fetch gave back because it could not reach its loop.
struct PositionQueue {
    std::vector<PositionUpdates> streams;
    std::optional<std::vector<zv_core::UnifiedPosition>> returned{};
};
using PositionStreams = base::async::Mutex<PositionQueue>;
/// The one receiver of a subscription's order updates, read by one fetch at a time, and the
/// update a fetch gave back because it could not reach its loop: the next fetch takes that one
/// first.
struct OrderQueue {
    broadcast::Receiver<zv_core::UnifiedOrderUpdate> receiver;
    std::optional<zv_core::UnifiedOrderUpdate> returned{};
};
using OrderUpdates = base::async::Mutex<OrderQueue>;

/// Ends what the Trader's subscriptions started (forwarders, streams) when the Trader goes.
struct SubscriptionsStop {
    base::async::StopSender sender;
    base::async::StopReceiver receiver;
    ~SubscriptionsStop() { sender.send(); }
};

std::shared_ptr<SubscriptionsStop> make_subscriptions_stop() {
    auto [sender, receiver] = base::async::stop_signal();
    return std::shared_ptr<SubscriptionsStop>(new SubscriptionsStop{std::move(sender), std::move(receiver)});
}

/// What a Trader holds open: its exchange trader (and with it the connections) and the streams
/// its subscriptions started. Closed when the Trader goes, or when the event loop it was
/// connected on ends, whichever comes first: a Trader kept past its loop (by a reference cycle,
/// a caught exception) leaves nothing running.
struct TraderState {
    std::shared_ptr<ExchangeTrader> trader;
    // Holds every update since its subscription until a listen takes it (up to the channel's
    // capacity), so that none is lost between two listens.
    std::shared_ptr<OrderUpdates> order_updates;
    std::shared_ptr<PositionStreams> position_updates;
    // The Python side of each subscription's listens (see listen_helpers), made at its first
    // listen.
    bridge::PyRef order_listens;
    bridge::PyRef position_listens;
    std::shared_ptr<SubscriptionsStop> stop = make_subscriptions_stop();
    // Ends the current position streams and closes their connections when they are replaced or
    // the Trader goes.
    std::shared_ptr<SubscriptionsStop> position_stop;
    // Closes this state when the loop it was connected on ends: a Trader does not keep its loop.
    std::unique_ptr<LoopTie> loop_tie;
    // The process that connected it: its connections and the workers they run on are that
    // process's alone.
    pid_t connected_in = ::getpid();
    // Told at each call without a system call: the process's count of forks.
    std::uint64_t connected_after_forks = base::forks_behind();

    TraderState() = default;
    TraderState(const TraderState&) = delete;
    TraderState& operator=(const TraderState&) = delete;
    ~TraderState() {
        if (forked_from()) leave_to_the_parent();
    }

    /// Whether this process is a child forked from the one that connected it.
    bool forked_from() const { return connected_after_forks != base::forks_behind(); }

    /// With the lock held.
    void close() {
        if (forked_from()) {
            leave_to_the_parent();
            return;
        }
        stop->sender.send();
        position_stop.reset();
        order_updates.reset();
        position_updates.reset();
        order_listens = {};
        position_listens = {};
        trader.reset();
    }

    /// Whether its loop has ended (closed, or gone) though this state has not seen it go. With
    /// the lock held.
    bool loop_ended() const { return loop_tie && loop_tie->loop_ended(); }

private:
    // In a forked child: the native pieces are the parent's copy, bound to workers the child does
    // not have; ending them would run nothing (or close the parent's connections), so they are
    // left as they are, never destroyed. The Python ones go as any object does.
    void leave_to_the_parent() {
        struct Left {
            std::shared_ptr<ExchangeTrader> trader;
            std::shared_ptr<OrderUpdates> order_updates;
            std::shared_ptr<PositionStreams> position_updates;
            std::shared_ptr<SubscriptionsStop> stop, position_stop;
        };
        (void)new Left{std::move(trader), std::move(order_updates), std::move(position_updates), std::move(stop),
                       std::move(position_stop)};
        order_listens = {};
        position_listens = {};
    }
};

struct PyTrader {
    std::shared_ptr<TraderState> state = std::make_shared<TraderState>();
};

/// The open state of `self`; an Exception once its event loop has ended. With the lock held.
TraderState& live(const PyTrader& self) {
    TraderState& state = *self.state;
    if (state.forked_from())
        raise(PyExc_Exception,
              fmt::format("This Trader was connected in process {}, which this process was forked from: its connections "
                          "and the workers they run on are that process's, so it cannot be used here; connect a "
                          "Trader in each process that trades (started with multiprocessing's \"spawn\" start "
                          "method, where the parent has connected one)",
                          state.connected_in));
    if (state.trader && state.loop_ended()) state.close();
    if (!state.trader)
        raise(PyExc_Exception, "This Trader's event loop has ended, and its streams with it: connect a new Trader");
    return state;
}

template <class T>
std::optional<T> optional_argument(const char* name, py::handle value) {
    if (value.is_none()) return std::nullopt;
    return argument(name, [&] { return Convert<T>::from_py(value); });
}

std::optional<zv_core::CurrencyPair> optional_pair(const char* name, py::handle value) {
    auto symbol = optional_argument<models::Symbol>(name, value);
    if (!symbol) return std::nullopt;
    return models::to_domain(*symbol);
}

using ExtraParams = std::optional<zv_core::ExtraParams>;

ExtraParams extra_params_argument(py::handle value) {
    return optional_argument<zv_core::ExtraParams>("extra_params", value);
}

/// A bound given in seconds (an int or a float) as a duration; none when not given. A bound
/// that is no number of seconds above 0, or that no duration holds, raises ValueError naming it.
std::optional<std::chrono::nanoseconds> seconds_argument(const char* name, py::handle value) {
    const std::optional<double> seconds = optional_argument<double>(name, value);
    if (!seconds) return std::nullopt;
    // A std::chrono::nanoseconds holds up to about 9.2e9 seconds.
    if (!(*seconds > 0) || !(*seconds < 9e9))
        raise(PyExc_ValueError, fmt::format("argument '{}': {} is not a number of seconds above 0", name, *seconds));
    return std::chrono::nanoseconds(static_cast<std::int64_t>(*seconds * 1e9));
}

/// A domain value as its Python record; the conversions refuse only values the domain cannot
/// hold, so a failure is a defect.
template <class Record, class Domain>
py::object record(const Domain& value) {
    auto converted = models::from_domain(value);
    if (!converted) base::stop("internal error: entered unreachable code");
    return Convert<Record>::to_py(*converted);
}

template <class Record, class Domain>
py::object record_list(const std::vector<Domain>& values) {
    py::list out;
    for (const auto& value : values) out.append(record<Record>(value));
    return out;
}

// ---- the operations ---------------------------------------------------------------------------

Task<Delivery> connect_trader(std::string secret_id, std::string access_token, zv_core::Exchange exchange,
                              zv_core::Environment environment, std::optional<std::string> api_url,
                              std::optional<std::chrono::nanoseconds> look_up_timeout, bridge::PyRef loop) {
    constexpr const char* kFailed = "Failed creating a Trader: ";
    auto fetching = korvane::trader::management::fetch_exchange_secret(
        std::move(secret_id), std::move(access_token), exchange, environment, std::move(api_url));
    auto credentials = co_await std::move(fetching);
    if (!credentials) co_return raise_exception(kFailed + credentials.error().to_string());

    korvane::runtime::LiveStrategyParams params;
    params.data_count = 0;
    params.active_order_interval = 0;
    params.api_key = "none";
    params.api_secret = "none";
    std::vector<zv_core::ExchangeCredentials> list;
    list.push_back(std::move(*credentials));
    korvane::trader::ExchangeTraderConnectors connectors = korvane::trader::default_exchange_connectors();
    if (look_up_timeout) connectors.rest_options.look_up_timeout = *look_up_timeout;
    auto creating = ExchangeTrader::create(std::nullopt, std::move(list), std::move(params), std::move(connectors));
    auto created = co_await std::move(creating);
    if (!created) co_return raise_exception(kFailed + created.error().to_string());
    auto trader = std::make_shared<PyTrader>();
    trader->state->trader = std::shared_ptr<ExchangeTrader>(std::move(*created));
    co_return [trader, loop]() -> py::object {
        std::weak_ptr<TraderState> closed = trader->state;
        trader->state->loop_tie = std::make_unique<LoopTie>(loop.get(), [closed] {
            if (auto state = closed.lock()) state->close();
        });
        return py::cast(std::move(*trader));
    };
}

/// Connects, unless `loop_ended` is raised first (the loop connect() was called on has ended):
/// then it stops where it stands, and what it had opened closes. `tie` raises it, and is held
/// until the connect is over.
Task<Delivery> connect_task(std::string secret_id, std::string access_token, zv_core::Exchange exchange,
                            zv_core::Environment environment, std::optional<std::string> api_url,
                            std::optional<std::chrono::nanoseconds> look_up_timeout, bridge::PyRef loop,
                            base::async::StopReceiver loop_ended, std::shared_ptr<LoopTie> tie) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto connecting = connect_trader(std::move(secret_id), std::move(access_token), exchange, environment,
                                     std::move(api_url), look_up_timeout, std::move(loop));
    auto first = co_await (std::move(connecting) || loop_ended.wait());
    if (first.index() == 1) {
        constexpr const char* kGivenUp =
            "Trader.connect() was given up: the event loop it was called on ended before it connected";
        KV_INFO("korvane::trader", "{}", kGivenUp);
        co_return raise_exception(kGivenUp);  // nobody is left to read it
    }
    // Connected as the loop ended: a loop closed meanwhile drops the Trader unmade, and with it
    // what it opened.
    co_return std::get<0>(std::move(first));
}

/// A call for a market the Trader was not connected for: `text`, then the Trader's market and
/// the asked one.
std::string wrong_market(const char* text, const ExchangeTrader& trader, zv_core::Exchange asked) {
    return fmt::format("{}: this Trader trades {} only, asked for {}", text, trader.credentials().front().exchange(),
                       asked);
}

/// Whether a call takes its turn: not once the program has begun to exit (a loop of a daemon
/// thread running on, an atexit hook run after korvane's): its end could no longer be told.
bool takes_its_turn(korvane::runtime::CallRecord& call) {
    return !korvane::runtime::CallRecord::program_exiting() && call.take();
}

Delivery withdrawn(const korvane::runtime::CallRecord& call) {
    if (korvane::runtime::CallRecord::program_exiting())
        return raise_exception(call.call() + " was refused: the program is exiting, and nothing of it was sent");
    return raise_exception(call.call() + " was withdrawn: its caller gave it up before it began, and nothing of it was sent");
}

/// The future of a call that may change an exchange's orders: its caller's giving up, or its
/// having the answer, is told to `call`. A call given up keeps going as it was: nothing on its way
/// to the exchange is cut off, and what it did is said when it ends.
py::object watched_future(Task<Delivery> work, std::shared_ptr<korvane::runtime::CallRecord> call) {
    return bridge::spawn_call_future(std::move(work), bridge::CallerWatch{[call](bool had) {
                                                                         if (had) call->delivered();
                                                                         else (void)call->give_up();
                                                                     },
                                                                     /*keeps_going=*/true});
}

std::optional<std::string> failure_text(const auto& outcome) {
    if (outcome) return std::nullopt;
    return outcome.error().to_string();
}

Task<Delivery> place_order_task(std::shared_ptr<ExchangeTrader> trader, zv_core::Exchange exchange,
                                zv_core::OrderRequest request, std::shared_ptr<korvane::runtime::CallRecord> call) {
    if (!takes_its_turn(*call)) co_return withdrawn(*call);
    auto client = trader->rest_client(exchange);
    if (!client) {
        auto text = wrong_market("Attempted to order on exchange with no api_key", *trader, exchange);
        call->ended(text);
        co_return raise_exception(std::move(text));
    }
    auto placing = trader->place_order_as_given(std::move(client), std::move(request),
                                                [call](const std::string& id) { return call->may_send(id); });
    auto placed = co_await std::move(placing);
    call->ended(failure_text(placed));
    if (!placed) co_return raise_exception(placed.error().to_string());
    auto response = std::make_shared<zv_core::UnifiedOrderResponse>(std::move(*placed));
    co_return [response]() -> py::object { return record<models::OrderResponse>(*response); };
}

Task<Delivery> cancel_order_task(std::shared_ptr<ExchangeTrader> trader, zv_core::Exchange exchange,
                                 zv_core::CancelOrderRequest request, std::shared_ptr<korvane::runtime::CallRecord> call) {
    if (!takes_its_turn(*call)) co_return withdrawn(*call);
    auto client = trader->rest_client(exchange);
    if (!client) {
        auto text = wrong_market("Attempted to cancel order on exchange with no api credentials", *trader, exchange);
        call->ended(text);
        co_return raise_exception(std::move(text));
    }
    if (!call->may_send({})) {
        call->ended(std::string(korvane::trader::StatefulTrader::kGivenUpUnsent));
        co_return raise_exception(korvane::trader::StatefulTrader::kGivenUpUnsent);
    }
    auto cancelling = client->cancel_order(std::move(request));
    auto cancelled = co_await std::move(cancelling);
    call->ended(failure_text(cancelled));
    if (!cancelled) co_return raise_exception(cancelled.error().to_string());
    auto response = std::make_shared<zv_core::UnifiedOrderResponse>(std::move(*cancelled));
    co_return [response]() -> py::object { return record<models::OrderResponse>(*response); };
}

/// The market of the Trader's one credentials entry: the methods that name no market act on it.
zv_core::Exchange only_exchange(const ExchangeTrader& trader) { return trader.credentials().front().exchange(); }

Task<Delivery> cancel_all_orders_task(std::shared_ptr<ExchangeTrader> trader, zv_core::CurrencyPair symbol,
                                      ExtraParams extra_params) {
    auto cancelling = trader->cancel_all_orders(only_exchange(*trader),
                                                {std::move(symbol), std::move(extra_params)});
    auto cancelled = co_await std::move(cancelling);
    if (!cancelled) co_return raise_exception(cancelled.error().to_string());
    co_return none();
}

Task<Delivery> get_open_orders_task(std::shared_ptr<ExchangeTrader> trader, std::optional<zv_core::CurrencyPair> symbol,
                                    ExtraParams extra_params) {
    auto asking = trader->get_open_orders(only_exchange(*trader), std::move(symbol), std::move(extra_params));
    auto orders = co_await std::move(asking);
    if (!orders) co_return raise_exception(orders.error().to_string());
    auto list = std::make_shared<std::vector<zv_core::UnifiedGetOrder>>(std::move(*orders));
    co_return [list]() -> py::object { return record_list<models::Order>(*list); };
}

Task<Delivery> get_open_positions_task(std::shared_ptr<ExchangeTrader> trader, zv_core::Exchange exchange,
                                       std::optional<zv_core::CurrencyPair> symbol, ExtraParams extra_params) {
    auto asking = trader->get_open_positions(std::move(symbol), std::move(extra_params), exchange);
    auto positions = co_await std::move(asking);
    if (!positions) co_return raise_exception(positions.error().to_string());
    auto list = std::make_shared<std::vector<zv_core::UnifiedPosition>>(std::move(*positions));
    co_return [list]() -> py::object { return record_list<models::ExchangePosition>(*list); };
}

/// The Python side of a subscription's listens (listens.py, built in as kListensSource): run
/// once, in a namespace of its own, and kept for the process's life, as asyncio is.
/// Its start-up check starts and joins a thread: first listens on two threads at once must not
/// wait for each other with the lock held (see MadeOnce).
py::object listen_helpers() {
    static bridge::MadeOnce scope;
    return scope.get([] {
        py::dict scope;
        scope["__name__"] = "korvane._listens";
        // The bridge's helpers judge a task at its wake-up, for a listen as for a call's future.
        scope["_bridge"] = bridge::helpers();
        py::object code = py::module_::import("builtins").attr("compile")(kListensSource, "korvane/listens.py", "exec");
        py::module_::import("builtins").attr("exec")(code, scope);
        return py::object(std::move(scope));
    });
}

/// Hands what `make` gives to `listens` on the loop's thread: whether it got there. False when
/// the loop closed before it ran.
Task<bool> hand_over(bridge::PyRef loop, bridge::PyRef listens, std::function<py::object()> make) {
    auto [sender, answer] = base::async::oneshot::channel<bool>();
    auto answering = std::make_shared<base::async::oneshot::Sender<bool>>(std::move(sender));
    auto schedule = [loop, listens, make = std::move(make), answering = std::move(answering)]() mutable {
        // Only the Python side holds the sender: a loop that drops it unrun closes the answer.
        py::object answer = py::cpp_function([answering = std::move(answering)](bool taken) {
            (void)answering->send(taken);
        });
        py::object maker = py::cpp_function(std::move(make));
        try {
            bridge::call_soon_threadsafe(loop.get(), listens.get().attr("arrived"), py::make_tuple(maker, answer));
        } catch (py::error_already_set&) {
            // The loop is closed: nobody is left to take it.
        }
    };
    const bool queued = co_await bridge::in_python(std::move(schedule));
    if (!queued) co_return false;
    auto taken = co_await answer.recv();
    co_return taken && *taken;
}

/// Hands the fetch's failure `text` to `listens` on the loop's thread, as an update is handed
/// over: held there for the next listen. The fetch itself then ends without an error, so that a
/// loop closed before the fetch's own callbacks run leaves no failure behind that nobody read.
Task<Delivery> failed_fetch(bridge::PyRef loop, bridge::PyRef listens, std::string text) {
    auto handing = hand_over(std::move(loop), std::move(listens), [text = std::move(text)]() -> py::object {
        PyErr_SetString(PyExc_Exception, text.c_str());
        throw py::error_already_set();
    });
    (void)co_await std::move(handing);  // a loop closed meanwhile has nobody left to tell
    co_return none();
}

/// However a fetch ends (its loop closed, the process stopping), what it took and did not hand
/// over goes back to the front of its queue before the queue is released.
template <class T>
struct GivenBackUnlessTaken {
    std::optional<T>& returned;
    std::shared_ptr<T> value;
    bool taken = false;
    ~GivenBackUnlessTaken() {
        if (!taken) returned = *value;
    }
};

/// The Listens of a subscription: `fetch(loop, listens)` gives the native task that takes the
/// subscription's next update and hands it to them on `loop`. With the lock held.
template <class Fetch>
py::object new_listens(Fetch fetch) {
    py::object listens = listen_helpers()["Listens"]();
    py::object weak_listens = py::module_::import("weakref").attr("ref")(listens);
    // The fetch refers to its Listens weakly: they own it, and a fetch on its way keeps them.
    // It is started on the loop of the listens it serves, which only a fetch on its way holds.
    listens.attr("_fetch") = py::cpp_function([fetch = std::move(fetch), weak_listens = bridge::PyRef(weak_listens)]() {
        return bridge::spawn_future(
            fetch(bridge::PyRef(bridge::running_loop()), bridge::PyRef(weak_listens.get()())));
    });
    return listens;
}

/// The next listen of `listens` (made by new_listens). With the lock held.
py::object listen(const bridge::PyRef& listens) { return listens.get().attr("listen")(bridge::running_loop()); }

/// The next update of the subscription, taken from its one receiver, handed to its Listens.
Task<Delivery> fetch_order_update(std::shared_ptr<OrderUpdates> updates, bridge::PyRef loop, bridge::PyRef listens) {
    using Update = zv_core::UnifiedOrderUpdate;
    auto locking = updates->lock();
    auto queue = co_await std::move(locking);
    std::shared_ptr<Update> value;
    if (queue->returned) {
        value = std::make_shared<Update>(std::move(*queue->returned));
        queue->returned.reset();
    } else {
        auto receiving = queue->receiver.recv();
        auto update = co_await std::move(receiving);
        if (!update) {
            auto failing = failed_fetch(std::move(loop), std::move(listens),
                                        "Failed to receive order update: " + update.error().to_string());
            co_return co_await std::move(failing);
        }
        value = std::make_shared<Update>(std::move(*update));
    }
    GivenBackUnlessTaken<Update> given_back{queue->returned, value};
    auto handing = hand_over(std::move(loop), std::move(listens),
                             [value] { return record<models::OrderUpdate>(*value); });
    given_back.taken = co_await std::move(handing);
    co_return none();
}

/// The Listens of an order subscription. With the lock held.
py::object new_order_listens(std::shared_ptr<OrderUpdates> updates) {
    return new_listens([updates = std::move(updates)](bridge::PyRef loop, bridge::PyRef listens) {
        return fetch_order_update(updates, std::move(loop), std::move(listens));
    });
}

/// The next message of the position streams, handed to their Listens as an order update is.
Task<Delivery> fetch_position_update(std::shared_ptr<PositionStreams> streams, bridge::PyRef loop,
                                     bridge::PyRef listens) {
    using Message = std::vector<zv_core::UnifiedPosition>;
    auto locking = streams->lock();
    auto queue = co_await std::move(locking);
    std::shared_ptr<Message> value;
    if (queue->returned) {
        value = std::make_shared<Message>(std::move(*queue->returned));
        queue->returned.reset();
    } else {
        std::optional<Message> message;
        if (!queue->streams.empty()) {
            auto receiving = queue->streams.front().recv();
            auto received = co_await std::move(receiving);
            if (received) message = std::move(*received);
        }
        if (!message) {
            auto failing = failed_fetch(std::move(loop), std::move(listens), "Failed to receive position update");
            co_return co_await std::move(failing);
        }
        value = std::make_shared<Message>(std::move(*message));
    }
    GivenBackUnlessTaken<Message> given_back{queue->returned, value};
    auto handing = hand_over(std::move(loop), std::move(listens),
                             [value] { return record_list<models::ExchangePosition>(*value); });
    given_back.taken = co_await std::move(handing);
    co_return none();
}

/// The Listens of a position subscription. With the lock held.
py::object new_position_listens(std::shared_ptr<PositionStreams> streams) {
    return new_listens([streams = std::move(streams)](bridge::PyRef loop, bridge::PyRef listens) {
        return fetch_position_update(streams, std::move(loop), std::move(listens));
    });
}

/// Runs `task` to its end on the scheduler while the calling thread waits without the
/// interpreter lock (the task may need it on another thread, to log through Python).
template <class T>
T wait_released(Task<T> task) {
    bridge::WithoutTheLock released;
    return base::async::block_on(std::move(task));
}

constexpr const char* kNoConstructor =
    "call the 'connect' static method to initialise this class, the constructor is not meant to be used.";

}  // namespace

void init_trader(py::module_ module) {
    py::options options;
    options.disable_function_signatures();
    auto cls = new_class<PyTrader>("Trader");
    cls.def(py::init([]() -> PyTrader* { raise(PyExc_Exception, kNoConstructor); }));
    cls.def_static(
        "connect",
        [](py::handle secret_id, py::handle access_token, py::handle exchange, py::handle environment,
           py::handle api_url, py::handle look_up_timeout) {
            auto id = argument("secret_id", [&] { return str_from_py(secret_id); });
            auto token = argument("access_token", [&] { return str_from_py(access_token); });
            const auto exchange_value = models::to_domain(model_argument<models::Exchange>("exchange", exchange));
            const auto environment_value =
                models::to_domain(model_argument<models::Environment>("environment", environment));
            auto url = optional_argument<std::string>("api_url", api_url);
            const auto look_up_bound = seconds_argument("look_up_timeout", look_up_timeout);
            py::object loop = bridge::running_loop();
            auto [loop_ended, given_up] = base::async::stop_signal();
            auto tie = std::make_shared<LoopTie>(loop, [loop_ended = std::move(loop_ended)] { loop_ended.send(); });
            return bridge::spawn_future(connect_task(std::move(id), std::move(token), exchange_value,
                                                     environment_value, std::move(url), look_up_bound,
                                                     bridge::PyRef(loop),
                                                     std::move(given_up), std::move(tie)));
        },
        py::arg("secret_id"), py::arg("access_token"), py::arg("exchange"), py::arg("environment"),
        py::arg("api_url") = py::none(), py::arg("look_up_timeout") = py::none());
    cls.def(
        "place_order",
        [](const PyTrader& self, py::handle exchange, py::handle symbol, py::handle side, py::handle order_type,
           py::handle time_in_force, py::handle quantity, py::handle price, py::handle reduce_only,
           py::handle post_only, py::handle hedge_mode, py::handle client_order_id, py::handle extra_params) {
            const auto exchange_value = models::to_domain(model_argument<models::Exchange>("exchange", exchange));
            zv_core::OrderRequest request;
            request.currency_pair = models::to_domain(model_argument<models::Symbol>("symbol", symbol));
            request.side = models::to_domain(model_argument<models::OrderSide>("side", side));
            request.order_type = models::to_domain(model_argument<models::OrderType>("order_type", order_type));
            request.time_in_force =
                models::to_domain(model_argument<models::TimeInForce>("time_in_force", time_in_force));
            request.quantity = argument("quantity", [&] { return float_from_py(quantity); });
            request.price = argument("price", [&] { return float_from_py(price); });
            request.reduce_only = argument("reduce_only", [&] { return bool_from_py(reduce_only); });
            request.post_only = argument("post_only", [&] { return bool_from_py(post_only); });
            request.hedge_mode = argument("hedge_mode", [&] { return bool_from_py(hedge_mode); });
            if (auto id = optional_argument<std::string>("client_order_id", client_order_id))
                request.client_order_id = zv_core::ClientOrderId(std::move(*id));
            request.extra_params = extra_params_argument(extra_params);
            auto call = std::make_shared<korvane::runtime::CallRecord>("Trader.place_order()", true);
            return watched_future(place_order_task(live(self).trader, exchange_value, std::move(request), call), call);
        },
        py::arg("exchange"), py::arg("symbol"), py::arg("side"), py::arg("order_type"), py::arg("time_in_force"),
        py::arg("quantity"), py::arg("price"), py::arg("reduce_only"), py::arg("post_only"), py::arg("hedge_mode"),
        py::arg("client_order_id") = py::none(), py::arg("extra_params") = py::none());
    cls.def(
        "cancel_order",
        [](const PyTrader& self, py::handle exchange, py::handle symbol, py::handle exchange_order_id,
           py::handle client_order_id, py::handle extra_params) {
            const auto exchange_value = models::to_domain(model_argument<models::Exchange>("exchange", exchange));
            zv_core::CancelOrderRequest request;
            request.currency_pair = optional_pair("symbol", symbol);
            auto by_exchange = optional_argument<std::string>("exchange_order_id", exchange_order_id);
            auto by_client = optional_argument<std::string>("client_order_id", client_order_id);
            request.extra_params = extra_params_argument(extra_params);
            // Named by the order it cancels, so that each of several given up can be told apart.
            std::string call_name;
            if (by_exchange) {
                call_name = fmt::format("Trader.cancel_order() of the order with order id \"{}\"", *by_exchange);
                request.order_id = zv_core::ExchangeOrderId(std::move(*by_exchange));
            } else if (by_client) {
                call_name = fmt::format("Trader.cancel_order() of the order with client id \"{}\"", *by_client);
                request.order_id = zv_core::ClientOrderId(std::move(*by_client));
            } else {
                raise(PyExc_Exception, "either one of exchange_order_id or client_order_id must be specified");
            }
            auto call = std::make_shared<korvane::runtime::CallRecord>(std::move(call_name), true);
            return watched_future(cancel_order_task(live(self).trader, exchange_value, std::move(request), call), call);
        },
        py::arg("exchange"), py::arg("symbol") = py::none(), py::arg("exchange_order_id") = py::none(),
        py::arg("client_order_id") = py::none(), py::arg("extra_params") = py::none());
    cls.def(
        "cancel_all_orders",
        [](const PyTrader& self, py::handle symbol, py::handle extra_params) {
            auto pair = models::to_domain(model_argument<models::Symbol>("symbol", symbol));
            auto extras = extra_params_argument(extra_params);
            return bridge::spawn_call_future(cancel_all_orders_task(live(self).trader, std::move(pair), std::move(extras)));
        },
        py::arg("symbol"), py::arg("extra_params") = py::none());
    cls.def(
        "get_open_orders",
        [](const PyTrader& self, py::handle symbol, py::handle extra_params) {
            auto pair = optional_pair("symbol", symbol);
            auto extras = extra_params_argument(extra_params);
            return bridge::spawn_call_future(get_open_orders_task(live(self).trader, std::move(pair), std::move(extras)));
        },
        py::arg("symbol") = py::none(), py::arg("extra_params") = py::none());
    cls.def(
        "get_open_positions",
        [](const PyTrader& self, py::handle exchange, py::handle symbol, py::handle extra_params) {
            const auto exchange_value = models::to_domain(model_argument<models::Exchange>("exchange", exchange));
            auto pair = optional_pair("symbol", symbol);
            auto extras = extra_params_argument(extra_params);
            return bridge::spawn_call_future(
                get_open_positions_task(live(self).trader, exchange_value, std::move(pair), std::move(extras)));
        },
        py::arg("exchange"), py::arg("symbol") = py::none(), py::arg("extra_params") = py::none());

    // ---- update streams ----
    cls.def(
        "subscribe_order_update",
        [](PyTrader& self) {
            TraderState& state = live(self);
            auto subscribing = state.trader->subscribe_order_update(state.stop->receiver);
            auto subscribed = wait_released(std::move(subscribing));
            if (!subscribed)
                raise(PyExc_Exception, "Failed to subscribe to order update: " + subscribed.error().to_string());
            // A listen still pending on the previous subscription keeps reading it.
            state.order_updates = std::make_shared<OrderUpdates>(OrderQueue{std::move(*subscribed)});
            state.order_listens = {};
        });
    cls.def(
        "listen_order_update",
        [](PyTrader& self) {
            TraderState& state = live(self);
            if (!state.order_updates)
                raise(PyExc_Exception,
                      "Have not subscribed to order update yet, make sure to call `subscribe_order_update` first");
            if (!state.order_listens) state.order_listens = bridge::PyRef(new_order_listens(state.order_updates));
            return listen(state.order_listens);
        });
    cls.def(
        "subscribe_position_update",
        [](PyTrader& self) {
            auto stop = make_subscriptions_stop();
            TraderState& state = live(self);
            auto subscribing = state.trader->subscribe_position_updates(stop->receiver);
            auto subscribed = wait_released(std::move(subscribing));
            if (!subscribed)
                raise(PyExc_Exception, "Failed to subscribe to position update: " + subscribed.error().to_string());
            // The new streams replace the old ones, whose connections close: a listener still
            // waiting on them sees their end.
            state.position_updates = std::make_shared<PositionStreams>(PositionQueue{std::move(*subscribed)});
            state.position_listens = {};
            state.position_stop = std::move(stop);
        });
    cls.def(
        "listen_position_update",
        [](const PyTrader& self) {
            TraderState& state = live(self);
            if (!state.position_updates)
                raise(PyExc_Exception,
                      "Have not subscribed to position update yet, make sure to call `subscribe_position_update` "
                      "first");
            if (!state.position_listens)
                state.position_listens = bridge::PyRef(new_position_listens(state.position_updates));
            return listen(state.position_listens);
        });
    cls.def(
        "listen_wallet_update",
        [](const PyTrader&) -> py::object {
            raise(PyExc_Exception,
                  "Have not subscribed to wallet update yet, make sure to call `subscribe_wallet_update` first");
        });
    add_class(module, cls);
}

}  // namespace korvane::bindings::python

// ---- test seam ---------------------------------------------------------------------------------
// The listens of an order subscription whose receiver has already fallen `missed` updates behind
// a channel of one slot, as one would after a burst larger than the channel: the first update
// taken is the lag's error, then the one update kept, then the channel's close. The Listens
// object: its `listen(loop)` makes the next listen. Reached through ctypes.PyDLL from inside a
// running event loop; not part of the Python API.
extern "C" __attribute__((visibility("default"))) PyObject* korvane_testing_lagging_order_listens(int missed) {
    namespace kbp = korvane::bindings::python;
    try {
        auto [tx, rx] = base::async::broadcast::channel<zv_core::UnifiedOrderUpdate>(1);
        for (int i = 0; i <= missed; ++i) (void)tx.send(zv_core::UnifiedOrderUpdate{});
        auto updates = std::make_shared<kbp::OrderUpdates>(kbp::OrderQueue{std::move(rx)});
        return kbp::new_order_listens(std::move(updates)).release().ptr();
    } catch (pybind11::error_already_set& error) {
        error.restore();
        return nullptr;
    }
}

// The first listen of such a subscription.
extern "C" __attribute__((visibility("default"))) PyObject* korvane_testing_lagging_order_listener(int missed) {
    namespace kbp = korvane::bindings::python;
    PyObject* listens = korvane_testing_lagging_order_listens(missed);
    if (!listens) return nullptr;
    try {
        auto held = pybind11::reinterpret_steal<pybind11::object>(listens);
        return kbp::listen(kbp::bridge::PyRef(held)).release().ptr();
    } catch (pybind11::error_already_set& error) {
        error.restore();
        return nullptr;
    }
}

// The first listen of a subscription holding one update, then the channel's close: the end of a
// Binance USD-M stop of 0.01 whose fill came under its engine order's id, that order named by
// `fill_order_id` (none when empty). Reached through ctypes.PyDLL from inside a running event
// loop; not part of the Python API.
extern "C" __attribute__((visibility("default"))) PyObject* korvane_testing_stop_end_listener(const char* fill_order_id) {
    namespace kbp = korvane::bindings::python;
    try {
        zv_core::UnifiedOrderUpdate end;
        end.symbol = zv_core::CurrencyPair{"BTC", "USDT"};
        end.exchange_order_id = "2148719";
        end.client_order_id = "stop-1";
        end.size = 0.01;
        end.status = zv_core::OrderStatus::Filled;
        end.exchange = zv_core::Exchange::BinanceLinear;
        end.fill_order_id = fill_order_id;
        auto [tx, rx] = base::async::broadcast::channel<zv_core::UnifiedOrderUpdate>(1);
        (void)tx.send(std::move(end));
        auto updates = std::make_shared<kbp::OrderUpdates>(kbp::OrderQueue{std::move(rx)});
        return kbp::listen(kbp::bridge::PyRef(kbp::new_order_listens(std::move(updates)))).release().ptr();
    } catch (pybind11::error_already_set& error) {
        error.restore();
        return nullptr;
    }
}
