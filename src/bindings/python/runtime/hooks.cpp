#include "bindings/python/runtime/hooks.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <unordered_map>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/async/stop_signal.hpp"

#include "base/log.hpp"
#include "base/per_process.hpp"
#include "bindings/python/direct_call.hpp"
#include "bindings/python/log_bridge.hpp"
#include "bindings/python/model.hpp"
#include "bindings/python/runtime/classes.hpp"
#include "bindings/python/models/domain.hpp"
#include "bindings/python/models/specs.hpp"
#include "korvane/runtime/strategy_requests.hpp"
#include "korvane/runtime/trader_loops.hpp"
#include "korvane/utils.hpp"

// g++ 12 misreads Asio's coroutine frame allocator as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace korvane::bindings::python::runtime {

namespace {

constexpr std::array<const char*, kHookCount> kNames{
    "on_init",          "on_datasource_interval",   "on_order_update",  "on_backtest_complete",
    "on_trade",         "on_market_update",         "on_active_order_interval", "on_candle_closed",
    "set_param",        "initialize_ringbuffer",    "update_ringbuffer"};

const char* name_of(Hook hook) { return kNames[static_cast<std::size_t>(hook)]; }

// Each hook's arguments as the strategy's method receives them, after self.
constexpr std::array<const char*, kHookCount> kParameters{
    "trader",         "trader, topic",        "trader, update", "trader",
    "trader, trade",  "trader, first, second", "trader, orders", "trader, topic, symbol",
    "identifier, value", "topics, count, data", "topic, row"};

std::size_t arity_of(Hook hook) {
    std::string_view parameters = kParameters[static_cast<std::size_t>(hook)];
    return 1 + std::size_t(std::count(parameters.begin(), parameters.end(), ','));
}

/// The ERROR record of a handler that failed with `exception` (None where there is none at
/// hand), which the record carries for its traceback. With the lock held.
void log_failure(const std::string& message, py::handle exception) {
    const AttachedException attached(!exception || exception.is_none() ? bridge::PyRef{} : bridge::PyRef(exception));
    KV_ERROR(utils::kLogTarget, "{}", message);
}

/// Whether a hook's failure, told by `text`, is its trader call's refusal because `run` has ended
/// (cancelled or stopped while the hook ran): the run's own end, no failure of the strategy's.
bool refused_as_its_run_ended(const kr::StrategyHandle& run, std::string_view text) {
    return run && run->ended() && text.ends_with(kr::kRunEnded);
}

/// The record of a hook's failure told by `message`: DEBUG where the hook's trader call was
/// refused because its run had ended, else an ERROR with `exception`'s traceback. With the lock
/// held.
void log_hook_failure(const kr::StrategyHandle& run, const std::string& message, py::handle exception) {
    if (refused_as_its_run_ended(run, message))
        KV_DEBUG(utils::kLogTarget, "{} (the run has ended)", message);
    else
        log_failure(message, exception);
}

/// What call_with() raises where its text is complete already: a hook that check_hooks()
/// found unusable, or a method that raised when called (logged already, as a failure of its
/// awaitable is). A type of its own, so that a user's plain Exception keeps its type's name.
PyObject* unusable_hook_type() {
    static PyObject* type = PyErr_NewException("korvane._bridge.UnusableHook", PyExc_Exception, nullptr);
    return type;
}

/// What a failed call ends the run with: a complete text as it is, any other exception with
/// its type's name.
std::string run_ending_text(py::handle exception) {
    if (Py_IS_TYPE(exception.ptr(), reinterpret_cast<PyTypeObject*>(unusable_hook_type()))) return py::str(exception);
    return bridge::exception_text(exception);
}

/// Why the run ends when `hook` gave `value`, which cannot be awaited. With the lock held.
std::string not_awaitable_text(Hook hook, py::handle value) {
    return bridge::helpers().attr("not_awaitable")(name_of(hook), value).cast<std::string>();
}

std::string prefix_of(Hook hook) {
    return fmt::format("An error occurred while calling Python's `{}` handler: ", name_of(hook));
}

/// With the lock held: the failure of `hook`, whose method raised `raised` when it was called,
/// told as one that raised when awaited: its prefix, and one ERROR record with the traceback.
/// Returns the text.
std::string raised_at_call(Hook hook, const py::error_already_set& raised) {
    py::handle exception = raised.value();
    // As fetched, the traceback is held beside the exception: the record takes it from the exception.
    if (raised.trace() && PyException_SetTraceback(exception.ptr(), raised.trace().ptr()) != 0) PyErr_Clear();
    std::string message = prefix_of(hook) + bridge::exception_text(exception);
    log_failure(message, exception);
    return message;
}

py::str text(const std::string& value) {
    return py::reinterpret_steal<py::str>(PyUnicode_FromStringAndSize(value.data(), Py_ssize_t(value.size())));
}

bool ascii(std::string_view value) {
    for (unsigned char c : value)
        if (c >= 0x80) return false;
    return true;
}

/// A row value: data-service texts are nearly always ASCII, copied straight into a compact str.
py::str value_text(const std::string& value) {
    if (!ascii(value)) return text(value);
    PyObject* out = PyUnicode_New(Py_ssize_t(value.size()), 127);
    if (out == nullptr) throw py::error_already_set();
    std::memcpy(PyUnicode_DATA(out), value.data(), value.size());
    return py::reinterpret_steal<py::str>(out);
}

py::dict row_dict(const kr::DataRow& row) {
    py::dict out;
    for (const auto& [key, value] : row) {
        py::str k = text(key);
        py::str v = value_text(value);
        if (PyDict_SetItem(out.ptr(), k.ptr(), v.ptr()) != 0) base::stop("a record could not be stored in a dict");
    }
    return out;
}

template <class T>
py::object model(const T& value) {
    return Convert<T>::to_py(value);
}

/// True when nothing but the caller's one reference reaches `object`: no other reference, no
/// weak reference, no attribute dict. Whoever had it before has let it go for good, so it
/// cannot be told apart from a new object.
bool unshared(PyObject* object) {
    if (Py_REFCNT(object) != 1) return false;
    const PyTypeObject* type = Py_TYPE(object);
    if (type->tp_dictoffset != 0) return false;
    if (type->tp_weaklistoffset > 0 &&
        *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(object) + type->tp_weaklistoffset) != nullptr)
        return false;
    return true;
}

/// The Python object handed to one handler call after another (a StrategyTrader, a Symbol, an
/// update): the one of the last call holds the new value when that call let it go, else a new
/// one is made. Every call still gets an object nobody else holds, and only the allocation and
/// the binding layer's registration of a new instance are spared.
template <class T>
class Reused {
public:
    py::object hold(T value) {
        return hold_filled([&](T& held) { held = std::move(value); });
    }

    /// The same with the value written in place by `fill(T&)`, which sets every field.
    template <class Fill>
    py::object hold_filled(Fill&& fill) {
        if (object_ && unshared(object_.ptr())) {
            fill(*value_);
            return object_;
        }
        T value{};
        fill(value);
        object_ = new_instance(std::move(value), &value_);
        return object_;
    }

private:
    py::object object_;
    T* value_ = nullptr;
};

}  // namespace

PythonHandler::PythonHandler(const models::RuntimeConfig& config, py::handle strategy) {
    for (auto& bound : hooks_) bound = Bound{std::make_shared<const models::RuntimeConfig>(config), bridge::PyRef(strategy)};
}

void PythonHandler::use_locals(bridge::TaskLocals locals) {
    std::lock_guard lock(locals_mutex_);
    locals_ = std::move(locals);
}

std::optional<bridge::TaskLocals> PythonHandler::locals() const {
    std::lock_guard lock(locals_mutex_);
    return locals_;
}

void PythonHandler::serve(kr::StrategyHandle run) {
    std::lock_guard lock(locals_mutex_);
    run_ = std::move(run);
}

std::optional<kr::StrategyHandle> PythonHandler::served_run() const {
    std::lock_guard lock(locals_mutex_);
    return run_;
}

