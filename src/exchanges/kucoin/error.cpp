#include "exchanges/kucoin/error.hpp"

#include <array>

#include "exchanges/shared/unexpected_status.hpp"

namespace zv_exchanges::kucoin {
namespace {

using zv_core::ExchangeError;
using zv_core::ExchangeErrorType;

constexpr std::int64_t success = 200000;

constexpr std::array<CodeRange, 2> code_kinds{{
    {200001, 200003, ExchangeErrorType::InvalidOrder},
    {400001, 400007, ExchangeErrorType::Authentication},
}};

}  // namespace

std::optional<ExchangeError> map_error_body(std::string_view body) {
    auto error = base::json::from_str<Err>(body);
    if (!error || error->code == success) return std::nullopt;
    return ExchangeError(kind_of_code(code_kinds, error->code), std::move(error->msg), error->code);
}

std::optional<ExchangeError> map_error_code(const zv_core::client::rest::ErrorHandlerBase& handler,
                                            const zv_core::client::rest::RestResponse& response) {
    if (auto error = map_error_body(response.content)) return error;
    return map_unexpected_status(handler, response);
}

}  // namespace zv_exchanges::kucoin
