#include "zv_core/client/rest/request_pace.hpp"

#include <algorithm>

#include "base/async/time.hpp"

namespace zv_core::client::rest {

PaceClock::TimePoint RequestPace::now() const { return clock_ ? clock_->now() : std::chrono::steady_clock::now(); }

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
    {
        std::lock_guard lock(mutex_);
        const PaceClock::TimePoint at = now();
        Lane& counted = lanes_.try_emplace(std::string(lane), Lane{at}).first->second;
        // A request goes out no sooner than its even turn less what the burst allows, and the
        // lane's even turn moves on from the later of the two.
        go = std::max(at, counted.next - early);
        counted.next = std::max(counted.next, go) + spacing;
    }
    if (go <= now()) co_return;
    if (clock_) co_await clock_->wait_until(go);
    else co_await base::async::sleep_until(go);
}

}  // namespace zv_core::client::rest
