#pragma once
// UriQueryBuilder: an endpoint path followed by its query parameters, exactly as added.
//
// Keys and values are written as given: nothing is sorted or checked, and only "#" (which would
// end the address) and the bytes a URI cannot hold raw ([ \ ] ^ ` { | } and, in the path, ")
// become %XX, so query() is byte for byte the text a connector signs and the text sent. Callers
// keep to the query byte rules (no "&", blank or control byte in a key or value, no "=" in a
// key); a path or parameter that breaks them stops build_uri.
//
//     UriQueryBuilder b("/v5/order/realtime");
//     b.add_param("category", "linear");
//     b.add_param("symbol", "BTCUSDT");
//     sign(b.query());                       // "category=linear&symbol=BTCUSDT"
//     boost::urls::url uri = std::move(b).build_uri("api.bybit.com", true);
#include <cstddef>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

namespace zv_core::client {

class UriQueryBuilder {
public:
    /// Starts with `path` (an absolute path such as "/api/v3/order"), taken unchanged.
    explicit UriQueryBuilder(std::string_view path);

    /// Appends `key=value`, preceded by "&" after the first parameter. Numbers, flags and
    /// enums are turned into the exchange's text by the caller.
    void add_param(std::string_view key, std::string_view value);

    /// The parameters joined by "&" (empty when none was added); a view into the builder.
    std::string_view query() const { return std::string_view(buffer_).substr(query_start_); }

    /// "https://" + host + path, then "?" and the parameters when `with_query` is set and
    /// there are any. `host` is a name or address with an optional ":port". A path, key or
    /// value outside the byte rules, or an invalid host, stops the calling operation.
    boost::urls::url build_uri(std::string_view host, bool with_query) &&;

private:
    std::string buffer_;
    std::size_t query_start_;
};

}  // namespace zv_core::client
