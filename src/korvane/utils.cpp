/*
 * Converts epoch milliseconds to a UTC date-time, giving nullopt where base::time yields no
 * instant.
 */
#include "korvane/utils.hpp"

namespace korvane::utils {

std::optional<base::time::UtcDateTime> datetime_from_millis(std::int64_t millis) {
    auto instant = base::time::from_unix_millis(millis);
    if (!instant) return std::nullopt;
    return *instant;
}

}  // namespace korvane::utils
