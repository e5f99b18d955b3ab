#include "exchanges/paradigm/headers_builder.hpp"

#include "base/json/io.hpp"
#include "base/log.hpp"
#include "base/text/base64.hpp"
#include "base/time.hpp"

namespace zv_exchanges::paradigm {

using zv_core::client::rest::HttpMethod;

base::Outcome<HeaderBuilderParadigm> HeaderBuilderParadigm::create(std::string api_key, std::string_view api_secret,
                                                                   std::uint64_t recv_window) {
    auto decoded = base::text::base64_decode(api_secret);
    if (!decoded) return base::fail(base::Error("The Paradigm API secret is not valid Base64"));
    signing::HmacKey key(signing::HmacKey::Digest::Sha256, *decoded);
    std::fill(decoded->begin(), decoded->end(), '\0');
    return HeaderBuilderParadigm(std::move(api_key), std::move(key), recv_window);
}

zv_core::client::rest::RequestBuilder HeaderBuilderParadigm::build_headers(
    zv_core::client::rest::RequestBuilder request, const boost::urls::url& uri, HttpMethod method,
    std::optional<base::json::Value> body, std::optional<zv_core::client::rest::ExtraHeaders>) const {
    const std::string timestamp = std::to_string(base::time::to_unix_millis(base::time::now()));
    const bool sends_body =
        (method == HttpMethod::Post || method == HttpMethod::Put || method == HttpMethod::Patch) && body.has_value();
    std::string pre_hash = timestamp;
    pre_hash.append("\n").append(zv_core::client::rest::as_str(method)).append("\n").append(uri.encoded_path());
    if (uri.has_query()) pre_hash.append("?").append(uri.encoded_query());
    pre_hash.append("\n");
    if (sends_body) pre_hash.append(base::json::write(*body));
    const std::string signature = sign(pre_hash);
    KV_INFO(log_target_headers, "signature: ");
    request.header("Paradigm-API-Timestamp", timestamp);
    request.header("Paradigm-API-Signature", signature);
    request.header("Authorization", "Bearer " + api_key_);
    request.header("Content-Type", "application/json");
    return request;
}

std::string HeaderBuilderParadigm::debug() const {
    return "HeaderBuilderParadigm { api_type: FutureSpreadDashboard, api_key: \"<redacted>\", recv_window: " +
           std::to_string(recv_window_) + ", rkey: " + rkey_.debug() + ", parameter_map: {} }";
}

}  // namespace zv_exchanges::paradigm
