#pragma once
// UTC date-times over std::chrono, with nanosecond resolution (years 1677 to 2262).
// Everything here is locale-independent and thread-safe (no C time functions).
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace base::time {

using UtcDateTime = std::chrono::sys_time<std::chrono::nanoseconds>;

UtcDateTime now();

/// Fails when the count lies outside the representable range.
Outcome<UtcDateTime> from_unix_millis(std::int64_t millis);
UtcDateTime from_unix_nanos(std::int64_t nanos);
/// Whole units since the epoch, rounded toward negative infinity.
std::int64_t to_unix_secs(UtcDateTime dt);
std::int64_t to_unix_millis(UtcDateTime dt);
std::int64_t to_unix_nanos(UtcDateTime dt);

/// "2024-03-29T08:00:00.123Z" for 3 digits; `fraction_digits` 0 to 9 (0: no point),
/// the fraction truncated, never rounded.
std::string format_rfc3339(UtcDateTime dt, unsigned fraction_digits);
/// Like format_rfc3339, with a fraction only when it is not zero, of 3, 6 or 9 digits.
std::string format_rfc3339_auto(UtcDateTime dt);
/// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)"; 't', 'z' and a space for 'T' are accepted;
/// fraction digits beyond nanoseconds are ignored. The result is in UTC.
Outcome<UtcDateTime> parse_rfc3339(std::string_view text);

/// `a + b`, held at the longest span of either sign where the sum lies beyond it: a time-out "of
/// centuries" added to a window stays the longest one, never wraps round to a span below zero.
constexpr std::chrono::nanoseconds saturating_add(std::chrono::nanoseconds a, std::chrono::nanoseconds b) {
    std::chrono::nanoseconds::rep sum = 0;
    if (__builtin_add_overflow(a.count(), b.count(), &sum))
        return b.count() > 0 ? std::chrono::nanoseconds::max() : std::chrono::nanoseconds::min();
    return std::chrono::nanoseconds(sum);
}

/// `span` in nanoseconds, held at the longest span of its sign a count of nanoseconds holds.
template <class Rep, class Period>
constexpr std::chrono::nanoseconds saturating_nanoseconds(std::chrono::duration<Rep, Period> span) {
    using Span = std::chrono::duration<Rep, Period>;
    if (span >= std::chrono::duration_cast<Span>(std::chrono::nanoseconds::max())) return std::chrono::nanoseconds::max();
    if (span <= std::chrono::duration_cast<Span>(std::chrono::nanoseconds::min())) return std::chrono::nanoseconds::min();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(span);
}

/// `at` moved by `by`, held at the clock's first or last moment where it would lie beyond them.
template <class Clock>
constexpr std::chrono::time_point<Clock, std::chrono::nanoseconds> saturating_add(
    std::chrono::time_point<Clock, std::chrono::nanoseconds> at, std::chrono::nanoseconds by) {
    return std::chrono::time_point<Clock, std::chrono::nanoseconds>(saturating_add(at.time_since_epoch(), by));
}

/// strftime-style text in UTC: %Y (4-digit year), %y (2-digit year), %m, %d (zero-padded),
/// %e (space-padded day), %b (English "Jan".."Dec"), %H, %M, %S, %%. Any other specifier is
/// a defect of the calling code and stops.
std::string format(UtcDateTime dt, std::string_view pattern);

}  // namespace base::time
