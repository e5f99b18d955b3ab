#pragma once
// The enum classes of korvane.models. A value is its index in declaration order.
#include <array>
#include <cstdint>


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
inline const char* name_text(RuntimeMode mode) {
    constexpr const char* names[] = {"Backtest", "Paper", "Live", "LiveTestnet"};
    return names[static_cast<std::size_t>(mode)];
}

}  // namespace korvane::bindings::python::models

