#include "zv_core/utils/time.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "base/log.hpp"

namespace zv_core::utils {

namespace {

constexpr const char* log_target = "zv_core::utils::time";

// An optional sign and one or more digits, nothing else.
base::Outcome<std::int64_t> parse_millis(std::string_view text) {
    const std::size_t first_digit = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    const bool well_formed = text.size() > first_digit &&
                             std::all_of(text.begin() + first_digit, text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!well_formed)
        return base::fail(base::Error(fmt::format("Invalid delivery date \"{}\": expected whole milliseconds", text)));
    // from_chars reads a '-' but no '+'.
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    std::int64_t millis = 0;
    if (std::from_chars(begin, text.data() + text.size(), millis).ec != std::errc())
        return base::fail(base::Error(fmt::format("Invalid delivery date \"{}\": out of range", text)));
    return millis;
}

}  // namespace

std::uint64_t now_unix_secs() {
    const std::int64_t secs = base::time::to_unix_secs(base::time::now());
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::string now_rfc3339_millis() {
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(base::time::now());
    return base::time::format_rfc3339(millis, 3);
}

base::Outcome<base::time::UtcDateTime> datetime_from_millis(std::int64_t millis) {
    return base::time::from_unix_millis(millis);
}

base::Outcome<std::string> format_delivery_date(std::string_view millis_text, DeliveryDateStyle style) {
    const std::int64_t millis = KV_TRY(parse_millis(millis_text));
    const auto date = KV_TRY(datetime_from_millis(millis).map_error(
        [&](base::Error e) { return base::Error(fmt::format("Invalid delivery date \"{}\": {}", millis_text, e.message())); }));
    switch (style) {
        case DeliveryDateStyle::ShortYearMonthDay: return base::time::format(date, "%y%m%d");
        case DeliveryDateStyle::FullYearMonthDay: return base::time::format(date, "%Y%m%d");
        case DeliveryDateStyle::DayMonthShortYear: {
            std::string text = base::time::format(date, "%e%b%y");
            std::transform(text.begin(), text.end(), text.begin(),
                           [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
            return text;
        }
        case DeliveryDateStyle::NotAnOption: break;
    }
    KV_WARN(log_target, "Only option need delivery date");
    return std::string("NOTIMPLEMENTED");
}

}  // namespace zv_core::utils
