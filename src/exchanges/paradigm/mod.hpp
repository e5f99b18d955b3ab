#pragma once
// What the Paradigm future-spread REST client and private websocket client share: the market
// kind, the channel names, the default client ids, the host table (a setting; the defaults are
// Paradigm's public hosts), the strategy-list cache key and the error-body mapper.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "exchanges/shared/hosts.hpp"
#include "exchanges/shared/unexpected_status.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"

namespace zv_exchanges::paradigm {

enum class ApiType : std::uint8_t { FutureSpreadDashboard };
using zv_exchanges::Channel;
using zv_exchanges::to_string;

/// "FutureSpreadDashboard".
std::string debug_string(ApiType api_type);

/// "paradigm-future_spread_dashboard".
std::string client_id(ApiType api_type);
/// "paradigm-future_spread_dashboard-websocket-private".
std::string channel_client_id(ApiType api_type, Channel channel);

/// Paradigm's bare host names (no scheme, port or path).
struct Hosts {
    std::string mainnet_rest = "api.fs.chat.paradigm.co";
    std::string testnet_rest = "api.fs.testnet.paradigm.co";
    std::string mainnet_websocket = "ws.api.fs.chat.paradigm.co";
    std::string testnet_websocket = "ws.api.fs.testnet.paradigm.co";
};

/// The hosts in use (the defaults unless replaced), and their replacement for every look-up
/// that follows.
inline constexpr auto& hosts = HostTable<Hosts>::hosts;
inline constexpr auto& set_hosts = HostTable<Hosts>::set_hosts;

inline constexpr std::string_view demo_refusal = "not implemented: Demo environment is not supported on Paradigm";

/// The REST host, or the websocket host for either websocket channel; Demo is refused.
base::Outcome<std::string> host(zv_core::Environment environment, Channel channel);
/// The host, "_" and the name: "api.fs.chat.paradigm.co_strategies".
base::Outcome<std::string> cache_key(zv_core::Environment environment, Channel channel, std::string_view name);

/// Whether `text` can stand as one path segment unchanged: letters, digits, "-", ".", "_", "~".
bool path_segment_allowed(std::string_view text);

/// The error-body mapper: a 2xx answer is read by the operation. A 4xx answer holding Paradigm's
/// error object ({"code": <number>, "message": <text>}, docs.paradigm.co, "Errors": every
/// erroneous request is answered so, under HTTP 400) is Paradigm's refusal, its message and
/// code; any other answer fails naming its status (map_unexpected_status).
std::optional<zv_core::ExchangeError> map_error_body(const zv_core::client::rest::ErrorHandlerBase& handler,
                                                     const zv_core::client::rest::RestResponse& response);

using ErrorMapper = ErrorMapperOf<map_error_body>;

}  // namespace zv_exchanges::paradigm
