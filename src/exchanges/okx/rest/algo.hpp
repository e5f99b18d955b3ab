#pragma once
// OKX stops, for every OKX market that places stops. OKX takes trigger and conditional orders
// only through its algo service: "/api/v5/trade/order" refuses those types. A stop is placed
// with POST "/api/v5/trade/order-algo" as a "conditional" order, a take profit ("tpTriggerPx",
// "tpOrdPx") or a stop loss ("slTriggerPx", "slOrdPx"; "-1" for a market order once triggered),
// listed with GET "/api/v5/trade/orders-algo-pending" (which requires "ordType") and cancelled
// with POST "/api/v5/trade/cancel-algos" (at most ten a request, each by instrument and algo id).
// The algo records are handed back as the plain records of each operation, the algo id as the
// order id, so a caller sees one kind of order whichever service holds it.
//
// The leg keeps the stop's direction, which OKX's "trigger" type does not (it fires when the
// price reaches its trigger from either side): a buy fires rising to a stop loss and falling to
// a take profit, a sell rising to a take profit and falling to a stop loss. OKX checks the leg
// against the last price, and refuses a trigger already met (51277 to 51280).
//
// Once triggered, a stop places a plain order in the order book (its algo record "effective",
// the order's id in "ordIdList"; the order itself carries "algoId" and "algoClOrdId"): from then
// on that order is what can be cancelled, and a cancel by the stop's ids reaches it. GET
// "/api/v5/trade/order-algo" (by "algoId" or "algoClOrdId") tells a stop's state whatever it is.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"
#include "exchanges/connector/error.hpp"
#include "exchanges/okx/models.hpp"
#include "zv_core/domain/exchanges/order_enums.hpp"

