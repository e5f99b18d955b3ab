#pragma once
// The orders one REST client reported placed, each under the client id it was placed with, kept
// for a while: a later placement under a reused client id whose answer is lost, and whose look-up
// then finds one of them, found an earlier call's order, not its own. While a placement under a
// client id is under way (from its send until its fate is settled, Sending), no order under that
// id is forgotten: the orders reported before it was sent stay known to its look-up however late
// its answer fails.
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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

    /// A placement under one client id, from its send until its fate is settled: while it lasts,
    /// every order kept under that id when it began, or noted since, stays kept.
    class Sending {
    public:
        Sending() = default;
        Sending(Sending&& other) noexcept;
        Sending& operator=(Sending&& other) noexcept;
        Sending(const Sending&) = delete;
        Sending& operator=(const Sending&) = delete;
        ~Sending();

    private:
        friend class ReportedPlacements;
        Sending(const ReportedPlacements* memory, std::string client_id)
            : memory_(memory), client_id_(std::move(client_id)) {}
        const ReportedPlacements* memory_ = nullptr;
        std::string client_id_;
    };
    /// That a placement under `client_id` is sent now, until the Sending given ends. Nothing for
    /// an empty client id. The memory must outlive it.
    Sending sending(std::string_view client_id) const;
    /// How many placements under `client_id` are under way (Sendings not yet ended).
    std::size_t under_way(std::string_view client_id) const;

private:
    static std::string key(std::string_view client_id, std::string_view order_id, bool conditional);
    /// Forgets every order kept until `now` or before, but those under a client id a placement
    /// is under way with, which wait for the last such placement's end; the caller holds the lock.
    void forget_until(Clock::time_point now) const;
    /// Ends one placement under `client_id` (Sending's end).
    void sent(const std::string& client_id) const;

    std::function<Clock::time_point()> clock_;
    mutable std::mutex mutex_;
    mutable std::unordered_map<std::string, Clock::time_point> until_;
    /// The keys in the order noted, with the time each was kept until when noted.
    mutable std::deque<std::pair<Clock::time_point, std::string>> noted_;
    /// How many placements are under way under each client id.
    mutable std::unordered_map<std::string, std::size_t> under_way_;
    /// The keys whose time has passed while a placement under their client id was under way.
    mutable std::unordered_map<std::string, std::vector<std::string>> waiting_;
};

}  // namespace zv_core::client::rest
