#pragma once
// The pace of one client's requests to an endpoint whose exchange allows only so many in a window:
// each request waits its turn, so that every listing, look-up and reconciliation of the client
// together keep within the exchange's documented limit, however often they are asked.
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace zv_core::client::rest {

/// An exchange's documented limit on one endpoint: at most `requests` in any `window`, of which up
/// to `burst` may go out at once; the rest are spread evenly over the window.
struct RequestRate {
    std::size_t requests;
    std::chrono::milliseconds window;
    std::size_t burst;
};

/// The time a pace keeps and waits on. A test gives one whose waits end at once, its time moving
/// on by what was waited, so that requests are counted against the window, never timed.
class PaceClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~PaceClock() = default;
    virtual TimePoint now() const = 0;
    /// Completes at `deadline` of this clock (at once when it has passed).
    virtual boost::asio::awaitable<void> wait_until(TimePoint deadline) const = 0;
};

/// The turns of one client's requests, lane by lane (an endpoint, or whatever its exchange counts
/// apart). Safe for any number of requests at once.
class RequestPace {
public:
    /// On `clock`; none: the steady clock and a timer.
    explicit RequestPace(std::shared_ptr<const PaceClock> clock = nullptr) : clock_(std::move(clock)) {}

    /// Waits until one more request to `lane` keeps every window of `rate` within its limit, and
    /// counts it: the requests a lane has taken are spaced `rate.window / (requests - burst + 1)`
    /// apart, up to `burst - 1` of them early, so that no window holds more than `rate.requests`.
    /// A request given up while it waits hands its turn back: the pace is as if it was never asked.
    boost::asio::awaitable<void> turn(std::string_view lane, RequestRate rate);

    /// The time of this pace's clock.
    PaceClock::TimePoint now() const;

    /// The time from which this pace no longer holds back any request, on its clock: every lane's
    /// last request is a whole window of its rate old and every turn counted or handed back has
    /// come. A pace dropped then and made anew paces the same as it would have.
    PaceClock::TimePoint quiet_from();

private:
    struct Lane {
        /// When the lane's next request would go out were the requests spaced evenly, none early.
        PaceClock::TimePoint next;
        /// The turns, yet to come, of requests given up while they waited, before later ones were
        /// counted: the next requests take them.
        std::vector<PaceClock::TimePoint> given_up;
        /// The latest of the lane's turns, one window of its rate on: until then a window may
        /// still hold the lane's requests.
        PaceClock::TimePoint counted_until;
    };
    std::shared_ptr<const PaceClock> clock_;
    std::mutex mutex_;
    std::map<std::string, Lane, std::less<>> lanes_;
};

}  // namespace zv_core::client::rest
