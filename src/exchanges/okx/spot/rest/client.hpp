#pragma once
// The OKX spot market: its entry in the OKX REST client's market table.
#include "exchanges/okx/rest/client.hpp"

namespace zv_exchanges::okx::spot::rest {

inline constexpr okx::rest::Market market{zv_core::Exchange::OkxSpot, ApiType::Spot,
                                          "zv_exchanges::okx::spot::rest::client"};

/// The connector registry's constructor of the OkxSpot row.
okx::rest::Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs);

}  // namespace zv_exchanges::okx::spot::rest
