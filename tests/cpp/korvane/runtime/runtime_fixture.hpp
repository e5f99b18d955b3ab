#pragma once
// Shared pieces of the runtime tests: running a task with a hang guard and a scripted strategy
// handler.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "base/async/scheduler.hpp"
#include "base/async/time.hpp"
#include "base/log.hpp"
#include "korvane/runtime/runtime.hpp"
#include "korvane/runtime/strategy_requests.hpp"
#include "korvane/strategy/strategy.hpp"

namespace korvane::runtime::testing {

using namespace std::chrono_literals;

/// Runs `task` on the global scheduler; a task that hangs fails the test instead.
template <class T>
T run(base::async::Task<T> task, base::async::Duration guard = 30s) {
    auto done = base::async::block_on(base::async::timeout(guard, std::move(task)));
    if (!done) throw std::runtime_error("the task did not finish in time");
    if constexpr (!std::is_void_v<T>) return std::move(*done);
}

/// A backtest of `candle_topics` from `start_ms` to `end_ms`, with 10,000 of capital.
inline BacktestStrategyParams backtest_window(std::int64_t start_ms, std::int64_t end_ms,
                                              std::vector<std::string> candle_topics, std::uint16_t data_count) {
    BacktestStrategyParams params;
    params.candle_topics = std::move(candle_topics);
    params.start_date = base::time::from_unix_millis(start_ms).value();
    params.end_date = base::time::from_unix_millis(end_ms).value();
    params.initial_capital = 10'000;
    params.data_count = data_count;
    params.active_order_interval = 1;
    params.api_key = "test-key";
    params.api_secret = "test-secret";
    return params;
}

/// A live feed that yields `items` (nothing: a reconnection), then waits for good.
class ScriptedFeed final : public LiveFeed {
public:
    explicit ScriptedFeed(std::deque<std::optional<TopicMessage>> items) : items_(std::move(items)) {}
    base::async::Task<std::optional<TopicMessage>> next() override {
        if (items_.empty()) co_await base::async::sleep(std::chrono::hours(1));
        auto item = std::move(items_.front());
        items_.pop_front();
        co_return item;
    }

private:
    std::deque<std::optional<TopicMessage>> items_;
};

/// Waits until a record containing `needle` was logged (tasks log on other threads).
inline bool eventually_logged(base::log::CaptureSink& sink, std::string_view needle) {
    for (int i = 0; i < 20'000 && !sink.contains(needle); ++i) std::this_thread::sleep_for(1ms);
    return sink.contains(needle);
}

/// A strategy handler with scripted answers: prices per symbol, a balance after an optional
/// delay, and failing or stopping operations.
class ScriptedStrategy final : public strategy::Strategy {
public:
    std::map<zv_core::CurrencyPair, double> prices;
    base::async::Duration balance_delay{};
    std::shared_ptr<std::atomic<int>> served = std::make_shared<std::atomic<int>>(0);
    bool at_once = false;  // answers_at_once(): a backtest handler's
    base::async::Duration open_delay{};    // how long open() takes
    std::optional<std::string> open_sends;  // the client id of the order open() sends, told first

    bool answers_at_once() const override { return at_once; }

    Task<base::Outcome<base::Unit>> initialize() override { co_return base::Unit{}; }
    Task<base::Outcome<base::Unit>> update_market_data(zv_core::Exchange, zv_core::CurrencyPair,
                                                       trader::CandleUpdate) override {
        ++*served;
        co_return base::fail(base::Error("update refused"));
    }
    Task<base::Outcome<base::Unit>> handle_order_update(zv_core::UnifiedOrderUpdate) override {
        ++*served;
        co_return base::Unit{};
    }
    Task<strategy::OrderOutcome> market_order(strategy::OrderParams, std::optional<double>,
                                              std::optional<double>) override {
        co_return unused();
    }
    Task<strategy::OrderOutcome> limit_order(strategy::OrderParams, std::optional<double>,
                                             std::optional<double>) override {
        co_return unused();
    }
    Task<strategy::OrderOutcome> stop_order(strategy::OrderParams) override { co_return unused(); }
    Task<strategy::OrderOutcome> open(zv_core::Exchange, zv_core::CurrencyPair, zv_core::OrderSide, double, bool,
                                      std::optional<double>, std::optional<double>, std::optional<double>) override {
        ++*served;
        if (open_sends && watcher_ && !watcher_(*open_sends))
            co_return base::fail(base::Error(strategy::StatefulTrader::kGivenUpUnsent));
        if (open_delay > base::async::Duration{}) co_await base::async::sleep(open_delay);
        co_return base::fail(base::Error("open refused"));
    }
    void watch_placements(strategy::StatefulTrader::PlacementWatcher watcher) override { watcher_ = std::move(watcher); }
    Task<strategy::OrderOutcome> order(strategy::OrderParams) override { co_return unused(); }
    Task<strategy::OrderOutcome> cancel(zv_core::Exchange, zv_core::CurrencyPair, std::string) override {
        co_return unused();
    }
    Task<base::Outcome<base::Unit>> close(zv_core::OrderSide, zv_core::Exchange, zv_core::CurrencyPair, double,
                                          bool) override {
        ++*served;
        base::stop("close stopped");
    }
    base::Outcome<double> get_current_price(zv_core::Exchange, const zv_core::CurrencyPair& symbol) override {
        ++*served;
        auto found = prices.find(symbol);
        if (found == prices.end()) return base::fail(base::Error("no price"));
        return found->second;
    }
    Task<base::Outcome<double>> get_current_available_balance(zv_core::Exchange, zv_core::CurrencyPair) override {
        co_await base::async::sleep(balance_delay);
        ++*served;
        co_return 1000.0;
    }
    Task<base::Outcome<strategy::Position>> position(zv_core::Exchange, zv_core::CurrencyPair) override {
        co_return base::fail(base::Error("unused"));
    }
    Task<base::Outcome<std::vector<strategy::Position>>> all_position(zv_core::Exchange) override {
        co_return base::fail(base::Error("unused"));
    }
    base::Outcome<strategy::Performance> performance() override { return strategy::Performance{}; }
    const strategy::StatefulTrader& trader() const override { base::stop("no trader"); }
    strategy::StatefulTrader& trader_mut() override { base::stop("no trader"); }
    std::string debug() const override { return "ScriptedStrategy"; }

private:
    static strategy::OrderOutcome unused() { return base::fail(base::Error("unused")); }
    strategy::StatefulTrader::PlacementWatcher watcher_;
};

}  // namespace korvane::runtime::testing
