#include "korvane/trader/simulated/local_trader.hpp"

#include <cmath>
#include <limits>

#include <boost/uuid/random_generator.hpp>

#include "base/async/select.hpp"
#include "base/async/time.hpp"
#include "base/log.hpp"
#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "base/uuid.hpp"
#include "korvane/trader/common.hpp"
#include "korvane/trader/decimal_math.hpp"
#include "zv_core/utils/precision.hpp"

namespace korvane::trader {

namespace {

constexpr const char* kTarget = "korvane::trader::local_trader";
constexpr const char* kCommonTarget = "korvane::trader::common";  // update_market_data's records
using zv_core::CurrencyPair;
using zv_core::Exchange;
using TypeKind = zv_core::OrderType::Kind;

// One step of the price grid at `precision` decimal places (at most 9, as truncation allows).
double tick_of(std::uint32_t precision) {
    static constexpr double kTicks[] = {1, 0.1, 0.01, 0.001, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9};
    return kTicks[std::min<std::uint32_t>(precision, 9)];
}

// `price` on the grid of `precision` decimal places: cut down to the tick, or rounded `up`.
base::Outcome<double> on_tick(double price, std::uint32_t precision, bool up) {
    auto down = zv_core::utils::truncate_to_precision(price, precision);
    if (down && up && *down < price) *down = detail::decimal_add(*down, tick_of(precision));
    return down;
}
namespace broadcast = base::async::broadcast;

base::Error unknown_symbol(const CurrencyPair& symbol) {
    return base::Error(fmt::format("Unknown symbol {}: it is not among the backtest's candle topics", symbol.to_string()));
}

// An optional extra parameter read as a finite number.
base::Outcome<std::optional<double>> extra_number(const zv_core::ExtraParams& extra, const std::string& key) {
    if (extra.empty()) return std::optional<double>{};
    auto found = extra.find(key);
    if (found == extra.end()) return std::optional<double>{};
    auto value = base::text::parse_f64(found->second);
    if (!value) return base::fail(base::Error(std::string(value.error().message())));
    if (!std::isfinite(*value))
        return base::fail(base::Error(fmt::format("\"{}\" must be a finite number, got {}", key, found->second)));
    return std::optional<double>(*value);
}

base::async::Task<void> run_active_order_timer(base::async::Duration period, SharedActiveOrders orders,
                                               broadcast::Sender<std::vector<ActiveOrder>> tx) {
    auto ticker = base::async::interval(period);
    for (;;) {
        co_await ticker.tick();
        if (!tx.send(orders->snapshot())) co_return;  // nobody listens any more
    }
}

// Copies the trader's order updates or trades to one subscriber until the stop is raised.
template <class T>
base::async::Task<void> forward_records(broadcast::Receiver<T> source, base::async::StopReceiver stop,
                                        broadcast::Sender<T> sink, const char* dropped, const char* forward_failed) {
    for (;;) {
        auto next = co_await base::async::select(stop, source);
        if (next.index() == 0) co_return;
        auto record = std::get<1>(std::move(next));
        if (!record) {
            KV_WARN(kTarget, "{}", dropped);
            co_return;
        }
        if (auto sent = sink.send(std::move(*record)); !sent) {
            KV_ERROR(kTarget, fmt::runtime(forward_failed), sent.error().to_string());
            co_return;
        }
    }
}

template <class T>
broadcast::Receiver<T> subscribe_through(broadcast::Receiver<T> source, base::async::StopReceiver stop,
                                         auto forwarder) {
    auto [tx, rx] = broadcast::channel<T>(LocalTrader::kChannelCapacity);
    base::async::spawn(forwarder(std::move(source), std::move(stop), std::move(tx)));
    return std::move(rx);
}

}  // namespace

base::async::Task<void> detail::forward_snapshots(broadcast::Receiver<std::vector<ActiveOrder>> source,
                                          base::async::StopReceiver stop,
                                          broadcast::Sender<std::vector<ActiveOrder>> sink) {
    for (;;) {
        auto next = co_await base::async::select(stop, source);
        if (next.index() == 0) co_return;
        auto snapshot = std::get<1>(std::move(next));
        if (!snapshot) {
            if (snapshot.error().is_closed()) {  // the trader's normal end
                KV_DEBUG(kTarget, "Failed to receive active order intervals from ExchangeTrader: {}",
                         snapshot.error().to_string());
                co_return;
            }
            KV_ERROR(kTarget, "Failed to receive active order intervals from ExchangeTrader: {}",
                     snapshot.error().to_string());
            continue;
        }
        if (auto sent = sink.send(std::move(*snapshot)); !sent)
            KV_DEBUG(kTarget, "Failed to forward market updates to client's closed treade channel: {}",
                     sent.error().to_string());
    }
}

LocalTrader::LocalTrader(UpdateChannel updates, TradeChannel trades)
    : order_update_tx_(std::move(updates.first)),
      // Kept only to subscribe readers and keep the channels open: they hold no value back.
      order_update_rx_(std::move(updates.second).idle()),
      trade_tx_(std::move(trades.first)),
      trade_rx_(std::move(trades.second).idle()) {}

base::async::Task<base::Outcome<std::unique_ptr<LocalTrader>>> LocalTrader::create(
    runtime::BacktestStrategyParams config, SymbolInfoSource& source) {
    std::unique_ptr<LocalTrader> trader(new LocalTrader(broadcast::channel<zv_core::UnifiedOrderUpdate>(kChannelCapacity),
                                                        broadcast::channel<Trade>(kChannelCapacity)));
    using Minutes = std::chrono::duration<std::uint64_t, std::ratio<60>>;
    const auto max_minutes = std::uint64_t(std::chrono::duration_cast<Minutes>(base::async::Duration::max()).count());
    if (config.active_order_interval == 0 || config.active_order_interval > max_minutes)
        co_return base::fail(base::Error(fmt::format(
            "active_order_interval must be a whole number of minutes from 1 to {}, got {}", max_minutes,
            config.active_order_interval)));

    TraderState& state = trader->state_;
    state.bot_id = boost::uuids::random_generator()();

    auto topic_symbols = candle_topic_pairs(config.candle_topics);
    if (!topic_symbols) co_return base::fail(std::move(topic_symbols).error());
    state.initial_capital = config.initial_capital;
    state.available_balances.push_back(BalanceRecord{config.initial_capital, config.start_date});

    for (const auto& symbol : *topic_symbols) {
        if (std::find(state.symbols.begin(), state.symbols.end(), symbol) == state.symbols.end())
            state.symbols.push_back(symbol);
        state.market.try_emplace(symbol, MarketData{std::nullopt, 0.0, 0.0, config.start_date, {}});
        auto infos = co_await source.get_symbol_info(symbol);
        if (!infos) co_return base::fail(std::move(infos).error());
        auto info = infos->find(symbol.to_exchange_symbol(Exchange::BybitLinear));
        if (info == infos->end())
            co_return base::fail(base::Error(fmt::format("Failed to find symbol info for '{}'", symbol.to_string())));
        state.trades.try_emplace(symbol);
        state.symbol_info.try_emplace(symbol, info->second);
        trader->order_pools_.try_emplace(symbol);
        trader->stop_orders_.try_emplace(symbol);
        trader->performance_.trades.try_emplace(symbol);
    }

    auto [snapshot_tx, snapshot_rx] = broadcast::channel<std::vector<ActiveOrder>>(kChannelCapacity);
    trader->active_order_interval_rx_.emplace(std::move(snapshot_rx));
    base::async::spawn(run_active_order_timer(Minutes(config.active_order_interval), state.active_orders,
                                              std::move(snapshot_tx)));
    co_return std::move(trader);
}

base::Outcome<base::Unit> LocalTrader::check_symbol(const CurrencyPair& symbol) const {
    if (find_symbol(order_pools_, symbol) == order_pools_.end()) return base::fail(unknown_symbol(symbol));
    return base::Unit{};
}

LocalTrader::SymbolBooks* LocalTrader::books_of(const CurrencyPair& symbol) {
    if (last_books_.symbol && same_pair(*last_books_.symbol, symbol)) return &last_books_;
    auto pool = find_symbol(order_pools_, symbol);
    if (pool == order_pools_.end()) return nullptr;
    auto market = find_symbol(state_.market, symbol);
    auto stops = find_symbol(stop_orders_, symbol);
    auto info = find_symbol(state_.symbol_info, symbol);
    auto history = find_symbol(state_.trades, symbol);
    if (market == state_.market.end() || stops == stop_orders_.end() || info == state_.symbol_info.end() ||
        history == state_.trades.end())
        return nullptr;
    last_books_ =
        SymbolBooks{&pool->first, &market->second, &pool->second, &stops->second, &info->second, &history->second};
    return &last_books_;
}

LocalTraderState LocalTrader::local_state() {
    return LocalTraderState{order_pools_, stop_orders_, state_, performance_, associated_orders_};
}

LocalTrader::SymbolBooks* LocalTrader::quiet_books(const CurrencyPair& symbol) {
    SymbolBooks* books = books_of(symbol);
    if (books && books->pool->empty() && books->stops->empty() && !base::log::enabled(base::log::Level::Debug, kTarget) &&
        !base::log::enabled(base::log::Level::Debug, kCommonTarget))
        return books;
    return nullptr;
}

base::Outcome<base::Unit> LocalTrader::update_now(Exchange exchange, const CandleUpdate& candle,
                                                  const CurrencyPair& symbol, const CandleNumbers* known) {
    // Nothing resting: the pass would only read the new market data, so only that is done.
    if (SymbolBooks* books = quiet_books(symbol)) {
        if (auto updated = books->market->update_from(candle, known); !updated)
            return base::fail(base::Error("failed to update: " + updated.error().message()));
        return base::Unit{};
    }
    return update_and_match(exchange, candle, symbol);
}

base::Outcome<base::Unit> LocalTrader::update_and_match(Exchange exchange, const CandleUpdate& candle,
                                                        const CurrencyPair& symbol) {
    SymbolBooks* books = books_of(symbol);
    if (books && !base::log::enabled(base::log::Level::Debug, kCommonTarget)) {
        // update_market_data without looking the symbol up again (its record is only logged)
        if (auto updated = books->market->update_from(candle); !updated)
            return base::fail(base::Error("failed to update: " + updated.error().message()));
    } else {
        if (auto updated = update_market_data(*this, exchange, candle, symbol); !updated) return updated;
        if (auto known = check_symbol(symbol); !known) return known;
        books = books_of(symbol);
    }
    return handle_order_execution(local_state(), order_update_tx_, trade_tx_, symbol, exchange,
                                  books ? books->held() : HeldBooks{});
}

base::Outcome<base::Unit> LocalTrader::update_taking(Exchange exchange, CandleUpdate& candle, const CurrencyPair& symbol,
                                                     const CandleNumbers* known) {
    if (SymbolBooks* books = quiet_books(symbol)) {
        if (auto updated = books->market->update_taking(candle, known); !updated)
            return base::fail(base::Error("failed to update: " + updated.error().message()));
        return base::Unit{};
    }
    return update_now(exchange, candle, symbol, known);
}

base::Outcome<TraderOrderResponse> LocalTrader::place_order_now(zv_core::OrderRequest request) {
    return place(std::move(request), ExitRegistration::None);
}

base::Outcome<TraderOrderResponse> LocalTrader::place_exit_now(zv_core::OrderRequest request, const std::string& entry_id,
                                                               BracketExit exit) {
    const CurrencyPair symbol = request.currency_pair;
    if (auto known = check_symbol(symbol); !known) return base::fail(std::move(known).error());
    auto& pool = order_pools_.at(symbol);
    // A resting entry holds its exits back until it fills; one that filled already (at once, as
    // a market or marketable order) left the pool, and its exits are active from the next candle.
    auto entry = pool.find(entry_id);
    const bool entry_rests = entry != pool.end() && !entry->second.is_filled();
    if (entry_rests) pool.modify(entry, [](OrderPoolState& live) { live.bracket_entry = true; });
    auto placed = place(std::move(request), entry_rests ? ExitRegistration::AwaitingEntry : ExitRegistration::Active);
    if (!placed) return placed;
    const std::string& exit_id = placed->client_order_id.value;

    associated_orders_.set_exit(entry_id, exit == BracketExit::TakeProfit, exit_id);

    // An entry that filled at once without leaving a position on its side (it closed an opposite
    // one) leaves its exits nothing to exit: they go, as they would had it rested first.
    if (!entry_rests) {
        const auto found = pool.find(exit_id);
        const auto net = state_.net_position(symbol, state_.trades.at(symbol));
        if (found != pool.end() && !found->second.is_filled() &&
            !(net && net->quantity > 0.0 && net->side != found->second.associated_order_param.side))
            cancel_with_exits(state_, pool, stop_orders_.at(symbol), associated_orders_, found, order_update_tx_,
                              Exchange::BybitLinear);
    }
    return placed;
}

base::Outcome<LocalTrader::CheckedPrices> LocalTrader::check_in_place(zv_core::OrderRequest& request,
                                                                       ExitRegistration exit) {
    const CurrencyPair& symbol = request.currency_pair;  // the request's other fields change below; this does not
    SymbolBooks* books = books_of(symbol);
    if (!books) {
        if (auto known = check_symbol(symbol); !known) return base::fail(std::move(known).error());
    }
    const MarketData& market = books ? *books->market : state_.market.at(symbol);
    if (market.last_price == 0.0)
        return base::fail(base::Error("No last price available, maybe `place_order` was called before `update`?"));

    if (!std::isfinite(request.quantity))
        return base::fail(base::Error(fmt::format("Order quantity must be a finite number, got {}", request.quantity)));
    if (!std::isfinite(request.price))
        return base::fail(base::Error(fmt::format("Order price must be a finite number, got {}", request.price)));
    const auto& info = books ? *books->info : state_.symbol_info.at(symbol);
    auto quantity = zv_core::utils::truncate_to_precision(request.quantity, info.quantity_precision);
    if (!quantity) return base::fail(std::move(quantity).error());
    // A limit price goes onto the tick on the side the order asked for: a buy never pays more,
    // a sell never takes less.
    const auto kind = request.order_type.kind();
    const bool limit_priced = kind == TypeKind::Limit || kind == TypeKind::StopLimit;
    const bool buy = request.side == zv_core::OrderSide::Buy;
    auto price = on_tick(request.price, info.price_precision, limit_priced && !buy);
    if (!price) return base::fail(std::move(price).error());
    if (limit_priced && !(*price > 0.0))
        return base::fail(base::Error(fmt::format("Limit price must be above zero, got {}",
                                                  base::text::format_f64(request.price))));
    if (!(*quantity > 0.0))
        return base::fail(base::Error(fmt::format(
            "Order quantity must be above zero at the symbol's {} decimal places, got {}", info.quantity_precision,
            request.quantity)));
    // As the exchange refuses it (the symbol's rules give no maximum when they give 0).
    if (info.max_qty > 0.0 && *quantity > info.max_qty)
        return base::fail(base::Error(fmt::format("Order quantity {} is above the maximum order quantity {} of {}",
                                                  base::text::format_f64(*quantity),
                                                  base::text::format_f64(info.max_qty), symbol.to_string())));
    request.quantity = *quantity;
    request.price = *price;

    if (!request.extra_params) return base::fail(base::Error("`extra_params` must be provided to place_order call"));
    static const std::string kMarketPrice = "market_price", kStopPrice = "stop_price";
    auto market_price = extra_number(*request.extra_params, kMarketPrice);
    if (!market_price) return base::fail(std::move(market_price).error());
    auto stop_price = extra_number(*request.extra_params, kStopPrice);
    if (!stop_price) return base::fail(std::move(stop_price).error());
    // A stop keeps the direction it was asked for; a bracket's stop loss, and a stop without a
    // direction, falls or rises by its side (a buy stop rises to its trigger, a sell stop falls).
    std::optional<zv_core::Direction> direction;
    if (*stop_price && exit == ExitRegistration::None && (kind == TypeKind::StopMarket || kind == TypeKind::StopLimit))
        direction = request.order_type.trigger_direction();
    if (*stop_price) {
        // A trigger goes onto the tick on the side that never fires the stop early: up for a
        // stop the price rises to, down for one it falls to.
        const bool rises = direction ? *direction == zv_core::Direction::Up : buy;
        auto trigger = on_tick(**stop_price, info.price_precision, rises);
        if (!trigger) return base::fail(std::move(trigger).error());
        if (!(*trigger > 0.0))
            return base::fail(base::Error(
                fmt::format("Stop price must be above zero, got {}", base::text::format_f64(**stop_price))));
        // As the exchange refuses a stop its market has already passed the way it was to cross.
        if (direction && (rises ? !(*trigger > market.last_price) : !(*trigger < market.last_price)))
            return base::fail(base::Error(fmt::format(
                "A {} stop order of {} {} to {} would trigger at once: the last price {} is at or {} its trigger",
                zv_core::as_str(request.side), symbol.to_string(), rises ? "rising" : "falling",
                base::text::format_f64(*trigger), base::text::format_f64(market.last_price),
                rises ? "above" : "below")));
        **stop_price = *trigger;
        const auto asked_direction = request.order_type.trigger_direction();
        if (kind == TypeKind::StopMarket) request.order_type = zv_core::OrderType::stop_market(asked_direction, *trigger);
        if (kind == TypeKind::StopLimit) request.order_type = zv_core::OrderType::stop_limit(asked_direction, *trigger);
    }
    if (*market_price && !(**market_price > 0.0))
        return base::fail(base::Error(
            fmt::format("Market price must be above zero, got {}", base::text::format_f64(**market_price))));
    if (request.client_order_id && (books ? *books->pool : order_pools_.at(symbol)).contains(request.client_order_id->value))
        return base::fail(base::Error(fmt::format("An order with client order id {} is already in the order pool",
                                                  request.client_order_id->value)));

    // A reduce-only order with nothing to reduce is refused, as an exchange refuses it; a
    // bracket's exit is placed for the position its entry opens.
    if (request.reduce_only && exit == ExitRegistration::None) {
        const auto net = state_.net_position(symbol, books ? *books->history : state_.trades.at(symbol));
        if (!net || !(net->quantity > 0.0) || net->side == request.side)
            return base::fail(base::Error(fmt::format(
                "A reduce-only {} order of {} has no position to reduce: {}", zv_core::as_str(request.side),
                symbol.to_string(),
                net && net->quantity > 0.0 ? fmt::format("the open position is {} {}", zv_core::as_str(net->side),
                                                         base::text::format_f64(net->quantity))
                                           : std::string("the position is flat"))));
    }

    double order_price = 0.0;
    switch (request.order_type.kind()) {
        case TypeKind::Limit:
        case TypeKind::StopLimit:
            order_price = request.price;
            break;
        case TypeKind::Market:
        case TypeKind::StopMarket: {
            auto truncated = zv_core::utils::truncate_to_precision(market_price->value_or(market.last_price),
                                                                  info.price_precision);
            if (!truncated) return base::fail(std::move(truncated).error());
            order_price = *truncated;
            if (!(order_price > 0.0))
                return base::fail(base::Error(
                    fmt::format("Market price must be above zero, got {}", base::text::format_f64(order_price))));
            break;
        }
        default:
            base::stop("internal error: entered unreachable code");
    }
    return CheckedPrices{order_price, *stop_price, direction};
}

base::Outcome<TraderOrderResponse> LocalTrader::place(zv_core::OrderRequest request, ExitRegistration exit) {
    auto checked = check_in_place(request, exit);
    if (!checked) return base::fail(std::move(checked).error());
    const CurrencyPair& symbol = request.currency_pair;
    SymbolBooks* books = books_of(symbol);
    const MarketData& market = books ? *books->market : state_.market.at(symbol);
    const double order_price = checked->order_price;
    const std::optional<double>& stop_price = checked->stop_price;

    std::string exchange_order_id = base::uuid::new_v4();
    if (!request.client_order_id)
        request.client_order_id = zv_core::generate_client_order_id(state_.bot_id, Exchange::BybitLinear);
    const std::string& client_order_id = request.client_order_id->value;

    if (stop_price) {
        auto& book = books ? *books->stops : stop_orders_.at(symbol);
        book.add(StopOrderKey{order_price, *stop_price}, StopOrder{client_order_id, request, checked->direction});
    }

    // The symbol is known to be traded: the update goes to its pool without another check. The
    // ids stay the response's: the update holds copies in reused room.
    ReusedOrderUpdate reused;
    const auto& created = reused.set(
        zv_core::UnifiedOrderUpdate{
            .symbol = {},
            .order_type = request.order_type,
            .side = request.side,
            .time_in_force = request.time_in_force,
            .exchange_order_id = {},
            .order_time = market.current_time,
            .updated_time = market.current_time,
            .size = request.quantity,
            .filled_size = 0.0,
            .remain_size = request.quantity,
            .price = order_price,
            .client_order_id = {},
            .status = zv_core::OrderStatus::Created,
            .exchange = Exchange::BybitLinear,
            .is_reduce_only = request.reduce_only,
            .is_hedge_mode = request.hedge_mode,
            .fill_order_id = {},
        },
        symbol, exchange_order_id, client_order_id);
    auto processed = trader::process_kept_update(local_state(), order_update_tx_, trade_tx_, created,
                                                 books ? books->held() : HeldBooks{}, exit);
    if (!processed && !stop_price) return base::fail(std::move(processed).error());

    return TraderOrderResponse{Exchange::BybitLinear, zv_core::ExchangeOrderId(std::move(exchange_order_id)),
                               std::move(*request.client_order_id), {}};
}

base::Outcome<TraderOrderResponse> LocalTrader::cancel_order_now(const zv_core::CancelOrderRequest& request) {
    const std::string id = zv_core::order_id_string(request.order_id);
    KV_DEBUG(kTarget, "[ORDER_POOL] {}", base::text::debug(order_pools_));
    if (!request.currency_pair) base::stop("compulsory");
    if (auto known = check_symbol(*request.currency_pair); !known) return base::fail(std::move(known).error());
    auto& pool = order_pools_.at(*request.currency_pair);
    auto entry = pool.find(id);
    const zv_core::ClientOrderId client_order_id(id);
    if (entry == pool.end())
        return base::fail(base::Error(fmt::format("Failed to find order with {} in the order pool", client_order_id.debug())));
    if (entry->second.is_filled())
        return base::fail(base::Error(fmt::format("Order with {} has already been filled", client_order_id.debug())));
    // A bracket's exits go with its entry.
    cancel_with_exits(state_, pool, stop_orders_.at(*request.currency_pair), associated_orders_, entry,
                      order_update_tx_, Exchange::BybitLinear);
    return TraderOrderResponse{Exchange::BybitLinear, zv_core::ExchangeOrderId("BACKTESTING"), client_order_id, {}};
}

base::Outcome<base::Unit> LocalTrader::process_order_pool_now(zv_core::UnifiedOrderUpdate update) {
    if (auto known = check_symbol(update.symbol); !known) return known;
    const SymbolBooks* books = books_of(update.symbol);
    const HeldBooks held = books ? books->held() : HeldBooks{};
    return trader::process_order_pool(local_state(), order_update_tx_, trade_tx_, std::move(update), held);
}

base::async::Task<base::Outcome<base::Unit>> LocalTrader::update(Exchange exchange, CandleUpdate candle, CurrencyPair symbol) {
    co_return update_now(exchange, candle, symbol);
}

base::async::Task<OrderResult> LocalTrader::place_order(Exchange, zv_core::OrderRequest request) {
    co_return order_result(place_order_now(std::move(request)));
}

base::async::Task<OrderResult> LocalTrader::cancel_order(Exchange, zv_core::CancelOrderRequest request) {
    co_return order_result(cancel_order_now(request));
}

base::async::Task<base::Outcome<base::Unit>> LocalTrader::process_order_pool(zv_core::UnifiedOrderUpdate update) {
    co_return process_order_pool_now(std::move(update));
}

base::async::Task<base::Outcome<Stream<zv_core::UnifiedOrderUpdate>>> LocalTrader::subscribe_order_update(
    base::async::StopReceiver stop) {
    co_return subscribe_through(order_update_rx_.resubscribe(), std::move(stop), [](auto source, auto stop, auto sink) {
        return forward_records<zv_core::UnifiedOrderUpdate>(
            std::move(source), std::move(stop), std::move(sink), "Order update channel has been dropped",
            "Failed to forward order update to client's order update channel: {}");
    });
}

base::async::Task<base::Outcome<Stream<Trade>>> LocalTrader::subscribe_trade(base::async::StopReceiver stop) {
    co_return subscribe_through(trade_rx_.resubscribe(), std::move(stop), [](auto source, auto stop, auto sink) {
        return forward_records<Trade>(std::move(source), std::move(stop), std::move(sink), "Trades channel has been dropped",
                                      "Failed to forward trade to client's  trade channel: {}");
    });
}

base::async::Task<base::Outcome<Stream<std::vector<ActiveOrder>>>> LocalTrader::subscribe_active_order_interval(
    base::async::StopReceiver stop) {
    co_return subscribe_through(active_order_interval_rx_->resubscribe(), std::move(stop),
                                [](auto source, auto stop, auto sink) {
                                    return detail::forward_snapshots(std::move(source), std::move(stop), std::move(sink));
                                });
}

base::async::Task<base::Outcome<double>> LocalTrader::get_current_available_balance(Exchange, CurrencyPair) {
    co_return available_balance_now();
}

base::Outcome<double> LocalTrader::available_balance_now() {
    return state_.current_balance("Get current available balance must be called after `init`");
}

base::Outcome<Position> LocalTrader::position_now(const CurrencyPair& symbol) const {
    return position_from_trades(state_, symbol);
}

base::async::Task<base::Outcome<std::vector<Position>>> LocalTrader::all_position(Exchange) {
    co_return positions_from_trades(state_);
}

base::async::Task<base::Outcome<Position>> LocalTrader::position(Exchange, CurrencyPair symbol) {
    co_return position_now(symbol);
}

std::string LocalTrader::debug() const {
    return base::text::DebugStruct("LocalTrader")
        .field_text("order_update_tx", "Sender { .. }")
        .field_text("order_update_rx", "Receiver { .. }")
        .field_text("trade_tx", "Sender { .. }")
        .field_text("trade_rx", "Receiver { .. }")
        .field_text("active_order_interval_rx", "Receiver { .. }")
        .field("state", state_)
        .field("stop_orders", stop_orders_)
        .field("order_pools", order_pools_)
        .field("performance", performance_)
        .field("associated_orders", associated_orders_)
        .finish();
}

}  // namespace korvane::trader
