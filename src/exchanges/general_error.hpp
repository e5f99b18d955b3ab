#pragma once
// The error of a connector's own operations: a plain message (an argument refused before
// anything was sent) or the ExchangeError of the request or of reading its answer, carried
// unchanged with its kind and code.
#include <string>
#include <utility>
#include <variant>

#include "base/error.hpp"
#include "zv_core/domain/exchanges/errors.hpp"

namespace zv_exchanges {

class GeneralError {
public:
    GeneralError(std::string message) : error_(std::move(message)) {}         // NOLINT: a plain message
    GeneralError(const char* message) : error_(std::string(message)) {}       // NOLINT: a plain message
    GeneralError(zv_core::ExchangeError error) : error_(std::move(error)) {}  // NOLINT: a request error
    GeneralError(base::Error error) : error_(std::move(error).to_string()) {} // NOLINT: a conversion error

    /// The request's error, when the failure came from the exchange or its answer.
    const zv_core::ExchangeError* exchange_error() const { return std::get_if<zv_core::ExchangeError>(&error_); }

    /// The plain message, or the ExchangeError's text.
    std::string to_string() const {
        if (const auto* exchange = exchange_error()) return exchange->to_string();
        return std::get<std::string>(error_);
    }

private:
    std::variant<std::string, zv_core::ExchangeError> error_;
};

template <class T>
using GeneralResult = base::Result<T, GeneralError>;

/// A connector's error as the unified interface reports it: the same text, with the exchange's
/// own error (kind and code) handed on when the failure is one.
template <class E>
zv_core::RestApiError unified_rest_error(const E& error) {
    if (const zv_core::ExchangeError* exchange = error.exchange_error()) return zv_core::RestApiError(*exchange);
    return zv_core::RestApiError(base::Error(error.to_string()));
}

}  // namespace zv_exchanges
