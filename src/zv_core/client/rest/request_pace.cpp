#include "zv_core/client/rest/request_pace.hpp"

#include <algorithm>

#include "base/async/time.hpp"

namespace zv_core::client::rest {

PaceClock::TimePoint RequestPace::now() const { return clock_ ? clock_->now() : std::chrono::steady_clock::now(); }

boost::asio::awaitable<void> RequestPace::turn(std::string_view lane, RequestRate rate) {
    using Duration = std::chrono::steady_clock::duration;
    // The spacing of requests past the burst, rounded up: the window never holds one too many.
    const std::size_t spread = rate.requests > rate.burst ? rate.requests - rate.burst : 1;
    const Duration spacing = (std::chrono::duration_cast<Duration>(rate.window) + Duration(spread - 1)) /
                             static_cast<Duration::rep>(spread);
    // How far ahead of its even spacing a lane may go: the burst, less the one request counted.
    const Duration early = spacing * static_cast<Duration::rep>(std::max<std::size_t>(rate.burst, 1) - 1);
    PaceClock::TimePoint go;
    {
        std::lock_guard lock(mutex_);
        const PaceClock::TimePoint at = now();
        auto [found, fresh] = lanes_.try_emplace(std::string(lane), Lane{at});
        Lane& counted = found->second;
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
