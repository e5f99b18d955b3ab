#include "exchanges/mexc/mod.hpp"

namespace zv_exchanges::mexc {

std::string Traits::endpoint(const Hosts& table, ApiType api_type, Channel channel) {
    const bool spot = api_type == ApiType::Spot;
    if (channel == Channel::Rest) return spot ? table.spot_rest : table.contract_rest;
    return spot ? table.spot_stream : table.contract_stream;
}

}  // namespace zv_exchanges::mexc
