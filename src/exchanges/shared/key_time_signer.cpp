#include "exchanges/shared/key_time_signer.hpp"

#include "base/json/json.hpp"
#include "base/text/debug.hpp"

namespace zv_exchanges::signing {

using zv_core::client::rest::HttpMethod;

KeyTimeSigner::KeyTimeSigner(KeyTimeHeaders names, std::string api_key, std::string_view api_secret)
    : names_(names), api_key_(std::move(api_key)), rkey_(HmacKey::Digest::Sha256, api_secret) {}

std::string KeyTimeSigner::parameters(HttpMethod method, const boost::urls::url& uri,
                                      const std::optional<base::json::Value>& body) {
    if (method == HttpMethod::Get || method == HttpMethod::Delete)
        return uri.has_query() ? std::string(uri.encoded_query()) : std::string();
    // The same writer as the body the client sends: the signed text is the sent text.
    return body ? base::json::to_string(*body) : std::string();
}

std::string KeyTimeSigner::signature(std::string_view time, std::string_view parameters) const {
    std::string text;
    text.reserve(api_key_.size() + time.size() + parameters.size());
    text.append(api_key_).append(time).append(parameters);
    return rkey_.sign_hex(text);
}

zv_core::client::rest::RequestBuilder KeyTimeSigner::sign(zv_core::client::rest::RequestBuilder request,
                                                          std::string_view time, std::string_view parameters) const {
    request.header(std::string(names_.key), api_key_);
    request.header(std::string(names_.time), std::string(time));
    request.header(std::string(names_.signature), signature(time, parameters));
    return request;
}

std::string KeyTimeSigner::debug() const {
    return base::text::DebugStruct("KeyTimeSigner")
        .field_text("api_key", "\"<redacted>\"")
        .field_text("rkey", rkey_.debug())
        .finish();
}

}  // namespace zv_exchanges::signing
