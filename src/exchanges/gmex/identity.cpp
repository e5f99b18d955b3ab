#include "exchanges/gmex/identity.hpp"

#include <fmt/format.h>

namespace zv_exchanges::gmex {

std::string_view to_string(Market) { return "spot"; }

std::string client_id(Market market) { return fmt::format("gmex-{}", to_string(market)); }

std::string channel_client_id(Market market, Channel channel) {
    return fmt::format("{}-{}", client_id(market), to_string(channel));
}

std::string cache_key(Market market, Channel channel, std::string_view host, std::string_view entry) {
    return fmt::format("{}_{}_{}", channel_client_id(market, channel), host, entry);
}

}  // namespace zv_exchanges::gmex
