#include "zv_core/client/rest/failures.hpp"

#include <fmt/format.h>

namespace zv_core::client::rest {

std::string Utf8Error::debug() const {
    return fmt::format("Utf8Error {{ valid_up_to: {}, error_len: {} }}", valid_up_to,
                       error_len ? fmt::format("Some({})", *error_len) : std::string("None"));
}

std::optional<Utf8Error> check_utf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t width = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) width = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            width = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            width = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return Utf8Error{i, 1};
        }
        // Count the bytes of the sequence that are valid so far; a bad one ends it.
        std::size_t good = 1;
        for (; good < width; ++good) {
            if (i + good >= n) return Utf8Error{i, std::nullopt};
            const unsigned char b = s[i + good];
            const bool ok = good == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
            if (!ok) return Utf8Error{i, good};
        }
        i += width;
    }
    return std::nullopt;
}

std::string byte_string(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 3);
    out += "b\"";
    for (unsigned char c : bytes) {
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\0': out += "\\0"; break;
            default:
                if (c >= 0x20 && c <= 0x7E) out += static_cast<char>(c);
                else fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
        }
    }
    out += '"';
    return out;
}

std::string transport_detail(const http::TransportError& error) { return error.to_string(); }

ExchangeError send_failure(HttpMethod method, std::string_view request_id, const http::TransportError& error) {
    return ExchangeError::send(base::Error(
        fmt::format("Unable to send {} request, request_id: {}: {}", as_str(method), request_id, transport_detail(error))));
}

ExchangeError body_read_failure(std::string_view request_id, const http::TransportError& error) {
    return ExchangeError::parsing(
        fmt::format("Unable to convert response body to bytes, request_id: {}: {}", request_id, transport_detail(error)));
}

ExchangeError body_utf8_failure(std::string_view body, std::string_view request_id, const Utf8Error& error) {
    return ExchangeError::parsing(fmt::format("Unable to convert response content from utf8: {}, request_id: {}: {}",
                                              byte_string(body), request_id, error.debug()));
}

ExchangeError timeout_failure(HttpMethod method, std::chrono::nanoseconds timeout) {
    return ExchangeError::timeout(
        fmt::format("{} timed out in {}", method == HttpMethod::Get ? "Request" : "request", format_duration(timeout)));
}

ExchangeError body_encode_failure(const base::json::Error& error) { return ExchangeError::parsing(error.to_string()); }

ExchangeError body_collect_failure(const http::TransportError& error) {
    return ExchangeError::parsing(transport_detail(error));
}

}  // namespace zv_core::client::rest
