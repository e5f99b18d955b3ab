#pragma once
// The error value of exchange operations: a kind, a message and the exchange's own code.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/json/error.hpp"

namespace zv_core {

class ExchangeErrorType {
public:
    enum class Kind : std::uint8_t {
        Unknown,
        Timeout,
        Send,
        RateLimit,
        OrderNotFound,
        OrderCompleted,
        InsufficientFunds,
        InvalidOrder,
        Authentication,
        ParsingError,
        ServiceUnavailable,
        UnviableParameter,
        /// A placement that may have been made: its answer did not settle it (no answer, a 5xx,
        /// a code that says to check) and no look-up found it.
        FateUnknown,
    };
    using enum Kind;

    /// `RateLimit` built this way carries no wait.
    constexpr ExchangeErrorType(Kind kind) : kind_(kind) {}  // NOLINT: a kind is a type
    /// A rate limit; `wait` is how long to stay away, when the exchange says.
    static ExchangeErrorType rate_limit(std::optional<std::chrono::nanoseconds> wait) {
        ExchangeErrorType t(RateLimit);
        t.wait_ = wait;
        return t;
    }

    constexpr Kind kind() const { return kind_; }
    const std::optional<std::chrono::nanoseconds>& wait() const { return wait_; }

    /// "InvalidOrder", "RateLimit(None)", "RateLimit(Some(1800s))".
    std::string debug() const;

    bool operator==(const ExchangeErrorType&) const = default;

private:
    Kind kind_;
    std::optional<std::chrono::nanoseconds> wait_;
};

/// How far a request that got no whole answer went, as the REST client saw it.
enum class Delivery : std::uint8_t {
    /// An answer came whole, or the error says nothing of the transport (an exchange's words,
    /// one a connector made).
    Answered,
    /// No byte of the request can have been written: its name did not resolve, its connection
    /// was refused or reset, or its TLS handshake failed, before the request, or its time ran
    /// out first. The exchange cannot have acted on it.
    NotSent,
    /// Some of the request may have been written and no whole answer came (the connection lost
    /// after the request, no answer in time, its body cut or too slow): it may have been acted on.
    Unanswered,
};

struct ExchangeError {
    ExchangeErrorType error_type = ExchangeErrorType::Unknown;
    std::string message;
    std::optional<std::int64_t> code;
    /// What the exchange answered when its status was not a success: "404 Not Found to POST
    /// /v5/order/cancel". Set by the REST client, which alone knows the status and the route.
    std::optional<std::string> reply;
    /// Set by the REST client on a request that got no whole answer.
    Delivery delivery = Delivery::Answered;

    ExchangeError(ExchangeErrorType type, std::string message, std::optional<std::int64_t> code)
        : error_type(type), message(std::move(message)), code(code) {}

    static ExchangeError from_type(ExchangeErrorType type) { return {type, {}, std::nullopt}; }
    static ExchangeError authentication(std::string message) { return {ExchangeErrorType::Authentication, std::move(message), {}}; }
    /// Keeps the general error's debug text: its message, then its causes.
    static ExchangeError send(::base::Error error) { return {ExchangeErrorType::Send, error.debug(), {}}; }
    static ExchangeError parsing(std::string message) { return {ExchangeErrorType::ParsingError, std::move(message), {}}; }
    static ExchangeError timeout(std::string message) { return {ExchangeErrorType::Timeout, std::move(message), {}}; }

    /// "Type: ParsingError Message: missing field result Code None", then, with a reply,
    /// " (the exchange answered 404 Not Found to POST /v5/order/cancel)".
    std::string to_string() const;
    /// ExchangeError { error_type: .., message: "..", code: .. }
    std::string debug() const;

    bool operator==(const ExchangeError&) const = default;
};

/// The error of one REST call: the call failed (transport, status or exchange error), or its
/// response could not be read.
class RestApiError {
public:
    struct Exchange {
        ::base::Error error;
        /// The exchange's own error (kind and code), when the failure is one.
        std::optional<ExchangeError> exchange_error;
    };
    struct SerDe {
        ::base::json::Error error;
    };

    RestApiError(::base::Error error) : variant_(Exchange{std::move(error), std::nullopt}) {}  // NOLINT: propagation
    RestApiError(::base::json::Error error) : variant_(SerDe{std::move(error)}) {}     // NOLINT: propagation
    /// The exchange's error, its text as the message, kept whole for callers that tell kinds apart.
    explicit RestApiError(ExchangeError error)
        : variant_(Exchange{::base::Error(error.to_string()), std::move(error)}) {}

    /// The exchange's error behind this one, when there is one.
    const ExchangeError* exchange_error() const {
        const auto* e = std::get_if<Exchange>(&variant_);
        return e && e->exchange_error ? &*e->exchange_error : nullptr;
    }

    const std::variant<Exchange, SerDe>& variant() const { return variant_; }

    /// "An error occurred while calling the exchange's rest API: ..." or
    /// "An error occurred while parsing the response from the exchange's rest API: ...".
    std::string to_string() const;
    /// Exchange(..) or SerDe(..) around the held error's debug text.
    std::string debug() const;
    /// The held error's text, then its own causes.
    std::vector<std::string> causes() const;

private:
    std::variant<Exchange, SerDe> variant_;
};

/// Rust-style duration notation: "1800s", "1.5s", "100ms", "250µs", "0ns".
std::string format_duration(std::chrono::nanoseconds duration);

}  // namespace zv_core
