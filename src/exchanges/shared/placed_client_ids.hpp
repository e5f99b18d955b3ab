#pragma once
// What one client sent under each client id it placed an order with, kept for its latest ids:
// which of a venue's two order services (its order book, its algo service for stops) each id was
// last placed in, so that a cancel by a client id that both services hold reaches the order
// placed under it last (client ids of the two services are apart on the venues: an order's and a
// stop's may be the same text); or what a venue's record of an order does not say of it.
#include <algorithm>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace zv_exchanges {

/// The `Sent` noted under each of the latest `capacity` client ids; an id it no longer keeps, or
/// never saw, holds nothing. Safe to use from concurrent calls.
template <class Sent>
class SentByClientId {
public:
    explicit SentByClientId(std::size_t capacity = 10000) : capacity_(capacity) {}
    /// Notes `sent` under `client_id` (none under an empty one), in place of what it held.
    void note(const std::string& client_id, Sent sent) {
        if (client_id.empty()) return;
        std::lock_guard lock(mutex_);
        keep(client_id, std::move(sent));
    }
    /// Notes under `client_id` what `change` makes of what it held (a null pointer where it held
    /// nothing), read and written as one step.
    template <class Change>
    void amend(const std::string& client_id, Change&& change) {
        if (client_id.empty()) return;
        std::lock_guard lock(mutex_);
        auto held = sent_.find(client_id);
        Sent changed = change(held == sent_.end() ? static_cast<const Sent*>(nullptr) : &held->second);
        keep(client_id, std::move(changed));
    }
    /// What was last noted under `client_id`, while it is kept.
    std::optional<Sent> find(const std::string& client_id) const {
        std::lock_guard lock(mutex_);
        auto found = sent_.find(client_id);
        if (found == sent_.end()) return std::nullopt;
        return found->second;
    }
    std::size_t capacity() const { return capacity_; }
    /// What was noted under the id let go of last to keep the latest `capacity` (the one noted
    /// longest before the ids kept); none while every id noted is kept.
    std::optional<Sent> latest_let_go() const {
        std::lock_guard lock(mutex_);
        return latest_let_go_;
    }

private:
    /// Holds `sent` under `client_id` as the newest of the ids kept; the caller holds the lock.
    void keep(const std::string& client_id, Sent sent) {
        auto [at, added] = sent_.insert_or_assign(client_id, std::move(sent));
        // An id sent again is among the latest again: it leaves its old place in the order kept.
        if (!added) order_.erase(std::find(order_.begin(), order_.end(), client_id));
        order_.push_back(client_id);
        while (order_.size() > capacity_) {
            auto let_go = sent_.find(order_.front());
            latest_let_go_ = std::move(let_go->second);
            sent_.erase(let_go);
            order_.pop_front();
        }
    }

    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Sent> sent_;
    std::deque<std::string> order_;
    std::optional<Sent> latest_let_go_;
};

/// Whether each client id was last placed as a conditional order (a stop); one it no longer
/// keeps goes to the order book first, as before any placement.
class PlacedClientIds {
public:
    explicit PlacedClientIds(std::size_t capacity = 10000) : conditional_(capacity) {}
    void note(const std::string& client_id, bool conditional) { conditional_.note(client_id, conditional); }
    /// Whether `client_id` was last placed as a conditional order (a stop).
    bool conditional(const std::string& client_id) const { return conditional_.find(client_id).value_or(false); }

private:
    SentByClientId<bool> conditional_;
};

}  // namespace zv_exchanges
