#pragma once
// HeaderBuilderParadigm: signs every Paradigm request, each attempt anew:
//   Paradigm-API-Timestamp   milliseconds since the epoch
//   Paradigm-API-Signature   padded Base64 HMAC-SHA256, under the Base64-decoded secret, of
//                            timestamp "\n" METHOD "\n" path[?query] "\n" body
//                            (body: the exact JSON sent by a POST, PUT or PATCH; else empty)
//   Authorization            "Bearer " + key
//   Content-Type             application/json
// The caller's extra headers are not added; neither the key nor the signature is ever shown.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

#include "base/error.hpp"
#include "base/json/value.hpp"
#include "base/text/base64.hpp"
#include "exchanges/shared/signing.hpp"
#include "exchanges/paradigm/mod.hpp"
#include "zv_core/client/rest/request_builder.hpp"
#include "zv_core/client/rest/rest_response.hpp"

namespace zv_exchanges::paradigm {

inline constexpr std::string_view log_target_headers = "zv_exchanges::paradigm::headers_builder";

class HeaderBuilderParadigm {
public:
    /// Fails, without showing it, when the secret is not canonical padded standard Base64.
    static base::Outcome<HeaderBuilderParadigm> create(std::string api_key, std::string_view api_secret,
                                                       std::uint64_t recv_window);

    zv_core::client::rest::RequestBuilder build_headers(zv_core::client::rest::RequestBuilder request,
                                                        const boost::urls::url& uri,
                                                        zv_core::client::rest::HttpMethod method,
                                                        std::optional<base::json::Value> body,
                                                        std::optional<zv_core::client::rest::ExtraHeaders> extra) const;

    /// The padded Base64 signature of a pre-hash text.
    std::string sign(std::string_view pre_hash) const { return base::text::base64_encode(rkey_.digest(pre_hash)); }

    /// HeaderBuilderParadigm { api_type: FutureSpreadDashboard, api_key: "<redacted>",
    /// recv_window: 15000, rkey: Key { algorithm: HMAC_SHA256 }, parameter_map: {} }
    std::string debug() const;

private:
    HeaderBuilderParadigm(std::string api_key, signing::HmacKey key, std::uint64_t recv_window)
        : api_key_(std::move(api_key)), recv_window_(recv_window), rkey_(std::move(key)) {}

    std::string api_key_;
    std::uint64_t recv_window_;
    signing::HmacKey rkey_;
};

}  // namespace zv_exchanges::paradigm
