#include "exchanges/okx/mod.hpp"

#include "exchanges/shared/request_parts.hpp"
#include "zv_core/client/uri_builder.hpp"

namespace zv_exchanges::okx {

namespace {

bool is_alphanumeric(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string to_string(ApiType api_type) {
    switch (api_type) {
        case ApiType::InverseContract: return "okx-inverse_contract";
        case ApiType::LinearContract: return "okx-linear_contract";
        case ApiType::Spot: return "okx-spot";
        case ApiType::Option: return "okx-option";
    }
    return "okx-spot";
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

base::Outcome<std::string> get_host(ApiType, zv_core::Environment environment, Channel channel, WsService service) {
    const Hosts table = hosts();
    const bool mainnet = environment == zv_core::Environment::Mainnet;
    if (channel == Channel::Rest) return mainnet ? table.mainnet_rest : table.general_rest;
    if (environment == zv_core::Environment::Testnet) return base::fail(base::Error(std::string(testnet_refusal)));
    const std::string_view path = service == WsService::Business          ? "/ws/v5/business"
                                  : channel == Channel::WebsocketPublic ? "/ws/v5/public"
                                                                        : "/ws/v5/private";
    if (mainnet) return table.mainnet_stream + ":8443" + std::string(path);
    return table.demo_stream + ":8443" + std::string(path) + "?brokerId=9999";
}

std::string client_id(ApiType api_type, Channel channel) {
    return to_string(api_type) + "-" + std::string(to_string(channel));
}

base::Outcome<std::string> cache_key(ApiType api_type, zv_core::Environment environment, Channel channel,
                                     std::string_view name) {
    std::string host = KV_TRY(get_host(api_type, environment, channel));
    return host + "_" + to_string(api_type) + "_" + environment_name(environment) + "_" + std::string(name);
}

base::Outcome<std::string> simulated_trading_flag(zv_core::Environment environment) {
    switch (environment) {
        case zv_core::Environment::Mainnet: return std::string("0");
        case zv_core::Environment::Demo: return std::string("1");
        case zv_core::Environment::Testnet: break;
    }
    return base::fail(base::Error(std::string(testnet_refusal)));
}

std::string environment_name(zv_core::Environment environment) {
    switch (environment) {
        case zv_core::Environment::Mainnet: return "mainnet";
        case zv_core::Environment::Testnet: return "testnet";
        case zv_core::Environment::Demo: return "demo";
    }
    return "mainnet";
}

base::Status<base::Error> validate_client_order_id(std::string_view client_order_id) {
    bool valid = !client_order_id.empty() && client_order_id.size() <= 32;
    for (char c : client_order_id) valid = valid && is_alphanumeric(c);
    if (!valid) return base::fail(base::Error(std::string(client_order_id_refusal)));
    return base::Unit{};
}

base::Outcome<boost::urls::url> build_request_uri(std::string_view host, std::string_view path,
                                                  const std::optional<QueryParams>& parameters, bool with_query) {
    zv_core::client::UriQueryBuilder builder(path);
    if (parameters) {
        for (const auto& [key, value] : *parameters) {
            // Texts may come from the caller's extra parameters: none may end its parameter
            // early or add one of its own.
            if (key.empty() || key.find_first_of("&#=") != std::string::npos ||
                value.find_first_of("&#") != std::string::npos)
                return base::fail(base::Error("Invalid query parameter: " + key + "=" + value));
            builder.add_param(key, value);
        }
    }
    return finish_uri(std::move(builder), host, with_query);
}

}  // namespace zv_exchanges::okx
