#pragma once
// The instrument each client id was placed on by one client, where the market names its
// instruments by more than a pair (an option by its terms in the extra parameters): a later
// look-up of the order by its client id and pair alone finds it on that instrument.
#include <cstddef>
#include <iterator>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace zv_exchanges {

/// It keeps the `capacity` ids placed most recently, a client id placed again counting as placed
/// then. Safe to use from concurrent calls.
class PlacedInstruments {
public:
    explicit PlacedInstruments(std::size_t capacity = 10000) : capacity_(capacity) {}
    void note(const std::string& client_id, std::string instrument) {
        std::lock_guard lock(mutex_);
        if (auto kept = instruments_.find(client_id); kept != instruments_.end()) {
            kept->second.instrument = std::move(instrument);
            order_.splice(order_.end(), order_, kept->second.placed);  // now the latest placed
            return;
        }
        order_.push_back(client_id);
        instruments_.emplace(client_id, Kept{std::move(instrument), std::prev(order_.end())});
        while (order_.size() > capacity_) {
            instruments_.erase(order_.front());
            order_.pop_front();
        }
    }
    /// The instrument `client_id` was last placed on; none when it is not kept.
    std::optional<std::string> instrument(const std::string& client_id) const {
        std::lock_guard lock(mutex_);
        auto kept = instruments_.find(client_id);
        if (kept == instruments_.end()) return std::nullopt;
        return kept->second.instrument;
    }

private:
    struct Kept {
        std::string instrument;
        std::list<std::string>::iterator placed;  // its place in order_
    };
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Kept> instruments_;
    std::list<std::string> order_;  // the kept ids, the one placed longest ago first
};

}  // namespace zv_exchanges
