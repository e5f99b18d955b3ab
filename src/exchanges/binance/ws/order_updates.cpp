#include "exchanges/binance/ws/order_updates.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text/number.hpp"

#include "exchanges/shared/conversions.hpp"
#include "exchanges/shared/order_progress.hpp"

namespace zv_exchanges::binance::ws {

namespace {

/// Only the event's name, to tell which record the message is.
struct EventName {
    std::string event_type;
};

/// The facts both events give alike.
struct Common {
    const std::string& symbol;
    const std::string& order_type;
    std::string_view trigger;
    zv_core::OrderSide side;
    std::uint64_t time;
};

base::Outcome<zv_core::UnifiedOrderUpdate> common_update(const Common& facts, const models::SymbolInfoMap& symbols,
                                                         zv_core::Exchange exchange, std::string_view what) {
    auto refuse = [&](std::string why) { return base::fail(base::Error(fmt::format("{}: {}", what, why))); };
    auto listed = symbols.find(facts.symbol);
    if (listed == symbols.end()) return refuse(conversions::symbol_info_not_found(facts.symbol).message());
    auto type = models::read_futures_order_type(base::json::Value(facts.order_type));
    if (!type) return refuse("order type " + type.error().to_string());
    zv_core::UnifiedOrderUpdate update;
    update.symbol = listed->second.symbol;
    update.order_type = *type;
    models::settle_trigger(update.order_type, facts.side, facts.trigger);
    update.side = facts.side;
    update.exchange = exchange;
    // Binance gives no creation time in these events: the time of the change stands for both.
    auto time = conversions::time_of_millis(facts.time);
    if (!time) return refuse("time " + std::to_string(facts.time) + " is out of range");
    update.order_time = *time;
    update.updated_time = *time;
    return update;
}

/// What both events tell of the order alike, under the id and client id of its service.
template <class Order>
void fill_order(zv_core::UnifiedOrderUpdate& update, const Order& order, std::uint64_t id,
                const std::string& client_id) {
    update.time_in_force = order.time_in_force;
    update.exchange_order_id = std::to_string(id);
    update.client_order_id = client_id;
    update.size = order.quantity;
    update.filled_size = order.filled;
    // A close-position stop names no quantity ("q" 0): what remains is never below nothing.
    update.remain_size = std::max(0.0, order.quantity - order.filled);
    update.price = order.average_price > 0.0 ? order.average_price : order.price;
    update.is_reduce_only = models::only_reduces(order.reduce_only, order.close_position, order.side, order.position_side);
    update.is_hedge_mode = !order.position_side.empty() && order.position_side != "BOTH";
    // How far the order got is read by the rule every market's pushes and look-ups share.
    order_progress::settle(update);
}

}  // namespace

base::Outcome<zv_core::UnifiedOrderUpdate> to_unified_update(const OrderEvent<OrderTradeUpdate>& event,
                                                             const models::SymbolInfoMap& symbols,
                                                             zv_core::Exchange exchange) {
    const OrderTradeUpdate& order = event.order;
    const std::string what = fmt::format("Binance order {} ({})", order.order_id, order.symbol);
    const std::uint64_t time = order.trade_time != 0 ? order.trade_time : event.transaction_time;
    auto update =
        common_update({order.symbol, order.order_type, order.stop_price, order.side, time}, symbols, exchange, what);
    if (!update) return update;
    using Status = zv_core::OrderStatus;
    if (order.status == "NEW") update->status = Status::Created;
    else if (order.status == "PARTIALLY_FILLED") update->status = Status::PartiallyFilled;
    else if (order.status == "FILLED") update->status = Status::Filled;
    else if (order.status == "CANCELED" || order.status == "EXPIRED" || order.status == "EXPIRED_IN_MATCH")
        update->status = Status::Cancelled;
    else if (order.status == "REJECTED") update->status = Status::Rejected;
    else return base::fail(base::Error(fmt::format("{}: status \"{}\" is unknown", what, order.status)));
    fill_order(*update, order, order.order_id, order.client_order_id);
    return update;
}

base::Outcome<zv_core::UnifiedOrderUpdate> to_unified_update(const OrderEvent<AlgoUpdate>& event,
                                                             const models::SymbolInfoMap& symbols,
                                                             zv_core::Exchange exchange) {
    const AlgoUpdate& order = event.order;
    const std::string what = fmt::format("Binance algo order {} ({})", order.algo_id, order.symbol);
    auto update =
        common_update({order.symbol, order.order_type, order.trigger_price, order.side, event.transaction_time},
                      symbols, exchange, what);
    if (!update) return update;
    using Status = zv_core::OrderStatus;
    const std::string& status = order.algo_status;
    if (status == "NEW") update->status = Status::Untriggered;
    else if (status == "TRIGGERING" || status == "TRIGGERED") update->status = Status::Triggered;
    // FINISHED: the order it placed ended in the matching engine, filled or cancelled, with what
    // it dealt ("aq"): filled when that is all of its size, and for a stop that names no size
    // (a close-position one) when anything dealt; else cancelled, with a part or none.
    else if (status == "FINISHED") update->status = Status::Filled;
    else if (status == "CANCELED") update->status = Status::Cancelled;
    else if (status == "EXPIRED") update->status = Status::Deactivated;
    else if (status == "REJECTED") update->status = Status::Rejected;
    else return base::fail(base::Error(fmt::format("{}: algo status \"{}\" is unknown", what, status)));
    fill_order(*update, order, order.algo_id, order.client_algo_id);
    return update;
}

}  // namespace zv_exchanges::binance::ws

