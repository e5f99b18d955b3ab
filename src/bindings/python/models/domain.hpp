#pragma once
// Conversions between the model records and enums and the domain model (exchange records,
// the trader's and the strategy's records), and of a RuntimeConfig into the runtime's
// configuration. Conversions to the domain are total; a domain value without a model
// counterpart is an error naming it, and the operation that was to hand it to Python fails
// with that error.
#include <array>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/defect.hpp"
#include "base/error.hpp"
#include "base/time.hpp"
#include "bindings/python/models/enums.hpp"
#include "bindings/python/models/records.hpp"
#include "exchanges/connector/models.hpp"
#include "korvane/config/config.hpp"
#include "korvane/strategy/strategy.hpp"
#include "korvane/trader/active_order.hpp"
#include "korvane/trader/simulated/order_pool.hpp"
#include "korvane/trader/trade.hpp"
#include "zv_core/domain/exchanges/currency_pair.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"
#include "zv_core/domain/exchanges/order_enums.hpp"
#include "zv_core/domain/exchanges/records.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"

namespace korvane::bindings::python::models {

namespace domain_detail {

// Model exchange index -> domain exchange.
inline constexpr std::array<zv_core::Exchange, 17> kExchanges{
    zv_core::Exchange::BinanceSpot,  zv_core::Exchange::BinanceLinear, zv_core::Exchange::BinanceInverse,
    zv_core::Exchange::BybitSpot,    zv_core::Exchange::BybitLinear,   zv_core::Exchange::BybitInverse,
    zv_core::Exchange::OkxSpot,      zv_core::Exchange::OkxLinear,     zv_core::Exchange::OkxInverse,
    zv_core::Exchange::KucoinSpot,   zv_core::Exchange::KucoinLinear,  zv_core::Exchange::KucoinInverse,
    zv_core::Exchange::GateIoSpot,   zv_core::Exchange::GateIoLinear,  zv_core::Exchange::GateIoInverse,
    zv_core::Exchange::ZoomexLinear, zv_core::Exchange::ZoomexInverse,
};

template <class E>
base::Error no_counterpart(std::string_view kind, E value) {
    return base::Error(fmt::format("{} {} has no counterpart in korvane.models", kind, zv_core::enum_name(value)));
}

}  // namespace domain_detail

// ---- to the domain ------------------------------------------------------------------

inline zv_core::Exchange to_domain(Exchange exchange) {
    return domain_detail::kExchanges[static_cast<std::size_t>(exchange)];
}

inline zv_core::Environment to_domain(Environment environment) {
    switch (environment) {
        case Environment::Testnet: return zv_core::Environment::Testnet;
        case Environment::Demo: return zv_core::Environment::Demo;
        case Environment::Mainnet: return zv_core::Environment::Mainnet;
    }
    base::stop("unknown environment");
}

inline zv_core::OrderType to_domain(OrderType type) {
    return type == OrderType::Market ? zv_core::OrderType::market() : zv_core::OrderType::limit();
}

inline zv_core::OrderSide to_domain(OrderSide side) {
    return side == OrderSide::Buy ? zv_core::OrderSide::Buy : zv_core::OrderSide::Sell;
}

inline zv_core::TimeInForce to_domain(TimeInForce time_in_force) {
    switch (time_in_force) {
        case TimeInForce::GTC: return zv_core::TimeInForce::GTC;
        case TimeInForce::IOC: return zv_core::TimeInForce::IOC;
        case TimeInForce::FOK: return zv_core::TimeInForce::FOK;
        case TimeInForce::PostOnly: return zv_core::TimeInForce::PostOnly;
    }
    base::stop("unknown time in force");
}

inline zv_core::Direction to_domain(Direction direction) {
    return direction == Direction::Up ? zv_core::Direction::Up : zv_core::Direction::Down;
}

// ---- from the domain ----------------------------------------------------------------

inline base::Outcome<Exchange> from_domain(zv_core::Exchange exchange) {
    const auto& table = domain_detail::kExchanges;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i] == exchange) return static_cast<Exchange>(i);
    return base::fail(domain_detail::no_counterpart("exchange", exchange));
}

/// Stop types become their plain type; the trigger is dropped.
inline base::Outcome<OrderType> from_domain(const zv_core::OrderType& type) {
    using Kind = zv_core::OrderType::Kind;
    switch (type.kind()) {
        case Kind::Market:
        case Kind::StopMarket: return OrderType::Market;
        case Kind::Limit:
        case Kind::StopLimit: return OrderType::Limit;
        default: return base::fail(domain_detail::no_counterpart("order type", type.kind()));
    }
}

