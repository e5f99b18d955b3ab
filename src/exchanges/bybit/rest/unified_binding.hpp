#pragma once
// UnifiedBinding: any Bybit REST client behind the unified REST interface (the shared adapter).
// Every Bybit client has every operation: those a market does not offer are the client's own
// refusals, so they pass through like any other answer.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exchanges/bybit/rest/market_core.hpp"
#include "exchanges/connector/client.hpp"
#include "exchanges/connector/models.hpp"
#include "exchanges/shared/unified_adapter.hpp"

namespace zv_exchanges::bybit::rest {

template <class Client>
using UnifiedBinding = UnifiedAdapter<Client>;

/// The connector registry's constructor of a client's REST row: the client built with the
/// credentials, the environment and the cache, no client id and no receive window.
template <class Client>
Task<client::RestClientOutcome> build_unified(client::RestClientInputs inputs) {
    zv_core::client::rest::RestClientOptions options = std::move(inputs.options);  // named: see RestClientOptions
    auto built = co_await Client::create(std::move(inputs.api_key), std::move(inputs.api_secret), inputs.environment,
                                         std::nullopt, std::nullopt, std::move(inputs.cache), std::move(options));
    if (!built) co_return base::fail(std::move(built).error());
    co_return client::OwnedRestClient(std::make_unique<UnifiedBinding<Client>>(std::move(*built)));
}

}  // namespace zv_exchanges::bybit::rest
