// One client's requests to an endpoint its exchange limits, taking their turns by one pace: however
// they are asked (all at once, steadily faster than the limit, in bursts with gaps, from several
// callers at once), no window of the exchange's holds more than it allows, and a burst within the
// limit goes out at once. Counted on a clock whose waits end at once, never timed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include "support/async_test.hpp"
#include "support/connector_test.hpp"
#include "zv_core/client/rest/request_pace.hpp"

namespace {

using zv_core::client::rest::RequestPace;
using zv_core::client::rest::RequestRate;
using TimePoint = std::chrono::steady_clock::time_point;

/// The most of `sent` within one `window`.
std::size_t busiest(std::vector<TimePoint> sent, std::chrono::steady_clock::duration window) {
    std::ranges::sort(sent);
    std::size_t most = 0;
    for (std::size_t first = 0, last = 0; first < sent.size(); ++first) {
        while (last < sent.size() && sent[last] - sent[first] < window) ++last;
        most = std::max(most, last - first);
    }
    return most;
}

/// How the requests are asked: `groups` groups of `size` requests, each group asked at once, the
/// groups `gap` apart (from the first request of one to the first of the next, or at once when
/// the last has not ended by then).
struct Asking {
    std::string name;
    std::size_t groups;
    std::size_t size;
    std::chrono::milliseconds gap;
};

boost::asio::awaitable<std::vector<TimePoint>> ask(RequestPace& pace, const connector_test::LeapingClock& clock,
                                                   RequestRate rate, Asking asking, std::string lane) {
    std::vector<TimePoint> sent;
    const TimePoint start = clock.now();
    for (std::size_t group = 0; group < asking.groups; ++group) {
        clock.leap_to(start + asking.gap * group);
        for (std::size_t i = 0; i < asking.size; ++i) {
            co_await pace.turn(lane, rate);
            sent.push_back(clock.now());
        }
    }
    co_return sent;
}

TEST(RequestPace, NoWindowHoldsMoreThanTheRateWhateverTheAsking) {
    const std::vector<RequestRate> rates{{600, std::chrono::seconds(61), 60},
                                         {20, std::chrono::seconds(2), 10},
                                         {200, std::chrono::seconds(10), 200},
                                         {1, std::chrono::seconds(1), 1}};
    for (const RequestRate& rate : rates) {
        const std::vector<Asking> askings{
            {"all at once", 1, rate.requests * 3, std::chrono::milliseconds(0)},
            {"a burst each tenth of the window", 40, std::max<std::size_t>(rate.requests / 4, 1), rate.window / 10},
            {"one a request, ten times the rate", rate.requests * 3, 1, rate.window / (rate.requests * 10)},
            {"the burst, then a window's gap, again", 6, std::max<std::size_t>(rate.burst, 1), rate.window},
        };
        for (const Asking& asking : askings) {
            SCOPED_TRACE(fmt::format("{} in {} ms, {} at once: {}", rate.requests, rate.window.count(), rate.burst,
                                     asking.name));
            auto clock = std::make_shared<connector_test::LeapingClock>();
            RequestPace pace(clock);
            const TimePoint start = clock->now();
            const auto sent = korvane_test::run_async(ask(pace, *clock, rate, asking, "/list"));
            ASSERT_EQ(sent.size(), asking.groups * asking.size);
            EXPECT_LE(busiest(sent, rate.window), rate.requests);
            // The first burst is never held back.
            const std::size_t at_once = std::min(std::max<std::size_t>(rate.burst, 1), asking.size);
            for (std::size_t i = 0; i < at_once; ++i)
                EXPECT_EQ(sent[i], sent[0]) << "request " << i << " held back";
            EXPECT_EQ(sent[0], start);
        }
    }
}

// Lanes are counted apart: a lane at its limit holds up no other, and is held back itself.
TEST(RequestPace, EachLaneIsCountedApart) {
    auto clock = std::make_shared<connector_test::LeapingClock>();
    RequestPace pace(clock);
    const RequestRate rate{10, std::chrono::seconds(60), 5};
    const Asking busy{"busy", 1, 30, std::chrono::milliseconds(0)};
    const auto first = korvane_test::run_async(ask(pace, *clock, rate, busy, "/orders"));
    EXPECT_LE(busiest(first, rate.window), 10u);
    EXPECT_GE(first.back() - first.front(), std::chrono::seconds(60)) << "30 requests at 10 a minute";
    const TimePoint after = clock->now();
    const Asking few{"other", 1, 5, std::chrono::milliseconds(0)};
    const auto other = korvane_test::run_async(ask(pace, *clock, rate, few, "/positions"));
    for (const TimePoint at : other) EXPECT_EQ(at, after) << "held up by another lane";
}

}  // namespace
