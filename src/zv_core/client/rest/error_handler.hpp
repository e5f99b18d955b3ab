#pragma once
// Classification of exchange responses: whether a received response is an error, and which.
//
// A few statuses settle it on their own (401, 429, 503, 504 everywhere; 403 on KuCoin spot,
// linear and inverse and on Zoomex; 418 on Binance spot, linear and inverse), a 429 keeping the
// exchange's own code where its body gives one, and a 429's or a Binance 418's rate limit the wait
// its Retry-After names (in seconds, or as an HTTP-date: retry_after_wait); every other response,
// successes included, goes to the error-body mapper that the client type binds.
// Every error found is logged once under "zv_core::domain::exchanges::common".
#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include "zv_core/client/rest/rest_response.hpp"
#include "zv_core/domain/exchanges/errors.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"

namespace zv_core::client::rest {

/// What every error handler holds, whatever its mapper.
struct ErrorHandlerBase {
    /// Names the client in the REST log records.
    std::string exchange_account_id;
    /// Selects the exchange-specific status rules.
    Exchange exchange;
    /// An empty body under a status without a rule of its own is no error.
    bool allow_empty_body = false;

    /// "ExchangeErrorHandler": never shows the account id.
    std::string debug() const { return "ExchangeErrorHandler"; }
};

/// An exchange's error-body mapper: reads an exchange's error body, no error when it finds none.
template <class M>
concept ErrorBodyMapper = requires(const ErrorHandlerBase& handler, const RestResponse& response) {
    { M::map_error_body(handler, response) } -> std::same_as<std::optional<ExchangeError>>;
};

/// One client type's error handler; the mapper is fixed by the type and holds no data.
template <ErrorBodyMapper Mapper>
struct ExchangeErrorHandler : ErrorHandlerBase {
    ExchangeErrorHandler(bool allow_empty_body, std::string exchange_account_id, Exchange exchange)
        : ErrorHandlerBase{std::move(exchange_account_id), exchange, allow_empty_body} {}

    /// No error for an empty body when allowed; otherwise what the mapper says.
    std::optional<ExchangeError> parse_error_body(const RestResponse& response) const {
        if (response.content.empty() && allow_empty_body) return std::nullopt;
        return Mapper::map_error_body(*this, response);
    }
};

namespace detail {
/// The error that the status alone settles, if any (writes the Binance ban record for 418).
/// `decided` is false when the body has to decide.
struct StatusDecision {
    bool decided = false;
    std::optional<ExchangeError> error;
};
StatusDecision classify_status(const ErrorHandlerBase& handler, const RestResponse& response);

/// Writes the error or warning record for `error`, chosen by its kind.
void report_error(const ErrorHandlerBase& handler, const ExchangeError& error, const RestResponse& response,
                  std::string_view params, std::string_view request_id);
}  // namespace detail

/// No error, or the ExchangeError that `response` stands for; logs every error it returns. A
/// 429 is a rate limit whatever its body says, but a body the mapper reads as the exchange's own
/// error with a code gives the rate limit that code and the exchange's words (OKX's 50011 "Too
/// Many Requests" reads as it does under HTTP 200); any other body is kept whole as its message.
template <ErrorBodyMapper Mapper>
std::optional<ExchangeError> map_error_response(const ExchangeErrorHandler<Mapper>& handler,
                                                const RestResponse& response, std::string_view params,
                                                std::string_view request_id) {
    auto decision = detail::classify_status(handler, response);
    std::optional<ExchangeError> error =
        decision.decided ? std::move(decision.error) : handler.parse_error_body(response);
    if (decision.decided && response.status == 429 && error) {
        if (auto own = handler.parse_error_body(response); own && own->code) {
            error->message = std::move(own->message);
            error->code = own->code;
        }
    }
    if (error) detail::report_error(handler, *error, response, params, request_id);
    return error;
}

/// "Response has an error <kind>, on exchange_account_id <id>, request_id: <id>: <error debug>,
/// params: <params>".
std::string error_summary(const ErrorHandlerBase& handler, const ExchangeError& error, std::string_view params,
                          std::string_view request_id);

/// Whether `kind` is logged at ERROR (rate limits, funds, invalid orders, authentication)
/// rather than WARN.
bool logged_as_error(ExchangeErrorType::Kind kind);

}  // namespace zv_core::client::rest
