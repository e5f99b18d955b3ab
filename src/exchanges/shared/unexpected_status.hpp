#pragma once
// The error-body mapper of markets whose answers carry no error code the client can judge
// (GMEX spot, the Paradigm future-spread dashboard), and the last rule of the mappers that
// read an exchange's error object first (Binance, Gate.io, KuCoin, MEXC, Bitmart): a 2xx answer
// is read by the operation, any other status the generic rules leave open is an error, never a
// success.
#include <optional>
#include <string_view>

#include "exchanges/shared/error_mapping.hpp"
#include "zv_core/client/rest/error_handler.hpp"
#include "zv_core/domain/exchanges/errors.hpp"

namespace zv_exchanges {

/// The start of an answer's body as errors show it: its first 256 bytes, never cutting a UTF-8
/// sequence.
std::string_view body_start(std::string_view body);

/// No error for a 2xx status; otherwise Unknown "Unexpected status <status>: <body>", no code,
/// the body cut to its first 256 bytes.
std::optional<zv_core::ExchangeError> map_unexpected_status(const zv_core::client::rest::ErrorHandlerBase& handler,
                                                            const zv_core::client::rest::RestResponse& response);

using UnexpectedStatusMapper = ErrorMapperOf<map_unexpected_status>;

}  // namespace zv_exchanges
