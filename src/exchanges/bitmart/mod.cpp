#include "exchanges/bitmart/mod.hpp"

namespace zv_exchanges::bitmart {

std::string Traits::endpoint(const Hosts& table, ApiType api_type, Channel channel) {
    if (channel == Channel::Rest) return table.rest;
    const std::string& stream = api_type == ApiType::Spot ? table.spot_stream : table.futures_stream;
    return stream + (channel == Channel::WebsocketPublic ? "/api?protocol=1.1" : "/user?protocol=1.1");
}

}  // namespace zv_exchanges::bitmart
