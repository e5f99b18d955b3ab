#pragma once
// The outcome of a cancel-all made of several calls (one per book, filter or order kind): done
// only when every call was, else one error that names each call that failed, so a caller never
// takes "some books cancelled" for "all cancelled".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "exchanges/connector/error.hpp"

namespace zv_exchanges::cancel_all_outcome {

/// One call of the cancel-all that failed: what it was to cancel ("StopOrder", "trigger
/// orders"), and why.
struct Failure {
    std::string what;
    ConnectorError error;
};

/// Done when `failures` is empty. A lone failure comes back as it is when `lone_as_is` (its own
/// text says what failed); else one error: "<operation> failed for <what>: <error>; <what>:
/// <error>", of the failures' kind and code when they share them (Unknown and no code otherwise).
ConnectorResult<base::Unit> combined(std::string_view operation, std::vector<Failure> failures, bool lone_as_is);

/// The error for orders an exchange answered it did not cancel: "<what> not cancelled: <ids>"
/// (an Unknown ExchangeError, so the kind tells it from an argument refused unsent).
ConnectorError not_cancelled(std::string_view what, const std::vector<std::string>& orders);

/// The answer by which an exchange that gives no verdict per order says a cancel-all was done,
/// every other answer (an empty body, an object of another shape, its own refusal under a 2xx
/// status) being no proof of it: a JSON array (the records of the orders it cancelled) where
/// `list`; an object whose member `flag` is true where `flag` is named; an object whose "code"
/// (a number or the text of one) is `code` or `other_code` where they are given.
struct DoneAnswer {
    bool list = false;
    std::string_view flag = {};
    std::optional<std::int64_t> code = std::nullopt;
    std::optional<std::int64_t> other_code = std::nullopt;
};

/// Done when `content` is the answer `done` describes; else an Unknown ExchangeError
/// "<operation>: no proof the orders were cancelled: the exchange answered <body start>" (or "an
/// empty body"), with the answer's "code" when it carries one, so its refusal keeps its code.
ConnectorResult<base::Unit> read_done(std::string_view operation, std::string_view content, const DoneAnswer& done);

/// The refusal an exchange words in the envelope `done` describes, under any status: an object
/// whose `flag` is there and not true, or whose "code" is there and not the done one; an Unknown
/// ExchangeError of its "message" (or "msg") and its code. None for any other answer (a done
/// one, one without the envelope's member, a list).
std::optional<zv_core::ExchangeError> envelope_refusal(std::string_view content, const DoneAnswer& done);

}  // namespace zv_exchanges::cancel_all_outcome
