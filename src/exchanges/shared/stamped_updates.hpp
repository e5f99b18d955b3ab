#pragma once
// The order updates one push of a private stream carried, with the stamp of the connection it
// was read from (zv_core::client::ws::ReconnectConfig::stamp_connection), so that a holder
// counting its connections can tell a late push of a lost connection from one of the connection
// that replaced it.
#include <cstdint>
#include <vector>

#include "zv_core/domain/exchanges/records.hpp"

namespace zv_exchanges {

struct StampedOrderUpdates {
    std::vector<zv_core::UnifiedOrderUpdate> updates;
    /// The stamp of the connection that pushed them; 0 for updates no one connection vouches for
    /// as they are delivered (events held and let go later, what a look-up answered).
    std::uint64_t stamp = 0;
};

}  // namespace zv_exchanges