inline OrderSide from_domain(zv_core::OrderSide side) {
    return side == zv_core::OrderSide::Buy ? OrderSide::Buy : OrderSide::Sell;
}

inline base::Outcome<OrderStatus> from_domain(zv_core::OrderStatus status) {
    using S = zv_core::OrderStatus;
    switch (status) {
        case S::Created: return OrderStatus::Created;
        case S::PartiallyFilled: return OrderStatus::PartiallyFilled;
        case S::PartiallyFilledCancelled: return OrderStatus::PartiallyFilledCancelled;
        case S::Filled: return OrderStatus::Filled;
        case S::Cancelled: return OrderStatus::Cancelled;
        case S::Untriggered: return OrderStatus::Untriggered;
        case S::Triggered: return OrderStatus::Triggered;
        case S::Deactivated: return OrderStatus::Deactivated;
        case S::Active: return OrderStatus::Active;
        case S::Rejected: return OrderStatus::Rejected;
        case S::Updated: return OrderStatus::Updated;
        case S::CancelRejected: return OrderStatus::CancelRejected;
        case S::ReplaceRejected: return OrderStatus::ReplaceRejected;
        case S::UselessStatus: break;
    }
    return base::fail(domain_detail::no_counterpart("order status", status));
}

inline base::Outcome<TimeInForce> from_domain(zv_core::TimeInForce time_in_force) {
    using T = zv_core::TimeInForce;
    switch (time_in_force) {
        case T::GTC: return TimeInForce::GTC;
        case T::IOC: return TimeInForce::IOC;
        case T::FOK: return TimeInForce::FOK;
        case T::PostOnly: return TimeInForce::PostOnly;
        case T::UNKNOWN: break;
    }
    return base::fail(domain_detail::no_counterpart("time in force", time_in_force));
}

inline Symbol from_domain(const zv_core::CurrencyPair& pair) { return Symbol{pair.base, pair.quote}; }

inline PositionSide from_domain(zv_core::PositionSide side) { return static_cast<PositionSide>(side); }
inline PositionMargin from_domain(zv_core::PositionMargin margin) { return static_cast<PositionMargin>(margin); }

inline UtcTime from_domain(const base::time::UtcDateTime& time) {
    return UtcTime::from_unix_nanos(base::time::to_unix_nanos(time));
}

/// The exchange's own answer (`orig`) is dropped.
template <class Orig>
base::Outcome<OrderResponse> from_domain(const zv_core::OrderResponse<Orig>& response) {
    return OrderResponse{KV_TRY(from_domain(response.exchange)), response.exchange_order_id.value,
                         response.client_order_id.value};
}

/// Writes every field of `out` from `update`, whose texts move into it (a record handed out
/// again takes the new update in place).
inline base::Outcome<base::Unit> assign(OrderUpdate& out, zv_core::UnifiedOrderUpdate&& update) {
    out.symbol.base = std::move(update.symbol.base);
    out.symbol.quote = std::move(update.symbol.quote);
    out.order_type = KV_TRY(from_domain(update.order_type));
    out.side = from_domain(update.side);
    out.time_in_force = KV_TRY(from_domain(update.time_in_force));
    out.exchange_order_id = std::move(update.exchange_order_id);
    out.order_time = from_domain(update.order_time);
    out.updated_time = from_domain(update.updated_time);
    out.size = update.size;
    out.filled_size = update.filled_size;
    out.remain_size = update.remain_size;
    out.price = update.price;
    out.client_order_id = std::move(update.client_order_id);
    out.status = KV_TRY(from_domain(update.status));
    out.exchange = KV_TRY(from_domain(update.exchange));
    out.is_reduce_only = update.is_reduce_only;
    out.is_hedge_mode = update.is_hedge_mode;
    out.fill_order_id = std::move(update.fill_order_id);
    return base::Unit{};
}

/// Taken by value: its texts move into the record.
inline base::Outcome<OrderUpdate> from_domain(zv_core::UnifiedOrderUpdate update) {
    OrderUpdate out;
    KV_TRY(assign(out, std::move(update)));
    return out;
}

