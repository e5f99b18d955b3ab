#include "exchanges/binance/error.hpp"

#include <array>

#include "exchanges/shared/unexpected_status.hpp"

namespace zv_exchanges::binance {
namespace {

using zv_core::ExchangeError;
using zv_core::ExchangeErrorType;

// The first match wins; any other code is Unknown.
constexpr std::array<CodeRange, 10> code_kinds{{
    {-1014, ExchangeErrorType::OrderNotFound},
    {-1000, ExchangeErrorType::Unknown},
    {-1008, -1004, ExchangeErrorType::ServiceUnavailable},
    {-1106, -1101, ExchangeErrorType::UnviableParameter},
    {-1136, -1108, ExchangeErrorType::InvalidOrder},
    {-2014, ExchangeErrorType::Authentication},
    {-2015, ExchangeErrorType::Authentication},
    {-2017, ExchangeErrorType::Authentication},
    {-4057, -4056, ExchangeErrorType::Authentication},
    // USD-M's minimum notional: "Order's notional must be no smaller than 5 (unless you choose
    // reduce only)", an order it refuses as it stands.
    {-4164, ExchangeErrorType::InvalidOrder},
}};

constexpr std::int64_t too_many_requests = -1003;
constexpr std::int64_t too_many_orders = -1015;

}  // namespace

base::Result<Error, base::json::Error> read_error(std::string_view body) {
    return base::json::from_str<Error>(body);
}

std::optional<ExchangeError> map_error_body(std::string_view body) {
    auto error = read_error(body);
    if (!error) return std::nullopt;
    const std::int64_t code = error->code;
    // Both rate limits are reported under the request-weight code.
    if (code == too_many_requests || code == too_many_orders)
        return ExchangeError(ExchangeErrorType::rate_limit(std::nullopt), "TOO_MANY_REQUETS", too_many_requests);
    return ExchangeError(kind_of_code(code_kinds, code), std::move(error->msg), code);
}

std::optional<ExchangeError> map_error_code(const zv_core::client::rest::ErrorHandlerBase&,
                                            const zv_core::client::rest::RestResponse& response) {
    return map_error_body(response.content);
}

std::optional<ExchangeError> map_error_body_or_status(const zv_core::client::rest::ErrorHandlerBase& handler,
                                                      const zv_core::client::rest::RestResponse& response) {
    if (auto error = map_error_body(response.content)) return error;
    return map_unexpected_status(handler, response);
}

bool is_acknowledgement(std::string_view content) {
    auto body = read_error(content);
    return body && (body->code == 200 || body->code == 0);
}

std::optional<ExchangeError> map_client_error_code(const zv_core::client::rest::ErrorHandlerBase& handler,
                                                   const zv_core::client::rest::RestResponse& response) {
    if (is_acknowledgement(response.content)) return map_unexpected_status(handler, response);
    if (auto error = map_error_body(response.content)) return error;
    return map_unexpected_status(handler, response);
}

}  // namespace zv_exchanges::binance
