// The order pool's records, registration and fills of pool entries, and withdrawal.
#include "korvane/trader/simulated/order_pool.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <type_traits>

#include "base/held_across_forks.hpp"
#include "base/log.hpp"
#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "korvane/trader/active_order.hpp"
#include "korvane/trader/decimal_math.hpp"

namespace korvane::trader {

namespace {
constexpr const char* kTarget = "korvane::trader::local_trader";
}

using Kind = OrderPoolState::Kind;
using TypeKind = zv_core::OrderType::Kind;
using detail::to_decimal;

std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::OpenCreated: return "OpenCreated";
        case Kind::OpenPartiallyFilled: return "OpenPartiallyFilled";
        case Kind::OpenFilled: return "OpenFilled";
        case Kind::CloseCreated: return "CloseCreated";
        case Kind::ClosePartiallyFilled: return "ClosePartiallyFilled";
        case Kind::CloseFilled: return "CloseFilled";
    }
    return "";
}

namespace {

// One copy of each symbol for every pool order of it. Symbols are few in a run; the copies
// live as long as the process, so an order's pointer never dangles. The lock is held across a
// fork: a forked child's orders find it free, whatever its parent's threads were making.
const zv_core::CurrencyPair* shared_symbol(const zv_core::CurrencyPair& pair) {
    thread_local const zv_core::CurrencyPair* last = nullptr;
    if (last && *last == pair) return last;
    static std::mutex& lock = base::new_lock_held_across_forks();
    static std::set<zv_core::CurrencyPair>* symbols = new std::set<zv_core::CurrencyPair>;
    // The entry is made before the lock is taken, and one not kept is let go after it: nothing is
    // allocated or freed under a lock a fork waits for, as a sanitizer's fork holds its
    // allocator's lock while it waits.
    std::set<zv_core::CurrencyPair> made{pair};
    std::set<zv_core::CurrencyPair>::insert_return_type kept;
    {
        std::lock_guard guard(lock);
        kept = symbols->insert(made.extract(made.begin()));
        last = &*kept.position;
    }
    return last;
}

}  // namespace

PooledOrder::PooledOrder(const zv_core::OrderRequest& request)
    : order_type(request.order_type),
      quantity(request.quantity),
      price(request.price),
      side(request.side),
      time_in_force(request.time_in_force),
      reduce_only(request.reduce_only),
      post_only(request.post_only),
      hedge_mode(request.hedge_mode) {
    set_currency_pair(request.currency_pair);
}

void PooledOrder::set_currency_pair(const zv_core::CurrencyPair& pair) {
    symbol = pair == zv_core::CurrencyPair{} ? nullptr : shared_symbol(pair);
}

const zv_core::CurrencyPair& PooledOrder::currency_pair() const {
    static const zv_core::CurrencyPair* const empty = new zv_core::CurrencyPair;
    return symbol ? *symbol : *empty;
}

zv_core::OrderRequest PooledOrder::request(std::optional<std::string_view> client_order_id) const {
    // Built in place: each field is made once rather than made empty and then assigned.
    return zv_core::OrderRequest{
        .currency_pair = currency_pair(),
        .side = side,
        .order_type = order_type,
        .time_in_force = time_in_force,
        .quantity = quantity,
        .client_order_id = client_order_id ? std::optional(zv_core::ClientOrderId(std::string(*client_order_id))) : std::nullopt,
        .price = price,
        .reduce_only = reduce_only,
        .post_only = post_only,
        .hedge_mode = hedge_mode,
        .extra_params = std::nullopt,
    };
}

static_assert(std::is_standard_layout_v<PoolEntry>, "an entry held in a pool finds its element at its own address");

zv_core::OrderRequest OrderPoolState::request() const {
    if (!pooled.held) return associated_order_param.request(std::nullopt);
    // Held in a pool: this entry is the first member of its element (see PoolEntry).
    const auto& element = *reinterpret_cast<const PoolEntry*>(this);
    return associated_order_param.request(element.first.view());
}

bool OrderPoolState::operator==(const OrderPoolState& other) const {
    return kind == other.kind && associated_order_param == other.associated_order_param &&
           created_at == other.created_at && trades == other.trades && reserved == other.reserved &&
           sequence == other.sequence &&
           active_after == other.active_after && awaiting_entry == other.awaiting_entry &&
           bracket_entry == other.bracket_entry && bracket_exit == other.bracket_exit;
}

std::string OrderPoolState::debug() const {
    base::text::DebugStruct out(kind_name(kind));
    out.field("associated_order_param", request())
        .field_text("created_at", base::time::format_rfc3339_auto(created_at));
    if (kind != Kind::OpenCreated && kind != Kind::CloseCreated) out.field("trades", trades);
    return out.finish();
}

std::string Order::debug() const {
    return base::text::DebugStruct("Order")
        .field("params", params)
        .field_text("created_at", base::time::format_rfc3339_auto(created_at))
        .finish();
}

