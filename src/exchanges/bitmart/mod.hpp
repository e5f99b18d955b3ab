#pragma once
// The vocabulary the Bitmart REST clients share: the markets, the host table (a setting; the
// defaults are Bitmart's public hosts), the client ids, the symbol-information cache keys, the
// headers builder and the error mapping. Bitmart's clients sign the Binance way (timestamp and
// signature in the query, the key in "X-MBX-APIKEY"), so the URIs, the headers and the
// {msg, code} mapping are Binance's, reused.
#include <string>
#include <string_view>

#include "exchanges/venue/module.hpp"

namespace zv_exchanges::bitmart {

using venue::ApiType;
using venue::Channel;
using venue::debug_string;
using venue::market_name;
using venue::QueryParams;

/// Bitmart's endpoints: the REST entry is a bare host name serving all three markets; stream
/// entries are a host to which the channel's path is added.
struct Hosts {
    std::string rest = "api-cloud.bitmart.com";
    std::string spot_stream = "ws-manager-compress.bitmart.com";
    std::string futures_stream = "openapi-ws.bitmart.com";
};

struct Traits {
    using Hosts = bitmart::Hosts;
    static constexpr std::string_view client_prefix = "bitmart";
    static constexpr std::string_view value = "HeadersBuilderBitmart";
    static constexpr std::string_view testnet_refusal =
        "not implemented: Testnet environment is not supported on Bitmart";
    static constexpr std::string_view demo_refusal = "not implemented: Demo environment is not supported on Bitmart";
    /// Streams are the host followed by "/api?protocol=1.1" (public) or "/user?protocol=1.1"
    /// (private).
    static std::string endpoint(const Hosts& table, ApiType api_type, Channel channel);
    /// The markets share a host but not the shape of their symbol lists: one entry per market.
    static constexpr bool keys_by_host = false;
};

/// Bitmart's module. The three markets share one REST host but answer differently shaped
/// symbol lists, so each keeps its own cache entry:
/// "bitmart-spot-rest_api-cloud.bitmart.com_symbol_info".
using Module = venue::Module<Traits>;
inline constexpr auto& client_id = Module::client_id;
inline constexpr auto& hosts = Module::hosts;
inline constexpr auto& set_hosts = Module::set_hosts;
inline constexpr auto& host = Module::host;
inline constexpr auto& cache_key = Module::cache_key;

using HeadersBuilderBitmart = Module::HeadersBuilder;
using RestClient = Module::RestClient;
using ErrorHandler = Module::ErrorHandler;

}  // namespace zv_exchanges::bitmart
