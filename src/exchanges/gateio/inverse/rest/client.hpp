#pragma once
// The Gate.io inverse futures REST client: FuturesClient over the inverse market.
#include "exchanges/gateio/futures_client.hpp"

namespace zv_exchanges::gateio::inverse::rest {

inline constexpr std::string_view log_target = InverseMarket::log_target;
using Client = FuturesClient<InverseMarket>;
using UnifiedClient = UnifiedFuturesClient<InverseMarket>;

/// The connector registry's constructor of the GateIoInverse row.
Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs);

}  // namespace zv_exchanges::gateio::inverse::rest

namespace zv_exchanges::gateio {
extern template class FuturesClient<InverseMarket>;
}  // namespace zv_exchanges::gateio
