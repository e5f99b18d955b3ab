#pragma once
// HeadersBuilderGateIo: signs every Gate.io REST request by Gate.io's APIv4 recipe:
//   SIGN      = lower-case hex HMAC-SHA512, under the secret, of
//               METHOD \n path \n query \n hex(SHA-512(body)) \n Timestamp
//   KEY       = the API key; Timestamp = Unix seconds, read anew for every attempt.
// The query is the one the request URI carries and the body the one that is sent (none for
// GET and DELETE, which the client sends without one): the signed bytes are the sent bytes.
// The secret is not kept as text and never shown.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

#include "base/json/value.hpp"
#include "exchanges/gateio/mod.hpp"
#include "exchanges/shared/signing.hpp"
#include "zv_core/client/rest/request_builder.hpp"
#include "zv_core/client/rest/rest_response.hpp"

namespace zv_exchanges::gateio {

inline constexpr std::uint64_t default_recv_window = 5000;

class HeadersBuilderGateIo {
public:
    HeadersBuilderGateIo(ApiType api_type, std::string api_key, std::string_view api_secret, std::uint64_t recv_window);

    zv_core::client::rest::RequestBuilder build_headers(zv_core::client::rest::RequestBuilder request,
                                                        const boost::urls::url& uri,
                                                        zv_core::client::rest::HttpMethod method,
                                                        std::optional<base::json::Value> body,
                                                        std::optional<zv_core::client::rest::ExtraHeaders> extra) const;

    /// The five signed lines of a request at `timestamp`.
    static std::string prehash(std::string_view method, std::string_view path, std::string_view query,
                               std::string_view body, std::string_view timestamp);
    /// Lower-case hex HMAC-SHA512 of `text` under the secret.
    std::string sign(std::string_view text) const { return key_.sign_hex(text); }

    ApiType api_type() const { return api_type_; }
    std::uint64_t recv_window() const { return recv_window_; }

    /// HeadersBuilderGateIo { api_type: Spot, api_key: "<redacted>", recv_window: 5000 }
    std::string debug() const;

private:
    ApiType api_type_;
    std::string api_key_;
    std::uint64_t recv_window_;
    signing::HmacKey key_;
};

}  // namespace zv_exchanges::gateio
