/*
 * Turns the override list into a table of endpoint pairs and answers lookups against it. parse
 * cuts the text at commas, splits each entry at its one '=' and has parse_endpoint check both
 * halves before the pair is stored. The first bad entry ends the parse with an error, so a caller
 * gets a whole map or none. Parsing also calls find on the half-built map to refuse duplicates, so
 * both follow the same matching rule.
 */
#include "zv_core/client/connect_to.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

namespace zv_core::client {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    // The four-iterator form also compares lengths, so a name that is only a prefix of the other
    // does not match.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

bool valid_host_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

/// Parses "host:port" or "[v6]:port"; returns an error text on failure.
base::Outcome<Endpoint> parse_endpoint(std::string_view text) {
    std::string_view host;
    std::string_view port;
    if (text.starts_with('[')) {
        auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return base::fail(base::Error(fmt::format("\"{}\" is not [address]:port", text)));
        // For "[::1]:8443" close is 4, so host becomes "::1" and port "8443".
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        if (host.empty() || !std::all_of(host.begin(), host.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
            }))
            return base::fail(base::Error(fmt::format("\"{}\" holds no valid IPv6 address", text)));
    } else {
        // Splits at the last colon: an unbracketed "::1:8443" leaves "::1" as the host, which
        // valid_host_char refuses for its colons.
        auto colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return base::fail(base::Error(fmt::format("\"{}\" has no port (expected host:port)", text)));
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.empty() || !std::all_of(host.begin(), host.end(), valid_host_char))
            return base::fail(base::Error(fmt::format("\"{}\" holds no valid host name", text)));
    }
    // Wider than 16 bits, so 65536 meets the range check below instead of wrapping to 0.
    // from_chars stops at the first non-digit, and comparing end with the text's end refuses
    // "443x".
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
        return base::fail(base::Error(fmt::format("\"{}\" has no valid port (1-65535)", text)));
    return Endpoint{std::string(host), static_cast<std::uint16_t>(value)};
}

}  // namespace

base::Outcome<ConnectToMap> ConnectToMap::parse(std::string_view text) {
    ConnectToMap map;
    // Only wholly blank text means no overrides; past this point an empty entry is an error, so a
    // trailing comma fails.
    if (trim(text).empty()) return map;
    std::size_t index = 0;
    while (true) {
        auto comma = text.find(',');
        auto raw = trim(text.substr(0, comma));
        ++index;
        auto context = [&](const base::Error& e) {
            return base::Error(fmt::format("Invalid {} entry {} \"{}\": {}", environment_variable, index,
                                           raw, e.message()));
        };
        if (raw.empty())
            return base::fail(base::Error(
                fmt::format("Invalid {} entry {}: empty (expected host:port=address:port)", environment_variable, index)));
        auto eq = raw.find('=');
        if (eq == std::string_view::npos || raw.find('=', eq + 1) != std::string_view::npos)
            return base::fail(context(base::Error("expected host:port=address:port")));
        auto from = parse_endpoint(trim(raw.substr(0, eq)));
        if (!from) return base::fail(context(from.error()));
        auto to = parse_endpoint(trim(raw.substr(eq + 1)));
        if (!to) return base::fail(context(to.error()));
        // find ignores case, so "Host:443" after "host:443" counts as a duplicate; the addresses
        // to the right of '=' may repeat.
        if (map.find(from->host, from->port))
            return base::fail(context(base::Error(fmt::format("{}:{} is listed twice", from->host, from->port))));
        map.entries_.push_back({std::move(*from), std::move(*to)});
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return map;
}

base::Outcome<ConnectToMap> ConnectToMap::from_environment() {
    const char* value = std::getenv(environment_variable);
    return parse(value ? value : "");
}

std::optional<Endpoint> ConnectToMap::find(std::string_view host, std::uint16_t port) const {
    // Hosts are compared as text, without normalising addresses: "::1" does not match
    // "0:0:0:0:0:0:0:1".
    for (const auto& e : entries_)
        if (e.from.port == port && iequals(e.from.host, host)) return e.to;
    return std::nullopt;
}

}  // namespace zv_core::client
