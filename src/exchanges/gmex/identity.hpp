#pragma once
// How GMEX names its channels and the client ids and cache keys built from them.
#include <cstdint>
#include <string>
#include <string_view>

#include "exchanges/shared/hosts.hpp"

namespace zv_exchanges::gmex {

using zv_exchanges::Channel;
using zv_exchanges::to_string;

enum class Market : std::uint8_t { Spot };

/// "spot".
std::string_view to_string(Market market);

/// "gmex-spot".
std::string client_id(Market market);
/// "gmex-spot-websocket-private".
std::string channel_client_id(Market market, Channel channel);
/// The channel-qualified client id, the host of that channel and the entry name, joined by "_".
std::string cache_key(Market market, Channel channel, std::string_view host, std::string_view entry);

}  // namespace zv_exchanges::gmex
