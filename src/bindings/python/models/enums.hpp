#pragma once
// The enum classes of korvane.models. A value is its index in declaration order.
#include <array>
#include <cstdint>

#include "bindings/python/model.hpp"

namespace korvane::bindings::python::models {

enum class Exchange : std::uint8_t {
    BinanceSpot, BinanceLinear, BinanceInverse, BybitSpot, BybitLinear, BybitInverse, OkxSpot, OkxLinear,
    OkxInverse, KucoinSpot, KucoinLinear, KucoinInverse, GateIoSpot, GateIoLinear, GateIoInverse,
    ZoomexLinear, ZoomexInverse,
};
enum class Environment : std::uint8_t { Testnet, Demo, Mainnet };
enum class OrderSide : std::uint8_t { Buy, Sell };
enum class OrderType : std::uint8_t { Market, Limit };
enum class OrderStatus : std::uint8_t {
    Created, PartiallyFilled, PartiallyFilledCancelled, Filled, Cancelled, Rejected, CancelRejected,
    Untriggered, Triggered, Deactivated, Active, Updated, ReplaceRejected,
};
enum class TimeInForce : std::uint8_t { GTC, IOC, FOK, PostOnly };
enum class PositionSide : std::uint8_t { Closed, OneWayLong, OneWayShort, HedgeLong, HedgeShort };
enum class PositionMargin : std::uint8_t { Cross, Isolated };
enum class Interval : std::uint8_t {
    OneMinute, ThreeMinute, FiveMinute, FifteenMinute, ThirtyMinute, OneHour, TwoHour, FourHour, SixHour,
    TwelveHour, OneDay, ThreeDay, OneWeek, OneMonth,
};
enum class Direction : std::uint8_t { Up, Down };
enum class RuntimeMode : std::uint8_t { Backtest, Paper, Live, LiveTestnet };
enum class OrderSizeUnit : std::uint8_t { Base, Quote, Percentage };

/// The mode's name in log texts ("Backtest", "LiveTestnet").
const char* name_text(RuntimeMode mode);

}  // namespace korvane::bindings::python::models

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

}  // namespace korvane::bindings::python
