#include "exchanges/shared/triggered_links.hpp"

#include "exchanges/shared/order_progress.hpp"

namespace zv_exchanges {

bool TriggeredLinks::ends(zv_core::OrderStatus status) { return order_progress::ends(status); }

zv_core::UnifiedOrderUpdate TriggeredLinks::under_stop(zv_core::UnifiedOrderUpdate placed, const Stop& stop) {
    placed.exchange_order_id = stop.id;
    placed.client_order_id = stop.client_id;
    placed.order_type = stop.order_type;
    return placed;
}

TriggeredLinks::Link& TriggeredLinks::link_of(const std::string& key, const Stop& stop, bool from_stop) {
    auto [link, added] = links_.try_emplace(key, Link{stop, false, from_stop});
    if (added) {
        added_.push_back(key);
        while (added_.size() > capacity_) {
            if (added_.front() != key) links_.erase(added_.front());
            added_.pop_front();
        }
    } else if (from_stop && !link->second.from_stop) {
        // The stop's own event knows its order type; the plain order's does not.
        link->second.stop = stop;
        link->second.from_stop = true;
    }
    return link->second;
}

std::optional<zv_core::UnifiedOrderUpdate> TriggeredLinks::report(Link& link, zv_core::UnifiedOrderUpdate update) {
    if (link.end_reported) return std::nullopt;
    if (ends(update.status)) link.end_reported = true;
    return update;
}

std::optional<zv_core::UnifiedOrderUpdate> TriggeredLinks::stop_update(const std::string& key, Stop stop,
                                                                       zv_core::UnifiedOrderUpdate update) {
    std::lock_guard lock(mutex_);
    return report(link_of(key, stop, true), std::move(update));
}

std::optional<zv_core::UnifiedOrderUpdate> TriggeredLinks::placed_order_update(const std::string& key, Stop first_seen,
                                                                               zv_core::UnifiedOrderUpdate update) {
    std::lock_guard lock(mutex_);
    Link& link = link_of(key, first_seen, false);
    return report(link, under_stop(std::move(update), link.stop));
}

}  // namespace zv_exchanges
