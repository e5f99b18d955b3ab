// Runtime and DataSourceResult of korvane.runtime.
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <pybind11/eval.h>

#include "base/async/mutex.hpp"
#include "base/async/stop_signal.hpp"
#include "base/defect.hpp"
#include "base/log.hpp"
#include "base/per_process.hpp"
#include "bindings/python/bridge/bridge.hpp"
#include "bindings/python/bridge/made_once.hpp"
#include "bindings/python/loop_tie.hpp"
#include "bindings/python/model.hpp"
#include "bindings/python/models/domain.hpp"
#include "bindings/python/runtime/classes.hpp"
#include "bindings/python/runtime/hooks.hpp"
#include "bindings/python/models/domain.hpp"
#include "bindings/python/models/specs.hpp"
#include "korvane/runtime/runtime.hpp"

// g++ 12 misreads Asio's coroutine frame allocator as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace korvane::bindings::python::runtime {

namespace {

constexpr const char* kTarget = "korvane::runtime";
using base::async::Task;
using bridge::Delivery;
using bridge::none;

/// A connected core runtime with the hooks it calls.
struct Connected {
    std::shared_ptr<kr::Runtime> runtime;
    std::shared_ptr<PythonHandler> handler;
    // A run asks the strategy request task to shut down at its end: the core runtime has no
    // second run in it.
    bool ran = false;
    // Ended, never started, with the event loop it was connected in.
    bool ended_with_its_loop = false;
};
using LockedRuntime = base::async::Mutex<Connected>;

/// Filled by the first connect that succeeds; never emptied.
struct RuntimeCell {
    std::mutex mutex;
    std::shared_ptr<LockedRuntime> runtime;
    // From the moment a start() holds the runtime until its task has ended: a connect() then is
    // refused, as a second start() is.
    std::atomic<bool> running{false};
    // From the call of the start() that holds the run until its run has ended (its Python task
    // or its native one): a set_param() called then is refused at once, never left waiting for
    // the run. Set on the calling thread, so that the order of the two calls decides.
    std::atomic<bool> started{false};
    // The set_param() calls made before a start() and not yet answered: the start waits for them
    // (they are short) instead of failing on the lock they hold.
    std::atomic<std::size_t> params_in_flight{0};
    // Set once a start()'s Python task has ended before its native one (cancelled, at once or
    // while its run starts): the Runtime ends with it, as one cancelled later does, and a later
    // start() is refused as after any run, whichever of the two reaches the runtime's lock first.
    std::atomic<bool> start_given_up{false};
    base::async::detail::Event params_answered;

    Task<void> params_answered_all() {
        for (;;) {
            auto ticket = params_answered.prepare();
            if (params_in_flight.load(std::memory_order_acquire) == 0) co_return;
            co_await params_answered.wait(ticket);
        }
    }

