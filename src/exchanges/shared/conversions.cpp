#include "exchanges/shared/conversions.hpp"

#include <fmt/format.h>

namespace zv_exchanges::conversions {

base::Outcome<base::time::UtcDateTime> time_of_millis(std::uint64_t millis) {
    if (millis > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return base::fail(base::Error("out of range"));
    return zv_core::utils::datetime_from_millis(static_cast<std::int64_t>(millis));
}

base::Error symbol_info_not_found(std::string_view symbol) {
    return base::Error(fmt::format("cannot find symbol info for symbol: {}", symbol));
}

base::Error symbol_not_found(std::string_view symbol) { return base::Error(fmt::format("Symbol {} not found", symbol)); }

}  // namespace zv_exchanges::conversions
