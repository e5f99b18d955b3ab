#pragma once
// Pieces every exchange that signs its query strings shares: an HMAC-SHA256 key prepared once
// from the API secret, and the percent-encoding of query values.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zv_exchanges::signing {

/// An HMAC-SHA256 key made from the bytes of an API secret. The secret text is not kept; copies
/// share the prepared key, which is only read, so one key serves concurrent signers.
class HmacSha256Key {
public:
    explicit HmacSha256Key(std::string_view secret);
    ~HmacSha256Key();
    HmacSha256Key(const HmacSha256Key&);
    HmacSha256Key& operator=(const HmacSha256Key&);
    HmacSha256Key(HmacSha256Key&&) noexcept;
    HmacSha256Key& operator=(HmacSha256Key&&) noexcept;

    /// The 64 lower-case hexadecimal digits of HMAC-SHA256 of `text`.
    std::string sign_hex(std::string_view text) const;

    /// "Key { algorithm: HMAC_SHA256 }": never any key material.
    std::string debug() const { return "Key { algorithm: HMAC_SHA256 }"; }

private:
    struct State;
    std::shared_ptr<const State> state_;
};

/// Every byte outside A-Z a-z 0-9 - . _ ~ written as "%" and two upper-case hex digits, so a
/// value can never add, end or change a query parameter ("a b&c" -> "a%20b%26c").
std::string percent_encode(std::string_view text);

}  // namespace zv_exchanges::signing

#include <cstdint>
#include <map>

#include <boost/url/url.hpp>

#include "base/error.hpp"

namespace zv_exchanges::signing {

/// Query parameters by name, written in ascending byte order of their names.
using QueryParams = std::map<std::string, std::string>;

/// The query-signed request URI shared by the exchanges that sign the Binance way:
/// "https://" + host + path, then "?" and the parameters in name order, each name and value
/// percent-encoded. With `timestamp_ms` the parameter "timestamp" is set to it first (replacing
/// the caller's); with `key` the lower-case hex HMAC-SHA256 of the query text so far, exactly as
/// sent, follows last as "signature". No "?" without parameters. A path or host that cannot
/// form a URI is refused with the query builder's text.
base::Outcome<boost::urls::url> signed_query_uri(std::string_view host, std::string_view path, QueryParams& params,
                                                 const HmacSha256Key* key, std::optional<std::uint64_t> timestamp_ms);

/// The current UTC time in whole milliseconds since the Unix epoch.
std::uint64_t now_millis();

}  // namespace zv_exchanges::signing
