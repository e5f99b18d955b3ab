#pragma once
// What every KuCoin connector shares: the product lines and channels with their texts, the
// host table (settings, KuCoin's published hosts by default), client ids, symbol-information
// cache keys and request URLs.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

#include "base/error.hpp"
#include "exchanges/shared/hosts.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"

namespace zv_exchanges::kucoin {

/// The KuCoin product line a client talks to.
enum class ApiType : std::uint8_t { InverseContract, LinearContract, Spot };

using zv_exchanges::Channel;
using zv_exchanges::to_string;

/// "inverse_contract", "linear_contract" or "spot".
std::string_view to_string(ApiType api_type);

/// "kucoin-linear_contract": the default id of a REST client.
std::string client_id(ApiType api_type);
/// "kucoin-linear_contract-websocket-private".
std::string ws_client_id(ApiType api_type, Channel channel);

/// KuCoin's five host names, bare (no scheme, port or path). Testnet and Demo use the sandbox
/// hosts.
struct Hosts {
    std::string futures = "api-futures.kucoin.com";
    std::string futures_sandbox = "api-sandbox-futures.kucoin.com";
    std::string main = "api.kucoin.com";
    std::string spot = "openapi-v2.kucoin.com";
    std::string spot_sandbox = "openapi-sandbox.kucoin.com";
};

/// The hosts in use (the defaults unless replaced), and their replacement for every look-up
/// that follows.
inline constexpr auto& hosts = HostTable<Hosts>::hosts;
inline constexpr auto& set_hosts = HostTable<Hosts>::set_hosts;

/// The host of a product line in an environment on a channel.
std::string host(ApiType api_type, zv_core::Environment environment, Channel channel);

/// The product line of a KuCoin market (spot margin trades on the spot API).
ApiType api_type_of(zv_core::Exchange market);

/// Where a market keeps its unified symbol information: the market's own id ("kucoin-spot",
/// "kucoin-spot_margin", ...), "_", its REST host and "_" + name. Markets sharing a host convert
/// contracts their own way, so each keeps its own entry.
std::string cache_key(zv_core::Exchange market, zv_core::Environment environment, std::string_view name);

using QueryParams = std::map<std::string, std::string>;

/// "https://" + host + path, then "?" and the parameters (ascending name order) when
/// `with_query` is set and there are any. A path, parameter or host that cannot form a URI
/// unchanged is refused with the query builder's text.
base::Outcome<boost::urls::url> build_url(std::string_view base_url, std::string_view path,
                                          const std::optional<QueryParams>& parameters, bool with_query);

/// Whether `id` may stand as a path segment: letters, digits, "-" and "_" (KuCoin's own id
/// alphabet), not empty.
bool is_path_safe_id(std::string_view id);

/// An order id as one path segment: letters, digits and "-" "_" "." "~" as they are, every
/// other byte %XX, so no id can change the path. The empty id, "." and ".." would name another
/// path and are refused ("Invalid order id: \"..\"").
base::Outcome<std::string> order_id_segment(std::string_view id);

}  // namespace zv_exchanges::kucoin
