#include "exchanges/shared/hosts.hpp"

namespace zv_exchanges {

std::string_view to_string(Channel channel) {
    switch (channel) {
        case Channel::Rest: return "rest";
        case Channel::WebsocketPublic: return "websocket-public";
        case Channel::WebsocketPrivate: break;
    }
    return "websocket-private";
}

}  // namespace zv_exchanges
