#pragma once
// The vocabulary the Bitmart REST clients share: the markets, the host table (a setting; the
// defaults are Bitmart's public hosts), the client ids, the symbol-information cache keys and the
// error mapping. The spot client speaks Bitmart's own API (core.hpp); the futures clients still
// sign the Binance way (timestamp and signature in the query, the key in "X-MBX-APIKEY"), with
// the {msg, code} mapping of Binance reused.
#include <string>
#include <string_view>

#include "exchanges/shared/cancel_all_outcome.hpp"
#include "exchanges/venue/module.hpp"

namespace zv_exchanges::bitmart {

using venue::ApiType;
using venue::Channel;
using venue::debug_string;
using venue::market_name;
using venue::QueryParams;

/// Bitmart's endpoints: the REST entries are bare host names, the spot one and the futures one
/// (developer-pro.bitmart.com/en/futuresv2, "API Basic Information": futures are served from
/// api-cloud-v2.bitmart.com); stream entries are a host to which the channel's path is added.
struct Hosts {
    std::string rest = "api-cloud.bitmart.com";
    std::string futures_rest = "api-cloud-v2.bitmart.com";
    std::string spot_stream = "ws-manager-compress.bitmart.com";
    std::string futures_stream = "openapi-ws.bitmart.com";
};

/// How Bitmart says a call was done: its envelope's "code" 1000 ({"code":1000,"message":"OK",
/// "trace":..,"data":..}; developer-pro.bitmart.com/en/spot, Quick Start). Its refusals come
/// under HTTP 200 in the same envelope with another code.
inline constexpr cancel_all_outcome::DoneAnswer cancel_all_done{.code = 1000};

/// The error mapping of every Bitmart market: a {msg, code} body maps as
/// binance::map_error_body maps it; then Bitmart's own refusal (its envelope with a code other
/// than 1000, under any status) is an error of its message and code; any other body of a
/// non-2xx status is Unknown "Unexpected status <status>: <body>".
std::optional<zv_core::ExchangeError> map_bitmart_error_code(const zv_core::client::rest::ErrorHandlerBase& handler,
                                                             const zv_core::client::rest::RestResponse& response);

struct Traits {
    using Hosts = bitmart::Hosts;
    using ErrorMapper = ErrorMapperOf<map_bitmart_error_code>;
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