namespace zv_exchanges::okx::rest::algo {

inline constexpr std::string_view place_path = "/api/v5/trade/order-algo";
/// GET: one algo order by "algoId" or "algoClOrdId", whatever its state.
inline constexpr std::string_view details_path = "/api/v5/trade/order-algo";
inline constexpr std::string_view pending_path = "/api/v5/trade/orders-algo-pending";
inline constexpr std::string_view cancel_path = "/api/v5/trade/cancel-algos";
/// The algo type of a stop.
inline constexpr std::string_view stop_type = "conditional";
/// Every algo type orders-algo-pending lists, each the "ordType" of a listing of its own: OKX
/// takes one type a request, but for "conditional" and "oco", which go together. A cancel-all
/// and a list reach the orders a caller placed by any type (a trigger, an OCO pair, a trailing
/// stop, an iceberg, a TWAP, a chase). "chase" is of contracts (FUTURES, SWAP) only.
inline constexpr std::string_view pending_types[] = {"conditional,oco", "trigger",       "move_order_stop",
                                                     "iceberg",         "twap",          "smart_iceberg"};
inline constexpr std::string_view contract_pending_type = "chase";
/// The "ordType" listings of every algo type of a market, contracts (swaps) or not.
std::vector<std::string_view> pending_listings(bool contracts);
/// Whether `type` (an "ordType") is one of OKX's algo types.
bool is_algo_type(std::string_view type, bool contracts);
/// cancel-algos takes at most this many orders a request.
inline constexpr std::size_t cancel_chunk = 10;
/// orders-algo-pending answers at most this many orders a page.
inline constexpr std::size_t page_size = 100;

/// The answer to a placement: {"algoId", "algoClOrdId", "clOrdId", "tag", "sCode", "sMsg"}.
struct PlacementAck {
    std::string algo_id;
    std::string algo_client_id;
    std::string tag;
    std::string s_code;
    std::string s_msg;
};

/// One pending algo order of orders-algo-pending.
struct AlgoOrder {
    std::string instrument_type;
    std::string instrument_id;
    std::string algo_id;
    std::string algo_client_id;
    double size = 0.0;
    /// The unit of "sz" on spot ("base_ccy", "quote_ccy"); "" elsewhere.
    std::string target_currency;
    std::string order_type;
    zv_core::OrderSide side = zv_core::OrderSide::Buy;
    std::string position_side;
    std::string trade_mode;
    std::string state;
    /// The take-profit and stop-loss legs: trigger and order price once triggered ("-1" for a
    /// market order); "" for a leg the order does not have.
    std::string tp_trigger_price;
    std::string tp_order_price;
    std::string sl_trigger_price;
    std::string sl_order_price;
    /// A "trigger" order's trigger and its order price once triggered ("-1" for a market order).
    std::string trigger_price;
    std::string trigger_order_price;
    /// As OKX sent it ("true" or "false").
    base::json::Value reduce_only = base::json::Value(std::string("false"));
    std::string update_time;
    std::string create_time;
    /// The plain orders a triggered stop placed ("ordIdList"; "ordId", which OKX is retiring,
    /// names the latest of them); empty before it triggers.
    std::vector<std::string> order_ids;
    std::string order_id;
};

/// Whether the stop waits for its trigger ("live"), and so is cancelled in the algo service.
bool is_pending(const AlgoOrder& order);
/// The plain order a triggered stop ("effective", or "partially_effective") placed; none before
/// it triggers, or once it is cancelled or failed.
std::optional<std::string> triggered_order_id(const AlgoOrder& order);

/// The verdict on one order of a cancel-algos request.
struct CancelAck {
    std::string algo_id;
    std::string algo_client_id;
    std::string s_code;
    std::string s_msg;
};

/// The client id of the exit OKX places for an order placed with its take profit and stop loss
/// attached, sent as "attachAlgoClOrdId": OKX's place-order page
/// (https://www.okx.com/docs-v5/en/#order-book-trading-trade-post-place-order, "attachAlgoOrds"):
/// "Client-supplied Algo ID when placing order attaching TP/SL. A combination of case-sensitive
/// alphanumerics, all numbers, or all letters of up to 32 characters. It will be posted to
/// algoClOrdId when placing TP/SL order once the general order is filled completely." The exit's
/// records then carry it as their client id, by which the exit is looked up and cancelled and by
/// which a caller tells which order it belongs to.
///
/// It is `entry_client_id` with its first character moved 31 places along the 62 letters and
/// digits (0-9, a-z, A-Z, wrapping round): as long as the entry's id and of the same characters,
/// never the entry's id itself, never another entry's exit id (each id has its own), and the
/// move made again gives the entry's id back. korvane's own ids begin with a lower-case hex digit
/// (generate_client_order_id), which moves to one of v-z or A-K: no id korvane makes is ever
/// another's exit id. None for an id outside OKX's form (empty, longer than 32 characters, or
/// other than letters and digits): OKX answers for such an entry's own id, and its exit goes
/// without one.
std::optional<std::string> attached_exit_client_id(std::string_view entry_client_id);

/// The algo body of a stop, from the body of the order it becomes once triggered (`triggered`,
/// whose "ordType" is market or limit): "ordType" conditional, the leg of the stop's side and
/// direction (stop loss for a buy rising or a sell falling, take profit otherwise) with the
/// stop's trigger and the limit's "px", or "-1" for a market order, the client id under
/// "algoClOrdId"; "quickMgnType" and "banAmend", which only plain orders take, are left out, and
/// every other member is kept. A trigger that is not a positive finite number, and a post-only,
/// IOC or FOK stop (OKX's conditional orders have no such kind), are refused.
ConnectorResult<base::json::Value> stop_body(base::json::Value triggered, const zv_core::OrderType& stop);

/// The placement as the plain acknowledgement: order id the algo id, client id the algo's.
models::CreateOrderResult to_create_result(const PlacementAck& ack);
/// The algo order as a plain pending record: order id the algo id, client id the algo's,
/// "ordType" conditional, price its order price (none for a market order once triggered).
models::GetOrderResult to_open_order(const AlgoOrder& order);
/// The order price once triggered of the stop's leg: "-1" for a market order (an OCO pair's,
/// its legs' price when they share one, else "-1").
const std::string& order_price_of(const AlgoOrder& order);
/// The order type the algo order stands for: a stop-limit when its leg has an order price, else
/// a stop-market, at the leg's trigger, in the leg's direction (a buy's stop loss and a sell's
/// take profit rise to it). A "conditional" order with both legs is read by its stop loss, the
/// only one OKX performs. An "oco" order with both legs (the take profit and stop loss OKX
/// places for an order placed with both attached, once that order fills) fires at either
/// trigger, which no one stop type holds: it reads as the order it places once triggered, a
/// market order when both legs exit at market ("-1"), else a limit (at its legs' price when they
/// share one, else none), waiting for its trigger. A "trigger" order is read at its trigger, in
/// the direction of a stop loss of its side (OKX's trigger fires from either side).
zv_core::OrderType stop_type_of(const AlgoOrder& order);
/// Whether the algo order is a stop (conditional, OCO or trigger) rather than an order that
/// works in the book by a rule of its own (a trailing stop, an iceberg, a TWAP, a chase).
bool is_stop(const AlgoOrder& order);
/// A cancelled algo order as the plain cancel acknowledgement.
models::CancelOrderResult to_cancel_result(const CancelAck& ack);
/// The acknowledgement of a stop found in the algo service, as its placement's.
PlacementAck placed_as(const AlgoOrder& order);

}  // namespace zv_exchanges::okx::rest::algo

