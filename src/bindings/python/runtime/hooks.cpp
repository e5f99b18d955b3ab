#include "bindings/python/runtime/hooks.hpp"

#include <chrono>
#include <unordered_map>

#include "base/log.hpp"
#include "bindings/python/model.hpp"
#include "bindings/python/runtime/classes.hpp"
#include "bindings/python/models/domain.hpp"
#include "bindings/python/models/specs.hpp"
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

std::string prefix_of(Hook hook) {
    return fmt::format("An error occurred while calling Python's `{}` handler: ", name_of(hook));
}

py::str text(const std::string& value) {
    return py::reinterpret_steal<py::str>(PyUnicode_FromStringAndSize(value.data(), Py_ssize_t(value.size())));
}

py::dict row_dict(const kr::DataRow& row) {
    py::dict out;
    for (const auto& [key, value] : row) {
        py::str k = text(key);
        py::str v = text(value);
        if (PyDict_SetItem(out.ptr(), k.ptr(), v.ptr()) != 0) base::stop("a record could not be stored in a dict");
    }
    return out;
}

template <class T>
py::object model(const T& value) {
    return Convert<T>::to_py(value);
}

/// A new Python object holding `value`, for the classes made on every replayed row: the class's
/// binding record is looked up once.
template <class T>
py::object new_instance(T value) {
    static const py::detail::type_info* type = py::detail::get_type_info(typeid(T), true);
    return py::reinterpret_steal<py::object>(py::detail::type_caster_generic::cast(
        &value, py::return_value_policy::move, py::handle(), type,
        [](const void* from) -> void* { return new T(*static_cast<const T*>(from)); },
        [](const void* from) -> void* { return new T(std::move(*const_cast<T*>(static_cast<const T*>(from)))); }));
}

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

