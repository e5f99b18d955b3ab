#include "base/text/base64.hpp"
#include "exchanges/kucoin/headers_builder.hpp"

#include "base/text/debug.hpp"
#include "base/time.hpp"

namespace zv_exchanges::kucoin {

using zv_core::client::rest::HttpMethod;
using zv_core::client::rest::RequestBuilder;

namespace {
std::string_view api_type_name(ApiType api_type) {
    switch (api_type) {
        case ApiType::InverseContract: return "InverseContract";
        case ApiType::LinearContract: return "LinearContract";
        case ApiType::Spot: return "Spot";
    }
    return "Spot";
}
}  // namespace

HeadersBuilderKucoin::HeadersBuilderKucoin(ApiType api_type, std::string api_key, std::string_view api_secret,
                                           std::string_view api_passphrase)
    : api_type_(api_type), api_key_(std::move(api_key)), rkey_(signing::HmacKey::Digest::Sha256, api_secret), signed_passphrase_(sign(api_passphrase)) {}

std::string HeadersBuilderKucoin::sign(std::string_view text) const { return base::text::base64_encode(rkey_.digest(text)); }

RequestBuilder HeadersBuilderKucoin::sign_request(RequestBuilder request, const boost::urls::url& uri,
                                                  HttpMethod method, std::string_view body_payload) const {
    const std::string timestamp = std::to_string(base::time::to_unix_millis(base::time::now()));
    const std::string_view method_name = zv_core::client::rest::as_str(method);
    const std::string_view path = uri.encoded_path();
    std::string text;
    text.reserve(timestamp.size() + method_name.size() + path.size() + body_payload.size() + 64);
    text.append(timestamp).append(method_name).append(path);
    if (method == HttpMethod::Get || method == HttpMethod::Delete) {
        if (uri.has_query()) text.append("?").append(uri.encoded_query());
    } else {
        text.append(body_payload);
    }
    request.header("KC-API-KEY", api_key_);
    request.header("KC-API-SIGN", sign(text));
    request.header("KC-API-TIMESTAMP", timestamp);
    request.header("KC-API-PASSPHRASE", signed_passphrase_);
    request.header("KC-API-KEY-VERSION", "2");
    request.header("Content-Type", "application/json");
    return request;
}

std::string HeadersBuilderKucoin::debug() const {
    return base::text::DebugStruct("HeadersBuilderKucoin")
        .field_text("api_type", std::string(api_type_name(api_type_)))
        .field_text("api_key", "\"<redacted>\"")
        .field_text("api_passphrase", "\"<redacted>\"")
        .field_text("rkey", "Key { algorithm: HMAC_SHA256 }")
        .finish();
}

}  // namespace zv_exchanges::kucoin
