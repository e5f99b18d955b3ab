#pragma once
// KeyTimeSigner: signs a request in three headers, by the API key, the request's time and its
// parameters, as MEXC's contract API takes them (mexcdevelop.github.io/apidocs/contract_v1_en,
// "Access and method"):
//   <key header>        the API key
//   <time header>       milliseconds since the Unix epoch, read anew for every attempt
//   <signature header>  lower-case hex HMAC-SHA256, under the secret, of key + time + parameters
// where the parameters are the query as sent (GET, DELETE: its names in ascending order, each
// value escaped; "" without one) or the JSON body exactly as sent (POST, PUT). Path parameters
// are not signed. Neither the secret nor the key is ever shown; the secret is not kept as text.
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

#include "base/json/value.hpp"
#include "exchanges/shared/signing.hpp"
#include "zv_core/client/rest/request_builder.hpp"
#include "zv_core/client/rest/rest_response.hpp"

namespace zv_exchanges::signing {

/// The names of the three headers.
struct KeyTimeHeaders {
    std::string_view key;
    std::string_view time;
    std::string_view signature;
};

class KeyTimeSigner {
public:
    KeyTimeSigner(KeyTimeHeaders names, std::string api_key, std::string_view api_secret);

    /// What a request signs of its parameters: the URI's query as sent for a GET or DELETE, the
    /// body as the REST client writes it for any other method; "" when there is neither.
    static std::string parameters(zv_core::client::rest::HttpMethod method, const boost::urls::url& uri,
                                  const std::optional<base::json::Value>& body);
    /// Lower-case hex HMAC-SHA256 of key + `time` + `parameters`.
    std::string signature(std::string_view time, std::string_view parameters) const;
    /// `request` with the key, `time` and the signature of `parameters` in their headers.
    zv_core::client::rest::RequestBuilder sign(zv_core::client::rest::RequestBuilder request, std::string_view time,
                                               std::string_view parameters) const;

    /// "KeyTimeSigner { api_key: \"<redacted>\", rkey: Key { algorithm: HMAC_SHA256 } }"
    std::string debug() const;

private:
    KeyTimeHeaders names_;
    std::string api_key_;
    HmacKey rkey_;
};

}  // namespace zv_exchanges::signing
