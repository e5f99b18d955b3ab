#pragma once
// The Gate.io spot REST client: SpotClient over the Spot market.
#include "exchanges/gateio/spot_client.hpp"

namespace zv_exchanges::gateio::spot::rest {

inline constexpr std::string_view log_target = SpotMarket::log_target;
using Client = SpotClient<SpotMarket>;
using UnifiedClient = UnifiedSpotClient<SpotMarket>;

/// The connector registry's constructor of the GateIoSpot row.
Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs);

}  // namespace zv_exchanges::gateio::spot::rest

namespace zv_exchanges::gateio {
extern template class SpotClient<SpotMarket>;
}  // namespace zv_exchanges::gateio
