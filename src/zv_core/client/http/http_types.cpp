#include "zv_core/client/http/http_types.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace zv_core::client::http {
namespace {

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
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') out += static_cast<char>(c);
        else out += fmt::format("\\x{:02x}", c);
    }
    return out;
}

TransportError invalid(std::string message) {
    return TransportError(FailurePoint::NotSent, FailureCause::InvalidRequest, std::move(message));
}

}  // namespace

std::string_view method_name(Method method) {
    switch (method) {
        case Method::Get: return "GET";
        case Method::Post: return "POST";
        case Method::Put: return "PUT";
        case Method::Delete: return "DELETE";
        case Method::Patch: return "PATCH";
    }
    return "GET";
}

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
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

bool TransportError::safe_to_resend(Method method) const {
    return method == Method::Get || provably_not_delivered();
}

std::string TransportError::to_string() const {
    return fmt::format("{}: {}", failure_cause_name(cause_), message_);
}

base::Status<TransportError> check_request(const Request& request) {
    const auto scheme = request.url.scheme_id();
    if (scheme != boost::urls::scheme::https && scheme != boost::urls::scheme::http)
        return base::fail(invalid(fmt::format("unsupported URL scheme \"{}\" (expected https or http)",
                                              printable(request.url.scheme()))));
    if (request.url.encoded_host().empty()) return base::fail(invalid("the URL has no host"));
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
                return is_token_char(static_cast<unsigned char>(c));
            }))
            return base::fail(invalid(fmt::format("invalid header name \"{}\"", printable(name))));
        if (!std::all_of(value.begin(), value.end(), [](char c) { return is_value_char(static_cast<unsigned char>(c)); }))
            return base::fail(invalid(fmt::format(
                "invalid value for header \"{}\": control characters (CR, LF, NUL, ...) are not allowed", name)));
    }
    return base::Unit{};
}

}  // namespace zv_core::client::http
