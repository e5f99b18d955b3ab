#include "exchanges/shared/conversions.hpp"

#include <fmt/format.h>

namespace zv_exchanges::conversions {

base::Error symbol_info_not_found(std::string_view symbol) {
    return base::Error(fmt::format("cannot find symbol info for symbol: {}", symbol));
}

base::Error symbol_not_found(std::string_view symbol) { return base::Error(fmt::format("Symbol {} not found", symbol)); }

}  // namespace zv_exchanges::conversions