template <>
struct base::json::Codec<zv_exchanges::binance::ws::EventName> : RecordCodec<zv_exchanges::binance::ws::EventName> {
    using T = zv_exchanges::binance::ws::EventName;
    static constexpr std::string_view name = "EventName";
    static constexpr auto fields = std::make_tuple(field("e", &T::event_type).defaulted());
};

namespace zv_exchanges::binance::ws {

namespace {

template <class Order>
base::Outcome<std::optional<std::vector<zv_core::UnifiedOrderUpdate>>> read_event(std::string_view text,
                                                                                   std::string_view event,
                                                                                   const models::SymbolInfoMap& symbols,
                                                                                   zv_core::Exchange exchange) {
    auto read = base::json::from_str<OrderEvent<Order>>(text);
    if (!read) return base::fail(base::Error(fmt::format("Unable to read {}: {}", event, read.error().to_string())));
    auto update = to_unified_update(*read, symbols, exchange);
    if (!update) return base::fail(std::move(update).error());
    return std::optional<std::vector<zv_core::UnifiedOrderUpdate>>(
        std::vector<zv_core::UnifiedOrderUpdate>{std::move(*update)});
}

}  // namespace

bool of_other_futures_market(std::string_view text, zv_core::Exchange exchange) {
    if (text.find("\"st\"") == std::string_view::npos) return false;
    auto parsed = base::json::parse(text);
    const base::json::Value* market = parsed && parsed->is_object() ? parsed->find("st") : nullptr;
    if (market == nullptr) return false;
    std::string named;
    if (market->is_number()) named = market->number_text();
    else if (market->is_string()) named = market->string();
    else return false;
    if (named == "1") return exchange != zv_core::Exchange::BinanceLinear;
    if (named == "2") return exchange != zv_core::Exchange::BinanceInverse;
    return false;
}

base::Outcome<std::optional<std::vector<zv_core::UnifiedOrderUpdate>>> futures_order_updates(
    std::string_view text, const models::SymbolInfoMap& symbols, zv_core::Exchange exchange) {
    using None = std::optional<std::vector<zv_core::UnifiedOrderUpdate>>;
    if (of_other_futures_market(text, exchange)) return None();
    auto name = base::json::from_str<EventName>(text);
    if (!name) return None();  // not an event: answers, other frames
    if (name->event_type == "ORDER_TRADE_UPDATE")
        return read_event<OrderTradeUpdate>(text, name->event_type, symbols, exchange);
    if (name->event_type == "ALGO_UPDATE") return read_event<AlgoUpdate>(text, name->event_type, symbols, exchange);
    return None();
}

}  // namespace zv_exchanges::binance::ws

