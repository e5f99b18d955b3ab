#pragma once
// The error of a connector's own operations: a plain message (an argument refused before
// anything was sent, or an operation the market does not offer) or the ExchangeError of the
// request or of reading its answer, carried unchanged with its kind and code.
//
// One type for every connector; the names the connectors have always used for it
// (GeneralError, OperationError, ClientError) are aliases.
#include <string>
#include <utility>
#include <variant>

#include "base/error.hpp"
#include "base/result.hpp"
#include "zv_core/domain/exchanges/errors.hpp"

namespace zv_exchanges {

class ConnectorError {
public:
    ConnectorError(std::string message) : error_(std::move(message)) {}          // NOLINT: a plain message
    ConnectorError(const char* message) : error_(std::string(message)) {}        // NOLINT: a plain message
    ConnectorError(zv_core::ExchangeError error) : error_(std::move(error)) {}   // NOLINT: a request error
    ConnectorError(base::Error error) : error_(std::move(error).to_string()) {}  // NOLINT: a conversion error

    /// The request's error, when the failure came from the exchange or its answer.
    const zv_core::ExchangeError* exchange_error() const { return std::get_if<zv_core::ExchangeError>(&error_); }

    /// The plain message, or the ExchangeError's text.
    std::string to_string() const {
        if (const auto* exchange = exchange_error()) return exchange->to_string();
        return std::get<std::string>(error_);
    }

    /// The error as the unified REST interface reports it: an exchange's error stays whole, so a
    /// caller can tell its kind and code apart; anything else is its text.
    zv_core::RestApiError to_rest_api_error() const {
        if (const zv_core::ExchangeError* exchange = exchange_error()) return zv_core::RestApiError(*exchange);
        return zv_core::RestApiError(base::Error(to_string()));
    }

private:
    std::variant<std::string, zv_core::ExchangeError> error_;
};

template <class T>
using ConnectorResult = base::Result<T, ConnectorError>;

using GeneralError = ConnectorError;
using OperationError = ConnectorError;
using ClientError = ConnectorError;
template <class T>
using GeneralResult = ConnectorResult<T>;
template <class T>
using OperationResult = ConnectorResult<T>;
template <class T>
using ClientResult = ConnectorResult<T>;

}  // namespace zv_exchanges