/// The position's time stamp is not carried.
inline base::Outcome<ExchangePosition> from_domain(const zv_core::UnifiedPosition& position) {
    ExchangePosition out;
    out.symbol = from_domain(position.symbol);
    out.quantity = position.quantity;
    out.value = position.value;
    out.entry_price = position.entry_price;
    out.cumulative_realized_pnl = position.cumulative_realized_pnl;
    out.unrealized_pnl = position.unrealized_pnl;
    out.liquidation_price = position.liquidation_price;
    out.position_side = from_domain(position.position_side);
    if (position.margin) out.margin = from_domain(*position.margin);
    out.initial_margin = position.initial_margin;
    out.leverage = position.leverage;
    out.exchange = KV_TRY(from_domain(position.exchange));
    return out;
}

inline base::Outcome<Balance> from_domain(const zv_core::UnifiedBalance& balance) {
    return Balance{KV_TRY(from_domain(balance.exchange)), balance.coin, balance.wallet_balance,
                   balance.available_balance, balance.initial_margin, balance.margin_balance,
                   balance.maintenance_margin};
}

namespace detail {
/// The fields an open order and a unified order share.
template <class UnifiedOrderLike>
base::Outcome<Order> order_fields(const UnifiedOrderLike& order) {
    Order out;
    out.exchange_order_id = order.exchange_order_id.value;
    out.client_order_id = order.client_order_id.value;
    out.symbol = order.symbol;
    if (order.time_in_force) out.time_in_force = KV_TRY(from_domain(*order.time_in_force));
    if (order.side) out.side = from_domain(*order.side);
    if (order.order_type) out.order_type = KV_TRY(from_domain(*order.order_type));
    out.exchange = KV_TRY(from_domain(order.exchange));
    out.is_reduce_only = order.is_reduce_only;
    return out;
}
}  // namespace detail

/// The exchange's own record (`orig`) is dropped. A price or quantity the exchange did not
/// report becomes not-a-number (written as null in the text form).
template <class Orig>
base::Outcome<Order> from_domain(const zv_core::UnifiedOrder<Orig>& order) {
    constexpr double absent = std::numeric_limits<double>::quiet_NaN();
    Order out = KV_TRY(detail::order_fields(order));
    out.price = order.price.value_or(absent);
    out.quantity = order.quantity.value_or(absent);
    return out;
}

/// An open order as the exchange trader lists it.
inline base::Outcome<Order> from_domain(const zv_core::UnifiedGetOrder& order) {
    Order out = KV_TRY(detail::order_fields(order));
    out.price = order.price;
    out.quantity = order.quantity;
    return out;
}

// ---- records of the trader and the strategy layer ------------------------------------

inline ActiveOrder from_domain(const korvane::trader::ActiveOrder& order) {
    const auto& params = order.params;
    return ActiveOrder{
        ActiveOrderParams{params.quantity, params.take_profit, params.stop_loss, from_domain(params.side)},
        order.client_order_id};
}

inline PositionData from_domain(const korvane::trader::PositionData& side) {
    return PositionData{side.quantity, side.avg_price};
}

inline Position from_domain(const korvane::trader::Position& position) {
    return Position{from_domain(position.symbol), from_domain(position.long_), from_domain(position.short_)};
}

/// The trade type is not carried.
inline OpenedTrade from_domain(const korvane::trader::Trade& trade) {
    return OpenedTrade{trade.quantity, from_domain(trade.side), trade.entry_price, trade.entry_time};
}

/// Keyed by base immediately followed by quote. Two symbols giving the same key (BT/CUSDT
/// and BTC/USDT) keep the trades of the later one in the run's symbol order.
inline Performance from_domain(const korvane::trader::Performance& performance) {
    Performance out;
    for (const auto& [pair, trades] : performance.trades) {
        std::vector<OpenedTrade> converted;
        converted.reserve(trades.size());
        for (const auto& trade : trades) converted.push_back(from_domain(trade));
        out.trades.insert_or_assign(pair.base + pair.quote, std::move(converted));
    }
    return out;
}

inline FloatWithTime from_domain(const korvane::strategy::ValueWithTime& value) {
    return FloatWithTime{value.value, from_domain(value.timestamp)};
}

inline zv_core::CurrencyPair to_domain(const Symbol& symbol) {
    return zv_core::CurrencyPair(symbol.base, symbol.quote);
}

inline korvane::strategy::StopParams to_domain(const StopParams& stop) {
    return korvane::strategy::StopParams{stop.trigger_price, to_domain(stop.trigger_direction)};
}

