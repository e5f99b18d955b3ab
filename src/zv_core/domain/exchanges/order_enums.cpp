#include "zv_core/domain/exchanges/order_enums.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/defect.hpp"

namespace zv_core {
namespace {

template <std::size_t N>
using Names = std::array<std::string_view, N>;

constexpr Names<2> side_names{"Buy", "Sell"};
constexpr auto side_spellings = std::to_array<Spelling<OrderSide>>({
    {"BUY", OrderSide::Buy},
    {"Buy", OrderSide::Buy},
    {"buy", OrderSide::Buy},
    {"SELL", OrderSide::Sell},
    {"Sell", OrderSide::Sell},
    {"sell", OrderSide::Sell},
});

constexpr Names<2> direction_names{"Up", "Down"};
constexpr auto direction_spellings = std::to_array<Spelling<Direction>>({{"Up", Direction::Up}, {"Down", Direction::Down}});

using K = OrderType::Kind;
constexpr Names<7> order_type_names{"Market",     "Limit",      "StopMarket",     "StopLimit",
                                    "LimitMaker", "BlockTrade", "BlockTradeLimit"};
constexpr auto order_type_spellings = std::to_array<Spelling<K>>({
    {"MARKET", K::Market},
    {"Market", K::Market},
    {"market", K::Market},
    {"LIMIT", K::Limit},
    {"Limit", K::Limit},
    {"limit", K::Limit},
    {"STOP_MARKET", K::StopMarket},
    {"StopMarket", K::StopMarket},
    {"stop_market", K::StopMarket},
    {"STOP_LIMIT", K::StopLimit},
    {"StopLimit", K::StopLimit},
    {"stop_limit", K::StopLimit},
    {"LIMIT_MAKER", K::LimitMaker},
    {"LimitMaker", K::LimitMaker},
    {"post_only", K::LimitMaker},
    {"BlockTrade", K::BlockTrade},
    {"Block trade-Limit", K::BlockTradeLimit},
    {"BlockTradeLimit", K::BlockTradeLimit},
});

using S = OrderStatus;
constexpr Names<14> status_names{"Created",   "PartiallyFilled", "PartiallyFilledCancelled",
                                 "Filled",    "Cancelled",       "Untriggered",
                                 "Triggered", "Deactivated",     "Active",
                                 "Rejected",  "Updated",         "CancelRejected",
                                 "ReplaceRejected", "UselessStatus"};
// The merged spellings of every exchange. Note the deliberate oddities: PENDING_NEW is a
// rejection, EXPIRED a cancellation, CLOSED and done are fills, match is a partial fill.
constexpr auto status_spellings = std::to_array<Spelling<S>>({
    {"ACCEPTED", S::Created},
    {"CREATED", S::Created},
    {"Created", S::Created},
    {"NEW", S::Created},
    {"New", S::Created},
    {"OPEN", S::Created},
    {"OPENED", S::Created},
    {"PENDING", S::Created},
    {"PENDING_FILL", S::Created},
    {"created", S::Created},
    {"live", S::Created},
    {"new", S::Created},
    {"open", S::Created},
    {"PARTIALLY_FILLED", S::PartiallyFilled},
    {"PartiallyFilled", S::PartiallyFilled},
    {"match", S::PartiallyFilled},
    {"partially_filled", S::PartiallyFilled},
    {"PARTIALLY_FILLED_CANCELED", S::PartiallyFilledCancelled},
    {"PARTIALLY_FILLED_CANCELLED", S::PartiallyFilledCancelled},
    {"PartiallyFilledCanceled", S::PartiallyFilledCancelled},
    {"PartiallyFilledCancelled", S::PartiallyFilledCancelled},
    {"partially_filled_canceled", S::PartiallyFilledCancelled},
    {"partially_filled_cancelled", S::PartiallyFilledCancelled},
    {"CLOSED", S::Filled},
    {"FILLED", S::Filled},
    {"Filled", S::Filled},
    {"done", S::Filled},
    {"filled", S::Filled},
    {"CANCELED", S::Cancelled},
    {"CANCELLED", S::Cancelled},
    {"Cancelled", S::Cancelled},
    {"EXPIRED", S::Cancelled},
    {"canceled", S::Cancelled},
    {"cancelled", S::Cancelled},
    {"expired", S::Cancelled},
    {"UNTRIGGERED", S::Untriggered},
    {"Untriggered", S::Untriggered},
    {"untriggered", S::Untriggered},
    {"TRIGGERED", S::Triggered},
    {"Triggered", S::Triggered},
    {"triggered", S::Triggered},
    {"DEACTIVATED", S::Deactivated},
    {"Deactivated", S::Deactivated},
    {"deactivated", S::Deactivated},
    {"ACTIVE", S::Active},
    {"Active", S::Active},
    {"active", S::Active},
    {"PENDING_NEW", S::Rejected},
    {"REJECTED", S::Rejected},
    {"Rejected", S::Rejected},
    {"UPDATED", S::Updated},
    {"Updated", S::Updated},
    {"update", S::Updated},
    {"updated", S::Updated},
    {"CANCEL_REJECTED", S::CancelRejected},
    {"CancelRejected", S::CancelRejected},
    {"cancel_rejected", S::CancelRejected},
    {"REPLACE_REJECTED", S::ReplaceRejected},
    {"ReplaceRejected", S::ReplaceRejected},
    {"replace_rejected", S::ReplaceRejected},
    {"USELESS_STATUS", S::UselessStatus},
    {"UselessStatus", S::UselessStatus},
    {"useless_status", S::UselessStatus},
});

using T = TimeInForce;
constexpr Names<5> tif_names{"GTC", "IOC", "FOK", "PostOnly", "UNKNOWN"};
constexpr auto tif_spellings = std::to_array<Spelling<T>>({
    {"GOOD_TILL_CANCELED", T::GTC},
    {"GTC", T::GTC},
    {"GoodTillCancel", T::GTC},
    {"gtc", T::GTC},
    {"IMMEDIATE_OR_CANCEL", T::IOC},
    {"IOC", T::IOC},
    {"ImmediateOrCancel", T::IOC},
    {"ioc", T::IOC},
    {"FOK", T::FOK},
    {"FillOrKill", T::FOK},
    {"fok", T::FOK},
    {"GTX", T::PostOnly},
    {"PostOnly", T::PostOnly},
    {"poc", T::PostOnly},
    {"postonly", T::PostOnly},
    {"UNKNOWN", T::UNKNOWN},
    {"unknown", T::UNKNOWN},
});

constexpr Names<4> trigger_by_names{"MarkPrice", "IndexPrice", "LastPrice", "UNKNOWN"};
constexpr auto trigger_by_spellings = std::to_array<Spelling<TriggerByType>>({
    {"MarkPrice", TriggerByType::MarkPrice},
    {"IndexPrice", TriggerByType::IndexPrice},
    {"LastPrice", TriggerByType::LastPrice},
    {"UNKNOWN", TriggerByType::UNKNOWN},
});

template <class E, std::size_t N>
constexpr bool covers_every_value(const auto& spellings) {
    std::array<bool, N> seen{};
    for (const auto& s : spellings) seen[static_cast<std::size_t>(s.value)] = true;
    return std::all_of(seen.begin(), seen.end(), [](bool b) { return b; });
}
static_assert(covers_every_value<OrderStatus, status_names.size()>(status_spellings));
static_assert(covers_every_value<TimeInForce, tif_names.size()>(tif_spellings));
static_assert(covers_every_value<K, order_type_names.size()>(order_type_spellings));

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
        base::stop(fmt::format("order type {} needs a trigger", order_type_names[static_cast<std::size_t>(kind)]));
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

std::span<const std::string_view> EnumText<OrderSide>::names() { return side_names; }
std::span<const Spelling<OrderSide>> EnumText<OrderSide>::spellings() { return side_spellings; }
std::span<const std::string_view> EnumText<Direction>::names() { return direction_names; }
std::span<const Spelling<Direction>> EnumText<Direction>::spellings() { return direction_spellings; }
std::span<const std::string_view> EnumText<OrderType::Kind>::names() { return order_type_names; }
std::span<const Spelling<OrderType::Kind>> EnumText<OrderType::Kind>::spellings() { return order_type_spellings; }
std::span<const std::string_view> EnumText<OrderStatus>::names() { return status_names; }
std::span<const Spelling<OrderStatus>> EnumText<OrderStatus>::spellings() { return status_spellings; }
std::span<const std::string_view> EnumText<TimeInForce>::names() { return tif_names; }
std::span<const Spelling<TimeInForce>> EnumText<TimeInForce>::spellings() { return tif_spellings; }
std::span<const std::string_view> EnumText<TriggerByType>::names() { return trigger_by_names; }
std::span<const Spelling<TriggerByType>> EnumText<TriggerByType>::spellings() { return trigger_by_spellings; }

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
