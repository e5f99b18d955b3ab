#pragma once
// The OKX inverse market: its entry in the OKX REST client's market table.
#include "exchanges/okx/rest/client.hpp"

namespace zv_exchanges::okx::inverse::rest {

inline constexpr okx::rest::Market market{zv_core::Exchange::OkxInverse, ApiType::InverseContract,
                                          "zv_exchanges::okx::inverse::rest::client"};

/// The connector registry's constructor of the OkxInverse row.
okx::rest::Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs);

}  // namespace zv_exchanges::okx::inverse::rest
