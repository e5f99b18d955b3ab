#pragma once
// The error of every Bybit REST client's operations: a plain message (an argument refused
// before anything was sent) or the ExchangeError of the request or of reading its answer.
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "zv_core/domain/exchanges/errors.hpp"

namespace zv_exchanges::bybit::rest {

class Error {
public:
    Error(std::string message) : error_(std::move(message)) {}          // NOLINT: a plain message
    Error(const char* message) : error_(std::string(message)) {}        // NOLINT: a plain message
    Error(zv_core::ExchangeError error) : error_(std::move(error)) {}   // NOLINT: a request error
    Error(base::Error error) : error_(std::move(error).to_string()) {}  // NOLINT: a conversion error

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
using Result = base::Result<T, Error>;

}  // namespace zv_exchanges::bybit::rest
