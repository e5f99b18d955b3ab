#pragma once
// What every exchange's error mapping shares: the lookup of a code's error kind in the
// exchange's table, the parsing error of a body the mapping could not read, and the error-body
// mapper that binds an exchange's mapping function to its clients' error handler.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json/error.hpp"
#include "zv_core/client/rest/error_handler.hpp"
#include "zv_core/domain/exchanges/errors.hpp"

namespace zv_exchanges {

/// The codes from `low` to `high`, both included, and the error kind they stand for.
struct CodeRange {
    std::int64_t low;
    std::int64_t high;
    zv_core::ExchangeErrorType::Kind kind;

    constexpr CodeRange(std::int64_t low, std::int64_t high, zv_core::ExchangeErrorType::Kind kind)
        : low(low), high(high), kind(kind) {}
    /// A single code.
    constexpr CodeRange(std::int64_t code, zv_core::ExchangeErrorType::Kind kind) : CodeRange(code, code, kind) {}
};

/// The kind of the first range holding `code`; Unknown where none does.
constexpr zv_core::ExchangeErrorType::Kind kind_of_code(std::span<const CodeRange> ranges, std::int64_t code) {
    for (const CodeRange& range : ranges)
        if (code >= range.low && code <= range.high) return range.kind;
    return zv_core::ExchangeErrorType::Unknown;
}

/// "Unable to parse response.content: <reader error>\n<body>".
inline zv_core::ExchangeError unreadable_body(const base::json::Error& error, std::string_view body) {
    return zv_core::ExchangeError::parsing("Unable to parse response.content: " + error.to_string() + "\n" +
                                           std::string(body));
}

/// The error-body mapper of an exchange's error handler: the exchange's `map_error_code` decides.
template <auto map_error_code>
struct ErrorMapperOf {
    static std::optional<zv_core::ExchangeError> map_error_body(const zv_core::client::rest::ErrorHandlerBase& handler,
                                                                const zv_core::client::rest::RestResponse& response) {
        return map_error_code(handler, response);
    }
};

}  // namespace zv_exchanges
