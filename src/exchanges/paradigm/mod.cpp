#include "exchanges/paradigm/mod.hpp"

#include <fmt/format.h>

#include "base/json/json.hpp"

namespace zv_exchanges::paradigm {

std::string debug_string(ApiType) { return "FutureSpreadDashboard"; }

std::string client_id(ApiType) { return "paradigm-future_spread_dashboard"; }

std::string channel_client_id(ApiType api_type, Channel channel) {
    return fmt::format("{}-{}", client_id(api_type), to_string(channel));
}

base::Outcome<std::string> host(zv_core::Environment environment, Channel channel) {
    if (environment != zv_core::Environment::Mainnet && environment != zv_core::Environment::Testnet)
        return base::fail(base::Error(std::string(demo_refusal)));
    const Hosts table = hosts();
    const bool mainnet = environment == zv_core::Environment::Mainnet;
    if (channel == Channel::Rest) return mainnet ? table.mainnet_rest : table.testnet_rest;
    return mainnet ? table.mainnet_websocket : table.testnet_websocket;
}

base::Outcome<std::string> cache_key(zv_core::Environment environment, Channel channel, std::string_view name) {
    std::string found = KV_TRY(host(environment, channel));
    return fmt::format("{}_{}", found, name);
}

bool path_segment_allowed(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_' || c == '~';
        if (!ok) return false;
    }
    return text != "." && text != "..";
}

std::optional<zv_core::ExchangeError> map_error_body(const zv_core::client::rest::ErrorHandlerBase& handler,
                                                     const zv_core::client::rest::RestResponse& response) {
    if (response.status >= 400 && response.status < 500) {
        auto answer = base::json::parse(response.content);
        if (answer && answer->is_object()) {
            const base::json::Value* code = answer->find("code");
            const base::json::Value* message = answer->find("message");
            if (code != nullptr && code->is_integer() && message != nullptr && message->is_string())
                return zv_core::ExchangeError(zv_core::ExchangeErrorType::Unknown, message->string(), code->as_i64());
        }
    }
    return map_unexpected_status(handler, response);
}

}  // namespace zv_exchanges::paradigm