    std::shared_ptr<LockedRuntime> get() {
        std::lock_guard lock(mutex);
        return runtime;
    }
    void set_once(Connected connected) {
        std::lock_guard lock(mutex);
        if (!runtime) runtime = std::make_shared<LockedRuntime>(std::move(connected));
    }
};

/// One set_param() in flight, from its call to its task's end.
class ParamInFlight {
public:
    explicit ParamInFlight(std::shared_ptr<RuntimeCell> cell) : cell_(std::move(cell)) {
        cell_->params_in_flight.fetch_add(1, std::memory_order_acq_rel);
    }
    ParamInFlight(ParamInFlight&&) noexcept = default;
    ~ParamInFlight() {
        if (!cell_) return;
        cell_->params_in_flight.fetch_sub(1, std::memory_order_acq_rel);
        cell_->params_answered.notify_all();
    }

private:
    std::shared_ptr<RuntimeCell> cell_;
};

struct PyRuntime {
    std::shared_ptr<RuntimeCell> cell = std::make_shared<RuntimeCell>();
    // One for each loop connect() was called on, until that loop has ended: ends what the
    // connects opened, or are opening, there (see end_with_the_loop).
    struct Tie {
        std::shared_ptr<LoopTie> tie;
        base::async::StopReceiver loop_ended;
    };
    std::vector<Tie> loop_ties;
    // The process connect() was first called in (none before): what it opened, and the workers
    // that run it, are that process's alone.
    pid_t connected_in = 0;
};

/// Refuses any call on a Runtime connected in the process this one was forked from: its run and
/// connections would wait for that process's workers, which a child does not have.
void refuse_if_forked_from(const PyRuntime& self) {
    if (self.connected_in == 0 || self.connected_in == ::getpid()) return;
    raise(PyExc_Exception,
          fmt::format("This Runtime was connected in process {}, which this process was forked from: its connections "
                      "and the workers they run on are that process's, so it cannot be used here; create and connect "
                      "a Runtime in each process that runs one (started with multiprocessing's \"spawn\" start method, "
                      "where the parent has connected one)",
                      self.connected_in));
}

Delivery raise_logged(std::string text) {
    log_exception(text);
    return bridge::raise_exception(std::move(text));
}

constexpr const char* kConnectDuringARun =
    "Runtime.connect() is refused during a run: the run holds this Runtime and its connections "
    "(a Runtime runs once: connect a new Runtime for another run)";

void end_unless_started(LockedRuntime& locked, bool loop_ended = false);

/// Connects, unless `loop_ended` is raised first (the loop connect() was called on has ended):
/// then it stops where it stands, and what it had opened closes. `tie` raises it, and is held
/// until the connect is over, whatever becomes of the Runtime.
Task<Delivery> connect_task(kr::RuntimeModeConfig config, std::shared_ptr<PythonHandler> handler,
                            std::shared_ptr<RuntimeCell> cell, base::async::StopReceiver loop_ended,
                            std::shared_ptr<LoopTie> tie) {
    using namespace boost::asio::experimental::awaitable_operators;
    // A run that began since the call: nothing is opened beside it.
    if (cell->running.load(std::memory_order_acquire)) co_return raise_logged(kConnectDuringARun);
    auto pending = kr::Runtime::connect(std::move(config), handler);
    auto first = co_await (std::move(pending) || loop_ended.wait());
    if (first.index() == 1) {
        constexpr const char* kGivenUp =
            "Runtime.connect() was given up: the event loop it was called on ended before it connected";
        KV_INFO(kTarget, "{}", kGivenUp);
        co_return bridge::raise_exception(kGivenUp);  // nobody is left to read it
    }
    auto connected = std::get<0>(std::move(first));
    if (!connected) co_return raise_logged("Failed to create a runtime: " + connected.error().with_causes());
    cell->set_once(Connected{std::move(*connected), std::move(handler)});
    // The loop ended as it connected: its tie may have found nothing to end.
    if (loop_ended.is_stopped()) end_unless_started(*cell->get(), true);
    co_return none();
}

/// The connected runtime `call` needs; a usage mistake (an ordinary RuntimeError) before any
/// connect has completed.
std::shared_ptr<LockedRuntime> connected_runtime(const PyRuntime& self, const char* call) {
    auto locked = self.cell->get();
    if (!locked)
        raise(PyExc_RuntimeError,
              fmt::format("Runtime.{}() needs a connected runtime: await Runtime.connect() first", call));
    return locked;
}

/// The run a start() holds, shared with its Python task, whose end ends the run at once: a
/// StrategyTrader the strategy kept refuses from that moment, not only once the native side has
/// wound down. Also what a connect() during the run sees.
class RunHold {
public:
    explicit RunHold(std::shared_ptr<RuntimeCell> cell) : cell_(std::move(cell)) {}

    /// From start's native task, holding the runtime with `sender` its run's: false when the
    /// Python task has ended already (the run must not begin).
    bool claim(kr::StrategyHandle sender) {
        std::lock_guard lock(mutex_);
        if (ended_) return false;
        sender_ = std::move(sender);
        cell_->running.store(true, std::memory_order_release);
        return true;
    }

