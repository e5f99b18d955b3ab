#pragma once
// HeadersBuilderKucoin: signs KuCoin requests by KuCoin's API-key version 2:
//   KC-API-KEY          the API key
//   KC-API-SIGN         Base64 HMAC-SHA256 of timestamp + METHOD + path + payload
//   KC-API-TIMESTAMP    milliseconds since the epoch, read anew for every attempt
//   KC-API-PASSPHRASE   Base64 HMAC-SHA256 of the passphrase
//   KC-API-KEY-VERSION  "2"
//   Content-Type        application/json
// where the payload is "?" + the query (GET, DELETE; empty without a query) or the compact JSON
// body (POST, PUT, PATCH; empty without a body), the very text that is sent. Extra headers of
// the caller are dropped. Neither the secret, the key nor the passphrase is ever shown, and the
// secret is not kept as text.
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

#include "base/json/codec.hpp"
#include "exchanges/kucoin/mod.hpp"
#include "exchanges/shared/signing.hpp"
#include "zv_core/client/rest/request_builder.hpp"
#include "zv_core/client/rest/rest_response.hpp"

namespace zv_exchanges::kucoin {

class HeadersBuilderKucoin {
public:
    HeadersBuilderKucoin(ApiType api_type, std::string api_key, std::string_view api_secret,
                         std::string_view api_passphrase);

    template <class Body>
    zv_core::client::rest::RequestBuilder build_headers(zv_core::client::rest::RequestBuilder request,
                                                        const boost::urls::url& uri,
                                                        zv_core::client::rest::HttpMethod method,
                                                        std::optional<Body> body,
                                                        std::optional<zv_core::client::rest::ExtraHeaders>) const {
        std::string payload;
        if (method != zv_core::client::rest::HttpMethod::Get && method != zv_core::client::rest::HttpMethod::Delete) {
            if constexpr (base::json::Writable<Body>) {
                if (body) payload = base::json::to_string(*body);
            }
        }
        return sign_request(std::move(request), uri, method, payload);
    }

    /// Base64 HMAC-SHA256 of `text` under the secret.
    std::string sign(std::string_view text) const;

    ApiType api_type() const { return api_type_; }

    /// HeadersBuilderKucoin { api_type: LinearContract, api_key: "<redacted>", api_passphrase:
    /// "<redacted>", rkey: Key { algorithm: HMAC_SHA256 } }
    std::string debug() const;

private:
    /// `body_payload`: the body text of a body-carrying method, else ignored.
    zv_core::client::rest::RequestBuilder sign_request(zv_core::client::rest::RequestBuilder request,
                                                       const boost::urls::url& uri,
                                                       zv_core::client::rest::HttpMethod method,
                                                       std::string_view body_payload) const;

    ApiType api_type_;
    std::string api_key_;
    signing::HmacKey rkey_;
    std::string signed_passphrase_;
};

}  // namespace zv_exchanges::kucoin
