#pragma once
// What every venue's host look-up shares: the kind of connection a host is wanted for, with its
// texts, and the host table.
//
// A venue writes only its own data: a `Hosts` record whose member initialisers are its public
// host names, and the look-ups that pick one of them per market, environment and channel. The
// table hands out a copy of the hosts in use, the defaults until replaced: replacing them is how
// a test (or a local run) sends a venue's requests to its own servers. KORVANE_CONNECT_TO is the
// other seam, one level down: it redirects connections in the HTTP and websocket clients and
// leaves every host name as it is.
#include <cstdint>
#include <mutex>
#include <string_view>
#include <utility>

namespace zv_exchanges {

/// The kind of connection a host is wanted for.
enum class Channel : std::uint8_t { Rest, WebsocketPublic, WebsocketPrivate };

/// "rest", "websocket-public" or "websocket-private".
std::string_view to_string(Channel channel);

/// The one table of a venue's `Hosts`, behind its lock. Safe for concurrent use.
template <class Hosts>
class HostTable {
public:
    /// The hosts in use (the defaults unless replaced).
    static Hosts hosts() {
        std::lock_guard lock(setting().mutex);
        return setting().value;
    }
    /// Replaces the hosts for every look-up that follows.
    static void set_hosts(Hosts replacement) {
        std::lock_guard lock(setting().mutex);
        setting().value = std::move(replacement);
    }

private:
    struct Setting {
        std::mutex mutex;
        Hosts value;
    };
    static Setting& setting() {
        static Setting current;
        return current;
    }
};

}  // namespace zv_exchanges
