#include "exchanges/mexc/mod.hpp"

#include "exchanges/shared/unexpected_status.hpp"

namespace zv_exchanges::mexc {

std::string Traits::endpoint(const Hosts& table, ApiType api_type, Channel channel) {
    const bool spot = api_type == ApiType::Spot;
    if (channel == Channel::Rest) return spot ? table.spot_rest : table.contract_rest;
    return spot ? table.spot_stream : table.contract_stream;
}

std::optional<zv_core::ExchangeError> map_contract_error_code(const zv_core::client::rest::ErrorHandlerBase& handler,
                                                              const zv_core::client::rest::RestResponse& response) {
    if (auto refusal = cancel_all_outcome::envelope_refusal(response.content, contract_cancel_all_done)) return refusal;
    return binance::map_error_body_or_status(handler, response);
}

std::optional<zv_core::ExchangeError> map_spot_error_code(const zv_core::client::rest::ErrorHandlerBase& handler,
                                                          const zv_core::client::rest::RestResponse& response) {
    if (binance::is_acknowledgement(response.content)) return map_unexpected_status(handler, response);
    return binance::map_error_body_or_status(handler, response);
}

}  // namespace zv_exchanges::mexc