py::object PythonHandler::ended_reader(const kr::StrategyHandle& run) {
    // The same run by ownership, not address: a later run may be made where an earlier one was.
    const bool same = ended_reader_ && !ended_reader_run_.owner_before(run) && !run.owner_before(ended_reader_run_);
    if (!same) {
        // Holds the run weakly: the handler's cache keeps no run alive, and a run gone has ended.
        ended_reader_ = bridge::PyRef(py::cpp_function([run = std::weak_ptr<const kr::RequestSender>(run)] {
            const auto alive = run.lock();
            return !alive || alive->ended();
        }));
        ended_reader_run_ = run;
    }
    return ended_reader_.get();
}

py::object PythonHandler::new_trader(Hook hook, const kr::StrategyHandle& sender) const {
    return new_instance(StrategyTrader{config_of(hook), sender});
}

py::object PythonHandler::call_with(Hook hook, std::initializer_list<py::handle> arguments) const {
    static std::array<PyObject*, kHookCount> names = [] {
        std::array<PyObject*, kHookCount> out{};
        for (std::size_t i = 0; i < kHookCount; ++i) out[i] = PyUnicode_InternFromString(kNames[i]);
        return out;
    }();
    // Told once already: calling it again would only fail again.
    if (const auto& unusable = unusable_[static_cast<std::size_t>(hook)]) raise(unusable_hook_type(), *unusable);
    const Bound& bound = hooks_[static_cast<std::size_t>(hook)];
    // [self, arguments...]: the method is looked up on the strategy and called with positional
    // arguments only.
    std::array<PyObject*, 6> slots{};  // slots[0] is the callee's to use
    PyObject** vector = slots.data() + 1;
    std::size_t count = 0;
    py::object strategy = bound.strategy.get();
    vector[count++] = strategy.ptr();
    for (auto argument : arguments) vector[count++] = argument.ptr();
    PyObject* result = bridge::running_python([&] {
        return PyObject_VectorcallMethod(names[static_cast<std::size_t>(hook)], vector,
                                         count | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    });
    if (result != nullptr) return py::reinterpret_steal<py::object>(result);
    py::error_already_set raised;
    // Looked up and called in one: only a method that can be looked up raised at its call (the
    // lookup is made again only here, after a failure).
    PyObject* method = PyObject_GetAttr(strategy.ptr(), names[static_cast<std::size_t>(hook)]);
    if (method == nullptr) {
        PyErr_Clear();
        throw raised;
    }
    Py_DECREF(method);
    raise(unusable_hook_type(), raised_at_call(hook, raised));
}

py::object PythonHandler::call_method(Hook hook, const std::function<py::tuple(py::object)>& build,
                                      const kr::StrategyHandle* sender) const {
    const Bound& bound = hooks_[static_cast<std::size_t>(hook)];
    py::object method = bound.strategy.get().attr(name_of(hook));
    py::object trader;
    if (sender) trader = py::cast(StrategyTrader{bound.config, *sender});
    py::tuple arguments = build(trader);
    try {
        return method(*arguments);
    } catch (py::error_already_set& error) {
        (void)bridge::pass_on_to_caller(error);  // a Ctrl-C in a hook run in place ends the caller's program too
        raise(unusable_hook_type(), raised_at_call(hook, error));
    }
}

namespace {

/// How one hook's call ends: its task ends on the loop while the native side waits for it, or
/// after that side has gone (its run ended, or it stopped waiting for the hook). Exactly one of
/// the two tells the end: the waiting side when it takes the outcome, else the task's done
/// callback or the waiting side's going, whichever comes second.
struct HookEnding {
    std::mutex mutex;
    bool left = false;                         // the waiting side has gone
    std::optional<bridge::PyOutcome> outcome;  // the task's end, not yet taken
    bool run_ended = false;  // whether its run had ended, or its loop was ending, as the task ended
};

bool is_cancellation(py::handle exception) {
    static PyObject* const cancelled =
        py::object(py::module_::import("asyncio").attr("CancelledError")).release().ptr();
    const int matched = PyObject_IsInstance(exception.ptr(), cancelled);
    if (matched < 0) PyErr_Clear();
    return matched == 1;
}

/// With the lock held: tells how `hook`'s task ended with `exception` (None or empty: a report
/// the loop lost, which counts as the task's cancellation), `run_ended` saying whether its run had
/// ended as it ended, `left` whether nobody waits for it any more. A cancellation that came as
/// the run ended, or a trader call refused because it had, is the run's own end: DEBUG. Any
/// other failure is one ERROR with its traceback. Returns the failure's text.
std::string tell_failure(Hook hook, const std::optional<kr::StrategyHandle>& run, py::handle exception,
                         bool run_ended, bool left) {
    const bool reported = exception && !exception.is_none();
    py::object failure = reported ? py::reinterpret_borrow<py::object>(exception)
                                  : py::object(py::module_::import("asyncio").attr("CancelledError")());
    std::string message = prefix_of(hook) + bridge::exception_text(failure);
    if (run && refused_as_its_run_ended(*run, message)) {
        KV_DEBUG(utils::kLogTarget, "{} (the run has ended)", message);
    } else if (run_ended && is_cancellation(failure)) {
        KV_DEBUG(utils::kLogTarget, "{} (cancelled as its {} ended)", message, run ? "run" : "event loop");
    } else if (left) {
        log_failure(message + " (it ended after the run had stopped waiting for it)",
                    reported ? exception : py::handle());
    } else {
        log_failure(message, reported ? exception : py::handle());
    }
    return message;
}

/// The done callback of `hook`'s task: hands its end to the waiting side, or tells it where that
/// side has gone. Dropped uncalled (or called with None), it closes `woken`: a lost report.
py::object ending_reporter(std::shared_ptr<HookEnding> ending, Hook hook, std::optional<kr::StrategyHandle> run,
                           base::async::oneshot::Sender<base::Unit> woken) {
    // In a child forked while the hook ran (one that forked, its child back in the loop) the
    // waiting side, the run and their workers are the parent's, and another thread of the parent
    // may have held their locks, or a worker's queue, as the fork came: the child neither tells
    // the waiting side nor lets go of what reaches it (its end would tell the waiting side too).
    struct Reporter {
        std::shared_ptr<HookEnding> ending;
        Hook hook;
        std::optional<kr::StrategyHandle> run;
        std::optional<base::async::oneshot::Sender<base::Unit>> woken;
        const std::uint64_t made_in = base::forks_behind();

        Reporter(std::shared_ptr<HookEnding> ending, Hook hook, std::optional<kr::StrategyHandle> run,
                 base::async::oneshot::Sender<base::Unit> woken)
            : ending(std::move(ending)), hook(hook), run(std::move(run)), woken(std::move(woken)) {}
        Reporter(const Reporter&) = delete;
        Reporter& operator=(const Reporter&) = delete;
        ~Reporter() {
            if (forked_from()) (void)new std::pair(std::move(run), std::move(woken));
        }
        bool forked_from() const { return made_in != base::forks_behind(); }
    };
    auto reporter = std::make_shared<Reporter>(std::move(ending), hook, std::move(run), std::move(woken));
    return py::cpp_function([reporter](py::handle task) {
        if (reporter->forked_from()) return;
        auto woken = std::exchange(reporter->woken, std::nullopt);
        if (!woken || task.is_none()) return;  // dropping `woken` tells of the lost report
        bridge::PyOutcome outcome;
        if (task.attr("cancelled")().cast<bool>()) {
            outcome.exception = bridge::PyRef(py::module_::import("asyncio").attr("CancelledError")());
        } else if (py::object exception = task.attr("exception")(); !exception.is_none()) {
            outcome.exception = bridge::PyRef(exception);
        } else {
            outcome.result = bridge::PyRef(task.attr("result")());
        }
        // Read as the task ends: a hook cancelled before its run ended was cancelled for some other
        // reason. A set_param's serves no run: its task cancelled by whoever holds the loop (the
        // loop's end, a program's own teardown, which cancel every task left) is no failure of the
        // strategy's; one whose own code raised CancelledError, with no cancel asked of its task,
        // is.
        bool run_ended = reporter->run && (*reporter->run)->ended();
        if (!run_ended && !reporter->run && outcome.exception && is_cancellation(outcome.exception.get()))
            run_ended = task.attr("cancelling")().cast<int>() > 0;
        {
            std::lock_guard lock(reporter->ending->mutex);
            if (!reporter->ending->left) {
                reporter->ending->outcome = std::move(outcome);
                reporter->ending->run_ended = run_ended;
                (void)woken->send(base::Unit{});
                return;
            }
        }
        if (outcome.exception)
            (void)tell_failure(reporter->hook, reporter->run, outcome.exception.get(), run_ended, true);
    });
}

/// Lives in the waiting side's frame: when it goes (the hook's call cancelled where it stands,
/// or ended) with the task's end in but not taken, that end is told on the interpreter's side.
struct Waiting {
    std::shared_ptr<HookEnding> ending;
    Hook hook;
    std::optional<kr::StrategyHandle> run;

    Waiting(std::shared_ptr<HookEnding> call, Hook called, std::optional<kr::StrategyHandle> of)
        : ending(std::move(call)), hook(called), run(std::move(of)) {}
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
    ~Waiting() {
        std::optional<bridge::PyOutcome> unread;
        bool run_ended = false;
        {
            std::lock_guard lock(ending->mutex);
            ending->left = true;
            unread.swap(ending->outcome);
            run_ended = ending->run_ended;
        }
        if (!unread || !unread->exception) return;
        try {
            (void)bridge::run_in_python([hook = hook, run = run, exception = unread->exception, run_ended] {
                (void)tell_failure(hook, run, exception.get(), run_ended, true);
            });
        } catch (const std::exception& failure) {  // nothing may escape a frame's end
            KV_ERROR(utils::kLogTarget, "{}{} (its exception could not be told)", prefix_of(hook), failure.what());
        }
    }
};

/// Takes the task's end when the hook returned.
bool returned(HookEnding& ending) {
    std::lock_guard lock(ending.mutex);
    if (!ending.outcome || ending.outcome->exception) return false;
    ending.outcome.reset();
    return true;
}

}  // namespace

base::async::Task<kr::HookResult> PythonHandler::call(Hook hook, std::function<py::tuple(py::object)> build,
                                                      std::optional<kr::StrategyHandle> sender, bool with_trader) {
    // What the call made. The call runs on the Python delivery thread and owns all it uses:
    // this task may be cancelled while it waits for it.
    struct Made {
        std::optional<base::async::oneshot::Receiver<base::Unit>> pending;
        std::optional<std::string> early, not_awaitable;
    };
    auto made = std::make_shared<Made>();
    const auto run = sender;  // whether the run has ended when the hook fails
    const Waiting waiting{std::make_shared<HookEnding>(), hook, run};
    auto enter = [self = shared_from_this(), made, hook, build = std::move(build), sender = std::move(sender), with_trader,
                  where = locals(), ending = waiting.ending] {
        if (const auto& unusable = self->unusable_[static_cast<std::size_t>(hook)]) {  // told once already
            made->early = *unusable;
            return;
        }
        // A call still on its way when its run ended is never made: its waiting side learns of
        // it as of a hook cancelled as its run ended.
        if (sender && (*sender)->ended()) {
            made->pending.emplace(base::async::oneshot::channel<base::Unit>().second);
            return;
        }
        try {
            py::object awaitable = self->call_method(hook, build, sender && with_trader ? &*sender : nullptr);
            if (!PyCoro_CheckExact(awaitable.ptr()) && !bridge::helpers().attr("is_awaitable")(awaitable).cast<bool>()) {
                made->not_awaitable = not_awaitable_text(hook, awaitable);
                return;
            }
            const bridge::TaskLocals locals = where ? *where : bridge::current_locals();
            auto [woken, pending] = base::async::oneshot::channel<base::Unit>();
            py::object report = ending_reporter(ending, hook, sender, std::move(woken));
            py::object ended;
            if (sender) ended = self->ended_reader(*sender);
            bridge::schedule_reporting(locals, awaitable, report, ended);
            made->pending.emplace(std::move(pending));
        } catch (py::error_already_set& error) {  // told as it is where complete (see call_method)
            made->early = run_ending_text(error.value());
        }
    };
    const bool entered = co_await bridge::in_python(std::move(enter));
    if (!entered) co_return base::fail(base::Error("The Python interpreter is shutting down"));
    if (made->early) co_return base::fail(base::Error(std::move(*made->early)));
    if (made->not_awaitable) {
        KV_ERROR(utils::kLogTarget, "{}", *made->not_awaitable);
        // The market-data hooks' failures do not end a run; this mistake would repeat on every row.
        if (hook == Hook::on_candle_closed || hook == Hook::on_datasource_interval)
            throw kr::HookUnusable(*made->not_awaitable);
        co_return base::fail(base::Error(std::move(*made->not_awaitable)));
    }

    (void)co_await made->pending->recv();
    // A hook that returned is taken here; a failure stays in `ending` until it is told, so that a
    // cancellation of this task before then leaves it to Waiting.
    if (returned(*waiting.ending)) co_return base::Unit{};
    // The failure is told on the interpreter's side, where it is taken; none is a lost report.
    auto told = std::make_shared<std::optional<std::string>>();
    auto tell = [ending = waiting.ending, hook, run, told] {
        std::optional<bridge::PyOutcome> outcome;
        bool run_ended = false;
        {
            std::lock_guard lock(ending->mutex);
            if (ending->left) return;  // the waiting side went meanwhile: Waiting tells it
            outcome.swap(ending->outcome);
            run_ended = outcome ? ending->run_ended : run && (*run)->ended();
        }
        *told = tell_failure(hook, run, outcome ? outcome->exception.get() : py::object(), run_ended, false);
    };
    const bool ran = co_await bridge::in_python(std::move(tell));
    if (!ran || !*told) co_return base::fail(base::Error("The Python interpreter is shutting down"));
    co_return base::fail(base::Error(std::move(**told)));
}

namespace {

/// Whether `function` is a plain `def <hook>` written in a class body: a Python function that
/// is no coroutine function and whose code's qualified name is `<Class>.<hook>`. A decorator's
/// wrapper, a lambda or a `functools.partial` is none: what it returns is judged at its call.
bool plain_def_in_class(const py::module_& inspect, const py::object& function, const char* hook) {
    if (!inspect.attr("isfunction")(function).cast<bool>() || inspect.attr("iscoroutinefunction")(function).cast<bool>())
        return false;
    const auto qualname = py::getattr(function.attr("__code__"), "co_qualname", function.attr("__qualname__"))
                              .cast<std::string>();
    const std::string tail = std::string(".") + hook;
    if (qualname.size() <= tail.size() || qualname.compare(qualname.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    // A class defined in a function is still a class body: `f.<locals>.Strategy.on_trade`;
    // a function's own local `def on_trade` (`f.<locals>.on_trade`) is not.
    const std::string owner = qualname.substr(0, qualname.size() - tail.size());
    return owner != "<locals>" && !owner.ends_with(".<locals>");
}

/// With the lock held: why `method` cannot be called with `arity` positional arguments and
/// awaited, as Python would say it; nothing when it can (or its signature cannot be read).
std::optional<std::string> call_fault(const py::object& method, std::size_t arity, const char* hook) {
    py::module_ inspect = py::module_::import("inspect");
    // A bound method's own function: a decorator's wrapper is judged as itself, whatever it wraps.
    py::object function = py::getattr(method, "__func__", method);
    if (plain_def_in_class(inspect, function, hook))
        return std::string("TypeError: An asyncio.Future, a coroutine or an awaitable is required: it is a plain "
                           "function, not a coroutine function");
    py::object signature;
    try {
        signature = inspect.attr("signature")(method);
    } catch (py::error_already_set&) {  // a callable without a readable signature: its call decides
        return std::nullopt;
    }
    try {
        py::tuple arguments(arity);
        for (std::size_t i = 0; i < arity; ++i) arguments[i] = py::none();
        signature.attr("bind")(*arguments);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_TypeError)) throw;
        return bridge::exception_text(error.value());
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> PythonHandler::check_hooks() {
    unusable_ = {};
    const models::RuntimeConfig& config = *config_of(Hook::on_init);
    const bool backtest = config.mode == models::RuntimeMode::Backtest;
    // The hooks this run calls, and whether it can mean anything without each: the run ends
    // at the first failure of these anyway, and a candle or data hook that cannot be called
    // would leave a run that trades on nothing.
    struct Called {
        Hook hook;
        bool needed;
    };
    std::vector<Called> called{{Hook::on_init, true},          {Hook::initialize_ringbuffer, true},
                               {Hook::update_ringbuffer, true}, {Hook::on_order_update, false},
                               {Hook::on_trade, false},         {Hook::on_active_order_interval, false}};
    if (!config.candle_topics.empty()) called.push_back({Hook::on_candle_closed, true});
    if (!config.datasource_topics.empty()) called.push_back({Hook::on_datasource_interval, true});
    if (backtest) called.push_back({Hook::on_backtest_complete, true});

    std::optional<std::string> first_needed;
    for (const auto& [hook, needed] : called) {
        std::optional<std::string> fault;
        try {
            fault = call_fault(hooks_[static_cast<std::size_t>(hook)].strategy.get().attr(name_of(hook)),
                               arity_of(hook), name_of(hook));
        } catch (py::error_already_set& error) {  // no such method, or looking it up raised
            fault = bridge::exception_text(error.value());
        }
        if (!fault) continue;
        auto text = fmt::format("Strategy hook `{0}` cannot be called: {1}. It must be `async def {0}(self, {2})`",
                                name_of(hook), *fault, kParameters[static_cast<std::size_t>(hook)]);
        KV_ERROR("korvane::runtime", "{}", text);
        if (needed && !first_needed) first_needed = text;
        unusable_[static_cast<std::size_t>(hook)] = std::move(text);
    }
    return first_needed;
}

// ---- the eleven hooks ---------------------------------------------------------------------------

using base::async::Task;

Task<kr::HookResult> PythonHandler::on_init(kr::StrategyHandle strategy) {
    return call(Hook::on_init, [](py::object trader) { return py::make_tuple(trader); }, std::move(strategy));
}

Task<kr::HookResult> PythonHandler::on_datasource_interval(kr::StrategyHandle strategy, std::string key) {
    return call(
        Hook::on_datasource_interval, [key = std::move(key)](py::object trader) { return py::make_tuple(trader, text(key)); },
        std::move(strategy));
}

Task<kr::HookResult> PythonHandler::on_order_update(kr::StrategyHandle strategy, zv_core::UnifiedOrderUpdate update) {
    return call(
        Hook::on_order_update,
        [update = std::move(update)](py::object trader) {
            auto converted = models::from_domain(update);
            if (!converted) base::stop(converted.error().to_string());
            return py::make_tuple(trader, model(*converted));
        },
        std::move(strategy));
}

Task<kr::HookResult> PythonHandler::on_backtest_complete(kr::StrategyHandle strategy) {
    return call(Hook::on_backtest_complete, [](py::object trader) { return py::make_tuple(trader); }, std::move(strategy));
}

Task<kr::HookResult> PythonHandler::on_trade(kr::StrategyHandle strategy, trader::Trade trade) {
    return call(
        Hook::on_trade, [trade](py::object trader) { return py::make_tuple(trader, model(models::from_domain(trade))); },
        std::move(strategy));
}

Task<kr::HookResult> PythonHandler::on_market_update(kr::StrategyHandle strategy, strategy::ValueWithTime first,
                                                     strategy::ValueWithTime second) {
    return call(
        Hook::on_market_update,
        [first, second](py::object trader) {
            return py::make_tuple(trader, model(models::from_domain(first)), model(models::from_domain(second)));
        },
        std::move(strategy));
}

Task<kr::HookResult> PythonHandler::on_active_order_interval(kr::StrategyHandle strategy,
                                                             std::vector<trader::ActiveOrder> orders) {
    return call(
        Hook::on_active_order_interval,
        [orders = std::move(orders)](py::object trader) {
            py::list list;
            for (const auto& order : orders) list.append(model(models::from_domain(order)));
            return py::make_tuple(trader, list);
        },
        std::move(strategy));
}

Task<kr::HookResult> PythonHandler::on_candle_closed(kr::StrategyHandle strategy, std::string key,
                                                     zv_core::CurrencyPair pair) {
    return call(
        Hook::on_candle_closed,
        [key = std::move(key), pair = std::move(pair)](py::object trader) {
            return py::make_tuple(trader, text(key), model(models::from_domain(pair)));
        },
        std::move(strategy));
}

Task<kr::HookResult> PythonHandler::set_param(std::string identifier, std::string value) {
    return call(
        Hook::set_param,
        [identifier = std::move(identifier), value = std::move(value)](py::object) {
            return py::make_tuple(text(identifier), text(value));
        },
        std::nullopt);
}

Task<kr::HookResult> PythonHandler::initialize_ringbuffer(std::vector<std::string> keys, std::uint16_t count,
                                                          kr::DataMap data) {
    return call(
        Hook::initialize_ringbuffer,
        [keys = std::move(keys), count, data = std::move(data)](py::object) {
            py::list topics;
            for (const auto& key : keys) topics.append(text(key));
            py::dict records;
            for (const auto& [topic, rows] : data) {
                py::list list;
                for (const auto& row : rows) list.append(row_dict(row));
                records[text(topic)] = list;
            }
            return py::make_tuple(topics, py::int_(count), records);
        },
        served_run(), false);
}

Task<kr::HookResult> PythonHandler::update_ringbuffer(std::string key, kr::DataRow row) {
    return call(
        Hook::update_ringbuffer,
        [key = std::move(key), row = std::move(row)](py::object) { return py::make_tuple(text(key), row_dict(row)); },
        served_run(), false);
}

// ---- the replay on the event loop ---------------------------------------------------------------

namespace {

/// The replay as the driver on the loop sees it. Topic keys and field names repeat on every
/// row, so their str objects are made once: rows of a topic share one list of names.
struct PyPlayback {
    PyPlayback(std::shared_ptr<kr::BacktestPlayback> replay, std::shared_ptr<const PythonHandler> hooks)
        : playback(std::move(replay)), handler(std::move(hooks)) {
        py::object object = py::module_::import("builtins").attr("object");
        finished = object();
        pause = object();
    }

    std::shared_ptr<kr::BacktestPlayback> playback;
    std::shared_ptr<const PythonHandler> handler;
    const std::uint64_t made_in = base::forks_behind();
    py::object finished;    // run_rows(): past the last row

    /// Raises in a child forked inside the replay (see guarded()).
    void refuse_if_forked_from() const {
        if (made_in == base::forks_behind()) return;
        PyErr_SetObject(PyExc_RuntimeError, bridge::helpers().attr("_FORKED_AWAY").ptr());
        throw py::error_already_set();
    }
    std::vector<py::object> keys;  // by the key's place among the replay's keys
    std::vector<std::pair<std::shared_ptr<const kr::DataRow::Names>, std::vector<py::object>>> names;
    // Every handler call gets a StrategyTrader, and a record, of its own (see Reused).
    Reused<StrategyTrader> traders;
    Reused<models::Symbol> symbols;
    Reused<models::OrderUpdate> updates;
    Reused<models::OpenedTrade> trades;
    // Where the trader's next event is read to (its room reused from event to event).
    zv_core::UnifiedOrderUpdate read_update;
    trader::Trade read_trade;
    py::object new_trader(Hook hook) { return traders.hold(StrategyTrader{handler->config_of(hook), playback->request_sender()}); }

    PyObject* key_text() {
        if (keys.empty())
            for (const std::string& key : playback->keys()) keys.push_back(interned(key));
        return keys[playback->key_index()].ptr();
    }

    // A topic key or field name as an interned str: where a strategy compares with a literal or
    // looks a field up by one, the two are the same object and match at once.
    static py::object interned(const std::string& value) {
        PyObject* made = text(value).release().ptr();
        PyUnicode_InternInPlace(&made);
        return py::reinterpret_steal<py::object>(made);
    }

    // Rows of one reply share their list of names; replies of one topic bring equal lists, which
    // share their texts too: the cache holds one entry per distinct list, keyed by the last list
    // seen with those names.
    const std::vector<py::object>& name_texts(const kr::DataRow& row) {
        for (auto& [known, made] : names) {
            if (known == row.names()) return made;
            if (*known == *row.names()) {
                known = row.names();
                return made;
            }
        }
        std::vector<py::object> made;
        for (std::size_t i = 0; i < row.size(); ++i) made.push_back(interned(row.name(i)));
        return names.emplace_back(row.names(), std::move(made)).second;
    }

    py::dict row_dict() {
        const kr::DataRow& row = playback->row();
        auto out = py::reinterpret_steal<py::dict>(_PyDict_NewPresized(Py_ssize_t(row.size())));
        if (!out) throw py::error_already_set();
        if (row.empty()) return out;
        const auto& texts = name_texts(row);
        if (spare_values.size() < row.size()) spare_values.resize(row.size());
        for (std::size_t i = 0; i < row.size(); ++i) {
            py::object v = value_at(i, row.value(i));
            if (PyDict_SetItem(out.ptr(), texts[i].ptr(), v.ptr()) != 0) base::stop("a record could not be stored in a dict");
        }
        return out;
    }

    // The str of each value of the last row, by place. One that only this still holds is as good
    // as freed (str objects take no weak references and no attributes; an interned one is also
    // reached from the interned table, so it is left alone): it takes the next value at its place
    // when that is as long, instead of a new one being made while it is freed.
    std::vector<py::object> spare_values;

    // Before 3.12 a str may keep a wide-character copy of its text (made for an extension that
    // asked for one); rewriting the text would leave that copy stale.
    static bool holds_wide_copy([[maybe_unused]] PyObject* text) {
#if PY_VERSION_HEX < 0x030C0000
        return reinterpret_cast<PyASCIIObject*>(text)->wstr != nullptr;
#else
        return false;
#endif
    }

    py::object value_at(std::size_t i, const std::string& value) {
        py::object& spare = spare_values[i];
        PyObject* held = spare.ptr();
        if (held && Py_REFCNT(held) == 1 && !PyUnicode_CHECK_INTERNED(held) && PyUnicode_IS_COMPACT_ASCII(held) &&
            !holds_wide_copy(held) && std::size_t(PyUnicode_GET_LENGTH(held)) == value.size() && ascii(value)) {
            std::memcpy(PyUnicode_DATA(held), value.data(), value.size());
            reinterpret_cast<PyASCIIObject*>(held)->hash = -1;  // its text changed: hashed anew when asked
            return spare;
        }
        spare = value_text(value);
        return spare;
    }

    // ---- rows, as far as they go without waiting ----
    //
    // run_rows(late) runs rows until one must wait, and returns `finished` past the last row,
    // `pause` every kRowsPerTurn rows (the driver lets the loop's other callbacks in), or
    // (stage, value) where the driver must wait:
    //   (kRingbufferPending, task)      update_ringbuffer's task has not finished
    //   (kRingbufferAwaitable, awaitable) update_ringbuffer gave an awaitable to run as a task
    //   (kRingbufferFailed, exception)  update_ringbuffer failed: the run ends
    //   (kNeedsMarket, None)            the market update must be awaited, then handler_part()
    //   (kHandlerPending, task) / (kHandlerAwaitable, awaitable): then row_done()
    //   (kHooksBehind, drained)         before a row: the hooks of the trader's events so far
    //                                   must be awaited, then run_rows() again. `drained` is None
    //                                   when none was started here, else what each channel's
    //                                   drain() stopped at (see drain()).
    // With `late` (hooks of earlier rows still run) it runs one row at most, returns None after
    // it, and leaves the hooks of the trader's events to the driver.
    // after_ringbuffer() and handler_part() continue a row and return the same forms, None (or
    // `pause`) once the row is done.
    enum Stage : long {
        kRingbufferPending,
        kRingbufferAwaitable,
        kRingbufferFailed,
        kNeedsMarket,
        kHandlerPending,
        kHandlerAwaitable,
        kHooksBehind
    };
    // What drain() stopped at: (kind, value).
    enum Drained : long {
        kDrainFailed,   // the text that ends the run (logged where a hook failed)
        kDrainPending,  // a hook's task that has not finished
        kDrainOther,    // a hook's awaitable the driver starts itself
        kDrainRaised    // what reading the channel raised that no handler of the driver catches
    };
    static constexpr std::uint64_t kRowsPerTurn = 64;

    // Handlers start as eager tasks where asyncio has them (CPython 3.12 and later).
    static constexpr bool eager = PY_VERSION_HEX >= 0x030C0000;
    py::object loop, task_type, cancelled_error, task_keywords;  // set by the first run_rows(), on the loop
    // ensure_future makes a coroutine's task through the loop's create_task, which a loop type
    // may override and a task factory replaces: the eager start is taken only where neither is.
    bool plain_create_task = false;
    py::object task_factory_name;
    py::object task_done, task_exception;  // the methods themselves: no lookup on every call
    py::object pause;
    std::uint64_t rows_done = 0;

    void prepare() {
        py::module_ asyncio = py::module_::import("asyncio");
        task_type = asyncio.attr("Task");
        cancelled_error = asyncio.attr("CancelledError");
        task_done = task_type.attr("done");
        task_exception = task_type.attr("exception");
        loop = asyncio.attr("get_running_loop")();
        plain_create_task = py::type::handle_of(loop).attr("create_task").is(asyncio.attr("BaseEventLoop").attr("create_task"));
        task_factory_name = py::reinterpret_steal<py::object>(PyUnicode_InternFromString("_task_factory"));
        if (!task_factory_name) throw py::error_already_set();
        // Interned keys, as Task.__init__'s own parameter names are: each is found by identity.
        py::dict keywords;
        const auto keyword = [&](const char* name, py::handle value) {
            auto key = py::reinterpret_steal<py::object>(PyUnicode_InternFromString(name));
            if (!key || PyDict_SetItem(keywords.ptr(), key.ptr(), value.ptr()) != 0) throw py::error_already_set();
        };
        keyword("loop", loop);
        keyword("eager_start", Py_True);
        task_keywords = std::move(keywords);
    }

    enum class Start { done, failed, pending, other };

    // Runs a handler's awaitable as an eager task as far as it goes at once; `out` is the
    // exception (failed), the task (pending) or the awaitable itself (other: the driver runs it).
    Start start(py::object awaitable, py::object& out) {
        if (!eager || !PyCoro_CheckExact(awaitable.ptr()) || !plain_create_task || has_task_factory()) {
            out = std::move(awaitable);
            return Start::other;
        }
        // Task(awaitable, loop=loop, eager_start=True), its keyword dict made once: a call
        // through the type would build one every time.
        auto* type = reinterpret_cast<PyTypeObject*>(task_type.ptr());
        py::object arguments = task_arguments(awaitable.ptr());
        auto task = py::reinterpret_steal<py::object>(type->tp_new(type, arguments.ptr(), task_keywords.ptr()));
        // An eager task runs the hook's first step here.
        if (!task || bridge::running_python([&] { return type->tp_init(task.ptr(), arguments.ptr(),
                                                                       task_keywords.ptr()); }) != 0)
            throw py::error_already_set();
        keep_arguments(std::move(arguments));
        PyObject* self[] = {task.ptr()};
        auto done = py::reinterpret_steal<py::object>(PyObject_Vectorcall(task_done.ptr(), self, 1, nullptr));
        if (!done) throw py::error_already_set();
        if (done.ptr() != Py_True) {
            out = std::move(task);
            return Start::pending;
        }
        auto exception = py::reinterpret_steal<py::object>(PyObject_Vectorcall(task_exception.ptr(), self, 1, nullptr));
        if (!exception) {  // a cancelled task raises its cancellation here
            PyErr_Clear();
            out = cancelled_error();
            return Start::failed;
        }
        if (exception.is_none()) return Start::done;
        out = std::move(exception);
        return Start::failed;
    }

    // Read at every start: a handler may set a task factory during the run.
    bool has_task_factory() const {
        auto factory = py::reinterpret_steal<py::object>(PyObject_GetAttr(loop.ptr(), task_factory_name.ptr()));
        if (!factory) throw py::error_already_set();
        return !factory.is_none();
    }

    // The one-tuple of a task's arguments, used again while nothing else holds it (as zip()
    // does its result tuple); kept holding None, so that no awaitable lives longer for it.
    py::object spare_arguments;

    py::object task_arguments(PyObject* awaitable) {
        py::object arguments = std::move(spare_arguments);  // a call made meanwhile makes its own
        if (!arguments || Py_REFCNT(arguments.ptr()) != 1) {
            arguments = py::reinterpret_steal<py::object>(PyTuple_Pack(1, awaitable));
            if (!arguments) throw py::error_already_set();
            return arguments;
        }
        PyObject* before = PyTuple_GET_ITEM(arguments.ptr(), 0);
        PyTuple_SET_ITEM(arguments.ptr(), 0, Py_NewRef(awaitable));
        Py_DECREF(before);
        return arguments;
    }

    void keep_arguments(py::object arguments) {
        if (Py_REFCNT(arguments.ptr()) != 1) return;
        PyObject* before = PyTuple_GET_ITEM(arguments.ptr(), 0);
        PyTuple_SET_ITEM(arguments.ptr(), 0, Py_NewRef(Py_None));
        Py_DECREF(before);
        spare_arguments = std::move(arguments);
    }

    static py::object stage(Stage at, py::object value) {
        return py::make_tuple(py::int_(static_cast<long>(at)), std::move(value));
    }

    // A row is done: `pause` when the loop's turn has come.
    py::object row_done() { return ++rows_done % kRowsPerTurn == 0 ? pause : py::none(); }

    py::object run_rows(bool late) {
        if (!loop) prepare();
        for (;;) {
            refuse_if_forked_from();  // a hook of the last row may have forked
            py::object step = run_row(!late);
            if (!step.is_none()) return step;
            if (++rows_done % kRowsPerTurn == 0) return pause;
            if (late) return step;
        }
    }

    // One row from its start: None when it finished at once.
    py::object run_row(bool deliver_here) {
        while (playback->hooks_behind()) {
            const auto& events = playback->events();
            if (!deliver_here || !events || !events->claimed()) return stage(kHooksBehind, py::none());
            bool started = false;
            py::object updates = drain(&PyPlayback::next_order_update, Hook::on_order_update, &started);
            // An order update's failure ends the run: no trade is handed on after it.
            py::object trades = ends_run(updates) ? py::none() : drain(&PyPlayback::next_trade, Hook::on_trade, &started);
            if (!updates.is_none() || !trades.is_none()) return stage(kHooksBehind, py::make_tuple(updates, trades));
            if (!started) return stage(kHooksBehind, py::none());  // nothing to read after all: the driver waits
        }
        auto more = playback->advance();
        if (!more) raise(PyExc_Exception, more.error().to_string());
        if (!*more) return finished;
        py::object awaitable;
        try {
            py::dict row = row_dict();
            awaitable = handler->call_with(Hook::update_ringbuffer, {key_text(), row});
        } catch (py::error_already_set& error) {
            raise(PyExc_Exception, run_ending_text(error.value()));
        }
        py::object out;
        switch (start(std::move(awaitable), out)) {
            case Start::done: return after_ringbuffer_here();
            case Start::failed: return stage(kRingbufferFailed, std::move(out));
            case Start::pending: return stage(kRingbufferPending, std::move(out));
            case Start::other: break;
        }
        return stage(kRingbufferAwaitable, std::move(out));
    }

    // The driver's continuations of a row.
    py::object after_ringbuffer() { return or_row_done(after_ringbuffer_here()); }
    py::object handler_part() { return or_row_done(handler_part_here()); }
    py::object or_row_done(py::object step) { return step.is_none() ? row_done() : step; }

    py::object after_ringbuffer_here() {
        if (playback->is_candle() && !playback->update_market_now()) return stage(kNeedsMarket, py::none());
        return handler_part_here();
    }

    py::object handler_part_here() {
        py::object awaitable = interval_handler();
        if (!awaitable) return py::none();
        py::object out;
        switch (start(std::move(awaitable), out)) {
            case Start::done: return py::none();
            case Start::failed:  // logged; the handler's outcome does not end the run
                log_hook_failure(playback->request_sender(),
                                 prefix_of(playback->is_candle() ? Hook::on_candle_closed : Hook::on_datasource_interval) +
                                     bridge::exception_text(out),
                                 out);
                return py::none();
            case Start::pending: return stage(kHandlerPending, std::move(out));
            case Start::other: break;
        }
        return stage(kHandlerAwaitable, std::move(out));
    }

    // ---- the trader's events, handed on by the replay itself ----

    // The hook call of the next value `channel` holds, as the strategy's method returned it;
    // None when the channel holds nothing or the events went back to the trader event loops.
    // A lost or closed channel, or a failed call, raises the text that ends the run.
    template <class Call>
    py::object next_event(kr::ReplayEvents::Read next, const char* lost, Call call) {
        if (!next) return py::none();
        auto& got = *next;
        if (!got) {
            if (got.error().is_empty()) return py::none();
            const auto error = got.error().is_closed() ? base::async::RecvError::closed()
                                                       : base::async::RecvError::lagged(got.error().lagged_by());
            auto message = lost + error.to_string();
            // Closed because the run was cancelled or stopped (the trader ends with it): the
            // run's own end, as the trader event loops read it too.
            const auto& run = playback->request_sender();
            if (error.is_closed() && run && run->ended())
                KV_DEBUG("korvane::runtime", "{} (the run has ended)", message);
            else
                KV_ERROR("korvane::runtime", "{}", message);
            raise(PyExc_Exception, message);
        }
        try {
            return call();
        } catch (py::error_already_set& error) {
            raise(PyExc_Exception, run_ending_text(error.value()));
        }
    }

    // A hook's call that gave None would read as an empty channel: it ends the run here.
    static py::object awaitable_or_raise(Hook hook, py::object called) {
        if (called.is_none()) raise(unusable_hook_type(), not_awaitable_text(hook, called));
        return called;
    }

    py::object next_order_update() {
        const auto& events = playback->events();
        if (!events) return py::none();
        return next_event(events->next_update(read_update),
                          "Channel for order updates from exchange had been closed unexpectedly: ",
                          [this] {
                              py::object record = updates.hold_filled([&](models::OrderUpdate& out) {
                                  auto filled = models::assign(out, std::move(read_update));
                                  if (!filled) base::stop(filled.error().to_string());
                              });
                              py::object trader = new_trader(Hook::on_order_update);
                              return awaitable_or_raise(Hook::on_order_update,
                                                        handler->call_with(Hook::on_order_update, {trader, record}));
                          });
    }

    py::object next_trade() {
        const auto& events = playback->events();
        if (!events) return py::none();
        return next_event(events->next_trade(read_trade),
                          "Channel for trades from exchange has been closed unexpectedly: ",
                          [this] {
                              py::object record = trades.hold(models::from_domain(read_trade));
                              py::object trader = new_trader(Hook::on_trade);
                              return awaitable_or_raise(Hook::on_trade,
                                                        handler->call_with(Hook::on_trade, {trader, record}));
                          });
    }

    // Hands a channel's values to their hooks, each in an eager task of its own, while each
    // finishes at once: None once the channel is empty, else what the driver takes over,
    // (kind, value) as Drained says. `started` is set once a value was taken.
    py::object drain(py::object (PyPlayback::*next)(), Hook hook, bool* started = nullptr) {
        for (;;) {
            py::object call;
            try {
                call = (this->*next)();
            } catch (...) {  // the channel was lost, or a value has no Python form
                py::object error = as_python_error();
                if (!PyObject_IsInstance(error.ptr(), PyExc_Exception)) return drained(kDrainRaised, error);
                return drained(kDrainFailed, py::str(error));
            }
            if (call.is_none()) return call;
            if (started) *started = true;
            py::object out;
            Start how;
            try {
                how = start(std::move(call), out);
            } catch (py::error_already_set& error) {  // the task could not be made
                how = Start::failed;
                out = error.value();
            }
            switch (how) {
                case Start::done: continue;
                case Start::failed: {
                    std::string message = prefix_of(hook) + bridge::exception_text(out);
                    log_hook_failure(playback->request_sender(), message, out);
                    return drained(kDrainFailed, text(message));
                }
                case Start::pending: return drained(kDrainPending, std::move(out));
                case Start::other: return drained(kDrainOther, std::move(out));
            }
        }
    }
    py::object drain_updates() { return drain(&PyPlayback::next_order_update, Hook::on_order_update); }
    py::object drain_trades() { return drain(&PyPlayback::next_trade, Hook::on_trade); }

    // Within a catch block: the exception being handled as the binding layer hands it to Python
    // (a stop becomes the panic exception).
    static py::object as_python_error() {
        set_error_from_current_exception();
        return py::error_already_set().value();
    }

    // Whether drain() stopped at what ends the run.
    static bool ends_run(const py::object& drained) {
        if (drained.is_none()) return false;
        const long kind = py::tuple(drained)[0].cast<long>();
        return kind == kDrainFailed || kind == kDrainRaised;
    }

    static py::object drained(Drained kind, py::object value) {
        return py::make_tuple(py::int_(static_cast<long>(kind)), std::move(value));
    }

    // on_backtest_complete's awaitable; what its call raises ends the run.
    py::object backtest_complete() {
        try {
            py::object trader = new_trader(Hook::on_backtest_complete);
            return handler->call_with(Hook::on_backtest_complete, {trader});
        } catch (py::error_already_set& error) {
            raise(PyExc_Exception, run_ending_text(error.value()));
        }
    }

    // The row's on_candle_closed / on_datasource_interval awaitable; none when calling the
    // handler failed (its outcome is not looked at: a raise at the call is logged already).
    py::object interval_handler() {
        try {
            if (playback->is_candle()) {
                // Written into the Symbol in place: its texts' room is kept from row to row.
                py::object symbol = symbols.hold_filled([&](models::Symbol& out) {
                    out.base = playback->pair().base;
                    out.quote = playback->pair().quote;
                });
                py::object trader = new_trader(Hook::on_candle_closed);
                return handler->call_with(Hook::on_candle_closed, {trader, key_text(), symbol});
            }
            py::object trader = new_trader(Hook::on_datasource_interval);
            return handler->call_with(Hook::on_datasource_interval, {trader, key_text()});
        } catch (py::error_already_set&) {
            return {};
        }
    }
};

// Ends the replay when the native side stops waiting for it (the run was cancelled). A replay
// that ended well gives the trader's events back to the trader event loops, which hand on what
// comes after; one that failed or was cancelled ends the run, so no later event reaches a hook
// (neither through those loops nor through a hook's task still running on the loop).
struct CancelOnExit {
    std::shared_ptr<kr::BacktestPlayback> playback;
    bool played = false;
    ~CancelOnExit() {
        playback->cancel();
        if (!playback->events()) return;
        if (played) playback->events()->release();
        else playback->events()->end();
    }
};

base::async::Task<bridge::Delivery> hooks_delivered(std::shared_ptr<kr::BacktestPlayback> playback) {
    co_await playback->hooks_delivered();
    co_return bridge::none();
}

base::async::Task<bridge::Delivery> market_update(std::shared_ptr<kr::BacktestPlayback> playback) {
    auto pending = playback->update_market();
    auto updated = co_await std::move(pending);
    if (updated) co_return bridge::none();
    co_return [message = updated.error().to_string()]() -> py::object { return text(message); };
}

}  // namespace

namespace {

// The driver's steps are called for every row or hook: as plain C functions bound to a capsule
// of the playback they skip the binding layer's dispatch.
constexpr const char* kPlaybackCapsule = "korvane.playback";

// `step` of the playback `capsule` holds, its exceptions set as Python's. In a child forked
// inside the replay (a hook that forked, its child back in the driver) it fails at once, saying
// so: the replay, its trader and the workers they wait on are the parent's, and another thread of
// the parent may have held their locks as the fork came.
template <class Step>
PyObject* guarded(PyObject* capsule, Step step) {
    auto* playback = static_cast<PyPlayback*>(PyCapsule_GetPointer(capsule, kPlaybackCapsule));
    try {
        playback->refuse_if_forked_from();
        return step(*playback).release().ptr();
    } catch (py::error_already_set& error) {
        error.restore();
    } catch (const std::exception& error) {  // a stop ends the replay with its text
        PyErr_SetString(PyExc_Exception, error.what());
    }
    return nullptr;
}

template <py::object (PyPlayback::*Step)()>
PyObject* fast_step(PyObject* capsule, PyObject*) {
    return guarded(capsule, [](PyPlayback& playback) { return (playback.*Step)(); });
}

// run_rows(late)
PyObject* rows_step(PyObject* capsule, PyObject* late) {
    return guarded(capsule, [late](PyPlayback& playback) { return playback.run_rows(PyObject_IsTrue(late) == 1); });
}

PyMethodDef fast_steps[] = {
    {"run_rows", &rows_step, METH_O, nullptr},
    {"after_ringbuffer", &fast_step<&PyPlayback::after_ringbuffer>, METH_NOARGS, nullptr},
    {"handler_part", &fast_step<&PyPlayback::handler_part>, METH_NOARGS, nullptr},
    {"row_done", &fast_step<&PyPlayback::row_done>, METH_NOARGS, nullptr},
    {"drain_updates", &fast_step<&PyPlayback::drain_updates>, METH_NOARGS, nullptr},
    {"drain_trades", &fast_step<&PyPlayback::drain_trades>, METH_NOARGS, nullptr},
    {"backtest_complete", &fast_step<&PyPlayback::backtest_complete>, METH_NOARGS, nullptr},
};

/// The steps of `driven` (a PyPlayback object) as functions, each keeping it alive.
py::tuple step_functions(const py::object& driven) {
    PyObject* capsule = PyCapsule_New(driven.cast<PyPlayback*>(), kPlaybackCapsule, [](PyObject* self) {
        Py_XDECREF(static_cast<PyObject*>(PyCapsule_GetContext(self)));
    });
    if (capsule == nullptr) throw py::error_already_set();
    auto held = py::reinterpret_steal<py::object>(capsule);
    PyCapsule_SetContext(capsule, driven.inc_ref().ptr());
    py::tuple steps(std::size(fast_steps));
    for (std::size_t i = 0; i < std::size(fast_steps); ++i) {
        auto step = py::reinterpret_steal<py::object>(PyCFunction_New(&fast_steps[i], capsule));
        if (!step) throw py::error_already_set();
        steps[i] = std::move(step);
    }
    return steps;
}

}  // namespace

void bind_playback() {
    py::class_<PyPlayback>(py::handle(bridge::helpers()), "Playback")
        .def("is_candle_row", [](PyPlayback& self) { return self.playback->is_candle(); })
        .def("update_market", [](PyPlayback& self) { return bridge::spawn_future(market_update(self.playback)); })
        .def("hooks_delivered", [](PyPlayback& self) { return bridge::spawn_future(hooks_delivered(self.playback)); })
        .def("has_events", [](PyPlayback& self) { return self.playback->events() && self.playback->events()->claimed(); })
        .def_property_readonly("finished", [](PyPlayback& self) { return self.finished; })
        .def_property_readonly("pause", [](PyPlayback& self) { return self.pause; });
}

Task<base::Outcome<base::Unit>> PythonHandler::play(std::shared_ptr<kr::BacktestPlayback> playback) {
    auto where = locals();
    if (!where) co_return co_await playback->play_natively(*this);
    CancelOnExit cancel_on_exit{playback};
    // The replay hands the trader's events to their hooks on the loop itself: no thread between.
    if (playback->events()) (void)playback->events()->claim();

    // The drive is started on the Python delivery thread and owns all it uses: this task may be
    // cancelled while it waits for it.
    struct Started {
        std::optional<base::async::oneshot::Receiver<bridge::PyOutcome>> pending;
        std::optional<std::string> early;
    };
    auto started = std::make_shared<Started>();
    auto start = [self = shared_from_this(), playback, where = *where, started] {
        try {
            const double limit = std::chrono::duration<double>(playback->hook_limit()).count();
            auto [report, receiver] = bridge::task_reporter();
            py::object driven = py::cast(PyPlayback(playback, self));
            py::tuple steps = step_functions(driven);
            py::object log_error = py::cpp_function(
                [run = playback->request_sender()](const std::string& message, py::handle exception) {
                    log_hook_failure(run, message, exception);
                },
                py::arg("message"), py::arg("exception") = py::none());
            py::object warn_late = py::cpp_function([] { KV_WARN("korvane::runtime", "datasource interval callback timed out!"); });
            const auto limit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(playback->hook_limit()).count();
            py::object warn_events_late = py::cpp_function([limit_ms] {
                KV_WARN("korvane::runtime", "Trade and order update hooks still running after {} ms; the replay goes on",
                        limit_ms);
            });
            bridge::call_soon_threadsafe(
                where.loop.get(), bridge::helpers().attr("start_drive"),
                py::make_tuple(driven, steps, report, limit, log_error, warn_late, prefix_of(Hook::update_ringbuffer),
                               prefix_of(Hook::on_candle_closed), prefix_of(Hook::on_datasource_interval),
                               warn_events_late, prefix_of(Hook::on_order_update), prefix_of(Hook::on_trade),
                               prefix_of(Hook::on_backtest_complete)),
                where.context.get());
            started->pending.emplace(std::move(receiver));
        } catch (py::error_already_set& error) {
            started->early = bridge::exception_text(error.value());
        }
    };
    const bool entered = co_await bridge::in_python(std::move(start));
    if (!entered) co_return base::fail(base::Error("The Python interpreter is shutting down"));
    if (started->early) co_return base::fail(base::Error(std::move(*started->early)));

    auto outcome = co_await started->pending->recv();
    if (!outcome) co_return base::fail(base::Error("The event loop dropped the backtest replay"));
    auto ended = std::make_shared<const bridge::PyOutcome>(std::move(outcome).value());
    auto failure = std::make_shared<std::optional<std::string>>();
    auto read = [ended, failure] {
        if (ended->exception) {
            py::object exception = ended->exception.get();
            *failure = Py_IS_TYPE(exception.ptr(), (PyTypeObject*)PyExc_Exception) ? std::string(py::str(exception))
                                                                                  : bridge::exception_text(exception);
        } else if (py::object result = ended->result.get(); !result.is_none()) {
            *failure = result.cast<std::string>();
        }
    };
    (void)co_await bridge::in_python(std::move(read));
    if (*failure) co_return base::fail(base::Error(std::move(**failure)));
    cancel_on_exit.played = true;
    playback->mark_completed();
    co_return base::Unit{};
}

}  // namespace korvane::bindings::python::runtime

// ---- test seam ---------------------------------------------------------------------
// How many order-update and trade loops read their channels now. Reached through ctypes.
extern "C" __attribute__((visibility("default"))) int korvane_testing_forwarding_loops() {
    return korvane::runtime::forwarding_loops_running();
}

// A hook called on the calling loop by a waiting side and for a run that only the test ends, each
// on its own: `HookRun(strategy)` through ctypes (with the interpreter lock held, on a running
// loop), not part of the Python API. call() calls the strategy's on_active_order_interval(trader,
// []) and returns a future of what the waiting side saw of it ("returned", "failed: <text>", or
// "left" once it has gone); end() ends the run; leave() makes the waiting side go. hold_worker()
// keeps the waiting side's worker busy until release_worker(), so that what reaches it
// meanwhile waits in its queue in the order it came; settle() returns a future done once
// everything handed to the interpreter's side before it has run and its records have gone out
// before a WARNING "settled" of korvane.testing.
namespace korvane::bindings::python::runtime {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

struct WorkerHold {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<base::async::Executor> executor;
    bool holding = false;
    bool released = false;
};

struct HookRun {
    std::shared_ptr<PythonHandler> handler;
    kr::StrategyHandle run;
    std::optional<base::async::StopSender> leave;
    std::shared_ptr<WorkerHold> hold = std::make_shared<WorkerHold>();
};

Task<bridge::Delivery> hook_waited(std::shared_ptr<PythonHandler> handler, kr::StrategyHandle run,
                                   base::async::StopReceiver leave, std::shared_ptr<WorkerHold> hold) {
    {
        auto executor = co_await boost::asio::this_coro::executor;
        std::lock_guard lock(hold->mutex);
        hold->executor = executor;
    }
    hold->changed.notify_all();
    auto call = handler->on_active_order_interval(run, {});
    auto ended = co_await (std::move(call) || leave.wait());
    std::string seen = "left";
    if (ended.index() == 0) {
        const auto& result = std::get<0>(ended);
        seen = result ? std::string("returned") : "failed: " + result.error().message();
    }
    co_return [seen]() -> py::object { return py::str(seen); };
}

Task<bridge::Delivery> settled() {
    (void)co_await bridge::in_python([] {});
    KV_WARN("korvane::testing", "settled");
    co_return bridge::none();
}

void bind_hook_run() {
    py::class_<HookRun>(py::handle(bridge::helpers()), "HookRun")
        .def("call",
             [](HookRun& self) {
                 auto [leave, left] = base::async::stop_signal();
                 self.leave.emplace(std::move(leave));
                 {
                     std::lock_guard lock(self.hold->mutex);
                     self.hold->executor.reset();
                 }
                 return bridge::spawn_future(hook_waited(self.handler, self.run, std::move(left), self.hold));
             })
        .def("end", [](HookRun& self) { self.run->end_run(); })
        .def("leave", [](HookRun& self) { self.leave->send(); })
        .def("hold_worker",
             [](HookRun& self) {
                 auto hold = self.hold;
                 bridge::WithoutTheLock released;
                 std::unique_lock lock(hold->mutex);
                 hold->changed.wait(lock, [&] { return hold->executor.has_value(); });
                 hold->holding = hold->released = false;
                 boost::asio::post(*hold->executor, [hold] {
                     std::unique_lock held(hold->mutex);
                     hold->holding = true;
                     hold->changed.notify_all();
                     hold->changed.wait(held, [&] { return hold->released; });
                 });
                 hold->changed.wait(lock, [&] { return hold->holding; });
             })
        .def("release_worker",
             [](HookRun& self) {
                 {
                     std::lock_guard lock(self.hold->mutex);
                     self.hold->released = true;
                 }
                 self.hold->changed.notify_all();
             })
        .def("settle", [](HookRun&) { return bridge::spawn_future(settled()); });
}

}  // namespace
}  // namespace korvane::bindings::python::runtime

extern "C" __attribute__((visibility("default"))) PyObject* korvane_testing_hook_run(PyObject* strategy) {
    namespace rt = korvane::bindings::python::runtime;
    namespace kr = korvane::runtime;
    try {
        static const bool bound = (rt::bind_hook_run(), true);
        (void)bound;
        auto handler = std::make_shared<rt::PythonHandler>(korvane::bindings::python::models::RuntimeConfig{},
                                                           pybind11::handle(strategy));
        handler->use_locals(korvane::bindings::python::bridge::current_locals());
        auto channels = kr::strategy_channels();
        auto run = std::make_shared<const kr::RequestSender>(channels.request_tx, channels.response_rx,
                                                             kr::RequestSender::kDefaultLimit,
                                                             kr::make_strategy_cell(nullptr));
        return pybind11::cast(rt::HookRun{std::move(handler), std::move(run), std::nullopt}).release().ptr();
    } catch (pybind11::error_already_set& error) {
        error.restore();
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
    }
    return nullptr;
}
