#include "exchanges/shared/unexpected_status.hpp"

#include <string_view>

#include <fmt/format.h>

namespace zv_exchanges {
namespace {

// A gateway's error page can run to kilobytes: its start is enough to tell what answered.
constexpr std::size_t shown_body = 256;

}  // namespace

std::string_view body_start(std::string_view body) {
    if (body.size() <= shown_body) return body;
    std::size_t end = shown_body;
    // Never cut a UTF-8 sequence: back off over its continuation bytes.
    while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) --end;
    return body.substr(0, end);
}

std::optional<zv_core::ExchangeError> map_unexpected_status(const zv_core::client::rest::ErrorHandlerBase&,
                                                            const zv_core::client::rest::RestResponse& response) {
    if (response.status >= 200 && response.status < 300) return std::nullopt;
    return zv_core::ExchangeError(zv_core::ExchangeErrorType::Unknown,
                                  fmt::format("Unexpected status {}: {}", response.status, body_start(response.content)),
                                  std::nullopt);
}

}  // namespace zv_exchanges
