#include "exchanges/shared/placed_client_ids.hpp"

namespace zv_exchanges {

void PlacedClientIds::note(const std::string& client_id, bool conditional) {
    if (client_id.empty()) return;
    std::lock_guard lock(mutex_);
    auto [at, added] = conditional_.insert_or_assign(client_id, conditional);
    if (!added) return;
    order_.push_back(client_id);
    while (order_.size() > capacity_) {
        conditional_.erase(order_.front());
        order_.pop_front();
    }
}

bool PlacedClientIds::conditional(const std::string& client_id) const {
    std::lock_guard lock(mutex_);
    auto found = conditional_.find(client_id);
    return found != conditional_.end() && found->second;
}

}  // namespace zv_exchanges
