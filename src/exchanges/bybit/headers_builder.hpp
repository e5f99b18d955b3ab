#pragma once
// HeadersBuilderBybit: signs Bybit requests. The v5 families carry the signature in headers:
//   X-BAPI-SIGN         lower-case hex HMAC-SHA256 of timestamp + api key + recv window + payload
//   X-BAPI-API-KEY, X-BAPI-TIMESTAMP (milliseconds, read anew for every attempt), X-BAPI-RECV-WINDOW
//   Content-Type        application/json
// where the payload is the query (GET, DELETE) or the compact JSON body (POST, PUT, PATCH).
// Every request also carries "Referer" (the broker code from the extra headers, else empty).
// Neither the secret nor the key is ever shown; the secret is not kept as text.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

#include "base/json/value.hpp"
#include "exchanges/bybit/mod.hpp"
#include "exchanges/shared/signing.hpp"
#include "zv_core/client/rest/request_builder.hpp"
#include "zv_core/client/rest/rest_response.hpp"

namespace zv_exchanges::bybit {

class HeadersBuilderBybit {
public:
    HeadersBuilderBybit(ApiType api_type, std::string api_key, std::string_view api_secret, std::uint64_t recv_window);
    ~HeadersBuilderBybit();
    HeadersBuilderBybit(HeadersBuilderBybit&&) noexcept;
    HeadersBuilderBybit& operator=(HeadersBuilderBybit&&) noexcept;

    zv_core::client::rest::RequestBuilder build_headers(zv_core::client::rest::RequestBuilder request,
                                                        const boost::urls::url& uri,
                                                        zv_core::client::rest::HttpMethod method,
                                                        std::optional<base::json::Value> body,
                                                        std::optional<zv_core::client::rest::ExtraHeaders> extra) const;

    /// Lower-case hex HMAC-SHA256 of `text` under the secret.
    std::string sign(std::string_view text) const;

    ApiType api_type() const { return api_type_; }
    std::uint64_t recv_window() const { return recv_window_; }

    /// HeadersBuilderBybit { api_type: LinearV5, api_key: "<redacted>", recv_window: 15000,
    /// rkey: Key { algorithm: HMAC_SHA256 }, parameter_map: {} }
    std::string debug() const;

private:
    ApiType api_type_;
    std::string api_key_;
    std::uint64_t recv_window_;
    signing::HmacKey rkey_;
    std::map<std::string, std::string> parameter_map_;
};

}  // namespace zv_exchanges::bybit
