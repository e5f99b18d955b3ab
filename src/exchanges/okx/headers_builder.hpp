#pragma once
// HeadersBuilderOkx: signs every OKX REST request.
//   OK-ACCESS-SIGN        Base64 HMAC-SHA256 of timestamp + METHOD + path + payload, where the
//                         payload is "?" + query (GET, DELETE; empty without a query) or the
//                         compact JSON body (POST, PUT, PATCH)
//   OK-ACCESS-KEY, OK-ACCESS-TIMESTAMP (RFC 3339 UTC, milliseconds, "Z"), OK-ACCESS-PASSPHRASE
//   x-simulated-trading   "0" Mainnet, "1" Demo, from the request's "environment" entry
//   Content-Type          application/json
// Every OKX client hands its environment with each request; a request without one, or for
// Testnet, is a defect of the calling client and stops before anything is sent. Neither the
// key, the passphrase nor the secret is ever shown.
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

#include "base/json/value.hpp"
#include "exchanges/okx/mod.hpp"
#include "exchanges/shared/signing.hpp"
#include "zv_core/client/rest/request_builder.hpp"
#include "zv_core/client/rest/rest_response.hpp"

namespace zv_exchanges::okx {

/// The extra entry that carries a request's environment to the signer.
inline constexpr std::string_view environment_entry = "environment";

class HeadersBuilderOkx {
public:
    HeadersBuilderOkx(ApiType api_type, std::string api_key, std::string_view api_secret, std::string api_passphrase);

    zv_core::client::rest::RequestBuilder build_headers(zv_core::client::rest::RequestBuilder request,
                                                        const boost::urls::url& uri,
                                                        zv_core::client::rest::HttpMethod method,
                                                        std::optional<base::json::Value> body,
                                                        std::optional<zv_core::client::rest::ExtraHeaders> extra) const;

    /// timestamp + METHOD + path + payload, as signed.
    static std::string prehash(std::string_view timestamp, zv_core::client::rest::HttpMethod method,
                               const boost::urls::url& uri, const std::optional<base::json::Value>& body);
    /// Base64 HMAC-SHA256 of `text` under the secret.
    std::string sign(std::string_view text) const;

    ApiType api_type() const { return api_type_; }

    /// HeadersBuilderOkx { api_type: LinearContract, api_key: "<redacted>", api_passphrase:
    /// "<redacted>", rkey: Key { algorithm: HMAC_SHA256 } }
    std::string debug() const;

private:
    ApiType api_type_;
    std::string api_key_;
    std::string api_passphrase_;
    signing::HmacKey rkey_;
};

}  // namespace zv_exchanges::okx
