#pragma once
// The simulated trader's books: per symbol an order pool keyed by client order id and a
// stop-order book, and the execution pass that fills them against the market snapshot.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/intrusive/set.hpp>

#include "base/async/broadcast.hpp"
#include "base/error.hpp"
#include "base/time.hpp"
#include "korvane/trader/local_trader_state.hpp"
#include "korvane/trader/simulated/order_key.hpp"
#include "korvane/trader/state.hpp"
#include "korvane/trader/trade.hpp"
#include "zv_core/domain/exchanges/currency_pair.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"
#include "zv_core/domain/exchanges/orders.hpp"
#include "zv_core/domain/exchanges/records.hpp"

namespace korvane::trader {

/// What a resting order keeps of its request. The client order id is its pool key, the symbol
/// is one shared copy per symbol, and a pool order carries no extra parameters; `request`
/// gives the full request back.
struct PooledOrder {
    PooledOrder() = default;
    PooledOrder(const zv_core::OrderRequest& request);  // NOLINT: an entry may be made from a request
    operator zv_core::OrderRequest() const { return request(std::nullopt); }  // NOLINT

    /// The request this order stands for, with `client_order_id` when given.
    zv_core::OrderRequest request(std::optional<std::string_view> client_order_id) const;
    const zv_core::CurrencyPair& currency_pair() const;
    void set_currency_pair(const zv_core::CurrencyPair& pair);

    zv_core::OrderType order_type = zv_core::OrderType::market();
    double quantity = 0.0;
    double price = 0.0;
    const zv_core::CurrencyPair* symbol = nullptr;  // shared, never freed; null: the empty pair
    zv_core::OrderSide side = zv_core::OrderSide::Buy;
    zv_core::TimeInForce time_in_force = zv_core::TimeInForce::GTC;
    bool reduce_only = false;
    bool post_only = false;
    bool hedge_mode = false;

    bool operator==(const PooledOrder&) const = default;
};

/// One pool entry: the order it stands for, where it is in its life and what it filled.
struct OrderPoolState {
    enum class Kind : std::uint8_t {
        OpenCreated,
        OpenPartiallyFilled,
        OpenFilled,
        CloseCreated,
        ClosePartiallyFilled,
        CloseFilled,
    };

    OrderPoolState() = default;
    OrderPoolState(Kind kind, PooledOrder order = {}, base::time::UtcDateTime created_at = {}, std::vector<Trade> trades = {},
                   double reserved = 0.0)
        : associated_order_param(order), created_at(created_at), trades(std::move(trades)), reserved(reserved), kind(kind) {}

    // Fields by size, so that a resting order's entry packs without holes.
    PooledOrder associated_order_param;  // its client order id is the pool key
    base::time::UtcDateTime created_at;  // market time at registration
    std::vector<Trade> trades;           // this entry's fills (none while Created)
    double reserved = 0.0;  // balance an opening order took at registration; not rendered
    Kind kind = Kind::OpenCreated;
    // Whether this is the entry a pool holds (a copy of it is not): then it renders its
    // request with its pool key.
    struct Pooled {
        bool held = false;
        Pooled() = default;
        Pooled(const Pooled&) {}
        Pooled& operator=(const Pooled&) { return *this; }
    };
    Pooled pooled{};
    // Where the order stands in its pool's placement order: a pass visits orders by it.
    std::uint64_t sequence = 0;
    // The candle from which on the order is matched by the candle rules: the one after this
    // time. Its registration time, or for a bracket's exit the time its entry filled.
    base::time::UtcDateTime active_after;
    // A bracket's exit whose entry has not filled yet: it waits for it.
    bool awaiting_entry = false;
    // The entry of a bracket whose exits wait for it.
    bool bracket_entry = false;
    // A bracket's exit: it fills only by the candle rules, from the candle after its entry's fill,
    // never as marketable when placed.
    bool bracket_exit = false;

    bool is_open() const { return kind <= Kind::OpenFilled; }
    bool is_filled() const { return kind == Kind::OpenFilled || kind == Kind::CloseFilled; }

    /// The order request the entry stands for (its client order id is the pool key).
    zv_core::OrderRequest request() const;

