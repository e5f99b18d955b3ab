#include "exchanges/binance/models.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "exchanges/shared/conversions.hpp"
#include "exchanges/shared/reducing_orders.hpp"
#include "zv_core/utils/time.hpp"

namespace zv_exchanges::binance::models {
namespace {

using zv_core::Direction;
using zv_core::OrderType;

/// A stop type waiting for its trigger: the price is NaN until settle_trigger sets it; the
/// direction is the one a sell order has (Down for a stop, Up for a take-profit).
OrderType pending_stop(OrderType::Kind kind, Direction sell_direction) {
    const double unset = std::numeric_limits<double>::quiet_NaN();
    return kind == OrderType::Kind::StopMarket ? OrderType::stop_market(sell_direction, unset)
                                               : OrderType::stop_limit(sell_direction, unset);
}

std::optional<OrderType> from_binance_text(std::string_view text, OrderTexts texts) {
    using K = OrderType::Kind;
    if (text == "MARKET") return OrderType::market();
    if (text == "LIMIT") return OrderType::limit();
    if (text == "LIMIT_MAKER") return OrderType::limit_maker();
    if (text == "STOP_MARKET" || text == "TRAILING_STOP_MARKET") return pending_stop(K::StopMarket, Direction::Down);
    if (text == "TAKE_PROFIT_MARKET") return pending_stop(K::StopMarket, Direction::Up);
    if (text == "STOP") return pending_stop(K::StopLimit, Direction::Down);
    if (texts == OrderTexts::Futures) {
        if (text == "TAKE_PROFIT") return pending_stop(K::StopLimit, Direction::Up);
        return std::nullopt;
    }
    if (text == "STOP_LOSS") return pending_stop(K::StopMarket, Direction::Down);
    if (text == "TAKE_PROFIT") return pending_stop(K::StopMarket, Direction::Up);
    if (text == "STOP_LOSS_LIMIT") return pending_stop(K::StopLimit, Direction::Down);
    if (text == "TAKE_PROFIT_LIMIT") return pending_stop(K::StopLimit, Direction::Up);
    return std::nullopt;
}

}  // namespace

base::Result<OrderType, base::json::Error> read_order_type(const base::json::Value& value, OrderTexts texts) {
    if (value.is_string())
        if (auto known = from_binance_text(value.string(), texts)) return *known;
    return base::json::Codec<OrderType>::read(value);
}

void settle_trigger(OrderType& type, zv_core::OrderSide side, std::string_view stop_price) {
    if (!type.is_stop() || !std::isnan(type.trigger_price())) return;
    double price = 0.0;
    if (auto parsed = base::text::parse_f64(stop_price); parsed && std::isfinite(*parsed)) price = *parsed;
    Direction direction = type.trigger_direction();
    if (side == zv_core::OrderSide::Buy) direction = direction == Direction::Up ? Direction::Down : Direction::Up;
    type = type.kind() == OrderType::Kind::StopMarket ? OrderType::stop_market(direction, price)
                                                      : OrderType::stop_limit(direction, price);
}

bool is_take_profit(zv_core::OrderSide side, Direction direction) {
    return (side == zv_core::OrderSide::Sell) == (direction == Direction::Up);
}

std::string futures_order_type_text(const OrderType& type, zv_core::OrderSide side) {
    if (!type.is_stop()) return zv_core::to_exchange_string(type, zv_core::Exchange::BinanceLinear);
    const bool take_profit = is_take_profit(side, type.trigger_direction());
    if (type.kind() == OrderType::Kind::StopMarket) return take_profit ? "TAKE_PROFIT_MARKET" : "STOP_MARKET";
    return take_profit ? "TAKE_PROFIT" : "STOP";
}

bool closes_whole_position(const zv_core::OrderRequest& request) {
    if (!request.extra_params) return false;
    const auto close = request.extra_params->find("closePosition");
    return close != request.extra_params->end() && close->second == "true";
}

std::optional<std::string> hedge_position_side(const zv_core::OrderRequest& request) {
    if (!request.hedge_mode) return std::nullopt;
    const bool buy = request.side == zv_core::OrderSide::Buy;
    const bool closes = request.reduce_only || closes_whole_position(request);
    return std::string(buy != closes ? "LONG" : "SHORT");
}

bool only_reduces(bool reduce_only, bool close_position, zv_core::OrderSide side, std::string_view position_side) {
    using reducing_orders::HedgeSide;
    std::optional<HedgeSide> hedge_side;
    if (position_side == "LONG") hedge_side = HedgeSide::Long;
    if (position_side == "SHORT") hedge_side = HedgeSide::Short;
    return close_position || reducing_orders::only_reduces(reduce_only, side, hedge_side);
}

base::Result<std::string, base::json::Error> read_id_text(const base::json::Value& value) {
    if (value.is_null()) return std::string();
    if (value.is_string()) return value.string();
    if (value.is_integer()) return value.number_text();
    return base::fail(base::json::invalid_type(value, "an id text or integer"));
}

std::optional<std::uint64_t> named_order_id(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Leading zeros, however many, spell the same number.
    text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
    if (text.empty() || text.size() > 20) return std::nullopt;
    auto parsed = base::text::parse_u64(text);
    if (!parsed || *parsed == 0) return std::nullopt;
    return *parsed;
}

bool names_same_order(std::string_view a, std::string_view b) {
    if (a == b) return true;
    const std::optional<std::uint64_t> named = named_order_id(a);
    return named && named == named_order_id(b);
}

base::Result<zv_core::TimeInForce, base::json::Error> read_time_in_force(const base::json::Value& value) {
    auto known = base::json::Codec<zv_core::TimeInForce>::read(value);
    if (!known && value.is_string()) return zv_core::TimeInForce::UNKNOWN;
    return known;
}

std::string EventPosition::debug() const {
    return base::text::DebugStruct("EventPosition")
        .field("symbol", symbol)
        .field("position_amount", position_amount)
        .field("entry_price", entry_price)
        .field("accumulated_realized", accumulated_realized)
        .field("unrealized_pnl", unrealized_pnl)
        .field("margin_type", margin_type)
        .field("isolated_wallet", isolated_wallet)
        .field_text("position_side", std::string(base::json::Codec<EventPositionSide>::variants
                                                     [static_cast<std::size_t>(position_side)]
                                                         .name))
        .finish();
}

base::Outcome<zv_core::UnifiedPosition> to_unified_position(const PositionRisk& position, zv_core::Exchange exchange,
                                                            const SymbolInfoMap& symbols) {
    auto info = symbols.find(position.symbol);
    if (info == symbols.end()) return base::fail(conversions::symbol_not_found(position.symbol));
    const double quantity = std::fabs(position.position_amount);
    auto leverage = base::text::parse_f64(position.leverage);
    if (!leverage) return base::fail(base::Error(std::string(leverage.error().message())));

    // A COIN-M position counts contracts of a fixed size in the quote currency (100 USD for BTC):
    // its value is that size times the contracts, whatever the price, and its margin follows.
    double value = quantity * position.entry_price;
    if (exchange == zv_core::Exchange::BinanceInverse) {
        const std::optional<double>& contract_size = info->second.quanto_multiplier;
        if (!contract_size) return base::fail(base::Error("No contract size for " + position.symbol));
        value = quantity * *contract_size;
    }

    zv_core::UnifiedPosition out;
    out.symbol = info->second.symbol;
    out.quantity = quantity;
    out.value = value;
    out.entry_price = position.entry_price;
    out.unrealized_pnl = position.unrealized_profit;
    out.liquidation_price = position.liquidation_price;

    const double amount = position.position_amount;
    if (amount == 0.0) {
        out.position_side = zv_core::PositionSide::Closed;
    } else if (position.position_side == EventPositionSide::Long) {
        out.position_side = zv_core::PositionSide::HedgeLong;
    } else if (position.position_side == EventPositionSide::Short) {
        out.position_side = zv_core::PositionSide::HedgeShort;
    } else if (amount > 0.0) {
        out.position_side = zv_core::PositionSide::OneWayLong;
    } else if (amount < 0.0) {
        out.position_side = zv_core::PositionSide::OneWayShort;
    } else {
        return base::fail(base::Error("Unable to determine position side"));
    }

    if (position.margin_type == "isolated") {
        out.margin = zv_core::PositionMargin::Isolated;
    } else if (position.margin_type == "cross") {
        out.margin = zv_core::PositionMargin::Cross;
    } else {
        return base::fail(base::Error("Unknown margin type: " + position.margin_type));
    }
    out.initial_margin = value / *leverage;
    out.leverage = *leverage;
    auto updated = zv_core::utils::datetime_from_millis(position.update_time);
    if (!updated) return base::fail(base::Error("Invalid position update time: " + std::to_string(position.update_time)));
    out.updated_time = *updated;
    out.exchange = exchange;
    return out;
}

base::Outcome<zv_core::UnifiedOrderBook> to_unified_order_book(const OrderBookSnapshot& snapshot,
                                                               const SymbolInfoMap& symbols,
                                                               zv_core::Exchange exchange) {
    auto info = snapshot.symbol ? symbols.find(*snapshot.symbol) : symbols.end();
    if (info == symbols.end()) return base::fail(base::Error("Symbol not found"));
    auto levels = [](const std::vector<Level>& side) {
        std::vector<zv_core::UnifiedOrderBookLevel> out;
        out.reserve(side.size());
        for (const Level& level : side) out.push_back({level.price, level.quantity, std::nullopt});
        return out;
    };
    if (snapshot.transaction_time > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return base::fail(base::Error("Invalid order book time: " + std::to_string(snapshot.transaction_time)));
    auto time = zv_core::utils::datetime_from_millis(static_cast<std::int64_t>(snapshot.transaction_time));
    if (!time) return base::fail(base::Error("Invalid order book time: " + std::to_string(snapshot.transaction_time)));
    return zv_core::UnifiedOrderBook{info->second.symbol, levels(snapshot.bids), levels(snapshot.asks),
                                     snapshot.last_update_id, *time, false, exchange};
}

}  // namespace zv_exchanges::binance::models