namespace zv_exchanges::binance::ws {

namespace {

constexpr std::string_view kLogTarget = "zv_exchanges::binance::ws::order_updates";

/// The orders held for one stop placed from this process, under its client id: its own, and a
/// caller's plain order under that id that came first.
constexpr std::size_t kHeldPerPlacedStop = 2;

bool ended(zv_core::OrderStatus status) { return order_progress::ends(status); }

std::optional<std::uint64_t> order_id_of(const std::string& text) { return models::named_order_id(text); }

/// One-way mode names its position "BOTH"; an event may leave it out.
bool same_position_side(std::string_view a, std::string_view b) {
    const auto one_way = [](std::string_view side) { return side.empty() || side == "BOTH"; };
    return a == b || (one_way(a) && one_way(b));
}

template <class Order>
base::Outcome<OrderEvent<Order>> read_order_event(std::string_view text, std::string_view name) {
    auto read = base::json::from_str<OrderEvent<Order>>(text);
    if (!read) return base::fail(base::Error(fmt::format("Unable to read {}: {}", name, read.error().to_string())));
    return std::move(*read);
}

}  // namespace

void TriggeredOrders::report_end_once(LinkIt link, zv_core::UnifiedOrderUpdate update, Updates& out) {
    // Nothing of the algo order comes after its end.
    if (link->second.end_reported) return;
    if (ended(update.status)) {
        link->second.end_reported = true;
        remember_ended(link->second.algo_id);
        // A stop's end held for this one goes with it.
        std::erase_if(held_ends_, [&](const HeldEnd& held) { return held.order_id == link->first; });
    }
    out.push_back(std::move(update));
}

void TriggeredOrders::hold_end(LinkIt link, zv_core::UnifiedOrderUpdate update, bool named, Clock::time_point now,
                               Updates& out) {
    std::erase_if(held_ends_, [&](const HeldEnd& held) { return held.order_id == link->first; });
    held_ends_.push_back(HeldEnd{link->first, link->second.algo_id, std::move(update), named, now + limits_.claim_for});
    if (held_ends_.size() > limits_.held_orders) release_end(0, out);
}

void TriggeredOrders::release_end(std::size_t index, Updates& out) {
    HeldEnd held = std::move(held_ends_[index]);
    held_ends_.erase(held_ends_.begin() + static_cast<std::ptrdiff_t>(index));
    const auto link = links_.find(held.order_id);
    if (link != links_.end()) {
        if (held.named) report_named_end(link, held.order_id, std::move(held.update), out);
        else report_end_once(link, std::move(held.update), out);
        return;
    }
    // Its link went beyond the bound meanwhile: it ends as its FINISHED told, once, its fill
    // counted under the order's own id where that carried it.
    if (ended_.contains(held.algo_id)) return;
    remember_ended(held.algo_id);
    if (held.named) {
        held.update.fill_order_id = std::to_string(held.order_id);
        held.update.filled_size = 0.0;
        held.update.remain_size = 0.0;
    }
    out.push_back(std::move(held.update));
}

namespace {

/// Adds `id` to `set`, the oldest ids going beyond `bound`.
void remember_bounded(std::unordered_set<std::uint64_t>& set, std::deque<std::uint64_t>& added, std::uint64_t id,
                      std::size_t bound) {
    if (!set.insert(id).second) return;
    added.push_back(id);
    while (added.size() > bound) {
        set.erase(added.front());
        added.pop_front();
    }
}

}  // namespace

void TriggeredOrders::remember_known(std::uint64_t order_id) {
    remember_bounded(known_, known_added_, order_id, limits_.links);
}

void TriggeredOrders::remember_ended(std::uint64_t algo_id) {
    remember_bounded(ended_, ended_added_, algo_id, limits_.links);
}

void TriggeredOrders::deliver_own(std::uint64_t order_id, zv_core::UnifiedOrderUpdate update, Updates& out) {
    remember_known(order_id);
    if (ended(update.status) && own_ends_.insert_or_assign(order_id, update.status).second) {
        own_ends_added_.push_back(order_id);
        while (own_ends_added_.size() > limits_.links) {
            own_ends_.erase(own_ends_added_.front());
            own_ends_added_.pop_front();
        }
    }
    if (update.filled_size > 0.0) remember_bounded(own_fills_, own_fills_added_, order_id, limits_.links);
    out.push_back(std::move(update));
}

void TriggeredOrders::report_named_end(LinkIt link, std::uint64_t order_id, zv_core::UnifiedOrderUpdate update,
                                       Updates& out) {
    update.exchange_order_id = std::to_string(link->second.algo_id);
    update.client_order_id = link->second.client_algo_id;
    update.order_type = link->second.order_type;
    // Its fill is the order's, counted under that order's id: none of it again here. The order
    // is named only where it carries a fill (one went out under its id, or this end reports
    // one, which its own updates carry): an order that ended unfilled holds none.
    if (update.filled_size > 0.0 || own_fills_.contains(order_id)) update.fill_order_id = std::to_string(order_id);
    update.filled_size = 0.0;
    update.remain_size = 0.0;
    report_end_once(link, std::move(update), out);
}

void TriggeredOrders::release(std::size_t index, Updates& out) {
    Held held = std::move(held_[index]);
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
    for (auto& update : held.updates) deliver_own(held.order_id, std::move(update), out);
}

namespace {

/// The type of the matching-engine order an algo order of `type` places once triggered.
std::string_view placed_type(std::string_view type) {
    if (type == "STOP" || type == "TAKE_PROFIT") return "LIMIT";
    if (type == "STOP_MARKET" || type == "TAKE_PROFIT_MARKET" || type == "TRAILING_STOP_MARKET") return "MARKET";
    return type;
}

double price_or_none(std::string_view text) {
    auto price = base::text::parse_f64(text);
    return price && *price > 0.0 ? *price : 0.0;
}

}  // namespace

namespace {

template <class Facts>
bool can_have_placed(const Facts& algo, const Facts& order) {
    if (algo.symbol != order.symbol || algo.side != order.side ||
        !same_position_side(algo.position_side, order.position_side))
        return false;
    if (!algo.close_position && algo.quantity != order.quantity) return false;
    // What the order's own event tells of its origin, where it tells it.
    if (!order.order_type.empty() && order.order_type != algo.order_type &&
        order.order_type != placed_type(algo.order_type))
        return false;
    if (order.close_position && !algo.close_position) return false;
    if (algo.reduce_only && !algo.close_position && !order.reduce_only) return false;
    return order.stop_price == 0.0 || algo.stop_price == 0.0 || order.stop_price == algo.stop_price;
}

}  // namespace

bool TriggeredOrders::placed_under_a_waiting_id(const Facts& order) const {
    return !order.client_id.empty() && std::any_of(waiting_.begin(), waiting_.end(), [&](const auto& entry) {
        return entry.second.client_id == order.client_id && can_have_placed(entry.second, order);
    });
}

bool TriggeredOrders::may_be_triggered(const Facts& order) const {
    return std::any_of(waiting_.begin(), waiting_.end(),
                       [&](const auto& entry) { return can_have_placed(entry.second, order); }) ||
           placed_stop_for(order).has_value();
}

void TriggeredOrders::follow_placements(std::shared_ptr<PlacedStops> stops, std::string account) {
    std::lock_guard lock(mutex_);
    placed_stops_ = std::move(stops);
    account_ = std::move(account);
}

namespace {

/// A placed stop as its ALGO_UPDATE NEW would tell it.
AlgoUpdate waiting_update(const PlacedStop& stop) {
    AlgoUpdate update;
    update.client_algo_id = stop.client_id;
    update.algo_id = stop.algo_id;
    update.order_type = stop.order_type;
    update.symbol = stop.symbol;
    update.side = stop.side;
    update.position_side = stop.position_side;
    update.quantity = stop.quantity;
    update.algo_status = "NEW";
    update.trigger_price = stop.trigger_price;
    update.reduce_only = stop.reduce_only;
    update.close_position = stop.close_position;
    return update;
}

}  // namespace

std::optional<PlacedStop> TriggeredOrders::placed_stop_for(const Facts& order) const {
    if (!placed_stops_ || order.client_id.empty()) return std::nullopt;
    auto stop = placed_stops_->find(exchange_, account_, order.client_id);
    if (!stop) return std::nullopt;
    if (stop->algo_id != 0) {
        if (past_waiting_.contains(stop->algo_id) || ended_.contains(stop->algo_id)) return std::nullopt;
    } else if (const auto past = past_waiting_clients_.find(order.client_id); past != past_waiting_clients_.end()) {
        // A stop seen past waiting under its client id is this one, unless it was one placed
        // under that id before it.
        const auto& earlier = stop->earlier_algo_ids;
        if (std::find(earlier.begin(), earlier.end(), past->second) == earlier.end()) return std::nullopt;
    }
    const Facts facts{stop->symbol,      stop->side,         stop->position_side,
                      stop->quantity,    stop->order_type,   stop->close_position || stop->quantity == 0.0,
                      stop->reduce_only, price_or_none(stop->trigger_price), stop->client_id};
    if (!can_have_placed(facts, order)) return std::nullopt;
    return stop;
}

void TriggeredOrders::learn_placed(const Facts& order) {
    const auto stop = placed_stop_for(order);
    if (stop && stop->algo_id != 0) note_waiting(waiting_update(*stop));
}

std::optional<std::pair<std::uint64_t, TriggeredOrders::Facts>> TriggeredOrders::owner_by_client_id(
    const Facts& order) const {
    if (!zv_core::is_generated_client_order_id(order.client_id)) return std::nullopt;
    for (const auto& [algo_id, algo] : waiting_)
        if (algo.client_id == order.client_id && can_have_placed(algo, order)) return std::make_pair(algo_id, algo);
    return std::nullopt;
}

void TriggeredOrders::release_or_link(std::size_t index, Updates& out) {
    learn_placed(held_[index].facts);
    const auto owner = owner_by_client_id(held_[index].facts);
    if (!owner) {
        release(index, out);
        return;
    }
    Held found = std::move(held_[index]);
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
    const Facts& stop = owner->second;
    auto type = models::read_futures_order_type(base::json::Value(stop.order_type));
    zv_core::OrderType order_type = type ? *type : zv_core::OrderType::market();
    models::settle_trigger(order_type, stop.side,
                           stop.stop_price > 0.0 ? base::text::format_f64(stop.stop_price) : std::string());
    stop_waiting(owner->first);
    auto link = link_to(found.order_id, Link{owner->first, stop.client_id, order_type, false}).first;
    deliver_linked(link, std::move(found), out);
}

bool TriggeredOrders::unclaimed(const Held& held) const {
    return held.for_a_waiting_algo && open_lists_awaited_ == 0 && !may_be_triggered(held.facts);
}

std::pair<TriggeredOrders::LinkIt, bool> TriggeredOrders::link_to(std::uint64_t order_id, Link link) {
    auto added = links_.try_emplace(order_id, std::move(link));
    if (added.second) {
        added_.push_back(order_id);
        while (added_.size() > limits_.links) {
            if (added_.front() == order_id) break;  // never the link in use
            links_.erase(added_.front());
            added_.pop_front();
        }
    }
    return added;
}

void TriggeredOrders::apply(zv_core::UnifiedOrderUpdate update, const OrderTradeUpdate& order, Clock::time_point now,
                            Updates& out) {
    const std::uint64_t order_id = order.order_id;
    if (auto link = links_.find(order_id); link != links_.end()) {
        if (known_.contains(order_id)) {
            // An event of it went out under its own id: the rest follows under it, to its end,
            // and the algo order ends with it, naming it, unless it ended already.
            const bool end = ended(update.status);
            zv_core::UnifiedOrderUpdate of_algo = end ? update : zv_core::UnifiedOrderUpdate{};
            deliver_own(order_id, std::move(update), out);
            if (end) report_named_end(link, order_id, std::move(of_algo), out);
            return;
        }
        update.exchange_order_id = std::to_string(link->second.algo_id);
        update.client_order_id = link->second.client_algo_id;
        update.order_type = link->second.order_type;
        report_end_once(link, std::move(update), out);
        return;
    }
    const auto held = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.order_id == order_id; });
    if (held != held_.end()) {
        held->updates.push_back(std::move(update));
        if (held->updates.size() <= limits_.held_events) return;
        if (held->under_placed_stop) {
            // Its stop's: held to its TRIGGERED however many events come. Each event tells the
            // order's whole progress so far, so the oldest after its first one can go: what
            // reaches the consumer still starts as the order started and ends as it ended. The
            // first and the latest stay whatever the bound (even one of none or one event).
            if (held->updates.size() > 2) held->updates.erase(held->updates.begin() + 1);
            return;
        }
        // Too many to hold: all of the order goes on as it is, never a part of it, so that its
        // fill goes under one id.
        release(static_cast<std::size_t>(held - held_.begin()), out);
        return;
    }
    Facts facts{order.symbol,        order.side,           order.position_side,
                order.quantity,      order.original_type,  order.close_position,
                order.reduce_only,   price_or_none(order.stop_price), order.client_order_id};
    // A stop placed from this process under the order's client id waits from its placement on,
    // whether or not its NEW came. Such a stop places one order, but a caller's plain order under
    // that same client id can come before it, alike it: each is held for the stop, the stop's
    // TRIGGERED telling which is its own, so that the first never leaves the stop's order held
    // only to the bound. Past kHeldPerPlacedStop such orders, any other under its client id is
    // held as any order is: the holds stay bounded by the stops kept.
    const bool placed_stop = placed_stop_for(facts).has_value() &&
                             static_cast<std::size_t>(std::count_if(held_.begin(), held_.end(), [&](const Held& h) {
                                 return h.under_placed_stop && h.facts.client_id == facts.client_id;
                             })) < kHeldPerPlacedStop;
    if (placed_stop) learn_placed(facts);
    // korvane's own plain orders go on at once; an order under a client id korvane made is
    // held only as the order of a waiting stop placed under that very id, which its client id
    // tells (korvane's ids are never made twice).
    if (known_.contains(order_id) || (limits_.held_orders == 0 && !placed_stop) ||
        (zv_core::is_generated_client_order_id(order.client_order_id) && !placed_stop &&
         !placed_under_a_waiting_id(facts))) {
        deliver_own(order_id, std::move(update), out);
        return;
    }
    // The orders held for stops placed from this process are bounded by those stops (one each,
    // PlacedStops keeping the latest not ended): only the others make room.
    if (!placed_stop) {
        const auto others = static_cast<std::size_t>(
            std::count_if(held_.begin(), held_.end(), [](const Held& h) { return !h.under_placed_stop; }));
        if (others >= limits_.held_orders)
            release(static_cast<std::size_t>(std::find_if(held_.begin(), held_.end(),
                                                          [](const Held& h) { return !h.under_placed_stop; }) -
                                             held_.begin()),
                    out);
    }
    // Held even when no waiting algo order is known: the stop's NEW may not have come.
    Held early{order_id, std::move(facts), now + limits_.hold_for,
               now + std::max(limits_.hold_for, limits_.claim_for), {}};
    early.under_placed_stop = placed_stop;
    early.for_a_waiting_algo = may_be_triggered(early.facts);
    early.updates.push_back(std::move(update));
    held_.push_back(std::move(early));
}

