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

// Withdraws the entry at `found` and forgets its pending orders: they leave the list, or with
// `keep_places` stay in it marked withdrawn, so that the pass still reads what they would match.
void withdraw_listed(TraderState& state, OrderPool& pool, std::vector<PendingOrder>& pending,
                     OrderPool::const_iterator found, bool keep_places) {
    const PoolEntry* gone = &*found;
    if (keep_places) {
        for (auto& p : pending)
            if (p.entry == gone) p.entry = nullptr;
    } else {
        std::erase_if(pending, [&](const PendingOrder& p) { return p.entry == gone; });
    }
    withdraw_order(state, pool, found);
}

// Withdraws every entry; the pending orders leave the list, or with `keep_places` stay marked.
void wipe_pool(TraderState& state, OrderPool& pool, std::vector<PendingOrder>& pending, bool keep_places) {
    if (keep_places) {
        for (auto& p : pending) p.entry = nullptr;
    } else {
        pending.clear();
    }
    while (!pool.empty()) withdraw_order(state, pool, pool.begin());
}

// The net position of the pass's symbol when it is open against an order of `side`.
std::optional<Trade> opposite_position(SymbolRecords& records, OrderSide side) {
    auto net = records.net_position(kTradesMissing);
    if (net && net->quantity > 0.0 && net->side != side) return net;
    return std::nullopt;
}

bool flat(SymbolRecords& records) {
    auto net = records.net_position(kTradesMissing);
    return net && net->quantity == 0.0;
}

// What firing one key did.
struct FiredStops {
    bool executed = false;  // some stop order still had its pool entry
    bool opening = false;   // some executed stop order opens (or adds to) a position
    std::vector<StopOrder> waiting;  // reduce-only stop orders with nothing to reduce: they stay
};

