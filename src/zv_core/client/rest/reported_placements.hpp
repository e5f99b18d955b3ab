#pragma once
// The orders one REST client reported placed, each under the client id it was placed with, kept
// for a while: a later placement under a reused client id whose answer is lost, and whose look-up
// then finds one of them, found an earlier call's order, not its own.
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zv_core::client::rest {

/// Each order kept for the time it is noted with; one past its time is forgotten (it is no
/// longer held, and takes no memory). Safe to use from concurrent calls.
class ReportedPlacements {
public:
    using Clock = std::chrono::steady_clock;

    /// Reads the time from `clock` (a test seam), or from Clock when it is empty.
    explicit ReportedPlacements(std::function<Clock::time_point()> clock = {}) : clock_(std::move(clock)) {}

    /// The time by this memory's clock, at which its callers note and ask.
    Clock::time_point now() const { return clock_ ? clock_() : Clock::now(); }

    /// That the order `order_id` was reported placed under `client_id` at `now`, in the client's
    /// stop book where `conditional` (a venue's stops and plain orders may have the same ids), kept
    /// for `keep_for`. Nothing for an empty client id or order id.
    void note(std::string_view client_id, std::string_view order_id, bool conditional, Clock::time_point now,
              Clock::duration keep_for);
    /// Whether the order `order_id` of that book was reported placed under `client_id` and is kept
    /// at `now`.
    bool holds(std::string_view client_id, std::string_view order_id, bool conditional, Clock::time_point now) const;
    /// How many orders are kept at `now`.
    std::size_t size(Clock::time_point now) const;

private:
    static std::string key(std::string_view client_id, std::string_view order_id, bool conditional);
    /// Forgets every order kept until `now` or before.
    void forget_until(Clock::time_point now) const;

    std::function<Clock::time_point()> clock_;
    mutable std::mutex mutex_;
    mutable std::unordered_map<std::string, Clock::time_point> until_;
    /// The keys in the order noted, with the time each was kept until when noted.
    mutable std::deque<std::pair<Clock::time_point, std::string>> noted_;
};

}  // namespace zv_core::client::rest