void TriggeredOrders::stop_waiting(std::uint64_t algo_id) {
    waiting_.erase(algo_id);  // the deque's entry goes with the bound
    remember_bounded(past_waiting_, past_waiting_added_, algo_id, limits_.links);
}

void TriggeredOrders::note_waiting(const AlgoUpdate& order) {
    const std::string& status = order.algo_status;
    if (status != "NEW" && status != "TRIGGERING") {
        stop_waiting(order.algo_id);
        return;
    }
    // An algo order never waits again: a list asked for before it was triggered, answered after,
    // tells a wait that is over.
    if (past_waiting_.contains(order.algo_id)) return;
    Facts algo{order.symbol,      order.side,        order.position_side,
               order.quantity,    order.order_type,  order.close_position || order.quantity == 0.0,
               order.reduce_only, price_or_none(order.trigger_price), order.client_algo_id};
    if (!waiting_.insert_or_assign(order.algo_id, std::move(algo)).second) return;
    waiting_added_.push_back(order.algo_id);
    while (waiting_added_.size() > limits_.links) {
        waiting_.erase(waiting_added_.front());
        waiting_added_.pop_front();
    }
}

void TriggeredOrders::apply(zv_core::UnifiedOrderUpdate update, const AlgoUpdate& order, Clock::time_point now,
                            Updates& out) {
    const auto order_id = order_id_of(order.actual_order_id);
    // A stop that names no size ends as the order it placed ends: its FINISHED cannot tell.
    const bool ends_as_its_order = order.algo_status == "FINISHED" && !(order.quantity > 0.0);
    const bool after_end = ended_.contains(order.algo_id);
    if (after_end) stop_waiting(order.algo_id);
    else note_waiting(order);
    const std::string& status = order.algo_status;
    if (placed_stops_ && !order.client_algo_id.empty() &&
        (status == "FINISHED" || status == "CANCELED" || status == "EXPIRED" || status == "REJECTED"))
        placed_stops_->ended(exchange_, account_, order.client_algo_id, order.algo_id);
    if ((after_end || (order.algo_status != "NEW" && order.algo_status != "TRIGGERING")) &&
        !order.client_algo_id.empty()) {
        // A stop placed under this client id whose answer has not named it yet is this one.
        if (past_waiting_clients_.insert_or_assign(order.client_algo_id, order.algo_id).second)
            past_waiting_clients_added_.push_back(order.client_algo_id);
        while (past_waiting_clients_added_.size() > limits_.links) {
            past_waiting_clients_.erase(past_waiting_clients_added_.front());
            past_waiting_clients_added_.pop_front();
        }
    }
    if (after_end) {
        // Nothing of an algo order comes after its end.
    } else if (!order_id) {
        if (ended(update.status)) remember_ended(order.algo_id);
        out.push_back(std::move(update));
    } else {
        const auto held =
            std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.order_id == *order_id; });
        // An order delivered as one of its own already (never held, or its hold over) is linked
        // all the same: its later events read as the algo's, and the algo's end is its own.
        auto [link, added] = link_to(*order_id, Link{order.algo_id, order.client_algo_id, update.order_type, false});
        const auto own_end = own_ends_.find(*order_id);
        // Once an event of the order went out under its own id, the order keeps that id to its
        // end: a consumer of that id sees it end, and its fill counts there alone.
        const bool own = own_end != own_ends_.end() || known_.contains(*order_id);
        if (added && own)
            KV_WARN(kLogTarget,
                    "Binance algo order {} ({}) placed order {}, whose updates came under its own id before the "
                    "trigger named it; the rest of the order comes under that id too, and the algo order ends "
                    "naming it where it carries the fill, with no second fill",
                    order.algo_id, order.symbol, *order_id);
        const bool end = ended(update.status);
        if (own) {
            // The order is reported under its own id (never held then): the algo order ends
            // naming it, at its own end or the order's, whichever comes first.
            if (end && ends_as_its_order && own_end == own_ends_.end()) {
                hold_end(link, std::move(update), true, now, out);
            } else if (end) {
                if (ends_as_its_order) update.status = own_end->second;
                report_named_end(link, *order_id, std::move(update), out);
            } else {
                zv_core::UnifiedOrderUpdate of_end = update;
                report_end_once(link, std::move(update), out);
                if (own_end != own_ends_.end()) {
                    of_end.status = own_end->second;
                    report_named_end(link, *order_id, std::move(of_end), out);
                }
            }
        } else {
            std::vector<zv_core::UnifiedOrderUpdate> early;
            if (held != held_.end()) {
                for (auto& event : held->updates) {
                    event.exchange_order_id = std::to_string(link->second.algo_id);
                    event.client_order_id = link->second.client_algo_id;
                    event.order_type = link->second.order_type;
                    early.push_back(std::move(event));
                }
                held_.erase(held);
            }
            // The order's events that came first follow a TRIGGERED, and come before an end.
            if (!end) report_end_once(link, std::move(update), out);
            for (auto& event : early) report_end_once(link, std::move(event), out);
            if (end && ends_as_its_order && !link->second.end_reported) hold_end(link, std::move(update), false, now, out);
            else if (end) report_end_once(link, std::move(update), out);
        }
    }
    // Held events that no waiting algo order can own any more go on as they are.
    for (std::size_t i = 0; i < held_.size();) {
        if (unclaimed(held_[i])) release(i, out);
        else ++i;
    }
}

