#include "exchanges/shared/ended_orders.hpp"

#include <algorithm>

#include "exchanges/shared/order_progress.hpp"

namespace zv_exchanges {

namespace {

/// The key of `update`'s order: its client id and the exchange's id together, as a client id
/// may name two orders one after the other (a stop and the order it placed), each ending once.
/// Empty when the update names neither.
std::string key_of(const zv_core::UnifiedOrderUpdate& update) {
    if (update.client_order_id.empty() && update.exchange_order_id.empty()) return {};
    return update.client_order_id + '\n' + update.exchange_order_id;
}

}  // namespace

EndedOrders::EndedOrders(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

bool EndedOrders::ended(const zv_core::UnifiedOrderUpdate& update) const {
    const std::string key = key_of(update);
    return !key.empty() && ids_.contains(key);
}

void EndedOrders::end(const zv_core::UnifiedOrderUpdate& update) {
    std::string key = key_of(update);
    if (key.empty() || ids_.contains(key)) return;
    if (oldest_first_.size() >= capacity_) {
        ids_.erase(oldest_first_.front());
        oldest_first_.pop_front();
    }
    ids_.insert(key);
    oldest_first_.push_back(std::move(key));
}

void EndedOrders::placing_again(const std::string& client_order_id) {
    if (client_order_id.empty()) return;
    const std::string key = client_order_id + '\n';
    if (ids_.erase(key) == 0) return;
    oldest_first_.erase(std::find(oldest_first_.begin(), oldest_first_.end(), key));
}

bool EndedOrders::admit(const zv_core::UnifiedOrderUpdate& update) {
    if (ended(update)) return false;
    if (order_progress::ends(update.status)) end(update);
    return true;
}

}  // namespace zv_exchanges
