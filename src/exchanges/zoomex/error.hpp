#pragma once
// The error body of Zoomex answers, linear and inverse alike, and its mapping to the shared
// error kinds. Success bodies carry the same "ret_code", so every answer the status rules leave
// open passes through here:
//   unreadable, or without "ret_code"       -> ParsingError "Unable to parse response.content: <why>\n<body>"
//   ret_code 0                              -> no error
//   ret_msg "Too many visits!" (exactly)    -> RateLimit until "rate_limit_reset_ms" (none without it,
//                                              zero for a moment already past)
//   anything else                           -> Unknown, message ret_msg, code ret_code
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.hpp"
#include "base/time.hpp"
#include "exchanges/shared/error_mapping.hpp"
#include "zv_core/client/rest/error_handler.hpp"
#include "zv_core/domain/exchanges/errors.hpp"

namespace zv_exchanges::zoomex {

struct Error {
    std::optional<std::string> ret_msg;
    std::int64_t ret_code = 0;
    std::optional<std::int64_t> rate_limit_reset_ms;
};

/// The rate-limit kind and wait of a reset moment (milliseconds since the epoch) seen at `now`;
/// map_error_body adds the answer's message and code.
zv_core::ExchangeError rate_limit_error(std::optional<std::int64_t> reset_ms, base::time::UtcDateTime now);

std::optional<zv_core::ExchangeError> map_error_body(std::string_view body, base::time::UtcDateTime now);

/// The response's body decides, against the current time.
std::optional<zv_core::ExchangeError> map_error_code(const zv_core::client::rest::ErrorHandlerBase& handler,
                                                     const zv_core::client::rest::RestResponse& response);

using ErrorMapper = ErrorMapperOf<map_error_code>;
using ExchangeErrorHandler = zv_core::client::rest::ExchangeErrorHandler<ErrorMapper>;

}  // namespace zv_exchanges::zoomex

template <>
struct base::json::Codec<zv_exchanges::zoomex::Error> : base::json::RecordCodec<zv_exchanges::zoomex::Error> {
    using T = zv_exchanges::zoomex::Error;
    static constexpr std::string_view name = "Error";
    static constexpr auto fields =
        std::make_tuple(base::json::field("ret_msg", &T::ret_msg), base::json::field("ret_code", &T::ret_code),
                        base::json::field("rate_limit_reset_ms", &T::rate_limit_reset_ms));
};
