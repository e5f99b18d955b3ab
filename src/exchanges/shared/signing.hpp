#pragma once
// The signing primitives the exchange signers share: digests, an HMAC key prepared once from the
// secret (the secret text itself is not kept), the hex form of a digest, and signed queries.
// Base64 lives with the other text forms, in base/text/base64.hpp.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

#include "base/error.hpp"

namespace zv_exchanges::signing {

/// Lower-case hex SHA-512 digest of `text` (128 digits).
std::string sha512_hex(std::string_view text);

/// An HMAC key prepared once from a secret. Signing starts from a copy of the keyed state, so
/// concurrent signers share nothing mutable.
class HmacKey {
public:
    enum class Digest { Sha256, Sha512 };

    HmacKey(Digest digest, std::string_view secret);
    ~HmacKey();
    /// Copies share the prepared key, which is only read.
    HmacKey(const HmacKey&);
    HmacKey& operator=(const HmacKey&);
    HmacKey(HmacKey&&) noexcept;
    HmacKey& operator=(HmacKey&&) noexcept;

    /// The raw digest of `text` (32 or 64 bytes).
    std::string digest(std::string_view text) const;
    /// Lower-case hex HMAC of `text`.
    std::string sign_hex(std::string_view text) const;
    /// "HMAC_SHA256" or "HMAC_SHA512".
    std::string_view algorithm() const;
    /// "Key { algorithm: HMAC_SHA256 }": never any key material.
    std::string debug() const { return "Key { algorithm: " + std::string(algorithm()) + " }"; }

private:
    struct State;
    Digest digest_;
    std::shared_ptr<const State> state_;
};

/// The signature of a request signed with a memo, the third credential (Bitmart's X-BM-SIGN,
/// developer-pro.bitmart.com/en/spot, "Signature"): the lower-case hex HMAC-SHA256, under the
/// secret `key`, of timestamp + "#" + memo + "#" + payload, where the payload is the query
/// string of a GET (empty without one) or the exact JSON body sent with a POST.
std::string memo_signature(const HmacKey& key, std::string_view timestamp, std::string_view memo,
                           std::string_view payload);

/// Lower-case hex HMAC-SHA512 of `text` under `key` (128 digits); any key, the empty one too.
std::string hmac_sha512_hex(std::string_view key, std::string_view text);

/// Lower-case hex.
std::string hex_encode(std::string_view bytes);

/// Every byte outside A-Z a-z 0-9 - . _ ~ written as "%" and two upper-case hex digits, so a
/// value can never add, end or change a query parameter ("a b&c" -> "a%20b%26c").
std::string percent_encode(std::string_view text);

/// Query parameters by name, written in ascending byte order of their names.
using QueryParams = std::map<std::string, std::string>;

/// The query-signed request URI shared by the exchanges that sign the Binance way:
/// "https://" + host + path, then "?" and the parameters in name order, each name and value
/// percent-encoded. With `timestamp_ms` the parameter "timestamp" is set to it first (replacing
/// the caller's); with `key` the lower-case hex HMAC of the query text so far, exactly as
/// sent, follows last as "signature". No "?" without parameters. A path or host that cannot
/// form a URI is refused with the query builder's text.
base::Outcome<boost::urls::url> signed_query_uri(std::string_view host, std::string_view path, QueryParams& params,
                                                 const HmacKey* key, std::optional<std::uint64_t> timestamp_ms);

/// The current UTC time in whole milliseconds since the Unix epoch.
std::uint64_t now_millis();

}  // namespace zv_exchanges::signing
