#pragma once
// The OKX linear market: its entry in the OKX REST client's market table.
#include "exchanges/okx/rest/client.hpp"

namespace zv_exchanges::okx::linear::rest {

inline constexpr okx::rest::Market market{zv_core::Exchange::OkxLinear, ApiType::LinearContract,
                                          "zv_exchanges::okx::linear::rest::client"};

/// The connector registry's constructor of the OkxLinear row.
okx::rest::Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs);

}  // namespace zv_exchanges::okx::linear::rest
