#pragma once
// ExchangeClient: the REST client every exchange connector sends its requests through.
//
// It holds an HTTP client of its own (its own keep-alive pool), the client type's error handler
// and the exchange's headers builder, and never changes after it is built, so any number of
// requests may use one client at once. Each request operation
//   - stamps the call with a start time and a random request id when it is first awaited,
//   - for POST, PUT, PATCH and DELETE encodes a present body once as compact JSON,
//   - races the sending stage and the reading of the answer against a 10-second timer: up to 5
//     attempts 20 ms apart, each built and signed anew through the headers builder and logged
//     ("REQUEST: ["), then the whole body of the response that came, logged ("RESPONSE: [")
//     and classified (error_handler.hpp),
// and returns the unparsed RestResponse or an ExchangeError (texts in failures.hpp). An error
// of a request that got no whole answer says whether any byte of it may have been written
// (ExchangeError::delivery): one refused at connect, or timed out before its first byte, was not
// sent, and cannot have been acted on.
//
// Only a transport failure is retried, never a response of any status. A GET is retried on
// any transport failure; a POST, PUT, PATCH or DELETE only when the request provably never
// left this process (resolve, connect or TLS failure, or a pooled connection that could not
// carry it), so an order is never placed or cancelled twice by a retry.
//
// A header that HTTP cannot carry stops the request with "Error during creation of http
// <METHOD> request <id>: <reason naming the header>" (a base::Defect); nothing is sent.
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>

#include "base/error.hpp"
#include "base/json/codec.hpp"
#include "base/json/value.hpp"
#include "base/result.hpp"
#include "base/text/debug.hpp"
#include "base/uuid.hpp"
#include "zv_core/client/http/http_client.hpp"
#include "zv_core/client/rest/error_handler.hpp"
#include "zv_core/client/rest/reported_placements.hpp"
#include "zv_core/client/rest/request_builder.hpp"
#include "zv_core/client/rest/request_log.hpp"
#include "zv_core/client/rest/request_pace.hpp"
#include "zv_core/client/rest/rest_response.hpp"
#include "zv_core/domain/exchanges/errors.hpp"

namespace zv_core::client::rest {

template <class T = void>
using Task = boost::asio::awaitable<T>;

using RestResult = base::Result<RestResponse, ExchangeError>;

/// The request body of calls that send none.
inline const std::optional<base::json::Value> no_body{};

// This and the other options aggregates (the private streams' StartOptions, LiveStreamOptions)
// are passed to awaited calls as named values, never as a braced temporary or a defaulted
// `= {}` argument: g++ 12 destroys such a temporary in a co_await's expression twice, which
// frees memory twice once a member's default owns some.
struct RestClientOptions {
    /// Bounds one whole request: every attempt and pause of its sending stage, and the reading of
    /// its answer, head and body, so that a failure never comes later than this after the send.
    std::chrono::nanoseconds request_timeout = std::chrono::seconds(10);
    std::chrono::nanoseconds retry_pause = std::chrono::milliseconds(20);
    /// Bounds a whole look-up of a placement whose answer left its fate unknown: every call and
    /// page of it. With the placement's own request_timeout it ends within the 30 s a strategy
    /// waits for the answer.
    std::chrono::nanoseconds look_up_timeout = std::chrono::seconds(15);
    /// Clock of the memory of the orders reported placed (a test seam); unset uses
    /// std::chrono::steady_clock.
    std::function<std::chrono::steady_clock::time_point()> placements_clock{};
    /// Clock of the pace of requests the exchange limits, per account (a test seam: see
    /// account_pace); unset uses std::chrono::steady_clock and a timer.
    std::shared_ptr<const PaceClock> pace_clock{};
    /// The HTTP client's settings; its body inactivity limit (60 s) bounds each pause of the body. Idle
    /// connections are kept without a count limit (each for at most 90 s).
    http::ClientOptions http{.max_idle_per_host = std::numeric_limits<std::size_t>::max()};
};

inline constexpr int send_attempts = 5;

/// A headers builder for requests with a body of type Body: adds the exchange's headers
/// (keys, timestamps, signatures) to the request, computed anew for every attempt. It must
/// never change, and its debug form must not show secrets.
template <class H, class Body>
concept HeadersBuilderFor =
    requires(const H& builder, RequestBuilder request, const boost::urls::url& uri, HttpMethod method,
             std::optional<Body> body, std::optional<ExtraHeaders> extra) {
        {
            builder.build_headers(std::move(request), uri, method, std::move(body), std::move(extra))
        } -> std::same_as<RequestBuilder>;
    };

namespace detail {

/// Everything of one request call that does not depend on the client's types.
struct RequestCall {
    const http::HttpClient* client = nullptr;
    const ErrorHandlerBase* handler = nullptr;
    const RestClientOptions* options = nullptr;
    HttpMethod method = HttpMethod::Get;
    const boost::urls::url* uri = nullptr;
    std::string_view fn_name;
    std::string params;
    std::string request_id;
    std::int64_t start_ns = 0;
    std::string body_text;
    /// Whether a byte of any attempt may have been written, read when the call's time runs out.
    std::shared_ptr<http::WriteMark> write_mark = std::make_shared<http::WriteMark>();
    /// Builds and signs one attempt's request.
    std::function<base::Outcome<http::Request>()> build_attempt;
    /// The client type's classification of a response.
    std::function<std::optional<ExchangeError>(const RestResponse&, std::string_view params, std::string_view request_id)>
        classify;
};

/// Runs a stamped call: the sending stage and the reading of the answer's whole body, raced
/// together against the time-out.
Task<RestResult> run_request(RequestCall& call);

}  // namespace detail

template <class HeadersBuilder, ErrorBodyMapper Mapper>
class ExchangeClient {
public:
    using ErrorHandler = ExchangeErrorHandler<Mapper>;

