#pragma once
// The MEXC spot REST client (paths under /api/v3/, wallet under /sapi/), signed the Binance way.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "exchanges/mexc/models.hpp"
#include "exchanges/mexc/rest_client.hpp"
#include "exchanges/mexc/spot/rest/models.hpp"
#include "exchanges/venue/spot_client.hpp"

namespace zv_exchanges::mexc::spot::rest {

inline constexpr std::string_view log_target = "zv_exchanges::mexc::spot::rest::client";

using SymbolDataMap = std::unordered_map<std::string, models::SymbolData>;

/// The placement query: the pair looked up, the quantity checked against the symbol's size and
/// market quote bounds and cut to its size step; a market buy sends its quote value as
/// "quoteOrderQty" instead of "quantity".
Result<QueryParams> order_params(const SymbolDataMap& symbols, const zv_core::OrderRequest& request);

struct Market {
    using Module = mexc::Module;
    using Response = models::SymbolInfoResult;
    using SymbolData = models::SymbolData;
    static constexpr MarketSpec spec{ApiType::Spot, zv_core::Exchange::MexcSpot, log_target, "/api/v3/exchangeInfo",
                                     zv_core::Exchange::BinanceSpot};
    static constexpr bool cancel_names_cancelled_client_id = true;
    static constexpr binance::LimitText limit_text = binance::LimitText::Plain;
    static std::vector<SymbolData>& symbols(Response& response) { return response.symbols; }
    static base::Outcome<models::SymbolInfoMap> to_unified_symbol_info(const Response& response) {
        return models::to_unified_symbol_info(response);
    }
    static Result<QueryParams> order_params(const SymbolDataMap& symbols, const zv_core::OrderRequest& request) {
        return mexc::spot::rest::order_params(symbols, request);
    }
};

using Client = venue::rest::SpotClient<Market>;
using UnifiedClient = binance::UnifiedAdapter<Client>;

/// The connector registry's constructor of the MexcSpot row.
Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs);

}  // namespace zv_exchanges::mexc::spot::rest

extern template class zv_exchanges::venue::rest::SpotClient<zv_exchanges::mexc::spot::rest::Market>;
