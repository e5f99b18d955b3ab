#include "exchanges/shared/amounts.hpp"
#include "exchanges/bybit/rest/order_body.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"
#include "zv_core/domain/exchanges/price_grid.hpp"
#include "zv_core/utils/precision.hpp"

namespace zv_exchanges::bybit::rest {
namespace {

using base::json::Value;
using zv_core::OrderType;
using Rules = OrderBodyRules;

constexpr std::string_view flag_error = "provided string was not `true` or `false`";

void put_order_id(Value& body, const zv_core::OrderId& id) {
    if (const auto* client = std::get_if<zv_core::ClientOrderId>(&id))
        body.insert("orderLinkId", client->value);
    else
        body.insert("orderId", std::get<zv_core::ExchangeOrderId>(id).value);
}

Value start_body(std::string symbol, std::optional<std::string_view> category) {
    Value body = Value::object();
    if (category) body.insert("category", std::string(*category));
    body.insert("symbol", std::move(symbol));
    return body;
}

/// Reads one extra parameter of a placement; the messages name the key and the caller's value.
class ExtraReader {
public:
    explicit ExtraReader(const Rules& rules) : rules_(rules) {}

    Error failure(std::string_view key, std::string_view value, std::string_view reason) const {
        const std::string shown = rules_.quote_values ? base::text::debug_quoted(value) : std::string(value);
        return Error(fmt::format("Unable to parse {} value: {}, error: {}", key, shown, reason));
    }

    Result<bool> flag(std::string_view key, const std::string& value) const {
        if (value == "true") return true;
        if (value == "false") return false;
        return base::fail(failure(key, value, flag_error));
    }

    Result<std::uint64_t> trigger_direction(std::string_view key, const std::string& value) const {
        auto number = base::text::parse_u64(value);
        if (!number) return base::fail(failure(key, value, number.error().message()));
        if (*number > 255) return base::fail(failure(key, value, "number too large to fit in target type"));
        if (*number != 1 && *number != 2) {
            const std::string reason = rules_.quote_direction_reason ? "\"value must be 1 or 2\"" : "value must be 1 or 2";
            return base::fail(Error(fmt::format("Unable to parse {} value: {}, error: {}", key, *number, reason)));
        }
        return *number;
    }

