#pragma once
// The Gate.io linear futures REST client: FuturesClient over the linear market.
#include "exchanges/gateio/futures_client.hpp"

namespace zv_exchanges::gateio::linear::rest {

inline constexpr std::string_view log_target = LinearMarket::log_target;
using Client = FuturesClient<LinearMarket>;
using UnifiedClient = UnifiedFuturesClient<LinearMarket>;

/// The connector registry's constructor of the GateIoLinear row.
Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs);

}  // namespace zv_exchanges::gateio::linear::rest

namespace zv_exchanges::gateio {
extern template class FuturesClient<LinearMarket>;
}  // namespace zv_exchanges::gateio
