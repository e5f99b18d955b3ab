#pragma once
// The return-code body of Bybit v5 answers and the mapping of a response to the shared error
// kinds, used by the Bybit linear, option, inverse and copy-trade clients. A rate-limit answer
// carries the wait until the exchange's request window resets, from a response header.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.hpp"
#include "base/time.hpp"
#include "exchanges/shared/error_mapping.hpp"
#include "zv_core/client/rest/error_handler.hpp"
#include "zv_core/domain/exchanges/errors.hpp"

namespace zv_exchanges::bybit {

/// {"retCode": 0, "retMsg": "OK", ..}; also read under "code"/"ret_code" and "msg"/"ret_msg".
struct Error {
    std::string msg;
    std::int64_t code = 0;
};

/// The header naming when the request window resets, in milliseconds since the epoch.
inline constexpr std::string_view reset_timestamp_header = "X-Bapi-Limit-Reset-Timestamp";

/// The kind and wait of a rate-limited answer, from the value of the reset header (absent:
/// none was sent) and the current time (map_error_body adds the answer's message and code):
///   absent                                   -> Unknown
///   not visible ASCII, or not an unsigned integer, or beyond the calendar
///                                            -> RateLimit without a wait (logged as a warning)
///   an instant at or before `now`            -> RateLimit with a zero wait
///   otherwise                                -> RateLimit with the time left until that instant
zv_core::ExchangeError rate_limit_error(std::optional<std::string_view> reset_timestamp, base::time::UtcDateTime now);

/// Return code 0 is success; any other is an exchange error; a body without the return code
/// and message is a parsing error. The HTTP status plays no part.
std::optional<zv_core::ExchangeError> map_error_body(std::string_view body,
                                                     std::optional<std::string_view> reset_timestamp,
                                                     base::time::UtcDateTime now);

/// The response's body and reset header decide, against the current time.
std::optional<zv_core::ExchangeError> map_error_code(const zv_core::client::rest::ErrorHandlerBase& handler,
                                                     const zv_core::client::rest::RestResponse& response);

/// The error-body mapper of the Bybit linear, option, inverse and copy-trade clients.
using ErrorMapper = ErrorMapperOf<map_error_code>;
using ExchangeErrorHandler = zv_core::client::rest::ExchangeErrorHandler<ErrorMapper>;

/// The spot and spot-margin reading: the same as every other category's (one code, one kind),
/// a body read without a reset header.
std::optional<zv_core::ExchangeError> map_spot_error_body(std::string_view body);
std::optional<zv_core::ExchangeError> map_spot_error_code(const zv_core::client::rest::ErrorHandlerBase& handler,
                                                          const zv_core::client::rest::RestResponse& response);
using SpotErrorMapper = ErrorMapperOf<map_spot_error_code>;

}  // namespace zv_exchanges::bybit

template <>
struct base::json::Codec<zv_exchanges::bybit::Error> : base::json::RecordCodec<zv_exchanges::bybit::Error> {
    using T = zv_exchanges::bybit::Error;
    static constexpr std::string_view name = "Error";
    static constexpr auto fields =
        std::make_tuple(base::json::field("msg", &T::msg).alias("retMsg").alias("ret_msg"),
                        base::json::field("code", &T::code).alias("retCode").alias("ret_code"));
};
