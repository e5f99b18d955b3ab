#pragma once
// The model classes as tables: each enum's values with their JSON names, each record's
// fields with their JSON keys and docstrings. Everything else follows from these.
#include <array>

#include "bindings/python/model.hpp"
#include "bindings/python/models/enums.hpp"
#include "bindings/python/models/records.hpp"

namespace korvane::bindings::python {

#define KV_ENUM_SPEC(Type, Hashable, ...)                                       \
    template <>                                                                 \
    struct EnumSpec<models::Type> {                                             \
        static constexpr bool defined = true;                                   \
        static constexpr bool hashable = Hashable;                              \
        static constexpr const char* name = #Type;                              \
        static constexpr auto entries = std::to_array<EnumEntry>({__VA_ARGS__}); \
    }

KV_ENUM_SPEC(Exchange, false, {"BinanceSpot", "binance_spot"}, {"BinanceLinear", "binance_linear"},
             {"BinanceInverse", "binance_inverse"}, {"BybitSpot", "bybit_spot"}, {"BybitLinear", "bybit_linear"},
             {"BybitInverse", "bybit_inverse"}, {"OkxSpot", "okx_spot"}, {"OkxLinear", "okx_linear"},
             {"OkxInverse", "okx_inverse"}, {"KucoinSpot", "kucoin_spot"}, {"KucoinLinear", "kucoin_linear"},
             {"KucoinInverse", "kucoin_inverse"}, {"GateIoSpot", "gate_io_spot"},
             {"GateIoLinear", "gate_io_linear"}, {"GateIoInverse", "gate_io_inverse"},
             {"ZoomexLinear", "zoomex_linear"}, {"ZoomexInverse", "zoomex_inverse"});
KV_ENUM_SPEC(Environment, false, {"Testnet", "testnet"}, {"Demo", "demo"}, {"Mainnet", "mainnet"});
KV_ENUM_SPEC(OrderSide, false, {"Buy", "buy"}, {"Sell", "sell"});
KV_ENUM_SPEC(OrderType, false, {"Market", "market"}, {"Limit", "limit"});
KV_ENUM_SPEC(OrderStatus, false, {"Created", "created"}, {"PartiallyFilled", "partially_filled"},
             {"PartiallyFilledCancelled", "partially_filled_cancelled"}, {"Filled", "filled"},
             {"Cancelled", "cancelled"}, {"Rejected", "rejected"}, {"CancelRejected", "cancel_rejected"},
             {"Untriggered", "untriggered"}, {"Triggered", "triggered"}, {"Deactivated", "deactivated"},
             {"Active", "active"}, {"Updated", "updated"}, {"ReplaceRejected", "replace_rejected"});
KV_ENUM_SPEC(TimeInForce, false, {"GTC", "g_t_c"}, {"IOC", "i_o_c"}, {"FOK", "f_o_k"}, {"PostOnly", "post_only"});
KV_ENUM_SPEC(PositionSide, false, {"Closed", "closed"}, {"OneWayLong", "one_way_long"},
             {"OneWayShort", "one_way_short"}, {"HedgeLong", "hedge_long"}, {"HedgeShort", "hedge_short"});
KV_ENUM_SPEC(PositionMargin, false, {"Cross", "cross"}, {"Isolated", "isolated"});
KV_ENUM_SPEC(Interval, true, {"OneMinute", "1m"}, {"ThreeMinute", "3m"}, {"FiveMinute", "5m"},
             {"FifteenMinute", "15m"}, {"ThirtyMinute", "30m"}, {"OneHour", "1h"}, {"TwoHour", "2h"},
             {"FourHour", "4h"}, {"SixHour", "6h"}, {"TwelveHour", "12h"}, {"OneDay", "1d"}, {"ThreeDay", "3d"},
             {"OneWeek", "1W"}, {"OneMonth", "1M"});
KV_ENUM_SPEC(Direction, false, {"Up", "up"}, {"Down", "down"});
KV_ENUM_SPEC(RuntimeMode, false, {"Backtest", "backtest"}, {"Paper", "paper"}, {"Live", "live"},
             {"LiveTestnet", "live_testnet"});
KV_ENUM_SPEC(OrderSizeUnit, false, {"Base", "base"}, {"Quote", "quote"}, {"Percentage", "percentage"});

#undef KV_ENUM_SPEC

Json mask_secret(const std::string& secret);

#define KV_RECORD_SPEC(Type, JsonRepr, ...)                            \
    template <>                                                        \
    struct RecordSpec<models::Type> {                                  \
        using R = models::Type;                                        \
        static constexpr bool defined = true;                          \
        static constexpr bool json_repr = JsonRepr;                    \
        static constexpr const char* name = #Type;                     \
        static constexpr auto fields = std::make_tuple(__VA_ARGS__);   \
    }

KV_RECORD_SPEC(ExchangeConfig, true, field("exchange", "exchange", &R::exchange),
               field("environment", "environment", &R::environment));

KV_RECORD_SPEC(OrderBookSubscriptionParams, true,
               field("depth", "depth", &R::depth, "The depth of the order book."),
               field("speed", "speed", &R::speed, "The speed of the order book updates."),
               field("extra_params", "extraParams", &R::extra_params, "Extra Parameters for the subscription."));

KV_RECORD_SPEC(Symbol, true, field("base", "base", &R::base), field("quote", "quote", &R::quote));

KV_RECORD_SPEC(Candle, true,
               field("start_time", "startTime", &R::start_time, "The beginning timestamp of the candle.",
                     &datetime_rfc3339),
               field("end_time", "endTime", &R::end_time, "The ending timestamp of the candle.", &datetime_rfc3339),
               field("open", "open", &R::open, "The opening price of the candle."),
               field("high", "high", &R::high, "The highest price of the candle."),
               field("low", "low", &R::low, "The lowest price of the candle."),
               field("close", "close", &R::close, "The closing price of the candle."),
               field("volume", "volume", &R::volume, "The volume of the base asset."),
               field("trade_count", "tradeCount", &R::trade_count,
                     "The number of trades occurred within the candle."),
               field("is_closed", "isClosed", &R::is_closed, "Indicate whether the candle is closed"),
               field("symbol", "symbol", &R::symbol, "The symbol of the candle."),
               field("exchange", "exchange", &R::exchange),
               field("interval", "interval", &R::interval, "The interval that the candle closed on."));

KV_RECORD_SPEC(Trade, true, field("id", "id", &R::id, "The unique identifier of the trade."),
               field("price", "price", &R::price, "The price of the trade."),
               field("quantity", "quantity", &R::quantity, "The quantity of the trade."),
               field("side", "side", &R::side, "The order side of the trade."),
               field("order_type", "orderType", &R::order_type, "The order type of the trade."),
               field("symbol", "symbol", &R::symbol),
               field("exchange", "exchange", &R::exchange, "The exchange that the trade occurred on."),
               field("timestamp", "timestamp", &R::timestamp, nullptr, &datetime_nanos));

KV_RECORD_SPEC(OrderResponse, true,
               field("exchange", "exchange", &R::exchange, "The exchange that the order was created on."),
               field("exchange_order_id", "exchangeOrderId", &R::exchange_order_id, "The exchange's order ID."),
               field("client_order_id", "clientOrderId", &R::client_order_id, "The client's order ID."));

KV_RECORD_SPEC(OrderUpdate, true, field("symbol", "symbol", &R::symbol, "The trading pair of the order."),
               field("order_type", "orderType", &R::order_type, "The type of the order."),
               field("side", "side", &R::side, "The side of the order."),
               field("time_in_force", "timeInForce", &R::time_in_force, "The time in force for the order."),
               field("exchange_order_id", "exchangeOrderId", &R::exchange_order_id,
                     "The unique identifier of the order."),
               field("order_time", "orderTime", &R::order_time, "The timestamp when the order was created.",
                     &datetime_rfc3339),
               field("updated_time", "updatedTime", &R::updated_time,
                     "The timestamp when the order was last updated.", &datetime_rfc3339),
               field("size", "size", &R::size, "The quantity of the order."),
               field("filled_size", "filledSize", &R::filled_size, "The quantity of the order that has been filled."),
               field("remain_size", "remainSize", &R::remain_size,
                     "The quantity of the order that has not been filled."),
               field("price", "price", &R::price, "The price of the order."),
               field("client_order_id", "clientOrderId", &R::client_order_id, "The tracking id of the order."),
               field("status", "status", &R::status, "The status of the order."),
               field("exchange", "exchange", &R::exchange, "The exchange that the trade occurred on."),
               field("is_reduce_only", "isReduceOnly", &R::is_reduce_only,
                     "Is reduce only, if this is true then this reduce the position we have made"),
               field("is_hedge_mode", "isHedgeMode", &R::is_hedge_mode,
                     "Is hedge mode, if this is true then this is a hedging order."),
               field_when_set("fill_order_id", "fillOrderId", &R::fill_order_id,
                              "The order whose updates carried this order's fill, empty when its fill is its "
                              "own: that order's Filled and PartiallyFilled updates count the fill, and this "
                              "update adds none."));

KV_RECORD_SPEC(PositionData, true, field("quantity", "quantity", &R::quantity),
               field("avg_price", "avgPrice", &R::avg_price));

KV_RECORD_SPEC(Position, true, field("symbol", "symbol", &R::symbol), field("long", "long", &R::long_side),
               field("short", "short", &R::short_side));

KV_RECORD_SPEC(ExchangePosition, true, field("symbol", "symbol", &R::symbol, "Symbol of the currency pair."),
               field("quantity", "quantity", &R::quantity, "Quantity."),
               field("value", "value", &R::value, "Value. (quantity * entry_price)"),
               field("entry_price", "entryPrice", &R::entry_price,
                     "The price of the asset when entering the position."),
               field("cumulative_realized_pnl", "cumulativeRealizedPnl", &R::cumulative_realized_pnl,
                     "Accumulated profit and loss so far."),
               field("unrealized_pnl", "unrealizedPnl", &R::unrealized_pnl, "Unrealized profit and loss."),
               field("liquidation_price", "liquidationPrice", &R::liquidation_price, "Liquidation price."),
               field("position_side", "positionSide", &R::position_side, "Position side."),
               field("margin", "margin", &R::margin, "Margin type."),
               field("initial_margin", "initialMargin", &R::initial_margin, "Initial margin."),
               field("leverage", "leverage", &R::leverage, "Leverage."),
               field("exchange", "exchange", &R::exchange, "Exchange interacted with."));

KV_RECORD_SPEC(Balance, true, field("exchange", "exchange", &R::exchange, "Exchange interacted with."),
               field("coin", "coin", &R::coin, "The asset name"),
               field("wallet_balance", "walletBalance", &R::wallet_balance, "wallet balance"),
               field("available_balance", "availableBalance", &R::available_balance,
                     "The available balance that can be withdrawn"),
               field("initial_margin", "initialMargin", &R::initial_margin, "The initial margin"),
               field("margin_balance", "marginBalance", &R::margin_balance, "The margin balance"),
               field("maintenance_margin", "maintenanceMargin", &R::maintenance_margin, "The maintenance margin"));

KV_RECORD_SPEC(Order, true,
               field("exchange_order_id", "exchangeOrderId", &R::exchange_order_id,
                     "Order id returned from the exchange."),
               field("client_order_id", "clientOrderId", &R::client_order_id, "Order id specified by the client."),
               field("symbol", "symbol", &R::symbol, "Symbol of the currency pair."),
               field("time_in_force", "timeInForce", &R::time_in_force,
                     "Time in force of the order.\n\nSee reference: "
                     "https://en.wikipedia.org/wiki/Order_(exchange)#Time_in_force"),
               field("side", "side", &R::side, "Side of the order."),
               field("order_type", "orderType", &R::order_type, "Type of the order."),
               field("exchange", "exchange", &R::exchange, "Exchange interacted with."),
               field("price", "price", &R::price, "Price level of the order placed"),
               field("quantity", "quantity", &R::quantity, "Quantity of the order placed"),
               field("is_reduce_only", "isReduceOnly", &R::is_reduce_only,
                     "Check if the order is reduce position order or not"));

KV_RECORD_SPEC(Level, true, field("price", "price", &R::price), field("quantity", "quantity", &R::quantity));

KV_RECORD_SPEC(LocalOrderBookUpdate, true, field("best_bid", "bestBid", &R::best_bid, "The best bid price."),
               field("bids", "bids", &R::bids, "The bids in the local order book up to N depth."),
               field("best_ask", "bestAsk", &R::best_ask, "The best ask price."),
               field("asks", "asks", &R::asks, "The asks in the local order book up to N depth."),
               field("spread", "spread", &R::spread, "The difference between the best bid and ask price."),
               field("depth", "depth", &R::depth,
                     "The depth level of the current local order book update.\n"
                     "This is the number of bids and asks that are included in the update."),
               field("exchange", "exchange", &R::exchange, "The exchange that the orders occurred on."));

KV_RECORD_SPEC(OrderSize, true, field("unit", "unit", &R::unit), field("value", "value", &R::value));

// `mode` is an attribute but not part of the text form.
KV_RECORD_SPEC(RuntimeConfig, true, field("mode", nullptr, &R::mode),
               field("datasource_topics", "datasourceTopics", &R::datasource_topics),
               field("initial_capital", "initialCapital", &R::initial_capital),
               field("candle_topics", "candleTopics", &R::candle_topics),
               field("active_order_interval", "activeOrderInterval", &R::active_order_interval),
               field("api_key", "apiKey", &R::api_key),
               field("api_secret", "apiSecret", &R::api_secret, nullptr, &mask_secret),
               field("permutation_id", "permutationId", &R::permutation_id, "First permutation id"),
               field("exchange_keys", "exchangeKeys", &R::exchange_keys, "required to run livetestnet locally."),
               field("start_time", "startTime", &R::start_time,
                     "start_time is required when `mode` is [`RuntimeMode.Backtest`]",
                     &optional_json<UtcTime, &datetime_rfc3339>),
               field("end_time", "endTime", &R::end_time,
                     "end_time is required when `mode` is [`RuntimeMode.Backtest`]",
                     &optional_json<UtcTime, &datetime_rfc3339>),
               field("data_count", "dataCount", &R::data_count,
                     "candle_length is required when `mode` is [`RuntimeMode.Live`]"));

KV_RECORD_SPEC(StopParams, false, field("trigger_price", "triggerPrice", &R::trigger_price),
               field("trigger_direction", "triggerDirection", &R::trigger_direction));

KV_RECORD_SPEC(OrderParams, true, field("side", "side", &R::side), field("quantity", "quantity", &R::quantity),
               field("limit", "limit", &R::limit), field("stop", "stop", &R::stop),
               field("reduce", "reduce", &R::reduce), field("symbol", "symbol", &R::symbol),
               field("exchange", "exchange", &R::exchange), field("is_hedge_mode", "isHedgeMode", &R::is_hedge_mode),
               field("market_price", "marketPrice", &R::market_price,
                     "This is only useful for backtest / paper trade where it allows the users\n"
                     "to override the current market price.\n\n"
                     "NOTE: Use with care because if this price is an obsurd value then it can\n"
                     "      affect the performance to be very drifted from the actual expectation."));

KV_RECORD_SPEC(OpenedTrade, true, field("quantity", "quantity", &R::quantity, nullptr, &f64_display),
               field("side", "side", &R::side),
               field("entry_price", "price", &R::entry_price, nullptr, &f64_display),
               field("entry_time", "time", &R::entry_time));

KV_RECORD_SPEC(FloatWithTime, true, field("value", "value", &R::value, nullptr, &f64_display),
               field("timestamp", "timestamp", &R::timestamp, nullptr, &datetime_nanos));

KV_RECORD_SPEC(Performance, true, field("trades", "trades", &R::trades));

KV_RECORD_SPEC(ActiveOrderParams, false, field("quantity", "quantity", &R::quantity),
               field("take_profit", "takeProfit", &R::take_profit), field("stop_loss", "stopLoss", &R::stop_loss),
               field("side", "side", &R::side));

KV_RECORD_SPEC(ActiveOrder, true, field("params", "params", &R::params),
               field("client_order_id", "clientOrderId", &R::client_order_id));

#undef KV_RECORD_SPEC

}  // namespace korvane::bindings::python
