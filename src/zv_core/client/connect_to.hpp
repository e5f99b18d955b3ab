#pragma once
// Connect-address overrides, in the spirit of curl's --connect-to / --resolve.
//
// The environment variable KORVANE_CONNECT_TO holds a comma-separated list of
//     host:port=address:port
// for example
//     KORVANE_CONNECT_TO=api.bybit.com:443=127.0.0.1:8443,stream.bybit.com:443=127.0.0.1:9443
// A client that would connect to host:port connects to address:port instead, but keeps
// everything else exactly as requested: the URL, the Host header, the TLS server name (SNI)
// and the name the server certificate is checked against. Signed request texts therefore stay
// identical, which is what tests and offline runs against local servers need.
// Host names match without regard to case; IPv6 literals are written in brackets
// ("[::1]:8443"). Blanks around entries are ignored. An empty or unset variable means no
// override; a malformed one is an error when a client is built, never silently ignored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zv_core::client {

/// A host (name or IP literal, without brackets) and a port.
struct Endpoint {
    std::string host;
    std::uint16_t port = 0;

    bool operator==(const Endpoint&) const = default;
};

class ConnectToMap {
public:
    static constexpr const char* environment_variable = "KORVANE_CONNECT_TO";

    /// Parses the list format above; the error names the offending entry.
    static base::Outcome<ConnectToMap> parse(std::string_view text);
    /// Parses KORVANE_CONNECT_TO (unset: an empty map).
    static base::Outcome<ConnectToMap> from_environment();

    /// Where to connect for `host`:`port`, when an entry overrides it.
    std::optional<Endpoint> find(std::string_view host, std::uint16_t port) const;

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        Endpoint from;
        Endpoint to;
    };
    std::vector<Entry> entries_;
};

}  // namespace zv_core::client
