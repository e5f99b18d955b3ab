#include "base/text/base64.hpp"
#include "exchanges/okx/headers_builder.hpp"

#include "base/defect.hpp"
#include "base/json/json.hpp"
#include "base/text/debug.hpp"
#include "zv_core/utils/time.hpp"

namespace zv_exchanges::okx {

using zv_core::client::rest::HttpMethod;
using zv_core::client::rest::RequestBuilder;

namespace {

/// The environment a request names; none, or one OKX does not serve, stops the request.
std::string flag_of(const std::optional<zv_core::client::rest::ExtraHeaders>& extra) {
    if (!extra) base::stop("OKX request without its client's environment");
    auto found = extra->find(std::string(environment_entry));
    if (found == extra->end()) base::stop("OKX request without its client's environment");
    const std::string& name = found->second;
    if (name == "mainnet") return "0";
    if (name == "demo") return "1";
    if (name == "testnet") base::stop(std::string(testnet_refusal));
    base::stop("OKX request with an unknown environment: " + name);
}

}  // namespace

HeadersBuilderOkx::HeadersBuilderOkx(ApiType api_type, std::string api_key, std::string_view api_secret,
                                     std::string api_passphrase)
    : api_type_(api_type),
      api_key_(std::move(api_key)),
      api_passphrase_(std::move(api_passphrase)),
      rkey_(signing::HmacKey::Digest::Sha256, api_secret) {}

std::string HeadersBuilderOkx::prehash(std::string_view timestamp, HttpMethod method, const boost::urls::url& uri,
                                       const std::optional<base::json::Value>& body) {
    std::string text(timestamp);
    text += zv_core::client::rest::as_str(method);
    text += uri.encoded_path();
    if (method == HttpMethod::Get || method == HttpMethod::Delete) {
        if (uri.has_query()) {
            text += '?';
            text += uri.encoded_query();
        }
    } else if (body) {
        // The same writer as the body the client sends: the signed text is the sent text.
        text += base::json::to_string(*body);
    }
    return text;
}

std::string HeadersBuilderOkx::sign(std::string_view text) const { return base::text::base64_encode(rkey_.digest(text)); }

RequestBuilder HeadersBuilderOkx::build_headers(RequestBuilder request, const boost::urls::url& uri, HttpMethod method,
                                                std::optional<base::json::Value> body,
                                                std::optional<zv_core::client::rest::ExtraHeaders> extra) const {
    std::string flag = flag_of(extra);
    std::string timestamp = zv_core::utils::now_rfc3339_millis();
    std::string signature = sign(prehash(timestamp, method, uri, body));
    request.header("OK-ACCESS-KEY", api_key_);
    request.header("OK-ACCESS-SIGN", std::move(signature));
    request.header("OK-ACCESS-TIMESTAMP", std::move(timestamp));
    request.header("OK-ACCESS-PASSPHRASE", api_passphrase_);
    request.header("x-simulated-trading", std::move(flag));
    request.header("Content-Type", "application/json");
    return request;
}

std::string HeadersBuilderOkx::debug() const {
    return base::text::DebugStruct("HeadersBuilderOkx")
        .field_text("api_type", std::string(debug_string(api_type_)))
        .field_text("api_key", "\"<redacted>\"")
        .field_text("api_passphrase", "\"<redacted>\"")
        .field_text("rkey", "Key { algorithm: HMAC_SHA256 }")
        .finish();
}

}  // namespace zv_exchanges::okx
