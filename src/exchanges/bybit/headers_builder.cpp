/*
 * Computes the authentication headers for one Bybit request and adds them to the request builder.
 * The API type given at construction selects the header set: the signed X-BAPI group, a bare form
 * content type, or nothing beyond the Referer. For the signed group, the timestamp, key, window
 * and payload are joined without separators and hashed under the key held in rkey_. Each value
 * that is both signed and sent is formatted once and used in both places, since the two must
 * agree.
 */
#include "exchanges/bybit/headers_builder.hpp"

#include <vector>

#include "base/defect.hpp"

#include "base/json/io.hpp"
#include "base/text/debug.hpp"
#include "base/time.hpp"

namespace zv_exchanges::bybit {

using zv_core::client::rest::HttpMethod;
using zv_core::client::rest::RequestBuilder;

HeadersBuilderBybit::HeadersBuilderBybit(ApiType api_type, std::string api_key, std::string_view api_secret,
                                         std::uint64_t recv_window)
    : api_type_(api_type),
      api_key_(std::move(api_key)),
      recv_window_(recv_window),
      rkey_(api_secret) {}

// Declaring the moves removes the copy operations, so a signer has one owner and is handed on with
// std::move.
HeadersBuilderBybit::~HeadersBuilderBybit() = default;
HeadersBuilderBybit::HeadersBuilderBybit(HeadersBuilderBybit&&) noexcept = default;
HeadersBuilderBybit& HeadersBuilderBybit::operator=(HeadersBuilderBybit&&) noexcept = default;

std::string HeadersBuilderBybit::sign(std::string_view text) const { return rkey_.hex(text); }

RequestBuilder HeadersBuilderBybit::build_headers(RequestBuilder request, const boost::urls::url& uri,
                                                  HttpMethod method, std::optional<base::json::Value> body,
                                                  std::optional<zv_core::client::rest::ExtraHeaders> extra) const {
    // Read once per call: the same text enters the signature and the timestamp header.
    const std::string timestamp = std::to_string(base::time::to_unix_millis(base::time::now()));
    std::string payload;
    if (method == HttpMethod::Get || method == HttpMethod::Delete) {
        // The query is signed in its percent-encoded form, as it stands in the URL and without the
        // question mark. Without a query the payload stays empty.
        if (uri.has_query()) payload = std::string(uri.encoded_query());
    } else if (body) {
        // The signature covers this exact text, so the body has to be sent in the same
        // serialisation.
        payload = base::json::write(*body);
    }
    std::string referer;
    if (extra) {
        if (auto found = extra->find("Referer"); found != extra->end()) referer = found->second;
    }

    switch (api_type_) {
        case ApiType::V3:
        case ApiType::V5:
        case ApiType::SpotV5:
        case ApiType::LinearV5:
        case ApiType::InverseV5:
        case ApiType::OptionV5: {
            const std::string window = std::to_string(recv_window_);
            // The order is fixed by the exchange. With timestamp 1700000000000, key abc, window
            // 15000 and query category=linear the signed text is
            // 1700000000000abc15000category=linear.
            std::string signed_text;
            signed_text.reserve(timestamp.size() + api_key_.size() + window.size() + payload.size());
            signed_text.append(timestamp).append(api_key_).append(window).append(payload);
            request.header("X-BAPI-SIGN", sign(signed_text));
            request.header("X-BAPI-API-KEY", api_key_);
            request.header("X-BAPI-TIMESTAMP", timestamp);
            request.header("X-BAPI-RECV-WINDOW", window);
            request.header("Content-Type", "application/json");
            break;
        }
        case ApiType::Spot: break;
        default:
            // These types get no signature here; a GET gets no content type either.
            if (method != HttpMethod::Get) request.header("Content-Type", "application/x-www-form-urlencoded");
            break;
    }
    request.header("Referer", referer);
    return request;
}

std::string HeadersBuilderBybit::debug() const {
    return base::text::DebugStruct("HeadersBuilderBybit")
        .field_text("api_type", debug_string(api_type_))
        .field_text("api_key", "\"<redacted>\"")
        .field("recv_window", recv_window_)
        .field_text("rkey", rkey_.debug())
        .field("parameter_map", parameter_map_)
        .finish();
}

}  // namespace zv_exchanges::bybit
