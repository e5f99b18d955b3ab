#include "exchanges/okx/error.hpp"

#include <array>

namespace zv_exchanges::okx {
namespace {

using zv_core::ExchangeError;
using zv_core::ExchangeErrorType;

// Any other non-zero code is Unknown.
constexpr std::array<CodeRange, 3> code_kinds{{
    {52916, ExchangeErrorType::InsufficientFunds},
    {50100, 50120, ExchangeErrorType::Authentication},
    {51000, 51326, ExchangeErrorType::InvalidOrder},
}};

constexpr std::int64_t rate_limited = 50011;

}  // namespace

base::Result<Error, base::json::Error> read_error(std::string_view body) {
    return base::json::from_str<Error>(body);
}

std::optional<ExchangeError> map_error_body(std::string_view body) {
    auto error = read_error(body);
    if (!error) return unreadable_body(error.error(), body);
    const std::int64_t code = error->code;
    if (code == 0) return std::nullopt;
    if (code == rate_limited) return ExchangeError::from_type(ExchangeErrorType::rate_limit(std::nullopt));
    return ExchangeError(kind_of_code(code_kinds, code), std::move(error->msg), code);
}

std::optional<ExchangeError> map_error_code(const zv_core::client::rest::ErrorHandlerBase&,
                                            const zv_core::client::rest::RestResponse& response) {
    return map_error_body(response.content);
}

}  // namespace zv_exchanges::okx
