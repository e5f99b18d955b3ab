#include "exchanges/shared/cancel_all_outcome.hpp"

#include <optional>

namespace zv_exchanges::cancel_all_outcome {

ConnectorResult<base::Unit> combined(std::string_view operation, std::vector<Failure> failures, bool lone_as_is) {
    if (failures.empty()) return base::Unit{};
    if (lone_as_is && failures.size() == 1) return base::fail(std::move(failures.front().error));
    std::string message = std::string(operation) + " failed for ";
    std::optional<zv_core::ExchangeErrorType> kind;
    std::optional<std::int64_t> code;
    bool shared = true;
    for (std::size_t i = 0; i < failures.size(); ++i) {
        const Failure& failure = failures[i];
        const zv_core::ExchangeError* exchange = failure.error.exchange_error();
        if (i > 0) message += "; ";
        message += failure.what + ": " + (exchange ? exchange->message : failure.error.to_string());
        // The status each call was answered with, when it was no success: none is lost in the whole.
        if (exchange != nullptr && exchange->reply) message += " (the exchange answered " + *exchange->reply + ")";
        if (exchange == nullptr) {
            shared = false;
        } else if (i == 0) {
            kind = exchange->error_type;
            code = exchange->code;
        } else if (!(kind == exchange->error_type) || code != exchange->code) {
            shared = false;
        }
    }
    if (!shared || !kind) return base::fail(zv_core::ExchangeError(zv_core::ExchangeErrorType::Unknown, message, {}));
    return base::fail(zv_core::ExchangeError(*kind, message, code));
}

ConnectorError not_cancelled(std::string_view what, const std::vector<std::string>& orders) {
    std::string message = std::string(what) + " not cancelled";
    if (!orders.empty()) message += ":";
    for (std::size_t i = 0; i < orders.size(); ++i) message += (i ? ", " : " ") + orders[i];
    return zv_core::ExchangeError(zv_core::ExchangeErrorType::Unknown, message, std::nullopt);
}

}  // namespace zv_exchanges::cancel_all_outcome
