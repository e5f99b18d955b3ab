#pragma once
// The strategy's hooks as the runtime calls them. The Python layer implements them over the
// user's strategy object; each call yields success or an error carrying the handler's text.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/scheduler.hpp"
#include "base/error.hpp"
#include "korvane/datasource/client.hpp"
#include "korvane/runtime/playback.hpp"
#include "korvane/runtime/strategy_requests.hpp"
#include "korvane/strategy/strategy.hpp"
#include "korvane/trader/active_order.hpp"
#include "korvane/trader/trade.hpp"

namespace korvane::runtime {

using HookResult = base::Outcome<base::Unit>;

/// Thrown by a hook whose call cannot be awaited at all (a strategy mistake, not a failure of
/// the call): it ends the run with its text even where the hook's failures are passed over.
struct HookUnusable : std::runtime_error {
    using std::runtime_error::runtime_error;
};
using datasource::DataMap;
using datasource::DataRow;

class RuntimeHandler {
public:
    template <class T>
    using Task = base::async::Task<T>;

    virtual ~RuntimeHandler() = default;

    virtual Task<HookResult> on_init(StrategyHandle strategy) = 0;
    virtual Task<HookResult> on_datasource_interval(StrategyHandle strategy, std::string key) = 0;
    virtual Task<HookResult> on_order_update(StrategyHandle strategy, zv_core::UnifiedOrderUpdate update) = 0;
    virtual Task<HookResult> on_backtest_complete(StrategyHandle strategy) = 0;
    virtual Task<HookResult> on_trade(StrategyHandle strategy, trader::Trade trade) = 0;
    /// Never called by the runtime; kept so every handler of the strategy has its hook.
    virtual Task<HookResult> on_market_update(StrategyHandle strategy, strategy::ValueWithTime first,
                                              strategy::ValueWithTime second) = 0;
    virtual Task<HookResult> on_active_order_interval(StrategyHandle strategy,
                                                      std::vector<trader::ActiveOrder> orders) = 0;
    virtual Task<HookResult> on_candle_closed(StrategyHandle strategy, std::string key, zv_core::CurrencyPair pair) = 0;
    virtual Task<HookResult> set_param(std::string identifier, std::string value) = 0;
    virtual Task<HookResult> initialize_ringbuffer(std::vector<std::string> keys, std::uint16_t count,
                                                   DataMap data) = 0;
    virtual Task<HookResult> update_ringbuffer(std::string key, DataRow row) = 0;

    /// Replays a backtest's rows through the hooks; a handler may drive the replay where its
    /// hooks run. The replay's failure (update_ringbuffer's, a malformed key) ends the run.
    virtual Task<base::Outcome<base::Unit>> play(std::shared_ptr<BacktestPlayback> playback) {
        co_return co_await playback->play_natively(*this);
    }
};

}  // namespace korvane::runtime
