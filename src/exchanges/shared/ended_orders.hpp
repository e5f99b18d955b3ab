#pragma once
// The orders of one market that have ended, as the updates delivered of them said: an order ends
// once, and what arrives of it after its end (the venue's own end push after its last trade's
// push already read all of the order dealt, an end pushed twice, a partial fill's push delayed
// behind the end, a look-up's older record) carries no news, whatever the venue or the way it
// came. Remembered by the order's ids, for the latest `capacity` ends: a venue pushes what it
// repeats of an order soon after its end, long before that many more orders end.
#include <cstddef>
#include <deque>
#include <string>
#include <unordered_set>

#include "zv_core/domain/exchanges/records.hpp"

namespace zv_exchanges {

class EndedOrders {
public:
    static constexpr std::size_t kRemembered = 10'000;

    explicit EndedOrders(std::size_t capacity = kRemembered);

    /// Whether `update` is of an order whose end was already let through.
    bool ended(const zv_core::UnifiedOrderUpdate& update) const;
    /// Remembers `update`'s order as ended (forgetting the oldest end past the capacity). An
    /// update that names its order by no id is remembered by none.
    void end(const zv_core::UnifiedOrderUpdate& update);
    /// Whether `update` is to be delivered: none of an order already ended; an end, once, is
    /// remembered as it goes.
    bool admit(const zv_core::UnifiedOrderUpdate& update);
    /// Forgets the end of the order named by `client_order_id` alone (no exchange order id): it
    /// was a rejected placement, no order, and a placement under that id again is another.
    void placing_again(const std::string& client_order_id);

private:
    std::size_t capacity_;
    std::unordered_set<std::string> ids_;
    std::deque<std::string> oldest_first_;
};

}  // namespace zv_exchanges