    /// Builds the client with a new HTTP client (TLS 1.2/1.3 against the system's trusted
    /// roots, HTTP/1.1, keep-alive pool). Fails when the root certificates cannot be read.
    static base::Outcome<ExchangeClient> create(ErrorHandler error_handler, HeadersBuilder headers_builder,
                                                RestClientOptions options = {}) {
        // The request time-out is the bound of the sending stage; the HTTP client's own limit
        // on reaching the response head must not cut an attempt shorter than that.
        const auto request_timeout = std::chrono::ceil<std::chrono::milliseconds>(options.request_timeout);
        if (options.http.connect_timeout < request_timeout) options.http.connect_timeout = request_timeout;
        auto client = http::HttpClient::create(options.http);
        if (!client) return base::fail(std::move(client).error().context("Unable to build the REST client's HTTP client"));
        return ExchangeClient(std::move(*client), std::move(error_handler), std::move(headers_builder), std::move(options));
    }

    ExchangeClient(ExchangeClient&&) noexcept = default;
    ExchangeClient& operator=(ExchangeClient&&) noexcept = default;
    ExchangeClient(const ExchangeClient&) = delete;
    ExchangeClient& operator=(const ExchangeClient&) = delete;

    const http::HttpClient& client() const { return client_; }
    const ErrorHandler& error_handler() const { return error_handler_; }
    const HeadersBuilder& headers_builder() const { return headers_builder_; }
    const RestClientOptions& options() const { return options_; }
    /// The orders this client's callers were told it placed, under their client ids, for the
    /// look-ups of later placements (placement_fate).
    ReportedPlacements& reported_placements() const { return *reported_; }

    // The request operations. `uri` is the complete https address with its query; `body` is
    // handed to the headers builder on every attempt (and, except for GET, sent as JSON);
    // `fn_name` names the calling operation in the log records; `params` describes the
    // request for the response record and the error records. The client must outlive the call.

