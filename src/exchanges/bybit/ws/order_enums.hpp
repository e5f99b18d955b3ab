#pragma once
// The order vocabulary of the standalone Bybit websocket client's order messages. Unlike the
// core enums each value has exactly one spelling, Bybit's own; they are only ever read.
//
// As a key of the order record a value reads from a string, or from a map whose single key is
// the spelling and whose value is null or an empty map; anything else fails with the reader's
// error ("string or map", "map with a single key", unknown variant, unit value expected).
#include <cstdint>
#include <span>

#include "base/json/enum.hpp"

namespace bybit::ws {

enum class OrderSide : std::uint8_t { Buy, Sell };
enum class OrderType : std::uint8_t { Market, Limit, UNKNOWN };
enum class OrderStatus : std::uint8_t {
    Created,
    New,
    Rejected,
    PartiallyFilled,
    PartiallyFilledCancelled,
    Filled,
    Cancelled,
    Untriggered,
    Triggered,
    Deactivated,
    Active,
};
enum class TimeInForce : std::uint8_t { GTC, IOC, FOK, PostOnly };

template <class E>
concept WsOrderEnum = std::is_same_v<E, OrderSide> || std::is_same_v<E, OrderType> ||
                      std::is_same_v<E, OrderStatus> || std::is_same_v<E, TimeInForce>;

/// The identifier forms besides text, which no JSON message produces: a variant index, or
/// bytes (each invalid UTF-8 sequence shown as U+FFFD in the unknown-variant error).
template <WsOrderEnum E>
base::Result<E, base::json::Error> from_index(std::uint64_t index);
template <WsOrderEnum E>
base::Result<E, base::json::Error> from_bytes(std::span<const std::uint8_t> bytes);

}  // namespace bybit::ws

template <>
struct base::json::Codec<bybit::ws::OrderSide> : base::json::EnumCodec<bybit::ws::OrderSide> {
    using V = base::json::EnumVariant<bybit::ws::OrderSide>;
    using E = bybit::ws::OrderSide;
    static constexpr std::string_view name = "OrderSide";
    static constexpr std::array variants = {V{E::Buy, "Buy", "Buy"}, V{E::Sell, "Sell", "Sell"}};
};

template <>
struct base::json::Codec<bybit::ws::OrderType> : base::json::EnumCodec<bybit::ws::OrderType> {
    using V = base::json::EnumVariant<bybit::ws::OrderType>;
    using E = bybit::ws::OrderType;
    static constexpr std::string_view name = "OrderType";
    static constexpr std::array variants = {V{E::Market, "Market", "Market"}, V{E::Limit, "Limit", "Limit"},
                                            V{E::UNKNOWN, "UNKNOWN", "UNKNOWN"}};
};

template <>
struct base::json::Codec<bybit::ws::OrderStatus> : base::json::EnumCodec<bybit::ws::OrderStatus> {
    using V = base::json::EnumVariant<bybit::ws::OrderStatus>;
    using E = bybit::ws::OrderStatus;
    static constexpr std::string_view name = "OrderStatus";
    static constexpr std::array variants = {
        V{E::Created, "Created", "Created"},
        V{E::New, "New", "New"},
        V{E::Rejected, "Rejected", "Rejected"},
        V{E::PartiallyFilled, "PartiallyFilled", "PartiallyFilled"},
        // Bybit spells it "PartiallyFilledCanceled" (a spot order's status, as its records show).
        V{E::PartiallyFilledCancelled, "PartiallyFilledCancelled", "PartiallyFilledCancelled", {"PartiallyFilledCanceled"}},
        V{E::Filled, "Filled", "Filled"},
        V{E::Cancelled, "Cancelled", "Cancelled"},
        V{E::Untriggered, "Untriggered", "Untriggered"},
        V{E::Triggered, "Triggered", "Triggered"},
        V{E::Deactivated, "Deactivated", "Deactivated"},
        V{E::Active, "Active", "Active"},
    };
};

template <>
struct base::json::Codec<bybit::ws::TimeInForce> : base::json::EnumCodec<bybit::ws::TimeInForce> {
    using V = base::json::EnumVariant<bybit::ws::TimeInForce>;
    using E = bybit::ws::TimeInForce;
    static constexpr std::string_view name = "TimeInForce";
    static constexpr std::array variants = {V{E::GTC, "GTC", "GTC"}, V{E::IOC, "IOC", "IOC"}, V{E::FOK, "FOK", "FOK"},
                                            V{E::PostOnly, "PostOnly", "PostOnly"}};
};
