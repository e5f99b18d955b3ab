#pragma once
// What the GMEX spot REST client and its headers builder share beyond the identity texts of
// identity.hpp: the host table (a setting; the defaults are GMEX's public hosts) and the
// headers builder, which authenticates with the API key alone: nothing is signed.
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

#include "base/error.hpp"
#include "base/json/value.hpp"
#include "exchanges/gmex/identity.hpp"
#include "exchanges/shared/hosts.hpp"
#include "zv_core/client/rest/request_builder.hpp"
#include "zv_core/client/rest/rest_response.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"

namespace zv_exchanges::gmex {

/// GMEX's REST hosts, without scheme; each websocket entry is its REST host and "/ws1".
struct Hosts {
    std::string mainnet_rest = "api.gmex.io";
    std::string testnet_rest = "api-testnet.gmex.io";
};

/// The hosts in use (the defaults unless replaced), and their replacement for every look-up
/// that follows.
inline constexpr auto& hosts = HostTable<Hosts>::hosts;
inline constexpr auto& set_hosts = HostTable<Hosts>::set_hosts;

inline constexpr std::string_view demo_refusal = "not implemented: Demo environment is not supported on GMEX";

/// The REST host, or the REST host followed by "/ws1" for either websocket channel; Demo is refused.
base::Outcome<std::string> get_host(zv_core::Environment environment, Channel channel);

/// Content-Type "application/json" and "api-key" with the key, on every request and attempt;
/// the caller's extra headers are not added. The key never shows in the debug form.
class HeadersBuilderGmex {
public:
    explicit HeadersBuilderGmex(std::string api_key) : api_key_(std::move(api_key)) {}

    zv_core::client::rest::RequestBuilder build_headers(zv_core::client::rest::RequestBuilder request,
                                                        const boost::urls::url& uri,
                                                        zv_core::client::rest::HttpMethod method,
                                                        std::optional<base::json::Value> body,
                                                        std::optional<zv_core::client::rest::ExtraHeaders> extra) const;

    /// HeadersBuilderGmex { api_type: Spot, api_key: "<redacted>", parameter_map: {} }
    std::string debug() const;

private:
    std::string api_key_;
};

}  // namespace zv_exchanges::gmex
