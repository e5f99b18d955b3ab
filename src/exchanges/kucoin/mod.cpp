#include "exchanges/kucoin/mod.hpp"

#include "base/text/debug.hpp"
#include "exchanges/shared/request_parts.hpp"
#include "exchanges/shared/signing.hpp"
#include "zv_core/client/uri_builder.hpp"

namespace zv_exchanges::kucoin {

std::string_view to_string(ApiType api_type) {
    switch (api_type) {
        case ApiType::InverseContract: return "inverse_contract";
        case ApiType::LinearContract: return "linear_contract";
        case ApiType::Spot: return "spot";
    }
    return "spot";
}

std::string client_id(ApiType api_type) { return "kucoin-" + std::string(to_string(api_type)); }

std::string ws_client_id(ApiType api_type, Channel channel) {
    return client_id(api_type) + "-" + std::string(to_string(channel));
}

std::string host(ApiType api_type, zv_core::Environment environment, Channel channel) {
    const bool mainnet = environment == zv_core::Environment::Mainnet;
    const bool spot = api_type == ApiType::Spot;
    const Hosts table = hosts();
    switch (channel) {
        case Channel::Rest:
            if (spot) return mainnet ? table.main : table.spot_sandbox;
            return mainnet ? table.futures : table.futures_sandbox;
        case Channel::WebsocketPublic:
            if (spot && mainnet) return table.spot;
            return mainnet ? table.futures : table.futures_sandbox;
        case Channel::WebsocketPrivate:
            if (spot) return table.futures;
            return mainnet ? table.futures : table.futures_sandbox;
    }
    return table.main;
}

ApiType api_type_of(zv_core::Exchange market) {
    switch (market) {
        case zv_core::Exchange::KucoinLinear: return ApiType::LinearContract;
        case zv_core::Exchange::KucoinInverse: return ApiType::InverseContract;
        default: return ApiType::Spot;
    }
}

std::string cache_key(zv_core::Exchange market, zv_core::Environment environment, std::string_view name) {
    const ApiType api_type = api_type_of(market);
    std::string id = market == zv_core::Exchange::KucoinSpotMargin ? "kucoin-spot_margin" : client_id(api_type);
    return id + "_" + host(api_type, environment, Channel::Rest) + "_" + std::string(name);
}

namespace {
/// A text that would end or split a query parameter: "&", "#", a blank or a control byte (and
/// "=" in a key).
bool splits_query(std::string_view text, bool is_key) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '&' || c == '#' || byte <= 0x20 || byte == 0x7f || (is_key && c == '=')) return true;
    }
    return false;
}
}  // namespace

base::Outcome<boost::urls::url> build_url(std::string_view base_url, std::string_view path,
                                          const std::optional<QueryParams>& parameters, bool with_query) {
    zv_core::client::UriQueryBuilder builder(path);
    if (parameters) {
        for (const auto& [key, value] : *parameters) {
            if (splits_query(key, true) || splits_query(value, false))
                return base::fail(base::Error("Invalid query parameter " + key + ": the value would change the query"));
            builder.add_param(key, value);
        }
    }
    return finish_uri(std::move(builder), base_url, with_query);
}

bool is_path_safe_id(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

base::Outcome<std::string> order_id_segment(std::string_view id) {
    if (id.empty() || id == "." || id == "..")
        return base::fail(base::Error("Invalid order id: " + base::text::debug_quoted(id)));
    return signing::percent_encode(id);
}

}  // namespace zv_exchanges::kucoin
