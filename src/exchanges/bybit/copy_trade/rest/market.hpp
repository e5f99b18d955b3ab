#pragma once
// The copy-trading market's traits for the shared client core: the v3 family, its symbol list
// and its own envelope and records.
#include <cstdint>
#include <string>
#include <string_view>

#include "exchanges/bybit/copy_trade/rest/models.hpp"
#include "exchanges/bybit/error.hpp"
#include "exchanges/bybit/mod.hpp"
#include "exchanges/bybit/rest/error.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"

namespace zv_exchanges::bybit::copy_trade::rest {

struct CopyTradeMarket {
    using ErrorMapper = bybit::ErrorMapper;
    using Instruments = models::GetFuturesSymbolResult;
    using Instrument = models::GetFuturesSymbolData;
    template <class R>
    using Envelope = models::Response<R>;
    static constexpr bool v5 = false;
    static constexpr ApiType api_type = ApiType::V3;
    static constexpr zv_core::Exchange exchange = zv_core::Exchange::BybitCopyTrade;
    static constexpr std::string_view log_target = "zv_exchanges::bybit::copy_trade::rest::client";
    static constexpr std::uint64_t recv_window = 15000;
    static constexpr bool pages_instruments = false;
    static constexpr std::string_view instruments_path = "/contract/v3/public/copytrading/symbol/list";

    static std::string instrument_key(const Instrument& instrument) { return instrument.symbol; }
    static base::Outcome<models::SymbolInfoMap> to_unified(const Instruments& instruments) {
        return models::to_unified_symbol_info(instruments);
    }
    static bybit::rest::Result<std::string> symbol_of(const zv_core::CurrencyPair& pair,
                                                      const std::optional<zv_core::ExtraParams>&) {
        return pair.join(std::nullopt);
    }
};

}  // namespace zv_exchanges::bybit::copy_trade::rest
