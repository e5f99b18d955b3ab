#include "exchanges/bitmart/mod.hpp"

#include "exchanges/shared/unexpected_status.hpp"

namespace zv_exchanges::bitmart {

std::string Traits::endpoint(const Hosts& table, ApiType api_type, Channel channel) {
    if (channel == Channel::Rest) return api_type == ApiType::Spot ? table.rest : table.futures_rest;
    const std::string& stream = api_type == ApiType::Spot ? table.spot_stream : table.futures_stream;
    return stream + (channel == Channel::WebsocketPublic ? "/api?protocol=1.1" : "/user?protocol=1.1");
}

std::optional<zv_core::ExchangeError> map_bitmart_error_code(const zv_core::client::rest::ErrorHandlerBase& handler,
                                                             const zv_core::client::rest::RestResponse& response) {
    if (auto error = binance::map_error_body(response.content)) return error;
    if (auto refusal = cancel_all_outcome::envelope_refusal(response.content, cancel_all_done)) return refusal;
    return map_unexpected_status(handler, response);
}

}  // namespace zv_exchanges::bitmart
