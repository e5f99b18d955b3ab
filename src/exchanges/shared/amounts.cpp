#include "exchanges/shared/amounts.hpp"

#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "base/decimal.hpp"
#include "base/text/debug.hpp"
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

std::optional<double> reference_price(const zv_core::OrderRequest& request) {
    // A price that is not a number is given all the same: the amount checks refuse it by name.
    if (request.price > 0 || !std::isfinite(request.price)) return request.price;
    if (!request.extra_params) return std::nullopt;
    auto found = request.extra_params->find("market_price");
    if (found == request.extra_params->end()) return std::nullopt;
    auto price = base::text::parse_f64(found->second);
    if (price && *price > 0 && std::isfinite(*price)) return *price;
    return std::nullopt;
}

std::optional<double> notional_price(const zv_core::OrderRequest& request) {
    using Kind = zv_core::OrderType::Kind;
    const Kind kind = request.order_type.kind();
    if (kind != Kind::Market && kind != Kind::StopMarket) return request.price;
    if (kind == Kind::StopMarket) {
        // It trades once its trigger is reached, whatever the market is at now. A trigger that is
        // no price is refused by name where the trigger is written.
        const double trigger = request.order_type.trigger_price();
        if (trigger > 0 && std::isfinite(trigger)) return trigger;
    }
    return reference_price(request);
}

namespace {
/// `quantity` x `price` against `bound` in the decimals the amounts are written in: less than it
/// (-1), equal (0) or more (1); none beyond the decimals' range or for what is not a number.
std::optional<int> value_against(double quantity, double price, double bound) {
    const auto quantity_decimal = base::Decimal::from_f64(quantity);
    const auto price_decimal = base::Decimal::from_f64(price);
    const auto bound_decimal = base::Decimal::from_f64(bound);
    if (!quantity_decimal || !price_decimal || !bound_decimal) return std::nullopt;
    const auto value = quantity_decimal->checked_mul(*price_decimal);
    if (!value) return std::nullopt;
    return *value < *bound_decimal ? -1 : *value == *bound_decimal ? 0 : 1;
}
}  // namespace

bool reaches_minimum_value(double quantity, double price, double minimum) {
    if (auto against = value_against(quantity, price, minimum)) return *against >= 0;
    // Beyond the decimals' range (or not a number, which compares false either way).
    return quantity * price >= minimum;
}

bool stays_within_maximum_value(double quantity, double price, double maximum) {
    if (auto against = value_against(quantity, price, maximum)) return *against <= 0;
    return quantity * price <= maximum;
}

base::Outcome<double> market_buy_price(const zv_core::OrderRequest& request, zv_core::Exchange exchange) {
    if (auto price = reference_price(request)) return *price;
    std::string given = "it gives no market_price";
    if (request.extra_params) {
        if (auto found = request.extra_params->find("market_price"); found != request.extra_params->end())
            given = fmt::format("its market_price {} is no price above zero", base::text::debug_quoted(found->second));
    }
    return base::fail(base::Error(fmt::format(
        "The market buy of {} on {} is sized in the quote coin and needs a price: the order's is {} and {}",
        request.currency_pair.to_string(), exchange, base::text::format_f64_debug(request.price), given)));
}

base::Status<base::Error> check_no_quote_sizing(const zv_core::OrderRequest& request, std::string_view key) {
    const bool market_buy =
        request.order_type.kind() == zv_core::OrderType::Kind::Market && request.side == zv_core::OrderSide::Buy;
    if (!market_buy || !request.extra_params) return base::Unit{};
    auto found = request.extra_params->find(std::string(key));
    if (found == request.extra_params->end()) return base::Unit{};
    return base::fail(base::Error(fmt::format(
        "The extra parameter {} {} is not accepted: a spot market buy goes out in the base coin, its quantity being {}",
        base::text::debug_quoted(key), base::text::debug_quoted(found->second),
        base::text::format_f64_debug(request.quantity))));
}

base::Status<base::Error> check_finite_text(std::string_view text, std::string_view what) {
    if (auto number = base::text::parse_f64(text); number && !std::isfinite(*number))
        return base::fail(base::Error(fmt::format("The {} is invalid: {}", what, text)));
    return base::Unit{};
}

}  // namespace zv_exchanges
