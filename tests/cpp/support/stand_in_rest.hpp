#pragma once
// A market's REST client for tests of what sits above the connectors (the traders, the runtime):
// it names itself and its market and gives symbol information keyed as that market spells
// symbols. A test's stand-in derives from it and answers what its test asks beyond that.
#include <optional>
#include <utility>

#include "exchanges/connector/client.hpp"

namespace korvane_test {

/// The filters of a BTC/USDT-like market: quantities in steps of 0.001 from 0.001 to 100,
/// prices in steps of 0.1.
inline zv_core::UnifiedSymbolInfo btc_like_filters() {
    zv_core::UnifiedSymbolInfo info;
    info.quantity_precision = 3;
    info.price_precision = 1;
    info.tick_size = 0.1;
    info.min_qty = 0.001;
    info.max_qty = 100;
    return info;
}

class StandInRest : public zv_exchanges::client::UnifiedRestClient {
public:
    /// Of `exchange`, each symbol's information `filters` (their symbol and exchange set).
    explicit StandInRest(zv_core::Exchange exchange, zv_core::UnifiedSymbolInfo filters = {})
        : exchange_(exchange), filters_(std::move(filters)) {}
    base::async::Task<std::string> base_url() const override { co_return "https://127.0.0.1"; }
    std::string client_id() const override { return "stand-in"; }
    zv_core::Exchange exchange() const override { return exchange_; }
    std::string debug() const override { return "StandInRest"; }
    base::async::Task<zv_exchanges::client::RestResult<zv_exchanges::client::SymbolInfoMap>> get_symbol_info(
        std::optional<zv_core::CurrencyPair> symbol, zv_exchanges::client::OptionalExtraParams) const override {
        zv_core::UnifiedSymbolInfo info = filters_;
        info.symbol = *symbol;
        info.exchange = exchange_;
        co_return zv_exchanges::client::SymbolInfoMap{{symbol->to_exchange_symbol(exchange_), info}};
    }

protected:
    const zv_core::Exchange exchange_;

private:
    const zv_core::UnifiedSymbolInfo filters_;
};

}  // namespace korvane_test
