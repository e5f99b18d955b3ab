#pragma once
// The vocabulary every Binance client shares: the markets, the endpoint channels, the host table
// (a setting; the defaults are Binance's public hosts), the connector ids, the symbol-information
// cache keys and the query-signed request URIs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

#include "base/error.hpp"
#include "exchanges/shared/hosts.hpp"
#include "exchanges/shared/signing.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"

namespace zv_exchanges::binance {

/// The Binance market a client speaks to.
enum class ApiType : std::uint8_t { InverseContract, LinearContract, Spot, Option };

using zv_exchanges::Channel;
using zv_exchanges::to_string;

/// "linear_contract".
std::string_view market_name(ApiType api_type);
/// The variant name: "LinearContract".
std::string debug_string(ApiType api_type);
/// "binance-linear_contract": the default client id of the REST clients.
std::string to_string(ApiType api_type);
/// "binance-linear_contract-websocket-private".
std::string client_id(ApiType api_type, Channel channel);

/// Binance's endpoints. REST entries are bare host names; stream entries are a host (with an
/// optional port) followed by the websocket path. The defaults are Binance's public endpoints;
/// the futures testnet REST host serves both futures markets. The user-data streams of USD-M,
/// COIN-M and options are served under USD-M's private base (Binance split its USD-M websocket
/// URLs into /public, /market and /private and retired the legacy ones); COIN-M's user data
/// follows USD-M's listen key there, on the testnet as well.
struct Hosts {
    std::string inverse_rest = "dapi.binance.com";
    std::string linear_rest = "fapi.binance.com";
    std::string futures_testnet_rest = "testnet.binancefuture.com";
    std::string spot_rest = "api.binance.com";
    std::string spot_testnet_rest = "testnet.binance.vision";
    std::string option_rest = "eapi.binance.com";
    std::string inverse_stream = "dstream.binance.com/ws";
    std::string inverse_testnet_stream = "dstream.binancefuture.com/ws";
    std::string linear_stream = "fstream.binance.com/ws";
    std::string linear_testnet_stream = "stream.binancefuture.com/ws";
    std::string spot_stream = "stream.binance.com:443/ws";
    std::string spot_testnet_stream = "testnet.binance.vision/ws";
    std::string option_stream = "nbstream.binance.com/eoptions/ws";
    std::string linear_private_stream = "fstream.binance.com/private/ws";
    std::string inverse_private_stream = "fstream.binance.com/private/ws";
    std::string inverse_testnet_private_stream = "stream.binancefuture.com/ws";
    std::string option_private_stream = "fstream.binance.com/private/ws";
};

/// The hosts in use (the defaults unless replaced), and their replacement for every look-up
/// that follows.
inline constexpr auto& hosts = HostTable<Hosts>::hosts;
inline constexpr auto& set_hosts = HostTable<Hosts>::set_hosts;

inline constexpr std::string_view demo_refusal = "not implemented: Demo environment is not supported on Binance";
/// Binance has no options testnet: its only options host is the production one.
inline constexpr std::string_view option_testnet_refusal =
    "not implemented: Testnet environment is not supported on Binance options";

/// The endpoint of a market in an environment on a channel. Demo is refused for every market,
/// Testnet for options (it would reach the production host).
base::Outcome<std::string> get_host(ApiType api_type, zv_core::Environment environment, Channel channel);

/// client_id(market, channel) + "_" + host + "_" + name, e.g.
/// "binance-linear_contract-rest_fapi.binance.com_symbol_info": the markets that share a testnet
/// host keep apart entries.
base::Outcome<std::string> cache_key(ApiType api_type, zv_core::Environment environment, Channel channel,
                                     std::string_view name);

using QueryParams = signing::QueryParams;

/// The request URI of every Binance REST call: "https://" + host + path, then the parameters
/// in byte order of their names, each percent-encoded. `with_timestamp` sets "timestamp" to the
/// current time in milliseconds (the caller's map keeps it); `signed_request` appends "signature",
/// the lower-case hex HMAC-SHA256 under `key` of the query text before it. No receive window is
/// added.
base::Outcome<boost::urls::url> build_signed_uri(std::string_view host, std::string_view path, QueryParams& params,
                                                 const signing::HmacKey& key, bool signed_request,
                                                 bool with_timestamp);

}  // namespace zv_exchanges::binance
