#include "exchanges/shared/amounts.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/text/number.hpp"

namespace zv_exchanges {

base::Outcome<double> finite_amount(double value, std::string_view what) {
    if (!std::isfinite(value))
        return base::fail(base::Error(fmt::format("The {} is invalid: {}", what, base::text::format_f64_debug(value))));
    return value;
}

base::Outcome<std::string> finite_number_text(double value, std::string_view what) {
    return base::text::format_f64(KV_TRY(finite_amount(value, what)));
}

base::Outcome<std::string> positive_price_text(double value, std::string_view what) {
    std::string text = KV_TRY(finite_number_text(value, what));
    if (!(value > 0))
        return base::fail(base::Error(
            fmt::format("The {} is invalid: {}, it must be above zero", what, base::text::format_f64_debug(value))));
    return text;
}

base::Status<base::Error> check_finite_text(std::string_view text, std::string_view what) {
    if (auto number = base::text::parse_f64(text); number && !std::isfinite(*number))
        return base::fail(base::Error(fmt::format("The {} is invalid: {}", what, text)));
    return base::Unit{};
}

}  // namespace zv_exchanges
