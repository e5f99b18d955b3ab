#include "zv_core/domain/exchanges/errors.hpp"

#include <array>

#include <fmt/format.h>

namespace zv_core {
namespace {

constexpr std::array<const char*, 12> kind_names{
    "Unknown",        "Timeout",      "Send",         "RateLimit",      "OrderNotFound",      "OrderCompleted",
    "InsufficientFunds", "InvalidOrder", "Authentication", "ParsingError", "ServiceUnavailable", "UnviableParameter"};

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
    return fmt::format("Type: {} Message: {} Code {}", error_type.debug(), message,
                       code ? fmt::format("Some({})", *code) : std::string("None"));
}

}  // namespace zv_core