py::object PythonHandler::call_with(Hook hook, std::initializer_list<py::handle> arguments,
                                    const kr::StrategyHandle* sender) const {
    static std::array<PyObject*, kHookCount> names = [] {
        std::array<PyObject*, kHookCount> out{};
        for (std::size_t i = 0; i < kHookCount; ++i) out[i] = PyUnicode_InternFromString(kNames[i]);
        return out;
    }();
    const Bound& bound = hooks_[static_cast<std::size_t>(hook)];
    py::object trader;
    // [self, trader?, arguments...]: the method is looked up on the strategy and called with
    // positional arguments only.
    std::array<PyObject*, 6> slots{};  // slots[0] is the callee's to use
    PyObject** vector = slots.data() + 1;
    std::size_t count = 0;
    py::object strategy = bound.strategy.get();
    vector[count++] = strategy.ptr();
    if (sender) {
        trader = new_instance(StrategyTrader{bound.config, *sender});
        vector[count++] = trader.ptr();
    }
    for (auto argument : arguments) vector[count++] = argument.ptr();
    PyObject* result = PyObject_VectorcallMethod(names[static_cast<std::size_t>(hook)], vector,
                                                 count | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    if (result == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

py::object PythonHandler::call_method(Hook hook, const std::function<py::tuple(py::object)>& build,
                                      const kr::StrategyHandle* sender) const {
    const Bound& bound = hooks_[static_cast<std::size_t>(hook)];
    py::object method = bound.strategy.get().attr(name_of(hook));
    py::object trader;
    if (sender) trader = py::cast(StrategyTrader{bound.config, *sender});
    py::tuple arguments = build(trader);
    return method(*arguments);
}

base::async::Task<kr::HookResult> PythonHandler::call(Hook hook, std::function<py::tuple(py::object)> build,
                                                      std::optional<kr::StrategyHandle> sender) {
    auto where = locals();
    std::optional<base::async::oneshot::Receiver<bridge::PyOutcome>> pending;
    std::optional<std::string> early;
    const bool entered = bridge::with_python([&] {
        try {
            py::object awaitable = call_method(hook, build, sender ? &*sender : nullptr);
            const bridge::TaskLocals locals = where ? *where : bridge::current_locals();
            pending.emplace(bridge::schedule(locals, awaitable));
        } catch (py::error_already_set& error) {
            early = bridge::exception_text(error.value());
        }
    });
    if (!entered) co_return base::fail(base::Error("The Python interpreter is shutting down"));
    if (early) co_return base::fail(base::Error(std::move(*early)));

    auto outcome = co_await pending->recv();
    if (outcome && !outcome->exception) co_return base::Unit{};
    std::string reason;
    (void)bridge::with_python([&] {
        // A lost report counts as the task's cancellation.
        reason = outcome ? bridge::exception_text(outcome->exception.get())
                         : bridge::exception_text(py::module_::import("asyncio").attr("CancelledError")());
    });
    co_return utils::log_and_map_err(kr::HookResult(base::fail(base::Error(prefix_of(hook) + reason))));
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
        std::nullopt);
}

Task<kr::HookResult> PythonHandler::update_ringbuffer(std::string key, kr::DataRow row) {
    return call(
        Hook::update_ringbuffer,
        [key = std::move(key), row = std::move(row)](py::object) { return py::make_tuple(text(key), row_dict(row)); },
        std::nullopt);
}

// ---- the replay on the event loop ---------------------------------------------------------------

namespace {

/// The replay as the driver on the loop sees it. Topic keys and column names repeat on every
/// row, so their str objects are made once.
struct PyPlayback {
    std::shared_ptr<kr::BacktestPlayback> playback;
    std::shared_ptr<const PythonHandler> handler;
    py::object needs_market;  // after(): the market update must be awaited first
    py::object no_handler;    // after(): calling the handler failed; nothing to await
    py::object finished;      // next(): past the last row
    std::unordered_map<std::string, py::object> texts;

    PyObject* text_of(const std::string& value) {
        auto found = texts.find(value);
        if (found == texts.end()) found = texts.emplace(value, text(value)).first;
        return found->second.ptr();
    }

    py::dict row_dict() {
        auto out = py::reinterpret_steal<py::dict>(_PyDict_NewPresized(Py_ssize_t(playback->row().size())));
        if (!out) throw py::error_already_set();
        for (const auto& [key, value] : playback->row()) {
            py::str v = text(value);
            if (PyDict_SetItem(out.ptr(), text_of(key), v.ptr()) != 0) base::stop("a record could not be stored in a dict");
        }
        return out;
    }

    // The next row's update_ringbuffer awaitable; `finished` past the last row. Every failure is an
    // Exception whose text ends the run.
    py::object next() {
        auto more = playback->advance();
        if (!more) raise(PyExc_Exception, more.error().to_string());
        if (!*more) return finished;
        try {
            py::dict row = row_dict();
            return handler->call_with(Hook::update_ringbuffer, {text_of(playback->key()), row}, nullptr);
        } catch (py::error_already_set& error) {
            raise(PyExc_Exception, bridge::exception_text(error.value()));
        }
    }

    py::object interval_handler() {
        try {
            if (playback->is_candle()) {
                py::object symbol = new_instance(models::from_domain(playback->pair()));
                return handler->call_with(Hook::on_candle_closed, {text_of(playback->key()), symbol},
                                          &playback->request_sender());
            }
            return handler->call_with(Hook::on_datasource_interval, {text_of(playback->key())},
                                      &playback->request_sender());
        } catch (py::error_already_set&) {
            return no_handler;  // the outcome of these handlers is not looked at; no record either
        }
    }

    // After update_ringbuffer: the market update, then the row's handler's awaitable.
    py::object after() {
        if (playback->is_candle() && !playback->update_market_now()) return needs_market;
        return interval_handler();
    }
};

// Ends the replay when the native side stops waiting for it (the run was cancelled).
struct CancelOnExit {
    std::shared_ptr<kr::BacktestPlayback> playback;
    ~CancelOnExit() { playback->cancel(); }
};

base::async::Task<bridge::Delivery> market_update(std::shared_ptr<kr::BacktestPlayback> playback) {
    auto pending = playback->update_market();
    auto updated = co_await std::move(pending);
    if (updated) co_return []() -> py::object { return py::none(); };
    co_return [message = updated.error().to_string()]() -> py::object { return text(message); };
}

}  // namespace

namespace {

// next() and after() are called twice per row: as plain C functions bound to a capsule of the
// playback they skip the binding layer's dispatch.
constexpr const char* kPlaybackCapsule = "korvane.playback";

template <py::object (PyPlayback::*Step)()>
PyObject* fast_step(PyObject* capsule, PyObject*) {
    auto* playback = static_cast<PyPlayback*>(PyCapsule_GetPointer(capsule, kPlaybackCapsule));
    try {
        return (playback->*Step)().release().ptr();
    } catch (py::error_already_set& error) {
        error.restore();
    } catch (const std::exception& error) {  // a stop ends the replay with its text
        PyErr_SetString(PyExc_Exception, error.what());
    }
    return nullptr;
}

PyMethodDef fast_steps[] = {
    {"next", &fast_step<&PyPlayback::next>, METH_NOARGS, nullptr},
    {"after", &fast_step<&PyPlayback::after>, METH_NOARGS, nullptr},
};

/// The two steps of `driven` (a PyPlayback object), each keeping it alive.
std::pair<py::object, py::object> step_functions(const py::object& driven) {
    PyObject* capsule = PyCapsule_New(driven.cast<PyPlayback*>(), kPlaybackCapsule, [](PyObject* self) {
        Py_XDECREF(static_cast<PyObject*>(PyCapsule_GetContext(self)));
    });
    if (capsule == nullptr) throw py::error_already_set();
    auto held = py::reinterpret_steal<py::object>(capsule);
    PyCapsule_SetContext(capsule, driven.inc_ref().ptr());
    auto next = py::reinterpret_steal<py::object>(PyCFunction_New(&fast_steps[0], capsule));
    auto after = py::reinterpret_steal<py::object>(PyCFunction_New(&fast_steps[1], capsule));
    if (!next || !after) throw py::error_already_set();
    return {std::move(next), std::move(after)};
}

}  // namespace

void bind_playback() {
    py::class_<PyPlayback>(py::handle(bridge::helpers()), "Playback")
        .def("interval_handler", &PyPlayback::interval_handler)
        .def("is_candle_row", [](PyPlayback& self) { return self.playback->is_candle(); })
        .def("update_market", [](PyPlayback& self) { return bridge::spawn_future(market_update(self.playback)); })
        .def_property_readonly("needs_market", [](PyPlayback& self) { return self.needs_market; })
        .def_property_readonly("no_handler", [](PyPlayback& self) { return self.no_handler; })
        .def_property_readonly("finished", [](PyPlayback& self) { return self.finished; });
}

Task<base::Outcome<base::Unit>> PythonHandler::play(std::shared_ptr<kr::BacktestPlayback> playback) {
    auto where = locals();
    if (!where) co_return co_await playback->play_natively(*this);
    CancelOnExit cancel_on_exit{playback};

    std::optional<base::async::oneshot::Receiver<bridge::PyOutcome>> pending;
    std::optional<std::string> early;
    const double limit = std::chrono::duration<double>(playback->hook_limit()).count();
    const bool entered = bridge::with_python([&] {
        try {
            auto [report, receiver] = bridge::task_reporter();
            py::object sentinel = py::module_::import("builtins").attr("object");
            py::object driven = py::cast(PyPlayback{playback, shared_from_this(), sentinel(), sentinel(), sentinel(), {}});
            auto [next, after] = step_functions(driven);
            py::object log_error = py::cpp_function([](const std::string& message) {
                KV_ERROR(utils::kLogTarget, "{}", message);
            });
            py::object warn_late = py::cpp_function([] { KV_WARN("korvane::runtime", "datasource interval callback timed out!"); });
            py::dict options;
            options["context"] = where->context.get();
            where->loop.get().attr("call_soon_threadsafe")(
                bridge::helpers().attr("start_drive"), driven, next, after, report, limit, log_error, warn_late,
                prefix_of(Hook::update_ringbuffer), prefix_of(Hook::on_candle_closed),
                prefix_of(Hook::on_datasource_interval), **options);
            pending.emplace(std::move(receiver));
        } catch (py::error_already_set& error) {
            early = bridge::exception_text(error.value());
        }
    });
    if (!entered) co_return base::fail(base::Error("The Python interpreter is shutting down"));
    if (early) co_return base::fail(base::Error(std::move(*early)));

    auto outcome = co_await pending->recv();
    if (!outcome) co_return base::fail(base::Error("The event loop dropped the backtest replay"));
    std::optional<std::string> failure;
    (void)bridge::with_python([&] {
        if (outcome->exception) {
            py::object exception = outcome->exception.get();
            failure = Py_IS_TYPE(exception.ptr(), (PyTypeObject*)PyExc_Exception) ? std::string(py::str(exception))
                                                                                 : bridge::exception_text(exception);
        } else if (py::object result = outcome->result.get(); !result.is_none()) {
            failure = result.cast<std::string>();
        }
    });
    if (failure) co_return base::fail(base::Error(std::move(*failure)));
    co_return base::Unit{};
}

}  // namespace korvane::bindings::python::runtime
