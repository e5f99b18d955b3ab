#pragma once
// What every OKX client shares: the market kinds, the channels, the host table (settings with
// OKX's public hosts as defaults), the default client ids, the symbol-information cache keys,
// the simulated-trading flag, the client-order-id rule and the request URIs.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

#include "base/error.hpp"
#include "exchanges/shared/hosts.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"

namespace zv_exchanges::okx {

/// The OKX market a client trades.
enum class ApiType : std::uint8_t { InverseContract, LinearContract, Spot, Option };

using zv_exchanges::Channel;
using zv_exchanges::to_string;

/// "okx-linear_contract".
std::string to_string(ApiType api_type);
/// The variant name: "LinearContract".
std::string_view debug_string(ApiType api_type);

/// OKX's host names. Demo trading shares the general REST host and is told apart by the
/// simulated-trading header; its websockets have a host of their own.
struct Hosts {
    std::string mainnet_rest = "aws.okx.com";
    std::string general_rest = "www.okx.com";
    std::string mainnet_stream = "ws.okx.com";
    std::string demo_stream = "wspap.okx.com";
};

/// The hosts in use (the defaults unless replaced), and their replacement for every look-up
/// that follows.
inline constexpr auto& hosts = HostTable<Hosts>::hosts;
inline constexpr auto& set_hosts = HostTable<Hosts>::set_hosts;

/// "not implemented: Testnet is not supported on OKX".
inline constexpr std::string_view testnet_refusal = "not implemented: Testnet is not supported on OKX";

/// Which of OKX's websocket services a stream connects to: the public or private one of its
/// channel, or the business one ("/ws/v5/business"), which alone serves the algo order channels.
enum class WsService : std::uint8_t { Standard, Business };

/// The REST host, or the stream host with ":8443" and the websocket path (and "?brokerId=9999"
/// for demo). The REST channel answers Testnet with the general host; the websocket channels
/// refuse it.
base::Outcome<std::string> get_host(ApiType api_type, zv_core::Environment environment, Channel channel,
                                    WsService service = WsService::Standard);

/// "okx-linear_contract-websocket-private".
std::string client_id(ApiType api_type, Channel channel);

/// host + "_" + market + "_" + environment + "_" + name: every market and environment keeps its
/// own entry, so one market never reads another market's instrument list.
base::Outcome<std::string> cache_key(ApiType api_type, zv_core::Environment environment, Channel channel,
                                     std::string_view name);

/// "0" for Mainnet, "1" for Demo; Testnet is refused.
base::Outcome<std::string> simulated_trading_flag(zv_core::Environment environment);

/// The lower-case JSON name: "mainnet", "testnet" or "demo".
std::string environment_name(zv_core::Environment environment);

inline constexpr std::string_view client_order_id_refusal =
    "ClientOrderId can only exists a combination of case-sensitive alphanumerics, all numbers, or all letters of up "
    "to 32 characters.";

/// One to 32 ASCII letters or digits.
base::Status<base::Error> validate_client_order_id(std::string_view client_order_id);

using QueryParams = std::map<std::string, std::string>;

/// "https://" + host + path, then "?" and the parameters in the map's order (written unchanged)
/// when `with_query` is set and there are any. A key or value that would end its parameter
/// early ("&", "#", or "=" in a key) or that a URI cannot hold is refused.
base::Outcome<boost::urls::url> build_request_uri(std::string_view host, std::string_view path,
                                                  const std::optional<QueryParams>& parameters, bool with_query);

}  // namespace zv_exchanges::okx