    /// OpenCreated { associated_order_param: .., created_at: .. } (filled kinds add `trades`).
    std::string debug() const;
    /// The entries' values (where they sit in a pool is not part of it).
    bool operator==(const OrderPoolState& other) const;
};
std::string_view kind_name(OrderPoolState::Kind kind);

/// An element of a pool: a client order id and its entry, read as a map's element is
/// (`first`, `second`, `auto& [id, entry]`). The entry is the first member of a standard-layout
/// element, so an entry held in a pool is at its element's address and finds its id there.
struct PoolEntry {
    PoolEntry(std::string_view client_order_id, OrderPoolState entry)
        : second(std::move(entry)), first(client_order_id) {}

    OrderPoolState second;
    OrderKey first;  // constant while filed: a pool hands out its elements as constant only
    // Link the element into its pool's entries, and into its index while it is filed there; a
    // copy is not linked.
    using IndexHook = boost::intrusive::set_member_hook<boost::intrusive::link_mode<boost::intrusive::normal_link>,
                                                        boost::intrusive::optimize_size<true>>;
    IndexHook key_hook{};
    IndexHook index_hook{};

    template <std::size_t I>
    const auto& get() const {
        if constexpr (I == 0)
            return first;
        else
            return second;
    }
    bool operator==(const PoolEntry& other) const { return first == other.first && second == other.second; }
};

/// The pool of one symbol: entries keyed by client order id, visited in key order. Beside the
/// entries it keeps an index of the market orders, of the limit orders by side, reduce-only
/// flag and price, and of the filled entries, so that a pass looks only at the orders a candle
/// reaches and at those it filled. Entries change in place only through `modify`, which keeps
/// the index in step.
class OrderPool {
    struct ByKey {  // by client order id, also against a bare id
        bool operator()(const PoolEntry& a, const PoolEntry& b) const { return a.first < b.first; }
        bool operator()(const PoolEntry& a, std::string_view b) const { return a.first < b; }
        bool operator()(std::string_view a, const PoolEntry& b) const { return b.first > a; }
    };
    // The pool owns its elements; linked by their own hooks, an element finds its place in the
    // entries without a search.
    using Entries = boost::intrusive::set<
        PoolEntry, boost::intrusive::member_hook<PoolEntry, PoolEntry::IndexHook, &PoolEntry::key_hook>,
        boost::intrusive::compare<ByKey>, boost::intrusive::constant_time_size<true>>;

public:
    using value_type = PoolEntry;
    using const_iterator = Entries::const_iterator;
    using iterator = const_iterator;

    OrderPool() = default;
    OrderPool(const OrderPool& other);
    OrderPool(OrderPool&& other) noexcept;
    OrderPool& operator=(const OrderPool& other);
    OrderPool& operator=(OrderPool&& other) noexcept;
    ~OrderPool() { clear(); }

    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    const_iterator find(std::string_view client_order_id) const { return entries_.find(client_order_id, ByKey{}); }
    bool contains(std::string_view client_order_id) const { return find(client_order_id) != end(); }
    /// Where `element`, one of this pool's elements, is.
    const_iterator iterator_to(const value_type& element) const { return entries_.iterator_to(element); }
    const OrderPoolState& at(std::string_view client_order_id) const;
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    /// Inserts an entry unless its client order id is taken, as std::map::emplace does.
    std::pair<const_iterator, bool> emplace(std::string_view client_order_id, OrderPoolState entry);
    const_iterator erase(const_iterator at);
    std::size_t erase(std::string_view client_order_id);
    void clear();

    /// Calls `change` with the entry at `at` to change it in place, then re-files the entry in
    /// the index (also when `change` throws).
    template <class Change>
    void modify(const_iterator at, Change&& change) {
        const Filing before = filing_of(at->second);
        Refile refile{*this, at, before};
        change(held(at));
    }

    /// Sets the balance the entry at `at` holds reserved, which its filing does not depend on.
    void set_reserved(const_iterator at, double reserved) { held(at).reserved = reserved; }

