#pragma once
// The connector registry: the two dispatches that turn one set of credentials into a working
// connector of its market, over a table with one row per exchange value. It includes every
// venue; no venue includes it.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "exchanges/connector/client.hpp"
#include "zv_core/domain/exchanges/credentials.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"
#include "zv_core/domain/exchanges/private_ws_error.hpp"

namespace zv_exchanges::client {

/// "This exchange is has no support yet".
inline constexpr std::string_view no_support_text = "This exchange is has no support yet";
/// "Spot market does not support position listener".
inline constexpr std::string_view spot_no_position_listener_text = "Spot market does not support position listener";

// ---- REST client dispatch ------------------------------------------------------------------------

using RestClientFactory = Task<RestClientOutcome> (*)(RestClientInputs);

struct RestDispatchRow {
    zv_core::Exchange exchange;
    RestClientFactory build;
};

/// One row per exchange value, in declaration order.
std::span<const RestDispatchRow, zv_core::exchange_count> rest_dispatch_table();

/// Builds the REST client of the credentials' market (it loads its symbol information as it is
/// built) behind the unified interface. A constructor's error comes back unchanged, the
/// exchange's error included.
Task<RestClientOutcome> get_unified_symbol_info(zv_core::ExchangeCredentials credentials,
                                                             SharedCache cache);
/// The same with the REST client's settings (RestClientInputs::options), which every market's
/// client reads alike.
Task<RestClientOutcome> get_unified_symbol_info(zv_core::ExchangeCredentials credentials, SharedCache cache,
                                                zv_core::client::rest::RestClientOptions options);
/// The same over another table (tests).
Task<RestClientOutcome> dispatch_rest_client(std::span<const RestDispatchRow> table,
                                                          zv_core::ExchangeCredentials credentials,
                                                          SharedCache cache);
Task<RestClientOutcome> dispatch_rest_client(std::span<const RestDispatchRow> table,
                                                          zv_core::ExchangeCredentials credentials,
                                                          SharedCache cache, zv_core::client::rest::RestClientOptions options);

// ---- private position-stream dispatch -------------------------------------------------------------

using PositionListenerFactory = Task<base::Result<OwnedPositionListener, zv_core::PrivateWsError>> (*)(
    PositionStreamInputs);

struct PositionDispatchRow {
    zv_core::Exchange exchange;
    PositionListenerFactory build;
};

std::span<const PositionDispatchRow, zv_core::exchange_count> position_dispatch_table();

/// Builds and connects the private websocket client of the credentials' market. Spot markets
/// and markets without a stream are refused with an Unknown error before anything is sent.
Task<base::Result<OwnedPositionListener, zv_core::PrivateWsError>> subscribe_unified_positions(
    zv_core::ExchangeCredentials credentials, std::optional<std::string> client_id,
    ExchangeClientSettings settings, ReconnectConfig reconnect, std::optional<HeartbeatSettings> heartbeat,
    SharedCache cache);
/// The same over another table (tests).
Task<base::Result<OwnedPositionListener, zv_core::PrivateWsError>> dispatch_position_listener(
    std::span<const PositionDispatchRow> table, zv_core::ExchangeCredentials credentials,
    std::optional<std::string> client_id, ExchangeClientSettings settings, ReconnectConfig reconnect,
    std::optional<HeartbeatSettings> heartbeat, SharedCache cache);

}  // namespace zv_exchanges::client
