#include "exchanges/bybit/ws/order_update.hpp"

#include <limits>

#include <fmt/format.h>

#include "exchanges/bybit/convert.hpp"
#include "exchanges/bybit/order_kind.hpp"
#include "exchanges/shared/order_progress.hpp"
#include "zv_core/utils/time.hpp"

namespace bybit::ws {

namespace {

zv_core::OrderStatus unified_status(OrderStatus status) {
    switch (status) {
        case OrderStatus::Created:
        case OrderStatus::New: return zv_core::OrderStatus::Created;
        case OrderStatus::Rejected: return zv_core::OrderStatus::Rejected;
        case OrderStatus::PartiallyFilled: return zv_core::OrderStatus::PartiallyFilled;
        case OrderStatus::PartiallyFilledCancelled: return zv_core::OrderStatus::PartiallyFilledCancelled;
        case OrderStatus::Filled: return zv_core::OrderStatus::Filled;
        case OrderStatus::Cancelled: return zv_core::OrderStatus::Cancelled;
        case OrderStatus::Untriggered: return zv_core::OrderStatus::Untriggered;
        case OrderStatus::Triggered: return zv_core::OrderStatus::Triggered;
        case OrderStatus::Deactivated: return zv_core::OrderStatus::Deactivated;
        case OrderStatus::Active: return zv_core::OrderStatus::Active;
    }
    return zv_core::OrderStatus::Created;
}

/// Whether an order in `status` has ended: nothing more of it fills.
bool has_ended(OrderStatus status) {
    switch (status) {
        case OrderStatus::Rejected:
        case OrderStatus::PartiallyFilledCancelled:
        case OrderStatus::Filled:
        case OrderStatus::Cancelled:
        case OrderStatus::Deactivated: return true;
        case OrderStatus::Created:
        case OrderStatus::New:
        case OrderStatus::PartiallyFilled:
        case OrderStatus::Untriggered:
        case OrderStatus::Triggered:
        case OrderStatus::Active: return false;
    }
    return false;
}

zv_core::TimeInForce unified_time_in_force(TimeInForce tif) {
    switch (tif) {
        case TimeInForce::GTC: return zv_core::TimeInForce::GTC;
        case TimeInForce::IOC: return zv_core::TimeInForce::IOC;
        case TimeInForce::FOK: return zv_core::TimeInForce::FOK;
        case TimeInForce::PostOnly: return zv_core::TimeInForce::PostOnly;
    }
    return zv_core::TimeInForce::GTC;
}

base::Outcome<base::time::UtcDateTime> time_of(const Order& order, std::uint64_t millis) {
    if (millis > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return base::fail(base::Error(fmt::format("Bybit order {}: time {} is out of range", order.order_id, millis)));
    auto time = zv_core::utils::datetime_from_millis(static_cast<std::int64_t>(millis));
    if (!time) return base::fail(base::Error(fmt::format("Bybit order {}: time {} is out of range", order.order_id, millis)));
    return *time;
}

}  // namespace

base::Outcome<zv_core::UnifiedOrderUpdate> bybit_order_to_unified_update(Order order) {
    auto refuse = [&](std::string_view why) {
        return base::fail(base::Error(fmt::format("Bybit order {} ({}): {}", order.order_id, order.symbol, why)));
    };
    zv_core::UnifiedOrderUpdate update;
    if (order.category == "spot") update.exchange = zv_core::Exchange::BybitSpot;
    else if (order.category == "linear") update.exchange = zv_core::Exchange::BybitLinear;
    else if (order.category == "inverse") update.exchange = zv_core::Exchange::BybitInverse;
    else if (order.category == "option") update.exchange = zv_core::Exchange::BybitOption;
    else return refuse(fmt::format("category \"{}\" has no order updates", order.category));
    switch (order.order_type) {
        case OrderType::Market: update.order_type = zv_core::OrderType::market(); break;
        case OrderType::Limit: update.order_type = zv_core::OrderType::limit(); break;
        case OrderType::UNKNOWN: return refuse("order type UNKNOWN has no unified value");
    }
    update.order_type = order_kind(update.order_type, order.stop_order_type, order.trigger_price, order.trigger_direction);
    update.side = order.side == OrderSide::Buy ? zv_core::OrderSide::Buy : zv_core::OrderSide::Sell;
    // A spot market buy's "qty" is in the base coin only when its "marketUnit" says so (korvane
    // sends its own so); otherwise it is the quote amount to spend. Its "cumExecQty" is what it
    // bought, in the base coin, in either unit.
    const bool sized_in_quote = update.exchange == zv_core::Exchange::BybitSpot &&
                                order.order_type == OrderType::Market && order.side == OrderSide::Buy &&
                                order.market_unit.value_or("") != "baseCoin";
    if (sized_in_quote && !has_ended(order.order_status))
        return refuse("a spot market buy sized in the quote coin gives no base quantity before it ends");
    if (update.exchange == zv_core::Exchange::BybitOption) {
        // The option's own symbol names it: its base over its date, strike and type, the pair a
        // placement names it by.
        auto option = zv_exchanges::bybit::models::read_option_symbol(order.symbol);
        if (!option) return refuse(option.error().message());
        update.symbol = std::move(option->pair);
    } else {
        const auto usdt = order.symbol.find("USDT");
        if (usdt == std::string::npos) return refuse("the symbol is not quoted in USDT");
        update.symbol = zv_core::CurrencyPair(order.symbol.substr(0, usdt), "USDT");
    }
    if (order.position_idx > 2) return refuse(fmt::format("position index {} is unknown", order.position_idx));
    update.is_hedge_mode = order.position_idx != 0;

    auto created = time_of(order, order.created_time);
    if (!created) return base::fail(std::move(created).error());
    update.order_time = *created;
    if (order.updated_time) {
        auto updated = time_of(order, *order.updated_time);
        if (!updated) return base::fail(std::move(updated).error());
        update.updated_time = *updated;
    } else {
        update.updated_time = base::time::now();
    }

    update.time_in_force = unified_time_in_force(order.time_in_force);
    update.exchange_order_id = std::move(order.order_id);
    // An ended quote-sized buy is what it bought.
    update.size = sized_in_quote ? order.cum_exec_qty : order.qty;
    update.filled_size = order.cum_exec_qty;
    update.price = order.avg_price && *order.avg_price > 0.0 ? *order.avg_price : order.price.value_or(0.0);
    update.client_order_id = std::move(order.order_link_id);
    update.status = unified_status(order.order_status);
    // What dealt decides its end, as on every market: all of it dealt, filled, whatever its
    // status still says (a derivatives order cancelled after its last part dealt reads
    // "Cancelled"); cancelled or refused after a part dealt, ended with that part.
    zv_exchanges::order_progress::settle(update);
    update.is_reduce_only = order.reduce_only;
    return update;
}

base::Outcome<zv_core::UnifiedOrderUpdate> bybit_order_update_on(
    Order order, zv_core::Exchange market, const std::map<zv_core::CurrencyPair, zv_core::UnifiedSymbolInfo>& symbols) {
    using zv_core::Exchange;
    auto direct = bybit_order_to_unified_update(order);
    if (direct) return direct;
    for (const auto& [pair, info] : symbols) {
        if (pair.to_exchange_symbol(market) != order.symbol) continue;
        Order listed = std::move(order);
        listed.symbol = "USDT";  // stands in for the symbol: the pair comes from the listing
        listed.category = market == Exchange::BybitSpot ? "spot" : market == Exchange::BybitInverse ? "inverse" : "linear";
        auto update = bybit_order_to_unified_update(std::move(listed));
        if (!update) return update;
        update->symbol = pair;
        update->exchange = market;
        return update;
    }
    return direct;
}

}  // namespace bybit::ws