inline korvane::strategy::OrderParams to_domain(const OrderParams& params) {
    korvane::strategy::OrderParams out;
    out.side = to_domain(params.side);
    out.quantity = params.quantity;
    out.limit = params.limit;
    if (params.stop) out.stop = to_domain(*params.stop);
    out.reduce = params.reduce;
    out.symbol = to_domain(params.symbol);
    out.exchange = to_domain(params.exchange);
    out.is_hedge_mode = params.is_hedge_mode;
    out.market_price = params.market_price;
    return out;
}

// ---- lists ----------------------------------------------------------------------------

namespace domain_detail {
template <class T>
inline constexpr bool is_outcome = false;
template <class T>
inline constexpr bool is_outcome<base::Outcome<T>> = true;
}  // namespace domain_detail

/// Converts every record of a list, in order. Where a record's conversion can fail, the
/// first failure fails the whole list.
template <class T>
auto from_domain_list(const std::vector<T>& items) {
    using Converted = decltype(from_domain(std::declval<const T&>()));
    if constexpr (domain_detail::is_outcome<Converted>) {
        using Model = typename Converted::value_type;
        std::vector<Model> out;
        out.reserve(items.size());
        for (const auto& item : items) {
            auto converted = from_domain(item);
            if (!converted) return base::Outcome<std::vector<Model>>(base::fail(std::move(converted).error()));
            out.push_back(std::move(*converted));
        }
        return base::Outcome<std::vector<Model>>(std::move(out));
    } else {
        std::vector<Converted> out;
        out.reserve(items.size());
        for (const auto& item : items) out.push_back(from_domain(item));
        return out;
    }
}

// ---- run configuration ----------------------------------------------------------------

namespace domain_detail {
inline base::Outcome<base::time::UtcDateTime> runtime_time(const UtcTime& time, const char* field) {
    if (auto nanos = time.unix_nanos()) return base::time::from_unix_nanos(*nanos);
    return base::fail(base::Error(fmt::format("`{}` is out of the supported time range", field)));
}
}  // namespace domain_detail

/// The runtime's configuration for the record's mode. An error names the first missing
/// field the mode needs; a backtest without initial capital stops.
inline base::Outcome<korvane::runtime::RuntimeModeConfig> from_runtime_config(RuntimeConfig config) {
    using korvane::runtime::RuntimeModeConfig;
    switch (config.mode) {
        case RuntimeMode::Backtest: {
            if (!config.start_time)
                return base::fail(base::Error("`start_time` is required when `mode` is RuntimeMode.Backtest"));
            if (!config.end_time)
                return base::fail(base::Error("`end_time` is required when `mode` is RuntimeMode.Backtest"));
            if (!config.initial_capital) base::stop("Initial capital must be given in backtests");
            if (!config.data_count)
                return base::fail(base::Error("`data_count` is required when `mode` is RuntimeMode.Backtest"));
            const auto start = KV_TRY(domain_detail::runtime_time(*config.start_time, "start_time"));
            const auto end = KV_TRY(domain_detail::runtime_time(*config.end_time, "end_time"));
            return RuntimeModeConfig::backtest(korvane::runtime::BacktestStrategyParams{
                std::move(config.datasource_topics), std::move(config.candle_topics), start, end,
                *config.initial_capital, *config.data_count, config.active_order_interval,
                std::move(config.api_key), std::move(config.api_secret), std::move(config.permutation_id)});
        }
        case RuntimeMode::Paper:
        case RuntimeMode::Live:
        case RuntimeMode::LiveTestnet: {
            if (!config.data_count)
                return base::fail(base::Error(std::string("`data_count` is required when `mode` is RuntimeMode.") +
                                              (config.mode == RuntimeMode::Paper  ? "Paper"
                                               : config.mode == RuntimeMode::Live ? "Live"
                                                                                  : "LiveTestnet")));
            const auto mode = config.mode == RuntimeMode::Paper  ? RuntimeModeConfig::Mode::Paper
                              : config.mode == RuntimeMode::Live ? RuntimeModeConfig::Mode::Live
                                                                 : RuntimeModeConfig::Mode::LiveTestnet;
            return RuntimeModeConfig::live(
                mode, korvane::runtime::LiveStrategyParams{
                          std::move(config.datasource_topics), std::move(config.candle_topics), *config.data_count,
                          config.active_order_interval, std::move(config.exchange_keys), std::move(config.api_key),
                          std::move(config.api_secret)});
        }
    }
    base::stop("unknown run mode");
}

}  // namespace korvane::bindings::python::models