namespace base::json {

template <>
struct Codec<zv_exchanges::okx::rest::algo::PlacementAck> : RecordCodec<zv_exchanges::okx::rest::algo::PlacementAck> {
    using T = zv_exchanges::okx::rest::algo::PlacementAck;
    static constexpr std::string_view name = "PlacementAck";
    static constexpr auto fields = std::make_tuple(
        field("algo_id", &T::algo_id).alias("algoId"),
        field("algo_client_id", &T::algo_client_id).alias("algoClOrdId").defaulted(),
        field("tag", &T::tag).defaulted(), field("s_code", &T::s_code).alias("sCode").defaulted(),
        field("s_msg", &T::s_msg).alias("sMsg").defaulted());
};

template <>
struct Codec<zv_exchanges::okx::rest::algo::AlgoOrder> : RecordCodec<zv_exchanges::okx::rest::algo::AlgoOrder> {
    using T = zv_exchanges::okx::rest::algo::AlgoOrder;
    static constexpr std::string_view name = "AlgoOrder";
    static constexpr auto fields = std::make_tuple(
        field("instrument_type", &T::instrument_type).alias("instType").defaulted(),
        field("instrument_id", &T::instrument_id).alias("instId"),
        field("algo_id", &T::algo_id).alias("algoId"),
        field("algo_client_id", &T::algo_client_id).alias("algoClOrdId").defaulted(),
        field("size", &T::size).alias("sz").read_with(&zv_core::utils::deserializer::deserialize_string_or_float),
        field("target_currency", &T::target_currency).alias("tgtCcy").defaulted(),
        field("order_type", &T::order_type).alias("ordType"),
        field("side", &T::side),
        field("position_side", &T::position_side).alias("posSide").defaulted(),
        field("trade_mode", &T::trade_mode).alias("tdMode").defaulted(),
        field("state", &T::state).defaulted(),
        field("tp_trigger_price", &T::tp_trigger_price).alias("tpTriggerPx").defaulted(),
        field("tp_order_price", &T::tp_order_price).alias("tpOrdPx").defaulted(),
        field("sl_trigger_price", &T::sl_trigger_price).alias("slTriggerPx").defaulted(),
        field("sl_order_price", &T::sl_order_price).alias("slOrdPx").defaulted(),
        field("trigger_price", &T::trigger_price).alias("triggerPx").defaulted(),
        field("trigger_order_price", &T::trigger_order_price).alias("ordPx").defaulted(),
        field("reduce_only", &T::reduce_only).alias("reduceOnly").defaulted(),
        field("update_time", &T::update_time).alias("uTime").defaulted(),
        field("create_time", &T::create_time).alias("cTime").defaulted(),
        field("order_ids", &T::order_ids).alias("ordIdList").defaulted(),
        field("order_id", &T::order_id).alias("ordId").defaulted());
};

template <>
struct Codec<zv_exchanges::okx::rest::algo::CancelAck> : RecordCodec<zv_exchanges::okx::rest::algo::CancelAck> {
    using T = zv_exchanges::okx::rest::algo::CancelAck;
    static constexpr std::string_view name = "CancelAck";
    static constexpr auto fields =
        std::make_tuple(field("algo_id", &T::algo_id).alias("algoId").defaulted(),
                        field("algo_client_id", &T::algo_client_id).alias("algoClOrdId").defaulted(),
                        field("s_code", &T::s_code).alias("sCode").defaulted(),
                        field("s_msg", &T::s_msg).alias("sMsg").defaulted());
};

}  // namespace base::json
