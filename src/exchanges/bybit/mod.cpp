/*
 * Resolves an API family, environment and channel to a Bybit host, and derives client names and
 * cache keys from the same family table. get_host decides which combinations have an endpoint;
 * cache_key goes through it, so an unsupported combination yields an error and no key. build_uri
 * does not use the table.
 */
#include "exchanges/bybit/mod.hpp"

#include <array>

#include "exchanges/shared/request_parts.hpp"
#include "zv_core/client/uri_builder.hpp"

namespace zv_exchanges::bybit {

namespace {

struct Family {
    std::string_view text;
    std::string_view debug;
    // Path after the stream host per websocket channel; nullopt: no endpoint. `rest`: the
    // family has a REST endpoint.
    bool rest;
    std::optional<std::string_view> public_path;
    std::optional<std::string_view> private_path;
};

// Rows are found by the numeric value of ApiType, so their order must match the enumerators. A row
// out of place would silently give a family another one's name and paths.
constexpr std::array<Family, 11> families{{
    {"account_asset", "AccountAsset", false, std::nullopt, std::nullopt},
    {"inverse_contract", "InverseContract", false, std::nullopt, std::nullopt},
    {"linear_contract", "LinearContract", true, "/realtime_public", "/realtime_private"},
    {"spot", "Spot", true, "/spot/quote/ws/v1", "/spot/ws"},
    {"v3", "V3", true, std::nullopt, std::nullopt},
    {"linear_copy_trade", "LinearCopyTrade", false, std::nullopt, "/realtime_private"},
    {"v5", "V5", true, std::nullopt, std::nullopt},
    {"spot_v5", "SpotV5", true, "/v5/public/spot", "/v5/private"},
    {"linear_v5", "LinearV5", true, "/v5/public/linear", "/v5/private"},
    {"inverse_v5", "InverseV5", true, "/v5/public/inverse", "/v5/private"},
    {"option_v5", "OptionV5", true, "/v5/public/option", "/v5/private"},
}};

// at() throws std::out_of_range for a value past the last row.
const Family& family(ApiType api_type) { return families.at(static_cast<std::size_t>(api_type)); }

}  // namespace

std::string_view family_text(ApiType api_type) { return family(api_type).text; }
std::string debug_string(ApiType api_type) { return std::string(family(api_type).debug); }

std::string name(ApiType api_type) { return "bybit-" + std::string(family_text(api_type)); }

std::string client_id(ApiType api_type, Channel channel) {
    return name(api_type) + "-" + std::string(to_string(channel));
}

base::Outcome<std::string> get_host(ApiType api_type, zv_core::Environment environment, Channel channel) {
    // Refusing other environments here lets the code below read "not mainnet" as testnet.
    if (environment != zv_core::Environment::Mainnet && environment != zv_core::Environment::Testnet)
        return base::fail(base::Error(std::string(demo_refusal)));
    const bool mainnet = environment == zv_core::Environment::Mainnet;
    const Hosts table = hosts();
    const Family& f = family(api_type);
    if (channel == Channel::Rest) {
        if (!f.rest) return base::fail(base::Error(std::string(no_endpoint)));
        return mainnet ? table.mainnet_rest : table.testnet_rest;
    }
    // Every channel other than Rest and WebsocketPublic takes the private path. The
    // "linear_copy_trade" row has only that one, so its public stream ends in the no_endpoint
    // error.
    const auto& path = channel == Channel::WebsocketPublic ? f.public_path : f.private_path;
    if (!path) return base::fail(base::Error(std::string(no_endpoint)));
    return (mainnet ? table.mainnet_stream : table.testnet_stream) + std::string(*path);
}

// The id holds family and channel but no environment, which enters the key only through the host.
// The id is needed too: "spot_v5" and "linear_v5" share the private path "/v5/private".
base::Outcome<std::string> cache_key(ApiType api_type, zv_core::Environment environment, Channel channel,
                                     std::string_view name) {
    std::string host = KV_TRY(get_host(api_type, environment, channel));
    std::string id = client_id(api_type, channel);
    std::string key;
    // The 2 covers the two underscores, so the appends below need no further allocation.
    key.reserve(id.size() + host.size() + name.size() + 2);
    key.append(id).append("_").append(host).append("_").append(name);
    return key;
}

base::Outcome<boost::urls::url> build_uri(std::string_view base_url, std::string_view path,
                                          const std::optional<QueryParams>& parameters) {
    zv_core::client::UriQueryBuilder builder(path);
    // An absent parameter set and an empty one both add nothing to the query.
    if (parameters)
        for (const auto& [key, value] : *parameters) builder.add_param(key, value);
    return finish_uri(std::move(builder), base_url, true);
}

}  // namespace zv_exchanges::bybit