base::Outcome<std::optional<std::vector<zv_core::UnifiedOrderUpdate>>> TriggeredOrders::read(
    std::string_view text, const models::SymbolInfoMap& symbols, Clock::time_point now) {
    using None = std::optional<Updates>;
    if (of_other_futures_market(text, exchange_)) return None();
    auto name = base::json::from_str<EventName>(text);
    if (!name) return None();
    Updates out;
    if (name->event_type == "ORDER_TRADE_UPDATE") {
        auto read = read_order_event<OrderTradeUpdate>(text, name->event_type);
        if (!read) return base::fail(std::move(read).error());
        auto update = to_unified_update(*read, symbols, exchange_);
        if (!update) return base::fail(std::move(update).error());
        std::lock_guard lock(mutex_);
        apply(std::move(*update), read->order, now, out);
    } else if (name->event_type == "ALGO_UPDATE") {
        auto read = read_order_event<AlgoUpdate>(text, name->event_type);
        if (!read) return base::fail(std::move(read).error());
        auto update = to_unified_update(*read, symbols, exchange_);
        if (!update) return base::fail(std::move(update).error());
        std::lock_guard lock(mutex_);
        apply(std::move(*update), read->order, now, out);
    } else {
        return None();
    }
    if (out.empty()) return None();
    return None(std::move(out));
}

