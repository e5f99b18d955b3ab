#pragma once
// The outcome of a cancel-all made of several calls (one per book, filter or order kind): done
// only when every call was, else one error that names each call that failed, so a caller never
// takes "some books cancelled" for "all cancelled".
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

}  // namespace zv_exchanges::cancel_all_outcome