std::string PendingOrder::debug() const {
    const std::string client_order_id(entry ? entry->first.view() : std::string_view());
    return base::text::DebugStruct("PendingOrder")
        .field("order", triggered ? *triggered : Order{order.request(client_order_id), created_at})
        .field("client_order_id", client_order_id)
        .field("filled_quantity", filled_quantity)
        .finish();
}

std::string AssociatedOrderPair::debug() const {
    return base::text::DebugStruct("AssociatedOrderPair")
        .field("limit_order_id", limit_order_id)
        .field("stop_order_id", stop_order_id)
        .finish();
}

void AssociatedOrders::link(Pairs::iterator at) {
    for (const auto* id : {&at->limit_order_id, &at->stop_order_id, &at->entry_order_id})
        if (*id) by_id_.emplace(OrderKey(**id), at);
}

void AssociatedOrders::push_back(AssociatedOrderPair pair) {
    pairs_.push_back(std::move(pair));
    link(std::prev(pairs_.end()));
}

const AssociatedOrderPair* AssociatedOrders::find(std::string_view client_order_id) const {
    auto found = by_id_.find(client_order_id);
    return found == by_id_.end() ? nullptr : &*found->second;
}

void AssociatedOrders::set_exit(std::string_view entry_id, bool take_profit, std::string_view exit_id) {
    auto found = by_id_.find(entry_id);
    Pairs::iterator at;
    if (found != by_id_.end() && found->second->entry_order_id == entry_id) {
        at = found->second;
    } else {
        push_back(AssociatedOrderPair{std::nullopt, std::nullopt, std::string(entry_id)});
        at = std::prev(pairs_.end());
    }
    auto& exit = take_profit ? at->limit_order_id : at->stop_order_id;
    // The id replaced no longer names this pair: left behind, it would outlive the pair.
    if (exit)
        if (auto named = by_id_.find(*exit); named != by_id_.end() && named->second == at) by_id_.erase(named);
    exit = std::string(exit_id);
    by_id_.emplace(OrderKey(exit_id), at);
}

void AssociatedOrders::erase(std::string_view client_order_id) {
    auto found = by_id_.find(client_order_id);
    if (found == by_id_.end()) return;
    const auto at = found->second;
    for (const auto* id : {&at->limit_order_id, &at->stop_order_id, &at->entry_order_id}) {
        if (!*id) continue;
        // An id another pair claimed first stays that pair's.
        if (auto named = by_id_.find(**id); named != by_id_.end() && named->second == at) by_id_.erase(named);
    }
    pairs_.erase(at);
}

void AssociatedOrders::clear() {
    by_id_.clear();
    pairs_.clear();
}

std::string AssociatedOrders::debug() const {
    base::text::DebugList list(false);
    for (const auto& pair : pairs_) list.entry(pair);
    return list.finish();
}