    /// Appends the limit orders of `side` and `reduce_only` priced from `low` to `high` (both
    /// included), in no particular order; filled ones that are still in the pool among them.
    void find_limit_orders(zv_core::OrderSide side, bool reduce_only, double low, double high,
                           std::vector<const value_type*>& out) const;
    /// Appends the market orders, in no particular order; filled ones among them.
    void find_market_orders(std::vector<const value_type*>& out) const;
    /// The entries in a filled state, in key order.
    std::vector<const_iterator> filled_entries() const;
    /// Removes the entries in a filled state, in key order, calling `removing` with each key
    /// just before its entry goes.
    template <class Removing>
    void erase_filled(Removing&& removing) {
        if (filled_.size() > 1) std::sort(filled_.begin(), filled_.end(), IteratorsByKey{});
        for (auto at : filled_) {
            removing(at->first);
            unfile_from_group(at, filing_of(at->second));
            retire(at);
        }
        filled_.clear();  // keeps its room for the next pass
    }

    /// {"id": OpenCreated { .. }, ..}, as the entries' map renders.
    std::string debug(bool pretty) const;
    bool operator==(const OrderPool& other) const { return std::equal(begin(), end(), other.begin(), other.end()); }

    /// The next placement's place in this pool's order.
    std::uint64_t take_sequence() { return ++last_sequence_; }

private:
    // Where an entry is filed by its order: one of the limit-order groups, the market orders,
    // or nowhere (stop orders waiting for their trigger, and other types that never match).
    // A filled entry stays where its order put it until it leaves the pool; the queries' callers
    // pass over it.
    enum class Group : std::uint8_t { BuyLimit, BuyReduceLimit, SellLimit, SellReduceLimit, Market, None };
    static constexpr std::size_t kLimitGroups = 4;
    struct Filing {
        Group group = Group::None;
        double price = 0.0;  // limit groups only
        bool filled = false;
    };
    static Filing filing_of(const OrderPoolState& entry);
    static Group limit_group(zv_core::OrderSide side, bool reduce_only);

    struct IteratorsByKey {
        bool operator()(const_iterator a, const_iterator b) const { return a->first < b->first; }
    };
    // A set's elements are constant only for their order, which their keys (constant) decide:
    // the pool changes the entries in place and the index links the elements.
    static OrderPoolState& held(const_iterator at) { return const_cast<PoolEntry&>(*at).second; }
    static PoolEntry& linked(const_iterator at) { return const_cast<PoolEntry&>(*at); }
    // The limit orders of a group by price (never NaN there). A filed entry's price changes only
    // inside `modify`, which then moves the entry by its links, comparing nothing.
    struct ByPrice {
        bool operator()(const PoolEntry& a, const PoolEntry& b) const { return price(a) < price(b); }
    };
    struct PriceBelow {  // an entry against a bare price, to find a price range
        bool operator()(const PoolEntry& a, double bare) const { return price(a) < bare; }
        bool operator()(double bare, const PoolEntry& b) const { return bare < price(b); }
    };
    static double price(const PoolEntry& at) { return at.second.associated_order_param.price; }
    struct Unordered {
        bool operator()(const PoolEntry&, const PoolEntry&) const { return false; }
    };
    template <class Compare>
    using Index = boost::intrusive::multiset<
        PoolEntry, boost::intrusive::member_hook<PoolEntry, PoolEntry::IndexHook, &PoolEntry::index_hook>,
        boost::intrusive::compare<Compare>, boost::intrusive::constant_time_size<false>>;
    using LimitIndex = Index<ByPrice>;
    using MarketIndex = Index<Unordered>;
    struct Refile {
        OrderPool& pool;
        const_iterator at;
        Filing before;
        ~Refile() { pool.refile(at, before); }
    };

    void add_to_index(const_iterator at);
    void file(const_iterator at, Filing filing);
    void unfile(const_iterator at, Filing filing);
    void file_in_group(const_iterator at, Filing filing);
    void unfile_from_group(const_iterator at, Filing filing);
    void refile(const_iterator at, Filing before);
    void rebuild_index();

    void clear_index();
    // Takes the element at `at` (already unfiled) out of the entries and keeps its node for the
    // next emplace while there are few spares (a few, or up to half the entries left): a pool
    // that registers and removes an order per candle, or fills a ladder of orders and lays it
    // again, then allocates neither a node nor, for a few fills, the node's trade list.
    void retire(const_iterator at);
    static constexpr std::size_t kSpareNodes = 8, kKeptTrades = 4;

