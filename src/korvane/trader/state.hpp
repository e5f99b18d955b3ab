#pragma once
// The account and market state of a trader; the simulated and the exchange trader keep the
// same record.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "base/time.hpp"
#include "korvane/trader/active_order.hpp"
#include "korvane/trader/decimal_math.hpp"
#include "korvane/trader/market.hpp"
#include "korvane/trader/trade.hpp"
#include "zv_core/domain/exchanges/currency_pair.hpp"
#include "zv_core/domain/exchanges/orders.hpp"
#include "zv_core/domain/exchanges/symbol_info.hpp"

namespace korvane::trader {

/// The available balance from a point in time on.
struct BalanceRecord {
    double value = 0.0;
    base::time::UtcDateTime time;

    std::string debug() const;
    bool operator==(const BalanceRecord&) const = default;
};

/// The entry of `symbol` in a map keyed by currency pair, or end(). Most backtests trade one
/// symbol, whose entry one equality test finds.
/// a == b, inline: currency codes are a few characters, shorter than a library compare's call.
inline bool same_pair(const zv_core::CurrencyPair& a, const zv_core::CurrencyPair& b) {
    auto same = [](const std::string& x, const std::string& y) {
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (x[i] != y[i]) return false;
        return true;
    };
    return &a == &b || (same(a.base, b.base) && same(a.quote, b.quote));
}

template <class Map>
auto find_symbol(Map& map, const zv_core::CurrencyPair& symbol) {
    if (map.size() == 1) return same_pair(map.begin()->first, symbol) ? map.begin() : map.end();
    return map.find(symbol);
}

struct TraderState {
    boost::uuids::uuid bot_id{};  // source of generated client order ids
    std::optional<double> initial_capital;
    std::map<zv_core::CurrencyPair, zv_core::UnifiedSymbolInfo> symbol_info;
    std::vector<zv_core::CurrencyPair> symbols;  // distinct, in topic order
    std::vector<BalanceRecord> available_balances;  // the last one is the current balance
    std::map<zv_core::CurrencyPair, std::vector<Trade>> trades;  // each symbol's history
    std::map<zv_core::CurrencyPair, MarketData> market;
    SharedActiveOrders active_orders = std::make_shared<ActiveOrderSet>();
    std::vector<zv_core::OrderRequest> tp_sl_orders;  // kept for the exchange trader's shape; unused here

    /// The current available balance; stops when the list is empty (creation always fills it).
    double& current_balance(const char* empty_message);
    /// The net open position of `symbol`'s `history` (its entry in `trades`), as
    /// condense_trades gives it, computed incrementally as the history grows.
    std::optional<Trade> net_position(const zv_core::CurrencyPair& symbol, const std::vector<Trade>& history) const {
        return cache_of(symbol).net(history);
    }
    /// What that net position cost (NetPositionCache::cost_basis).
    std::optional<base::Decimal> net_cost(const zv_core::CurrencyPair& symbol, const std::vector<Trade>& history) const {
        return cache_of(symbol).cost_basis(history);
    }
    mutable std::map<zv_core::CurrencyPair, NetPositionCache> net_position_cache;  // not part of the record's value
    detail::ShortestDecimal balance_decimal;  // of the current balance; not part of the record's value

    NetPositionCache& cache_of(const zv_core::CurrencyPair& symbol) const {
        if (auto found = find_symbol(net_position_cache, symbol); found != net_position_cache.end()) return found->second;
        return net_position_cache[symbol];
    }

    std::string debug() const;
};

}  // namespace korvane::trader
