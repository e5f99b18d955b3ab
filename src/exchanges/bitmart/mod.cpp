#include "exchanges/bitmart/mod.hpp"

#include <mutex>

namespace zv_exchanges::bitmart {
namespace {

std::mutex hosts_mutex;
Hosts& current_hosts() {
    static Hosts value;
    return value;
}

}  // namespace

std::string_view market_name(ApiType api_type) {
    switch (api_type) {
        case ApiType::InverseContract: return "inverse_contract";
        case ApiType::LinearContract: return "linear_contract";
        case ApiType::Spot: return "spot";
    }
    return "spot";
}

std::string debug_string(ApiType api_type) {
    switch (api_type) {
        case ApiType::InverseContract: return "InverseContract";
        case ApiType::LinearContract: return "LinearContract";
        case ApiType::Spot: return "Spot";
    }
    return "Spot";
}

std::string client_id(ApiType api_type) { return "bitmart-" + std::string(market_name(api_type)); }

Hosts hosts() {
    std::lock_guard lock(hosts_mutex);
    return current_hosts();
}

void set_hosts(Hosts replacement) {
    std::lock_guard lock(hosts_mutex);
    current_hosts() = std::move(replacement);
}

base::Outcome<std::string> host(ApiType api_type, zv_core::Environment environment, Channel channel) {
    if (environment == zv_core::Environment::Testnet) return base::fail(base::Error(std::string(testnet_refusal)));
    if (environment != zv_core::Environment::Mainnet) return base::fail(base::Error(std::string(demo_refusal)));
    const Hosts table = hosts();
    if (channel == Channel::Rest) return table.rest;
    const std::string& stream = api_type == ApiType::Spot ? table.spot_stream : table.futures_stream;
    return stream + (channel == Channel::WebsocketPublic ? "/api?protocol=1.1" : "/user?protocol=1.1");
}

base::Outcome<std::string> cache_key(ApiType api_type, zv_core::Environment environment, Channel channel,
                                     std::string_view name) {
    std::string found = KV_TRY(host(api_type, environment, channel));
    return client_id(api_type) + "-" + binance::to_string(channel) + "_" + found + "_" + std::string(name);
}

}  // namespace zv_exchanges::bitmart