    /// From the Python task's end, however it ends; again from the native task's end
    /// (`native_end`), which comes first when the run ends by itself. Nothing in a child forked
    /// inside the run (its task fails there, see _parents_waits_fail_in_child): the run, its
    /// request task and the worker that task waits on are the parent's, and another thread of the
    /// parent may have held their locks (the worker's queue among them) as the fork came.
    void end(bool native_end = false) {
        if (base::forks_behind() != made_in_) return;
        kr::StrategyHandle sender;
        {
            std::lock_guard lock(mutex_);
            if (!ended_ && !native_end) cell_->start_given_up.store(true, std::memory_order_release);
            if (!ended_) cell_->started.store(false, std::memory_order_release);
            ended_ = true;
            sender = std::move(sender_);
        }
        if (sender) {
            sender->end_run();
            cell_->running.store(false, std::memory_order_release);
        }
    }

private:
    std::shared_ptr<RuntimeCell> cell_;
    const std::uint64_t made_in_ = base::forks_behind();
    std::mutex mutex_;
    bool ended_ = false;
    kr::StrategyHandle sender_;
};

/// Ends the connected run, as one cancelled later ends (its request task, and with it the trader
/// and its streams, ends), unless a start() holds it or it has run: those end it themselves.
void end_unless_started(LockedRuntime& locked, bool loop_ended) {
    auto guard = locked.try_lock();
    if (!guard || (*guard)->ran) return;
    (*guard)->ran = true;
    (*guard)->ended_with_its_loop = loop_ended;
    (*guard)->runtime->request_sender()->end_run();
}

/// Ends the connected run (end_unless_started) unless start() has handed it on to the core run:
/// however start's task ends before that. That is while its hooks are checked, or before it has
/// begun at all: a task cancelled that early never runs its body, and this ends with its frame.
class RunEndedUnlessHandedOn {
public:
    explicit RunEndedUnlessHandedOn(std::shared_ptr<LockedRuntime> locked) : locked_(std::move(locked)) {}
    // The moved-from one holds nothing, and ends nothing.
    RunEndedUnlessHandedOn(RunEndedUnlessHandedOn&&) noexcept = default;
    ~RunEndedUnlessHandedOn() {
        if (locked_) end_unless_started(*locked_);
    }
    /// From here on the core run's own end does it (or nothing ran).
    void handed_on() { locked_.reset(); }

private:
    std::shared_ptr<LockedRuntime> locked_;
};

/// Ends `hold` when start's native task ends, however it ends.
struct HoldEnded {
    std::shared_ptr<RunHold> hold;
    explicit HoldEnded(std::shared_ptr<RunHold> run) : hold(std::move(run)) {}
    // The moved-from one holds nothing, and ends nothing.
    HoldEnded(HoldEnded&&) noexcept = default;
    ~HoldEnded() {
        if (hold) hold->end(true);
    }
};

constexpr const char* kStartRefused =
    "Failed to acquire mutex lock, Runtime.start() is called more than once: operation would block";
constexpr const char* kSetParamRefused =
    "Failed to acquire mutex lock, Runtime.set_param() is called more than once: operation would block";

Task<Delivery> refused_task(std::string text) { co_return raise_logged(std::move(text)); }

/// The start() that holds the run: it waits for the set_param() calls made before it, then for
/// the lock, which only they or the wind-down of a run that has ended can hold (a start() made
/// while a run is starting or under way is refused at its call).
Task<Delivery> start_task(std::shared_ptr<LockedRuntime> locked, std::shared_ptr<RuntimeCell> cell,
                          RunEndedUnlessHandedOn ended_if_left, HoldEnded held, bridge::TaskLocals locals) {
    KV_DEBUG(kTarget, "Acquiring mutex lock on the runtime...");
    co_await cell->params_answered_all();
    auto guard = co_await locked->lock();
    KV_DEBUG(kTarget, "Acquired mutex lock on the runtime successfully");
    // A start() given up before its run began may not have ended the Runtime yet (it ends it as
    // its frame goes, if the lock is free then): this one does.
    if (!guard->ran && cell->start_given_up.load(std::memory_order_acquire)) {
        guard->ran = true;
        guard->runtime->request_sender()->end_run();
    }
    if (guard->ran)
        co_return [loop_ended = guard->ended_with_its_loop]() -> py::object {
            throw bridge::Raise{PyExc_RuntimeError,
                                loop_ended ? "This Runtime's event loop has ended, and the Runtime with it before it "
                                             "was started: create a new Runtime, connect it and start it"
                                           : "This Runtime has already run: create a new Runtime, connect it and start it"};
        };
    // A Python task that has ended already: the guard ends the run, which never begins.
    if (!held.hold->claim(guard->runtime->request_sender())) co_return none();
    guard->handler->use_locals(std::move(locals));
    guard->handler->serve(guard->runtime->request_sender());
    // Hooks that cannot be called are told before any data is fetched; a run refused so (or by
    // the interpreter's end) ends with what its connect opened, as any other run.
    auto unusable = std::make_shared<std::optional<std::string>>();
    auto check = [handler = guard->handler, unusable] { *unusable = handler->check_hooks(); };
    const bool checked = co_await bridge::in_python(std::move(check));
    if (!checked) co_return raise_logged("The Python interpreter is shutting down");
    if (*unusable) {
        const auto text = "An error occurred while executing the runtime: " + **unusable;
        co_return [text]() -> py::object { throw bridge::Raise{PyExc_Exception, text}; };
    }
    guard->ran = true;
    ended_if_left.handed_on();
    auto runtime = guard->runtime;
    auto pending = runtime->start();
    auto performance = co_await std::move(pending);
    // What the run logged, on whichever thread and in whichever of its tasks (its failure, a
    // hook's), reaches Python's logging before its outcome.
    bridge::follow_records_queued();
    if (!performance) {
        const auto text = "An error occurred while executing the runtime: " + performance.error().to_string();
        co_return [text]() -> py::object { throw bridge::Raise{PyExc_Exception, text}; };
    }
    auto converted = std::make_shared<models::Performance>(models::from_domain(*performance));
    co_return [converted]() -> py::object { return Convert<models::Performance>::to_py(*converted); };
}

/// A set_param() made while no run is starting or under way: the lock is held only by another
/// set_param() or by the wind-down of a run whose task has ended, and it waits for either.
Task<Delivery> set_param_task(std::shared_ptr<LockedRuntime> locked, ParamInFlight in_flight,
                              bridge::TaskLocals locals, std::string identifier, std::string value) {
    KV_DEBUG(kTarget, "Acquiring mutex lock on the runtime...");
    auto guard = co_await locked->lock();
    KV_DEBUG(kTarget, "Acquired mutex lock on the runtime successfully");
    guard->handler->use_locals(std::move(locals));
    auto runtime = guard->runtime;
    auto pending = runtime->set_param(std::move(identifier), std::move(value));
    co_await std::move(pending);
    co_return none();
}

/// The run's future as a task of its loop: a loop that ends (asyncio.run returning) cancels the
/// tasks still pending, and with this one the run, which then ends as a cancelled one does. The
/// run is tied to the task itself, not to its coroutine's first step: a task cancelled before it
/// has stepped (at once, by a TaskGroup torn down, by `wait_for(..., 0)`) never reaches its
/// `await`, and its end cancels the run all the same. `end` ends the run at once: in the task's
/// last step, before anyone awaiting it wakes, or as it ends unstepped; the hooks' tasks of the
/// loop that have not stepped yet are cancelled with it. Once the run has ended the task waits
/// for the log records written so far to reach Python's logging: a caller reading its records
/// once the task is done finds all the run wrote before its end. With the lock held.
py::object run_as_task(const py::object& future, const py::object& end) {
    // Kept for the process's life, as asyncio is; made by Python code, which may give the lock up.
    static bridge::MadeOnce made;
    const py::object as_task = made.get([] {
        py::dict scope;
        py::exec(R"(
import asyncio

async def awaiting(future, end, records_written):
    try:
        result = await future
    except GeneratorExit:
        # Closed unfinished, its loop stopped and gone: no loop is left to wait for records on.
        end()
        raise
    except BaseException:
        end()
        # In a child forked inside the run (a hook that forked, its child back in this loop) the
        # loop is not the child's running one, by asyncio's own rule, and no record is the child's.
        if asyncio._get_running_loop() is not None:
            await records_written()
        raise
    end()
    await records_written()
    return result

class RunTask(asyncio.Task):
    # Its cancel ends the run there and then, not at the task's next step: a hook call on its
    # way meanwhile (queued on the loop before this step) is never made.
    def cancel(self, msg=None):
        if not self.done():
            self.end_run()
        return super().cancel(msg)

def as_task(future, end_the_run, cancel_unstepped, records_written):
    loop = future.get_loop()

    def end():
        end_the_run()
        cancel_unstepped(loop)

    task = RunTask(awaiting(future, end, records_written), loop=loop)
    task.end_run = end
    def ended(_):
        # Whatever ends the task ends the run (a run already ended ignores the cancel).
        future.cancel()
        end()
    task.add_done_callback(ended)
    return task
)",
                 scope, scope);
        return py::object(scope["as_task"]);
    });
    return as_task(future, end, bridge::helpers().attr("cancel_unstepped"),
                               py::cpp_function(&bridge::records_written));
}