std::strong_ordering ordered_compare(double a, double b) {
    const bool a_nan = std::isnan(a), b_nan = std::isnan(b);
    if (a_nan || b_nan) return a_nan == b_nan ? std::strong_ordering::equal
                               : a_nan    ? std::strong_ordering::greater
                                          : std::strong_ordering::less;
    if (a < b) return std::strong_ordering::less;
    if (b < a) return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

std::strong_ordering operator<=>(const StopOrderKey& a, const StopOrderKey& b) {
    if (auto c = ordered_compare(a.entry_price, b.entry_price); c != 0) return c;
    return ordered_compare(a.trigger_price, b.trigger_price);
}

std::string StopOrderKey::debug() const {
    return base::text::DebugStruct("StopOrderKey")
        .field("entry_price", entry_price)
        .field("trigger_price", trigger_price)
        .finish();
}

std::string StopOrder::debug() const {
    return base::text::DebugStruct("StopOrder").field("client_order_id", client_order_id).field("request", request).finish();
}

namespace {
PoolEntry* clone_entry(const PoolEntry& element) { return new PoolEntry(element); }
void delete_entry(PoolEntry* element) { delete element; }
}  // namespace

OrderPool::OrderPool(const OrderPool& other)
    : last_sequence_(other.last_sequence_) {
    entries_.clone_from(other.entries_, clone_entry, delete_entry);
    rebuild_index();
}

OrderPool::OrderPool(OrderPool&& other) noexcept
    : entries_(std::move(other.entries_)),
      limit_orders_(std::move(other.limit_orders_)),
      market_orders_(std::move(other.market_orders_)),
      filled_(std::move(other.filled_)),
      last_sequence_(other.last_sequence_) {
    other.clear();
}

void OrderPool::clear_index() {
    for (auto& group : limit_orders_) group.clear();
    market_orders_.clear();
    filled_.clear();
}

OrderPool& OrderPool::operator=(const OrderPool& other) {
    if (this != &other) {
        clear();
        entries_.clone_from(other.entries_, clone_entry, delete_entry);
        last_sequence_ = other.last_sequence_;
        rebuild_index();
    }
    return *this;
}

OrderPool& OrderPool::operator=(OrderPool&& other) noexcept {
    if (this != &other) {
        clear();
        entries_.swap(other.entries_);
        for (std::size_t group = 0; group < kLimitGroups; ++group) limit_orders_[group].swap(other.limit_orders_[group]);
        market_orders_.swap(other.market_orders_);
        filled_ = std::move(other.filled_);
        last_sequence_ = other.last_sequence_;
        other.clear();
    }
    return *this;
}

OrderPool::const_iterator OrderPool::erase(const_iterator at) {
    unfile(at, filing_of(at->second));
    const auto next = std::next(at);
    retire(at);
    return next;
}

void OrderPool::retire(const_iterator at) {
    std::unique_ptr<PoolEntry> element(&linked(at));
    entries_.erase(at);
    if (spare_nodes_.size() >= std::max(kSpareNodes, entries_.size() / 2)) return;
    auto& trades = element->second.trades;
    if (trades.capacity() > kKeptTrades)
        std::vector<Trade>().swap(trades);
    else
        trades.clear();
    spare_nodes_.push_back(std::move(element));
}

std::pair<OrderPool::const_iterator, bool> OrderPool::emplace(std::string_view client_order_id, OrderPoolState entry) {
    auto at = entries_.lower_bound(client_order_id, ByKey{});
    if (at != entries_.end() && at->first == client_order_id) return {at, false};
    std::unique_ptr<PoolEntry> element;
    if (spare_nodes_.empty()) {
        element = std::make_unique<PoolEntry>(client_order_id, std::move(entry));
    } else {
        element = std::move(spare_nodes_.back());
        spare_nodes_.pop_back();
        element->first = client_order_id;
        if (entry.trades.empty()) entry.trades.swap(element->second.trades);  // the spare's list is empty, with room
        element->second = std::move(entry);
    }
    at = entries_.insert_before(at, *element.release());
    held(at).pooled.held = true;
    add_to_index(at);
    return {at, true};
}

const OrderPoolState& OrderPool::at(std::string_view client_order_id) const {
    auto found = find(client_order_id);
    if (found == entries_.end()) throw std::out_of_range("no order pool entry with that client order id");
    return found->second;
}

std::size_t OrderPool::erase(std::string_view client_order_id) {
    auto at = find(client_order_id);
    if (at == entries_.end()) return 0;
    erase(at);
    return 1;
}

void OrderPool::clear() {
    clear_index();
    entries_.clear_and_dispose(delete_entry);
}

OrderPool::Group OrderPool::limit_group(zv_core::OrderSide side, bool reduce_only) {
    if (side == zv_core::OrderSide::Sell) return reduce_only ? Group::SellReduceLimit : Group::SellLimit;
    return reduce_only ? Group::BuyReduceLimit : Group::BuyLimit;
}

OrderPool::Filing OrderPool::filing_of(const OrderPoolState& entry) {
    const auto& params = entry.associated_order_param;
    switch (params.order_type.kind()) {
        case TypeKind::Market:
            return {Group::Market, 0.0, entry.is_filled()};
        case TypeKind::Limit:
            // A NaN price meets no candle and no last price.
            if (std::isnan(params.price)) return {Group::None, 0.0, entry.is_filled()};
            return {limit_group(params.side, params.reduce_only), params.price, entry.is_filled()};
        default:
            return {Group::None, 0.0, entry.is_filled()};
    }
}

void OrderPool::file_in_group(const_iterator at, Filing filing) {
    switch (filing.group) {
        case Group::Market: market_orders_.insert(linked(at)); break;
        case Group::None: break;
        default: limit_orders_[static_cast<std::size_t>(filing.group)].insert(linked(at)); break;
    }
}

void OrderPool::unfile_from_group(const_iterator at, Filing filing) {
    switch (filing.group) {
        case Group::Market: market_orders_.erase(market_orders_.iterator_to(linked(at))); break;
        case Group::None: break;
        default: {
            auto& group = limit_orders_[static_cast<std::size_t>(filing.group)];
            group.erase(group.iterator_to(linked(at)));
            break;
        }
    }
}

void OrderPool::file(const_iterator at, Filing filing) {
    file_in_group(at, filing);
    if (filing.filled) filled_.push_back(at);
}

void OrderPool::unfile(const_iterator at, Filing filing) {
    unfile_from_group(at, filing);
    if (filing.filled) std::erase(filled_, at);
}

void OrderPool::add_to_index(const_iterator at) { file(at, filing_of(at->second)); }

void OrderPool::refile(const_iterator at, Filing before) {
    const Filing after = filing_of(at->second);
    if (after.group != before.group || after.price != before.price) {
        unfile_from_group(at, before);
        file_in_group(at, after);
    }
    if (after.filled != before.filled) {
        if (after.filled)
            filled_.push_back(at);
        else
            std::erase(filled_, at);
    }
}

void OrderPool::rebuild_index() {
    clear_index();
    for (auto at = entries_.begin(); at != entries_.end(); ++at) {
        held(at).pooled.held = true;
        add_to_index(at);
    }
}

void OrderPool::find_limit_orders(zv_core::OrderSide side, bool reduce_only, double low, double high,
                                  std::vector<const value_type*>& out) const {
    const auto& group = limit_orders_[static_cast<std::size_t>(limit_group(side, reduce_only))];
    if (group.empty()) return;  // the usual case for most groups: no search
    for (auto at = group.lower_bound(low, PriceBelow{}); at != group.end() && price(*at) <= high; ++at)
        out.push_back(&*at);
}

void OrderPool::find_market_orders(std::vector<const value_type*>& out) const {
    for (const auto& entry : market_orders_) out.push_back(&entry);
}

std::vector<OrderPool::const_iterator> OrderPool::filled_entries() const {
    auto filled = filled_;
    std::sort(filled.begin(), filled.end(), IteratorsByKey{});
    return filled;
}

std::string OrderPool::debug(bool pretty) const {
    base::text::DebugMap out(pretty);
    for (const auto& [id, entry] : entries_) out.entry(id.view(), entry);
    return out.finish();
}

void StopOrderBook::index(const StopOrderKey& key, const std::vector<StopOrder>& orders) {
    bool rising = false, falling = false;
    for (const auto& order : orders) (order.rises() ? rising : falling) = true;
    if (rising) rising_by_trigger_.insert(key);
    if (falling) falling_by_trigger_.insert(key);
}

void StopOrderBook::unindex(const StopOrderKey& key) {
    rising_by_trigger_.erase(key);
    falling_by_trigger_.erase(key);
}

void StopOrderBook::add(const StopOrderKey& key, StopOrder order) {
    auto& orders = entries_[key];
    (order.rises() ? rising_by_trigger_ : falling_by_trigger_).insert(key);
    orders.push_back(std::move(order));
}

void StopOrderBook::replace(const StopOrderKey& key, std::vector<StopOrder> orders) {
    auto at = entries_.find(key);
    if (at == entries_.end()) base::stop("There will be a stop order");
    unindex(key);
    if (orders.empty()) {
        entries_.erase(at);
        return;
    }
    index(key, orders);
    at->second = std::move(orders);
}

StopOrderBook::const_iterator StopOrderBook::erase(const_iterator at) {
    unindex(at->first);
    return entries_.erase(at);
}

std::size_t StopOrderBook::erase(const StopOrderKey& key) {
    unindex(key);
    return entries_.erase(key);
}

void StopOrderBook::erase_order(std::string_view client_order_id) {
    for (auto at = entries_.begin(); at != entries_.end();) {
        auto& orders = at->second;
        const auto before = orders.size();
        std::erase_if(orders, [&](const StopOrder& s) { return s.client_order_id == client_order_id; });
        if (orders.size() == before) {
            ++at;
            continue;
        }
        unindex(at->first);
        if (orders.empty()) {
            at = entries_.erase(at);
            continue;
        }
        index(at->first, orders);
        ++at;
    }
}

void StopOrderBook::clear() {
    rising_by_trigger_.clear();
    falling_by_trigger_.clear();
    entries_.clear();
}

bool StopOrderBook::ByTrigger::operator()(const StopOrderKey& a, const StopOrderKey& b) const {
    if (auto c = ordered_compare(a.trigger_price, b.trigger_price); c != 0) return c < 0;
    return ordered_compare(a.entry_price, b.entry_price) < 0;
}
bool StopOrderBook::ByTrigger::operator()(const StopOrderKey& a, double trigger) const {
    return ordered_compare(a.trigger_price, trigger) < 0;
}
bool StopOrderBook::ByTrigger::operator()(double trigger, const StopOrderKey& b) const {
    return ordered_compare(trigger, b.trigger_price) < 0;
}

void StopOrderBook::find_reached(double low, double high, std::vector<StopOrderKey>& out) const {
    const auto first = out.size();
    // Rising stops trigger at or below the high, falling stops at or above the low; NaN sorts last.
    for (auto at = rising_by_trigger_.begin(); at != rising_by_trigger_.end() && at->trigger_price <= high; ++at)
        out.push_back(*at);
    for (auto at = falling_by_trigger_.lower_bound(low); at != falling_by_trigger_.end() && !std::isnan(at->trigger_price);
         ++at)
        out.push_back(*at);
    const auto begin = out.begin() + static_cast<std::ptrdiff_t>(first);
    std::sort(begin, out.end());
    out.erase(std::unique(begin, out.end()), out.end());
}

std::string StopOrderBook::debug(bool pretty) const { return base::text::debug(entries_, pretty); }

MarketData& SymbolRecords::market(const char* missing) {
    if (!market_) {
        auto found = find_symbol(state.market, symbol_);
        if (found == state.market.end()) base::stop(missing);
        market_ = &found->second;
    }
    return *market_;
}

std::vector<Trade>& SymbolRecords::history(const char* missing) {
    if (!history_) {
        auto found = find_symbol(state.trades, symbol_);
        if (found == state.trades.end()) base::stop(missing);
        history_ = &found->second;
    }
    return *history_;
}

std::string Performance::debug() const { return base::text::DebugStruct("Performance").field("trades", trades).finish(); }

namespace {

constexpr const char* kMarketMissing = "[Runtime: OrderExecution] Failed to retrieve market data due to unrecognized symbol";
constexpr const char* kTradesMissing = "[Runtime: OrderExecution] Failed to retrieve trades due to unrecognized symbol";

// a * b in decimals, so that money stays exact; an update from outside may carry a value that
// is not a number, which is left to the float arithmetic.
double exact_product(double a, double b) {
    if (!std::isfinite(a) || !std::isfinite(b)) return a * b;
    return detail::decimal_mul(a, b);
}

// The value an order takes from the balance when it opens a position.
double order_value(SymbolRecords& records, const zv_core::UnifiedOrderUpdate& update) {
    switch (update.order_type.kind()) {
        case TypeKind::Market:
        case TypeKind::StopMarket:
            return exact_product(records.market(kMarketMissing).last_price, update.size);
        case TypeKind::Limit:
        case TypeKind::StopLimit:
            return exact_product(update.price, update.size);
        default:
            base::stop("internal error: entered unreachable code");
    }
}

void register_order(SymbolRecords& records, OrderPool& pool, const zv_core::UnifiedOrderUpdate& update, double value) {
    TraderState& state = records.state;
    constexpr const char* kNoHistory = "[Runtime: OrdeExecution] Failed to retrieve trades due to unrecognized symbol";
    // A flat position has no side: any order opens from it.
    const auto net = records.net_position(kNoHistory);
    const bool opens = !net || net->quantity == 0.0 || net->side == update.side;
    const bool opening = opens && !update.is_reduce_only;

    OrderPoolState entry;
    entry.kind = opening ? Kind::OpenCreated : Kind::CloseCreated;
    if (opening) {
        double& balance = state.current_balance("Available balance should exist before executing limit orders");
        balance = std::isfinite(value) && std::isfinite(balance) ? state.balance_decimal.subtract(balance, value) : balance - value;
        entry.reserved = value;
    }
    auto& order = entry.associated_order_param;
    order.set_currency_pair(update.symbol);
    order.side = update.side;
    order.order_type = update.order_type;
    order.time_in_force = update.time_in_force;
    order.quantity = update.size;
    order.price = update.price;
    order.reduce_only = update.is_reduce_only;
    order.post_only = false;
    order.hedge_mode = update.is_hedge_mode;
    entry.created_at =
        records.market("[Runtime: OrdeExecution] Failed to retrieve market data due to unrecognized symbol").current_time;
    entry.active_after = entry.created_at;
    entry.sequence = pool.take_sequence();
    pool.emplace(update.client_order_id, std::move(entry));
}

void record_fill(SymbolRecords& records, OrderPoolState& entry, const zv_core::UnifiedOrderUpdate& update, bool complete,
                 const TradeSender& trade_tx);
void apply_update(SymbolRecords& records, OrderPool& pool, const zv_core::UnifiedOrderUpdate& update,
                  const TradeSender& trade_tx, OrderPool::const_iterator found);

}  // namespace

void apply_order_update(TraderState& state, OrderPool& pool, const zv_core::UnifiedOrderUpdate& update,
                        const TradeSender& trade_tx) {
    apply_order_update_at(state, pool, update, trade_tx, pool.find(update.client_order_id));
}

void apply_order_update_at(TraderState& state, OrderPool& pool, const zv_core::UnifiedOrderUpdate& update,
                           const TradeSender& trade_tx, OrderPool::const_iterator found) {
    SymbolRecords records(state, update.symbol);
    apply_update(records, pool, update, trade_tx, found);
}

void apply_order_update_at(SymbolRecords& records, OrderPool& pool, const zv_core::UnifiedOrderUpdate& update,
                           const TradeSender& trade_tx, OrderPool::const_iterator found) {
    apply_update(records, pool, update, trade_tx, found);
}

namespace {

void apply_update(SymbolRecords& records, OrderPool& pool, const zv_core::UnifiedOrderUpdate& update,
                  const TradeSender& trade_tx, OrderPool::const_iterator found) {
    TraderState& state = records.state;
    state.current_balance("Available balance should exist before executing limit orders");
    if (found == pool.end()) {
        register_order(records, pool, update, order_value(records, update));
        return;
    }
    // Only a registration takes the value, but an order type that has none is a defect either way.
    switch (update.order_type.kind()) {
        case TypeKind::Market:
        case TypeKind::StopMarket:
            records.market(kMarketMissing);
            break;
        case TypeKind::Limit:
        case TypeKind::StopLimit:
            break;
        default:
            base::stop("internal error: entered unreachable code");
    }
    const bool complete = update.remain_size == 0.0;
    // A partial update that filled nothing (a stop order being triggered) records no trade.
    if (!complete && update.filled_size == 0.0) return;
    pool.modify(found, [&](OrderPoolState& entry) { record_fill(records, entry, update, complete, trade_tx); });
}

void record_fill(SymbolRecords& records, OrderPoolState& entry, const zv_core::UnifiedOrderUpdate& update, bool complete,
                 const TradeSender& trade_tx) {
    const TraderState& state = records.state;
    const auto update_millis = base::time::to_unix_millis(update.updated_time);
    auto market_millis = [&] { return base::time::to_unix_millis(records.market(kMarketMissing).current_time); };

    // How each (kind, completeness) row records its fill.
    enum class OwnList { None, BeforeSend, AfterSend };
    double quantity = 0.0;
    std::int64_t time = 0;
    OwnList own = OwnList::None;
    const char* send_failure = "Failed to send trade updates: {}";
    switch (entry.kind) {
        case Kind::OpenCreated:
            quantity = update.filled_size, time = update_millis;
            if (!complete) send_failure = "Failed not send trade updates: {}";
            break;
        case Kind::OpenPartiallyFilled:
            quantity = complete ? update.filled_size : update.size, time = update_millis;
            own = complete ? OwnList::BeforeSend : OwnList::AfterSend;
            if (complete) send_failure = "Failed not send trade updates: {}";
            break;
        case Kind::CloseCreated:
            quantity = update.size, time = complete ? market_millis() : update_millis;
            break;
        case Kind::ClosePartiallyFilled:
            quantity = complete ? update.size : update.filled_size, time = market_millis();
            own = OwnList::BeforeSend;
            break;
        case Kind::OpenFilled:
        case Kind::CloseFilled:
            base::stop("internal error: entered unreachable code");
    }
    const Trade trade{quantity, update.side, update.price, time, entry.is_open() ? TradeType::Open : TradeType::Close};

    auto& history = records.history(kTradesMissing);
    history.push_back(trade);
    if (own == OwnList::BeforeSend) entry.trades.push_back(trade);
    if (auto sent = trade_tx.send(trade); !sent) KV_ERROR(kTarget, fmt::runtime(send_failure), sent.error().to_string());
    if (own == OwnList::AfterSend) entry.trades.push_back(trade);

    const auto& id = update.client_order_id;
    switch (entry.kind) {
        case Kind::OpenCreated:
            entry.kind = complete ? Kind::OpenFilled : Kind::OpenPartiallyFilled;
            entry.trades = {trade};
            KV_DEBUG(kTarget, "[ORDER_POOL] Updated TradeHistory -> {}", base::text::debug(state.trades));
            if (complete) KV_INFO(kTarget, "[ORDER_POOL] Updated OpenCreated -> OpenFilled for {}", id);
            break;
        case Kind::OpenPartiallyFilled:
            if (complete) entry.kind = Kind::OpenFilled;
            KV_DEBUG(kTarget, "[ORDER_POOL] Updated TradeHistory -> {}", base::text::debug(state.trades));
            if (complete) KV_INFO(kTarget, "[ORDER_POOL] Updated OpenPartiallyFilled -> OpenFilled for {}", id);
            break;
        case Kind::CloseCreated:
            entry.kind = complete ? Kind::CloseFilled : Kind::ClosePartiallyFilled;
            entry.trades = {trade};
            KV_DEBUG(kTarget, "[ORDER_POOL] Updated TradeHistory -> {}", base::text::debug(trade));
            if (complete)
                KV_INFO(kTarget, "[ORDER_POOL] Updated CloseCreated -> CloseFilled for {}", id);
            else
                KV_INFO(kTarget, "[ORDER_POOL] Updated TradeHistory -> {}", base::text::debug(state.trades));
            break;
        case Kind::ClosePartiallyFilled:
            if (complete) entry.kind = Kind::CloseFilled;
            KV_DEBUG(kTarget, "[ORDER_POOL] Updated TradeHistory -> {}", base::text::debug(entry.trades));
            if (complete) KV_INFO(kTarget, "[ORDER_POOL] Updated ClosePartiallyFilled -> CloseFilled for {}", id);
            break;
        default:
            break;
    }
}

}  // namespace

namespace {
zv_core::OrderStatus fill_status_of_remainder(double fill_quantity, double remain_size) {
    if (fill_quantity == 0.0) return zv_core::OrderStatus::Created;  // a stop being triggered
    return remain_size == 0.0 ? zv_core::OrderStatus::Filled : zv_core::OrderStatus::PartiallyFilled;
}
}  // namespace

zv_core::OrderStatus fill_status(double quantity, double fill_quantity) {
    return fill_status_of_remainder(fill_quantity, detail::decimal_sub(quantity, fill_quantity));
}

base::Outcome<base::Unit> execute_pool_order(const PassContext& context, TraderState& state, OrderPool& pool,
                                             Order order, double fill_quantity, const OrderUpdateSender& order_update_tx,
                                             std::optional<OrderPool::const_iterator> entry) {
    const auto& params = order.params;
    if (!params.client_order_id) base::stop("An order will always have a ClientOrderId");
    SymbolRecords records(state, params.currency_pair);
    return execute_pool_order(context, records, pool, PooledOrder(params), params.client_order_id->value, order.created_at,
                              fill_quantity, order_update_tx, entry);
}

base::Outcome<base::Unit> execute_pool_order(const PassContext& context, SymbolRecords& records, OrderPool& pool,
                                             const PooledOrder& order, std::string_view client_order_id,
                                             base::time::UtcDateTime created_at, double fill_quantity,
                                             const OrderUpdateSender& order_update_tx,
                                             std::optional<OrderPool::const_iterator> entry) {
    const zv_core::CurrencyPair& symbol = order.currency_pair();
    // An order is of its pool's symbol; the records of another would be looked up afresh.
    std::optional<SymbolRecords> own;
    if (!records.is_of_shared(symbol)) own.emplace(records.state, symbol);
    SymbolRecords& symbol_records = own ? *own : records;
    ReusedOrderUpdate reused;
    const double remain_size = detail::decimal_sub(order.quantity, fill_quantity);
    const zv_core::UnifiedOrderUpdate& update = reused.set(
        zv_core::UnifiedOrderUpdate{
            .symbol = {},
            .order_type = order.order_type,
            .side = order.side,
            .time_in_force = order.time_in_force,
            .exchange_order_id = {},
            .order_time = created_at,
            // A fill happens in the candle the pass runs on, whenever the order was placed.
            .updated_time = symbol_records.market(kMarketMissing).current_time,
            .size = order.quantity,
            .filled_size = fill_quantity,
            .remain_size = remain_size,
            .price = order.price,
            .client_order_id = {},
            .status = fill_status_of_remainder(fill_quantity, remain_size),
            .exchange = context.exchange,
            .is_reduce_only = order.reduce_only,
            .is_hedge_mode = order.hedge_mode,
            .fill_order_id = {},
        },
        symbol, {}, client_order_id);
    apply_update(symbol_records, pool, update, context.trade_tx, entry ? *entry : pool.find(update.client_order_id));
    if (update.status != zv_core::OrderStatus::Created) track_order_update(symbol_records.state, update);
    if (auto sent = order_update_tx.send(update); !sent) return base::fail(base::Error(sent.error().to_string()));
    return base::Unit{};
}

namespace {
// A placement's update is held while its fill builds another: a few levels are kept.
constexpr std::size_t kReusedLevels = 4;
std::size_t& reused_depth() {
    thread_local std::size_t depth = 0;
    return depth;
}
zv_core::UnifiedOrderUpdate& reused_update(std::size_t level) {
    thread_local std::array<zv_core::UnifiedOrderUpdate, kReusedLevels> updates;
    return updates[level];
}
}  // namespace

ReusedOrderUpdate::ReusedOrderUpdate()
    : update_(reused_depth() < kReusedLevels ? &reused_update(reused_depth()) : &own_.emplace()) {
    ++reused_depth();
}

ReusedOrderUpdate::~ReusedOrderUpdate() { --reused_depth(); }

namespace {
// Sets `text` to `value` in the room it has; ids and symbols mostly come back at the same length.
void put_text(std::string& text, std::string_view value) {
    if (text.size() == value.size())
        std::char_traits<char>::move(text.data(), value.data(), value.size());  // `value` may be `text`
    else
        text.assign(value);
}
}  // namespace

const zv_core::UnifiedOrderUpdate& ReusedOrderUpdate::set(const zv_core::UnifiedOrderUpdate& fields,
                                                          const zv_core::CurrencyPair& symbol,
                                                          std::string_view exchange_order_id,
                                                          std::string_view client_order_id) {
    // Every other field is copied below: one added to the update must be added there as well.
    // fill_order_id is never set by the simulation: it stays empty.
    static_assert(sizeof(zv_core::UnifiedOrderUpdate) == 5 * sizeof(std::string) + 80);
    zv_core::UnifiedOrderUpdate& kept = *update_;
    put_text(kept.symbol.base, symbol.base);
    put_text(kept.symbol.quote, symbol.quote);
    put_text(kept.exchange_order_id, exchange_order_id);
    put_text(kept.client_order_id, client_order_id);
    kept.order_type = fields.order_type;
    kept.side = fields.side;
    kept.time_in_force = fields.time_in_force;
    kept.order_time = fields.order_time;
    kept.updated_time = fields.updated_time;
    kept.size = fields.size;
    kept.filled_size = fields.filled_size;
    kept.remain_size = fields.remain_size;
    kept.price = fields.price;
    kept.status = fields.status;
    kept.exchange = fields.exchange;
    kept.is_reduce_only = fields.is_reduce_only;
    kept.is_hedge_mode = fields.is_hedge_mode;
    return kept;
}

void remove_filled_orders(OrderPool& pool) {
    pool.erase_filled(
        [](std::string_view id) { KV_INFO(kTarget, "[ORDER_POOL] Removed Filled order {} from order_pool.", id); });
}

bool withdraw_order(TraderState& state, OrderPool& pool, std::string_view client_order_id) {
    auto found = pool.find(client_order_id);
    if (found == pool.end()) return false;
    withdraw_order(state, pool, found);
    return true;
}

void withdraw_order(TraderState& state, OrderPool& pool, OrderPool::const_iterator found) {
    const OrderPoolState& entry = found->second;
    if (entry.is_open() && entry.reserved != 0.0 && !state.available_balances.empty()) {
        // Give back the share of the reservation that belongs to the unfilled part.
        const auto size = to_decimal(entry.associated_order_param.quantity);
        base::Decimal filled;
        if (auto net = condense_trades(entry.trades, false)) filled = to_decimal(net->front().quantity);
        const auto unfilled = size - filled;
        base::Decimal release = to_decimal(entry.reserved);
        if (!size.is_zero()) release = unfilled.is_negative() ? base::Decimal{} : release * unfilled / size;
        auto& balance = state.available_balances.back().value;
        balance = (to_decimal(balance) + release).to_f64();
    }
    pool.erase(found);
}

void cancel_entry(TraderState& state, OrderPool& pool, StopOrderBook* stops, OrderPool::const_iterator found,
                  const OrderUpdateSender& order_update_tx, zv_core::Exchange exchange) {
    const OrderPoolState& entry = found->second;
    const PooledOrder& order = entry.associated_order_param;
    double filled = 0.0;
    if (auto net = condense_trades(entry.trades, false)) filled = net->front().quantity;
    auto market = find_symbol(state.market, order.currency_pair());
    zv_core::UnifiedOrderUpdate update{
        .symbol = order.currency_pair(),
        .order_type = order.order_type,
        .side = order.side,
        .time_in_force = order.time_in_force,
        .exchange_order_id = {},
        .order_time = entry.created_at,
        .updated_time = market != state.market.end() ? market->second.current_time : entry.created_at,
        .size = order.quantity,
        .filled_size = filled,
        .remain_size = detail::decimal_sub(order.quantity, filled),
        .price = order.price,
        .client_order_id = std::string(found->first.view()),
        .status = zv_core::OrderStatus::Cancelled,
        .exchange = exchange,
        .is_reduce_only = order.reduce_only,
        .is_hedge_mode = order.hedge_mode,
        .fill_order_id = {},
    };
    const auto kind = order.order_type.kind();
    if (stops && (kind == TypeKind::StopMarket || kind == TypeKind::StopLimit)) stops->erase_order(update.client_order_id);
    withdraw_order(state, pool, found);
    KV_INFO(kTarget, "[ORDER_POOL] Cancelled order {}", update.client_order_id);
    track_order_update(state, update);
    if (auto sent = order_update_tx.send(std::move(update)); !sent)
        KV_ERROR(kTarget, "Failed to send the order update of a cancelled order: {}", sent.error().to_string());
}

void drop_ended_pair(AssociatedOrders& pairs, const OrderPool& pool, std::string_view client_order_id) {
    const AssociatedOrderPair* pair = pairs.find(client_order_id);
    if (!pair) return;
    for (const auto* id : {&pair->limit_order_id, &pair->stop_order_id, &pair->entry_order_id})
        if (*id)
            if (auto at = pool.find(**id); at != pool.end() && !at->second.is_filled()) return;
    pairs.erase(client_order_id);
}

void cancel_with_exits(TraderState& state, OrderPool& pool, StopOrderBook& stops, AssociatedOrders& pairs,
                       OrderPool::const_iterator found, const OrderUpdateSender& order_update_tx,
                       zv_core::Exchange exchange, const std::function<void(const PoolEntry&)>& withdrawing) {
    const std::string id(found->first.view());
    std::vector<OrderPool::const_iterator> exits{found};
    if (found->second.bracket_entry) {
        if (const AssociatedOrderPair* pair = pairs.find(id); pair && pair->entry_order_id == id) {
            for (const auto& exit : {pair->limit_order_id, pair->stop_order_id})
                if (exit)
                    if (auto at = pool.find(*exit); at != pool.end() && !at->second.is_filled()) exits.push_back(at);
        }
    }
    for (auto at : exits) {
        if (withdrawing) withdrawing(*at);
        cancel_entry(state, pool, &stops, at, order_update_tx, exchange);
    }
    drop_ended_pair(pairs, pool, id);
}

}  // namespace korvane::trader
