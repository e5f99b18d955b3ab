#include "exchanges/gmex/mod.hpp"

namespace zv_exchanges::gmex {

base::Outcome<std::string> get_host(zv_core::Environment environment, Channel channel) {
    if (environment != zv_core::Environment::Mainnet && environment != zv_core::Environment::Testnet)
        return base::fail(base::Error(std::string(demo_refusal)));
    const Hosts table = hosts();
    std::string host = environment == zv_core::Environment::Mainnet ? table.mainnet_rest : table.testnet_rest;
    if (channel != Channel::Rest) host += "/ws1";
    return host;
}

zv_core::client::rest::RequestBuilder HeadersBuilderGmex::build_headers(
    zv_core::client::rest::RequestBuilder request, const boost::urls::url&, zv_core::client::rest::HttpMethod,
    std::optional<base::json::Value>, std::optional<zv_core::client::rest::ExtraHeaders>) const {
    request.header("Content-Type", "application/json");
    request.header("api-key", api_key_);
    return request;
}

std::string HeadersBuilderGmex::debug() const {
    return R"(HeadersBuilderGmex { api_type: Spot, api_key: "<redacted>", parameter_map: {} })";
}

}  // namespace zv_exchanges::gmex