/// A Runtime connected and never started ends with the loop connect() was called on, as a
/// Trader does, whatever still refers to it then (a traceback kept, a list): a run started ends
/// with its own task instead. A connect() still on its way then is given up: `loop_ended` is
/// raised first (connect_task reads them in the other order). One tie serves every connect() on
/// its loop; those of loops that have ended go. With the lock held.
PyRuntime::Tie end_with_the_loop(PyRuntime& self) {
    std::erase_if(self.loop_ties, [](const PyRuntime::Tie& tied) { return tied.tie->ended(); });
    py::object loop = bridge::running_loop();
    for (const auto& tied : self.loop_ties)
        if (tied.tie->made_on(loop)) return tied;
    auto [loop_ended, given_up] = base::async::stop_signal();
    std::weak_ptr<RuntimeCell> cell = self.cell;
    auto tie = std::make_shared<LoopTie>(loop, [cell, loop_ended = std::move(loop_ended)] {
        loop_ended.send();
        auto held = cell.lock();
        if (auto locked = held ? held->get() : nullptr) end_unless_started(*locked, true);
    });
    return self.loop_ties.emplace_back(PyRuntime::Tie{std::move(tie), std::move(given_up)});
}

struct DataSourceResult {
    std::optional<std::map<models::Interval, std::vector<models::Candle>>> candles;
};

}  // namespace

