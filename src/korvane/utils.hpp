#pragma once
// Small helpers shared by the runtime, the strategy handlers and the Python layer.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/log.hpp"
#include "base/result.hpp"
#include "base/time.hpp"

namespace korvane::utils {

inline constexpr const char* kLogTarget = "korvane::utils";

namespace detail {
template <class E>
std::string display_text(const E& error) {
    if constexpr (std::convertible_to<const E&, std::string_view>) {
        return std::string(error);
    } else if constexpr (requires {
                             { error.to_string() } -> std::convertible_to<std::string>;
                         }) {
        return error.to_string();
    } else {
        return std::string(error.what());
    }
}
}  // namespace detail

/// Writes a failure's display text, alone, as one ERROR record; hands the result back untouched.
template <class T, class E>
base::Result<T, E> log_error(base::Result<T, E> result) {
    if (!result) KV_ERROR(kLogTarget, "{}", detail::display_text(result.error()));
    return result;
}

/// The name the runtime's request-handling code uses for log_error.
template <class T, class E>
base::Result<T, E> log_and_map_err(base::Result<T, E> result) {
    return log_error(std::move(result));
}

/// The UTC instant of `millis` since the epoch; nothing when it lies outside the range.
std::optional<base::time::UtcDateTime> datetime_from_millis(std::int64_t millis);

}  // namespace korvane::utils
