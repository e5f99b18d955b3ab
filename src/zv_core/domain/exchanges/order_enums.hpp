#pragma once
// The exchange-neutral order vocabulary. Each enum reads every spelling the supported
// exchanges send (see EnumText) and writes one canonical name; the text an exchange expects
// in a request comes from the `to_exchange_string` mappings, never from the JSON name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

/// Debug form: the variant name; the stop types as a record with their trigger.
std::string debug(const OrderType& type);

template <>
struct EnumText<OrderSide> {
    static std::span<const std::string_view> names();
    static std::span<const Spelling<OrderSide>> spellings();
};
template <>
struct EnumText<Direction> {
    static std::span<const std::string_view> names();
    static std::span<const Spelling<Direction>> spellings();
};
/// The spellings of an order type's variant key (stop kinds need their trigger besides).
template <>
struct EnumText<OrderType::Kind> {
    static std::span<const std::string_view> names();
    static std::span<const Spelling<OrderType::Kind>> spellings();
};
template <>
struct EnumText<OrderStatus> {
    static std::span<const std::string_view> names();
    static std::span<const Spelling<OrderStatus>> spellings();
};
template <>
struct EnumText<TimeInForce> {
    static std::span<const std::string_view> names();
    static std::span<const Spelling<TimeInForce>> spellings();
};
template <>
struct EnumText<TriggerByType> {
    static std::span<const std::string_view> names();
    static std::span<const Spelling<TriggerByType>> spellings();
};

}  // namespace zv_core
