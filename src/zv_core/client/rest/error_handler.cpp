#include "zv_core/client/rest/error_handler.hpp"

#include <chrono>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text/debug.hpp"
#include "base/time.hpp"
#include "zv_core/client/rest/retry_after.hpp"

namespace zv_core::client::rest {
namespace {

constexpr std::string_view log_target = "zv_core::domain::exchanges::common";
constexpr std::chrono::seconds zoomex_ban_wait{1800};

/// How long a rate-limited answer asks to be left alone: the wait its Retry-After names
/// (retry_after_wait), a date counted from the answer's own Date where it gives one (the venue's
/// clock on both sides), else from now; none without one, or for one that names no wait.
std::optional<std::chrono::nanoseconds> retry_after(const RestResponse& response) {
    const std::optional<std::string_view> given = response.header.get("Retry-After");
    if (!given) return std::nullopt;
    std::chrono::sys_seconds answered = std::chrono::floor<std::chrono::seconds>(base::time::now());
    if (const auto date = response.header.get("Date"))
        if (const auto sent = parse_http_date(*date)) answered = *sent;
    return retry_after_wait(*given, answered);
}

bool is_one_of(Exchange exchange, std::initializer_list<Exchange> set) {
    for (Exchange e : set)
        if (e == exchange) return true;
    return false;
}

}  // namespace

namespace detail {

StatusDecision classify_status(const ErrorHandlerBase& handler, const RestResponse& response) {
    using Kind = ExchangeErrorType::Kind;
    const auto exchange = handler.exchange;
    switch (response.status) {
        case 401:
            return {true, ExchangeError::authentication(response.content)};
        case 403:
            if (is_one_of(exchange, {Exchange::KucoinInverse, Exchange::KucoinLinear, Exchange::KucoinSpot}))
                return {true, ExchangeError(ExchangeErrorType::rate_limit(std::nullopt),
                                            "The request is forbidden or Access limit breached in kucoin.", std::nullopt)};
            if (is_one_of(exchange, {Exchange::ZoomexInverse, Exchange::ZoomexLinear}))
                return {true, ExchangeError(ExchangeErrorType::rate_limit(zoomex_ban_wait),
                                            "Your IP has been either temporarily banned by Zoomex.", std::nullopt)};
            return {};
        case 418:
            if (is_one_of(exchange, {Exchange::BinanceInverse, Exchange::BinanceLinear, Exchange::BinanceSpot})) {
                KV_ERROR(log_target, "Binance ip banned response {}", response.to_string());
                return {true, ExchangeError(ExchangeErrorType::rate_limit(retry_after(response)),
                                            "IP banned by Binance", std::nullopt)};
            }
            return {};
        case 429:
            // The body, when the exchange sent one, says why: it is kept as the message.
            return {true, ExchangeError(ExchangeErrorType::rate_limit(retry_after(response)), response.content,
                                        std::nullopt)};
        case 503:
        case 504:
            return {true, ExchangeError(Kind::ServiceUnavailable, response.content, std::nullopt)};
        default:
            return {};
    }
}

void report_error(const ErrorHandlerBase& handler, const ExchangeError& error, const RestResponse& response,
                  std::string_view params, std::string_view request_id) {
    const bool as_error = logged_as_error(error.error_type.kind());
    const auto level = as_error ? base::log::Level::Error : base::log::Level::Warn;
    if (!base::log::enabled(level, log_target)) return;
    const std::string record =
        fmt::format("Request_id: {}. Message: {}. Response: {}", request_id,
                    error_summary(handler, error, params, request_id), response.to_string());
    // The record's one field is written as log_msg=<quoted text>; the error and the warning
    // record each come from a line of their own.
    std::string message = "log_msg=" + base::text::debug_quoted(record);
    if (as_error)
        base::log::write(base::log::Level::Error, log_target, __FILE__, __LINE__, std::move(message));
    else
        base::log::write(base::log::Level::Warn, log_target, __FILE__, __LINE__, std::move(message));
}

}  // namespace detail

std::string error_summary(const ErrorHandlerBase& handler, const ExchangeError& error, std::string_view params,
                          std::string_view request_id) {
    std::string out;
    out.reserve(error.message.size() + 512);
    fmt::format_to(std::back_inserter(out), "Response has an error {}, on exchange_account_id {}, request_id: {}: {}, params: {}",
                   error.error_type.debug(), handler.exchange_account_id, request_id, error.debug(), params);
    return out;
}

bool logged_as_error(ExchangeErrorType::Kind kind) {
    using Kind = ExchangeErrorType::Kind;
    return kind == Kind::RateLimit || kind == Kind::InsufficientFunds || kind == Kind::InvalidOrder ||
           kind == Kind::Authentication;
}

}  // namespace zv_core::client::rest
