#pragma once
// The vocabulary every Bybit client shares: the API families, their endpoints per environment
// and channel, the default client ids, the symbol-information cache keys and request URIs.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

#include "base/error.hpp"
#include "exchanges/shared/hosts.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"

namespace zv_exchanges::bybit {

/// The Bybit API family a client speaks.
enum class ApiType : std::uint8_t {
    AccountAsset,
    InverseContract,
    LinearContract,
    Spot,
    V3,
    LinearCopyTrade,
    V5,
    SpotV5,
    LinearV5,
    InverseV5,
    OptionV5,
};

using zv_exchanges::Channel;
using zv_exchanges::to_string;

/// "linear_v5".
std::string_view family_text(ApiType api_type);
/// The variant name: "LinearV5".
std::string debug_string(ApiType api_type);

/// "bybit-linear_v5": the default client id of the REST clients.
std::string name(ApiType api_type);
/// "bybit-linear_v5-websocket-private".
std::string client_id(ApiType api_type, Channel channel);

/// Bybit's four host names. The defaults are Bybit's public hosts.
struct Hosts {
    std::string mainnet_rest = "api.bybit.com";
    std::string testnet_rest = "api-testnet.bybit.com";
    std::string mainnet_stream = "stream.bybit.com";
    std::string testnet_stream = "stream-testnet.bybit.com";
};

/// The hosts in use (the defaults unless replaced), and their replacement for every look-up
/// that follows.
inline constexpr auto& hosts = HostTable<Hosts>::hosts;
inline constexpr auto& set_hosts = HostTable<Hosts>::set_hosts;

/// "not implemented: Demo environment is not supported on Bybit".
inline constexpr std::string_view demo_refusal = "not implemented: Demo environment is not supported on Bybit";
/// The refusal of a family and channel without an endpoint.
inline constexpr std::string_view no_endpoint = "not yet implemented";

/// The endpoint of a family in an environment on a channel: the REST host, or the stream host
/// followed by the websocket path; no scheme. Demo and families without the channel are refused.
base::Outcome<std::string> get_host(ApiType api_type, zv_core::Environment environment, Channel channel);

/// client_id + "_" + host + "_" + name: where a client keeps its symbol information.
base::Outcome<std::string> cache_key(ApiType api_type, zv_core::Environment environment, Channel channel,
                                     std::string_view name);

using QueryParams = std::map<std::string, std::string>;

/// "https://" + host + path, then "?" and the parameters in ascending name order, written
/// unchanged (nothing escaped); no "?" without parameters. A path, parameter or host that
/// cannot form a URI is refused with the query builder's text.
base::Outcome<boost::urls::url> build_uri(std::string_view base_url, std::string_view path,
                                          const std::optional<QueryParams>& parameters);

}  // namespace zv_exchanges::bybit
