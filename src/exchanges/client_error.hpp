#pragma once
// The error of a connector's own operations: a plain message (an argument refused before
// anything was sent) or the ExchangeError of the request or of reading its answer.
#include <string>
#include <utility>
#include <variant>

#include "base/error.hpp"
#include "base/result.hpp"
#include "exchanges/unified_rest_error.hpp"
#include "zv_core/domain/exchanges/errors.hpp"

namespace zv_exchanges {

class ClientError {
public:
    ClientError(std::string message) : error_(std::move(message)) {}           // NOLINT: a plain message
    ClientError(const char* message) : error_(std::string(message)) {}         // NOLINT: a plain message
    ClientError(zv_core::ExchangeError error) : error_(std::move(error)) {}    // NOLINT: a request error
    ClientError(base::Error error) : error_(std::move(error).to_string()) {}   // NOLINT: a conversion error

    /// The request's error, when the failure came from the exchange or its answer.
    const zv_core::ExchangeError* exchange_error() const { return std::get_if<zv_core::ExchangeError>(&error_); }

    /// The plain message, or the ExchangeError's text.
    std::string to_string() const {
        if (const auto* exchange = exchange_error()) return exchange->to_string();
        return std::get<std::string>(error_);
    }

    /// The same failure as the unified interface reports it.
    zv_core::RestApiError to_rest_api_error() const { return unified_rest_error(*this); }

private:
    std::variant<std::string, zv_core::ExchangeError> error_;
};

template <class T>
using ClientResult = base::Result<T, ClientError>;

}  // namespace zv_exchanges
