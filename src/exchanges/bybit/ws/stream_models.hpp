#pragma once
// The read-only records of the standalone Bybit private stream: the order and execution
// entries of account pushes and the envelope of every frame, bybit::ws::Message.
//
// A frame is parsed once and matched first as an Operation (a reply, tagged by "op"), then as
// a Response (a push, tagged by "topic"); a well-formed frame that fits neither fails as a
// whole with "data did not match any variant of untagged enum Message", so one bad entry of a
// push delivers none of its entries. Numbers sent as text are read by bybit::de.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/json.hpp"
#include "base/json/record.hpp"
#include "exchanges/bybit/de.hpp"
#include "exchanges/bybit/ws/order_enums.hpp"

namespace bybit::ws {

/// One order of an order push: the order's state after a change. Every key is required but
/// "isLeverage" and "marketUnit"; the optional numbers are none only for the empty text, which Bybit sends for
/// the decimals an order does not have (the price of a conditional market order among them).
struct Order {
    std::string category;
    std::string order_id;
    std::string order_link_id;
    std::optional<std::string> is_leverage;
    std::string block_trade_id;
    std::string symbol;
    std::optional<double> price;  // none for the empty text (a conditional market order)
    double qty = 0.0;
    OrderSide side = OrderSide::Buy;
    std::uint8_t position_idx = 0;
    OrderStatus order_status = OrderStatus::Created;
    std::string cancel_type;
    std::string reject_reason;
    std::optional<double> avg_price;
    std::optional<double> leaves_qty;
    std::optional<double> leaves_value;
    double cum_exec_qty = 0.0;
    double cum_exec_value = 0.0;
    std::optional<double> cum_exec_fee;
    TimeInForce time_in_force = TimeInForce::GTC;
    OrderType order_type = OrderType::Market;
    std::string stop_order_type;
    std::string order_iv;
    /// The unit of a spot market order's "qty": "baseCoin" or "quoteCoin" (Bybit's default for
    /// a buy); optional, and "" on the other orders.
    std::optional<std::string> market_unit;
    std::optional<double> trigger_price;
    std::optional<double> take_profit;
    std::optional<double> stop_loss;
    std::string tp_trigger_by;
    std::string sl_trigger_by;
    std::uint8_t trigger_direction = 0;
    std::string trigger_by;
    std::optional<double> last_price_on_created;
    bool reduce_only = false;
    bool close_on_trigger = false;
    std::string smp_type;
    std::uint8_t smp_group = 0;
    std::string smp_order_id;
    std::uint64_t created_time = 0;  // Unix milliseconds
    std::optional<std::uint64_t> updated_time;
};

/// One fill of an execution push. Every key is required; "side" and "orderType" are kept as
/// sent.
struct Execution {
    std::string category;
    std::string symbol;
    double exec_fee = 0.0;
    std::string exec_id;
    double exec_qty = 0.0;
    std::string exec_type;
    double exec_value = 0.0;
    double exec_price = 0.0;
    bool is_maker = false;
    double fee_rate = 0.0;
    std::string trade_iv;
    std::string mark_iv;
    std::string block_trade_id;
    std::optional<double> mark_price;
    std::optional<double> index_price;
    std::optional<double> underlying_price;
    double leaves_qty = 0.0;
    std::string order_id;
    std::string order_link_id;
    double order_qty = 0.0;
    double order_price = 0.0;
    std::string order_type;
    std::string stop_order_type;
    std::string side;
    std::uint64_t exec_time = 0;  // Unix milliseconds
    std::optional<std::uint64_t> is_leverage;
    std::optional<double> closed_size;
    std::uint64_t seq = 0;
};

/// A reply to a request the client sent, tagged by "op".
struct Operation {
    struct Authentication {  // "auth"
        bool success = false;
        std::string ret_msg;
        std::string conn_id;
    };
    struct Heartbeat {  // "pong"
        std::vector<std::string> args;
        std::string conn_id;
    };
    struct Subscription {  // "subscribe"
        bool success = false;
        std::string ret_msg;
        std::string conn_id;
    };
    struct Unsubscription {  // "unsubscribe"
        bool success = false;
        std::string ret_msg;
        std::string conn_id;
    };
    std::variant<Authentication, Heartbeat, Subscription, Unsubscription> value;