    // The index links the entries' own elements: it is emptied before they go.
    Entries entries_;
    std::array<LimitIndex, kLimitGroups> limit_orders_;
    MarketIndex market_orders_;
    std::vector<const_iterator> filled_;  // few: a pass removes them at its end
    std::uint64_t last_sequence_ = 0;             // see take_sequence
    std::vector<std::unique_ptr<PoolEntry>> spare_nodes_;  // unlinked; not part of the pool's value
};

/// A pool order as the processing steps hand it around.
struct Order {
    zv_core::OrderRequest params;
    base::time::UtcDateTime created_at;

    std::string debug() const;
};

/// An order waiting to be matched in one pass: a pool entry's order as the pass found it, of
/// which `filled_quantity` was accounted for before. The request behind it is made only when it
/// fills, from the entry's key and `order`, or for an order a stop triggered in the pass from
/// `triggered`, the order the trigger made.
struct PendingOrder {
    const PoolEntry* entry = nullptr;  // its pool element; null once the pass withdrew it
    PooledOrder order;                 // to match and fill; its quantity is what is left to fill
    base::time::UtcDateTime created_at;
    base::time::UtcDateTime active_after;  // see OrderPoolState::active_after
    double filled_quantity = 0.0;
    std::optional<Order> triggered;
    // The price it fills at in this pass, where the pass decided that when it listed the order
    // (the match reads nothing the pass changes). Not rendered.
    std::optional<double> listed_fill_price;
    bool bracket_exit = false;  // see OrderPoolState::bracket_exit; not rendered

    /// PendingOrder { order: Order { .. }, client_order_id: .., filled_quantity: .. }
    std::string debug() const;
};

/// Links a reduce-only limit order and a stop order: the fill of one withdraws the other. With
/// the bracket's entry, the cancellation of the entry withdraws both (not rendered).
struct AssociatedOrderPair {
    std::optional<std::string> limit_order_id;
    std::optional<std::string> stop_order_id;
    std::optional<std::string> entry_order_id = std::nullopt;

    std::string debug() const;
    bool operator==(const AssociatedOrderPair&) const = default;
};

/// The brackets whose orders still live, in the order they were linked, each found by the id
/// of any of its orders. A pair goes once its bracket has ended (an exit filled, or none of its
/// orders rests any more), so the list holds only live brackets however long the run.
class AssociatedOrders {
    using Pairs = std::list<AssociatedOrderPair>;

public:
    using value_type = AssociatedOrderPair;
    using const_iterator = Pairs::const_iterator;

    const_iterator begin() const { return pairs_.begin(); }
    const_iterator end() const { return pairs_.end(); }
    std::size_t size() const { return pairs_.size(); }
    bool empty() const { return pairs_.empty(); }
    const AssociatedOrderPair& back() const { return pairs_.back(); }
    /// Ids of orders the pairs name (each pair's ids, the entry's among them).
    std::size_t linked_ids() const { return by_id_.size(); }

    /// Links `pair`; an id another pair already names stays with that pair.
    void push_back(AssociatedOrderPair pair);
    /// The pair naming `client_order_id` as its entry or one of its exits; null without one.
    const AssociatedOrderPair* find(std::string_view client_order_id) const;
    /// Names `exit_id` as the take profit (`take_profit`) or stop loss of the pair of `entry_id`,
    /// linking a new pair when the entry has none yet.
    void set_exit(std::string_view entry_id, bool take_profit, std::string_view exit_id);
    /// Drops the pair naming `client_order_id`, if any.
    void erase(std::string_view client_order_id);
    void clear();

    /// [AssociatedOrderPair { .. }, ..], as a list renders.
    std::string debug() const;
    bool operator==(const AssociatedOrders& other) const { return pairs_ == other.pairs_; }

private:
    void link(Pairs::iterator at);

    Pairs pairs_;
    std::map<OrderKey, Pairs::iterator, std::less<>> by_id_;
};

/// Entry and trigger price of a group of stop orders. Compared as ordered floats: every NaN
/// equals every NaN and sorts above all numbers.
struct StopOrderKey {
    double entry_price = 0.0;
    double trigger_price = 0.0;

    std::string debug() const;
    friend bool operator==(const StopOrderKey& a, const StopOrderKey& b) { return (a <=> b) == 0; }
    friend std::strong_ordering operator<=>(const StopOrderKey& a, const StopOrderKey& b);
};
/// Total order on doubles: NaN equals NaN and is above everything; -0.0 equals 0.0.
std::strong_ordering ordered_compare(double a, double b);

struct StopOrder {
    std::string client_order_id;
    zv_core::OrderRequest request;  // StopMarket or StopLimit
    // The way the price must cross the trigger, as the strategy asked; without one a buy stop
    // waits for the price to rise to it and a sell stop for it to fall. Not rendered.
    std::optional<zv_core::Direction> direction = std::nullopt;

