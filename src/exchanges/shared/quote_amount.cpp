#include "exchanges/shared/quote_amount.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/text/number.hpp"
#include "exchanges/shared/amounts.hpp"
#include "zv_core/utils/precision.hpp"

namespace zv_exchanges {

namespace {

std::string minimum_text(double minimum) {
    if (!(minimum > 0)) return "the pair has no minimum quote amount";
    return fmt::format("the pair's minimum quote amount is {}", base::text::format_f64(minimum));
}

}  // namespace

base::Outcome<double> quote_amount(const zv_core::OrderRequest& request, double quantity, double price,
                                   std::uint32_t places, double minimum, zv_core::Exchange exchange) {
    const double product = KV_TRY(finite_amount(quantity * price, "quote amount"));
    if (places > 9) return base::fail(base::Error(fmt::format("Unsupported quote precision: {}", places)));
    const double step = 1.0 / std::pow(10.0, static_cast<double>(places));
    const double amount = KV_TRY(zv_core::utils::round_to_tick(product, step, zv_core::utils::TickRounding::Nearest));
    // An amount of nothing is never an order, whatever the pair's minimum says: sent, it buys
    // nothing or is read as another order.
    if (!(amount > 0))
        return base::fail(base::Error(fmt::format(
            "The market buy of {} {} on {} spends {} in the quote coin at {} (to its step of {}), which buys nothing "
            "({}): nothing was sent",
            base::text::format_f64(request.quantity), request.currency_pair.to_string(), exchange,
            base::text::format_f64(amount), base::text::format_f64(price), base::text::format_f64(step),
            minimum_text(minimum))));
    if (!(amount >= minimum))
        return base::fail(base::Error(fmt::format(
            "The market buy of {} {} on {} spends {} in the quote coin at {}, below the pair's minimum quote amount "
            "of {}: nothing was sent",
            base::text::format_f64(request.quantity), request.currency_pair.to_string(), exchange,
            base::text::format_f64(amount), base::text::format_f64(price), base::text::format_f64(minimum))));
    return amount;
}

}  // namespace zv_exchanges
