#include "exchanges/gateio/spot_client.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/text/number.hpp"
#include "exchanges/shared/amounts.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"
#include "zv_core/utils/precision.hpp"

namespace zv_exchanges::gateio {

Result<double> spot_amount(const zv_core::OrderRequest& request, const CurrencyPairInfo& pair) {
    // The quantity's step: the minimum base amount, or the amount's places where either minimum
    // is missing or exactly 1.
    const double min_base = pair.min_base_amount.value_or(1.0);
    double step = min_base;
    if (min_base == 1.0 || pair.min_quote_amount.value_or(1.0) == 1.0) {
        if (pair.amount_precision > 9) return base::fail(Error("Unsupported amount precision: " + std::to_string(pair.amount_precision)));
        step = 1.0 / std::pow(10.0, static_cast<double>(pair.amount_precision));
    }
    if (!(request.quantity >= step))
        return base::fail(Error(fmt::format("The quantity is invalid: {}, quantity must be greater: {}",
                                            base::text::format_f64_debug(request.quantity),
                                            base::text::format_f64_debug(step))));
    KV_TRY(finite_amount(request.quantity, "quantity"));
    auto places = zv_core::utils::decimal_places(step);
    if (!places) return base::fail(Error(std::move(places).error()));
    auto amount = zv_core::utils::truncate_to_precision(request.quantity, *places);
    if (!amount) return base::fail(Error(std::move(amount).error()));
    // Valued at the order's price, or the caller's market price, against the pair's minimum quote
    // amount; Gate.io documents a null one as no limit ("min_quote_amount": "Minimum amount of
    // quote currency to trade, `null` means no limit"). A market order given no price is left to
    // Gate.io's own bound, and a market buy is checked on the quote amount it spends, once sized.
    if (!pair.min_quote_amount) return *amount;
    const bool market = request.order_type.kind() == zv_core::OrderType::Kind::Market;
    if (market && request.side == zv_core::OrderSide::Buy) return *amount;
    const std::optional<double> price = notional_price(request);
    if (!price) return *amount;
    const double value = *amount * *price;
    if (!reaches_minimum_value(*amount, *price, *pair.min_quote_amount))
        return base::fail(Error(fmt::format("The quote amount is invalid: {}, quote amount must be greater: Some({})",
                                            base::text::format_f64_debug(value),
                                            base::text::format_f64_debug(*pair.min_quote_amount))));
    return *amount;
}

}  // namespace zv_exchanges::gateio