    /// A take-profit or stop-loss price: a finite number.
    Result<double> price(std::string_view key, const std::string& value) const {
        auto number = base::text::parse_f64(value);
        if (!number) return base::fail(failure(key, value, number.error().message()));
        if (!std::isfinite(*number)) return base::fail(failure(key, value, "value is not a finite number"));
        return *number;
    }

private:
    const Rules& rules_;
};

/// The members of Bybit's v5 create-order request (POST /v5/order/create) beside those the
/// body sets itself; an extra parameter may name any of them.
constexpr std::string_view documented_members[] = {
    "category",     "symbol",       "isLeverage",  "side",          "orderType",
    "qty",          "marketUnit",   "slippageToleranceType",        "slippageTolerance",
    "price",        "triggerDirection",            "orderFilter",   "triggerPrice",
    "triggerBy",    "orderIv",      "timeInForce", "positionIdx",   "orderLinkId",
    "takeProfit",   "stopLoss",     "tpTriggerBy", "slTriggerBy",   "reduceOnly",
    "closeOnTrigger", "smpType",    "mmp",         "tpslMode",      "tpLimitPrice",
    "slLimitPrice", "tpOrderType",  "slOrderType", "bboSideType",   "bboLevel",
};

/// Keys that korvane's own layers read from an order's extra parameters; they are no part of
/// Bybit's request and are not sent.
constexpr std::string_view own_keys[] = {
    "stop_price", "market_price", "new_client_order_id", "order_type",
    "option_price", "option_delivery_date", "option_type",
};

bool listed(std::span<const std::string_view> names, std::string_view key) {
    return std::find(names.begin(), names.end(), key) != names.end();
}

/// A price of the order on the instrument's tick; one that is not above zero there is refused.
Result<double> on_tick(double value, const LotSize& lot, zv_core::TickRounding rounding, std::string_view what,
                       std::string_view needs) {
    KV_TRY(finite_number_text(value, what));
    auto placed = zv_core::price_on_grid(value, zv_core::PriceGrid::of_tick(lot.tick), rounding, what, needs);
    if (!placed) return base::fail(Error(std::move(placed).error()));
    return *placed;
}

/// The way an attached exit's price goes onto the tick: the take profit and stop loss away from
/// the market as triggers do, their limit prices the passive way of the exit's side.
std::optional<zv_core::TickRounding> protection_rounding(std::string_view key, zv_core::OrderSide side) {
    if (key == "takeProfit") return zv_core::take_profit_rounding(side);
    if (key == "stopLoss") return zv_core::stop_loss_rounding(side);
    if (key == "tpLimitPrice" || key == "slLimitPrice") return zv_core::exit_limit_rounding(side);
    return std::nullopt;
}

Result<base::Unit> apply_extra(const Rules& rules, Value& body, const std::string& key, const std::string& value,
                               const LotSize& lot, zv_core::OrderSide side, zv_core::TickRounding trigger_rounding,
                               zv_core::client::rest::ExtraHeaders* headers) {
    const ExtraReader read(rules);
    const auto exit_price = [&]() -> Result<double> {
        const double price = KV_TRY(read.price(key, value));
        return on_tick(price, lot, *protection_rounding(key, side), key, "it needs a price above zero");
    };
    if (key == "Referer") {
        // The broker code travels as a header, never in the body.
        if (headers != nullptr) headers->insert_or_assign(key, value);
    } else if (read_by_korvane(key)) {
        // Read by korvane itself; Bybit has no such member.
    } else if (key == "triggerDirection") {
        body.insert(key, Value(KV_TRY(read.trigger_direction(key, value))));
    } else if (key == "takeProfit" || key == "stopLoss") {
        const bool copied = rules.take_profit_stop_loss == Rules::Protection::Copied;
        const auto number = base::text::parse_f64(value);
        if (copied && !(number && std::isfinite(*number))) {
            // The market takes the text as given; a price only goes onto the tick.
            body.insert(key, value);
        } else {
            const double price = KV_TRY(exit_price());
            if (rules.take_profit_stop_loss == Rules::Protection::Number)
                body.insert(key, Value(price));
            else if (copied && price == *number)
                body.insert(key, value);
            else
                body.insert(key, decimal_text(price));
        }
    } else if (key == "closeOnTrigger") {
        const bool flag = KV_TRY(read.flag(key, value));
        if (rules.close_on_trigger_flag)
            body.insert(key, flag);
        else
            body.insert(key, flag ? "true" : "false");
    } else if (key == "mmp") {
        body.insert(key, KV_TRY(read.flag(key, value)));
    } else if (key == "auto_repay" || key == "auto_borrow") {
        const bool flag = KV_TRY(read.flag("isLeverage", value));
        if (rules.leverage_from_margin_mode) body.insert("isLeverage", Value(std::uint64_t{flag ? 1u : 0u}));
    } else if (key == "tpLimitPrice" || key == "slLimitPrice") {
        body.insert(key, decimal_text(KV_TRY(exit_price())));
    } else if (key == "triggerPrice") {
        const double trigger = KV_TRY(read.price(key, value));
        body.insert(key, decimal_text(KV_TRY(on_tick(trigger, lot, trigger_rounding, "trigger price",
                                                     "a stop order needs a trigger price above zero"))));
    } else if (listed(documented_members, key)) {
        body.insert(key, value);
    } else {
        return base::fail(Error(fmt::format(
            "The extra parameter {} is not accepted: Bybit's create-order request has no such member",
            base::text::debug_quoted(key))));
    }
    return base::Unit{};
}

std::string quantity_bounds_message(double quantity, double min, double max) {
    return fmt::format("The quantity is invalid: {}, quantity must be within: {}, and: {}",
                       base::text::format_f64_debug(quantity), base::text::format_f64_debug(min),
                       base::text::format_f64_debug(max));
}

Result<double> truncated(double value, double step) {
    auto places = zv_core::utils::decimal_places(step);
    if (!places) return base::fail(Error(std::move(places).error()));
    auto cut = zv_core::utils::truncate_to_precision(value, *places);
    if (!cut) return base::fail(Error(std::move(cut).error()));
    return *cut;
}

/// Whether a spot order is a market buy, plain or conditional (a stop-market buy is a market buy
/// once triggered), which goes out in the base coin ("marketUnit" "baseCoin"): Bybit would
/// otherwise read its "qty" in the quote coin.
bool base_coin_market_buy(const zv_core::OrderRequest& request) {
    const OrderType::Kind kind = request.order_type.kind();
    return (kind == OrderType::Kind::Market || kind == OrderType::Kind::StopMarket) &&
           request.side == zv_core::OrderSide::Buy;
}

/// The spot quantity, in the base coin for every order (a market buy says so by "marketUnit"):
/// checked against the quantity bounds and cut to the minimum quantity's places.
Result<std::string> spot_quantity(const zv_core::OrderRequest& request, const LotSize& lot) {
    const auto f = [](double value) { return base::text::format_f64_debug(value); };
    // A plain market buy sends no price, but one that is not a number is no order's.
    if (request.order_type.kind() == OrderType::Kind::Market && request.side == zv_core::OrderSide::Buy &&
        !std::isfinite(request.price))
        return base::fail(Error(fmt::format("The market buy amount is invalid: quantity {} times price {} is not a "
                                            "finite number",
                                            f(request.quantity), f(request.price))));
    if (!(lot.min_qty <= request.quantity && request.quantity <= lot.max_qty))
        return base::fail(Error(fmt::format(
            "The quantity is invalid: {}, limit quantity must be within: {}, and: {} or market quantity must "
            "be within: {}, and: {} ",
            f(request.quantity), f(lot.min_qty), f(lot.max_qty), f(lot.min_amount), f(lot.max_amount))));
    return decimal_text(KV_TRY(truncated(request.quantity, lot.min_qty)));
}

}  // namespace

std::string decimal_text(double value) {
    return base::text::format_f64(value);
}

bool read_by_korvane(std::string_view key) {
    return listed(own_keys, key);
}

Result<std::string> checked_quantity(double quantity, double min, double max, bool truncate) {
    if (!(min <= quantity && quantity <= max)) return base::fail(Error(quantity_bounds_message(quantity, min, max)));
    if (!truncate) {
        // Sent as given, except that a quantity made by arithmetic (0.57 * 100) goes out as the
        // grid point of the minimum's places it stands for.
        KV_TRY(finite_number_text(quantity, "quantity"));
        const double cut = KV_TRY(truncated(quantity, min));
        const double step = std::pow(10.0, -static_cast<double>(zv_core::utils::decimal_places(min).value_or(0)));
        return decimal_text(zv_core::utils::within_grid_tolerance(quantity, cut, step) ? cut : quantity);
    }
    return decimal_text(KV_TRY(truncated(quantity, min)));
}

Result<base::Unit> check_order_type(const Rules& rules, const OrderType& type) {
    const OrderType::Kind kind = type.kind();
    if (rules.stops == Rules::Stops::Refused) {
        if (type.is_stop())
            return base::fail(Error(fmt::format("Invalid order type: {}, {} has no conditional (stop) orders",
                                                type.debug(), zv_core::enum_name(rules.exchange))));
        return base::Unit{};
    }
    if (kind != OrderType::Kind::Market && kind != OrderType::Kind::Limit && !type.is_stop())
        return base::fail(Error("Invalid order type: " + type.debug()));
    return base::Unit{};
}

Result<Value> order_body(const Rules& rules, const zv_core::OrderRequest& request, std::string symbol,
                         const LotSize& lot, std::optional<std::string_view> category,
                         zv_core::client::rest::ExtraHeaders* headers) {
    const OrderType::Kind kind = request.order_type.kind();
    const bool market = kind == OrderType::Kind::Market;
    bool sends_price = kind == OrderType::Kind::Limit;
    std::string order_type = zv_core::to_exchange_string(request.order_type, rules.exchange);
    KV_TRY(check_order_type(rules, request.order_type));
    const bool triggered = rules.stops != Rules::Stops::Refused;
    if (triggered) {
        sends_price = kind == OrderType::Kind::Limit || kind == OrderType::Kind::StopLimit;
        order_type = sends_price ? "Limit" : "Market";
    }
    const bool goes_as_market = order_type == "Market";
    std::optional<double> trigger;
    if (triggered && request.order_type.is_stop())
        trigger = KV_TRY(on_tick(request.order_type.trigger_price(), lot,
                                 zv_core::trigger_rounding(request.order_type.trigger_direction()), "trigger price",
                                 "a stop order needs a trigger price above zero"));

    Value body = start_body(std::move(symbol), category);
    switch (rules.quantity) {
        case Rules::Quantity::Truncated:
            body.insert("qty", KV_TRY(checked_quantity(request.quantity, lot.min_qty, lot.max_qty, true)));
            break;
        case Rules::Quantity::Unchanged:
            body.insert("qty", KV_TRY(checked_quantity(request.quantity, lot.min_qty, lot.max_qty, false)));
            break;
        case Rules::Quantity::SpotAmount:
            body.insert("qty", KV_TRY(spot_quantity(request, lot)));
            if (base_coin_market_buy(request)) {
                if (request.extra_params) {
                    auto unit = request.extra_params->find("marketUnit");
                    if (unit != request.extra_params->end() && unit->second != "baseCoin")
                        return base::fail(Error(fmt::format(
                            "The extra parameter \"marketUnit\" {} is not accepted: a spot market buy goes out in "
                            "the base coin, its quantity being {}",
                            base::text::debug_quoted(unit->second), base::text::format_f64_debug(request.quantity))));
                }
                body.insert("marketUnit", "baseCoin");
            }
            break;
    }
    body.insert("reduceOnly", rules.reduce_only == Rules::ReduceOnly::Flag && request.reduce_only);
    body.insert("side", zv_core::to_exchange_string(request.side, rules.exchange));
    body.insert("orderType", std::move(order_type));

    std::string position_idx = "0";
    if (rules.hedge_position_index && request.hedge_mode)
        position_idx = ((request.side == zv_core::OrderSide::Buy) != request.reduce_only) ? "1" : "2";
    body.insert("positionIdx", position_idx);

    const auto tif_text = [&](zv_core::TimeInForce tif) { return zv_core::to_exchange_string(tif, rules.exchange); };
    switch (rules.time_in_force) {
        case Rules::TimeInForce::MarketIoc:
            if (request.post_only && kind == OrderType::Kind::Limit)
                body.insert("timeInForce", tif_text(zv_core::TimeInForce::PostOnly));
            else if (market)
                body.insert("timeInForce", tif_text(zv_core::TimeInForce::IOC));
            else
                body.insert("timeInForce", tif_text(request.time_in_force));
            break;
        case Rules::TimeInForce::NotForMarket:
            if (goes_as_market) break;
            [[fallthrough]];
        case Rules::TimeInForce::Always:
            body.insert("timeInForce",
                        tif_text(request.post_only ? zv_core::TimeInForce::PostOnly : request.time_in_force));
            break;
    }

    if (sends_price) {
        const double price = KV_TRY(on_tick(request.price, lot, zv_core::passive_rounding(request.side), "price",
                                            fmt::format("a {} order needs a price above zero",
                                                        kind == OrderType::Kind::Limit ? "limit" : "stop-limit")));
        body.insert("price", KV_TRY(finite_number_text(price, "price")));
    }
    if (trigger) {
        body.insert("triggerPrice", KV_TRY(finite_number_text(*trigger, "trigger price")));
        body.insert("triggerDirection",
                    Value(request.order_type.trigger_direction() == zv_core::Direction::Up ? 1 : 2));
        if (rules.stops == Rules::Stops::TriggeredSpot) body.insert("orderFilter", "StopOrder");
    }
    if (request.client_order_id) body.insert("orderLinkId", request.client_order_id->value);
    if (rules.is_leverage) body.insert("isLeverage", Value(static_cast<std::uint64_t>(*rules.is_leverage)));
    if (request.extra_params) {
        const zv_core::TickRounding trigger_way = zv_core::extra_trigger_rounding(*request.extra_params);
        for (const auto& [key, value] : *request.extra_params)
            KV_TRY(apply_extra(rules, body, key, value, lot, request.side, trigger_way, headers));
    }
    return body;
}

Result<Value> amend_body(const zv_core::ReplaceOrderRequest& request, std::string symbol, const LotSize& lot,
                         std::optional<std::string_view> category) {
    Value body = start_body(std::move(symbol), category);
    body.insert("qty", KV_TRY(checked_quantity(request.quantity, lot.min_qty, lot.max_qty, true)));
    put_order_id(body, request.order_id);
    // An amendment's side is no part of Bybit's request and may be left at its default: the
    // price goes to the nearest tick, at most half a tick from the one asked either way.
    const double price = KV_TRY(on_tick(request.price, lot, zv_core::TickRounding::Nearest, "price",
                                        "an order needs a price above zero"));
    body.insert("price", KV_TRY(finite_number_text(price, "price")));
    return body;
}

Value cancel_body(const zv_core::OrderId& order_id, std::string symbol, std::optional<std::string_view> category) {
    Value body = start_body(std::move(symbol), category);
    put_order_id(body, order_id);
    return body;
}

}  // namespace zv_exchanges::bybit::rest
