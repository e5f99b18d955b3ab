#pragma once
// Which of a venue's two order services (its order book, its algo service for stops) each
// client id was last placed in by one client, so that a cancel by a client id that both services
// hold reaches the order placed under it last. Client ids of the two services are apart on the
// venues (an order's and a stop's may be the same text).
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zv_exchanges {

/// It keeps the latest `capacity` ids; one it no longer keeps goes to the order book first, as
/// before any placement. Safe to use from concurrent calls.
class PlacedClientIds {
public:
    explicit PlacedClientIds(std::size_t capacity = 10000) : capacity_(capacity) {}
    void note(const std::string& client_id, bool conditional);
    /// Whether `client_id` was last placed as a conditional order (a stop).
    bool conditional(const std::string& client_id) const;

private:
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, bool> conditional_;
    std::deque<std::string> order_;
};

}  // namespace zv_exchanges
