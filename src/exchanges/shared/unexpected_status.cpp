#include "exchanges/shared/unexpected_status.hpp"

#include <fmt/format.h>

namespace zv_exchanges {

std::optional<zv_core::ExchangeError> map_unexpected_status(const zv_core::client::rest::ErrorHandlerBase&,
                                                            const zv_core::client::rest::RestResponse& response) {
    if (response.status >= 200 && response.status < 300) return std::nullopt;
    return zv_core::ExchangeError(zv_core::ExchangeErrorType::Unknown,
                                  fmt::format("Unexpected status {}: {}", response.status, response.content),
                                  std::nullopt);
}

}  // namespace zv_exchanges
