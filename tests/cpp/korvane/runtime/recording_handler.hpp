#pragma once
// Strategy hooks that record their calls, with switches for the behaviours the run tests need.
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/async/time.hpp"
#include "korvane/runtime/handler.hpp"

namespace korvane::runtime::testing {

/// Sets an environment variable for the life of this object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (previous_)
            ::setenv(name_, previous_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> previous_;
};

/// True while SIGINT is handled by someone other than `ours`.
inline bool sigint_handler_is(void (*ours)(int)) {
    struct sigaction current {};
    ::sigaction(SIGINT, nullptr, &current);
    return current.sa_handler == ours;
}

class RecordingHandler final : public RuntimeHandler {
public:
    std::optional<std::string> fail_on_init;
    int fail_ringbuffer_call = -1;  // the n-th update_ringbuffer (from 0) fails
    bool hang_first_data_interval = false;
    bool refuse_trades = false;
    bool candle_hook_unusable = false;           // on_candle_closed throws HookUnusable
    bool open_on_first_candle = false;           // a market buy of 0.01 through the strategy handle
    bool price_on_data_interval = false;         // asks BTC/USDT's price at each on_datasource_interval
    void (*interrupt_replacing)(int) = nullptr;  // on the first candle: raise SIGINT once ours is replaced
    bool interrupt_on_init = false;              // on_init raises SIGINT at once, then waits for its end

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::optional<std::string> open_error() const {
        std::lock_guard lock(mutex_);
        return open_error_;
    }
    /// The price the last on_datasource_interval was answered (price_on_data_interval).
    std::optional<double> last_price() const {
        std::lock_guard lock(mutex_);
        return last_price_;
    }

    Task<HookResult> on_init(StrategyHandle) override {
        record("on_init");
        if (fail_on_init) co_return base::fail(base::Error(*fail_on_init));
        if (interrupt_on_init) {
            std::raise(SIGINT);
            co_await base::async::sleep(std::chrono::seconds(5));  // the run's stop ends it first
        }
        co_return base::Unit{};
    }
    Task<HookResult> initialize_ringbuffer(std::vector<std::string> keys, std::uint16_t count, DataMap data) override {
        std::string text = fmt::format("initialize_ringbuffer {} {}", fmt::join(keys, ","), count);
        for (const auto& key : keys) text += fmt::format(" {}={}", key, data.count(key) ? data[key].size() : 0);
        record(text);
        co_return base::Unit{};
    }
    Task<HookResult> update_ringbuffer(std::string key, DataRow row) override {
        const int call = ringbuffer_calls_++;
        record(fmt::format("update_ringbuffer {} {}", key, row.find("end_time") ? *row.find("end_time") : ""));
        if (call == fail_ringbuffer_call) co_return base::fail(base::Error("ring buffer refused"));
        co_return base::Unit{};
    }
    Task<HookResult> on_candle_closed(StrategyHandle strategy, std::string key, zv_core::CurrencyPair pair) override {
        record(fmt::format("on_candle_closed {} {}", key, pair.to_string()));
        if (candle_hook_unusable) throw HookUnusable("on_candle_closed cannot be awaited");
        if (candles_++ > 0) co_return base::Unit{};
        if (open_on_first_candle) {
            StrategyRequest open = request::Open{new_request_id(),
                                                 zv_core::OrderSide::Buy,
                                                 0.01,
                                                 {},
                                                 {},
                                                 {},
                                                 pair,
                                                 zv_core::Exchange::BybitLinear,
                                                 false};
            auto pending = strategy->send(std::move(open));
            auto placed = take_answer<response::Open>(co_await std::move(pending));
            std::lock_guard lock(mutex_);
            if (!placed) open_error_ = placed.error().message();
        }
        if (interrupt_replacing) {
            while (sigint_handler_is(interrupt_replacing)) co_await base::async::sleep(std::chrono::milliseconds(1));
            std::raise(SIGINT);
            co_await base::async::sleep(std::chrono::hours(1));
        }
        co_return base::Unit{};
    }
    Task<HookResult> on_datasource_interval(StrategyHandle strategy, std::string key) override {
        record("on_datasource_interval " + key);
        if (price_on_data_interval) {
            StrategyRequest ask = request::GetCurrentPrice{new_request_id(), zv_core::Exchange::BybitLinear,
                                                           zv_core::CurrencyPair("BTC", "USDT")};
            auto pending = strategy->send(std::move(ask));
            auto price = take_answer<response::GetCurrentPrice>(co_await std::move(pending));
            std::lock_guard lock(mutex_);
            last_price_ = price ? std::optional<double>(*price) : std::nullopt;
        }
        if (hang_first_data_interval && data_intervals_++ == 0) co_await base::async::sleep(std::chrono::hours(1));
        co_return base::Unit{};
    }
    Task<HookResult> on_backtest_complete(StrategyHandle) override {
        record("on_backtest_complete");
        co_return base::Unit{};
    }
    Task<HookResult> on_order_update(StrategyHandle, zv_core::UnifiedOrderUpdate) override {
        ++order_updates;
        co_return base::Unit{};
    }
    Task<HookResult> on_trade(StrategyHandle, trader::Trade) override {
        ++trades;
        if (refuse_trades) co_return base::fail(base::Error("trade refused"));
        co_return base::Unit{};
    }
    Task<HookResult> on_active_order_interval(StrategyHandle, std::vector<trader::ActiveOrder>) override {
        ++active_order_lists;
        co_return base::Unit{};
    }
    Task<HookResult> on_market_update(StrategyHandle, strategy::ValueWithTime, strategy::ValueWithTime) override {
        record("on_market_update");
        co_return base::Unit{};
    }
    Task<HookResult> set_param(std::string identifier, std::string value) override {
        record("set_param " + identifier + "=" + value);
        co_return base::fail(base::Error("set_param refused"));
    }

    std::atomic<int> order_updates{0};
    std::atomic<int> trades{0};
    std::atomic<int> active_order_lists{0};

private:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::optional<std::string> open_error_;
    std::optional<double> last_price_;
    int ringbuffer_calls_ = 0;
    int candles_ = 0;
    int data_intervals_ = 0;
};

}  // namespace korvane::runtime::testing
