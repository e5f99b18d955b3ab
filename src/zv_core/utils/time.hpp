#pragma once
// Clock and date helpers of request signing and option symbols.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/time.hpp"

namespace zv_core::utils {

/// Whole seconds since 1970-01-01T00:00:00Z (0 for a clock set before 1970).
std::uint64_t now_unix_secs();

/// The current time in whole milliseconds as RFC 3339 with three fraction digits,
/// e.g. "2024-03-29T08:00:00.123Z".
std::string now_rfc3339_millis();

/// The UTC date-time `millis` milliseconds after (before, when negative) the epoch; an error
/// outside the date-time range.
base::Outcome<base::time::UtcDateTime> datetime_from_millis(std::int64_t millis);

/// How an option market writes its delivery date.
enum class DeliveryDateStyle {
    ShortYearMonthDay,  // "%y%m%d": 240329
    DayMonthShortYear,  // "%e%b%y" upper-cased: 29MAR24, " 5APR24"
    FullYearMonthDay,   // "%Y%m%d": 20240329
    NotAnOption,        // warns "Only option need delivery date", gives "NOTIMPLEMENTED"
};

/// The delivery date of an option given as the text of a signed whole number of milliseconds
/// since the epoch. The text is read and checked whatever the style; a text that is not an
/// optional sign followed by digits, or a count outside the date-time range, is an error.
base::Outcome<std::string> format_delivery_date(std::string_view millis_text, DeliveryDateStyle style);

}  // namespace zv_core::utils
