#include "exchanges/binance/mod.hpp"

namespace zv_exchanges::binance {

std::string_view market_name(ApiType api_type) {
    switch (api_type) {
        case ApiType::InverseContract: return "inverse_contract";
        case ApiType::LinearContract: return "linear_contract";
        case ApiType::Spot: return "spot";
        case ApiType::Option: return "option";
    }
    return "linear_contract";
}

std::string debug_string(ApiType api_type) {
    switch (api_type) {
        case ApiType::InverseContract: return "InverseContract";
        case ApiType::LinearContract: return "LinearContract";
        case ApiType::Spot: return "Spot";
        case ApiType::Option: return "Option";
    }
    return "LinearContract";
}

std::string to_string(ApiType api_type) { return "binance-" + std::string(market_name(api_type)); }

std::string client_id(ApiType api_type, Channel channel) { return to_string(api_type) + "-" + std::string(to_string(channel)); }

base::Outcome<std::string> get_host(ApiType api_type, zv_core::Environment environment, Channel channel) {
    if (environment != zv_core::Environment::Mainnet && environment != zv_core::Environment::Testnet)
        return base::fail(base::Error(std::string(demo_refusal)));
    const bool mainnet = environment == zv_core::Environment::Mainnet;
    const bool rest = channel == Channel::Rest;
    const bool user_data = channel == Channel::WebsocketPrivate;
    Hosts table = hosts();
    switch (api_type) {
        case ApiType::InverseContract:
            if (rest) return mainnet ? table.inverse_rest : table.futures_testnet_rest;
            if (user_data) return mainnet ? table.inverse_private_stream : table.inverse_testnet_private_stream;
            return mainnet ? table.inverse_stream : table.inverse_testnet_stream;
        case ApiType::LinearContract:
            if (rest) return mainnet ? table.linear_rest : table.futures_testnet_rest;
            if (user_data) return mainnet ? table.linear_private_stream : table.linear_testnet_stream;
            return mainnet ? table.linear_stream : table.linear_testnet_stream;
        case ApiType::Spot:
            if (rest) return mainnet ? table.spot_rest : table.spot_testnet_rest;
            return mainnet ? table.spot_stream : table.spot_testnet_stream;
        case ApiType::Option:
            if (!mainnet) return base::fail(base::Error(std::string(option_testnet_refusal)));
            if (rest) return table.option_rest;
            return user_data ? table.option_private_stream : table.option_stream;
    }
    return base::fail(base::Error(std::string(demo_refusal)));
}

base::Outcome<std::string> cache_key(ApiType api_type, zv_core::Environment environment, Channel channel,
                                     std::string_view name) {
    std::string host = KV_TRY(get_host(api_type, environment, channel));
    return client_id(api_type, channel) + "_" + host + "_" + std::string(name);
}

base::Outcome<boost::urls::url> build_signed_uri(std::string_view host, std::string_view path, QueryParams& params,
                                                 const signing::HmacKey& key, bool signed_request,
                                                 bool with_timestamp) {
    std::optional<std::uint64_t> timestamp;
    if (with_timestamp) timestamp = signing::now_millis();
    return signing::signed_query_uri(host, path, params, signed_request ? &key : nullptr, timestamp);
}

}  // namespace zv_exchanges::binance
