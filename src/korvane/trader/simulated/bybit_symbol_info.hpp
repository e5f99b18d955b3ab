#pragma once
// The trading rules a backtest's local trader is created from: the Bybit linear market's public
// symbol information, fetched through the connector registry without credentials.
#include <memory>
#include <span>

#include "base/async/scheduler.hpp"
#include "base/error.hpp"
#include "exchanges/registry/dispatch.hpp"
#include "korvane/trader/simulated/local_trader.hpp"

namespace korvane::trader {

class BybitLinearSymbolInfo final : public SymbolInfoSource {
public:
    /// Builds the market's REST client with keyless mainnet credentials and an in-memory cache
    /// of at most 100 entries; the client loads the symbol information as it is built. `table`
    /// is the registry's dispatch table (another one in tests).
    static base::async::Task<base::Outcome<std::unique_ptr<BybitLinearSymbolInfo>>> connect(
        std::span<const zv_exchanges::client::RestDispatchRow> table = zv_exchanges::client::rest_dispatch_table());

    base::async::Task<base::Outcome<SymbolInfoMap>> get_symbol_info(const zv_core::CurrencyPair& symbol) override;

private:
    explicit BybitLinearSymbolInfo(zv_exchanges::client::OwnedRestClient client) : client_(std::move(client)) {}
    zv_exchanges::client::OwnedRestClient client_;
};

}  // namespace korvane::trader
