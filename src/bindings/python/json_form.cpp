/*
 * Turns scalar fields into JSON values directly, and renders the special forms to text first so
 * they come out as JSON strings.
 */
#include "bindings/python/json_form.hpp"

#include <fmt/format.h>

#include "base/defect.hpp"
#include "base/text/number.hpp"

namespace korvane::bindings::python {

// JSON has no number literal for NaN or infinity; a string can carry them.
Json f64_display(const double& value) { return Json(base::text::format_f64(value)); }

Json datetime_nanos(const UtcTime& time) {
    const auto nanos = time.unix_nanos();
    if (!nanos) base::stop(fmt::format("date-time {} does not fit in nanoseconds since the epoch", time.rfc3339()));
    // Kept as text because readers that parse numbers as doubles lose exactness above 2^53.
    return Json(std::to_string(*nanos));
}

Json datetime_rfc3339(const UtcTime& time) { return Json(time.rfc3339()); }

std::string json_text(const Json& value) { return base::json::write(value); }

Json JsonOf<double>::write(double v) { return Json(v); }
Json JsonOf<bool>::write(bool v) { return Json(v); }
Json JsonOf<std::string>::write(const std::string& v) { return Json(v); }
// Also receives 16-bit fields, widened by JsonOf<std::uint16_t>.
Json JsonOf<std::uint64_t>::write(std::uint64_t v) { return Json(v); }
Json JsonOf<std::int64_t>::write(std::int64_t v) { return Json(v); }

}  // namespace korvane::bindings::python
