#include "zv_core/client/rest/request_log.hpp"

#include <chrono>

#include "base/log.hpp"

namespace zv_core::client::rest {
namespace {
constexpr std::string_view log_target = "zv_core::domain::exchanges::common";
}

std::int64_t utc_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void log_request(const ErrorHandlerBase& handler, std::string_view fn_name, std::string_view request_id,
                 std::int64_t start_ns, std::string_view body_text, std::string_view uri_path) {
    KV_INFO(log_target, "REQUEST: [{}] on {}, with body: {}, uri: {}, request_id: {} at {}", fn_name,
            handler.exchange_account_id, body_text, uri_path.empty() ? "/" : uri_path, request_id, start_ns);
}

void log_response(const ErrorHandlerBase& handler, std::string_view fn_name, std::string_view params,
                  const RestResponse& response, std::string_view request_id, const std::int64_t& start_ns) {
    const std::int64_t now_ns = utc_now_ns();
    KV_INFO(log_target, "RESPONSE: [{}] on {}, {}, | params {}, request_id: {} at {} took {}ns", fn_name,
            handler.exchange_account_id,
            fn_name == credential_fn_name ? response.to_string_without_content() : response.to_string(), params,
            request_id, now_ns, now_ns - start_ns);
}

}  // namespace zv_core::client::rest
