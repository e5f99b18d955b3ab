#include "exchanges/bitmart/core.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text/debug.hpp"
#include "exchanges/shared/request_parts.hpp"
#include "exchanges/shared/unexpected_status.hpp"

namespace zv_exchanges::bitmart {

using zv_core::client::rest::RequestBuilder;

RequestBuilder MemoHeadersBuilder::build_headers(RequestBuilder request, const boost::urls::url& uri,
                                                    HttpMethod method, std::optional<base::json::Value> body,
                                                    std::optional<zv_core::client::rest::ExtraHeaders> extra) const {
    request.header("Content-Type", "application/json");
    if (!extra || !extra->contains(std::string(signed_entry))) return request;
    const std::string timestamp = std::to_string(signing::now_millis());
    std::string payload;
    if (method == HttpMethod::Get || method == HttpMethod::Delete) {
        if (uri.has_query()) payload = std::string(uri.encoded_query());
    } else if (body) {
        // The same writer as the body the client sends: the signed text is the sent text.
        payload = base::json::to_string(*body);
    }
    request.header("X-BM-KEY", api_key_);
    request.header("X-BM-SIGN", signing::memo_signature(rkey_, timestamp, memo_, payload));
    request.header("X-BM-TIMESTAMP", timestamp);
    return request;
}

std::string MemoHeadersBuilder::debug() const {
    return base::text::DebugStruct("HeadersBuilderBitmart")
        .field_text("api_type", debug_string(api_type_))
        .field_text("api_key", "\"<redacted>\"")
        .field_text("memo", "\"<redacted>\"")
        .field_text("rkey", rkey_.debug())
        .finish();
}

std::optional<zv_core::ExchangeError> map_envelope_error(const zv_core::client::rest::ErrorHandlerBase& handler,
                                                         const zv_core::client::rest::RestResponse& response) {
    if (auto refusal = cancel_all_outcome::envelope_refusal(response.content, cancel_all_done)) return refusal;
    return map_unexpected_status(handler, response);
}

Task<Result<zv_core::client::rest::RestResponse>> Core::send(HttpMethod method, std::string_view path,
                                                             QueryParams query, std::optional<base::json::Value> body,
                                                             Access access, std::string_view operation,
                                                             std::string description) const {
    std::optional<QueryParams> params;
    if (!query.empty()) params = std::move(query);
    auto uri = build_request_uri(base_url_, path, params);
    if (!uri) co_return base::fail(std::move(uri).error());
    std::optional<zv_core::client::rest::ExtraHeaders> extra;
    if (access == Access::Signed) extra = zv_core::client::rest::ExtraHeaders{{std::string(signed_entry), "1"}};
    zv_core::client::rest::RestResult response = zv_core::client::rest::RestResponse{};
    if (method == HttpMethod::Post) {
        if (!body) body = base::json::Value(base::json::Value::Object{});
        response = co_await rest_client_.template post<base::json::Value>(std::move(*uri), std::move(body),
                                                                          std::move(extra), operation,
                                                                          std::move(description));
    } else {
        response = co_await rest_client_.template get<base::json::Value>(std::move(*uri), std::nullopt,
                                                                         std::move(extra), operation,
                                                                         std::move(description));
    }
    if (!response) co_return base::fail(std::move(response).error());
    KV_DEBUG(log_target_, "Raw response from [{}]: {}", operation, response->to_string());
    co_return std::move(*response);
}

std::string Core::debug_fields() const {
    return fmt::format("rest_client: {}, base_url: {}, client_id: {}", rest_client_.debug(),
                       base::text::debug(base_url_), base::text::debug(client_id_));
}

base::Outcome<Core> make_core(const CoreSpec& spec, client::RestClientInputs& inputs) {
    auto found = host(spec.api_type, inputs.environment, Channel::Rest);
    if (!found) return base::fail(std::move(found).error());
    if (inputs.api_passphrase.empty())
        return base::fail(base::Error(fmt::format(
            "{} credentials carry no memo: Bitmart signs every private request with the memo given with its API key "
            "(the credentials' api_passphrase); nothing was sent",
            zv_core::enum_name(spec.exchange))));
    if (!header_value_allowed(inputs.api_key))
        return base::fail(base::Error(std::string(unsendable_key)));
    std::string id = client_id(spec.api_type);
    EnvelopeErrorHandler handler(false, id, spec.exchange);
    MemoHeadersBuilder signer(spec.api_type, std::move(inputs.api_key), inputs.api_secret,
                                 std::move(inputs.api_passphrase));
    inputs.api_secret.clear();
    auto rest_client = EnvelopeRestClient::create(std::move(handler), std::move(signer), inputs.options);
    if (!rest_client) return base::fail(std::move(rest_client).error());
    return Core(std::move(*rest_client), std::move(*found), std::move(id), spec.exchange, spec.log_target);
}

}  // namespace zv_exchanges::bitmart
