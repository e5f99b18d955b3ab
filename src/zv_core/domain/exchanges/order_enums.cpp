#include "zv_core/domain/exchanges/order_enums.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/defect.hpp"
#include "base/json/record.hpp"
#include "base/text/debug.hpp"

namespace zv_core {
namespace {

using K = OrderType::Kind;
namespace json = base::json;

/// The payload of a stop order type: its trigger.
template <K kind>
struct Trigger {
    Direction trigger_direction = Direction::Up;
    double trigger_price = 0.0;
};

}  // namespace
}  // namespace zv_core

template <zv_core::OrderType::Kind kind>
struct base::json::Codec<zv_core::Trigger<kind>> : base::json::RecordCodec<zv_core::Trigger<kind>> {
    using T = zv_core::Trigger<kind>;
    static constexpr std::string_view name = "OrderType";
    static constexpr std::string_view description =
        kind == zv_core::OrderType::Kind::StopMarket ? "struct variant OrderType::StopMarket"
                                                     : "struct variant OrderType::StopLimit";
    static constexpr auto fields = std::make_tuple(base::json::field("trigger_direction", &T::trigger_direction),
                                                   base::json::field("trigger_price", &T::trigger_price));
};

namespace zv_core {
namespace {

template <K kind>
base::Result<OrderType, json::Error> read_trigger(const json::Value& payload) {
    if (!payload.is_object() && !payload.is_array())
        return base::fail(json::invalid_type(payload, json::Codec<Trigger<kind>>::description));
    auto trigger = json::read<Trigger<kind>>(payload);
    if (!trigger) return base::fail(std::move(trigger).error());
    return kind == K::StopMarket ? OrderType::stop_market(trigger->trigger_direction, trigger->trigger_price)
                                 : OrderType::stop_limit(trigger->trigger_direction, trigger->trigger_price);
}


std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

OrderType OrderType::unit(Kind kind) {
    if (kind == Kind::StopMarket || kind == Kind::StopLimit)
        base::stop(fmt::format("order type {} needs a trigger", as_str(kind)));
    return OrderType(kind);
}

Direction OrderType::trigger_direction() const {
    if (!is_stop()) base::stop(fmt::format("order type {} has no trigger", as_str(kind_)));
    return trigger_direction_;
}

double OrderType::trigger_price() const {
    if (!is_stop()) base::stop(fmt::format("order type {} has no trigger", as_str(kind_)));
    return trigger_price_;
}

}  // namespace zv_core

base::Result<zv_core::OrderType, base::json::Error> base::json::Codec<zv_core::OrderType>::read(const Value& value) {
    using zv_core::OrderType;
    using Kinds = Codec<OrderType::Kind>;
    if (value.is_string()) {
        auto kind = Kinds::read(value);
        if (!kind) return base::fail(std::move(kind).error());
        if (*kind == OrderType::Kind::StopMarket || *kind == OrderType::Kind::StopLimit)
            return base::fail(invalid_type(Found{"unit variant"}, "struct variant").at_end_of(value));
        return OrderType::unit(*kind);
    }
    if (!value.is_object()) return base::fail(invalid_type(value, "string or map"));
    if (value.size() != 1) return base::fail(invalid_value(Found{"map"}, "map with a single key").at_end_of(value));
    const Member& only = value.members().front();
    auto kind = Kinds::from_text(only.key);
    if (!kind) {
        Error error = unknown_variant(only.key, Kinds::expected_names());
        if (only.key_end() != Value::no_offset) error.at_offset(only.key_end());
        return base::fail(std::move(error));
    }
    switch (*kind) {
        case OrderType::Kind::StopMarket:
            return zv_core::read_trigger<OrderType::Kind::StopMarket>(only.value);
        case OrderType::Kind::StopLimit:
            return zv_core::read_trigger<OrderType::Kind::StopLimit>(only.value);
        default:
            if (!only.value.is_null()) return base::fail(invalid_type(only.value, "unit variant"));
            return OrderType::unit(*kind);
    }
}

base::json::Value base::json::Codec<zv_core::OrderType>::write(const zv_core::OrderType& type) {
    const std::string name = zv_core::as_str(type);
    if (!type.is_stop()) return Value(name);
    Value trigger = Value::object();
    trigger.push("trigger_direction", to_value(type.trigger_direction()));
    trigger.push("trigger_price", Value(type.trigger_price()));
    Value out = Value::object();
    out.push(name, std::move(trigger));
    return out;
}

namespace zv_core {

std::string OrderType::debug() const {
    if (!is_stop()) return as_str(kind_);
    return base::text::DebugStruct(as_str(kind_))
        .field("trigger_direction", trigger_direction_)
        .field("trigger_price", trigger_price_)
        .finish();
}

std::string as_str(OrderSide side) { return std::string(enum_name(side)); }
std::string as_str(OrderType::Kind kind) { return std::string(enum_name(kind)); }
std::string as_str(TimeInForce time_in_force) { return std::string(enum_name(time_in_force)); }
std::string as_str(MarginMode mode) { return mode == MarginMode::AutoBorrow ? "auto_borrow" : "auto_repay"; }
std::string as_lower_str(Direction direction) { return direction == Direction::Up ? "up" : "down"; }

std::string to_exchange_string(OrderSide side, Exchange exchange) {
    using enum Exchange;
    switch (exchange) {
        case BinanceSpot:
        case BinanceLinear:
        case BinanceInverse:
        case BinanceOption:
        case BinanceSpotMargin:
        case MexcSpot:
            return upper(as_str(side));
        case OkxSpot:
        case OkxLinear:
        case OkxInverse:
        case OkxOption:
        case KucoinSpot:
        case KucoinLinear:
        case KucoinInverse:
        case GateIoSpot:
        case OkxSpotMargin:
        case GateIoSpotMargin:
        case KucoinSpotMargin:
        case BitmartSpot:
        case BitmartSpotMargin:
            return lower(as_str(side));
        default:
            return as_str(side);
    }
}

std::string to_exchange_string(const OrderType& type, Exchange exchange) {
    using enum Exchange;
    const K kind = type.kind();
    switch (exchange) {
        case BinanceSpot:
        case BinanceLinear:
        case BinanceInverse:
        case BinanceOption:
        case BinanceSpotMargin:
            if (kind == K::StopMarket) return "STOP_MARKET";
            if (kind == K::StopLimit) return "STOP";
            return upper(as_str(kind));
        case ZoomexLinear:
        case ZoomexInverse:
            if (kind == K::StopMarket) return "Market";
            if (kind == K::StopLimit) return "Limit";
            return as_str(kind);
        case OkxSpot:
        case OkxLinear:
        case OkxInverse:
        case OkxOption:
        case OkxSpotMargin:
            if (type.is_stop()) return "conditional";
            return lower(as_str(kind));
        case KucoinSpot:
        case KucoinLinear:
        case KucoinInverse:
        case KucoinSpotMargin:
            if (kind == K::StopMarket) return "market";
            if (kind == K::StopLimit) return "limit";
            return lower(as_str(kind));
        case GateIoSpot:
        case GateIoSpotMargin:
            return lower(as_str(kind));
        case ParadigmFutureSpreadDashboard:
        case MexcSpot:
            return upper(as_str(kind));
        default:
            return as_str(kind);
    }
}

std::string to_exchange_string(TimeInForce time_in_force, Exchange exchange) {
    using enum Exchange;
    const bool binance_futures_or_spot = exchange == BinanceSpot || exchange == BinanceLinear || exchange == BinanceInverse;
    if (time_in_force == TimeInForce::PostOnly && binance_futures_or_spot) return "GTX";
    if (exchange == ParadigmFutureSpreadDashboard) {
        if (time_in_force == TimeInForce::GTC || time_in_force == TimeInForce::PostOnly) return "GOOD_TILL_CANCELED";
        if (time_in_force == TimeInForce::IOC) return "IMMEDIATE_OR_CANCEL";
    }
    return as_str(time_in_force);
}

std::string margin_mode_to_exchange_string(MarginMode mode, Exchange exchange) {
    using enum Exchange;
    switch (exchange) {
        case BinanceSpotMargin:
            return upper(as_str(mode));
        case BybitSpotMargin:
        case GateIoSpotMargin:
        case KucoinSpotMargin:
            return "true";
        default:
            return as_str(mode);
    }
}

}  // namespace zv_core
