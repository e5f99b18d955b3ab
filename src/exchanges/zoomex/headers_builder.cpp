#include "exchanges/zoomex/headers_builder.hpp"

#include "base/json/io.hpp"
#include "base/text/debug.hpp"
#include "base/time.hpp"

namespace zv_exchanges::zoomex {

using zv_core::client::rest::HttpMethod;
using zv_core::client::rest::RequestBuilder;

RequestBuilder HeadersBuilderZoomex::build_headers(RequestBuilder request, const boost::urls::url& uri,
                                                   HttpMethod method, std::optional<base::json::Value> body,
                                                   std::optional<zv_core::client::rest::ExtraHeaders>) const {
    if (api_type_ == ApiType::InverseContract) {
        request.header("content-type", "application/x-www-form-urlencoded");
        return request;
    }
    const std::string timestamp = std::to_string(base::time::to_unix_millis(base::time::now()));
    const std::string window = std::to_string(recv_window_);
    const bool sends_body = method != HttpMethod::Get && method != HttpMethod::Delete && body.has_value();
    std::string payload;
    if (sends_body)
        payload = base::json::write(*body);
    else if ((method == HttpMethod::Get || method == HttpMethod::Delete) && uri.has_query())
        payload = std::string(uri.encoded_query());
    std::string signed_text;
    signed_text.reserve(timestamp.size() + api_key_.size() + window.size() + payload.size());
    signed_text.append(timestamp).append(api_key_).append(window).append(payload);
    request.header("X-BAPI-SIGN-TYPE", "2");
    request.header("X-BAPI-API-KEY", api_key_);
    request.header("X-BAPI-API-TIMESTAMP", timestamp);
    request.header("X-BAPI-API-SIGN", rkey_.sign_hex(signed_text));
    request.header("X-BAPI-API-RECV-WINDOW", window);
    if (sends_body) request.header("Content-Type", "application/json");
    return request;
}

std::string HeadersBuilderZoomex::debug() const {
    return base::text::DebugStruct("HeadersBuilderZoomex")
        .field_text("api_type", debug_string(api_type_))
        .field_text("api_key", "\"<redacted>\"")
        .field("recv_window", recv_window_)
        .field_text("rkey", rkey_.debug())
        .finish();
}

}  // namespace zv_exchanges::zoomex
