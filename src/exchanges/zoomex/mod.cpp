#include "exchanges/zoomex/mod.hpp"

#include <fmt/format.h>

#include "base/text/debug.hpp"
#include "base/time.hpp"
#include "zv_core/client/uri_builder.hpp"

namespace zv_exchanges::zoomex {

std::string_view label(ApiType api_type) {
    return api_type == ApiType::LinearContract ? "linear_contract" : "inverse_contract";
}

std::string debug_string(ApiType api_type) {
    return api_type == ApiType::LinearContract ? "LinearContract" : "InverseContract";
}

std::string client_id(ApiType api_type) { return fmt::format("zoomex-{}", label(api_type)); }

base::Outcome<std::string> host(ApiType api_type, zv_core::Environment environment, Channel channel) {
    if (environment != zv_core::Environment::Mainnet && environment != zv_core::Environment::Testnet)
        return base::fail(base::Error(std::string(demo_refusal)));
    const bool mainnet = environment == zv_core::Environment::Mainnet;
    const Hosts table = hosts();
    if (channel == Channel::Rest) return mainnet ? table.mainnet_rest : table.testnet_rest;
    const std::string& stream = mainnet ? table.mainnet_stream : table.testnet_stream;
    if (api_type == ApiType::InverseContract) return stream + "/inverse";
    return stream + (channel == Channel::WebsocketPublic ? "/usdt_public" : "/usdt_private");
}

base::Outcome<std::string> cache_key(ApiType api_type, zv_core::Environment environment, Channel channel,
                                     std::string_view name) {
    std::string found = KV_TRY(host(api_type, environment, channel));
    return fmt::format("{}_{}", found, name);
}

OperationResult<boost::urls::url> QuerySigner::uri(std::string_view host, std::string_view path, QueryParams params,
                                                   bool sign) const {
    const auto now = base::time::to_unix_millis(base::time::now());
    if (sign) {
        if (!key_given_) return base::fail(OperationError(std::string(keyless_refusal)));
        params["api_key"] = api_key_;
        params["timestamp"] = std::to_string(now);
        params["recv_window"] = std::to_string(recv_window_);
    }
    // The signed text holds every value as written; the one sent holds the page token ("cursor")
    // URL-encoded, as Zoomex asks of it ("Sign using origin data, in request please use
    // urlencode"). Every other value must travel as written.
    zv_core::client::UriQueryBuilder builder(path);
    std::string signed_text;
    for (const auto& [name, value] : params) {
        const bool encoded = name == encoded_parameter;
        if (name.empty() || !carried_in_query(name) || (!encoded && !carried_in_query(value))) {
            // The key is a credential: its text is never repeated.
            const std::string shown = name == "api_key" ? std::string() : " " + base::text::debug_quoted(value);
            return base::fail(OperationError(
                fmt::format("Unable to send the query parameter {}: its value{} holds characters a query cannot carry",
                            carried_in_query(name) ? name : std::string("with an unsendable name"), shown)));
        }
        builder.add_param(name, encoded ? query_escaped(value) : value);
        signed_text += (signed_text.empty() ? "" : "&") + name + "=" + value;
    }
    if (sign) {
        const std::string signature = key_.sign_hex(signed_text);
        builder.add_param("sign", signature);
    }
    auto uri = finish_uri(std::move(builder), host, true);
    if (!uri) return base::fail(OperationError(std::move(uri).error()));
    return std::move(*uri);
}

}  // namespace zv_exchanges::zoomex
