#include "exchanges/binance/ws/order_updates.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text/number.hpp"

#include "exchanges/shared/conversions.hpp"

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

/// A finished or cancelled order by what it filled: all of it, part of it, nothing.
zv_core::OrderStatus ended_status(double filled, double quantity, zv_core::OrderStatus unfilled) {
    if (filled > 0.0 && filled >= quantity) return zv_core::OrderStatus::Filled;
    if (filled > 0.0) return zv_core::OrderStatus::PartiallyFilledCancelled;
    return unfilled;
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
    update.is_reduce_only = order.reduce_only;
    update.is_hedge_mode = !order.position_side.empty() && order.position_side != "BOTH";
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
        update->status = ended_status(order.filled, order.quantity, Status::Cancelled);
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
    else if (status == "FINISHED") update->status = ended_status(order.filled, order.quantity, Status::Cancelled);
    else if (status == "CANCELED") update->status = ended_status(order.filled, order.quantity, Status::Cancelled);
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

bool ended(zv_core::OrderStatus status) {
    using Status = zv_core::OrderStatus;
    return status == Status::Filled || status == Status::Cancelled || status == Status::PartiallyFilledCancelled ||
           status == Status::Deactivated || status == Status::Rejected;
}

std::optional<std::uint64_t> order_id_of(const std::string& text) {
    if (text.empty() || text.size() > 20 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    auto parsed = base::text::parse_u64(text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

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
    if (!ended(update.status)) {
        out.push_back(std::move(update));
        return;
    }
    if (link->second.end_reported) {
        links_.erase(link);
        return;
    }
    link->second.end_reported = true;
    out.push_back(std::move(update));
}

void TriggeredOrders::remember_known(std::uint64_t order_id) {
    if (!known_.insert(order_id).second) return;
    known_added_.push_back(order_id);
    while (known_added_.size() > limits_.links) {
        known_.erase(known_added_.front());
        known_added_.pop_front();
    }
}

void TriggeredOrders::release(std::size_t index, Updates& out) {
    Held held = std::move(held_[index]);
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
    remember_known(held.order_id);
    for (auto& update : held.updates) out.push_back(std::move(update));
}

bool TriggeredOrders::may_be_triggered(const Facts& order) const {
    return std::any_of(waiting_.begin(), waiting_.end(), [&](const auto& entry) {
        const Facts& algo = entry.second;
        return algo.symbol == order.symbol && algo.side == order.side &&
               same_position_side(algo.position_side, order.position_side) &&
               (algo.quantity == 0.0 || algo.quantity == order.quantity);
    });
}

void TriggeredOrders::apply(zv_core::UnifiedOrderUpdate update, const OrderTradeUpdate& order, Clock::time_point now,
                            Updates& out) {
    const std::uint64_t order_id = order.order_id;
    if (auto link = links_.find(order_id); link != links_.end()) {
        update.exchange_order_id = std::to_string(link->second.algo_id);
        update.client_order_id = link->second.client_algo_id;
        update.order_type = link->second.order_type;
        report_end_once(link, std::move(update), out);
        return;
    }
    const auto held = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.order_id == order_id; });
    if (held != held_.end()) {
        held->updates.push_back(std::move(update));
        // Too many to hold: what is held goes on as it is, this event last.
        if (held->updates.size() > limits_.held_events) release(static_cast<std::size_t>(held - held_.begin()), out);
        return;
    }
    Facts facts{order.symbol, order.side, order.position_side, order.quantity};
    if (known_.contains(order_id) || !may_be_triggered(facts) || limits_.held_orders == 0) {
        remember_known(order_id);
        out.push_back(std::move(update));
        return;
    }
    if (held_.size() >= limits_.held_orders) release(0, out);
    Held early{order_id, std::move(facts), now + limits_.hold_for, {}};
    early.updates.push_back(std::move(update));
    held_.push_back(std::move(early));
}

void TriggeredOrders::note_waiting(const AlgoUpdate& order) {
    const std::string& status = order.algo_status;
    if (status != "NEW" && status != "TRIGGERING") {
        waiting_.erase(order.algo_id);  // the deque's entry goes with the bound
        return;
    }
    Facts algo{order.symbol, order.side, order.position_side, order.quantity};
    if (!waiting_.insert_or_assign(order.algo_id, std::move(algo)).second) return;
    waiting_added_.push_back(order.algo_id);
    while (waiting_added_.size() > limits_.links) {
        waiting_.erase(waiting_added_.front());
        waiting_added_.pop_front();
    }
}

void TriggeredOrders::apply(zv_core::UnifiedOrderUpdate update, const AlgoUpdate& order, Updates& out) {
    note_waiting(order);
    const auto order_id = order_id_of(order.actual_order_id);
    if (!order_id) {
        out.push_back(std::move(update));
    } else {
        auto [link, added] = links_.try_emplace(*order_id, Link{order.algo_id, order.client_algo_id, update.order_type});
        if (added) {
            added_.push_back(*order_id);
            while (added_.size() > limits_.links) {
                links_.erase(added_.front());
                added_.pop_front();
            }
        }
        link = links_.find(*order_id);
        if (link == links_.end()) {
            out.push_back(std::move(update));
        } else {
            report_end_once(link, std::move(update), out);
            // The order's events that came first follow, under the algo's id.
            const auto held =
                std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.order_id == *order_id; });
            if (held != held_.end()) {
                Held early = std::move(*held);
                held_.erase(held);
                for (auto& event : early.updates) {
                    link = links_.find(*order_id);
                    if (link == links_.end()) break;  // both ends reported: nothing more of it counts
                    event.exchange_order_id = std::to_string(link->second.algo_id);
                    event.client_order_id = link->second.client_algo_id;
                    event.order_type = link->second.order_type;
                    report_end_once(link, std::move(event), out);
                }
            }
        }
    }
    // Held events that no waiting algo order can own any more go on as they are.
    for (std::size_t i = 0; i < held_.size();) {
        if (may_be_triggered(held_[i].facts)) ++i;
        else release(i, out);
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
        apply(std::move(*update), read->order, out);
    } else {
        return None();
    }
    if (out.empty()) return None();
    return None(std::move(out));
}

std::optional<std::vector<zv_core::UnifiedOrderUpdate>> TriggeredOrders::release_due(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    Updates out;
    while (!held_.empty() && held_.front().until <= now) release(0, out);
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<TriggeredOrders::Clock::time_point> TriggeredOrders::next_release() const {
    std::lock_guard lock(mutex_);
    if (held_.empty()) return std::nullopt;
    return held_.front().until;
}

}  // namespace zv_exchanges::binance::ws
