#pragma once
// How long an answer's Retry-After asks a client to stay away (RFC 9110, section 10.2.3): a count
// of seconds, or the HTTP-date after which to ask again.
#include <chrono>
#include <optional>
#include <string_view>

namespace zv_core::client::rest {

/// The wait `retry_after` names, blanks around it allowed: a count of seconds (leading zeros to any
/// length; one past any clock's reach saturates, a wait longer than any bound), or an HTTP-date
/// (IMF-fixdate, and the obsolete RFC 850 and asctime forms a recipient accepts) counted from
/// `answered` (the answer's own Date where it has one, else when it came), a wait of none once
/// that time has passed. None for text that is neither: a sign, a fraction, words, a date out of
/// the calendar.
std::optional<std::chrono::nanoseconds> retry_after_wait(std::string_view retry_after,
                                                         std::chrono::sys_seconds answered);

/// The longest wait retry_after_wait gives: what names a longer one asks for this much.
inline constexpr std::chrono::seconds longest_retry_after =
    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::years(100));

/// The second an HTTP-date names (the three forms retry_after_wait reads), in UTC; none for any
/// other text.
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text);

}  // namespace zv_core::client::rest
