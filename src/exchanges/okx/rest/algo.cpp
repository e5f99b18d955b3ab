#include "exchanges/okx/rest/algo.hpp"

#include <cmath>

#include "base/text/number.hpp"
#include "exchanges/shared/amounts.hpp"

namespace zv_exchanges::okx::rest::algo {
namespace {

using base::json::Value;

/// The order price of a market order once triggered.
constexpr std::string_view market_price = "-1";

/// The members only plain orders take.
bool plain_only(std::string_view key) { return key == "quickMgnType" || key == "banAmend"; }

}  // namespace

ConnectorResult<Value> trigger_body(Value triggered, const zv_core::OrderType& stop) {
    const double trigger = stop.trigger_price();
    if (!std::isfinite(trigger) || !(trigger > 0))
        return base::fail(ConnectorError("The trigger price is invalid: " + base::text::format_f64(trigger)));
    std::string kind;
    if (const Value* type = triggered.find("ordType"))
        if (auto text = type->as_string()) kind = std::string(*text);
    if (kind == "post_only") return base::fail(ConnectorError("OKX trigger orders cannot be post-only"));

    Value out = Value::object();
    std::optional<std::string> price;
    for (auto& member : triggered.members()) {
        if (member.key == "px") {
            if (auto text = member.value.as_string()) price = std::string(*text);
        } else if (member.key == "clOrdId") {
            out.insert("algoClOrdId", std::move(member.value));
        } else if (member.key != "ordType" && !plain_only(member.key)) {
            out.insert(member.key, std::move(member.value));
        }
    }
    out.insert("ordType", Value(std::string(trigger_type)));
    out.insert("triggerPx", Value(KV_TRY(finite_number_text(trigger, "trigger price"))));
    out.insert("orderPx", Value(price ? *price : std::string(market_price)));
    if (kind == "ioc" || kind == "fok") out.insert("advanceOrdType", Value(kind));
    return out;
}

models::CreateOrderResult to_create_result(const PlacementAck& ack) {
    models::CreateOrderResult out;
    out.order_id = ack.algo_id;
    out.order_link_id = ack.algo_client_id;
    out.tag = ack.tag;
    out.s_code = ack.s_code;
    out.s_msg = ack.s_msg;
    return out;
}

models::GetOrderResult to_open_order(const AlgoOrder& order) {
    models::GetOrderResult out;
    out.instrument_type = order.instrument_type;
    out.instrument_id = order.instrument_id;
    out.order_id = order.algo_id;
    out.order_link_id = order.algo_client_id;
    if (order.order_price != market_price)
        if (auto price = base::text::parse_f64(order.order_price)) out.price = *price;
    out.size = order.size;
    out.order_type = order.order_type;
    out.side = order.side;
    out.position_side = order.position_side;
    out.trade_mode = order.trade_mode;
    out.state = order.state;
    out.reduce_only = order.reduce_only;
    out.update_time = order.update_time;
    out.create_time = order.create_time;
    return out;
}

zv_core::OrderType stop_type_of(const AlgoOrder& order) {
    const zv_core::Direction direction =
        order.side == zv_core::OrderSide::Buy ? zv_core::Direction::Up : zv_core::Direction::Down;
    const bool limit = order.order_price != market_price && base::text::parse_f64(order.order_price).has_value();
    return limit ? zv_core::OrderType::stop_limit(direction, order.trigger_price)
                 : zv_core::OrderType::stop_market(direction, order.trigger_price);
}

zv_core::TimeInForce time_in_force_of(const AlgoOrder& order) {
    if (order.advance_order_type == "ioc") return zv_core::TimeInForce::IOC;
    if (order.advance_order_type == "fok") return zv_core::TimeInForce::FOK;
    return zv_core::TimeInForce::GTC;
}

bool is_pending(const AlgoOrder& order) { return order.state == "live"; }

std::optional<std::string> triggered_order_id(const AlgoOrder& order) {
    if (order.state != "effective" && order.state != "partially_effective") return std::nullopt;
    if (!order.order_ids.empty() && !order.order_ids.back().empty()) return order.order_ids.back();
    if (!order.order_id.empty()) return order.order_id;
    return std::nullopt;
}

PlacementAck placed_as(const AlgoOrder& order) {
    PlacementAck out;
    out.algo_id = order.algo_id;
    out.algo_client_id = order.algo_client_id;
    out.s_code = "0";
    return out;
}

models::CancelOrderResult to_cancel_result(const CancelAck& ack) {
    models::CancelOrderResult out;
    out.order_id = ack.algo_id;
    out.order_link_id = ack.algo_client_id;
    out.code = ack.s_code;
    out.msg = ack.s_msg;
    return out;
}

}  // namespace zv_exchanges::okx::rest::algo
