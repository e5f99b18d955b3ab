#pragma once
// The error body Binance answers a refused request with, shared by the Bitmart clients, and
// the mapping of a response body to the shared error kinds. Every Binance and Bitmart market
// maps its responses with these.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.hpp"
#include "exchanges/shared/error_mapping.hpp"
#include "zv_core/client/rest/error_handler.hpp"
#include "zv_core/domain/exchanges/errors.hpp"

namespace zv_exchanges::binance {

/// {"code": -1121, "msg": "Invalid symbol."}, also read from ["Invalid symbol.", -1121]. The
/// code must be a JSON integer.
struct Error {
    std::string msg;
    std::int64_t code = 0;
};

base::Result<Error, base::json::Error> read_error(std::string_view body);

/// A body of the error shape is an exchange error whatever its code and the HTTP status; any
/// other body (a successful answer, text that is not JSON) is none.
std::optional<zv_core::ExchangeError> map_error_body(std::string_view body);

/// The response's body decides; its status and headers play no part.
std::optional<zv_core::ExchangeError> map_error_code(const zv_core::client::rest::ErrorHandlerBase& handler,
                                                     const zv_core::client::rest::RestResponse& response);

/// The error-body mapper of every Binance and Bitmart client's error handler.
using ErrorMapper = ErrorMapperOf<map_error_code>;
using ExchangeErrorHandler = zv_core::client::rest::ExchangeErrorHandler<ErrorMapper>;

/// The one {msg, code} mapping of the MEXC and Bitmart markets: an error body maps as in
/// map_error_code whatever its code (0 included); any other body of a non-2xx status is
/// Unknown "Unexpected status <status>: <body>", never a success.
std::optional<zv_core::ExchangeError> map_error_body_or_status(const zv_core::client::rest::ErrorHandlerBase& handler,
                                                               const zv_core::client::rest::RestResponse& response);
using MsgCodeErrorMapper = ErrorMapperOf<map_error_body_or_status>;

/// Whether `content` is a {msg, code} body whose code is exactly 200 or 0: an acknowledgement,
/// not an error.
bool is_acknowledgement(std::string_view content);

/// As map_error_code, except that a body whose code is exactly 200 or 0 is no error: Binance
/// answers a successful cancel-all with {"code":200,"msg":"The operation of cancel all open
/// order is done."} (futures) or {"code":0,"msg":"success"} (options). A non-2xx status whose
/// body is no error object (a gateway's page, an empty 500) is Unknown "Unexpected status
/// <status>: <body start>": an operation that does not read its answer never passes for done.
std::optional<zv_core::ExchangeError> map_client_error_code(const zv_core::client::rest::ErrorHandlerBase& handler,
                                                            const zv_core::client::rest::RestResponse& response);

/// The error-body mapper of the Binance REST clients.
using ClientErrorMapper = ErrorMapperOf<map_client_error_code>;
using ClientErrorHandler = zv_core::client::rest::ExchangeErrorHandler<ClientErrorMapper>;

}  // namespace zv_exchanges::binance

template <>
struct base::json::Codec<zv_exchanges::binance::Error> : base::json::RecordCodec<zv_exchanges::binance::Error> {
    using T = zv_exchanges::binance::Error;
    static constexpr std::string_view name = "Error";
    static constexpr auto fields = std::make_tuple(base::json::field("msg", &T::msg), base::json::field("code", &T::code));
};
