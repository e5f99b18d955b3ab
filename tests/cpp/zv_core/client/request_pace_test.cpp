// One client's requests to an endpoint its exchange limits, taking their turns by one pace: however
// they are asked (all at once, steadily faster than the limit, in bursts with gaps, from several
// callers at once), no window of the exchange's holds more than it allows, and a burst within the
// limit goes out at once. Counted on a clock whose waits end at once, never timed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "base/async/time.hpp"
#include "support/async_test.hpp"
#include "support/connector_test.hpp"
#include "zv_core/client/rest/account_pace.hpp"
#include "zv_core/client/rest/request_pace.hpp"

namespace {

using zv_core::client::rest::account_pace;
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

/// A pace's clock whose time stands still, and whose waits end at once or, while `holding`, only
/// when they are given up; it notes every deadline it is asked to wait for.
class HoldingClock : public zv_core::client::rest::PaceClock {
public:
    TimePoint now() const override { return start_; }
    boost::asio::awaitable<void> wait_until(TimePoint deadline) const override {
        deadlines.push_back(deadline);
        if (!holding) co_return;
        boost::asio::steady_timer never(co_await boost::asio::this_coro::executor,
                                        boost::asio::steady_timer::time_point::max());
        co_await never.async_wait(boost::asio::use_awaitable);
    }
    bool holding = false;
    mutable std::vector<TimePoint> deadlines;

private:
    TimePoint start_ = std::chrono::steady_clock::now();
};

/// Takes `taken` turns, gives up `given_up` more while they wait, then takes one: its turn is the
/// one it would have had were the given-up turns never asked.
boost::asio::awaitable<std::vector<TimePoint>> give_up(RequestPace& pace, HoldingClock& clock, RequestRate rate,
                                                       std::size_t taken, std::size_t given_up) {
    for (std::size_t i = 0; i < taken; ++i) co_await pace.turn("/list", rate);
    clock.holding = true;
    for (std::size_t i = 0; i < given_up; ++i) {
        auto waited = co_await base::async::timeout(std::chrono::milliseconds(1), pace.turn("/list", rate));
        EXPECT_FALSE(waited.has_value()) << "turn " << i << " was not held";
    }
    clock.holding = false;
    co_await pace.turn("/list", rate);
    co_return clock.deadlines;
}

// A turn given up while it waits (a listing cancelled, a look-up past its bound) leaves the pace
// as it was: the next request is not held back for it, however many were given up.
TEST(RequestPace, ATurnGivenUpWhileItWaitsLeavesThePaceAsItWas) {
    const std::vector<RequestRate> rates{{600, std::chrono::seconds(61), 60},
                                         {20, std::chrono::seconds(2), 10},
                                         {1, std::chrono::seconds(1), 1}};
    for (const RequestRate& rate : rates) {
        for (const std::size_t given_up : {1u, 3u, 50u}) {
            SCOPED_TRACE(fmt::format("{} in {} ms, {} at once; {} given up", rate.requests, rate.window.count(),
                                     rate.burst, given_up));
            auto clock = std::make_shared<HoldingClock>();
            RequestPace pace(clock);
            // The burst goes at once, waiting for nothing: the first given up waits its turn.
            const auto deadlines =
                korvane_test::run_async(give_up(pace, *clock, rate, std::max<std::size_t>(rate.burst, 1), given_up));
            ASSERT_EQ(deadlines.size(), given_up + 1);
            EXPECT_EQ(deadlines.back(), deadlines.front()) << "held back by the turns given up";
        }
    }
}

/// Takes `taken` turns, then has `waiting` requests wait their turns at once and all give up,
/// in whatever order their bounds end; then takes as many turns again.
boost::asio::awaitable<std::vector<TimePoint>> give_up_at_once(RequestPace& pace, HoldingClock& clock,
                                                               RequestRate rate, std::size_t taken,
                                                               std::size_t waiting) {
    for (std::size_t i = 0; i < taken; ++i) co_await pace.turn("/list", rate);
    clock.holding = true;
    const auto executor = co_await boost::asio::this_coro::executor;
    auto ended = std::make_shared<std::size_t>(0);
    for (std::size_t i = 0; i < waiting; ++i) {
        boost::asio::co_spawn(
            executor,
            [&pace, rate, ended]() -> boost::asio::awaitable<void> {
                auto waited = co_await base::async::timeout(std::chrono::milliseconds(1), pace.turn("/list", rate));
                EXPECT_FALSE(waited.has_value());
                ++*ended;
            },
            boost::asio::detached);
    }
    while (*ended < waiting) co_await base::async::sleep(std::chrono::milliseconds(1));
    clock.holding = false;
    for (std::size_t i = 0; i < waiting; ++i) co_await pace.turn("/list", rate);
    co_return clock.deadlines;
}

// Requests that wait at once and all give up, in any order, hand back their turns: the requests
// after them take the very turns they were given, in order, none later and none more.
TEST(RequestPace, TurnsGivenUpInAnyOrderAreTakenAgainAsTheyWere) {
    for (const RequestRate& rate : {RequestRate{600, std::chrono::seconds(61), 60},
                                    RequestRate{1, std::chrono::seconds(1), 1}}) {
        for (const std::size_t waiting : {2u, 7u, 40u}) {
            SCOPED_TRACE(fmt::format("{} in {} ms; {} given up", rate.requests, rate.window.count(), waiting));
            auto clock = std::make_shared<HoldingClock>();
            RequestPace pace(clock);
            const auto deadlines = korvane_test::run_async(give_up_at_once(pace, *clock, rate, rate.burst, waiting));
            ASSERT_EQ(deadlines.size(), 2 * waiting);
            std::vector<TimePoint> asked(deadlines.begin(), deadlines.begin() + waiting);
            const std::vector<TimePoint> taken(deadlines.begin() + waiting, deadlines.end());
            std::ranges::sort(asked);
            EXPECT_EQ(taken, asked);
        }
    }
}

/// One turn of `pace` at "/orders", at a rate of one a minute.
boost::asio::awaitable<bool> one_turn(RequestPace& pace) {
    co_await pace.turn("/orders", RequestRate{1, std::chrono::seconds(60), 1});
    co_return true;
}

/// Whether a turn of `later` waits after one turn of `earlier` at the same lane, at a rate of one a
/// minute: whether the two count the lane's requests together.
bool counted_together(RequestPace& earlier, RequestPace& later, const connector_test::LeapingClock& clock) {
    korvane_test::run_async(one_turn(earlier));
    const TimePoint before = clock.now();
    korvane_test::run_async(one_turn(later));
    return clock.now() != before;
}

// The clients of one account (a venue and a key) share one pace, and only they: another key,
// another venue, a pair of the two that runs together into the same text, another clock, or no key
// at all (public endpoints) each pace apart.
TEST(AccountPace, OneAccountsClientsShareOnePaceAndNoOthers) {
    struct Row {
        std::string name;
        std::string first_venue, first_key, second_venue, second_key;
        bool same_clock;
        bool shared;
    };
    const std::vector<Row> rows{
        {"the same venue and key", "Gate.io", "key-1", "Gate.io", "key-1", true, true},
        {"another key", "Gate.io", "key-1", "Gate.io", "key-2", true, false},
        {"another venue", "Gate.io", "key-1", "MEXC contract", "key-1", true, false},
        {"venue and key running together", "Gate", ".iokey-1", "Gate.io", "key-1", true, false},
        {"another clock", "Gate.io", "key-1", "Gate.io", "key-1", false, false},
        {"no key", "Gate.io", "", "Gate.io", "", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto clock = std::make_shared<connector_test::LeapingClock>();
        auto other_clock = std::make_shared<connector_test::LeapingClock>();
        const auto first = account_pace(row.first_venue, row.first_key, clock);
        const auto second = account_pace(row.second_venue, row.second_key, row.same_clock ? clock : other_clock);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first == second, row.shared);
        EXPECT_EQ(counted_together(*first, *second, *clock), row.shared);
    }
}

// An account's pace lives while a client holds it: one of two clients gone, the other's pace is
// still the one a new client joins.
TEST(AccountPace, APaceLivesWhileAClientOfItsAccountHoldsIt) {
    auto clock = std::make_shared<connector_test::LeapingClock>();
    auto first = account_pace("Gate.io", "key", clock);
    auto second = account_pace("Gate.io", "key", clock);
    const std::weak_ptr<RequestPace> watched = first;
    first.reset();
    ASSERT_FALSE(watched.expired()) << "ended while a client holds it";
    auto third = account_pace("Gate.io", "key", clock);
    EXPECT_EQ(third, second);
    EXPECT_TRUE(counted_together(*second, *third, *clock));
}

// An exchange counts an account's requests over its window whether the client that asked them is
// still held or not: a client that filled a whole window of the rate, dropped, and a client of the
// account made again any time after, that asks a whole window more, together never ask more than
// the rate in any window. Made again within the window of the last request, the new client takes
// its turns by the same pace; made again once it has passed, the pace was let go (no memory is
// kept of an account that no longer asks) and the new one starts afresh, its first turn at once.
TEST(AccountPace, APaceOutlivesTheLastClientOfItsAccountForTheWindowOfItsRequests) {
    const std::vector<RequestRate> rates{{600, std::chrono::seconds(61), 60},
                                         {20, std::chrono::milliseconds(2500), 10},
                                         {200, std::chrono::seconds(11), 40},
                                         {1, std::chrono::seconds(1), 1}};
    // How long after the last request the client is made again, in thousandths of the window.
    const std::vector<long> thousandths{0, 1, 250, 500, 999, 1000, 1001, 2000};
    for (const RequestRate& rate : rates) {
        for (const long after : thousandths) {
            SCOPED_TRACE(fmt::format("{} in {} ms, {} at once; made again {}/1000 of the window after", rate.requests,
                                     rate.window.count(), rate.burst, after));
            auto clock = std::make_shared<connector_test::LeapingClock>();
            const std::string key = fmt::format("remade-{}-{}-{}", rate.requests, rate.window.count(), after);
            auto first = account_pace("Gate.io", key, clock);
            const std::weak_ptr<RequestPace> watched = first;
            std::vector<TimePoint> sent = korvane_test::run_async(
                ask(*first, *clock, rate, Asking{"a window's worth", 1, rate.requests, {}}, "/list"));
            first.reset();
            const auto gap = std::chrono::duration_cast<std::chrono::steady_clock::duration>(rate.window) * after / 1000;
            clock->leap_to(sent.back() + gap);
            const TimePoint made_at = clock->now();
            auto again = account_pace("Gate.io", key, clock);
            const bool let_go = gap >= rate.window;
            EXPECT_EQ(watched.expired(), let_go) << "the pace outlived or ended before the window of its last request";
            if (!let_go) EXPECT_EQ(again, watched.lock()) << "a client made again within the window paces afresh";
            const std::vector<TimePoint> later = korvane_test::run_async(
                ask(*again, *clock, rate, Asking{"a window's worth", 1, rate.requests, {}}, "/list"));
            if (let_go) EXPECT_EQ(later.front(), made_at) << "a new pace waited for the turns of one let go";
            sent.insert(sent.end(), later.begin(), later.end());
            EXPECT_LE(busiest(sent, rate.window), rate.requests);
        }
    }
}

// Clients of one account made, dropped and asking their turns on several threads at once, beside
// clients of other accounts coming and going: each finds the account's one pace, and the turns
// of all of them together keep within the rate.
TEST(AccountPace, ClientsOnManyThreadsAtOnceShareTheirAccountsPace) {
    std::thread([] {}).join();
    auto clock = std::make_shared<connector_test::LeapingClock>();
    const RequestRate rate{20, std::chrono::seconds(2), 10};
    const auto held = account_pace("MEXC contract", "key", clock);
    constexpr std::size_t workers = 8, turns = 25;
    std::mutex noted;
    std::vector<TimePoint> sent;
    std::atomic<std::size_t> strangers{0};
    const auto all = [&]() -> boost::asio::awaitable<bool> {
        const auto executor = co_await boost::asio::this_coro::executor;
        auto ended = std::make_shared<std::atomic<std::size_t>>(0);
        for (std::size_t worker = 0; worker < workers; ++worker)
            boost::asio::co_spawn(
                executor,
                [&, worker, ended]() -> boost::asio::awaitable<void> {
                    for (std::size_t i = 0; i < turns; ++i) {
                        const auto pace = account_pace("MEXC contract", "key", clock);
                        const auto other = account_pace("MEXC contract", fmt::format("key-{}", worker), clock);
                        if (pace != held || other == held) ++strangers;
                        co_await pace->turn("/list", rate);
                        std::lock_guard lock(noted);
                        sent.push_back(clock->now());
                    }
                    ++*ended;
                },
                boost::asio::detached);
        while (*ended < workers) co_await base::async::sleep(std::chrono::milliseconds(1));
        co_return true;
    };
    korvane_test::run_async(all(), 4);
    EXPECT_EQ(strangers.load(), 0u) << "a client was handed a pace not of its account";
    ASSERT_EQ(sent.size(), workers * turns);
    EXPECT_LE(busiest(sent, rate.window), rate.requests);
}

/// Takes `taken` turns by `first`, gives up `given_up` more by it while they wait, then takes one
/// by `second`: the deadlines its clock was asked to wait for.
boost::asio::awaitable<std::vector<TimePoint>> give_up_for_another(RequestPace& first, RequestPace& second,
                                                                   HoldingClock& clock, RequestRate rate,
                                                                   std::size_t taken, std::size_t given_up) {
    for (std::size_t i = 0; i < taken; ++i) co_await first.turn("/list", rate);
    clock.holding = true;
    for (std::size_t i = 0; i < given_up; ++i) {
        auto waited = co_await base::async::timeout(std::chrono::milliseconds(1), first.turn("/list", rate));
        EXPECT_FALSE(waited.has_value()) << "turn " << i << " was not held";
    }
    clock.holding = false;
    co_await second.turn("/list", rate);
    co_return clock.deadlines;
}

// A turn one client of an account gives up while it waits (its listing cancelled) is handed back
// to the account: another client of the account takes it next, held back by none of the turns
// given up, however many; a client of another account never waited for them at all.
TEST(AccountPace, ATurnOneClientGivesUpIsTheNextOfAnotherOfItsAccount) {
    const std::vector<RequestRate> rates{{600, std::chrono::seconds(61), 60},
                                         {20, std::chrono::milliseconds(2500), 10},
                                         {200, std::chrono::seconds(11), 40},
                                         {1, std::chrono::seconds(1), 1}};
    for (const RequestRate& rate : rates) {
        for (const std::size_t given_up : {1u, 3u, 50u}) {
            SCOPED_TRACE(fmt::format("{} in {} ms, {} at once; {} given up", rate.requests, rate.window.count(),
                                     rate.burst, given_up));
            auto clock = std::make_shared<HoldingClock>();
            const auto first = account_pace("Gate.io", "giving-up-key", clock);
            const auto second = account_pace("Gate.io", "giving-up-key", clock);
            ASSERT_EQ(first, second);
            const auto deadlines = korvane_test::run_async(
                give_up_for_another(*first, *second, *clock, rate, std::max<std::size_t>(rate.burst, 1), given_up));
            ASSERT_EQ(deadlines.size(), given_up + 1);
            EXPECT_EQ(deadlines.back(), deadlines.front()) << "held back by the turns another client gave up";
            const auto stranger = account_pace("Gate.io", "another-key", clock);
            clock->deadlines.clear();
            korvane_test::run_async([](RequestPace& pace, RequestRate asked) -> boost::asio::awaitable<bool> {
                co_await pace.turn("/list", asked);
                co_return true;
            }(*stranger, rate));
            EXPECT_TRUE(clock->deadlines.empty()) << "another account's first turn waited";
        }
    }
}


// A clock whose reading a test may hold: a thread reading it inside a pace's turn holds the pace's
// lock meanwhile.
class HeldReadingClock final : public zv_core::client::rest::PaceClock {
public:
    TimePoint now() const override {
        if (holding.load()) {
            inside.store(true);
            while (holding.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return TimePoint{};
    }
    boost::asio::awaitable<void> wait_until(TimePoint) const override { co_return; }
    mutable std::atomic<bool> holding{false}, inside{false};
};

// A child forked while a thread of its parent is inside its account's pace (holding the pace's
// lock) makes a client of that account and takes its turn: the child paces on its own, as it has
// none of its parent's clients, and waits for no thread it lacks. Bounded by an alarm: a hang ends
// the child by SIGALRM.
TEST(AccountPace, AForkedChildPacesItsOwnRequestsWhileAThreadOfItsParentHoldsTheAccountsPace) {
    auto clock = std::make_shared<HeldReadingClock>();
    const RequestRate rate{20, std::chrono::seconds(2), 10};
    const auto parents = account_pace("Gate.io", "forked-key", clock);
    clock->holding = true;
    std::thread inside([&] {
        boost::asio::io_context context;
        boost::asio::co_spawn(context, parents->turn("/list", rate), boost::asio::detached);
        context.run();
    });
    while (!clock->inside.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(10);
        clock->holding = false;  // the child's copy: only its parent's thread held it
        const auto own = account_pace("Gate.io", "forked-key", clock);
        boost::asio::io_context context;
        boost::asio::co_spawn(context, own->turn("/list", rate), boost::asio::detached);
        context.run();
        ::_exit(own == parents ? 2 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    clock->holding = false;
    inside.join();
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status) << " (14: it hung)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the child was handed its parent's pace";
}

}  // namespace
