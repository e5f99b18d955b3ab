#include "exchanges/bybit/linear/rest/models.hpp"

#include <fmt/format.h>

#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "zv_core/utils/precision.hpp"

namespace zv_exchanges::bybit::linear::rest {
namespace {

using base::json::Value;
using zv_core::OrderType;

void put_order_id(Value& body, const zv_core::OrderId& id) {
    if (const auto* client = std::get_if<zv_core::ClientOrderId>(&id)) body.insert("orderLinkId", client->value);
    else body.insert("orderId", std::get<zv_core::ExchangeOrderId>(id).value);
}

std::string parse_failure(std::string_view key, std::string_view value, std::string_view reason) {
    return fmt::format("Unable to parse {} value: {}, error: {}", key, value, reason);
}

Result<bool> read_flag(std::string_view key, const std::string& value) {
    if (value == "true") return true;
    if (value == "false") return false;
    return base::fail(Error(parse_failure(key, value, "provided string was not `true` or `false`")));
}

/// Puts one extra parameter into the body as its key says.
Result<base::Unit> apply_extra(Value& body, const std::string& key, const std::string& value,
                               zv_core::client::rest::ExtraHeaders* headers) {
    if (key == "triggerDirection") {
        auto number = base::text::parse_u64(value);
        if (!number) return base::fail(Error(parse_failure(key, value, number.error().message())));
        if (*number > 255) return base::fail(Error(parse_failure(key, value, "number too large to fit in target type")));
        if (*number != 1 && *number != 2) return base::fail(Error(parse_failure(key, std::to_string(*number), "value must be 1 or 2")));
        body.insert(key, Value(*number));
    } else if (key == "takeProfit" || key == "stopLoss") {
        auto number = base::text::parse_f64(value);
        if (!number) return base::fail(Error(parse_failure(key, value, number.error().message())));
        body.insert(key, decimal_text(*number));
    } else if (key == "closeOnTrigger") {
        const bool flag = KV_TRY(read_flag(key, value));
        body.insert(key, flag ? "true" : "false");
    } else if (key == "mmp") {
        body.insert(key, KV_TRY(read_flag(key, value)));
    } else if (key == "Referer" && headers != nullptr) {
        headers->insert_or_assign(key, value);
    } else {
        body.insert(key, value);
    }
    return base::Unit{};
}

Value start_body(std::string symbol, bool with_category) {
    Value body = Value::object();
    if (with_category) body.insert("category", std::string(category));
    body.insert("symbol", std::move(symbol));
    return body;
}

}  // namespace

std::string symbol_text(const zv_core::CurrencyPair& pair) { return pair.join(std::nullopt); }

std::string decimal_text(double value) { return base::text::format_f64(value); }

Result<std::string> checked_quantity(const InstrumentMap& instruments, const zv_core::CurrencyPair& pair,
                                     double quantity) {
    auto found = instruments.find(symbol_text(pair));
    if (found == instruments.end()) return base::fail(Error("This currency pair is invalid: " + pair.debug()));
    const double min = found->second.lot_size_filter.min_order_qty;
    const double max = found->second.lot_size_filter.max_order_qty;
    if (!(min <= quantity && quantity <= max))
        return base::fail(Error(fmt::format("The quantity is invalid: {}, quantity must be within: {}, and: {}",
                                            base::text::format_f64_debug(quantity), base::text::format_f64_debug(min),
                                            base::text::format_f64_debug(max))));
    auto places = zv_core::utils::decimal_places(min);
    if (!places) return base::fail(Error(std::move(places).error()));
    auto cut = zv_core::utils::truncate_to_precision(quantity, *places);
    if (!cut) return base::fail(Error(std::move(cut).error()));
    return decimal_text(*cut);
}

Result<Value> order_body(const InstrumentMap& instruments, const zv_core::OrderRequest& request, bool with_category,
                         zv_core::client::rest::ExtraHeaders* headers) {
    const OrderType::Kind kind = request.order_type.kind();
    if (kind != OrderType::Kind::Market && kind != OrderType::Kind::Limit && kind != OrderType::Kind::StopMarket &&
        kind != OrderType::Kind::StopLimit)
        return base::fail(Error("Invalid order type: " + request.order_type.debug()));
    const bool limit = kind == OrderType::Kind::Limit || kind == OrderType::Kind::StopLimit;

    Value body = start_body(symbol_text(request.currency_pair), with_category);
    body.insert("reduceOnly", request.reduce_only);
    body.insert("side", zv_core::to_exchange_string(request.side, zv_core::Exchange::BybitLinear));
    body.insert("orderType", limit ? "Limit" : "Market");
    body.insert("qty", KV_TRY(checked_quantity(instruments, request.currency_pair, request.quantity)));

    const bool buy = request.side == zv_core::OrderSide::Buy;
    std::string position_idx = "0";
    if (request.hedge_mode) position_idx = (buy != request.reduce_only) ? "1" : "2";
    body.insert("positionIdx", position_idx);

    std::string time_in_force;
    if (request.post_only && kind == OrderType::Kind::Limit)
        time_in_force = zv_core::to_exchange_string(zv_core::TimeInForce::PostOnly, zv_core::Exchange::BybitLinear);
    else if (kind == OrderType::Kind::Market)
        time_in_force = zv_core::to_exchange_string(zv_core::TimeInForce::IOC, zv_core::Exchange::BybitLinear);
    else
        time_in_force = zv_core::to_exchange_string(request.time_in_force, zv_core::Exchange::BybitLinear);
    body.insert("timeInForce", time_in_force);

    if (limit) body.insert("price", decimal_text(request.price));
    if (request.order_type.is_stop()) {
        body.insert("triggerPrice", decimal_text(request.order_type.trigger_price()));
        body.insert("triggerDirection", Value(request.order_type.trigger_direction() == zv_core::Direction::Up ? 1 : 2));
    }
    if (request.client_order_id) body.insert("orderLinkId", request.client_order_id->value);
    if (request.extra_params)
        for (const auto& [key, value] : *request.extra_params) KV_TRY(apply_extra(body, key, value, headers));
    return body;
}

Result<Value> replace_body(const InstrumentMap& instruments, const zv_core::ReplaceOrderRequest& request,
                           bool with_category) {
    Value body = start_body(symbol_text(request.currency_pair), with_category);
    body.insert("qty", KV_TRY(checked_quantity(instruments, request.currency_pair, request.quantity)));
    put_order_id(body, request.order_id);
    body.insert("price", decimal_text(request.price));
    return body;
}

Result<Value> cancel_body(const zv_core::CancelOrderRequest& request, bool with_category) {
    if (!request.currency_pair) return base::fail(Error("Symbol is required!"));
    Value body = start_body(symbol_text(*request.currency_pair), with_category);
    put_order_id(body, request.order_id);
    return body;
}

}  // namespace zv_exchanges::bybit::linear::rest
