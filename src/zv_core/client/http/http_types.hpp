#pragma once
// Plain values of the HTTP client: requests, responses and transport failures.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/url/url.hpp>

#include "base/result.hpp"

namespace zv_core::client::http {

enum class Method : std::uint8_t { Get, Post, Put, Delete, Patch };

/// "GET", "POST", "PUT", "DELETE", "PATCH".
std::string_view method_name(Method method);

/// "403 Forbidden": the code and its standard reason phrase ("599 <unknown status code>" for
/// a code without one).
std::string status_text(std::uint16_t status);

/// Header fields in wire order; a name may occur more than once.
using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;

/// The first value of `name` (compared without regard to case), if any.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

/// Whether any byte of one request may have left this process, for a caller that may give the
/// request up before it ends (a time-out of its own) and must then tell whether the peer can
/// have seen it. The HTTP client sets it before it starts writing the request, and clears it
/// again after a write that wrote nothing where nothing was written before.
struct WriteMark {
    std::atomic<bool> may_have_written{false};
};

struct Request {
    Method method = Method::Get;
    /// Absolute http:// or https:// URL; its path and query are sent exactly as encoded here.
    boost::urls::url url;
    /// Sent in this order. A Host header is added when absent; Content-Length is always set
    /// from the body.
    Headers headers;
    std::optional<std::string> body;
    /// Set as the request is written, when given.
    std::shared_ptr<WriteMark> write_mark;
};

struct Response {
    std::uint16_t status = 0;
    std::string reason;
    /// As received: original spelling of names, wire order, repeated names kept.
    Headers headers;
    std::string body;

    std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
};

/// How far a failed exchange got: what the caller may conclude about delivery.
enum class FailurePoint : std::uint8_t {
    /// Nothing of the request left this process (resolve, connect, TLS handshake, refused
    /// request, or a stale pooled connection that could not carry it): the peer cannot have
    /// acted on it, so any method may be sent again.
    NotSent,
    /// The request may have reached the peer (partly written, no or broken response head,
    /// time-out waiting for the response): only idempotent methods may be sent again.
    MaybeSent,
    /// The response head arrived; reading its body failed.
    Body,
};

enum class FailureCause : std::uint8_t {
    InvalidRequest,  // bad URL or header: refused before any connection was touched
    Resolve,
    Connect,
    Tls,  // handshake or certificate verification
    Write,
    Read,  // connection closed or broken while waiting for or reading the response
    Protocol,  // malformed response, or a body over the size limit
    Timeout,
    Cancelled,
};

std::string_view failure_cause_name(FailureCause cause);

class TransportError {
public:
    TransportError(FailurePoint point, FailureCause cause, std::string message)
        : point_(point), cause_(cause), message_(std::move(message)) {}

    FailurePoint point() const { return point_; }
    FailureCause cause() const { return cause_; }
    /// What failed and why, e.g. "TLS handshake with api.bybit.com:443 failed: certificate
    /// verify failed (unable to get local issuer certificate)". Never holds a header value.
    const std::string& message() const { return message_; }

    /// True when the request provably never reached the peer.
    bool provably_not_delivered() const { return point_ == FailurePoint::NotSent; }
    /// Whether sending the request again cannot act twice: GET always, the body methods
    /// (POST, PUT, PATCH, DELETE) only when it was provably not delivered.
    bool safe_to_resend(Method method) const;

    /// "<Cause>: <message>", the form for logs and error texts.
    std::string to_string() const;

    bool operator==(const TransportError&) const = default;

private:
    FailurePoint point_;
    FailureCause cause_;
    std::string message_;
};

/// Checks what can be checked without a connection: an http(s) URL with a host, header names
/// that are HTTP tokens and values free of control characters (CR, LF and NUL included, which
/// would let one header smuggle others). The error names the header, never its value.
base::Status<TransportError> check_request(const Request& request);

}  // namespace zv_core::client::http
