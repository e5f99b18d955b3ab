#pragma once
// The vocabulary the MEXC REST clients share: the markets, the host table (a setting; the
// defaults are MEXC's public hosts), the client ids, the symbol-information cache keys, the
// query-signed request URIs, the headers builder and the error mapping. MEXC signs the Binance
// way, so the URIs, the headers and the {msg, code} mapping are Binance's, reused.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "exchanges/binance/error.hpp"
#include "exchanges/binance/headers_builder.hpp"
#include "exchanges/binance/mod.hpp"
#include "zv_core/client/rest/exchange_client.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"

namespace zv_exchanges::mexc {

enum class ApiType : std::uint8_t { InverseContract = 0, LinearContract = 1, Spot = 2 };

using binance::Channel;
using binance::QueryParams;

/// "inverse_contract", "linear_contract" or "spot".
std::string_view market_name(ApiType api_type);
/// The variant name: "LinearContract".
std::string debug_string(ApiType api_type);
/// "mexc-spot": the default client id of a market's REST client.
std::string client_id(ApiType api_type);

/// MEXC's endpoints: REST entries are bare host names, stream entries a host and a path. One
/// REST host serves both contract markets.
struct Hosts {
    std::string spot_rest = "api.mexc.com";
    std::string contract_rest = "contract.mexc.com";
    std::string spot_stream = "wbs.mexc.com/ws";
    std::string contract_stream = "contract.mexc.com/ws";
};

Hosts hosts();
void set_hosts(Hosts replacement);

/// MEXC has no test hosts: a test environment would reach the production hosts and trade.
inline constexpr std::string_view testnet_refusal = "not implemented: Testnet environment is not supported on MEXC";
inline constexpr std::string_view demo_refusal = "not implemented: Demo environment is not supported on MEXC";

/// The endpoint of a market on a channel; only Mainnet has one.
base::Outcome<std::string> host(ApiType api_type, zv_core::Environment environment, Channel channel);

/// "<client id>-rest_<host>_<name>", e.g. "mexc-spot-rest_api.mexc.com_symbol_info": every
/// market keeps its own entry, whatever host it shares.
base::Outcome<std::string> cache_key(ApiType api_type, zv_core::Environment environment, Channel channel,
                                     std::string_view name);

struct HeadersBuilderMexcName {
    static constexpr std::string_view value = "HeadersBuilderMexc";
};
/// Content-Type "application/json" and X-MBX-APIKEY on every request.
using HeadersBuilderMexc = binance::ApiKeyHeadersBuilder<ApiType, HeadersBuilderMexcName>;

using RestClient = zv_core::client::rest::ExchangeClient<HeadersBuilderMexc, binance::MsgCodeErrorMapper>;
using ErrorHandler = zv_core::client::rest::ExchangeErrorHandler<binance::MsgCodeErrorMapper>;

}  // namespace zv_exchanges::mexc
