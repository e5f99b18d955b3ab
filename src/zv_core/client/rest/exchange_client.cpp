#include "zv_core/client/rest/exchange_client.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "base/async/time.hpp"
#include "base/log.hpp"
#include "zv_core/client/rest/failures.hpp"
#include "zv_core/utils/with_expected.hpp"

namespace zv_core::client::rest::detail {
namespace {

constexpr std::string_view log_target = "zv_core::client::rest::exchange_client";

using http::TransportError;
using SendOutcome = base::Result<http::PendingResponse, TransportError>;

// Whether a failed attempt may be sent again: a GET always, any other method only when it
// provably never reached the exchange, so that no order is placed or cancelled twice.
bool may_retry(HttpMethod method, const TransportError& error) {
    return error.point() != http::FailurePoint::Body && error.safe_to_resend(method);
}

Task<SendOutcome> send_attempt(const RequestCall& call) {
    http::Request request = utils::with_expected(call.build_attempt(), [&] {
        return fmt::format("Error during creation of http {} request {}", as_str(call.method), call.request_id);
    });
    log_request(*call.handler, call.fn_name, call.request_id, call.start_ns, call.body_text,
                call.uri->encoded_path());
    if (call.uri->scheme_id() != boost::urls::scheme::https)
        co_return base::fail(TransportError(http::FailurePoint::NotSent, http::FailureCause::InvalidRequest,
                                            fmt::format("unsupported URL scheme \"{}\" (expected https)",
                                                        std::string_view(call.uri->scheme()))));
    request.write_mark = call.write_mark;
    co_return co_await call.client->start(std::move(request));
}

// Each method's stage has its own pair of warning callsites (file and line tell them apart in
// the log), the failure warning first.
void warn_retry(const RequestCall& call, const TransportError& error, int retries_remaining) {
    switch (call.method) {
        case HttpMethod::Get:
            KV_WARN(log_target, "REQUEST: [{}] Failed to send request: {}", call.fn_name, transport_detail(error));
            KV_WARN(log_target, "REQUEST: [{}] {} retries remaining", call.fn_name, retries_remaining);
            return;
        case HttpMethod::Put:
            KV_WARN(log_target, "REQUEST: [{}] Failed to send request: {}", call.fn_name, transport_detail(error));
            KV_WARN(log_target, "REQUEST: [{}] {} retries remaining", call.fn_name, retries_remaining);
            return;
        case HttpMethod::Post:
            KV_WARN(log_target, "REQUEST: [{}] Failed to send request: {}", call.fn_name, transport_detail(error));
            KV_WARN(log_target, "REQUEST: [{}] {} retries remaining", call.fn_name, retries_remaining);
            return;
        case HttpMethod::Delete:
            KV_WARN(log_target, "REQUEST: [{}] Failed to send request: {}", call.fn_name, transport_detail(error));
            KV_WARN(log_target, "REQUEST: [{}] {} retries remaining", call.fn_name, retries_remaining);
            return;
        case HttpMethod::Patch:
            KV_WARN(log_target, "REQUEST: [{}] Failed to send request: {}", call.fn_name, transport_detail(error));
            KV_WARN(log_target, "REQUEST: [{}] {} retries remaining", call.fn_name, retries_remaining);
            return;
    }
}

// Up to five attempts, 20 ms apart; ends with the first response of any status or the last
// transport failure.
Task<SendOutcome> send_with_retry(const RequestCall& call) {
    for (int retries_remaining = send_attempts - 1;; --retries_remaining) {
        SendOutcome outcome = co_await send_attempt(call);
        if (outcome || retries_remaining == 0 || !may_retry(call.method, outcome.error())) co_return outcome;
        // Abandoned by the time-out: the attempt's failure is the cancellation itself.
        auto cancellation = co_await boost::asio::this_coro::cancellation_state;
        if (cancellation.cancelled() != boost::asio::cancellation_type::none) co_return outcome;
        warn_retry(call, outcome.error(), retries_remaining);
        co_await base::async::sleep(std::chrono::duration_cast<base::async::Duration>(call.options->retry_pause));
    }
}

/// `error` of a request that got no whole answer, saying whether any byte of it may have been
/// written: none when `not_sent`.
ExchangeError unanswered(ExchangeError error, bool not_sent) {
    error.delivery = not_sent ? Delivery::NotSent : Delivery::Unanswered;
    return error;
}

/// Whether nothing of `call` can have been written: its last attempt failed before writing, and
/// no earlier one wrote.
bool nothing_written(const RequestCall& call, const TransportError& error) {
    return error.provably_not_delivered() && !call.write_mark->may_have_written;
}

Task<RestResult> handle_response(const RequestCall& call, SendOutcome outcome) {
    if (!outcome) {
        const TransportError& error = outcome.error();
        if (error.point() == http::FailurePoint::Body)
            co_return base::fail(unanswered(body_read_failure(call.request_id, error), false));
        co_return base::fail(
            unanswered(send_failure(call.method, call.request_id, error), nothing_written(call, error)));
    }
    auto read = co_await outcome->read_body();
    if (!read) co_return base::fail(unanswered(body_read_failure(call.request_id, read.error()), false));
    http::Response& response = *read;
    if (auto bad = check_utf8(response.body)) co_return base::fail(body_utf8_failure(response.body, call.request_id, *bad));

    RestResponse rest{response.status, std::move(response.body), HeaderMap(response.headers)};
    log_response(*call.handler, call.fn_name, call.params, rest, call.request_id, call.start_ns);
    if (auto error = call.classify(rest, call.params, call.request_id)) {
        // The body alone may not say what went wrong (a proxy's "no route"): a failed status
        // and the route it answered are named in the error itself, not only in the log.
        if (rest.status < 200 || rest.status > 299)
            error->reply = fmt::format("{} to {} {}", http::status_text(rest.status), as_str(call.method),
                                       std::string_view(call.uri->encoded_path()));
        co_return base::fail(std::move(*error));
    }
    co_return rest;
}

}  // namespace

// A request its caller cancelled ends as Asio's cancelled operations do, by throwing: what it
// would report (the race's aborted timer read as a time-out, a transport read cut short) is no
// failure of the request, and nobody waits for it.
Task<void> end_if_cancelled() {
    auto cancellation = co_await boost::asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != boost::asio::cancellation_type::none)
        throw boost::system::system_error(boost::asio::error::operation_aborted, "the request's caller cancelled it");
}

namespace {
Task<RestResult> sent_and_answered(const RequestCall& call) {
    SendOutcome outcome = co_await send_with_retry(call);
    co_return co_await handle_response(call, std::move(outcome));
}
}  // namespace

Task<RestResult> run_request(RequestCall& call) {
    const auto timeout = std::chrono::duration_cast<base::async::Duration>(call.options->request_timeout);
    // The answer's body is read inside the bound too: a failure whose body comes slowly ends
    // with the bound, never later (a look-up it starts, and what it may claim, follow from then).
    auto raced = co_await base::async::timeout(timeout, sent_and_answered(call));
    if (!raced) {
        co_await end_if_cancelled();
        // The race has ended every attempt: the mark says all they may have written.
        co_return base::fail(unanswered(timeout_failure(call.method, call.options->request_timeout),
                                        !call.write_mark->may_have_written));
    }
    RestResult result = std::move(*raced);
    if (!result) co_await end_if_cancelled();
    co_return result;
}

}  // namespace zv_core::client::rest::detail
