#pragma once
// The vocabulary the Bitmart REST clients share: the markets, the host table (a setting; the
// defaults are Bitmart's public hosts), the client ids, the symbol-information cache keys, the
// headers builder and the error mapping. Bitmart's clients sign the Binance way (timestamp and
// signature in the query, the key in "X-MBX-APIKEY"), so the URIs, the headers and the
// {msg, code} mapping are Binance's, reused.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "exchanges/binance/error.hpp"
#include "exchanges/binance/headers_builder.hpp"
#include "exchanges/binance/mod.hpp"
#include "zv_core/client/rest/exchange_client.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"

namespace zv_exchanges::bitmart {

enum class ApiType : std::uint8_t { InverseContract = 0, LinearContract = 1, Spot = 2 };

using binance::Channel;
using binance::QueryParams;

/// "inverse_contract", "linear_contract" or "spot".
std::string_view market_name(ApiType api_type);
/// The variant name: "LinearContract".
std::string debug_string(ApiType api_type);
/// "bitmart-spot": the default client id of a market's REST client.
std::string client_id(ApiType api_type);

/// Bitmart's endpoints: the REST entry is a bare host name serving all three markets; stream
/// entries are a host to which the channel's path is added.
struct Hosts {
    std::string rest = "api-cloud.bitmart.com";
    std::string spot_stream = "ws-manager-compress.bitmart.com";
    std::string futures_stream = "openapi-ws.bitmart.com";
};

Hosts hosts();
void set_hosts(Hosts replacement);

/// Bitmart has no test hosts: a test environment would reach the production host and trade.
inline constexpr std::string_view testnet_refusal =
    "not implemented: Testnet environment is not supported on Bitmart";
inline constexpr std::string_view demo_refusal = "not implemented: Demo environment is not supported on Bitmart";

/// The endpoint of a market on a channel; only Mainnet has one. Streams are the host followed
/// by "/api?protocol=1.1" (public) or "/user?protocol=1.1" (private).
base::Outcome<std::string> host(ApiType api_type, zv_core::Environment environment, Channel channel);

/// "<client id>-rest_<host>_<name>", e.g. "bitmart-spot-rest_api-cloud.bitmart.com_symbol_info":
/// the three markets share one host but answer differently shaped symbol lists, so each keeps
/// its own entry.
base::Outcome<std::string> cache_key(ApiType api_type, zv_core::Environment environment, Channel channel,
                                     std::string_view name);

struct HeadersBuilderBitmartName {
    static constexpr std::string_view value = "HeadersBuilderBitmart";
};
/// Content-Type "application/json" and X-MBX-APIKEY on every request.
using HeadersBuilderBitmart = binance::ApiKeyHeadersBuilder<ApiType, HeadersBuilderBitmartName>;

using RestClient = zv_core::client::rest::ExchangeClient<HeadersBuilderBitmart, binance::MsgCodeErrorMapper>;
using ErrorHandler = zv_core::client::rest::ExchangeErrorHandler<binance::MsgCodeErrorMapper>;

}  // namespace zv_exchanges::bitmart