    /// Subscription { success: true, ret_msg: "", conn_id: "c1" }, Heartbeat { args: ["1"], conn_id: "c1" }
    std::string debug() const;
};

/// An account push, tagged by "topic" ("order", "order.linear", .. or "execution", ..; the
/// category suffix is not kept).
struct Response {
    struct Order {
        std::string id;
        std::uint64_t creation_time = 0;
        std::vector<::bybit::ws::Order> data;
    };
    struct Execution {
        std::string id;
        std::uint64_t creation_time = 0;
        std::vector<::bybit::ws::Execution> data;
    };
    std::variant<Order, Execution> value;
};

struct Message {
    std::variant<Operation, Response> value;
};

/// Reads one frame's payload (text, or bytes holding UTF-8 JSON). Malformed JSON fails with the
/// JSON reader's own error; well-formed JSON that fits no message with the untagged-enum text.
base::Result<Message, base::json::Error> read_message(std::string_view payload);

}  // namespace bybit::ws

// ---- codecs ------------------------------------------------------------------------------------

namespace bybit::ws::readers {
inline constexpr auto f64_text = &::bybit::de::deserialize_f64_from_string;
inline constexpr auto opt_f64_text = &::bybit::de::deserialize_optional_f64_from_string;
inline constexpr auto u64_text = &::bybit::de::deserialize_u64_from_string;
inline constexpr auto opt_u64_text = &::bybit::de::deserialize_optional_u64_from_string;
// Written back as the texts they are read from; absent as the empty text.
inline constexpr auto f64_as_text = &::bybit::de::serialize_f64_as_string;
inline constexpr auto opt_f64_as_text = &::bybit::de::serialize_optional_f64_as_text;
inline constexpr auto u64_as_text = &::bybit::de::serialize_u64_as_string;
inline constexpr auto opt_u64_as_text = &::bybit::de::serialize_optional_u64_as_text;
}  // namespace bybit::ws::readers

template <>
struct base::json::Codec<bybit::ws::Order> : base::json::RecordCodec<bybit::ws::Order> {
    using T = bybit::ws::Order;
    static constexpr std::string_view name = "Order";
    static constexpr auto fields = [] {
        namespace r = bybit::ws::readers;
        using base::json::field;
        return std::make_tuple(
            field("category", &T::category), field("orderId", &T::order_id), field("orderLinkId", &T::order_link_id),
            field("isLeverage", &T::is_leverage), field("blockTradeId", &T::block_trade_id),
            field("symbol", &T::symbol), field("price", &T::price).read_with(r::opt_f64_text).write_with(r::opt_f64_as_text),
            field("qty", &T::qty).read_with(r::f64_text).write_with(r::f64_as_text), field("side", &T::side),
            field("positionIdx", &T::position_idx), field("orderStatus", &T::order_status),
            field("cancelType", &T::cancel_type), field("rejectReason", &T::reject_reason),
            field("avgPrice", &T::avg_price).read_with(r::opt_f64_text).write_with(r::opt_f64_as_text),
            field("leavesQty", &T::leaves_qty).read_with(r::opt_f64_text).write_with(r::opt_f64_as_text),
            field("leavesValue", &T::leaves_value).read_with(r::opt_f64_text).write_with(r::opt_f64_as_text),
            field("cumExecQty", &T::cum_exec_qty).read_with(r::f64_text).write_with(r::f64_as_text),
            field("cumExecValue", &T::cum_exec_value).read_with(r::f64_text).write_with(r::f64_as_text),
            field("cumExecFee", &T::cum_exec_fee).read_with(r::opt_f64_text).write_with(r::opt_f64_as_text),
            field("timeInForce", &T::time_in_force), field("orderType", &T::order_type),
            field("stopOrderType", &T::stop_order_type), field("orderIv", &T::order_iv),
            field("marketUnit", &T::market_unit),
            field("triggerPrice", &T::trigger_price).read_with(r::opt_f64_text).write_with(r::opt_f64_as_text),
            field("takeProfit", &T::take_profit).read_with(r::opt_f64_text).write_with(r::opt_f64_as_text),
            field("stopLoss", &T::stop_loss).read_with(r::opt_f64_text).write_with(r::opt_f64_as_text), field("tpTriggerBy", &T::tp_trigger_by),
            field("slTriggerBy", &T::sl_trigger_by), field("triggerDirection", &T::trigger_direction),
            field("triggerBy", &T::trigger_by),
            field("lastPriceOnCreated", &T::last_price_on_created).read_with(r::opt_f64_text).write_with(r::opt_f64_as_text),
            field("reduceOnly", &T::reduce_only), field("closeOnTrigger", &T::close_on_trigger),
            field("smpType", &T::smp_type), field("smpGroup", &T::smp_group), field("smpOrderId", &T::smp_order_id),
            field("createdTime", &T::created_time).read_with(r::u64_text).write_with(r::u64_as_text),
            field("updatedTime", &T::updated_time).read_with(r::opt_u64_text).write_with(r::opt_u64_as_text));
    }();
};