std::optional<std::vector<zv_core::UnifiedOrderUpdate>> TriggeredOrders::release_due(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    Updates out;
    for (std::size_t i = 0; i < held_.size();) {
        Held& held = held_[i];
        if (held.due() > now) {
            ++i;
        } else if (held.bound <= now && held.under_placed_stop && placed_stop_for(held.facts)) {
            // Its stop, placed from this process, can still have placed it: its TRIGGERED can
            // come minutes late, and a fill let go under the order's own id would leave the stop
            // ending with none. Held on for that TRIGGERED (or the stop's end), and looked up
            // again each `claim_for` where the algo service can be asked.
            held.wait = Held::Wait::First;
            held.until = now + limits_.claim_for;
            held.bound = held.until;
            held.for_a_waiting_algo = true;
            ++i;
        } else if (held.wait == Held::Wait::First && held.bound > now &&
                   (open_lists_awaited_ > 0 || may_be_triggered(held.facts))) {
            // A waiting algo order may own it: its TRIGGERED may still come.
            held.wait = Held::Wait::Claimed;
            held.for_a_waiting_algo = true;
            ++i;
        } else {
            release_or_link(i, out);
        }
    }
    while (!held_ends_.empty() && held_ends_.front().bound <= now) release_end(0, out);
    if (out.empty()) return std::nullopt;
    return out;
}

