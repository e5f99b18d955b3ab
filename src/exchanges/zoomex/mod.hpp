#pragma once
// What the Zoomex linear and inverse REST clients share: the market kinds, the default client
// ids, the host table (a setting; the defaults are Zoomex's public hosts), the symbol-list
// cache key, request URIs and the signed query that authenticates every private request:
//   the request's parameters plus api_key, timestamp (milliseconds) and recv_window, written
//   in ascending name order as name=value joined by "&", then "sign" = the lower-case hex
//   HMAC-SHA256, under the API secret, of the query text before it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

#include "base/error.hpp"
#include "exchanges/shared/hosts.hpp"
#include "exchanges/shared/signing.hpp"
#include "exchanges/connector/error.hpp"
#include "exchanges/shared/request_parts.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"

namespace zv_exchanges::zoomex {

enum class ApiType : std::uint8_t { InverseContract, LinearContract };
using zv_exchanges::Channel;
using zv_exchanges::to_string;

/// "inverse_contract" or "linear_contract".
std::string_view label(ApiType api_type);
/// The variant name: "LinearContract".
std::string debug_string(ApiType api_type);

/// "zoomex-linear_contract": the default client id.
std::string client_id(ApiType api_type);

/// Zoomex's host names, without scheme. The defaults are Zoomex's public hosts.
struct Hosts {
    std::string mainnet_rest = "openapi.zoomex.com";
    std::string testnet_rest = "openapi-testnet.zoomex.com";
    std::string mainnet_stream = "stream.zoomex.com";
    std::string testnet_stream = "stream-testnet.zoomex.com";
};

/// The hosts in use (the defaults unless replaced), and their replacement for every look-up
/// that follows.
inline constexpr auto& hosts = HostTable<Hosts>::hosts;
inline constexpr auto& set_hosts = HostTable<Hosts>::set_hosts;

inline constexpr std::string_view demo_refusal = "not implemented: Demo environment is not supported on Zoomex";

/// The REST host, or the stream host followed by the market's websocket path. Demo is refused.
base::Outcome<std::string> host(ApiType api_type, zv_core::Environment environment, Channel channel);

/// host + "_" + name, the same for both markets: "openapi.zoomex.com_symbol_info".
base::Outcome<std::string> cache_key(ApiType api_type, zv_core::Environment environment, Channel channel,
                                     std::string_view name);

using zv_exchanges::QueryParams;

/// Builds request URIs on one host, signing them when asked.
class QuerySigner {
public:
    /// The one parameter signed as written and sent URL-encoded: the inverse list's page token.
    static constexpr std::string_view encoded_parameter = "cursor";

    /// `key_given` false: `api_key` is a placeholder, and every signed request is refused.
    QuerySigner(std::string api_key, signing::HmacKey key, std::uint64_t recv_window, bool key_given = true)
        : api_key_(std::move(api_key)), key_(std::move(key)), recv_window_(recv_window), key_given_(key_given) {}

    /// "https://" + host + path + "?" + the parameters in ascending name order; signed, with the
    /// signing parameters added (replacing the caller's of the same names) and "sign" last.
    /// A name or value that a query cannot carry is refused, naming the parameter and its value
    /// (never the key's); but "cursor", Zoomex's page token, is signed as written and sent
    /// URL-encoded.
    OperationResult<boost::urls::url> uri(std::string_view host, std::string_view path, QueryParams params,
                                          bool sign) const;

    const std::string& api_key() const { return api_key_; }
    /// Whether `api_key` is the account's key, not a placeholder.
    bool key_given() const { return key_given_; }
    std::uint64_t recv_window() const { return recv_window_; }
    const signing::HmacKey& key() const { return key_; }

private:
    std::string api_key_;
    signing::HmacKey key_;
    std::uint64_t recv_window_;
    bool key_given_;
};

inline constexpr std::string_view keyless_refusal = "Unable to send a signed request: the client was built without an API key";

}  // namespace zv_exchanges::zoomex
