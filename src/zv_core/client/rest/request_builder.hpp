#pragma once
// The HTTP request under construction that a headers builder adds its headers to. A header
// that HTTP cannot carry (a bad name, or a value with CR, LF, NUL or another control byte) is
// not refused on the spot: the builder keeps going and build() reports the first such header
// by name, never showing its value.
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

#include "base/error.hpp"
#include "zv_core/client/http/http_types.hpp"
#include "zv_core/client/rest/rest_response.hpp"

namespace zv_core::client::rest {

class RequestBuilder {
public:
    explicit RequestBuilder(HttpMethod method) { request_.method = method; }

    HttpMethod method() const { return request_.method; }
    /// Appends a header; names may repeat and keep their order.
    RequestBuilder& header(std::string name, std::string value) & {
        request_.headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    RequestBuilder&& header(std::string name, std::string value) && { return std::move(header(std::move(name), std::move(value))); }
    const http::Headers& headers() const { return request_.headers; }

    void set_uri(boost::urls::url uri) { request_.url = std::move(uri); }
    /// No body: nothing is sent and no Content-Length is set (GET).
    void set_body(std::optional<std::string> body) { request_.body = std::move(body); }

    /// The finished request, or the first fault of the headers (named, without their values).
    base::Outcome<http::Request> build() &&;

private:
    http::Request request_;
};

}  // namespace zv_core::client::rest
