#include "exchanges/okx/rest/algo.hpp"

#include <cmath>
#include <iterator>

#include "base/text/number.hpp"
#include "exchanges/shared/amounts.hpp"

namespace zv_exchanges::okx::rest::algo {
namespace {

using base::json::Value;

/// The order price of a market order once triggered.
constexpr std::string_view market_price = "-1";

/// The members only plain orders take.
bool plain_only(std::string_view key) { return key == "quickMgnType" || key == "banAmend"; }

/// Whether a stop is placed as a stop loss: a buy rising to its trigger, or a sell falling to it.
bool is_stop_loss(zv_core::OrderSide side, zv_core::Direction direction) {
    return (side == zv_core::OrderSide::Buy) == (direction == zv_core::Direction::Up);
}

}  // namespace

std::optional<std::string> attached_exit_client_id(std::string_view entry_client_id) {
    constexpr std::string_view characters = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static_assert(characters.size() == 62);
    constexpr std::size_t move = characters.size() / 2;
    constexpr std::size_t longest = 32;
    if (entry_client_id.empty() || entry_client_id.size() > longest) return std::nullopt;
    for (char c : entry_client_id)
        if (characters.find(c) == std::string_view::npos) return std::nullopt;
    std::string out(entry_client_id);
    out.front() = characters[(characters.find(out.front()) + move) % characters.size()];
    return out;
}

ConnectorResult<Value> stop_body(Value triggered, const zv_core::OrderType& stop) {
    const double trigger = stop.trigger_price();
    if (!std::isfinite(trigger) || !(trigger > 0))
        return base::fail(ConnectorError("The trigger price is invalid: " + base::text::format_f64(trigger)));
    std::string kind;
    if (const Value* type = triggered.find("ordType"))
        if (auto text = type->as_string()) kind = std::string(*text);
    if (kind == "post_only") return base::fail(ConnectorError("OKX conditional orders cannot be post-only"));
    if (kind == "ioc" || kind == "fok") return base::fail(ConnectorError("OKX conditional orders cannot be IOC or FOK"));
    std::string side;
    if (const Value* text = triggered.find("side"))
        if (auto value = text->as_string()) side = std::string(*value);
    const bool stop_loss =
        is_stop_loss(side == "buy" ? zv_core::OrderSide::Buy : zv_core::OrderSide::Sell, stop.trigger_direction());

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
    out.insert("ordType", Value(std::string(stop_type)));
    out.insert(stop_loss ? "slTriggerPx" : "tpTriggerPx", Value(KV_TRY(finite_number_text(trigger, "trigger price"))));
    out.insert(stop_loss ? "slOrdPx" : "tpOrdPx", Value(price ? *price : std::string(market_price)));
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
    if (order_price_of(order) != market_price)
        if (auto price = base::text::parse_f64(order_price_of(order))) out.price = *price;
    out.size = order.size;
    out.target_currency = order.target_currency;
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

namespace {

/// Whether the algo order is read by its stop-loss leg: it has one, or has no take profit.
bool read_as_stop_loss(const AlgoOrder& order) {
    return !order.sl_trigger_price.empty() || order.tp_trigger_price.empty();
}

/// Whether the algo order is an OCO pair waiting on both its legs: OKX fires whichever it reaches
/// first, so no one trigger is the order's. A "conditional" order with both legs is not one: OKX
/// performs its stop loss alone ("Place algo order",
/// https://www.okx.com/docs-v5/en/#order-book-trading-algo-trading-post-place-algo-order:
/// "When placing net TP/SL order (ordType=conditional) and both take-profit and stop-loss
/// parameters are sent, only stop-loss logic will be performed and take-profit logic will be
/// ignored").
bool both_legs(const AlgoOrder& order) {
    return order.order_type == "oco" && !order.tp_trigger_price.empty() && !order.sl_trigger_price.empty();
}

const std::string market_price_text(market_price);

}  // namespace

std::vector<std::string_view> pending_listings(bool contracts) {
    std::vector<std::string_view> out(std::begin(pending_types), std::end(pending_types));
    if (contracts) out.push_back(contract_pending_type);
    return out;
}

bool is_algo_type(std::string_view type, bool contracts) {
    if (type == "conditional" || type == "oco") return true;
    for (std::string_view listed : pending_listings(contracts))
        if (listed == type) return true;
    return false;
}

bool is_stop(const AlgoOrder& order) {
    return order.order_type == "conditional" || order.order_type == "oco" || order.order_type == "trigger";
}

const std::string& order_price_of(const AlgoOrder& order) {
    if (order.order_type == "trigger") return order.trigger_order_price;
    if (both_legs(order)) return order.tp_order_price == order.sl_order_price ? order.sl_order_price : market_price_text;
    return read_as_stop_loss(order) ? order.sl_order_price : order.tp_order_price;
}

zv_core::OrderType stop_type_of(const AlgoOrder& order) {
    if (both_legs(order)) {
        const bool at_market = order.tp_order_price == market_price && order.sl_order_price == market_price;
        return at_market ? zv_core::OrderType::market() : zv_core::OrderType::limit();
    }
    const bool trigger_order = order.order_type == "trigger";
    const bool stop_loss = trigger_order || read_as_stop_loss(order);
    const bool rises = (order.side == zv_core::OrderSide::Buy) == stop_loss;
    const zv_core::Direction direction = rises ? zv_core::Direction::Up : zv_core::Direction::Down;
    const std::string& trigger_text =
        trigger_order ? order.trigger_price : (stop_loss ? order.sl_trigger_price : order.tp_trigger_price);
    const double trigger = base::text::parse_f64(trigger_text).value_or(0.0);
    const std::string& price = order_price_of(order);
    const bool limit = price != market_price && base::text::parse_f64(price).has_value();
    return limit ? zv_core::OrderType::stop_limit(direction, trigger)
                 : zv_core::OrderType::stop_market(direction, trigger);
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
