#pragma once
// The error of building a connector: the general error as the caller has always read it (its
// message and causes), plus the exchange's own error when the exchange refused a request of the
// construction or its answer did not read, kept whole so that a caller can tell a rate limit
// from a refused key without parsing text.
#include <concepts>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "zv_core/domain/exchanges/errors.hpp"

namespace zv_exchanges {

class BuildError {
public:
    BuildError(base::Error error) : error_(std::move(error)) {}  // NOLINT: a plain failure converts
    /// The exchange's error; the text is its display text, as a flattened one always read.
    BuildError(zv_core::ExchangeError exchange)  // NOLINT: a request error converts
        : error_(exchange.to_string()), exchange_(std::move(exchange)) {}

    /// A connector operation's error (anything with `to_string()` and `exchange_error()`): its
    /// text, and its ExchangeError when it holds one.
    template <class E>
        requires requires(const E& e) {
            { e.to_string() } -> std::convertible_to<std::string>;
            { e.exchange_error() } -> std::convertible_to<const zv_core::ExchangeError*>;
        }
    static BuildError of(const E& error) {
        BuildError built{base::Error(error.to_string())};
        if (const zv_core::ExchangeError* exchange = error.exchange_error()) built.exchange_ = *exchange;
        return built;
    }

    static BuildError of(const zv_core::ExchangeError& error) { return BuildError(error); }

    /// The exchange's error behind this one, when there is one.
    const zv_core::ExchangeError* exchange_error() const { return exchange_ ? &*exchange_ : nullptr; }

    /// The general error alone, for callers that keep only the text.
    const base::Error& general() const& { return error_; }
    base::Error general() && { return std::move(error_); }

    const std::string& message() const { return error_.message(); }
    const std::vector<std::string>& causes() const { return error_.causes(); }
    std::string to_string() const { return error_.to_string(); }
    std::string debug() const { return error_.debug(); }

    /// Wraps the text in an outer message; the exchange's error stays reachable.
    BuildError context(std::string outer) && {
        error_ = std::move(error_).context(std::move(outer));
        return std::move(*this);
    }

    bool operator==(const BuildError&) const = default;

private:
    base::Error error_;
    std::optional<zv_core::ExchangeError> exchange_;
};

template <class T>
using BuildResult = base::Result<T, BuildError>;

}  // namespace zv_exchanges