    template <class Body>
    Task<RestResult> get(boost::urls::url uri, std::optional<Body> body, std::optional<ExtraHeaders> extra_headers,
                         std::string_view fn_name, std::string params) const {
        return request(HttpMethod::Get, std::move(uri), std::move(body), std::move(extra_headers), fn_name,
                       std::move(params));
    }
    template <class Body>
        requires base::json::Writable<Body>
    Task<RestResult> post(boost::urls::url uri, std::optional<Body> body, std::optional<ExtraHeaders> extra_headers,
                          std::string_view fn_name, std::string params) const {
        return request(HttpMethod::Post, std::move(uri), std::move(body), std::move(extra_headers), fn_name,
                       std::move(params));
    }
    template <class Body>
        requires base::json::Writable<Body>
    Task<RestResult> put(boost::urls::url uri, std::optional<Body> body, std::optional<ExtraHeaders> extra_headers,
                         std::string_view fn_name, std::string params) const {
        return request(HttpMethod::Put, std::move(uri), std::move(body), std::move(extra_headers), fn_name,
                       std::move(params));
    }
    template <class Body>
        requires base::json::Writable<Body>
    Task<RestResult> patch(boost::urls::url uri, std::optional<Body> body, std::optional<ExtraHeaders> extra_headers,
                           std::string_view fn_name, std::string params) const {
        return request(HttpMethod::Patch, std::move(uri), std::move(body), std::move(extra_headers), fn_name,
                       std::move(params));
    }
    template <class Body>
        requires base::json::Writable<Body>
    Task<RestResult> delete_(boost::urls::url uri, std::optional<Body> body, std::optional<ExtraHeaders> extra_headers,
                             std::string_view fn_name, std::string params) const {
        return request(HttpMethod::Delete, std::move(uri), std::move(body), std::move(extra_headers), fn_name,
                       std::move(params));
    }

    /// ExchangeClient { client: Client, error_handler: ExchangeErrorHandler, headers_builder: .. }
    std::string debug() const {
        return base::text::DebugStruct("ExchangeClient")
            .field_text("client", "Client")
            .field_text("error_handler", error_handler_.debug())
            .field_text("headers_builder", base::text::debug(headers_builder_))
            .finish();
    }

private:
    ExchangeClient(http::HttpClient client, ErrorHandler error_handler, HeadersBuilder headers_builder,
                   RestClientOptions options)
        : client_(std::move(client)),
          error_handler_(std::move(error_handler)),
          headers_builder_(std::move(headers_builder)),
          options_(std::move(options)),
          reported_(std::make_unique<ReportedPlacements>(options_.placements_clock)) {}

    // Runs when first awaited: the stamp, the body encoding, then the shared request path.
    template <class Body>
        requires HeadersBuilderFor<HeadersBuilder, Body>
    Task<RestResult> request(HttpMethod method, boost::urls::url uri, std::optional<Body> body,
                             std::optional<ExtraHeaders> extra_headers, std::string_view fn_name,
                             std::string params) const {
        detail::RequestCall call;
        call.client = &client_;
        call.handler = &error_handler_;
        call.options = &options_;
        call.method = method;
        call.uri = &uri;
        call.fn_name = fn_name;
        call.params = std::move(params);
        call.start_ns = utc_now_ns();
        call.request_id = base::uuid::new_v4();
        std::optional<std::string> payload;  // what goes on the wire; GET sends nothing
        if (method != HttpMethod::Get) {
            if constexpr (base::json::Writable<Body>) {
                if (body) call.body_text = base::json::to_string(*body);
            }
            payload = call.body_text;
        }
        call.build_attempt = [&]() {
            RequestBuilder builder(method);
            builder = headers_builder_.build_headers(std::move(builder), uri, method, body, extra_headers);
            builder.set_uri(uri);
            builder.header("connection", "keep-alive");
            builder.set_body(payload);
            return std::move(builder).build();
        };
        call.classify = [this](const RestResponse& response, std::string_view p, std::string_view id) {
            return map_error_response(error_handler_, response, p, id);
        };
        co_return co_await detail::run_request(call);
    }

    http::HttpClient client_;
    ErrorHandler error_handler_;
    HeadersBuilder headers_builder_;
    RestClientOptions options_;
    std::unique_ptr<ReportedPlacements> reported_;
};

}  // namespace zv_core::client::rest
