/*
 * Converts between epoch counts and an instant held as whole seconds plus a forward nanosecond
 * fraction, and prints that instant as text. Both factories floor the seconds so the fraction is
 * never negative, which the readers rely on.
 */
#include "bindings/python/utc_time.hpp"

#include <chrono>

#include <fmt/format.h>

namespace korvane::bindings::python {

namespace {
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Built-in division truncates toward zero, so one is taken off when a remainder is left and the
// signs differ: floor_div(-1500, 1000) is -1 - 1 = -2.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
}  // namespace

UtcTime UtcTime::from_unix_nanos(std::int64_t nanos) {
    const std::int64_t seconds = floor_div(nanos, kNanosPerSecond);
    return {seconds, static_cast<std::uint32_t>(nanos - seconds * kNanosPerSecond)};
}

UtcTime UtcTime::from_unix_millis(std::int64_t millis) {
    const std::int64_t seconds = floor_div(millis, 1000);
    // -1500 ms becomes -2 s and 500'000'000 ns.
    return {seconds, static_cast<std::uint32_t>((millis - seconds * 1000) * 1'000'000)};
}

std::optional<std::int64_t> UtcTime::unix_nanos() const {
    std::int64_t whole = seconds;
    std::int64_t fraction = nanos;
    // Without this borrow the lowest 64-bit value would be rejected: -9'223'372'037 s overflows
    // once scaled, though adding its 145'224'192 ns fits again.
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

std::int64_t UtcTime::unix_millis() const { return seconds * 1000 + nanos / 1'000'000; }

std::string UtcTime::rfc3339() const {
    using namespace std::chrono;
    // Flooring puts second -1 on day -1, at second 86399: 1969-12-31T23:59:59.
    const sys_days day{days{floor_div(seconds, 86400)}};
    const std::int64_t second_of_day = seconds - floor_div(seconds, 86400) * 86400;
    const year_month_day date{day};
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                   static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                   second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
    // Coarser units are tested first: 500'000'000 also divides by 1000 and would print as .500000.
    if (nanos == 0) {
    } else if (nanos % 1'000'000 == 0) {
        text += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1000 == 0) {
        text += fmt::format(".{:06}", nanos / 1000);
    } else {
        text += fmt::format(".{:09}", nanos);
    }
    text += 'Z';
    return text;
}

}  // namespace korvane::bindings::python