    /// Whether the stop is triggered by the price rising to its trigger (else by it falling).
    bool rises() const {
        return direction ? *direction == zv_core::Direction::Up : request.side == zv_core::OrderSide::Buy;
    }

    std::string debug() const;
    bool operator==(const StopOrder&) const = default;
};

/// The stop orders of one symbol, keyed and visited in key order; each list is in placement
/// order. The keys are also kept by trigger price and by the sides of their orders, so that a
/// pass finds the keys a candle reaches without visiting the others. Lists change only through
/// the book, which keeps that index in step.
class StopOrderBook {
public:
    using Entries = std::map<StopOrderKey, std::vector<StopOrder>>;
    using value_type = Entries::value_type;
    using const_iterator = Entries::const_iterator;
    using iterator = const_iterator;

    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    const_iterator find(const StopOrderKey& key) const { return entries_.find(key); }
    bool contains(const StopOrderKey& key) const { return entries_.contains(key); }
    const std::vector<StopOrder>& at(const StopOrderKey& key) const { return entries_.at(key); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    /// Appends `order` to the list under `key`, making the key when it is new.
    void add(const StopOrderKey& key, StopOrder order);
    /// Sets the list under `key` (which must be there) to `orders`; an empty list removes the key.
    void replace(const StopOrderKey& key, std::vector<StopOrder> orders);
    const_iterator erase(const_iterator at);
    std::size_t erase(const StopOrderKey& key);
    /// Removes the stop order `client_order_id` from every list, and the keys left empty.
    void erase_order(std::string_view client_order_id);
    void clear();
    /// Removes every key whose (key, list) pair satisfies `pred`.
    template <class Pred>
    void erase_if(Pred pred) {
        for (auto at = entries_.begin(); at != entries_.end();) {
            if (pred(std::as_const(*at))) {
                unindex(at->first);
                at = entries_.erase(at);
            } else {
                ++at;
            }
        }
    }

    /// Appends, in key order, the keys that hold a rising stop triggered at or below `high` or a
    /// falling stop triggered at or above `low`: those a candle from `low` to `high` may trigger.
    /// A NaN trigger is reached by nothing.
    void find_reached(double low, double high, std::vector<StopOrderKey>& out) const;

    /// {StopOrderKey { .. }: [StopOrder { .. }], ..}, as the entries' map renders.
    std::string debug(bool pretty) const;
    bool operator==(const StopOrderBook& other) const { return entries_ == other.entries_; }

private:
    // By trigger price, then entry price, as ordered floats (the same keys as the map's order).
    struct ByTrigger {
        using is_transparent = void;
        bool operator()(const StopOrderKey& a, const StopOrderKey& b) const;
        bool operator()(const StopOrderKey& a, double trigger) const;
        bool operator()(double trigger, const StopOrderKey& b) const;
    };
    void index(const StopOrderKey& key, const std::vector<StopOrder>& orders);
    void unindex(const StopOrderKey& key);

    Entries entries_;
    std::set<StopOrderKey, ByTrigger> rising_by_trigger_, falling_by_trigger_;
};

/// The backtest's trade record per symbol, kept for the run's performance report.
struct Performance {
    std::map<zv_core::CurrencyPair, std::vector<Trade>> trades;

    std::string debug() const;
};

using TradeSender = base::async::broadcast::Sender<Trade>;
using OrderUpdateSender = base::async::broadcast::Sender<zv_core::UnifiedOrderUpdate>;

/// What one execution pass stamps and sends; it lives within the pass, as the symbol it names.
struct PassContext {
    const zv_core::CurrencyPair& symbol;
    zv_core::Exchange exchange;
    const TradeSender& trade_tx;
};

/// The records of one symbol that the order-pool steps read: each is looked up where it is first
/// needed (a missing one stops there, with that step's text) and then kept, and one a caller
/// holds already is handed in and never looked up. Map entries of a symbol are never erased
/// while the steps run, so the kept references stay valid.
class SymbolRecords {
public:
    SymbolRecords(TraderState& state, const zv_core::CurrencyPair& symbol, MarketData* market = nullptr,
                  std::vector<Trade>* history = nullptr)
        : state(state), symbol_(symbol), market_(market), history_(history) {}
    SymbolRecords(const SymbolRecords&) = delete;
    SymbolRecords& operator=(const SymbolRecords&) = delete;

