// The execution pass over one symbol: stop orders first, then matching of resting orders
// against the market snapshot, close settlement, and the removal of filled entries.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "base/log.hpp"
#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "korvane/trader/common.hpp"
#include "korvane/trader/decimal_math.hpp"
#include "korvane/trader/simulated/execution_steps.hpp"
#include "korvane/trader/simulated/order_pool.hpp"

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

// The quantity a close entry already filled, from its own trades.
double filled_by(const OrderPoolState& entry, const char* none) {
    auto net = condense_trades(entry.trades, false);
    if (!net) base::stop(none);
    return net->front().quantity;
}

// Withdraws the entry at `found` as cancelled, and a bracket entry's exits with it; their
// pending orders stay in the list marked withdrawn, so that the pass still reads what they would
// match.
void cancel_listed(detail::PassBooks& books, OrderPool::const_iterator found) {
    cancel_with_exits(books.records.state, books.pool, books.stops, books.view.associated_orders, found,
                      books.order_update_tx, books.context.exchange, [&](const PoolEntry& gone) {
                          for (auto& p : books.pending)
                              if (p.entry == &gone) p.entry = nullptr;
                      });
}

// The net position of the pass's symbol when it is open against an order of `side`.
std::optional<Trade> opposite_position(SymbolRecords& records, OrderSide side) {
    auto net = records.net_position(kTradesMissing);
    if (net && net->quantity > 0.0 && net->side != side) return net;
    return std::nullopt;
}

bool by_sequence(const PoolEntry* a, const PoolEntry* b) { return a->second.sequence < b->second.sequence; }

// A position ended by an order of `side`: the reduce-only orders of that side, which could only
// reduce it (active bracket exits among them), go with it, in placement order. Orders placed
// without reduce-only stay, and so do a bracket's exits still waiting for their entry.
void withdraw_reducing(detail::PassBooks& books, OrderSide side) {
    std::vector<const PoolEntry*> reducing;
    for (const auto& element : books.pool) {
        const OrderPoolState& entry = element.second;
        if (entry.is_filled() || entry.awaiting_entry || entry.associated_order_param.side != side) continue;
        if (entry.associated_order_param.reduce_only) reducing.push_back(&element);
    }
    std::sort(reducing.begin(), reducing.end(), by_sequence);
    for (const PoolEntry* element : reducing) cancel_listed(books, books.pool.iterator_to(*element));
}

// The bracket whose exit `client_order_id` filled has ended: its other exit goes, and so does
// its pair.
void withdraw_sibling(detail::PassBooks& books, std::string_view client_order_id) {
    const AssociatedOrderPair* pair = books.view.associated_orders.find(client_order_id);
    if (!pair) return;
    std::optional<std::string> sibling;
    if (pair->limit_order_id == client_order_id) sibling = pair->stop_order_id;
    else if (pair->stop_order_id == client_order_id) sibling = pair->limit_order_id;
    else return;  // the bracket's entry (a reduce-only one): its exits have yet to act
    books.view.associated_orders.erase(client_order_id);
    if (!sibling) return;
    if (auto found = books.pool.find(*sibling); found != books.pool.end() && !found->second.is_filled())
        cancel_listed(books, found);
}

