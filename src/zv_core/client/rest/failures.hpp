#pragma once
// The failures the REST client detects itself, each an ExchangeError of a fixed kind and text
// and never with a code. Codes and the Authentication kind come only from the classification
// of exchange responses (error_handler.hpp).
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/error.hpp"
#include "zv_core/client/http/http_types.hpp"
#include "zv_core/client/rest/rest_response.hpp"
#include "zv_core/domain/exchanges/errors.hpp"

namespace zv_core::client::rest {

/// Where strict UTF-8 decoding failed: `valid_up_to` leading bytes are valid; `error_len` is
/// the length of the invalid sequence after them, absent when the text ends inside a sequence.
struct Utf8Error {
    std::size_t valid_up_to = 0;
    std::optional<std::size_t> error_len;

    /// Utf8Error { valid_up_to: 2, error_len: Some(1) }
    std::string debug() const;
    bool operator==(const Utf8Error&) const = default;
};

/// Checks that `bytes` is valid UTF-8 (a byte-order mark is kept as a character).
std::optional<Utf8Error> check_utf8(std::string_view bytes);

/// b"..." with \n \r \t \\ \" \0 escaped, printable ASCII as is and every other byte \xhh.
std::string byte_string(std::string_view bytes);

/// The transport error in its detailed form (its kind, then what failed).
std::string transport_detail(const http::TransportError& error);

/// Send: "Unable to send <METHOD> request, request_id: <id>: <transport error>".
ExchangeError send_failure(HttpMethod method, std::string_view request_id, const http::TransportError& error);
/// ParsingError: "Unable to convert response body to bytes, request_id: <id>: <transport error>".
ExchangeError body_read_failure(std::string_view request_id, const http::TransportError& error);
/// ParsingError: "Unable to convert response content from utf8: b\"..\", request_id: <id>: <error>".
ExchangeError body_utf8_failure(std::string_view body, std::string_view request_id, const Utf8Error& error);
/// Timeout: "Request timed out in 10s" for GET, "request timed out in 10s" for the others.
ExchangeError timeout_failure(HttpMethod method, std::chrono::nanoseconds timeout);
/// ParsingError: the JSON writer's message alone.
ExchangeError body_encode_failure(const base::json::Error& error);
/// ParsingError: the transport error's detailed form alone.
ExchangeError body_collect_failure(const http::TransportError& error);

}  // namespace zv_core::client::rest