void log_exception(const std::string& text) { KV_ERROR("korvane::utils", "Exception: {}", text); }

py::object bind_runtime() {
    py::options options;
    options.disable_function_signatures();
    auto cls = new_class<PyRuntime>("Runtime");
    cls.def(py::init<>());
    cls.def(
        "connect",
        [](PyRuntime& self, py::handle config_object, py::handle strategy) {
            // Its records go the way a run's do: a log handler that blocks holds up no step of it.
            bridge::RecordsQueuedHere queued;
            auto config = model_argument<models::RuntimeConfig>("_config", config_object);
            refuse_if_forked_from(self);
            if (self.cell->running.load(std::memory_order_acquire)) {
                log_exception(kConnectDuringARun);
                raise(PyExc_Exception, kConnectDuringARun);
            }
            KV_INFO(kTarget, "Connecting to runtime with mode {}...", models::name_text(config.mode));
            auto mode_config = models::from_runtime_config(config);
            if (!mode_config) {
                const auto text = "Failed to parse config: " + mode_config.error().to_string();
                log_exception(text);
                raise(PyExc_Exception, text);
            }
            auto handler = std::make_shared<PythonHandler>(config, strategy);
            KV_DEBUG(kTarget, "Python strategy is hooked to the RuntimeHandler");
            auto tied = end_with_the_loop(self);
            if (self.connected_in == 0) self.connected_in = ::getpid();
            return bridge::spawn_future(connect_task(std::move(*mode_config), std::move(handler), self.cell,
                                                     std::move(tied.loop_ended), std::move(tied.tie)));
        },
        py::arg("_config"), py::arg("py_strategy"));
    cls.def(
        "start",
        [](PyRuntime& self) {
            refuse_if_forked_from(self);
            auto locked = connected_runtime(self, "start");
            auto locals = bridge::current_locals();
            if (self.cell->started.exchange(true, std::memory_order_acq_rel))
                return bridge::spawn_future(refused_task(kStartRefused));
            RunEndedUnlessHandedOn ended_if_left(locked);
            auto hold = std::make_shared<RunHold>(self.cell);
            py::object end = py::cpp_function([hold] { hold->end(); });
            py::object future = bridge::spawn_future(start_task(std::move(locked), self.cell, std::move(ended_if_left),
                                                                HoldEnded{hold}, std::move(locals)));
            return run_as_task(future, end);
        });
    cls.def(
        "set_param",
        [](PyRuntime& self, py::handle identifier, py::handle value) {
            auto identifier_text = model_argument<std::string>("identifier", identifier);
            auto value_text = model_argument<std::string>("value", value);
            refuse_if_forked_from(self);
            auto locked = connected_runtime(self, "set_param");
            auto locals = bridge::current_locals();
            if (self.cell->started.load(std::memory_order_acquire))
                return bridge::spawn_future(refused_task(kSetParamRefused));
            return bridge::spawn_future(set_param_task(std::move(locked), ParamInFlight(self.cell), std::move(locals),
                                                       std::move(identifier_text), std::move(value_text)));
        },
        py::arg("identifier"), py::arg("value"));
    return cls;
}

py::object bind_datasource_result() {
    py::options options;
    options.disable_function_signatures();
    auto cls = new_class<DataSourceResult>("DataSourceResult");
    no_constructor(cls);
    cls.def_static("new", [] { return DataSourceResult{}; });
    cls.def(
        "candles",
        [](const DataSourceResult& self) {
            if (!self.candles) raise(PyExc_Exception, "No candles found");
            py::dict out;
            for (const auto& [interval, candles] : *self.candles) {
                py::list list;
                for (const auto& candle : candles) list.append(Convert<models::Candle>::to_py(candle));
                out[Convert<models::Interval>::to_py(interval)] = list;
            }
            return out;
        });
    return cls;
}

}  // namespace korvane::bindings::python::runtime
