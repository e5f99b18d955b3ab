#pragma once
// The values a REST request hands around: its method, the received response and its headers.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zv_core/client/http/http_types.hpp"

namespace zv_core::client::rest {

/// GET, POST, PUT, DELETE, PATCH (values 0 to 4).
using HttpMethod = http::Method;

/// "GET", "POST", "PUT", "DELETE" or "PATCH".
inline std::string_view as_str(HttpMethod method) { return http::method_name(method); }

/// Extra entries for a headers builder (extra headers or settings such as "environment").
using ExtraHeaders = std::map<std::string, std::string>;

/// Response headers: names in lower case in the order of their first arrival, each with all
/// its values in the order received.
class HeaderMap {
public:
    HeaderMap() = default;
    /// Groups wire-order headers by lower-cased name.
    explicit HeaderMap(const http::Headers& headers);

    void append(std::string_view name, std::string value);
    /// The first value of `name` (any case), if any.
    std::optional<std::string_view> get(std::string_view name) const;
    /// Every value of `name` (any case), in arrival order.
    std::vector<std::string> get_all(std::string_view name) const;

    const std::vector<std::pair<std::string, std::vector<std::string>>>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }

    /// {"name": "value", ...}: one entry per value; in values `"` is written \" and every byte
    /// other than a tab or printable ASCII as \x and its hex digits.
    std::string debug() const;

    bool operator==(const HeaderMap&) const = default;

private:
    std::vector<std::pair<std::string, std::vector<std::string>>> entries_;
};

/// A received response whose body has been read whole and decoded as UTF-8.
struct RestResponse {
    std::uint16_t status = 0;
    std::string content;
    HeaderMap header;

    /// "status: 200, content: <content>, header: {...}", the content cut to its first 1500
    /// characters when it is longer than 1500 bytes.
    std::string to_string() const;
    /// The same with the content left out: for responses that carry a credential.
    std::string to_string_without_content() const;

    bool operator==(const RestResponse&) const = default;
};

/// Longest content, in characters, that the display form of a response shows.
inline constexpr std::size_t shown_content_chars = 1500;

}  // namespace zv_core::client::rest
