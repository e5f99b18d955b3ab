#pragma once
// The strategy hooks: the runtime's RuntimeHandler over the user's Python strategy object.
// Each hook calls the strategy's coroutine method of its name and awaits it on the event loop
// of the run (the loop that awaits Runtime.start or Runtime.set_param), within that caller's
// context. A backtest's replay runs on that loop as well, so no row needs a trip between threads.
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "bindings/python/bridge/bridge.hpp"
#include "bindings/python/models/records.hpp"
#include "korvane/runtime/handler.hpp"

namespace korvane::bindings::python::runtime {

namespace kr = korvane::runtime;
namespace py = pybind11;

enum class Hook {
    on_init,
    on_datasource_interval,
    on_order_update,
    on_backtest_complete,
    on_trade,
    on_market_update,
    on_active_order_interval,
    on_candle_closed,
    set_param,
    initialize_ringbuffer,
    update_ringbuffer,
};
inline constexpr std::size_t kHookCount = 11;

class PythonHandler final : public kr::RuntimeHandler, public std::enable_shared_from_this<PythonHandler> {
public:
    /// With the lock held: eleven copies of `config`, eleven references to `strategy`.
    PythonHandler(const models::RuntimeConfig& config, py::handle strategy);

    /// Where the hooks run from now on: the loop and context of the caller of start or set_param.
    void use_locals(bridge::TaskLocals locals);
    /// The run whose data the ring-buffer hooks are given: they take no trader, yet end with it
    /// (a call still on its way when it has ended is never made; one cancelled as it ends is no
    /// failure of the strategy's).
    void serve(kr::StrategyHandle run);

    Task<kr::HookResult> on_init(kr::StrategyHandle strategy) override;
    Task<kr::HookResult> on_datasource_interval(kr::StrategyHandle strategy, std::string key) override;
    Task<kr::HookResult> on_order_update(kr::StrategyHandle strategy, zv_core::UnifiedOrderUpdate update) override;
    Task<kr::HookResult> on_backtest_complete(kr::StrategyHandle strategy) override;
    Task<kr::HookResult> on_trade(kr::StrategyHandle strategy, trader::Trade trade) override;
    Task<kr::HookResult> on_market_update(kr::StrategyHandle strategy, strategy::ValueWithTime first,
                                          strategy::ValueWithTime second) override;
    Task<kr::HookResult> on_active_order_interval(kr::StrategyHandle strategy,
                                                  std::vector<trader::ActiveOrder> orders) override;
    Task<kr::HookResult> on_candle_closed(kr::StrategyHandle strategy, std::string key,
                                          zv_core::CurrencyPair pair) override;
    Task<kr::HookResult> set_param(std::string identifier, std::string value) override;
    Task<kr::HookResult> initialize_ringbuffer(std::vector<std::string> keys, std::uint16_t count,
                                               kr::DataMap data) override;
    Task<kr::HookResult> update_ringbuffer(std::string key, kr::DataRow row) override;

    Task<base::Outcome<base::Unit>> play(std::shared_ptr<kr::BacktestPlayback> playback) override;

    /// With the lock held: the strategy's method of `hook`, called with the arguments `build`
    /// makes (given a new StrategyTrader, or none for hooks without one). Raises what the lookup
    /// raises; what the call raises is told as a failure of the hook's awaitable is (its prefix,
    /// one ERROR record with the traceback) and raised with that text, complete.
    py::object call_method(Hook hook, const std::function<py::tuple(py::object trader)>& build,
                           const kr::StrategyHandle* sender) const;
    /// With the lock held: the same with the arguments ready (a hook's StrategyTrader first).
    py::object call_with(Hook hook, std::initializer_list<py::handle> arguments) const;
    /// With the lock held: a new StrategyTrader of `hook`'s configuration over `sender`.
    py::object new_trader(Hook hook, const kr::StrategyHandle& sender) const;
    /// With the lock held: what keeps the strategy's methods from being called as this run
    /// calls them (a method missing, taking other arguments, or not a coroutine function). Each
    /// fault is logged at ERROR, and a call of that hook in the run fails at once with the same
    /// text instead of calling it; the text of the first one the run cannot go on without is
    /// returned (nothing when there is none).
    std::optional<std::string> check_hooks();

    /// `hook`'s configuration, which its StrategyTrader objects share.
    const std::shared_ptr<const models::RuntimeConfig>& config_of(Hook hook) const {
        return hooks_[static_cast<std::size_t>(hook)].config;
    }

private:
    struct Bound {
        std::shared_ptr<const models::RuntimeConfig> config;
        bridge::PyRef strategy;
    };

    /// `sender`: the run the call belongs to, given to the hook as its trader unless `with_trader`
    /// is false.
    Task<kr::HookResult> call(Hook hook, std::function<py::tuple(py::object trader)> build,
                              std::optional<kr::StrategyHandle> sender, bool with_trader = true);
    std::optional<bridge::TaskLocals> locals() const;
    std::optional<kr::StrategyHandle> served_run() const;
    /// With the lock held: a callable of no argument telling whether `run` has ended, made once
    /// for the run rather than once a hook call.
    py::object ended_reader(const kr::StrategyHandle& run);

    std::array<Bound, kHookCount> hooks_;
    // Why each hook cannot be called, as the last check found; read and written with the lock held.
    std::array<std::optional<std::string>, kHookCount> unusable_;
    mutable std::mutex locals_mutex_;
    std::optional<bridge::TaskLocals> locals_;
    std::optional<kr::StrategyHandle> run_;  // under locals_mutex_
    // The last run's ended_reader and that run, unowned; read and written with the lock held.
    bridge::PyRef ended_reader_;
    std::weak_ptr<const kr::RequestSender> ended_reader_run_;
};

/// Binds the playback's Python face (called once, at module set-up).
void bind_playback();

}  // namespace korvane::bindings::python::runtime
