#include "exchanges/okx/error.hpp"

#include <algorithm>
#include <array>

#include "base/text/number.hpp"
#include "exchanges/shared/unknown_fate_answers.hpp"

namespace zv_exchanges::okx {
namespace {

using zv_core::ExchangeError;
using zv_core::ExchangeErrorType;

// Any other non-zero code is Unknown.
constexpr std::array<CodeRange, 3> code_kinds{{
    {52916, ExchangeErrorType::InsufficientFunds},
    {50100, 50120, ExchangeErrorType::Authentication},
    {51000, 51326, ExchangeErrorType::InvalidOrder},
}};

constexpr std::int64_t rate_limited = 50011;
constexpr std::int64_t code_all_refused = 1;
// A batch that OKX partly took: no error of the answer as a whole, for the batch operations
// read each entry's own verdict.
constexpr std::int64_t code_partly_refused = 2;

/// Whether OKX says by `code` that it cannot tell what became of the request (unknown_fate::okx).
bool fate_unknown_code(std::int64_t code) {
    const auto codes = unknown_fate::okx().codes;
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

/// A code's kind by its class, but for a rate limit and for the codes of an unknown fate: 51054
/// "Request timed out." and 51149 "Order timed out." sit among the order refusals (51000 to
/// 51326) yet refuse nothing. They are of kind Unknown, as OKX's other codes of an unknown fate
/// (50001, 50004, 50026) are, so that no reading of the error takes them for a refusal.
ExchangeError from_code(std::int64_t code, std::string message) {
    const ExchangeErrorType kind = code == rate_limited    ? ExchangeErrorType::rate_limit(std::nullopt)
                                   : fate_unknown_code(code) ? ExchangeErrorType::Unknown
                                                             : kind_of_code(code_kinds, code);
    return ExchangeError(kind, std::move(message), code);
}

/// A text member of a result entry; OKX sends codes as texts, a number is taken as written.
std::string member_text(const base::json::Value& entry, std::string_view key) {
    const base::json::Value* value = entry.find(key);
    if (value == nullptr) return {};
    if (auto text = value->as_string()) return std::string(*text);
    if (value->is_number()) return value->number_text();
    return {};
}

/// Code 1 (every order refused) carries the per-order verdicts in "data": a single refused
/// order is reported by its own code and message; several are listed with their ids.
std::optional<ExchangeError> per_order_error(const Error& envelope, std::string_view body) {
    auto parsed = base::json::parse(body);
    if (!parsed) return std::nullopt;
    const base::json::Value* data = parsed->find("data");
    if (data == nullptr || !data->is_array() || data->size() == 0) return std::nullopt;
    const auto& entries = data->elements();
    if (entries.size() == 1) {
        const std::string s_code = member_text(entries[0], "sCode");
        auto number = base::text::parse_i64(s_code);
        if (!number) return std::nullopt;
        return from_code(*number, member_text(entries[0], "sMsg"));
    }
    std::string message = envelope.msg;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        message += i == 0 ? ": " : "; ";
        message += "ordId=" + member_text(entry, "ordId") + " clOrdId=" + member_text(entry, "clOrdId") +
                   " sCode=" + member_text(entry, "sCode") + " sMsg=" + member_text(entry, "sMsg");
    }
    return ExchangeError(ExchangeErrorType::Unknown, std::move(message), code_all_refused);
}

}  // namespace

base::Result<Error, base::json::Error> read_error(std::string_view body) {
    return base::json::from_str<Error>(body);
}

std::optional<ExchangeError> map_error_body(std::string_view body) {
    auto error = read_error(body);
    if (!error) return unreadable_body(error.error(), body);
    const std::int64_t code = error->code;
    if (code == 0 || code == code_partly_refused) return std::nullopt;
    if (code == code_all_refused)
        if (auto refused = per_order_error(*error, body)) return refused;
    return from_code(code, std::move(error->msg));
}

std::optional<ExchangeError> map_error_code(const zv_core::client::rest::ErrorHandlerBase&,
                                            const zv_core::client::rest::RestResponse& response) {
    return map_error_body(response.content);
}

}  // namespace zv_exchanges::okx
