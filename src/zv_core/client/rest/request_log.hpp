#pragma once
// The INFO records of REST traffic under "zv_core::domain::exchanges::common": one
// "REQUEST: [" record per send attempt and one "RESPONSE: [" record per response read.
#include <cstdint>
#include <string_view>

#include "zv_core/client/rest/error_handler.hpp"
#include "zv_core/client/rest/rest_response.hpp"

namespace zv_core::client::rest {

/// The operation name of requests whose response carries a credential (listen keys,
/// connection tokens): their response records leave the content out.
inline constexpr std::string_view credential_fn_name = "login";

/// "REQUEST: [<fn_name>] on <account>, with body: <body_text>, uri: <path>, request_id: <id> at <start_ns>"
void log_request(const ErrorHandlerBase& handler, std::string_view fn_name, std::string_view request_id,
                 std::int64_t start_ns, std::string_view body_text, std::string_view uri_path);

/// "RESPONSE: [<fn_name>] on <account>, <response>, | params <params>, request_id: <id> at <now_ns>
/// took <elapsed>ns"
void log_response(const ErrorHandlerBase& handler, std::string_view fn_name, std::string_view params,
                  const RestResponse& response, std::string_view request_id, const std::int64_t& start_ns);

/// Nanoseconds since the Unix epoch on the UTC wall clock.
std::int64_t utc_now_ns();

}  // namespace zv_core::client::rest
