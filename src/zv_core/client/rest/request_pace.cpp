#include "zv_core/client/rest/request_pace.hpp"

#include <algorithm>

#include "base/async/time.hpp"

namespace zv_core::client::rest {

PaceClock::TimePoint RequestPace::now() const { return clock_ ? clock_->now() : std::chrono::steady_clock::now(); }

PaceClock::TimePoint RequestPace::quiet_from() {
    std::lock_guard lock(mutex_);
    PaceClock::TimePoint quiet = PaceClock::TimePoint::min();
    for (const auto& [name, lane] : lanes_) {
        quiet = std::max({quiet, lane.next, lane.counted_until});
        for (const PaceClock::TimePoint hole : lane.given_up) quiet = std::max(quiet, hole);
    }
    return quiet;
}

boost::asio::awaitable<void> RequestPace::turn(std::string_view lane, RequestRate rate) {
    using Duration = std::chrono::steady_clock::duration;
    // Requests spaced `spacing` apart, up to `burst - 1` of them early, put at most
    // window / spacing + burst - 1 in any window: the window's requests less the burst, and one,
    // are spread over it, the spacing rounded up so that the window never holds one too many.
    const std::size_t requests = std::max<std::size_t>(rate.requests, 1);
    const std::size_t burst = std::clamp<std::size_t>(rate.burst, 1, requests);
    const std::size_t spread = requests - burst + 1;
    const Duration spacing = (std::chrono::duration_cast<Duration>(rate.window) + Duration(spread - 1)) /
                             static_cast<Duration::rep>(spread);
    // How far ahead of its even spacing a lane may go: the burst, less the one request counted.
    const Duration early = spacing * static_cast<Duration::rep>(burst - 1);
    PaceClock::TimePoint go;
    PaceClock::TimePoint left;  // the lane's even turn this request moved it on to
    bool from_hole = false;
    {
        std::lock_guard lock(mutex_);
        const PaceClock::TimePoint at = now();
        Lane& counted = lanes_.try_emplace(std::string(lane), Lane{at, {}, at}).first->second;
        // The turn of a request given up, when it is yet to come, is taken as it was: the lane's
        // requests then go out at the times already counted, none more.
        std::erase_if(counted.given_up, [&](PaceClock::TimePoint hole) { return hole < at; });
        if (const auto hole = std::ranges::min_element(counted.given_up); hole != counted.given_up.end()) {
            go = *hole;
            counted.given_up.erase(hole);
            from_hole = true;
        } else {
            // A request goes out no sooner than its even turn less what the burst allows, and the
            // lane's even turn moves on from the later of the two.
            go = std::max(at, counted.next - early);
            left = std::max(counted.next, go) + spacing;
            counted.next = left;
        }
        counted.counted_until = std::max(counted.counted_until, go + std::chrono::duration_cast<Duration>(rate.window));
    }
    if (go <= now()) co_return;
    try {
        if (clock_) co_await clock_->wait_until(go);
        else co_await base::async::sleep_until(go);
    } catch (...) {
        // Given up before it went out: the turn is handed back. The last counted is undone; one
        // counted before others is kept for the next request, at its time (a request sent later
        // than its turn could crowd the turns after it).
        std::lock_guard lock(mutex_);
        Lane& counted = lanes_.find(lane)->second;
        if (!from_hole && counted.next == left) counted.next = left - spacing;
        else counted.given_up.push_back(go);
        throw;
    }
}

}  // namespace zv_core::client::rest
