#include "exchanges/mexc/mod.hpp"

#include <mutex>

namespace zv_exchanges::mexc {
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

std::string client_id(ApiType api_type) { return "mexc-" + std::string(market_name(api_type)); }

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
    const bool spot = api_type == ApiType::Spot;
    if (channel == Channel::Rest) return spot ? table.spot_rest : table.contract_rest;
    return spot ? table.spot_stream : table.contract_stream;
}

base::Outcome<std::string> cache_key(ApiType api_type, zv_core::Environment environment, Channel channel,
                                     std::string_view name) {
    std::string found = KV_TRY(host(api_type, environment, channel));
    return client_id(api_type) + "-" + binance::to_string(channel) + "_" + found + "_" + std::string(name);
}

}  // namespace zv_exchanges::mexc

#include "exchanges/mexc/rest_client.hpp"

namespace zv_exchanges::mexc {

base::Outcome<ClientCore> make_core(const MarketSpec& spec, ClientInputs& inputs) {
    std::string id = inputs.client_id ? std::move(*inputs.client_id) : client_id(spec.api_type);
    ErrorHandler handler(false, id, spec.exchange);
    signing::HmacKey rkey(signing::HmacKey::Digest::Sha256, inputs.api_secret);
    HeadersBuilderMexc signer(spec.api_type, std::move(inputs.api_key), inputs.api_secret,
                              inputs.recv_window.value_or(binance::default_recv_window));
    inputs.api_secret.clear();
    auto found = host(spec.api_type, inputs.environment, Channel::Rest);
    if (!found) return base::fail(std::move(found).error());
    auto rest_client = RestClient::create(std::move(handler), std::move(signer), std::move(inputs.options));
    if (!rest_client) return base::fail(std::move(rest_client).error());
    return ClientCore(std::move(*rest_client), std::move(*found), std::move(id), std::move(rkey), spec.exchange,
                      spec.log_target);
}

}  // namespace zv_exchanges::mexc
