#pragma once
// The Bitmart futures REST clients, linear (USDT-margined) and inverse (coin-margined): one
// client over a market record. Binance's USD-M paths (/fapi/) on the Bitmart REST host, signed
// the Binance way, with Bitmart's own contract details.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "exchanges/bitmart/futures/rest/models.hpp"
#include "exchanges/bitmart/models.hpp"
#include "exchanges/bitmart/rest_client.hpp"
#include "exchanges/venue/futures_client.hpp"

namespace zv_exchanges::bitmart::futures::rest {

/// What tells the two futures markets apart.
struct LinearMarket {
    static constexpr ApiType api_type = ApiType::LinearContract;
    static constexpr zv_core::Exchange exchange = zv_core::Exchange::BitmartLinear;
    static constexpr std::string_view log_target = "zv_exchanges::bitmart::linear::rest::client";
    static constexpr models::QuantityBounds bounds = models::QuantityBounds::ContractSize;
};
struct InverseMarket {
    static constexpr ApiType api_type = ApiType::InverseContract;
    static constexpr zv_core::Exchange exchange = zv_core::Exchange::BitmartInverse;
    static constexpr std::string_view log_target = "zv_exchanges::bitmart::inverse::rest::client";
    static constexpr models::QuantityBounds bounds = models::QuantityBounds::Volume;
};

using SymbolDataMap = std::unordered_map<std::string, models::SymbolInfoResult>;

/// The placement query of a futures market:
///   "symbol" = base + quote, "side" "Buy"/"Sell", "type" the order type's name;
///   "positionSide" "BOTH" (one-way, with "reduceOnly" "true" for a reduce-only order) or, in
///   hedge mode, "LONG"/"SHORT" for the position the order opens or reduces;
///   "quantity"; "price" for Limit and StopLimit; "timeInForce" for Limit ("PostOnly" when
///   post-only); "stopPrice" = the trigger of a stop type;
///   seven extra parameters passed through ("stopPrice" among them wins over the trigger).
/// LimitMaker and the block-trade types are refused, and so is an amount that is not finite.
Result<QueryParams> order_params(const zv_core::OrderRequest& request, zv_core::Exchange exchange);

template <class Market>
class Client : public venue::rest::FuturesClient<ClientCore, models::SymbolInfoResult> {
    using Base = venue::rest::FuturesClient<ClientCore, models::SymbolInfoResult>;

public:
    static Task<BuildResult<Client>> create(ClientInputs inputs);
    Client(Client&&) noexcept = default;

    // unified_symbol_info() is keyed by Bitmart's contract symbol, BTCUSDT / BTCUSD.

    Task<Result<zv_core::UnifiedOrder<models::CreateOrderResult>>> place_order(zv_core::OrderRequest request) const;
    Task<Result<std::vector<zv_core::UnifiedPosition>>> get_open_positions(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;

private:
    Client(ClientCore core, SymbolDataMap symbol_info, models::SymbolInfoMap unified)
        : Base(std::move(core), std::move(symbol_info), std::move(unified), cancel_all_done) {}
};

extern template class Client<LinearMarket>;
extern template class Client<InverseMarket>;

}  // namespace zv_exchanges::bitmart::futures::rest

namespace zv_exchanges::bitmart::linear::rest {
using Client = futures::rest::Client<futures::rest::LinearMarket>;
using UnifiedClient = binance::UnifiedAdapter<Client>;
/// The connector registry's constructor of the BitmartLinear row.
Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs);
}  // namespace zv_exchanges::bitmart::linear::rest

namespace zv_exchanges::bitmart::inverse::rest {
using Client = futures::rest::Client<futures::rest::InverseMarket>;
using UnifiedClient = binance::UnifiedAdapter<Client>;
/// The connector registry's constructor of the BitmartInverse row.
Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs);
}  // namespace zv_exchanges::bitmart::inverse::rest
