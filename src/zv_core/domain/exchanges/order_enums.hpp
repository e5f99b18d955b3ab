#pragma once
// The exchange-neutral order vocabulary. Each enum reads every spelling the supported
// exchanges send (the tables below) and writes one canonical name; the text an exchange expects
// in a request comes from the `to_exchange_string` mappings, never from the JSON name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/enum.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"

namespace zv_core {

enum class OrderSide : std::uint8_t { Buy, Sell };

/// The direction in which a trigger price is crossed.
enum class Direction : std::uint8_t { Up, Down };

/// An order type; the two stop types carry the trigger that fires them.
class OrderType {
public:
    enum class Kind : std::uint8_t { Market, Limit, StopMarket, StopLimit, LimitMaker, BlockTrade, BlockTradeLimit };

    static constexpr OrderType market() { return OrderType(Kind::Market); }
    static constexpr OrderType limit() { return OrderType(Kind::Limit); }
    static constexpr OrderType stop_market(Direction trigger_direction, double trigger_price) {
        return OrderType(Kind::StopMarket, trigger_direction, trigger_price);
    }
    static constexpr OrderType stop_limit(Direction trigger_direction, double trigger_price) {
        return OrderType(Kind::StopLimit, trigger_direction, trigger_price);
    }
    static constexpr OrderType limit_maker() { return OrderType(Kind::LimitMaker); }
    static constexpr OrderType block_trade() { return OrderType(Kind::BlockTrade); }
    static constexpr OrderType block_trade_limit() { return OrderType(Kind::BlockTradeLimit); }
    /// A value of a kind without a trigger; stops for the stop kinds.
    static OrderType unit(Kind kind);

    constexpr Kind kind() const { return kind_; }
    constexpr bool is_stop() const { return kind_ == Kind::StopMarket || kind_ == Kind::StopLimit; }
    /// The trigger of a stop type; stops for the other kinds.
    Direction trigger_direction() const;
    double trigger_price() const;

    /// The variant name; the stop types as a record with their trigger:
    /// StopMarket { trigger_direction: Up, trigger_price: 100.5 }
    std::string debug() const;

    /// Stop types compare their triggers too; a NaN trigger price equals nothing.
    friend constexpr bool operator==(const OrderType& a, const OrderType& b) {
        if (a.kind_ != b.kind_) return false;
        if (!a.is_stop()) return true;
        return a.trigger_direction_ == b.trigger_direction_ && a.trigger_price_ == b.trigger_price_;
    }

private:
    constexpr explicit OrderType(Kind kind, Direction direction = Direction::Up, double price = 0.0)
        : kind_(kind), trigger_direction_(direction), trigger_price_(price) {}

    Kind kind_;
    Direction trigger_direction_;
    double trigger_price_;
};

enum class OrderStatus : std::uint8_t {
    Created,
    PartiallyFilled,
    PartiallyFilledCancelled,
    Filled,
    Cancelled,
    Untriggered,
    Triggered,
    Deactivated,
    Active,
    Rejected,
    Updated,
    CancelRejected,
    ReplaceRejected,
    UselessStatus,
};

enum class TimeInForce : std::uint8_t { GTC, IOC, FOK, PostOnly, UNKNOWN };

/// The price a trigger watches.
enum class TriggerByType : std::uint8_t { MarkPrice, IndexPrice, LastPrice, UNKNOWN };

/// The borrow behaviour of a spot-margin order; never read from JSON.
enum class MarginMode : std::uint8_t { AutoBorrow, AutoRepay };

std::string as_str(OrderSide side);               // "Buy"
std::string as_str(OrderType::Kind kind);         // "StopMarket"
inline std::string as_str(const OrderType& type) { return as_str(type.kind()); }
std::string as_str(TimeInForce time_in_force);    // "PostOnly"
std::string as_str(MarginMode mode);              // "auto_borrow"
std::string as_lower_str(Direction direction);    // "up"

std::string to_exchange_string(OrderSide side, Exchange exchange);
std::string to_exchange_string(const OrderType& type, Exchange exchange);
std::string to_exchange_string(TimeInForce time_in_force, Exchange exchange);
std::string margin_mode_to_exchange_string(MarginMode mode, Exchange exchange);


}  // namespace zv_core

// Every spelling the exchanges send, matched exactly. Written as the variant name.

template <>
struct base::json::Codec<zv_core::OrderSide> : base::json::EnumCodec<zv_core::OrderSide> {
    using V = base::json::EnumVariant<zv_core::OrderSide>;
    using E = zv_core::OrderSide;
    static constexpr std::string_view name = "OrderSide";
    static constexpr std::array variants = {
        V{E::Buy, "Buy", "Buy", {"BUY", "buy"}},
        V{E::Sell, "Sell", "Sell", {"SELL", "sell"}},
    };
};

template <>
struct base::json::Codec<zv_core::Direction> : base::json::EnumCodec<zv_core::Direction> {
    using V = base::json::EnumVariant<zv_core::Direction>;
    using E = zv_core::Direction;
    static constexpr std::string_view name = "Direction";
    static constexpr std::array variants = {
        V{E::Up, "Up", "Up"},
        V{E::Down, "Down", "Down"},
    };
};

