#pragma once
// The UTC instant of the model records: whole seconds since the epoch and a nanosecond
// fraction. Wider than a 64-bit nanosecond count, so every Python datetime fits.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace korvane::bindings::python {

struct UtcTime {
    std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
    std::uint32_t nanos = 0;   // 0..999'999'999, always forward in time

    static UtcTime from_unix_nanos(std::int64_t nanos);
    static UtcTime from_unix_millis(std::int64_t millis);

    /// Nanoseconds since the epoch, or nothing outside the signed 64-bit range.
    std::optional<std::int64_t> unix_nanos() const;
    /// Milliseconds since the epoch, rounded toward the earlier time.
    std::int64_t unix_millis() const;

    /// RFC 3339 in UTC ending in "Z", with 0, 3, 6 or 9 fraction digits: the fewest
    /// that hold the value exactly.
    std::string rfc3339() const;

    auto operator<=>(const UtcTime&) const = default;
};

}  // namespace korvane::bindings::python
