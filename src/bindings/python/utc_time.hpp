#pragma once
// The UTC instant of the model records: whole seconds since the epoch and a nanosecond
// fraction. Wider than a 64-bit nanosecond count, so every Python datetime fits.
#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace korvane::bindings::python {

struct UtcTime {
    std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
    std::uint32_t nanos = 0;   // 0..999'999'999, always forward in time

    static UtcTime from_unix_nanos(std::int64_t nanos) {
        return {floor_div(nanos, kNanosPerSecond), static_cast<std::uint32_t>(floor_mod(nanos, kNanosPerSecond))};
    }

    static UtcTime from_unix_millis(std::int64_t millis) {
        return {floor_div(millis, 1000), static_cast<std::uint32_t>(floor_mod(millis, 1000) * 1'000'000)};
    }

    /// Nanoseconds since the epoch, or nothing outside the signed 64-bit range.
    std::optional<std::int64_t> unix_nanos() const {
        std::int64_t whole = seconds;
        std::int64_t fraction = nanos;
        if (whole < 0 && fraction != 0) {
            whole += 1;
            fraction -= kNanosPerSecond;
        }
        std::int64_t scaled = 0;
        std::int64_t total = 0;
        if (__builtin_mul_overflow(whole, kNanosPerSecond, &scaled) || __builtin_add_overflow(scaled, fraction, &total))
            return std::nullopt;
        return total;
    }

    /// Milliseconds since the epoch, rounded toward the earlier time.
    std::int64_t unix_millis() const { return seconds * 1000 + nanos / 1'000'000; }

    /// RFC 3339 in UTC ending in "Z", with 0, 3, 6 or 9 fraction digits: the fewest
    /// that hold the value exactly.
    std::string rfc3339() const {
        using namespace std::chrono;
        const std::int64_t day_index = floor_div(seconds, 86400);
        const std::int64_t second_of_day = seconds - day_index * 86400;
        const year_month_day date{sys_days{days{day_index}}};
        std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                       second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
        if (nanos % 1'000'000'000 == 0) {
        } else if (nanos % 1'000'000 == 0) {
            text += fmt::format(".{:03}", nanos / 1'000'000);
        } else if (nanos % 1000 == 0) {
            text += fmt::format(".{:06}", nanos / 1000);
        } else {
            text += fmt::format(".{:09}", nanos);
        }
        return text + 'Z';
    }

    /// Integer division rounded toward negative infinity.
    static std::int64_t floor_div(std::int64_t a, std::int64_t b) {
        return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
    }

    /// The remainder of floor_div, in [0, b) for a positive b; unlike a - floor_div(a, b) * b it
    /// cannot overflow near the ends of the range.
    static std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
        const std::int64_t r = a % b;
        return r < 0 ? r + b : r;
    }

    auto operator<=>(const UtcTime&) const = default;

private:
    static constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
};

}  // namespace korvane::bindings::python
