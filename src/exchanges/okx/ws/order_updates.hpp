#pragma once
// The pushes of OKX's order channels as unified order updates, one reader for every OKX market.
// Plain orders report in the "orders" channel (the private websocket); stops in "orders-algo"
// (the business websocket) under their algo id, which is the id their placement returned, as do
// the exits OKX places for an order placed with its take profit and stop loss attached, once it
// fills: orders of their own, read as the open-order list reads them (rest/algo.hpp). Once
// triggered, a stop places a plain order, whose "orders" events carry the stop's "algoId" and
// "algoClOrdId": they read under the stop's ids and order type, and the order's end is reported
// once (TriggeredLinks), so a consumer follows a stop from placement to fill as one order.
//
//   {"arg":{"channel":"orders","instType":"SWAP","uid":".."},"data":[{"instId":"BTC-USDT-SWAP",
//    "ordId":"..","clOrdId":"..","algoId":"","algoClOrdId":"","sz":"5","accFillSz":"0",..}]}
//   {"arg":{"channel":"orders-algo","instType":"SWAP","uid":".."},"data":[{"algoId":"..",
//    "ordType":"conditional","state":"live","slTriggerPx":"29000","slOrdPx":"-1",..}]}
//
// Sizes are counted in contracts on the contract markets: an update reports the quantity they
// stand for (count x ctVal x ctMult), the unit orders are placed in. A market buy sized in the
// quote coin (models::sized_in_quote: every spot-margin market buy) is, once it has ended, the
// base quantity it filled; before, it gives no base quantity, and its push reads as an error
// naming the order (its listener skips it).
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"
#include "base/result.hpp"
#include "exchanges/okx/rest/algo.hpp"
#include "exchanges/shared/triggered_links.hpp"
#include "zv_core/domain/exchanges/records.hpp"
#include "zv_core/domain/exchanges/symbol_info.hpp"

namespace zv_exchanges::okx::ws {

inline constexpr std::string_view orders_channel = "orders";
inline constexpr std::string_view algo_orders_channel = "orders-algo";

/// One order of an "orders" push.
struct OrderPush {
    std::string instrument_id;      // "instId"
    std::string order_id;           // "ordId"
    std::string client_order_id;    // "clOrdId"
    std::string algo_id;            // "algoId": the stop that placed it, once triggered
    std::string algo_client_id;     // "algoClOrdId"
    std::string price;              // "px"
    double size = 0.0;              // "sz"
    std::string target_currency;    // "tgtCcy": the unit of "sz" on spot
    double filled = 0.0;            // "accFillSz", in the base coin on spot and margin
    std::string average_price;      // "avgPx"
    std::string order_type;         // "ordType"
    zv_core::OrderSide side = zv_core::OrderSide::Buy;
    std::string position_side;      // "posSide"
    std::string state;              // live, partially_filled, filled, canceled, mmp_canceled
    base::json::Value reduce_only = base::json::Value(std::string("false"));
    std::string create_time;        // "cTime"
    std::string update_time;        // "uTime"
};

/// An instrument the stream reports on: its pair and, on a contract market, one contract's size.
struct StreamInstrument {
    zv_core::CurrencyPair pair;
    std::optional<double> contract_size;
};
using StreamInstrumentMap = std::map<std::string, StreamInstrument>;

/// The instruments a stream of `market` reports on: `symbols` under OKX's ids, with one
/// contract's size (the symbol's quanto multiplier) on the swap and option markets (an option's
/// symbol names its underlying: the reader finds each option by it).
StreamInstrumentMap stream_instruments(zv_core::Exchange market,
                                       const std::map<zv_core::CurrencyPair, zv_core::UnifiedSymbolInfo>& symbols);

/// Reads the pushes of one account's order channels for one market.
class OrderUpdateReader {
public:
    OrderUpdateReader(zv_core::Exchange exchange, StreamInstrumentMap instruments)
        : exchange_(exchange), instruments_(std::move(instruments)) {}

    /// The updates of one message: one per order of an "orders" or "orders-algo" push, in push
    /// order, leaving out orders on instruments the reader does not know (another market's) and
    /// what TriggeredLinks drops; none for any other message (answers, "pong"). An error, naming
    /// the order, for a push that does not read.
    base::Outcome<std::optional<std::vector<zv_core::UnifiedOrderUpdate>>> read(std::string_view text);

    /// One order of each channel as its update (no links applied); none for an instrument the
    /// reader does not know.
    base::Outcome<std::optional<zv_core::UnifiedOrderUpdate>> order_update(const OrderPush& order) const;
    base::Outcome<std::optional<zv_core::UnifiedOrderUpdate>> stop_update(const rest::algo::AlgoOrder& order) const;

private:
    /// The instrument of OKX's id `instrument_id`: the one known under it; on the option market,
    /// whose instruments the symbols name by their underlying alone ("BTC-USD"), an option of a
    /// known underlying ("BTC-USD-240628-60000-C"): its contract's size, the underlying's, and
    /// its pair the base over the rest of its id ("BTC" / "USD-240628-60000-C"). None for another.
    std::optional<StreamInstrument> instrument_of(const std::string& instrument_id) const;

    zv_core::Exchange exchange_;
    StreamInstrumentMap instruments_;
    TriggeredLinks links_;
};

}  // namespace zv_exchanges::okx::ws

namespace base::json {

template <>
struct Codec<zv_exchanges::okx::ws::OrderPush> : RecordCodec<zv_exchanges::okx::ws::OrderPush> {
    using T = zv_exchanges::okx::ws::OrderPush;
    static constexpr std::string_view name = "OrderPush";
    static constexpr auto fields = std::make_tuple(
        field("instrument_id", &T::instrument_id).alias("instId"), field("order_id", &T::order_id).alias("ordId"),
        field("client_order_id", &T::client_order_id).alias("clOrdId").defaulted(),
        field("algo_id", &T::algo_id).alias("algoId").defaulted(),
        field("algo_client_id", &T::algo_client_id).alias("algoClOrdId").defaulted(),
        field("price", &T::price).alias("px").defaulted(),
        field("size", &T::size).alias("sz").read_with(&zv_core::utils::deserializer::deserialize_string_or_float),
        field("target_currency", &T::target_currency).alias("tgtCcy").defaulted(),
        field("filled", &T::filled)
            .alias("accFillSz")
            .read_with(&zv_core::utils::deserializer::deserialize_string_or_float)
            .defaulted(),
        field("average_price", &T::average_price).alias("avgPx").defaulted(),
        field("order_type", &T::order_type).alias("ordType"), field("side", &T::side),
        field("position_side", &T::position_side).alias("posSide").defaulted(), field("state", &T::state),
        field("reduce_only", &T::reduce_only).alias("reduceOnly").defaulted(),
        field("create_time", &T::create_time).alias("cTime").defaulted(),
        field("update_time", &T::update_time).alias("uTime").defaulted());
};

}  // namespace base::json
