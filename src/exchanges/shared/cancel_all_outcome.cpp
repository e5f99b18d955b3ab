#include "exchanges/shared/cancel_all_outcome.hpp"

#include <charconv>
#include <optional>

#include "base/json/json.hpp"
#include "exchanges/shared/unexpected_status.hpp"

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

namespace {

/// The member "code" of an object as an integer, written as a number or as its text.
std::optional<std::int64_t> code_of(const base::json::Value& answer) {
    const base::json::Value* code = answer.find("code");
    if (code == nullptr) return std::nullopt;
    if (code->is_integer()) return code->as_i64();
    if (!code->is_string()) return std::nullopt;
    std::int64_t value = 0;
    const std::string& text = code->string();
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

bool is_done(const base::json::Value& answer, const DoneAnswer& done) {
    if (answer.is_array()) return done.list;
    if (!answer.is_object()) return false;
    if (!done.flag.empty()) {
        const base::json::Value* flag = answer.find(done.flag);
        if (flag == nullptr || flag->as_bool() != std::optional<bool>(true)) return false;
    }
    if (done.code || done.other_code) {
        const std::optional<std::int64_t> code = code_of(answer);
        if (!code || (code != done.code && code != done.other_code)) return false;
    }
    return !done.flag.empty() || done.code || done.other_code;
}

}  // namespace

std::optional<zv_core::ExchangeError> envelope_refusal(std::string_view content, const DoneAnswer& done) {
    auto answer = base::json::parse(content);
    if (!answer || !answer->is_object() || is_done(*answer, done)) return std::nullopt;
    const bool flagged = !done.flag.empty() && answer->find(done.flag) != nullptr;
    const std::optional<std::int64_t> code = code_of(*answer);
    const bool coded = (done.code || done.other_code) && code;
    if (!flagged && !coded) return std::nullopt;
    std::string message;
    for (const char* key : {"message", "msg"})
        if (const base::json::Value* text = answer->find(key); text != nullptr && text->is_string() && message.empty())
            message = text->string();
    // A refusal without a message is named by the start of the answer.
    if (message.empty()) message = "the exchange answered " + std::string(body_start(content));
    return zv_core::ExchangeError(zv_core::ExchangeErrorType::Unknown, std::move(message), code);
}

ConnectorResult<base::Unit> read_done(std::string_view operation, std::string_view content, const DoneAnswer& done) {
    auto answer = base::json::parse(content);
    if (answer && is_done(*answer, done)) return base::Unit{};
    std::optional<std::int64_t> code;
    if (answer && answer->is_object()) code = code_of(*answer);
    const std::string said = content.empty() ? std::string("an empty body") : std::string(body_start(content));
    return base::fail(zv_core::ExchangeError(
        zv_core::ExchangeErrorType::Unknown,
        std::string(operation) + ": no proof the orders were cancelled: the exchange answered " + said, code));
}

}  // namespace zv_exchanges::cancel_all_outcome