std::vector<TriggeredOrders::DueLookUp> TriggeredOrders::take_due_look_ups(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    std::vector<DueLookUp> due;
    for (Held& held : held_) {
        if (held.wait != Held::Wait::First || held.until > now) continue;
        // A stop placed under its client id whose answer came since is asked about too.
        learn_placed(held.facts);
        DueLookUp look_up{held.order_id, held.facts.symbol, {}};
        for (const std::uint64_t algo_id : waiting_added_) {
            const auto algo = waiting_.find(algo_id);
            if (algo == waiting_.end() || !can_have_placed(algo->second, held.facts)) continue;
            // An algo order noted again after it stopped waiting comes twice in the list of arrivals.
            if (std::find(look_up.algo_ids.begin(), look_up.algo_ids.end(), algo_id) == look_up.algo_ids.end())
                look_up.algo_ids.push_back(algo_id);
        }
        if (look_up.algo_ids.empty() && held.under_placed_stop && placed_stop_for(held.facts)) {
            // Its stop's placement has not been answered yet: nothing to ask about, held for
            // its TRIGGERED.
            held.wait = Held::Wait::Claimed;
            held.for_a_waiting_algo = true;
            continue;
        }
        if (look_up.algo_ids.empty() && open_lists_awaited_ > 0) {
            // No stop known may own it, but one of the list awaited may: a look-up of none would
            // settle it as it is. Held for the list, then looked up (open_list).
            held.wait = Held::Wait::Claimed;
            held.for_a_waiting_algo = true;
            held.awaiting_list = true;
            continue;
        }
        held.wait = Held::Wait::LookingUp;
        if (!look_up.algo_ids.empty()) held.for_a_waiting_algo = true;
        due.push_back(std::move(look_up));
    }
    return due;
}

