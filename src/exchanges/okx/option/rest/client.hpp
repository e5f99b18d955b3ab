#pragma once
// The OKX option market: its entry in the OKX REST client's market table.
#include "exchanges/okx/rest/client.hpp"

namespace zv_exchanges::okx::option::rest {

inline constexpr okx::rest::Market market{zv_core::Exchange::OkxOption, ApiType::Option,
                                          "zv_exchanges::okx::option::rest::client"};

/// The connector registry's constructor of the OkxOption row.
okx::rest::Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs);

}  // namespace zv_exchanges::okx::option::rest
