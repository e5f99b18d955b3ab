#pragma once
// HttpClient: HTTP/1.1 over TLS (or plain TCP) with a keep-alive connection pool.
//
// One client per REST client; copies are handles to the same client and pool, usable from any
// thread, on any number of execution contexts at once (each worker of the task scheduler runs
// one). Every connection's I/O runs on a strand of its own, on the context of the caller that
// opened it. An idle pooled connection serves the next request to its host from any caller on
// any context: the request's I/O then runs on that connection's strand, and the caller resumes
// on its own executor afterwards. A connection serves one request at a time. A context that
// shuts down closes its idle connections and takes them out of the pool; an exchange still in
// flight needs the context it runs on.
//
// Security: server certificates are verified against the system's trusted roots (OpenSSL's
// default locations; SSL_CERT_FILE / SSL_CERT_DIR override them) and the URL's host name
// (or IP address). SNI carries the URL's host name. TLS 1.2 and 1.3; HTTP/1.1 only.
//
// Time limits: resolve, connect, TLS handshake, writing the request and receiving the
// response head share one deadline (`connect_timeout`), so a stalled peer never holds a caller
// forever; the body is bounded by inactivity only (`body_idle_timeout` without a byte), never
// by its total duration, so a large body on a slow link still arrives. Callers that need a
// shorter bound cancel the awaitable (e.g. `send(...) || timer`); a cancelled exchange closes
// its connection.
//
// Connection reuse: idle connections are kept per (scheme, host, port), at most
// `max_idle_per_host` of them for the host whatever context they run on, and are closed after
// `idle_timeout`. A request takes an idle one of its own context first, else the most recently
// used one whose scheduler worker is not held in one handler for more than 20 ms (a long
// synchronous step there would hold the request up too); it opens a new connection only when no
// idle one to the host is free. A driven context's connections (an event loop's, see
// base/async/driven_context.hpp) serve its own requests alone, and its requests take none of
// another context's. A pooled connection that
// the server closed while idle is detected before use and not used. One that fails under the
// request anyway (write fails, or the connection ends before any response byte) is replaced
// by a fresh one and the request sent once more, but only where that cannot act twice: always
// for GET, for the other methods only when no byte of the request was written.
//
// Test and offline seam: KORVANE_CONNECT_TO (see zv_core/client/connect_to.hpp) redirects
// connections while keeping URL, Host header and TLS name untouched.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "zv_core/client/connect_to.hpp"
#include "zv_core/client/http/http_types.hpp"

namespace zv_core::client::http {

struct ClientOptions {
    /// Bound on resolve + connect + TLS handshake + request write + response head.
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
    /// Longest pause between two bytes of a response body.
    std::chrono::milliseconds body_idle_timeout{std::chrono::seconds(60)};
    /// An idle pooled connection older than this is closed instead of reused.
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(90)};
    std::size_t max_idle_per_host = 4;
    std::uint64_t max_body_size = std::uint64_t{1} << 30;
    /// Connect-address overrides; unset reads KORVANE_CONNECT_TO.
    std::optional<ConnectToMap> connect_to{};
    /// Clock of the idle pool (a test seam); unset uses std::chrono::steady_clock.
    std::function<std::chrono::steady_clock::time_point()> clock{};
};

namespace detail {
class ClientImpl;
class Exchange;
}  // namespace detail

/// A response whose head has arrived and whose body is still on the connection.
/// Dropping it without reading the body closes the connection.
class PendingResponse {
public:
    PendingResponse(PendingResponse&&) noexcept;
    PendingResponse& operator=(PendingResponse&&) noexcept;
    ~PendingResponse();

    std::uint16_t status() const;
    const std::string& reason() const;
    const Headers& headers() const;

    /// Reads the body to its end and returns the whole response; call once. A failure has
    /// FailurePoint::Body. The connection goes back to the pool when the server allows.
    boost::asio::awaitable<base::Result<Response, TransportError>> read_body();

private:
    friend class HttpClient;
    explicit PendingResponse(std::unique_ptr<detail::Exchange> exchange);
    std::unique_ptr<detail::Exchange> exchange_;
};

class HttpClient {
public:
    /// Loads the trusted roots once and parses the connect-address overrides. Fails when no
    /// root certificate can be read, or when the overrides are malformed.
    static base::Outcome<HttpClient> create(ClientOptions options = {});

    /// Sends the request and waits for the response head; the body stays to be read.
    boost::asio::awaitable<base::Result<PendingResponse, TransportError>> start(Request request) const;

    /// Sends the request and reads the whole response.
    boost::asio::awaitable<base::Result<Response, TransportError>> send(Request request) const;

    /// Idle connections in the pool right now (all hosts).
    std::size_t idle_connections() const;

private:
    explicit HttpClient(std::shared_ptr<detail::ClientImpl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<detail::ClientImpl> impl_;
};

}  // namespace zv_core::client::http
