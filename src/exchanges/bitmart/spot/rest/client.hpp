#pragma once
// The Bitmart spot REST client: Binance's spot paths (/api/v3/, wallet under /sapi/) on the
// Bitmart REST host, signed the Binance way, with Bitmart's own symbol details.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "exchanges/bitmart/models.hpp"
#include "exchanges/bitmart/rest_client.hpp"
#include "exchanges/bitmart/spot/rest/models.hpp"
#include "exchanges/venue/spot_client.hpp"

namespace zv_exchanges::bitmart::spot::rest {

inline constexpr std::string_view log_target = "zv_exchanges::bitmart::spot::rest::client";

using SymbolDataMap = std::unordered_map<std::string, models::SymbolInfoResult>;

/// The placement query: "symbol" = base + quote (BTCUSDT), "side" "Buy"/"Sell", "type" the order
/// type's name, "quantity"; a limit order adds "price" and "timeInForce"; seven extra parameters
/// pass through. Nothing is checked against the symbol list; an amount that is not finite is
/// refused.
Result<QueryParams> order_params(const zv_core::OrderRequest& request);

/// Bitmart's own symbol details; the unified information is keyed by Bitmart's spot symbol
/// text, BTC_USDT.
struct Market {
    using Module = bitmart::Module;
    using Response = models::Response;
    using SymbolData = models::SymbolInfoResult;
    static constexpr MarketSpec spec{ApiType::Spot, zv_core::Exchange::BitmartSpot, log_target,
                                     "/spot/v1/symbols/details"};
    static constexpr bool cancel_names_cancelled_client_id = true;
    static constexpr binance::LimitText limit_text = binance::LimitText::Quoted;
    static constexpr cancel_all_outcome::DoneAnswer cancel_all_done = bitmart::cancel_all_done;
    static std::vector<SymbolData>& symbols(Response& response) { return response.data.symbols; }
    static base::Outcome<models::SymbolInfoMap> to_unified_symbol_info(const Response& response) {
        return models::to_unified_symbol_info(response);
    }
    static Result<QueryParams> order_params(const SymbolDataMap&, const zv_core::OrderRequest& request) {
        return bitmart::spot::rest::order_params(request);
    }
};

using Client = venue::rest::SpotClient<Market>;
using UnifiedClient = binance::UnifiedAdapter<Client>;

/// The connector registry's constructor of the BitmartSpot row.
Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs);

}  // namespace zv_exchanges::bitmart::spot::rest

extern template class zv_exchanges::venue::rest::SpotClient<zv_exchanges::bitmart::spot::rest::Market>;
