#pragma once
// Checked 64-bit arithmetic for time windows and page counters: a window that would run past
// the representable range is refused instead of wrapping around.
#include <cstdint>
#include <optional>

namespace korvane::datasource::arith {

inline std::optional<std::int64_t> checked_sub(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
    return r;
}

inline std::optional<std::int64_t> checked_mul(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

}  // namespace korvane::datasource::arith