    MarketData& market(const char* missing);
    std::vector<Trade>& history(const char* missing);
    /// The net position of the history and what it cost (TraderState::net_position, net_cost).
    std::optional<Trade> net_position(const char* missing) {
        const auto& trades = history(missing);
        return positions().net(trades);
    }
    std::optional<base::Decimal> net_cost(const char* missing) {
        const auto& trades = history(missing);
        return positions().cost_basis(trades);
    }
    const zv_core::CurrencyPair& symbol() const { return symbol_; }
    /// Whether `shared`, a symbol that never changes where it is (a pool order's shared copy),
    /// is these records' symbol; the copy found to be so is then known by its address.
    bool is_of_shared(const zv_core::CurrencyPair& shared) {
        if (&shared == shared_) return true;
        if (!same_pair(shared, symbol_)) return false;
        shared_ = &shared;
        return true;
    }

    TraderState& state;

private:
    NetPositionCache& positions() {
        if (!positions_) positions_ = &state.cache_of(symbol_);
        return *positions_;
    }
    const zv_core::CurrencyPair& symbol_;
    MarketData* market_;
    std::vector<Trade>* history_;
    NetPositionCache* positions_ = nullptr;
    const zv_core::CurrencyPair* shared_ = nullptr;  // see is_of_shared
};

/// Registers an order that is not in `pool` yet (reserving an opening order's value from the
/// balance) or records a fill of one that is, moving its entry along.
void apply_order_update(TraderState& state, OrderPool& pool, const zv_core::UnifiedOrderUpdate& update,
                        const TradeSender& trade_tx);
/// The same with the update's entry already looked up (`pool.end()` when it has none).
void apply_order_update_at(TraderState& state, OrderPool& pool, const zv_core::UnifiedOrderUpdate& update,
                           const TradeSender& trade_tx, OrderPool::const_iterator found);
/// The same reading the records of the update's symbol through `records`, which must be of it.
void apply_order_update_at(SymbolRecords& records, OrderPool& pool, const zv_core::UnifiedOrderUpdate& update,
                           const TradeSender& trade_tx, OrderPool::const_iterator found);

/// Turns `order` with `fill_quantity` into an order update, applies it and broadcasts it; with
/// `entry`, the order's pool entry as looked up already.
base::Outcome<base::Unit> execute_pool_order(const PassContext& context, TraderState& state, OrderPool& pool,
                                             Order order, double fill_quantity, const OrderUpdateSender& order_update_tx,
                                             std::optional<OrderPool::const_iterator> entry = std::nullopt);
/// The same for the pool order `client_order_id` placed at `created_at`, reading the records of
/// its symbol through `records` when they are of that symbol.
base::Outcome<base::Unit> execute_pool_order(const PassContext& context, SymbolRecords& records, OrderPool& pool,
                                             const PooledOrder& order, std::string_view client_order_id,
                                             base::time::UtcDateTime created_at, double fill_quantity,
                                             const OrderUpdateSender& order_update_tx,
                                             std::optional<OrderPool::const_iterator> entry = std::nullopt);

/// Drops the entries that reached a filled state.
void remove_filled_orders(OrderPool& pool);

/// Withdraws the entry of `client_order_id` (if any) without a fill, giving back the balance
/// it still holds reserved. Returns whether there was one.
bool withdraw_order(TraderState& state, OrderPool& pool, std::string_view client_order_id);
/// The same for the entry at `found`.
void withdraw_order(TraderState& state, OrderPool& pool, OrderPool::const_iterator found);

/// Withdraws the entry at `found` as cancelled: gives back the balance it still holds reserved,
/// takes a stop order out of `stops` (when given), and sends an order update of status
/// `Cancelled` stamped with `exchange`.
void cancel_entry(TraderState& state, OrderPool& pool, StopOrderBook* stops, OrderPool::const_iterator found,
                  const OrderUpdateSender& order_update_tx, zv_core::Exchange exchange);

/// Drops the pair of `client_order_id` when none of its orders rests in `pool` any more.
void drop_ended_pair(AssociatedOrders& pairs, const OrderPool& pool, std::string_view client_order_id);

/// `cancel_entry` for the entry at `found` and, when it is a bracket's entry, for its exits still
/// in `pool` (each with its own update); `withdrawing` (when given) is called with each element
/// just before it goes. A pair left with no resting order goes too.
void cancel_with_exits(TraderState& state, OrderPool& pool, StopOrderBook& stops,
                       AssociatedOrders& pairs, OrderPool::const_iterator found,
                       const OrderUpdateSender& order_update_tx, zv_core::Exchange exchange,
                       const std::function<void(const PoolEntry&)>& withdrawing = {});

/// The status of an order update that fills `fill_quantity` of `quantity`: `Filled`,
/// `PartiallyFilled`, or `Created` for one that fills nothing (a stop being triggered).
zv_core::OrderStatus fill_status(double quantity, double fill_quantity);

/// The books and records of one symbol that a caller holds already (those of `view`): the
/// steps below look up only the others.
struct HeldBooks {
    const zv_core::CurrencyPair* symbol = nullptr;  // the symbol as the books' maps key it
    MarketData* market = nullptr;
    std::vector<Trade>* history = nullptr;
    OrderPool* pool = nullptr;
    StopOrderBook* stops = nullptr;
};

/// One pass over `symbol`: fires reached stop orders, matches and fills resting orders, settles
/// close orders into the balance and removes filled entries.
base::Outcome<base::Unit> handle_order_execution(LocalTraderState view, const OrderUpdateSender& order_update_tx,
                                                 const TradeSender& trade_tx, const zv_core::CurrencyPair& symbol,
                                                 zv_core::Exchange exchange, const HeldBooks& held = {});

/// How a placement registers its order: as itself, or as a bracket's exit that waits for its
/// resting entry or (the entry filled already) is active from the next candle.
enum class ExitRegistration : std::uint8_t { None, AwaitingEntry, Active };

/// Applies one order update to its symbol's pool, broadcasts it and runs a pass.
base::Outcome<base::Unit> process_order_pool(LocalTraderState view, const OrderUpdateSender& order_update_tx,
                                             const TradeSender& trade_tx, zv_core::UnifiedOrderUpdate update,
                                             const HeldBooks& held = {});
/// The same for an update the caller keeps: the channel copies it only for a receiver that reads.
/// A placement's update registers its order as `exit` says before the pass sees it.
base::Outcome<base::Unit> process_kept_update(LocalTraderState view, const OrderUpdateSender& order_update_tx,
                                              const TradeSender& trade_tx, const zv_core::UnifiedOrderUpdate& update,
                                              const HeldBooks& held = {},
                                              ExitRegistration exit = ExitRegistration::None);

/// An order update kept on the thread from one use to the next, so that a step which builds an
/// update only to apply and send it reuses the room of its texts; a use while another holds it
/// gets the next one kept (a few levels deep, then one of its own). For steps that do not wait:
/// uses end in the reverse order of their start.
class ReusedOrderUpdate {
public:
    ReusedOrderUpdate();
    ~ReusedOrderUpdate();
    ReusedOrderUpdate(const ReusedOrderUpdate&) = delete;
    ReusedOrderUpdate& operator=(const ReusedOrderUpdate&) = delete;

    /// The update made equal to `fields` with `symbol` and the two ids (the texts of `fields` are
    /// not read; the ids are not views of this update's own texts).
    const zv_core::UnifiedOrderUpdate& set(const zv_core::UnifiedOrderUpdate& fields, const zv_core::CurrencyPair& symbol,
                                           std::string_view exchange_order_id, std::string_view client_order_id);

private:
    std::optional<zv_core::UnifiedOrderUpdate> own_;
    zv_core::UnifiedOrderUpdate* update_;
};

}  // namespace korvane::trader

// A pool element binds as (id, entry), as a map's element does, though its entry comes first.
template <>
struct std::tuple_size<korvane::trader::PoolEntry> : std::integral_constant<std::size_t, 2> {};
template <>
struct std::tuple_element<0, korvane::trader::PoolEntry> {
    using type = const korvane::trader::OrderKey;
};
template <>
struct std::tuple_element<1, korvane::trader::PoolEntry> {
    using type = korvane::trader::OrderPoolState;
};