// A bracket's entry of `side` filled in this pass: its exits are matched from the next candle
// on, or go when the fill left no position on that side for them to exit.
void activate_exits(detail::PassBooks& books, std::string_view entry_id, OrderSide side,
                    base::time::UtcDateTime pass_time) {
    const AssociatedOrderPair* pair = books.view.associated_orders.find(entry_id);
    if (!pair || pair->entry_order_id != entry_id) return;
    const auto net = books.records.net_position(kTradesMissing);
    const bool exits_have_a_position = net && net->quantity > 0.0 && net->side == side;
    // Copies: withdrawing an exit may end the pair.
    const std::array exits{pair->limit_order_id, pair->stop_order_id};
    for (const auto& exit : exits) {
        if (!exit) continue;
        auto found = books.pool.find(*exit);
        if (found == books.pool.end() || found->second.is_filled()) continue;
        if (!exits_have_a_position) {
            cancel_listed(books, found);
            continue;
        }
        books.pool.modify(found, [&](OrderPoolState& live) {
            live.awaiting_entry = false;
            live.active_after = pass_time;
        });
    }
    // An entry whose exits were all withdrawn before it filled leaves nothing linked.
    drop_ended_pair(books.view.associated_orders, books.pool, entry_id);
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

base::Outcome<std::optional<double>> stop_fill_price(bool rises, double trigger, const MarketData& snapshot,
                                                     CandleRange* range) {
    double open = snapshot.last_price, low = open, high = open;
    if (range) {
        auto read_low = range->low();
        if (!read_low) return base::fail(std::move(read_low).error());
        auto read_high = range->high();
        if (!read_high) return base::fail(std::move(read_high).error());
        low = *read_low, high = *read_high;
        // The open is read only for a stop the candle triggers.
        if (rises ? !(high >= trigger) : !(low <= trigger)) return std::optional<double>();
        auto read_open = range->open();
        if (!read_open) return base::fail(std::move(read_open).error());
        open = *read_open;
    }
    if (rises) {
        if (!(high >= trigger)) return std::optional<double>();
        return std::optional<double>(open >= trigger ? open : trigger);
    }
    if (!(low <= trigger)) return std::optional<double>();
    return std::optional<double>(open <= trigger ? open : trigger);
}

base::Outcome<base::Unit> trigger_stop_orders(PassBooks& books, const std::vector<StopOrderKey>& keys, CandleRange* range,
                                              StopRule rule) {
    OrderPool& pool = books.pool;
    StopOrderBook& book = books.stops;
    const MarketData& market = books.records.market(kMarketMissing);
    const auto pass_time = market.current_time;
    struct Triggered {
        const PoolEntry* entry;
        const StopOrder* stop;
        double fill_price;
    };
    std::vector<std::vector<StopOrder>> fired_lists;  // the fired stop orders, kept while they are executed
    fired_lists.reserve(keys.size());
    std::vector<Triggered> triggered;
    std::vector<StopOrderKey> completed;  // the keys some of whose orders were triggered
    for (const auto& key : keys) {
        auto found = book.find(key);
        if (found == book.end()) base::stop("There will be a stop order");
        std::vector<StopOrder> staying, fired;
        for (const auto& stop_order : found->second) {
            auto entry = pool.find(stop_order.client_order_id);
            if (entry == pool.end()) continue;  // cancelled or withdrawn: its place in the book goes
            const OrderPoolState& live = entry->second;
            const auto& params = live.associated_order_param;
            bool fires = !live.awaiting_entry && pass_time > live.active_after &&
                         (!params.reduce_only || opposite_position(books.records, params.side));
            std::optional<double> fill;
            if (fires) {
                auto reached = rule(stop_order.rises(), key.trigger_price, market, range);
                if (!reached) return base::fail(std::move(reached).error());
                fill = *reached;
                fires = fill.has_value();
            }
            if (!fires) {
                staying.push_back(stop_order);
                continue;
            }
            fired.push_back(stop_order);
            triggered.push_back(Triggered{&*entry, nullptr, *fill});
        }
        if (staying.size() != found->second.size()) {
            // Point the triggered orders at their kept copies before the book's list changes.
            fired_lists.push_back(std::move(fired));
            std::size_t at = triggered.size() - fired_lists.back().size();
            for (const auto& stop_order : fired_lists.back()) triggered[at++].stop = &stop_order;
            book.replace(key, std::move(staying));
            if (!fired_lists.back().empty()) completed.push_back(key);
        }
    }
    std::sort(triggered.begin(), triggered.end(),
              [](const Triggered& a, const Triggered& b) { return by_sequence(a.entry, b.entry); });

    for (const auto& [element, stop_order, fill_price] : triggered) {
        const auto entry = pool.iterator_to(*element);
        KV_DEBUG(kTarget, "[STOP_ORDER_EXECUTION] Executing stop order {}", base::text::debug(stop_order->request));
        zv_core::OrderRequest order_request = stop_order->request;
        bool fills_now = true;
        switch (order_request.order_type.kind()) {
            case TypeKind::StopMarket:
                order_request.order_type = zv_core::OrderType::market();
                order_request.price = fill_price;
                break;
            case TypeKind::StopLimit:
                // A limit at its own price: filled at once where the stop's price is as good.
                order_request.order_type = zv_core::OrderType::limit();
                fills_now = order_request.side == OrderSide::Buy ? fill_price <= order_request.price
                                                                 : fill_price >= order_request.price;
                break;
            default:
                base::stop("internal error: entered unreachable code");
        }
        double filled = 0.0;
        if (entry->second.kind == Kind::ClosePartiallyFilled || entry->second.kind == Kind::CloseFilled)
            filled = filled_by(entry->second, "Failed to condense closed pnl");
        // From now on the entry is the market or limit order the trigger made of it; a limit that
        // does not fill at once rests from the next candle.
        pool.modify(entry, [&](OrderPoolState& live) {
            live.associated_order_param.order_type = order_request.order_type;
            live.associated_order_param.price = order_request.price;
            if (!fills_now) live.active_after = pass_time;
        });
        Order order{order_request, entry->second.created_at};
        if (auto done = execute_pool_order(books.context, books.records.state, pool, order, filled, books.order_update_tx);
            !done)
            return base::fail(std::move(done).error());
        if (!fills_now) continue;
        const auto active_after = entry->second.active_after;
        books.pending.push_back(PendingOrder{&*entry, PooledOrder(order.params), order.created_at, active_after, filled,
                                             std::move(order), fill_price, entry->second.bracket_exit});
    }
    for (const auto& key : completed)
        KV_DEBUG(kTarget, "[COMPLETE_STOP_ORDER] Completed stop orders at entry price {} and trigger price {}",
                 base::text::format_f64(key.entry_price), base::text::format_f64(key.trigger_price));
    return base::Unit{};
}

void order_pending(std::vector<PendingOrder>& pending, std::size_t first_triggered) {
    auto by_placement = [](const PendingOrder& a, const PendingOrder& b) { return by_sequence(a.entry, b.entry); };
    const auto split = pending.begin() + static_cast<std::ptrdiff_t>(first_triggered);
    std::sort(pending.begin(), split, by_placement);  // the triggered part is in placement order already
    std::rotate(pending.begin(), split, pending.end());
}

std::optional<PendingOrder> pending_order_from_entry(const OrderPool::value_type& element) {
    const OrderPoolState& entry = element.second;
    PendingOrder pending{&element,     entry.associated_order_param, entry.created_at, entry.active_after, 0.0,
                         std::nullopt, std::nullopt,                  entry.bracket_exit};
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
base::Outcome<std::optional<double>> limit_fill_price(const Params& params, base::time::UtcDateTime active_after,
                                                      bool bracket_exit, const MarketData& snapshot,
                                                      CandleRange* range, base::time::UtcDateTime pass_time) {
    const double price = params.price;
    const bool buy = params.side == OrderSide::Buy;
    const bool placed_in_this_candle = !(pass_time > active_after);
    // A bracket's exit waits for the candle after the one it became active in.
    if (bracket_exit && placed_in_this_candle) return std::optional<double>();
    if (!range || placed_in_this_candle) {
        // Placed in this candle: only a marketable order fills, at once at the last price.
        const double last = snapshot.last_price;
        return buy ? (price >= last ? std::optional<double>(last) : std::nullopt)
                   : (price <= last ? std::optional<double>(last) : std::nullopt);
    }
    auto reached = buy ? range->low() : range->high();
    if (!reached) return base::fail(std::move(reached).error());
    if (buy ? !(*reached <= price) : !(*reached >= price)) return std::optional<double>();
    auto open = range->open();
    if (!open) return base::fail(std::move(open).error());
    // The market opened through the price: the order fills at the open.
    if (buy ? *open <= price : *open >= price) return std::optional<double>(*open);
    return std::optional<double>(price);
}

template <class Params>
base::Outcome<std::optional<double>> fill_price(const Params& params, base::time::UtcDateTime active_after,
                                                bool bracket_exit, const MarketData& snapshot, CandleRange* range,
                                                base::time::UtcDateTime pass_time) {
    switch (params.order_type.kind()) {
        case TypeKind::Market:
            // At its own price in the candle that placed or triggered it; one that waited (a
            // reduce-only order with nothing to reduce then) fills at the market of its pass.
            return std::optional<double>(pass_time > active_after ? snapshot.last_price : params.price);
        case TypeKind::Limit:
            return limit_fill_price(params, active_after, bracket_exit, snapshot, range, pass_time);
        default:
            return std::optional<double>();  // stop orders wait in the pool until they are triggered
    }
}

template base::Outcome<std::optional<double>> limit_fill_price(const zv_core::OrderRequest&, base::time::UtcDateTime,
                                                               bool, const MarketData&, CandleRange*,
                                                               base::time::UtcDateTime);
template base::Outcome<std::optional<double>> limit_fill_price(const PooledOrder&, base::time::UtcDateTime, bool,
                                                               const MarketData&, CandleRange*, base::time::UtcDateTime);
template base::Outcome<std::optional<double>> fill_price(const zv_core::OrderRequest&, base::time::UtcDateTime, bool,
                                                         const MarketData&, CandleRange*, base::time::UtcDateTime);
template base::Outcome<std::optional<double>> fill_price(const PooledOrder&, base::time::UtcDateTime, bool,
                                                         const MarketData&, CandleRange*, base::time::UtcDateTime);

}  // namespace detail

namespace {

// The resting orders of `pool` that a candle from `window.low` to `window.high` can fill, in no
// particular order: the market orders, and the limit orders priced where limit_fill_price can accept
// them (its time rule is left to it).
void reachable_orders(const OrderPool& pool, CandleWindow window, std::vector<const OrderPool::value_type*>& reached) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    pool.find_market_orders(reached);
    // A sell fills where the high reaches its price, a buy where the low does (a marketable one
    // placed in this candle is among them: the last price lies within the range).
    for (bool reduce_only : {false, true}) {
        pool.find_limit_orders(OrderSide::Sell, reduce_only, -kInfinity, window.high, reached);
        pool.find_limit_orders(OrderSide::Buy, reduce_only, window.low, kInfinity, reached);
    }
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
    const OrderPoolState& live_entry = found->second;
    // A bracket's exit waits for its entry; one whose entry filled in this pass waits for the
    // next candle.
    if (live_entry.awaiting_entry || live_entry.active_after != pending.active_after) return base::Unit{};

    double remaining = detail::decimal_sub(params.quantity, filled_quantity);
    KV_DEBUG(kTarget, "[EXECUTION] remaining_qty: {}", base::text::format_f64_debug(remaining));
    KV_DEBUG(kTarget, "[EXECUTION] quantitied: {}", base::text::format_f64_debug(remaining));
    const auto& live_request = live_entry.associated_order_param;
    struct {
        bool reduce_only;
        bool bracket_entry;
        double quantity;
        double reserved;
        std::string_view client_order_id;  // the pool key: lives while the entry does
    } const request{live_request.reduce_only, live_entry.bracket_entry, live_request.quantity, live_entry.reserved,
                    found->first.view()};
    const auto net = books.records.net_position(kTradesMissing);
    const auto cost = books.records.net_cost(kTradesMissing);
    const bool against = net && net->quantity > 0.0 && net->side != params.side;
    if (request.reduce_only) {
        // Never opens, grows or flips: it fills against an opposite position, at most its size,
        // and otherwise waits in the book.
        if (!against) return base::Unit{};
        remaining = std::min(to_decimal(remaining), to_decimal(net->quantity)).to_f64();
    }
    // Whether this fill ends the position it trades against (closing it or turning it over).
    const bool ends_position = against && !(to_decimal(remaining) < to_decimal(net->quantity));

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

    const double fill = detail::decimal_add(filled_quantity, remaining);
    base::Outcome<base::Unit> done = base::Unit{};
    if (pending.triggered) {
        Order order = std::move(*pending.triggered);
        order.params.price = price;
        order.params.quantity = fill;  // a reduce-only order cut to the position ends there
        // The update goes to the entry found above, unless the order names another.
        const bool same_entry =
            order.params.client_order_id && order.params.client_order_id->value == request.client_order_id;
        done = execute_pool_order(books.context, state, pool, std::move(order), fill, books.order_update_tx,
                                  same_entry ? std::optional(found) : std::nullopt);
    } else {
        PooledOrder order = params;
        order.price = price;
        order.quantity = fill;
        done = execute_pool_order(books.context, books.records, pool, order, request.client_order_id, pending.created_at,
                                  fill, books.order_update_tx, found);
    }
    if (!done || !found->second.is_filled()) return done;

    // What the fill ends goes with it: an exit's sibling, the orders reducing a position that is
    // gone; and the exits of a bracket whose entry this was become active from the next candle.
    const auto pass_time = books.records.market(kMarketMissing).current_time;
    if (request.reduce_only && !books.view.associated_orders.empty()) withdraw_sibling(books, request.client_order_id);
    if (ends_position) withdraw_reducing(books, params.side);
    if (request.bracket_entry) activate_exits(books, request.client_order_id, params.side, pass_time);
    return done;
}

}  // namespace detail

