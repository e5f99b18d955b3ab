#pragma once
// What every Gate.io client shares: the market kinds, the endpoint channels, the host table per
// market, environment and channel, the default client ids, the shared-cache keys and the request
// URIs. Hosts are settings; the defaults are Gate.io's published hosts.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

#include "base/error.hpp"
#include "exchanges/shared/hosts.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"

namespace zv_exchanges::gateio {

/// The Gate.io market a client speaks to.
enum class ApiType : std::uint8_t { InverseContract, LinearContract, Spot, Option };

using zv_exchanges::Channel;
using zv_exchanges::to_string;

/// "inverse_contract", "linear_contract", "spot", "option".
std::string_view market_text(ApiType api_type);
/// The variant name: "InverseContract".
std::string_view debug_string(ApiType api_type);

/// "gateio-inverse_contract": the default client id of the REST clients.
std::string name(ApiType api_type);
/// "gateio-inverse_contract-websocket-private".
std::string client_id(ApiType api_type, Channel channel);

/// Gate.io's seven host names. The defaults are Gate.io's public hosts.
struct Hosts {
    std::string api = "api.gateio.ws";                        // spot REST and spot websocket
    std::string futures_rest = "fx-api.gateio.ws";
    std::string futures_rest_testnet = "fx-api-testnet.gateio.ws";
    std::string futures_ws = "fx-ws.gateio.ws";
    std::string futures_ws_testnet = "fx-ws-testnet.gateio.ws";
    std::string options_ws = "op-ws.gateio.live";
    std::string options_ws_testnet = "op-ws-testnet.gateio.live";
};

/// The hosts in use (the defaults unless replaced), and their replacement for every look-up
/// that follows.
inline constexpr auto& hosts = HostTable<Hosts>::hosts;
inline constexpr auto& set_hosts = HostTable<Hosts>::set_hosts;

inline constexpr std::string_view demo_refusal = "not implemented: Demo environment is not supported on GateIO";
inline constexpr std::string_view spot_ws_testnet_refusal =
    "not implemented: Spot websocket testnet environment is not supported on GateIO";

/// The host of a market in an environment on a channel, followed by the websocket path for the
/// websocket channels; no scheme. Demo and the spot websocket on Testnet are refused.
base::Outcome<std::string> get_host(ApiType api_type, zv_core::Environment environment, Channel channel);

/// market + "_" + host + "_" + name: where a client keeps data in the shared cache. The market
/// text (a client's default id) keeps markets that share a host apart.
base::Outcome<std::string> cache_key(std::string_view market, ApiType api_type, zv_core::Environment environment,
                                     Channel channel, std::string_view name);

using QueryParams = std::map<std::string, std::string>;

/// "https://" + host + path, then "?" and the parameters in ascending name order when
/// `with_query` is set and there are any; written unchanged (nothing escaped). A path,
/// parameter or host that cannot form a URI is refused with the query builder's text.
base::Outcome<boost::urls::url> build_request_uri(std::string_view host, std::string_view path,
                                                  const std::optional<QueryParams>& parameters, bool with_query);

}  // namespace zv_exchanges::gateio
