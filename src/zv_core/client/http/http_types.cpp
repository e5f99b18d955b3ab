/*
 * Turns the HTTP client's plain values into text and decides two things about a request: whether
 * it may be sent at all, and whether it may be sent again. check_request stops at the first
 * problem and reports it as a NotSent error, so a refused request counts as undelivered when
 * safe_to_resend is asked later. Nothing here keeps state between calls, and the lookups by code
 * or enumerator have a fixed fallback for other values.
 */
#include "zv_core/client/http/http_types.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace zv_core::client::http {
namespace {

// The four-iterator form of std::equal also compares lengths, so "Host" and "Hosts" differ and the
// shorter one is not read past its end. The casts matter because std::tolower is undefined for
// negative char values.
bool iequals(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// RFC 9110 token characters.
bool is_token_char(unsigned char c) {
    if (std::isalnum(c)) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Field values may hold visible characters, blanks, tabs and bytes >= 0x80, nothing else.
bool is_value_char(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); }

// A header name shown in an error: printable ASCII as is, other bytes escaped.
std::string printable(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        // Quotes and backslashes are escaped too, so the result can stand between quotes in a
        // message and an escape can't be mistaken for literal text: a line feed becomes \x0a, a
        // quote \x22.
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') out += static_cast<char>(c);
        else out += fmt::format("\\x{:02x}", c);
    }
    return out;
}

TransportError invalid(std::string message) {
    return TransportError(FailurePoint::NotSent, FailureCause::InvalidRequest, std::move(message));
}

}  // namespace

std::string status_text(std::uint16_t status) {
    static constexpr std::pair<std::uint16_t, std::string_view> phrases[] = {
        {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {200, "OK"}, {201, "Created"},
        {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
        {206, "Partial Content"}, {207, "Multi-Status"}, {208, "Already Reported"}, {226, "IM Used"},
        {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
        {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
        {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
        {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
        {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
        {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
        {510, "Not Extended"}, {511, "Network Authentication Required"},
    };
    for (auto [code, phrase] : phrases)
        if (code == status) return fmt::format("{} {}", status, phrase);
    // 306, for example, has no entry in the table and ends here.
    return fmt::format("{} <unknown status code>", status);
}

std::string_view method_name(Method method) {
    switch (method) {
        case Method::Get: return "GET";
        case Method::Post: return "POST";
        case Method::Put: return "PUT";
        case Method::Delete: return "DELETE";
        case Method::Patch: return "PATCH";
    }
    // Reached only by a value outside the enumeration. With no default label above, a compiler can
    // warn when a new enumerator lacks a case.
    return "GET";
}

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
    // The view points into the matching element of headers, so it is valid only while that element
    // lives unchanged. An empty value still counts as found.
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return std::string_view(v);
    return std::nullopt;
}

std::string_view failure_cause_name(FailureCause cause) {
    switch (cause) {
        case FailureCause::InvalidRequest: return "InvalidRequest";
        case FailureCause::Resolve: return "Resolve";
        case FailureCause::Connect: return "Connect";
        case FailureCause::Tls: return "Tls";
        case FailureCause::Write: return "Write";
        case FailureCause::Read: return "Read";
        case FailureCause::Protocol: return "Protocol";
        case FailureCause::Timeout: return "Timeout";
        case FailureCause::Cancelled: return "Cancelled";
    }
    return "Unknown";
}

// PUT and DELETE get no allowance for being idempotent: after MaybeSent or Body they give false
// like POST, while GET gives true at every point.
bool TransportError::safe_to_resend(Method method) const {
    return method == Method::Get || provably_not_delivered();
}

std::string TransportError::to_string() const {
    return fmt::format("{}: {}", failure_cause_name(cause_), message_);
}

base::Status<TransportError> check_request(const Request& request) {
    const auto scheme = request.url.scheme_id();
    // A URL without a scheme is refused here too, and its message shows empty quotes.
    if (scheme != boost::urls::scheme::https && scheme != boost::urls::scheme::http)
        return base::fail(invalid(fmt::format("unsupported URL scheme \"{}\" (expected https or http)",
                                              printable(request.url.scheme()))));
    if (request.url.encoded_host().empty()) return base::fail(invalid("the URL has no host"));
    for (const auto& [name, value] : request.headers) {
        // std::all_of is true for an empty range, so the empty name needs its own test. A space is
        // no token character, so "X Id" is refused.
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
                return is_token_char(static_cast<unsigned char>(c));
            }))
            return base::fail(invalid(fmt::format("invalid header name \"{}\"", printable(name))));
        // An empty value passes. The name can go into the message unescaped because the test above
        // lets only token characters through.
        if (!std::all_of(value.begin(), value.end(), [](char c) { return is_value_char(static_cast<unsigned char>(c)); }))
            return base::fail(invalid(fmt::format(
                "invalid value for header \"{}\": control characters (CR, LF, NUL, ...) are not allowed", name)));
    }
    return base::Unit{};
}

}  // namespace zv_core::client::http
