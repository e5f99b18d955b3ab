#pragma once
// HeadersBuilderZoomex: the headers of every Zoomex request, added anew on every attempt.
//   InverseContract: content-type "application/x-www-form-urlencoded" and nothing else.
//   LinearContract:  X-BAPI-SIGN-TYPE "2", X-BAPI-API-KEY, X-BAPI-API-TIMESTAMP (milliseconds),
//                    X-BAPI-API-SIGN = lower-case hex HMAC-SHA256 of timestamp + key + window +
//                    payload (the query of a GET or DELETE, the exact JSON body sent otherwise),
//                    X-BAPI-API-RECV-WINDOW; a request with a body also gets Content-Type
//                    "application/json".
// The signed query (mod.hpp) stays the request's proof of the key; these headers repeat it.
// The caller's extra headers are never added. Neither the key nor the secret is ever shown.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/url/url.hpp>

#include "base/json/value.hpp"
#include "exchanges/shared/signing.hpp"
#include "exchanges/zoomex/mod.hpp"
#include "zv_core/client/rest/request_builder.hpp"
#include "zv_core/client/rest/rest_response.hpp"

namespace zv_exchanges::zoomex {

class HeadersBuilderZoomex {
public:
    HeadersBuilderZoomex(ApiType api_type, std::string api_key, signing::HmacKey key, std::uint64_t recv_window)
        : api_type_(api_type), api_key_(std::move(api_key)), recv_window_(recv_window), rkey_(std::move(key)) {}

    zv_core::client::rest::RequestBuilder build_headers(zv_core::client::rest::RequestBuilder request,
                                                        const boost::urls::url& uri,
                                                        zv_core::client::rest::HttpMethod method,
                                                        std::optional<base::json::Value> body,
                                                        std::optional<zv_core::client::rest::ExtraHeaders> extra) const;

    ApiType api_type() const { return api_type_; }

    /// HeadersBuilderZoomex { api_type: LinearContract, api_key: "<redacted>", recv_window: 1500,
    /// rkey: Key { algorithm: HMAC_SHA256 } }
    std::string debug() const;

private:
    ApiType api_type_;
    std::string api_key_;
    std::uint64_t recv_window_;
    signing::HmacKey rkey_;
};

}  // namespace zv_exchanges::zoomex