base::Outcome<FiredStops> execute_stop_orders(detail::PassBooks& books, std::vector<StopOrder> stop_orders,
                                              double trigger_price) {
    OrderPool& pool = books.pool;
    FiredStops fired;
    for (auto& stop_order : stop_orders) {
        auto entry = pool.find(stop_order.client_order_id);
        if (entry == pool.end()) continue;
        // A reduce-only stop fires only against a position it reduces, or once the position it
        // was reducing is gone (then the flat-position rules below apply).
        if (entry->second.associated_order_param.reduce_only &&
            !opposite_position(books.records, entry->second.associated_order_param.side) &&
            !(flat(books.records) && detail::was_reducing(entry->second, pool))) {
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
        const auto created_at = books.records.market(kMarketMissing).current_time;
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
        if (auto done = execute_pool_order(books.context, books.records.state, pool, order, filled, books.order_update_tx);
            !done)
            return base::fail(std::move(done).error());
        books.pending.push_back(
            PendingOrder{&*entry, PooledOrder(order.params), order.created_at, filled, std::move(order), std::nullopt});
    }
    return fired;
}

// Removes a fired key (keeping the stop orders that wait for a position); then withdraws the
// paired limit order, or every order when the position is flat. A key none of whose orders was
// still live, or one that opens a position, only goes.
void complete_stop_orders(detail::PassBooks& books, const StopOrderKey& key, FiredStops fired) {
    StopOrderBook& book = books.stops;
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

    auto net = books.records.net_position("[Runtime: OrderExecution] Failed to retrieve trades due to unrecognized symbol");
    if (!net || !fired.executed) return;  // nothing traded yet, or nothing fired: the pool stays
    auto& state = books.records.state;
    if (net->quantity != 0.0) {
        const auto& pairs = books.view.associated_orders;
        auto pair = std::find_if(pairs.begin(), pairs.end(),
                                 [&](const AssociatedOrderPair& p) { return p.stop_order_id == first_id; });
        if (pair != pairs.end() && pair->limit_order_id && pair->stop_order_id) {
            if (auto limit = books.pool.find(*pair->limit_order_id); limit != books.pool.end())
                withdraw_listed(state, books.pool, books.pending, limit, false);
        }
        return;
    }
    if (fired.opening) return;
    wipe_pool(state, books.pool, books.pending, false);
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
    if (cached) return *cached;
    auto value = candle_price(candle_, key);
    if (value) cached = *value;
    return value;
}

base::Outcome<base::Unit> fire_stop_key(PassBooks& books, const StopOrderKey& key, std::vector<StopOrder> stop_orders) {
    auto fired = execute_stop_orders(books, std::move(stop_orders), key.trigger_price);
    if (!fired) return base::fail(std::move(fired).error());
    complete_stop_orders(books, key, std::move(*fired));
    return base::Unit{};
}

std::optional<PendingOrder> pending_order_from_entry(const OrderPool::value_type& element) {
    const OrderPoolState& entry = element.second;
    PendingOrder pending{&element, entry.associated_order_param, entry.created_at, 0.0, std::nullopt, std::nullopt};
    switch (entry.kind) {
        case Kind::OpenCreated:
        case Kind::CloseCreated:
            return pending;
        case Kind::OpenPartiallyFilled:
            pending.filled_quantity = filled_by(entry, "Trade History should have at least one opened trade");
            pending.order.quantity = detail::decimal_sub(pending.order.quantity, pending.filled_quantity);
            return pending;
        case Kind::ClosePartiallyFilled: {
            const double filled = filled_by(entry, "trades should have atleast one trade");
            pending.filled_quantity = detail::decimal_sub(entry.associated_order_param.quantity, filled);
            return pending;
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
    balance_decimal.remember(balance, updated);  // the next step reads the balance without a search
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

base::Outcome<base::Unit> execute_pending_order(PassBooks& books, PendingOrder& pending, double price) {
    auto& state = books.records.state;
    double& balance = state.current_balance("Available balance should exist before executing limit orders");
    const PooledOrder& params = pending.order;
    const double filled_quantity = pending.filled_quantity;
    auto& pool = books.pool;
    if (!pending.entry) return base::Unit{};  // withdrawn earlier in this pass
    const auto found = pool.iterator_to(*pending.entry);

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
    const auto net = books.records.net_position(kTradesMissing);
    const auto cost = books.records.net_cost(kTradesMissing);
    const bool against = net && net->quantity > 0.0 && net->side != params.side;
    const bool is_flat = net && net->quantity == 0.0;
    // A flat position ends a closing order and everything around it, without a fill.
    const auto end_flat = [&] {
        wipe_pool(state, pool, books.pending, true);
        books.stops.clear();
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
        pool.set_reserved(found, whole ? 0.0 : (to_decimal(found->second.reserved) - release).to_f64());
    }
    settle_fill(balance, state.balance_decimal, net, cost, params.side, price, remaining, release);

    bool withdrew = false;
    std::string own_id;  // the order's id, kept where a withdrawal may take its pool key along
    if (against && request.reduce_only && request.is_limit) {
        const auto& pairs = books.view.associated_orders;
        auto pair = std::find_if(pairs.begin(), pairs.end(), [&](const AssociatedOrderPair& p) {
            return p.limit_order_id == request.client_order_id;
        });
        if (pair != pairs.end() && pair->limit_order_id && pair->stop_order_id) {
            const std::string& stop_id = *pair->stop_order_id;
            withdrew = true;
            own_id = request.client_order_id;
            if (auto stop = pool.find(stop_id); stop != pool.end())
                withdraw_listed(state, pool, books.pending, stop, true);
            books.stops.erase_if([&](const auto& key_orders) {
                return std::all_of(key_orders.second.begin(), key_orders.second.end(),
                                   [&](const StopOrder& s) { return s.client_order_id == stop_id; });
            });
        }
    }
    const double fill = detail::decimal_add(filled_quantity, remaining);
    if (pending.triggered) {
        Order order = std::move(*pending.triggered);
        order.params.price = price;
        order.params.quantity = fill;  // a reduce-only order cut to the position ends there
        // The update goes to the entry found above, unless that may be gone or the order names another.
        const bool same_entry =
            !withdrew && order.params.client_order_id && order.params.client_order_id->value == request.client_order_id;
        return execute_pool_order(books.context, state, pool, std::move(order), fill, books.order_update_tx,
                                  same_entry ? std::optional(found) : std::nullopt);
    }
    PooledOrder order = params;
    order.price = price;
    order.quantity = fill;
    if (withdrew)
        return execute_pool_order(books.context, books.records, pool, order, own_id, pending.created_at, fill,
                                  books.order_update_tx);
    return execute_pool_order(books.context, books.records, pool, order, request.client_order_id, pending.created_at, fill,
                              books.order_update_tx, found);
}

}  // namespace detail

namespace {

// Fires, in key order, every key the market data reaches. Firing a key removes at most that key
// and changes neither the market data nor the other keys' lists, so the keys that fire are
// those reached when the phase begins: with a candle window the book's trigger index names
// them; otherwise each key is tried in turn.
base::Outcome<base::Unit> run_stop_phase(detail::PassBooks& books, const std::optional<CandleWindow>& window) {
    const StopOrderBook& book = books.stops;
    if (book.empty()) return base::Unit{};
    if (window) {
        std::vector<StopOrderKey> reached;
        book.find_triggered_within(window->low, window->high, reached);
        for (const auto& key : reached) {
            auto found = book.find(key);
            if (found == book.end()) base::stop("There will be a stop order");
            if (auto done = detail::fire_stop_key(books, key, found->second); !done) return done;
        }
        return base::Unit{};
    }
    const StopOrderBook start = book;
    for (const auto& [key, stop_orders] : start) {
        const auto& market =
            books.records.market("[Runtime: OrdeExecution] Failed to retrieve market data due to unrecognized symbol");
        auto fires = key_fires(key, market);
        if (!fires) return base::fail(std::move(fires).error());
        if (!*fires) continue;
        if (auto done = detail::fire_stop_key(books, key, stop_orders); !done) return done;
    }
    return base::Unit{};
}

// One pass over `symbol`, reading its records through `records` and its pool and stop book
// where given (otherwise looked up).
base::Outcome<base::Unit> run_pass(LocalTraderState& view, const OrderUpdateSender& order_update_tx,
                                   const TradeSender& trade_tx, const zv_core::CurrencyPair& symbol,
                                   zv_core::Exchange exchange, SymbolRecords& records, OrderPool* held_pool,
                                   StopOrderBook* held_stops) {
    // The market snapshot the pending orders are matched against; the stop phase changes the
    // pools and books but never the market data, so it can be read in place.
    const MarketData& snapshot = records.market("[Runtime: OrderExecution] Unable to get market data due to unrecognized symbol");
    const auto pass_time = snapshot.current_time;
    const PassContext context{symbol, exchange, trade_tx};
    std::optional<CandleRange> range;
    if (snapshot.candle) range.emplace(*snapshot.candle, &snapshot.price_range);
    auto fills_at = [&](const auto& params, base::time::UtcDateTime created_at) {
        return detail::fill_price(params, created_at, snapshot, range ? &*range : nullptr, pass_time);
    };

    OrderPool& pool = held_pool ? *held_pool
                                : lookup(view.order_pools, symbol,
                                         "[Runtime: OrderExecution] Failed to retrieve order pool due to unrecognized symbol.");
    StopOrderBook& book = held_stops ? *held_stops : lookup(view.stop_orders, symbol, kBookMissing);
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
    auto consider = [&](const OrderPool::value_type& element) {
        const OrderPoolState& entry = element.second;
        if (entry.is_filled()) return;
        std::optional<double> fills_at_price;
        if (!keep_all) {
            // Type, side, price, reduce-only flag and time decide the match, none of which the
            // pending order or the stop phase changes: a price found here is the one the
            // matching below would find.
            auto fills = fills_at(entry.associated_order_param, entry.created_at);
            if (fills && !*fills) return;
            if (fills) fills_at_price = *fills;
        }
        if (auto order = detail::pending_order_from_entry(element)) {
            order->listed_fill_price = fills_at_price;
            pending.push_back(std::move(*order));
        }
    };
    if (window && !keep_all) {
        Scratch<const OrderPool::value_type*> reachable;
        reachable_orders(pool, *window, *reachable);
        for (auto reached : *reachable) consider(*reached);
    } else {
        for (const auto& element : pool) consider(element);
    }
    detail::PassBooks books{view, context, order_update_tx, records, pool, book, pending};
    KV_DEBUG(kTarget, "[STOP_ORDERS] {}", base::text::debug(view.stop_orders));
    if (auto done = run_stop_phase(books, window); !done) return done;
    KV_DEBUG(kTarget, "[PENDING_ORDERS] {}", base::text::debug(pending));
    KV_DEBUG(kTarget, "[ORDER_POOL] {}", base::text::debug(view.order_pools));

    for (auto& pending_order : pending) {
        double price = 0.0;
        if (pending_order.listed_fill_price) {
            price = *pending_order.listed_fill_price;
        } else {
            auto fills = fills_at(pending_order.order, pending_order.created_at);
            if (!fills) return base::fail(std::move(fills).error());
            if (!*fills) continue;
            price = **fills;
        }
        if (auto done = detail::execute_pending_order(books, pending_order, price); !done) return done;
    }
    remove_filled_orders(pool);
    return base::Unit{};
}

}  // namespace

base::Outcome<base::Unit> handle_order_execution(LocalTraderState view, const OrderUpdateSender& order_update_tx,
                                                 const TradeSender& trade_tx, const zv_core::CurrencyPair& symbol,
                                                 zv_core::Exchange exchange, const HeldBooks& held) {
    SymbolRecords records(view.state, symbol, held.market, held.history);
    return run_pass(view, order_update_tx, trade_tx, symbol, exchange, records, held.pool, held.stops);
}

namespace {

// process_order_pool, sending the update as it is handed in: moved, or copied for each reader.
template <class Update>
base::Outcome<base::Unit> process_update(LocalTraderState& view, const OrderUpdateSender& order_update_tx,
                                         const TradeSender& trade_tx, Update&& update, const HeldBooks& held) {
    if (auto verified = verify_order_update(view.state, update); !verified) return verified;
    // The update goes to the channel below; the pass keeps its symbol.
    std::optional<zv_core::CurrencyPair> own_symbol;
    const zv_core::CurrencyPair& symbol = held.symbol ? *held.symbol : own_symbol.emplace(update.symbol);
    OrderPool& pool = held.pool ? *held.pool : lookup(view.order_pools, symbol, kPoolMissing);
    SymbolRecords records(view.state, symbol, held.market, held.history);
    apply_order_update_at(records, pool, update, trade_tx, pool.find(update.client_order_id));
    if (auto sent = order_update_tx.send(std::forward<Update>(update)); !sent)
        return base::fail(base::Error(sent.error().to_string()));
    if (auto done = run_pass(view, order_update_tx, trade_tx, symbol, zv_core::Exchange::BybitLinear, records, &pool,
                             held.stops);
        !done)
        return done;
    remove_filled_orders(pool);
    KV_DEBUG(kTarget, "[ORDER_POOL] {}", base::text::debug(view.order_pools));
    return base::Unit{};
}

}  // namespace

base::Outcome<base::Unit> process_order_pool(LocalTraderState view, const OrderUpdateSender& order_update_tx,
                                             const TradeSender& trade_tx, zv_core::UnifiedOrderUpdate update,
                                             const HeldBooks& held) {
    return process_update(view, order_update_tx, trade_tx, std::move(update), held);
}

base::Outcome<base::Unit> process_kept_update(LocalTraderState view, const OrderUpdateSender& order_update_tx,
                                              const TradeSender& trade_tx, const zv_core::UnifiedOrderUpdate& update,
                                              const HeldBooks& held) {
    return process_update(view, order_update_tx, trade_tx, update, held);
}

}  // namespace korvane::trader
