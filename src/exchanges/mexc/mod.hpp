#pragma once
// The vocabulary the MEXC REST clients share: the markets, the host table (a setting; the
// defaults are MEXC's public hosts), the client ids, the symbol-information cache keys, the
// headers builder and the error mapping. MEXC spot signs the Binance way, so its URIs, headers
// and {msg, code} mapping are Binance's, reused; it names the key's header its own way and
// acknowledges with a {code, msg} body of its own (SpotModule). The contract markets sign in
// headers of their own (contract/rest/headers_builder.hpp) and read MEXC's own {success, code,
// message} refusal on every call.
#include <optional>
#include <string>
#include <string_view>

#include "exchanges/shared/cancel_all_outcome.hpp"
#include "exchanges/venue/module.hpp"

namespace zv_exchanges::mexc {

using venue::ApiType;
using venue::Channel;
using venue::debug_string;
using venue::market_name;
using venue::QueryParams;

/// MEXC's endpoints: REST entries are bare host names, stream entries a host and a path. One
/// REST host serves both contract markets.
struct Hosts {
    std::string spot_rest = "api.mexc.com";
    std::string contract_rest = "contract.mexc.com";
    std::string spot_stream = "wbs.mexc.com/ws";
    std::string contract_stream = "contract.mexc.com/ws";
};

/// How MEXC's contract API says a call was done: its envelope's "success" true
/// ({"success":true,"code":0,"data":..}; mexcdevelop.github.io/apidocs/contract_v1_en). Its
/// refusals come under HTTP 200 as {"success":false,"code":..,"message":..}.
inline constexpr cancel_all_outcome::DoneAnswer contract_cancel_all_done{.flag = "success"};

/// The error mapping of the contract markets, read once at the edge of every call: MEXC's own
/// refusal (its envelope with "success" other than true, under any status) is an error of its
/// "message" and "code"; any other body maps as binance::map_error_body_or_status maps it, so a
/// success's data is read by the call as before.
std::optional<zv_core::ExchangeError> map_contract_error_code(const zv_core::client::rest::ErrorHandlerBase& handler,
                                                              const zv_core::client::rest::RestResponse& response);

struct Traits {
    using Hosts = mexc::Hosts;
    using ErrorMapper = ErrorMapperOf<map_contract_error_code>;
    static constexpr std::string_view client_prefix = "mexc";
    static constexpr std::string_view value = "HeadersBuilderMexc";
    static constexpr std::string_view testnet_refusal =
        "not implemented: Testnet environment is not supported on MEXC";
    static constexpr std::string_view demo_refusal = "not implemented: Demo environment is not supported on MEXC";
    static std::string endpoint(const Hosts& table, ApiType api_type, Channel channel);
    /// The contract markets share their host and the same contract list, so one entry serves both.
    static constexpr bool keys_by_host = true;
};

/// MEXC's module; cache keys read "contract.mexc.com_symbol_info".
using Module = venue::Module<Traits>;
inline constexpr auto& client_id = Module::client_id;
inline constexpr auto& hosts = Module::hosts;
inline constexpr auto& set_hosts = Module::set_hosts;
inline constexpr auto& host = Module::host;
inline constexpr auto& cache_key = Module::cache_key;

using HeadersBuilderMexc = Module::HeadersBuilder;
using RestClient = Module::RestClient;
using ErrorHandler = Module::ErrorHandler;

/// The error mapping of the spot market: a {code, msg} body maps as on every MEXC market, except
/// that code 200 or 0 is MEXC's acknowledgement ({"code":200,"msg":"success"}), no error; under
/// a failed status it is still that status's error, never a success.
std::optional<zv_core::ExchangeError> map_spot_error_code(const zv_core::client::rest::ErrorHandlerBase& handler,
                                                          const zv_core::client::rest::RestResponse& response);

/// The spot market's module: MEXC's hosts, ids and cache keys, the key sent in MEXC spot's own
/// header "X-MEXC-APIKEY" (the signature stays in the query), and map_spot_error_code.
struct SpotTraits : Traits {
    static constexpr std::string_view key_header = "X-MEXC-APIKEY";
    using ErrorMapper = ErrorMapperOf<map_spot_error_code>;
};
using SpotModule = venue::Module<SpotTraits>;

}  // namespace zv_exchanges::mexc
