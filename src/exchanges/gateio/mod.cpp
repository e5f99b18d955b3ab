#include "exchanges/gateio/mod.hpp"

#include "exchanges/shared/request_parts.hpp"
#include "zv_core/client/uri_builder.hpp"

namespace zv_exchanges::gateio {

std::string_view market_text(ApiType api_type) {
    switch (api_type) {
        case ApiType::InverseContract: return "inverse_contract";
        case ApiType::LinearContract: return "linear_contract";
        case ApiType::Spot: return "spot";
        case ApiType::Option: return "option";
    }
    return "spot";
}

std::string_view debug_string(ApiType api_type) {
    switch (api_type) {
        case ApiType::InverseContract: return "InverseContract";
        case ApiType::LinearContract: return "LinearContract";
        case ApiType::Spot: return "Spot";
        case ApiType::Option: return "Option";
    }
    return "Spot";
}

std::string name(ApiType api_type) { return "gateio-" + std::string(market_text(api_type)); }

std::string client_id(ApiType api_type, Channel channel) {
    return name(api_type) + "-" + std::string(to_string(channel));
}

base::Outcome<std::string> get_host(ApiType api_type, zv_core::Environment environment, Channel channel) {
    if (environment != zv_core::Environment::Mainnet && environment != zv_core::Environment::Testnet)
        return base::fail(base::Error(std::string(demo_refusal)));
    const bool mainnet = environment == zv_core::Environment::Mainnet;
    const Hosts table = hosts();
    if (channel == Channel::Rest) {
        if (!mainnet) return table.futures_rest_testnet;
        return api_type == ApiType::Spot ? table.api : table.futures_rest;
    }
    switch (api_type) {
        case ApiType::InverseContract: return (mainnet ? table.futures_ws : table.futures_ws_testnet) + "/v4/ws/btc";
        case ApiType::LinearContract: return (mainnet ? table.futures_ws : table.futures_ws_testnet) + "/v4/ws/usdt";
        case ApiType::Option: return mainnet ? table.options_ws + "/v4/ws" : table.options_ws_testnet + "/v4/ws/";
        case ApiType::Spot:
            if (!mainnet) return base::fail(base::Error(std::string(spot_ws_testnet_refusal)));
            return table.api + "/ws/v4/";
    }
    return base::fail(base::Error(std::string(demo_refusal)));
}

base::Outcome<std::string> cache_key(std::string_view market, ApiType api_type, zv_core::Environment environment,
                                     Channel channel, std::string_view name) {
    std::string host = KV_TRY(get_host(api_type, environment, channel));
    std::string key;
    key.reserve(market.size() + host.size() + name.size() + 2);
    key.append(market).append("_").append(host).append("_").append(name);
    return key;
}

base::Outcome<boost::urls::url> build_request_uri(std::string_view host, std::string_view path,
                                                  const std::optional<QueryParams>& parameters, bool with_query) {
    // Values may come from the caller's extra parameters: none may add or end a parameter.
    const auto breaks_query = [](std::string_view text, bool key) {
        for (char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (c == '&' || c == '#' || c == '+' || c == '%' || byte <= 0x20 || byte == 0x7f || (key && c == '=')) return true;
        }
        return false;
    };
    zv_core::client::UriQueryBuilder builder(path);
    if (parameters)
        for (const auto& [key, value] : *parameters) {
            if (key.empty() || breaks_query(key, true) || breaks_query(value, false))
                return base::fail(base::Error("Invalid query parameter: " + key));
            builder.add_param(key, value);
        }
    return finish_uri(std::move(builder), host, with_query);
}

}  // namespace zv_exchanges::gateio
