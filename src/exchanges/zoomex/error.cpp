#include "exchanges/zoomex/error.hpp"

#include <algorithm>
#include <chrono>

namespace zv_exchanges::zoomex {

using zv_core::ExchangeError;
using zv_core::ExchangeErrorType;

ExchangeError rate_limit_error(std::optional<std::int64_t> reset_ms, base::time::UtcDateTime now) {
    if (!reset_ms) return ExchangeError::from_type(ExchangeErrorType::rate_limit(std::nullopt));
    auto reset = base::time::from_unix_millis(*reset_ms);
    if (!reset) return ExchangeError::from_type(ExchangeErrorType::rate_limit(std::nullopt));
    const auto wait = std::max(*reset - now, base::time::UtcDateTime::duration::zero());
    return ExchangeError::from_type(ExchangeErrorType::rate_limit(std::chrono::nanoseconds(wait)));
}

std::optional<ExchangeError> map_error_body(std::string_view body, base::time::UtcDateTime now) {
    auto error = base::json::from_str<Error>(body);
    if (!error) return unreadable_body(error.error(), body);
    if (error->ret_code == 0) return std::nullopt;
    std::string message = error->ret_msg.value_or("");
    if (message == "Too many visits!") {
        ExchangeError limited = rate_limit_error(error->rate_limit_reset_ms, now);
        limited.message = std::move(message);
        limited.code = error->ret_code;
        return limited;
    }
    return ExchangeError(ExchangeErrorType::Unknown, std::move(message), error->ret_code);
}

std::optional<ExchangeError> map_error_code(const zv_core::client::rest::ErrorHandlerBase&,
                                            const zv_core::client::rest::RestResponse& response) {
    return map_error_body(response.content, base::time::now());
}

}  // namespace zv_exchanges::zoomex