namespace {

// Triggers the stop orders the market data reaches: with a candle window, those of the keys the
// book's trigger index names; otherwise every key's are tried.
base::Outcome<base::Unit> run_stop_phase(detail::PassBooks& books, const std::optional<CandleWindow>& window,
                                         detail::CandleRange* range) {
    const StopOrderBook& book = books.stops;
    if (book.empty()) return base::Unit{};
    std::vector<StopOrderKey> keys;
    if (window) {
        book.find_reached(window->low, window->high, keys);
    } else {
        for (const auto& [key, stop_orders] : book) keys.push_back(key);
    }
    if (keys.empty()) return base::Unit{};
    return detail::trigger_stop_orders(books, keys, range);
}

// One pass over `symbol`, reading its records through `records` and its pool and stop book
// where given (otherwise looked up).
base::Outcome<base::Unit> run_pass(LocalTraderState& view, const OrderUpdateSender& order_update_tx,
                                   const TradeSender& trade_tx, const zv_core::CurrencyPair& symbol,
                                   zv_core::Exchange exchange, SymbolRecords& records, OrderPool* held_pool,
                                   StopOrderBook* held_stops, bool at_last_price) {
    // The market snapshot the pending orders are matched against; the stop phase changes the
    // pools and books but never the market data, so it can be read in place.
    const MarketData& snapshot = records.market("[Runtime: OrderExecution] Unable to get market data due to unrecognized symbol");
    const auto pass_time = snapshot.current_time;
    const PassContext context{symbol, exchange, trade_tx};
    // A pass after a placement matches at the last price only: the candle was matched by the
    // pass that brought it, before the order existed.
    std::optional<CandleRange> range;
    if (snapshot.candle && !at_last_price) range.emplace(*snapshot.candle, &snapshot.price_range);
    auto fills_at = [&](const auto& params, base::time::UtcDateTime active_after, bool bracket_exit) {
        return detail::fill_price(params, active_after, bracket_exit, snapshot, range ? &*range : nullptr, pass_time);
    };

    OrderPool& pool = held_pool ? *held_pool
                                : lookup(view.order_pools, symbol,
                                         "[Runtime: OrderExecution] Failed to retrieve order pool due to unrecognized symbol.");
    StopOrderBook& book = held_stops ? *held_stops : lookup(view.stop_orders, symbol, kBookMissing);
    // The candle's range, read only when there is something it could reach; the last price alone
    // without one. With a malformed candle every resting order and key is visited, and the rules
    // report the malformed value where they read it.
    std::optional<CandleWindow> window;
    if (!range) {
        if (!std::isnan(snapshot.last_price)) window = CandleWindow{snapshot.last_price, snapshot.last_price};
    } else if (!pool.empty() || !book.empty()) {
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
        if (entry.is_filled() || entry.awaiting_entry) return;
        std::optional<double> fills_at_price;
        if (!keep_all) {
            // Type, side, price, reduce-only flag and time decide the match, none of which the
            // pending order or the stop phase changes (an exit activated in this pass is passed
            // over when it is reached): a price found here is the one the matching below would
            // find.
            auto fills = fills_at(entry.associated_order_param, entry.active_after, entry.bracket_exit);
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
    const std::size_t resting = pending.size();
    if (auto done = run_stop_phase(books, window, range ? &*range : nullptr); !done) return done;
    detail::order_pending(pending, resting);
    KV_DEBUG(kTarget, "[PENDING_ORDERS] {}", base::text::debug(pending));
    KV_DEBUG(kTarget, "[ORDER_POOL] {}", base::text::debug(view.order_pools));

    for (auto& pending_order : pending) {
        double price = 0.0;
        if (pending_order.listed_fill_price) {
            price = *pending_order.listed_fill_price;
        } else {
            auto fills = fills_at(pending_order.order, pending_order.active_after, pending_order.bracket_exit);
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
    return run_pass(view, order_update_tx, trade_tx, symbol, exchange, records, held.pool, held.stops, false);
}

namespace {

// process_order_pool, sending the update as it is handed in: moved, or copied for each reader.
template <class Update>
base::Outcome<base::Unit> process_update(LocalTraderState& view, const OrderUpdateSender& order_update_tx,
                                         const TradeSender& trade_tx, Update&& update, const HeldBooks& held,
                                         ExitRegistration exit) {
    if (auto verified = verify_order_update(view.state, update); !verified) return verified;
    // The update goes to the channel below; the pass keeps its symbol.
    std::optional<zv_core::CurrencyPair> own_symbol;
    const zv_core::CurrencyPair& symbol = held.symbol ? *held.symbol : own_symbol.emplace(update.symbol);
    OrderPool& pool = held.pool ? *held.pool : lookup(view.order_pools, symbol, kPoolMissing);
    SymbolRecords records(view.state, symbol, held.market, held.history);
    apply_order_update_at(records, pool, update, trade_tx, pool.find(update.client_order_id));
    if (exit != ExitRegistration::None) {
        if (auto found = pool.find(update.client_order_id); found != pool.end())
            pool.modify(found, [&](OrderPoolState& live) {
                live.bracket_exit = true;
                live.awaiting_entry = exit == ExitRegistration::AwaitingEntry;
            });
    }
    if (auto sent = order_update_tx.send(std::forward<Update>(update)); !sent)
        return base::fail(base::Error(sent.error().to_string()));
    if (auto done = run_pass(view, order_update_tx, trade_tx, symbol, zv_core::Exchange::BybitLinear, records, &pool,
                             held.stops, true);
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
    return process_update(view, order_update_tx, trade_tx, std::move(update), held, ExitRegistration::None);
}

base::Outcome<base::Unit> process_kept_update(LocalTraderState view, const OrderUpdateSender& order_update_tx,
                                              const TradeSender& trade_tx, const zv_core::UnifiedOrderUpdate& update,
                                              const HeldBooks& held, ExitRegistration exit) {
    return process_update(view, order_update_tx, trade_tx, update, held, exit);
}

}  // namespace korvane::trader
