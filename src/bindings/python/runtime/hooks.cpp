#include "bindings/python/runtime/hooks.hpp"

#include <chrono>

#include "base/log.hpp"
#include "bindings/python/model.hpp"
#include "bindings/python/runtime/classes.hpp"
#include "bindings/python/runtime/records.hpp"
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

}  // namespace

PythonHandler::PythonHandler(const models::RuntimeConfig& config, py::handle strategy) {
    for (auto& bound : hooks_) bound = Bound{config, bridge::PyRef(strategy)};
}

void PythonHandler::use_locals(bridge::TaskLocals locals) {
    std::lock_guard lock(locals_mutex_);
    locals_ = std::move(locals);
}

std::optional<bridge::TaskLocals> PythonHandler::locals() const {
    std::lock_guard lock(locals_mutex_);
    return locals_;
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
        Hook::on_trade, [trade](py::object trader) { return py::make_tuple(trader, model(to_model(trade))); },
        std::move(strategy));
}

Task<kr::HookResult> PythonHandler::on_market_update(kr::StrategyHandle strategy, strategy::ValueWithTime first,
                                                     strategy::ValueWithTime second) {
    return call(
        Hook::on_market_update,
        [first, second](py::object trader) {
            return py::make_tuple(trader, model(to_model(first)), model(to_model(second)));
        },
        std::move(strategy));
}

Task<kr::HookResult> PythonHandler::on_active_order_interval(kr::StrategyHandle strategy,
                                                             std::vector<trader::ActiveOrder> orders) {
    return call(
        Hook::on_active_order_interval,
        [orders = std::move(orders)](py::object trader) {
            py::list list;
            for (const auto& order : orders) list.append(model(to_model(order)));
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

/// The replay as the driver on the loop sees it.
struct PyPlayback {
    std::shared_ptr<kr::BacktestPlayback> playback;
    std::shared_ptr<const PythonHandler> handler;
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

void bind_playback() {
    py::class_<PyPlayback>(py::handle(bridge::helpers()), "Playback")
        .def("advance",
             [](PyPlayback& self) {
                 auto more = self.playback->advance();
                 if (!more) raise(PyExc_Exception, more.error().to_string());
                 return *more;
             })
        .def("is_candle", [](PyPlayback& self) { return self.playback->is_candle(); })
        .def("update_ringbuffer",
             [](PyPlayback& self) {
                 const auto& playback = *self.playback;
                 return self.handler->call_method(
                     Hook::update_ringbuffer,
                     [&](py::object) { return py::make_tuple(text(playback.key()), row_dict(playback.row())); }, nullptr);
             })
        .def("update_market_now", [](PyPlayback& self) { return self.playback->update_market_now(); })
        .def("update_market", [](PyPlayback& self) { return bridge::spawn_future(market_update(self.playback)); })
        .def("interval_handler", [](PyPlayback& self) -> py::object {
            const auto& playback = *self.playback;
            if (playback.is_candle())
                return self.handler->call_method(
                    Hook::on_candle_closed,
                    [&](py::object trader) {
                        return py::make_tuple(trader, text(playback.key()), model(models::from_domain(playback.pair())));
                    },
                    &playback.request_sender());
            return self.handler->call_method(
                Hook::on_datasource_interval,
                [&](py::object trader) { return py::make_tuple(trader, text(playback.key())); },
                &playback.request_sender());
        });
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
            py::object driven = py::cast(PyPlayback{playback, shared_from_this()});
            py::object log_error = py::cpp_function([](const std::string& message) {
                KV_ERROR(utils::kLogTarget, "{}", message);
            });
            py::object warn_late = py::cpp_function([] { KV_WARN("korvane::runtime", "datasource interval callback timed out!"); });
            py::dict options;
            options["context"] = where->context.get();
            where->loop.get().attr("call_soon_threadsafe")(
                bridge::helpers().attr("start_drive"), driven, report, limit, log_error, warn_late,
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
