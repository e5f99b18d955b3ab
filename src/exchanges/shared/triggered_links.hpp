#pragma once
// What an order stream has learnt of its triggered stops, so that each stop reads as one order
// from its placement to its fill, on every venue whose stops place a plain order once triggered:
// the plain order's events read under the stop's id, client id and order type, and the order's
// end (filled, cancelled) is reported once. Nothing of a stop is reported after its end: a
// trigger that arrives after the fill it led to (two connections, no order between them) is
// dropped. Links are keyed by the venue's text that ties both kinds of event together (the
// stop's id where the plain order's events name it). The latest `capacity` links are kept.
// Safe to use from concurrent readers.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "zv_core/domain/exchanges/records.hpp"

namespace zv_exchanges {

class TriggeredLinks {
public:
    /// The ids and order type a stop's events are reported under.
    struct Stop {
        std::string id;
        std::string client_id;
        zv_core::OrderType order_type = zv_core::OrderType::market();
    };

    explicit TriggeredLinks(std::size_t capacity = 4096) : capacity_(capacity) {}

    /// An update of the stop itself, linked under `key`; none once its end was reported.
    std::optional<zv_core::UnifiedOrderUpdate> stop_update(const std::string& key, Stop stop,
                                                           zv_core::UnifiedOrderUpdate update);
    /// An update of the plain order the stop of `key` placed, under the stop's ids and order type
    /// (`first_seen` when no event of the stop came before: the stop's ids, the order's own type);
    /// none for an end already reported, or anything after it.
    std::optional<zv_core::UnifiedOrderUpdate> placed_order_update(const std::string& key, Stop first_seen,
                                                                   zv_core::UnifiedOrderUpdate update);

    /// Whether `status` ends an order.
    static bool ends(zv_core::OrderStatus status);
    /// `placed`, an update of the plain order a triggered stop placed, as the stop's own: under the
    /// stop's ids and order type, as the venue's stream reports it once linked. A look-up of a
    /// triggered stop reads the order it placed through this, so that what it gives and what the
    /// stream pushes of the same state are the same update.
    static zv_core::UnifiedOrderUpdate under_stop(zv_core::UnifiedOrderUpdate placed, const Stop& stop);

private:
    struct Link {
        Stop stop;
        bool end_reported = false;
        /// Whether an event of the stop itself gave the ids and type (else the plain order's).
        bool from_stop = false;
    };
    /// The link of `key`, added with `stop` when there is none. Called under the lock.
    Link& link_of(const std::string& key, const Stop& stop, bool from_stop);
    /// `update` as reported by `link`: none after its end. Called under the lock.
    std::optional<zv_core::UnifiedOrderUpdate> report(Link& link, zv_core::UnifiedOrderUpdate update);

    std::size_t capacity_;
    std::mutex mutex_;
    std::unordered_map<std::string, Link> links_;
    std::deque<std::string> added_;
};

}  // namespace zv_exchanges
