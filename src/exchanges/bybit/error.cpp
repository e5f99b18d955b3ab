/*
 * Turns the body of a Bybit answer into either no error or an exchange error with a shared kind,
 * the exchange's message and its code. Control runs from map_error_code, which takes the body, the
 * reset header and the clock from a response, into map_error_body, which decides. Rate-limit codes
 * are picked out first and go through rate_limit_error, because their result depends on a header
 * and the time; the remaining non-zero codes are looked up in one table. The spot functions pass
 * into the same path, so both readings share one set of rules.
 */
#include "exchanges/bybit/error.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include "base/log.hpp"
#include "base/text/number.hpp"

namespace zv_exchanges::bybit {
namespace {

using zv_core::ExchangeError;
using zv_core::ExchangeErrorType;

constexpr std::string_view log_target = "zv_exchanges::bybit::error";

// The two rate-limit codes are absent because map_error_body handles them before it consults this
// table. A body with code 110007, for example, becomes InsufficientFunds with Bybit's own message
// kept beside it.
constexpr std::array<CodeRange, 11> code_kinds{{
    {10003, ExchangeErrorType::Authentication},
    {10005, ExchangeErrorType::Authentication},
    {10007, ExchangeErrorType::Authentication},
    {100028, ExchangeErrorType::Authentication},
    {110001, ExchangeErrorType::InvalidOrder},
    {110003, ExchangeErrorType::InvalidOrder},
    {110008, ExchangeErrorType::InvalidOrder},
    {110019, ExchangeErrorType::InvalidOrder},
    {110032, ExchangeErrorType::InvalidOrder},
    {111010, ExchangeErrorType::InvalidOrder},
    {110007, ExchangeErrorType::InsufficientFunds},
}};

// Must be tested before the table lookup, since these codes need the reset header to work out a
// wait.
bool is_rate_limit(std::int64_t code) { return code == 10006 || code == 10018; }

// What a header value may hold to be read as text: visible ASCII and tab.
bool is_visible_ascii(std::string_view text) {
    // An empty text passes, as all_of over nothing is true, and is left to the number reader. The
    // byte 0x7f is refused along with everything above it.
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte < 0x7f);
    });
}

ExchangeError rate_limit_without_wait() {
    return ExchangeError::from_type(ExchangeErrorType::rate_limit(std::nullopt));
}

}  // namespace

ExchangeError rate_limit_error(std::optional<std::string_view> reset_timestamp, base::time::UtcDateTime now) {
    // map_error_body later overwrites the message and code but not the kind, so a limited answer
    // without the header stays Unknown.
    if (!reset_timestamp) return ExchangeError::from_type(ExchangeErrorType::Unknown);
    if (!is_visible_ascii(*reset_timestamp)) {
        KV_WARN(log_target, "failed to get bybit reset timestamp");
        return rate_limit_without_wait();
    }
    auto millis = base::text::parse_u64(*reset_timestamp);
    if (!millis) {
        KV_WARN(log_target, "failed to parse the reset timestamp to u64: {}", millis.error().message());
        return rate_limit_without_wait();
    }
    // The bound is checked before the cast: 9223372036854775808 is one past the signed maximum and
    // would turn into a negative count of milliseconds, an instant before 1970.
    auto reset = *millis <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                     ? base::time::from_unix_millis(static_cast<std::int64_t>(*millis))
                     : base::Outcome<base::time::UtcDateTime>(base::fail(base::Error("out of range")));
    if (!reset) {
        KV_WARN(log_target, "the reset timestamp {} lies beyond the representable calendar", *millis);
        return rate_limit_without_wait();
    }
    // A reset 250 ms ahead of now gives a wait of 250 ms; one that has already passed would give a
    // negative wait, so it is raised to zero.
    const auto wait = std::max(*reset - now, base::time::UtcDateTime::duration::zero());
    return ExchangeError::from_type(ExchangeErrorType::rate_limit(std::chrono::nanoseconds(wait)));
}

// The current time is a parameter, so for a given body, header and time the wait comes out the
// same.
std::optional<ExchangeError> map_error_body(std::string_view body, std::optional<std::string_view> reset_timestamp,
                                            base::time::UtcDateTime now) {
    auto error = base::json::from_str<Error>(body);
    if (!error) return unreadable_body(error.error(), body);
    const std::int64_t code = error->code;
    // No error here means success; callers tell the two apart by the empty optional alone.
    if (code == 0) return std::nullopt;
    if (is_rate_limit(code)) {
        // The kind and wait come from the reset header; the reason is Bybit's own.
        ExchangeError limited = rate_limit_error(reset_timestamp, now);
        limited.message = std::move(error->msg);
        limited.code = code;
        return limited;
    }
    return ExchangeError(kind_of_code(code_kinds, code), std::move(error->msg), code);
}

std::optional<ExchangeError> map_error_code(const zv_core::client::rest::ErrorHandlerBase&,
                                            const zv_core::client::rest::RestResponse& response) {
    return map_error_body(response.content, response.header.get(reset_timestamp_header), base::time::now());
}

// Bybit's v5 codes are one list for every category: a spot answer reads as a linear one does.
std::optional<ExchangeError> map_spot_error_body(std::string_view body) {
    return map_error_body(body, std::nullopt, base::time::now());
}

// Goes through the response, so unlike map_spot_error_body it does use the reset header when one
// was sent.
std::optional<ExchangeError> map_spot_error_code(const zv_core::client::rest::ErrorHandlerBase& handler,
                                                 const zv_core::client::rest::RestResponse& response) {
    return map_error_code(handler, response);
}

}  // namespace zv_exchanges::bybit
