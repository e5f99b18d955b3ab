// The simulated trader the benchmarks drive: one symbol, BTC/USDT on Bybit's linear market, with
// fixed instrument rules, and the thread CPU clock they time it by.
#pragma once

#include <cstdint>
#include <memory>

#include "base/async/scheduler.hpp"
#include "korvane/trader/simulated/local_trader.hpp"
#include "thread_cpu_clock.hpp"

namespace bench {

inline const zv_core::CurrencyPair kBtc{"BTC", "USDT"};
inline constexpr std::int64_t kStart = 1'700'000'000'000;

class Symbols : public korvane::trader::SymbolInfoSource {
public:
    base::async::Task<base::Outcome<SymbolInfoMap>> get_symbol_info(const zv_core::CurrencyPair& symbol) override {
        zv_core::UnifiedSymbolInfo info;
        info.symbol = symbol;
        info.quantity_precision = 3;
        info.price_precision = 2;
        co_return SymbolInfoMap{{symbol.to_exchange_symbol(zv_core::Exchange::BybitLinear), info}};
    }
};

inline korvane::runtime::BacktestStrategyParams backtest_config(double capital) {
    korvane::runtime::BacktestStrategyParams config;
    config.candle_topics = {"bybit-1m-BTC/USDT"};
    config.start_date = base::time::from_unix_millis(kStart).value();
    config.initial_capital = capital;
    config.active_order_interval = 60;
    return config;
}

inline std::unique_ptr<korvane::trader::LocalTrader> simulated_trader(
    const korvane::runtime::BacktestStrategyParams& config) {
    Symbols symbols;
    return std::move(base::async::block_on(korvane::trader::LocalTrader::create(config, symbols)).value());
}

/// Puts back what market round trips of `kBtc` change in `live`, from `saved`, a copy taken
/// before them. Assigned element-wise: the maps the trader keeps pointers into stay as they are,
/// and the vectors keep their room, so that no batch pays for copying a long history into a new
/// buffer (a growing history pays that once per doubling).
inline void put_back_round_trips(korvane::trader::TraderState& live, const korvane::trader::TraderState& saved) {
    live.trades.at(kBtc) = saved.trades.at(kBtc);
    live.net_position_cache.at(kBtc) = saved.net_position_cache.at(kBtc);
    live.available_balances = saved.available_balances;
}

}  // namespace bench