template <>
struct base::json::Codec<bybit::ws::Execution> : base::json::RecordCodec<bybit::ws::Execution> {
    using T = bybit::ws::Execution;
    static constexpr std::string_view name = "Execution";
    static constexpr auto fields = [] {
        namespace r = bybit::ws::readers;
        using base::json::field;
        return std::make_tuple(
            field("category", &T::category), field("symbol", &T::symbol),
            field("execFee", &T::exec_fee).read_with(r::f64_text).write_with(r::f64_as_text), field("execId", &T::exec_id),
            field("execQty", &T::exec_qty).read_with(r::f64_text).write_with(r::f64_as_text), field("execType", &T::exec_type),
            field("execValue", &T::exec_value).read_with(r::f64_text).write_with(r::f64_as_text),
            field("execPrice", &T::exec_price).read_with(r::f64_text).write_with(r::f64_as_text), field("isMaker", &T::is_maker),
            field("feeRate", &T::fee_rate).read_with(r::f64_text).write_with(r::f64_as_text), field("tradeIv", &T::trade_iv),
            field("markIv", &T::mark_iv), field("blockTradeId", &T::block_trade_id),
            field("markPrice", &T::mark_price).read_with(r::opt_f64_text).write_with(r::opt_f64_as_text),
            field("indexPrice", &T::index_price).read_with(r::opt_f64_text).write_with(r::opt_f64_as_text),
            field("underlyingPrice", &T::underlying_price).read_with(r::opt_f64_text).write_with(r::opt_f64_as_text),
            field("leavesQty", &T::leaves_qty).read_with(r::f64_text).write_with(r::f64_as_text), field("orderId", &T::order_id),
            field("orderLinkId", &T::order_link_id), field("orderQty", &T::order_qty).read_with(r::f64_text).write_with(r::f64_as_text),
            field("orderPrice", &T::order_price).read_with(r::f64_text).write_with(r::f64_as_text), field("orderType", &T::order_type),
            field("stopOrderType", &T::stop_order_type), field("side", &T::side),
            field("execTime", &T::exec_time).read_with(r::u64_text).write_with(r::u64_as_text),
            field("isLeverage", &T::is_leverage).read_with(r::opt_u64_text).write_with(r::opt_u64_as_text),
            field("closedSize", &T::closed_size).read_with(r::opt_f64_text).write_with(r::opt_f64_as_text), field("seq", &T::seq));
    }();
};
