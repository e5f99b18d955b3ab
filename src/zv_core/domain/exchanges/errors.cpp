#include "zv_core/domain/exchanges/errors.hpp"

#include <array>

#include <fmt/format.h>

#include "base/text/debug.hpp"

namespace zv_core {
namespace {

constexpr std::array<const char*, 13> kind_names{
    "Unknown",        "Timeout",      "Send",         "RateLimit",      "OrderNotFound",      "OrderCompleted",
    "InsufficientFunds", "InvalidOrder", "Authentication", "ParsingError", "ServiceUnavailable", "UnviableParameter",
    "FateUnknown"};

// The integer part, then the fraction's significant digits (no trailing zeros), then the unit.
std::string decimal_with_unit(std::uint64_t integer, std::uint64_t fraction, std::uint64_t divisor,
                              const char* unit) {
    std::string out = std::to_string(integer);
    if (fraction > 0) {
        out += '.';
        while (fraction > 0 && divisor > 0) {
            out += static_cast<char>('0' + fraction / divisor);
            fraction %= divisor;
            divisor /= 10;
        }
    }
    return out + unit;
}

}  // namespace

std::string format_duration(std::chrono::nanoseconds duration) {
    const auto total = static_cast<std::uint64_t>(duration.count() < 0 ? 0 : duration.count());
    const std::uint64_t secs = total / 1'000'000'000, nanos = total % 1'000'000'000;
    if (secs > 0) return decimal_with_unit(secs, nanos, 100'000'000, "s");
    if (nanos >= 1'000'000) return decimal_with_unit(nanos / 1'000'000, nanos % 1'000'000, 100'000, "ms");
    if (nanos >= 1'000) return decimal_with_unit(nanos / 1'000, nanos % 1'000, 100, "µs");
    return decimal_with_unit(nanos, 0, 1, "ns");
}

std::string ExchangeErrorType::debug() const {
    if (kind_ != RateLimit) return kind_names[static_cast<std::size_t>(kind_)];
    if (!wait_) return "RateLimit(None)";
    return fmt::format("RateLimit(Some({}))", format_duration(*wait_));
}

std::string ExchangeError::to_string() const {
    std::string text = fmt::format("Type: {} Message: {} Code {}", error_type.debug(), message,
                                   code ? fmt::format("Some({})", *code) : std::string("None"));
    if (reply) text += fmt::format(" (the exchange answered {})", *reply);
    return text;
}

std::string ExchangeError::debug() const {
    return ::base::text::DebugStruct("ExchangeError")
        .field_text("error_type", error_type.debug())
        .field("message", message)
        .field("code", code)
        .finish();
}

std::string RestApiError::to_string() const {
    if (const auto* e = std::get_if<Exchange>(&variant_))
        return "An error occurred while calling the exchange's rest API: " + e->error.to_string();
    return "An error occurred while parsing the response from the exchange's rest API: " +
           std::get<SerDe>(variant_).error.to_string();
}

std::string RestApiError::debug() const {
    if (const auto* e = std::get_if<Exchange>(&variant_))
        return ::base::text::DebugTuple("Exchange").field_text(e->error.debug()).finish();
    return ::base::text::DebugTuple("SerDe").field_text(std::get<SerDe>(variant_).error.debug()).finish();
}

std::vector<std::string> RestApiError::causes() const {
    if (const auto* e = std::get_if<Exchange>(&variant_)) {
        std::vector<std::string> chain{e->error.message()};
        chain.insert(chain.end(), e->error.causes().begin(), e->error.causes().end());
        return chain;
    }
    return {std::get<SerDe>(variant_).error.to_string()};
}

}  // namespace zv_core