/// The spellings of an order type's variant key; OrderType itself reads the trigger besides.
template <>
struct base::json::Codec<zv_core::OrderType::Kind> : base::json::EnumCodec<zv_core::OrderType::Kind> {
    using V = base::json::EnumVariant<zv_core::OrderType::Kind>;
    using E = zv_core::OrderType::Kind;
    static constexpr std::string_view name = "OrderType";
    static constexpr std::array variants = {
        V{E::Market, "Market", "Market", {"MARKET", "market"}},
        V{E::Limit, "Limit", "Limit", {"LIMIT", "limit"}},
        V{E::StopMarket, "StopMarket", "StopMarket", {"STOP_MARKET", "stop_market"}},
        V{E::StopLimit, "StopLimit", "StopLimit", {"STOP_LIMIT", "stop_limit"}},
        V{E::LimitMaker, "LimitMaker", "LimitMaker", {"LIMIT_MAKER", "post_only"}},
        V{E::BlockTrade, "BlockTrade", "BlockTrade"},
        V{E::BlockTradeLimit, "BlockTradeLimit", "BlockTradeLimit", {"Block trade-Limit"}},
    };
};

/// An order type: a variant name, or an object whose single key is the variant and whose value
/// is null (unit types) or the trigger, as an object or as [direction, price].
template <>
struct base::json::Codec<zv_core::OrderType> {
    static base::Result<zv_core::OrderType, base::json::Error> read(const base::json::Value& value);
    static base::json::Value write(const zv_core::OrderType& type);
};

/// The merged spellings of every exchange. Deliberate oddities: PENDING_NEW is a rejection,
/// EXPIRED a cancellation, CLOSED and done are fills, match is a partial fill.
template <>
struct base::json::Codec<zv_core::OrderStatus> : base::json::EnumCodec<zv_core::OrderStatus> {
    using V = base::json::EnumVariant<zv_core::OrderStatus>;
    using E = zv_core::OrderStatus;
    static constexpr std::string_view name = "OrderStatus";
    // Created has more spellings than one row holds: its second row only adds spellings.
    static constexpr std::array variants = {
        V{E::Created, "Created", "Created", {"ACCEPTED", "CREATED", "NEW", "New", "OPEN", "OPENED", "PENDING", "PENDING_FILL"}},
        V{E::Created, "Created", "Created", {"created", "live", "new", "open"}},
        V{E::PartiallyFilled, "PartiallyFilled", "PartiallyFilled", {"PARTIALLY_FILLED", "match", "partially_filled"}},
        V{E::PartiallyFilledCancelled, "PartiallyFilledCancelled", "PartiallyFilledCancelled",
          {"PARTIALLY_FILLED_CANCELED", "PARTIALLY_FILLED_CANCELLED", "PartiallyFilledCanceled",
           "partially_filled_canceled", "partially_filled_cancelled"}},
        V{E::Filled, "Filled", "Filled", {"CLOSED", "FILLED", "done", "filled"}},
        V{E::Cancelled, "Cancelled", "Cancelled", {"CANCELED", "CANCELLED", "EXPIRED", "canceled", "cancelled", "expired"}},
        V{E::Untriggered, "Untriggered", "Untriggered", {"UNTRIGGERED", "untriggered"}},
        V{E::Triggered, "Triggered", "Triggered", {"TRIGGERED", "triggered"}},
        V{E::Deactivated, "Deactivated", "Deactivated", {"DEACTIVATED", "deactivated"}},
        V{E::Active, "Active", "Active", {"ACTIVE", "active"}},
        V{E::Rejected, "Rejected", "Rejected", {"PENDING_NEW", "REJECTED"}},
        V{E::Updated, "Updated", "Updated", {"UPDATED", "update", "updated"}},
        V{E::CancelRejected, "CancelRejected", "CancelRejected", {"CANCEL_REJECTED", "cancel_rejected"}},
        V{E::ReplaceRejected, "ReplaceRejected", "ReplaceRejected", {"REPLACE_REJECTED", "replace_rejected"}},
        V{E::UselessStatus, "UselessStatus", "UselessStatus", {"USELESS_STATUS", "useless_status"}},
    };
    static constexpr std::array<std::string_view, 14> expected = {
        "Created",     "PartiallyFilled", "PartiallyFilledCancelled", "Filled",         "Cancelled",
        "Untriggered", "Triggered",       "Deactivated",              "Active",         "Rejected",
        "Updated",     "CancelRejected",  "ReplaceRejected",          "UselessStatus"};
};

template <>
struct base::json::Codec<zv_core::TimeInForce> : base::json::EnumCodec<zv_core::TimeInForce> {
    using V = base::json::EnumVariant<zv_core::TimeInForce>;
    using E = zv_core::TimeInForce;
    static constexpr std::string_view name = "TimeInForce";
    static constexpr std::array variants = {
        V{E::GTC, "GTC", "GTC", {"GOOD_TILL_CANCELED", "GoodTillCancel", "gtc"}},
        V{E::IOC, "IOC", "IOC", {"IMMEDIATE_OR_CANCEL", "ImmediateOrCancel", "ioc"}},
        V{E::FOK, "FOK", "FOK", {"FillOrKill", "fok"}},
        V{E::PostOnly, "PostOnly", "PostOnly", {"GTX", "poc", "postonly"}},
        V{E::UNKNOWN, "UNKNOWN", "UNKNOWN", {"unknown"}},
    };
};

template <>
struct base::json::Codec<zv_core::TriggerByType> : base::json::EnumCodec<zv_core::TriggerByType> {
    using V = base::json::EnumVariant<zv_core::TriggerByType>;
    using E = zv_core::TriggerByType;
    static constexpr std::string_view name = "TriggerByType";
    static constexpr std::array variants = {
        V{E::MarkPrice, "MarkPrice", "MarkPrice"},
        V{E::IndexPrice, "IndexPrice", "IndexPrice"},
        V{E::LastPrice, "LastPrice", "LastPrice"},
        V{E::UNKNOWN, "UNKNOWN", "UNKNOWN"},
    };
};
