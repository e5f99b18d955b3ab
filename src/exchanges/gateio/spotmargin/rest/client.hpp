#pragma once
// The Gate.io spotmargin REST client: SpotClient over the SpotMargin market.
#include "exchanges/gateio/spot_client.hpp"

namespace zv_exchanges::gateio::spotmargin::rest {

inline constexpr std::string_view log_target = SpotMarginMarket::log_target;
using Client = SpotClient<SpotMarginMarket>;
using UnifiedClient = UnifiedSpotClient<SpotMarginMarket>;

/// The connector registry's constructor of the GateIoSpotMargin row.
Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs);

}  // namespace zv_exchanges::gateio::spotmargin::rest

namespace zv_exchanges::gateio {
extern template class SpotClient<SpotMarginMarket>;
}  // namespace zv_exchanges::gateio