std::optional<std::vector<zv_core::UnifiedOrderUpdate>> TriggeredOrders::settle(
    std::uint64_t order_id, const std::optional<PlacedBy>& placed_by) {
    std::lock_guard lock(mutex_);
    const auto held = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.order_id == order_id; });
    if (held == held_.end()) return std::nullopt;
    Updates out;
    if (!placed_by && held->under_placed_stop && placed_stop_for(held->facts)) {
        // The stop placed under its client id named no order yet (the service lags): held for
        // its TRIGGERED, within the bound.
        held->wait = Held::Wait::Claimed;
        held->for_a_waiting_algo = true;
        return std::nullopt;
    }
    if (!placed_by) {
        release(static_cast<std::size_t>(held - held_.begin()), out);
    } else {
        Held found = std::move(*held);
        held_.erase(held);
        // Triggered: it waits no more, and its order's later events read as its own.
        stop_waiting(placed_by->algo_id);
        auto link =
            link_to(order_id, Link{placed_by->algo_id, placed_by->client_algo_id, placed_by->order_type, false}).first;
        deliver_linked(link, std::move(found), out);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

void TriggeredOrders::keep_held(std::uint64_t order_id) {
    std::lock_guard lock(mutex_);
    const auto held = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.order_id == order_id; });
    if (held == held_.end()) return;
    held->wait = Held::Wait::Claimed;
    held->for_a_waiting_algo = true;
}

void TriggeredOrders::deliver_linked(LinkIt link, Held held, Updates& out) {
    for (auto& event : held.updates) {
        event.exchange_order_id = std::to_string(link->second.algo_id);
        event.client_order_id = link->second.client_algo_id;
        event.order_type = link->second.order_type;
        report_end_once(link, std::move(event), out);
    }
}

void TriggeredOrders::expect_open_list() {
    std::lock_guard lock(mutex_);
    ++open_lists_awaited_;
}

std::optional<std::vector<zv_core::UnifiedOrderUpdate>> TriggeredOrders::open_list(
    const std::vector<OpenAlgoOrder>& orders, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // Lists asked for again before an earlier one came are each awaited (one per
    // expect_open_list), in whatever order they come: held events wait for the last of them.
    if (open_lists_awaited_ > 0) --open_lists_awaited_;
    for (const OpenAlgoOrder& open : orders) learn_open(open.order, open.order_type);
    Updates out;
    for (std::size_t i = 0; i < held_.size();) {
        if (const auto link = links_.find(held_[i].order_id); link != links_.end()) {
            Held found = std::move(held_[i]);
            held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
            deliver_linked(link, std::move(found), out);
        } else if (unclaimed(held_[i])) {
            release(i, out);
        } else {
            // Held for the list alone, and a stop known now may own it: looked up from now.
            if (held_[i].awaiting_list && open_lists_awaited_ == 0) {
                held_[i].awaiting_list = false;
                held_[i].wait = Held::Wait::First;
                held_[i].until = now;
            }
            ++i;
        }
    }
    if (out.empty()) return std::nullopt;
    return out;
}

void TriggeredOrders::note_open(const AlgoUpdate& order, zv_core::OrderType order_type) {
    std::lock_guard lock(mutex_);
    learn_open(order, std::move(order_type));
}

void TriggeredOrders::learn_open(const AlgoUpdate& order, zv_core::OrderType order_type) {
    if (ended_.contains(order.algo_id)) return;
    note_waiting(order);
    const auto order_id = order_id_of(order.actual_order_id);
    if (order_id) link_to(*order_id, Link{order.algo_id, order.client_algo_id, std::move(order_type), false});
}

std::optional<std::vector<zv_core::UnifiedOrderUpdate>> TriggeredOrders::release_all() {
    std::lock_guard lock(mutex_);
    Updates out;
    while (!held_.empty()) release_or_link(0, out);
    while (!held_ends_.empty()) release_end(0, out);
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<TriggeredOrders::Clock::time_point> TriggeredOrders::next_release() const {
    std::lock_guard lock(mutex_);
    std::optional<Clock::time_point> next;
    for (const Held& held : held_)
        if (!next || held.due() < *next) next = held.due();
    if (!held_ends_.empty() && (!next || held_ends_.front().bound < *next)) next = held_ends_.front().bound;
    return next;
}

}  // namespace zv_exchanges::binance::ws
