// The execution pass over one symbol: stop orders first, then matching of resting orders
// against the market snapshot, close settlement, and the removal of filled entries.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "base/log.hpp"
#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "korvane/trader/common.hpp"
#include "korvane/trader/decimal_math.hpp"
#include "korvane/trader/execution_steps.hpp"
#include "korvane/trader/order_pool.hpp"

namespace korvane::trader {

namespace {

constexpr const char* kTarget = "korvane::trader::local_trader";
constexpr const char* kPoolMissing = "[Runtime: OrderExecution] Failed to retrieve order pool due to unrecognized symbol";
constexpr const char* kBookMissing = "[Runtime: OrderExecution] Failed to retrieve stop orders due to unrecognized symbol";
constexpr const char* kMarketMissing = "[Runtime: OrderExecution] Failed to retrieve market data due to unrecognized symbol";
constexpr const char* kTradesMissing = "[Runtime: OrdeExecution] Failed to retrieve trades due to unrecognized symbol";

using Kind = OrderPoolState::Kind;
using TypeKind = zv_core::OrderType::Kind;
using detail::CandleRange;
using detail::candle_price;
using detail::to_decimal;
using zv_core::OrderSide;

template <class Map>
auto& lookup(Map& map, const zv_core::CurrencyPair& symbol, const char* missing) {
    auto found = find_symbol(map, symbol);
    if (found == map.end()) base::stop(missing);
    return found->second;
}

// Whether the stop key (entry, trigger) is reached by the market data.
base::Outcome<bool> key_fires(const StopOrderKey& key, const MarketData& market) {
    const double trigger = key.trigger_price;
    if (market.candle) {
        auto low = candle_price(*market.candle, "low");
        if (!low) return base::fail(std::move(low).error());
        if (!(trigger >= *low)) return false;
        auto high = candle_price(*market.candle, "high");
        if (!high) return base::fail(std::move(high).error());
        return *high >= trigger;
    }
    // Upward keys fire at or above the trigger, downward keys at or below it; a key whose entry
    // equals its trigger is both, so it fires at any last price.
    if (ordered_compare(trigger, key.entry_price) >= 0 && market.last_price >= trigger) return true;
    return ordered_compare(key.entry_price, trigger) >= 0 && market.last_price <= trigger;
}

// The quantity a close entry already filled, from its own trades.
double filled_by(const OrderPoolState& entry, const char* none) {
    auto net = condense_trades(entry.trades, false);
    if (!net) base::stop(none);
    return net->front().quantity;
}

void erase_pending(std::vector<PendingOrder>& pending, const std::string& client_order_id) {
    std::erase_if(pending, [&](const PendingOrder& p) { return p.client_order_id == client_order_id; });
}

void wipe_pool(TraderState& state, OrderPool& pool) {
    while (!pool.empty()) withdraw_order(state, pool, pool.begin()->first);
}

// The net position of `symbol` when it is open against an order of `side`.
std::optional<Trade> opposite_position(const TraderState& state, const zv_core::CurrencyPair& symbol, OrderSide side) {
    auto net = state.net_position(symbol, lookup(state.trades, symbol, kTradesMissing));
    if (net && net->quantity > 0.0 && net->side != side) return net;
    return std::nullopt;
}

bool flat(const TraderState& state, const zv_core::CurrencyPair& symbol) {
    auto net = state.net_position(symbol, lookup(state.trades, symbol, kTradesMissing));
    return net && net->quantity == 0.0;
}

// What firing one key did.
struct FiredStops {
    bool executed = false;  // some stop order still had its pool entry
    bool opening = false;   // some executed stop order opens (or adds to) a position
    std::vector<StopOrder> waiting;  // reduce-only stop orders with nothing to reduce: they stay
};

base::Outcome<FiredStops> execute_stop_orders(const PassContext& context, TraderState& state, OrderPool& pool,
                                              std::vector<PendingOrder>& pending, const OrderUpdateSender& order_update_tx,
                                              std::vector<StopOrder> stop_orders, double trigger_price) {
    FiredStops fired;
    for (auto& stop_order : stop_orders) {
        auto entry = pool.find(stop_order.client_order_id);
        if (entry == pool.end()) continue;
        // A reduce-only stop fires only against a position it reduces, or once the position it
        // was reducing is gone (then the flat-position rules below apply).
        if (entry->second.associated_order_param.reduce_only &&
            !opposite_position(state, context.symbol, entry->second.associated_order_param.side) &&
            !(flat(state, context.symbol) && detail::was_reducing(entry->second, pool))) {
            fired.waiting.push_back(std::move(stop_order));
            continue;
        }
        KV_DEBUG(kTarget, "[STOP_ORDER_EXECUTION] Executing stop order {}", base::text::debug(stop_order.request));
        zv_core::OrderRequest triggered = stop_order.request;
        switch (triggered.order_type.kind()) {
            case TypeKind::StopMarket:
                triggered.order_type = zv_core::OrderType::market();
                triggered.price = trigger_price;
                break;
            case TypeKind::StopLimit:
                triggered.order_type = zv_core::OrderType::limit();
                break;
            default:
                base::stop("internal error: entered unreachable code");
        }
        const auto created_at = lookup(state.market, context.symbol, kMarketMissing).current_time;
        double filled = 0.0;
        if (entry->second.kind == Kind::ClosePartiallyFilled || entry->second.kind == Kind::CloseFilled)
            filled = filled_by(entry->second, "Failed to condense closed pnl");
        // From now on the entry is the market or limit order the trigger made of it, so that
        // later passes match it as one.
        pool.modify(entry, [&](OrderPoolState& live) {
            live.associated_order_param.order_type = triggered.order_type;
            live.associated_order_param.price = triggered.price;
        });
        fired.executed = true;
        fired.opening = fired.opening || entry->second.is_open();

        Order order{triggered, created_at};
        if (auto done = execute_pool_order(context, state, pool, order, filled, order_update_tx); !done)
            return base::fail(std::move(done).error());
        pending.push_back(PendingOrder{std::move(order), stop_order.client_order_id, filled});
    }
    return fired;
}

// Removes a fired key (keeping the stop orders that wait for a position); then withdraws the
// paired limit order, or every order when the position is flat. A key none of whose orders was
// still live, or one that opens a position, only goes.
void complete_stop_orders(StopOrderBook& book, const StopOrderKey& key, OrderPool& pool, const zv_core::CurrencyPair& symbol,
                          TraderState& state, std::vector<PendingOrder>& pending,
                          const std::vector<AssociatedOrderPair>& associated_orders, FiredStops fired) {
    auto found = book.find(key);
    if (found == book.end()) base::stop("There will be a stop order");
    const std::string first_id = found->second.front().client_order_id;
    if (fired.waiting.empty()) {
        book.erase(found);
        KV_DEBUG(kTarget, "[COMPLETE_STOP_ORDER] Completed stop orders at entry price {} and trigger price {}",
                 base::text::format_f64(key.entry_price), base::text::format_f64(key.trigger_price));
    } else {
        found->second = std::move(fired.waiting);
    }

    const auto& history = lookup(state.trades, symbol, "[Runtime: OrderExecution] Failed to retrieve trades due to unrecognized symbol");
    auto net = state.net_position(symbol, history);
    if (!net || !fired.executed) return;  // nothing traded yet, or nothing fired: the pool stays
    if (net->quantity != 0.0) {
        auto pair = std::find_if(associated_orders.begin(), associated_orders.end(),
                                 [&](const AssociatedOrderPair& p) { return p.stop_order_id == first_id; });
        if (pair != associated_orders.end() && pair->limit_order_id && pair->stop_order_id) {
            withdraw_order(state, pool, *pair->limit_order_id);
            erase_pending(pending, *pair->limit_order_id);
        }
        return;
    }
    if (fired.opening) return;
    wipe_pool(state, pool);
    pending.clear();
}

// A vector for one pass's list, reused from pass to pass on the thread so that a pass does not
// allocate its lists anew; a pass running while another holds it gets a vector of its own.
template <class T>
class Scratch {
public:
    Scratch() : items_(in_use() ? &own_ : &spare()), borrowed_(items_ != &own_) { in_use() = true; }
    ~Scratch() {
        items_->clear();
        if (items_->capacity() > kKeptCapacity) std::vector<T>().swap(*items_);  // one huge pass keeps nothing
        if (borrowed_) in_use() = false;
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::vector<T>& operator*() { return *items_; }

private:
    static constexpr std::size_t kKeptCapacity = 1024;
    static std::vector<T>& spare() {
        thread_local std::vector<T> items;
        return items;
    }
    static bool& in_use() {
        thread_local bool used = false;
        return used;
    }
    std::vector<T> own_;
    std::vector<T>* items_;
    bool borrowed_;
};

// The low and high of a candle that has both as numbers.
struct CandleWindow {
    double low, high;
};

}  // namespace

namespace detail {

base::Outcome<double> candle_price(const CandleUpdate& candle, const char* key) {
    const std::string* found = candle.find(key);
    if (!found) return base::fail(base::Error(fmt::format("candle has no \"{}\" value", key)));
    auto value = base::text::parse_f64(*found);
    if (!value) return base::fail(base::Error(std::string(value.error().message())));
    if (!std::isfinite(*value))
        return base::fail(base::Error(fmt::format("candle {} must be a finite number, got {}", key, *found)));
    return *value;
}

base::Outcome<double> CandleRange::read(std::optional<double>& cached, const char* key) {
    if (!cached) {
        auto value = candle_price(candle_, key);
        if (!value) return value;
        cached = *value;
    }
    return *cached;
}

base::Outcome<base::Unit> fire_stop_key(const PassContext& context, LocalTraderState& view,
                                        const OrderUpdateSender& order_update_tx, std::vector<PendingOrder>& pending,
                                        const StopOrderKey& key, std::vector<StopOrder> stop_orders) {
    auto& pool = lookup(view.order_pools, context.symbol, kPoolMissing);
    auto& live_book = lookup(view.stop_orders, context.symbol, kBookMissing);
    auto fired =
        execute_stop_orders(context, view.state, pool, pending, order_update_tx, std::move(stop_orders), key.trigger_price);
    if (!fired) return base::fail(std::move(fired).error());
    complete_stop_orders(live_book, key, pool, context.symbol, view.state, pending, view.associated_orders,
                         std::move(*fired));
    return base::Unit{};
}

std::optional<PendingOrder> pending_order_from_entry(std::string_view client_order_id, const OrderPoolState& entry) {
    switch (entry.kind) {
        case Kind::OpenCreated:
        case Kind::CloseCreated:
            return PendingOrder{Order{entry.associated_order_param.request(client_order_id), entry.created_at},
                                std::string(client_order_id), 0.0};
        case Kind::OpenPartiallyFilled: {
            const double filled = filled_by(entry, "Trade History should have at least one opened trade");
            Order order{entry.associated_order_param.request(client_order_id), entry.created_at};
            order.params.quantity = detail::decimal_sub(order.params.quantity, filled);
            return PendingOrder{std::move(order), std::string(client_order_id), filled};
        }
        case Kind::ClosePartiallyFilled: {
            const double filled = filled_by(entry, "trades should have atleast one trade");
            return PendingOrder{Order{entry.associated_order_param.request(client_order_id), entry.created_at},
                                std::string(client_order_id),
                                detail::decimal_sub(entry.associated_order_param.quantity, filled)};
        }
        default:
            return std::nullopt;
    }
}

template <class Params>
base::Outcome<std::optional<double>> limit_fill_price(const Params& params, base::time::UtcDateTime created_at,
                                                      const MarketData& snapshot, CandleRange* range,
                                                      base::time::UtcDateTime pass_time) {
    const double price = params.price;
    if (!range) return price == snapshot.last_price ? std::optional<double>(price) : std::nullopt;
    if (!(pass_time > created_at)) return std::optional<double>();  // every candle rule needs a later candle
    auto low = range->low();
    if (!low) return base::fail(std::move(low).error());
    auto high = range->high();
    if (!high) return base::fail(std::move(high).error());
    // Touched: both sides fill at their price, opening or reducing alike.
    if (price >= *low && *high >= price) return std::optional<double>(price);
    // A reduce-only order the candle has passed whole would have filled at any of its prices;
    // it takes the one nearest its limit, so the fill stays within what the candle traded.
    if (params.reduce_only) {
        if (params.side == OrderSide::Sell && *low > price) return std::optional<double>(*low);
        if (params.side == OrderSide::Buy && price > *high) return std::optional<double>(*high);
    }
    return std::optional<double>();
}

template <class Params>
base::Outcome<std::optional<double>> fill_price(const Params& params, base::time::UtcDateTime created_at,
                                                const MarketData& snapshot, CandleRange* range,
                                                base::time::UtcDateTime pass_time) {
    switch (params.order_type.kind()) {
        case TypeKind::Market:
            // At its own price in the pass that placed or triggered it; one that waited (a
            // reduce-only order with nothing to reduce then) fills at the market of its pass.
            return std::optional<double>(pass_time > created_at ? snapshot.last_price : params.price);
        case TypeKind::Limit:
            return limit_fill_price(params, created_at, snapshot, range, pass_time);
        default:
            return std::optional<double>();  // stop orders wait in the pool until they are triggered
    }
}

template base::Outcome<std::optional<double>> limit_fill_price(const zv_core::OrderRequest&, base::time::UtcDateTime,
                                                               const MarketData&, CandleRange*, base::time::UtcDateTime);
template base::Outcome<std::optional<double>> limit_fill_price(const PooledOrder&, base::time::UtcDateTime,
                                                               const MarketData&, CandleRange*, base::time::UtcDateTime);
template base::Outcome<std::optional<double>> fill_price(const zv_core::OrderRequest&, base::time::UtcDateTime,
                                                         const MarketData&, CandleRange*, base::time::UtcDateTime);
template base::Outcome<std::optional<double>> fill_price(const PooledOrder&, base::time::UtcDateTime, const MarketData&,
                                                         CandleRange*, base::time::UtcDateTime);

bool was_reducing(const OrderPoolState& entry, const OrderPool& pool) {
    const OrderSide reduced =
        entry.associated_order_param.side == OrderSide::Buy ? OrderSide::Sell : OrderSide::Buy;
    return entry.reducing || pool.position_seen_since(reduced, entry.history_mark);
}

}  // namespace detail

namespace {

// The resting orders of `pool` that a candle from `window.low` to `window.high` can fill, in
// pool order: the market orders, and the limit orders priced where limit_fill_price can accept
// them (its time rule is left to it).
void reachable_orders(const OrderPool& pool, CandleWindow window, std::vector<const OrderPool::value_type*>& reached) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    pool.find_market_orders(reached);
    pool.find_limit_orders(OrderSide::Sell, false, window.low, window.high, reached);  // within the range
    pool.find_limit_orders(OrderSide::Buy, false, window.low, window.high, reached);   // within the range
    pool.find_limit_orders(OrderSide::Sell, true, -kInfinity, window.high, reached);   // within, or below the low
    pool.find_limit_orders(OrderSide::Buy, true, window.low, kInfinity, reached);      // within, or above the high
    std::sort(reached.begin(), reached.end(), [](auto a, auto b) { return a->first < b->first; });
}

// Moves the balance for a fill of `quantity` at `price` on `side`: the order's reservation for
// that quantity comes back; the part that closes the position `net` (which cost `cost`) takes
// its exact share of that cost out of the position and credits it with the profit; the part
// that opens or adds pays its value at the fill price. So money always moves at the fill price,
// and what leaves a position is exactly what was paid into it.
// settle_fill in 64-bit steps, for a fill that opens, adds or closes a whole position; false
// (and nothing changed) where a step leaves that range or a share of the cost must be divided.
bool settle_fill_fixed(double& balance, detail::ShortestDecimal& balance_decimal, const std::optional<Trade>& net,
                       const std::optional<base::Decimal>& cost, OrderSide side, double price, double quantity,
                       const base::Decimal& release) {
    using detail::Fixed;
    const Fixed fill_quantity = Fixed::of(quantity), fill_price = Fixed::of(price);
    Fixed updated = balance_decimal.of(balance) + Fixed::of(release);
    Fixed closed;
    if (net && net->quantity > 0.0 && net->side != side) {
        const Fixed held = Fixed::of(net->quantity);
        if (!held.ok() || !fill_quantity.ok() || fill_quantity < held) return false;
        closed = held;  // the whole position: its share is the whole cost
        const Fixed share = Fixed::of(cost.value_or(base::Decimal{}));
        const Fixed exit_value = fill_price * closed;
        updated = updated + (net->side == OrderSide::Buy ? exit_value : share + share - exit_value);
        if (updated.ok() && updated.is_negative()) updated = Fixed{};
    }
    updated = updated - fill_price * (fill_quantity - closed);
    if (!updated.ok()) return false;
    balance = updated.to_f64();
    return true;
}

void settle_fill(double& balance, detail::ShortestDecimal& balance_decimal, const std::optional<Trade>& net,
                 const std::optional<base::Decimal>& cost, OrderSide side, double price, double quantity,
                 base::Decimal release) {
    if (settle_fill_fixed(balance, balance_decimal, net, cost, side, price, quantity, release)) return;
    const auto fill_quantity = to_decimal(quantity);
    const auto fill_price = to_decimal(price);
    auto updated = to_decimal(balance) + release;
    base::Decimal closed;
    if (net && net->quantity > 0.0 && net->side != side) {
        const auto held = to_decimal(net->quantity);
        closed = std::min(held, fill_quantity);
        const auto share = detail::cost_share(cost.value_or(base::Decimal{}), held, closed);
        const auto exit_value = fill_price * closed;
        updated += net->side == OrderSide::Buy ? exit_value : share + share - exit_value;
        if (updated.is_negative()) updated = base::Decimal{};
    }
    updated -= fill_price * (fill_quantity - closed);
    balance = updated.to_f64();
}

}  // namespace

namespace detail {

base::Outcome<base::Unit> execute_pending_order(PassBooks books, const std::string& client_order_id, Order order,
                                                double filled_quantity, double price) {
    auto& state = books.view.state;
    const auto& symbol = books.context.symbol;
    double& balance = state.current_balance("Available balance should exist before executing limit orders");
    const auto& params = order.params;
    auto& pool = lookup(books.view.order_pools, symbol, kPoolMissing);
    auto found = pool.find(client_order_id);
    if (found == pool.end()) return base::Unit{};  // withdrawn earlier in this pass

    double remaining = detail::decimal_sub(params.quantity, filled_quantity);
    KV_DEBUG(kTarget, "[EXECUTION] remaining_qty: {}", base::text::format_f64_debug(remaining));
    KV_DEBUG(kTarget, "[EXECUTION] quantitied: {}", base::text::format_f64_debug(remaining));
    // What the steps below read of the entry, taken before the settlement may withdraw entries.
    const OrderPoolState& live_entry = found->second;
    const auto& live_request = live_entry.associated_order_param;
    struct {
        bool reduce_only;
        bool is_limit;
        bool is_open;
        bool was_reducing;
        double quantity;
        double reserved;
        std::string_view client_order_id;  // the pool key: lives while the entry does
    } const request{live_request.reduce_only,
                    live_request.order_type.kind() == TypeKind::Limit,
                    live_entry.is_open(),
                    live_request.reduce_only && was_reducing(live_entry, pool),
                    live_request.quantity,
                    live_entry.reserved,
                    found->first.view()};
    const auto& history = lookup(state.trades, symbol, kTradesMissing);
    auto& position = state.cache_of(symbol);
    const auto net = position.net(history);
    const auto cost = position.cost_basis(history);
    const bool against = net && net->quantity > 0.0 && net->side != params.side;
    const bool is_flat = net && net->quantity == 0.0;
    // A flat position ends a closing order and everything around it, without a fill.
    const auto end_flat = [&] {
        wipe_pool(state, pool);
        lookup(books.view.stop_orders, symbol, kBookMissing).clear();
        return base::Unit{};
    };
    if (request.reduce_only) {
        // Never opens, grows or flips: it fills against an opposite position, at most its size,
        // and otherwise waits in the book.
        if (!against) {
            if (is_flat && request.was_reducing) return end_flat();
            return base::Unit{};
        }
        remaining = std::min(to_decimal(remaining), to_decimal(net->quantity)).to_f64();
    } else if (!request.is_open && is_flat) {
        return end_flat();
    }

    // The reservation share of the quantity filled now.
    base::Decimal release;
    if (request.reserved != 0.0 && std::isfinite(request.reserved)) {
        release = to_decimal(request.reserved);
        // Filled whole (the usual case): the whole reservation comes back and none is left.
        bool whole = remaining == request.quantity;
        if (!whole) {
            const auto total = to_decimal(request.quantity);
            const auto now = to_decimal(remaining);
            whole = !(now < total && !total.is_zero());
            if (!whole) release = release * now / total;
        }
        pool.modify(found, [&](OrderPoolState& live) {
            live.reserved = whole ? 0.0 : (to_decimal(live.reserved) - release).to_f64();
        });
    }
    settle_fill(balance, state.balance_decimal, net, cost, params.side, price, remaining, release);

    bool withdrew = false;
    if (against && request.reduce_only && request.is_limit) {
        const auto& pairs = books.view.associated_orders;
        auto pair = std::find_if(pairs.begin(), pairs.end(), [&](const AssociatedOrderPair& p) {
            return p.limit_order_id == request.client_order_id;
        });
        if (pair != pairs.end() && pair->limit_order_id && pair->stop_order_id) {
            const std::string& stop_id = *pair->stop_order_id;
            withdrew = true;
            withdraw_order(state, pool, stop_id);
            lookup(books.view.stop_orders, symbol, kBookMissing).erase_if([&](const auto& key_orders) {
                return std::all_of(key_orders.second.begin(), key_orders.second.end(),
                                   [&](const StopOrder& s) { return s.client_order_id == stop_id; });
            });
        }
    }
    const double fill = detail::decimal_add(filled_quantity, remaining);
    order.params.price = price;
    order.params.quantity = fill;  // a reduce-only order cut to the position ends there
    // The update goes to the entry found above, unless that may be gone or the order names another.
    const bool same_entry =
        !withdrew && order.params.client_order_id && order.params.client_order_id->value == client_order_id;
    return execute_pool_order(books.context, state, pool, std::move(order), fill, books.order_update_tx,
                              same_entry ? std::optional(found) : std::nullopt);
}

}  // namespace detail

namespace {

// Fires, in key order, every key the market data reaches. Firing a key removes at most that key
// and changes neither the market data nor the other keys' lists, so the keys that fire are
// those reached when the phase begins: with a candle window the book's trigger index names
// them; otherwise each key is tried in turn.
base::Outcome<base::Unit> run_stop_phase(const PassContext& context, LocalTraderState& view, const StopOrderBook& book,
                                         const OrderUpdateSender& order_update_tx, std::vector<PendingOrder>& pending,
                                         const std::optional<CandleWindow>& window) {
    if (book.empty()) return base::Unit{};
    if (window) {
        std::vector<StopOrderKey> reached;
        book.find_triggered_within(window->low, window->high, reached);
        for (const auto& key : reached) {
            auto found = book.find(key);
            if (found == book.end()) base::stop("There will be a stop order");
            if (auto done = detail::fire_stop_key(context, view, order_update_tx, pending, key, found->second); !done)
                return done;
        }
        return base::Unit{};
    }
    const StopOrderBook start = book;
    for (const auto& [key, stop_orders] : start) {
        const auto& market =
            lookup(view.state.market, context.symbol, "[Runtime: OrdeExecution] Failed to retrieve market data due to unrecognized symbol");
        auto fires = key_fires(key, market);
        if (!fires) return base::fail(std::move(fires).error());
        if (!*fires) continue;
        if (auto done = detail::fire_stop_key(context, view, order_update_tx, pending, key, stop_orders); !done) return done;
    }
    return base::Unit{};
}

}  // namespace

base::Outcome<base::Unit> handle_order_execution(LocalTraderState view, const OrderUpdateSender& order_update_tx,
                                                 const TradeSender& trade_tx, const zv_core::CurrencyPair& symbol,
                                                 zv_core::Exchange exchange) {
    // The market snapshot the pending orders are matched against; the stop phase changes the
    // pools and books but never the market data, so it can be read in place.
    const MarketData& snapshot =
        lookup(view.state.market, symbol, "[Runtime: OrderExecution] Unable to get market data due to unrecognized symbol");
    const auto pass_time = snapshot.current_time;
    const PassContext context{symbol, exchange, trade_tx};
    std::optional<CandleRange> range;
    if (snapshot.candle) range.emplace(*snapshot.candle, &snapshot.price_range);
    auto fills_at = [&](const auto& params, base::time::UtcDateTime created_at) {
        return detail::fill_price(params, created_at, snapshot, range ? &*range : nullptr, pass_time);
    };

    OrderPool& pool =
        lookup(view.order_pools, symbol, "[Runtime: OrderExecution] Failed to retrieve order pool due to unrecognized symbol.");
    const StopOrderBook& book = lookup(view.stop_orders, symbol, kBookMissing);
    // The candle's range, read only when there is something it could reach. Without it (no
    // candle yet, or a malformed one) every resting order and key is visited, and the rules
    // report a malformed value where they read it.
    std::optional<CandleWindow> window;
    if (range && (!pool.empty() || !book.empty())) {
        auto low = range->low();
        auto high = range->high();
        if (low && high) window = CandleWindow{*low, *high};
    }

    // The resting orders of the pass. An order that cannot fill against this snapshot is left
    // out unless the pending list is logged: it would be skipped below anyway.
    const bool keep_all = base::log::enabled(base::log::Level::Debug, kTarget);
    Scratch<PendingOrder> pending_list;
    std::vector<PendingOrder>& pending = *pending_list;
    auto consider = [&](std::string_view id, const OrderPoolState& entry) {
        if (entry.is_filled()) return;
        if (!keep_all) {
            // Type, side, price, reduce-only flag and time decide the match, none of which the
            // pending order changes.
            auto fills = fills_at(entry.associated_order_param, entry.created_at);
            if (fills && !*fills) return;
        }
        if (auto order = detail::pending_order_from_entry(id, entry)) pending.push_back(std::move(*order));
    };
    if (window && !keep_all) {
        Scratch<const OrderPool::value_type*> reachable;
        reachable_orders(pool, *window, *reachable);
        for (auto reached : *reachable) consider(reached->first, reached->second);
    } else {
        for (const auto& [id, entry] : pool) consider(id, entry);
    }
    KV_DEBUG(kTarget, "[STOP_ORDERS] {}", base::text::debug(view.stop_orders));
    if (auto done = run_stop_phase(context, view, book, order_update_tx, pending, window); !done) return done;
    KV_DEBUG(kTarget, "[PENDING_ORDERS] {}", base::text::debug(pending));
    KV_DEBUG(kTarget, "[ORDER_POOL] {}", base::text::debug(view.order_pools));

    const detail::PassBooks books{view, context, order_update_tx};
    for (auto& pending_order : pending) {
        auto fills = fills_at(pending_order.order.params, pending_order.order.created_at);
        if (!fills) return base::fail(std::move(fills).error());
        if (!*fills) continue;
        if (auto done = detail::execute_pending_order(books, pending_order.client_order_id, std::move(pending_order.order),
                                                      pending_order.filled_quantity, **fills);
            !done)
            return done;
    }
    remove_filled_orders(pool);
    return base::Unit{};
}

base::Outcome<base::Unit> process_order_pool(LocalTraderState view, const OrderUpdateSender& order_update_tx,
                                             const TradeSender& trade_tx, zv_core::UnifiedOrderUpdate update) {
    if (auto verified = verify_order_update(view.state, update); !verified) return verified;
    const auto symbol = update.symbol;
    apply_order_update(view.state, lookup(view.order_pools, symbol, kPoolMissing), update, trade_tx);
    if (auto sent = order_update_tx.send(std::move(update)); !sent) return base::fail(base::Error(sent.error().to_string()));
    if (auto done = handle_order_execution(view, order_update_tx, trade_tx, symbol, zv_core::Exchange::BybitLinear); !done)
        return done;
    remove_filled_orders(lookup(view.order_pools, symbol, kPoolMissing));
    KV_DEBUG(kTarget, "[ORDER_POOL] {}", base::text::debug(view.order_pools));
    return base::Unit{};
}

}  // namespace korvane::trader
