// What a position stream knows of instruments listed after it was built: the memory of look-ups,
// their answers and the waits before asking again.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/async/time.hpp"
#include "base/log.hpp"
#include "exchanges/shared/late_instruments.hpp"
#include "support/late_instruments_test.hpp"

namespace {

using namespace std::chrono_literals;
using zv_exchanges::LookedUp;
using zv_exchanges::StreamInstruments;

/// A look-up whose answers the test sets, counting its calls; the time is the test's.
struct Exchange {
    std::atomic<int> calls = 0;
    std::mutex mutex;
    base::Outcome<LookedUp> answer = base::fail(base::Error("Too Many Requests"));
    std::atomic<long> seconds = 0;

    void answer_with(base::Outcome<LookedUp> next) {
        std::lock_guard lock(mutex);
        answer = std::move(next);
    }
};

std::shared_ptr<StreamInstruments> instruments_of(const std::shared_ptr<Exchange>& exchange,
                                                  StreamInstruments::Waits waits = {}) {
    StreamInstruments::Settings settings;
    settings.waits = waits;
    zv_core::UnifiedSymbolInfo btc;
    btc.symbol = {"BTC", "USDT"};
    settings.built_with.emplace("BTC-USDT-SWAP", btc);
    settings.lookup = [exchange](std::string) -> base::async::Task<base::Outcome<LookedUp>> {
        ++exchange->calls;
        std::lock_guard lock(exchange->mutex);
        co_return exchange->answer;
    };
    settings.client_id = "client";
    settings.log_target = "late_instruments_test";
    const auto start = std::chrono::steady_clock::now();
    settings.clock = [exchange, start] { return start + std::chrono::seconds(exchange->seconds.load()); };
    return StreamInstruments::create(std::move(settings));
}

/// Waits until `calls` look-ups have been answered (their answer logged).
bool answered(base::log::ScopedCapture& logs, std::size_t answers) {
    for (int i = 0; i < 500; ++i) {
        std::size_t n = 0;
        for (const auto& entry : logs->entries())
            n += entry.message.starts_with("[client]: Failed to look up instrument ") ||
                 entry.message.starts_with("[client]: Looked up instrument ");
        if (n >= answers) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(StreamInstruments, AFailedLookUpIsRepeatedAfterGrowingWaitsAndAListedOneIsKnownFromThenOn) {
    base::log::ScopedCapture logs{base::log::Level::Info};
    auto exchange = std::make_shared<Exchange>();
    auto instruments = instruments_of(exchange);
    const std::string sol = "SOL-USDT-SWAP";
    auto check = [&] { return instruments->check(*instruments->known(), sol); };

    EXPECT_EQ(instruments->check(*instruments->known(), "BTC-USDT-SWAP"), StreamInstruments::Known::Yes);
    // Each row: the time of a push carrying SOL, and the look-ups asked for by then.
    struct Step {
        long seconds;
        int calls;
    };
    const std::vector<Step> steps = {
        {0, 1},  // failed: asked again after 1 s
        {0, 1}, {1, 2},  // failed again: after 2 s
        {2, 2}, {3, 3},  // then 4 s
        {6, 3}, {7, 4},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.seconds);
        exchange->seconds = step.seconds;
        EXPECT_EQ(check(), StreamInstruments::Known::No);
        ASSERT_TRUE(answered(logs, static_cast<std::size_t>(step.calls)));
        EXPECT_EQ(exchange->calls.load(), step.calls);
    }
    std::size_t answers = 4;
    zv_core::UnifiedSymbolInfo info;
    info.symbol = {"SOL", "USDT"};
    exchange->answer_with(LookedUp{LookedUp::Kind::Listed, info});
    exchange->seconds = 20;
    EXPECT_EQ(check(), StreamInstruments::Known::No);
    ASSERT_TRUE(answered(logs, ++answers));
    EXPECT_EQ(check(), StreamInstruments::Known::Yes);
    EXPECT_EQ(instruments->known()->at(sol).symbol, zv_core::CurrencyPair("SOL", "USDT"));
    EXPECT_EQ(exchange->calls.load(), 5);

    std::vector<std::string> warnings;
    for (const auto& entry : logs->entries())
        if (entry.level == base::log::Level::Warn) warnings.push_back(entry.message);
    EXPECT_EQ(warnings, std::vector<std::string>{"[client]: Left out the position on SOL-USDT-SWAP: the stream does not know "
                                                 "this instrument; looking it up"});
}

TEST(StreamInstruments, AnInstrumentOfTheOtherMarketIsLeftOutWithoutAskingAgain) {
    base::log::ScopedCapture logs{base::log::Level::Info};
    auto exchange = std::make_shared<Exchange>();
    exchange->answer_with(LookedUp{LookedUp::Kind::OtherMarket});
    auto instruments = instruments_of(exchange);
    EXPECT_EQ(instruments->check(*instruments->known(), "ETH-USD-SWAP"), StreamInstruments::Known::No);
    ASSERT_TRUE(answered(logs, 1));
    exchange->seconds = 3600;
    EXPECT_EQ(instruments->check(*instruments->known(), "ETH-USD-SWAP"), StreamInstruments::Known::OtherMarket);
    EXPECT_EQ(exchange->calls.load(), 1);
}

/// A pushed record: an instrument and a quantity.
struct Row {
    std::string id;
    double quantity;
};

base::Outcome<std::optional<std::vector<zv_core::UnifiedPosition>>> convert_rows(const std::vector<Row>& rows,
                                                                                 zv_exchanges::LeftOutPositions& left_out) {
    return zv_exchanges::convert_known_positions(
        rows, left_out, [](const Row& row) -> const std::string& { return row.id; },
        [](const Row& row, const StreamInstruments::Map&) -> base::Outcome<std::optional<zv_core::UnifiedPosition>> {
            zv_core::UnifiedPosition position;
            position.quantity = row.quantity;
            return std::optional<zv_core::UnifiedPosition>(position);
        },
        [](const Row&) {});
}

std::vector<double> quantities(const base::Outcome<std::optional<std::vector<zv_core::UnifiedPosition>>>& list) {
    std::vector<double> out;
    if (list && *list)
        for (const auto& position : **list) out.push_back(position.quantity);
    return out;
}

std::vector<double> quantities(const std::optional<zv_exchanges::LeftOutPositions::KnownPositions>& known) {
    std::vector<double> out;
    if (known)
        for (const auto& position : known->positions) out.push_back(position.quantity);
    return out;
}

TEST(StreamInstruments, OnlyUnknownPositionsDeliverNothingFromAnEventPushAndTheEmptyListFromASnapshot) {
    base::log::ScopedCapture logs{base::log::Level::Info};
    auto exchange = std::make_shared<Exchange>();
    auto instruments = instruments_of(exchange);
    auto events = instruments->listener(StreamInstruments::Pushes::Events);
    auto snapshots = instruments->listener(StreamInstruments::Pushes::Snapshots);
    const std::vector<Row> unknown_only{{"SOL-USDT-SWAP", 2}};
    auto pushed = convert_rows(unknown_only, *events);
    ASSERT_TRUE(pushed.has_value());
    EXPECT_FALSE(pushed->has_value()) << "an event push that converted nothing delivers nothing";
    auto snapshot = convert_rows(unknown_only, *snapshots);
    ASSERT_TRUE(snapshot.has_value());
    ASSERT_TRUE(snapshot->has_value()) << "a snapshot is the whole list";
    EXPECT_TRUE((*snapshot)->empty());
}

TEST(StreamInstruments, TheLatestLeftOutRecordIsDeliveredOnceKnownAndAKnownPushSupersedesIt) {
    base::log::ScopedCapture logs{base::log::Level::Info};
    auto exchange = std::make_shared<Exchange>();  // failing at first
    auto instruments = instruments_of(exchange);
    auto left_out = instruments->listener(StreamInstruments::Pushes::Events);
    const std::string sol = "SOL-USDT-SWAP";

    EXPECT_EQ(quantities(convert_rows({{"BTC-USDT-SWAP", 1}, {sol, 2}}, *left_out)), std::vector<double>{1});
    ASSERT_TRUE(answered(logs, 1));
    // Still unknown: the later record replaces the kept one, and asks nothing more.
    EXPECT_EQ(quantities(convert_rows({{sol, 3}}, *left_out)), std::vector<double>{});
    zv_core::UnifiedSymbolInfo info;
    info.symbol = {"SOL", "USDT"};
    exchange->answer_with(LookedUp{LookedUp::Kind::Listed, info});
    // The failed look-up is asked again after its wait without another push, since a record waits.
    ASSERT_TRUE(answered(logs, 2));
    EXPECT_EQ(exchange->calls.load(), 2);
    // The listener is told just after the answer is logged: wait for the notice.
    bool told = false;
    for (int i = 0; i < 500 && !told; ++i) {
        told = left_out->looked_up().try_recv().has_value();
        if (!told) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(told) << "the listener is told";
    EXPECT_EQ(quantities(left_out->take_known_positions()), std::vector<double>{3}) << "the latest record";
    EXPECT_FALSE(left_out->take_known_positions().has_value()) << "delivered once";

    // Kept again, then superseded by a push that carries the instrument known.
    auto other = instruments->listener(StreamInstruments::Pushes::Events);
    other->keep(sol, [](const StreamInstruments::Map&) -> base::Outcome<std::optional<zv_core::UnifiedPosition>> {
        return std::optional<zv_core::UnifiedPosition>(zv_core::UnifiedPosition{});
    });
    EXPECT_EQ(quantities(convert_rows({{sol, 4}}, *other)), std::vector<double>{4});
    EXPECT_FALSE(other->take_known_positions().has_value()) << "a later push supersedes what was kept";
}

zv_exchanges::LeftOutPositions::Conversion a_position() {
    return [](const StreamInstruments::Map&) -> base::Outcome<std::optional<zv_core::UnifiedPosition>> {
        return std::optional<zv_core::UnifiedPosition>(zv_core::UnifiedPosition{});
    };
}

TEST(StreamInstruments, ManyLookUpsFailingTogetherAreAskedAgainSpreadOverTime) {
    base::log::ScopedCapture logs{base::log::Level::Info};
    // Each instrument's look-up times, as the exchange sees them; every look-up fails.
    struct Times {
        std::mutex mutex;
        std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> of;
    };
    auto times = std::make_shared<Times>();
    StreamInstruments::Settings settings;
    settings.lookup = [times](std::string id) -> base::async::Task<base::Outcome<LookedUp>> {
        {
            std::lock_guard lock(times->mutex);
            times->of[id].push_back(std::chrono::steady_clock::now());
        }
        co_return base::fail(base::Error("Too Many Requests"));
    };
    settings.client_id = "client";
    settings.log_target = "late_instruments_test";
    auto instruments = StreamInstruments::create(std::move(settings));
    auto left_out = instruments->listener(StreamInstruments::Pushes::Events);
    constexpr int count = 200;
    for (int i = 0; i < count; ++i) {
        const std::string id = "NEW" + std::to_string(i) + "-USDT-SWAP";
        left_out->keep(id, a_position());
        EXPECT_EQ(instruments->check(*instruments->known(), id), StreamInstruments::Known::No);
    }
    auto asked_twice = [&] {
        std::lock_guard lock(times->mutex);
        return times->of.size() == count &&
               std::all_of(times->of.begin(), times->of.end(), [](const auto& id) { return id.second.size() >= 2; });
    };
    ASSERT_TRUE(korvane_test::eventually(asked_twice)) << "each failed look-up is asked again while its record waits";

    std::vector<double> retry_ms;  // after the first look-up of its instrument
    std::map<long, int> per_slot;  // retries in each 10 ms slot
    {
        std::lock_guard lock(times->mutex);
        const auto first = times->of.begin()->second.front();
        for (const auto& [id, at] : times->of) {
            const auto after = std::chrono::duration<double, std::milli>(at[1] - at[0]).count();
            retry_ms.push_back(after);
            ++per_slot[static_cast<long>(std::chrono::duration<double, std::milli>(at[1] - first).count() / 10)];
        }
    }
    const auto [soonest, latest] = std::minmax_element(retry_ms.begin(), retry_ms.end());
    EXPECT_GE(*soonest, 1000 - 5) << "asked again no sooner than the first wait";
    EXPECT_GE(*latest - *soonest, 150) << "the retries spread over a part of the wait";
    int busiest = 0;
    for (const auto& [slot, n] : per_slot) busiest = std::max(busiest, n);
    EXPECT_LE(busiest, 40) << "no burst of retries in one instant";
}

TEST(StreamInstruments, ANotListedInstrumentIsAskedAgainInTheBackgroundOnlyWhileARecordWaitsOnIt) {
    const StreamInstruments::Waits waits{std::chrono::milliseconds(100), std::chrono::milliseconds(300)};
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "a record waits" : "no record waits");
        base::log::ScopedCapture logs{base::log::Level::Info};
        auto exchange = std::make_shared<Exchange>();
        exchange->answer_with(LookedUp{LookedUp::Kind::Unlisted});
        auto instruments = instruments_of(exchange, waits);
        auto left_out = instruments->listener(StreamInstruments::Pushes::Events);
        const std::string sol = "SOL-USDT-SWAP";
        if (kept) left_out->keep(sol, a_position());
        EXPECT_EQ(instruments->check(*instruments->known(), sol), StreamInstruments::Known::No);
        ASSERT_TRUE(answered(logs, 1));
        if (!kept) {
            std::this_thread::sleep_for(800ms);
            EXPECT_EQ(exchange->calls.load(), 1) << "nothing waits: asked again only on a later push";
            continue;
        }
        // Listed since: the background re-ask learns it, and the kept record is delivered.
        zv_core::UnifiedSymbolInfo info;
        info.symbol = {"SOL", "USDT"};
        exchange->answer_with(LookedUp{LookedUp::Kind::Listed, info});
        ASSERT_TRUE(answered(logs, 2)) << "asked again without a push";
        EXPECT_EQ(exchange->calls.load(), 2);
        ASSERT_TRUE(korvane_test::eventually([&] { return left_out->looked_up().try_recv().has_value(); }));
        EXPECT_EQ(quantities(left_out->take_known_positions()), std::vector<double>{0});
    }
}

TEST(StreamInstruments, AKeptRecordThatDoesNotConvertNeverHoldsBackTheOthers) {
    base::log::ScopedCapture logs{base::log::Level::Info};
    auto exchange = std::make_shared<Exchange>();
    zv_core::UnifiedSymbolInfo info;
    info.symbol = {"NEW", "USDT"};
    exchange->answer_with(LookedUp{LookedUp::Kind::Listed, info});
    auto instruments = instruments_of(exchange);
    auto left_out = instruments->listener(StreamInstruments::Pushes::Events);
    left_out->keep("BAD-USDT-SWAP", [](const StreamInstruments::Map&) -> base::Outcome<std::optional<zv_core::UnifiedPosition>> {
        return base::fail(base::Error("unreadable margin mode"));
    });
    left_out->keep("SOL-USDT-SWAP", [](const StreamInstruments::Map&) -> base::Outcome<std::optional<zv_core::UnifiedPosition>> {
        zv_core::UnifiedPosition position;
        position.quantity = 5;
        return std::optional<zv_core::UnifiedPosition>(position);
    });
    for (const std::string id : {"BAD-USDT-SWAP", "SOL-USDT-SWAP"})
        EXPECT_EQ(instruments->check(*instruments->known(), id), StreamInstruments::Known::No);
    ASSERT_TRUE(answered(logs, 2));
    auto known = left_out->take_known_positions();
    EXPECT_EQ(quantities(known), std::vector<double>{5});
    ASSERT_TRUE(known.has_value());
    ASSERT_EQ(known->failures.size(), 1u);
    EXPECT_EQ(known->failures.front().to_string(), "unreadable margin mode");
}

// After a run of failed snapshots has grown the wait, a snapshot that is read starts the waits
// again: the next failure is taken again after the first wait, not when the retry armed before
// the read would have ended.
TEST(StreamInstruments, AReadSnapshotForgetsThePendingRetryAndTheWaitsStartAgain) {
    base::log::ScopedCapture logs{base::log::Level::Info};
    const StreamInstruments::Waits waits{std::chrono::milliseconds(50), std::chrono::milliseconds(1600)};
    auto instruments = instruments_of(std::make_shared<Exchange>(), waits);
    auto left_out = instruments->listener(StreamInstruments::Pushes::Snapshots);
    // A record on a known instrument waits for a snapshot to deliver it.
    const auto keep_one = [&] { left_out->keep("BTC-USDT-SWAP", a_position()); };
    // How long after a failure the listener is told to take the snapshot again.
    const auto told_after = [&] {
        const auto failed = std::chrono::steady_clock::now();
        left_out->snapshot_failed();
        EXPECT_TRUE(korvane_test::eventually([&] { return left_out->looked_up().try_recv().has_value(); }));
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - failed);
    };
    keep_one();
    for (const long first : {50, 100, 200, 400}) {
        SCOPED_TRACE(first);
        const auto after = told_after();
        EXPECT_GE(after.count(), first - 5) << "the waits grow";
        EXPECT_LT(after.count(), first * 3 / 2 + 150);
    }
    left_out->snapshot_failed();  // a retry after 800 ms or more is pending
    std::this_thread::sleep_for(100ms);
    // A snapshot is read (nothing kept is left), then a new record waits and its snapshot fails.
    EXPECT_TRUE(quantities(convert_rows({}, *left_out)).empty());
    keep_one();
    const auto after = told_after();
    EXPECT_LT(after.count(), 75 + 150) << "told again after the first wait, not the one pending before the read";
    EXPECT_FALSE(korvane_test::eventually([&] { return left_out->looked_up().try_recv().has_value(); }, 1500ms))
        << "the retry armed before the read tells nothing";
}

// An instrument seen while the whole list is being read may be listed after that list was made:
// missing from the answer, it is asked again at once, not taken as not listed for ten minutes.
TEST(StreamInstruments, AnInstrumentThatJoinsALookUpUnderWayIsAskedAgainWhenTheListLacksIt) {
    base::log::ScopedCapture logs{base::log::Level::Info};
    struct Listing {
        std::mutex mutex;
        std::map<std::string, zv_core::UnifiedSymbolInfo> now;
        std::atomic<int> requests = 0;
    };
    auto listing = std::make_shared<Listing>();
    const auto info_of = [](std::string base) {
        zv_core::UnifiedSymbolInfo info;
        info.symbol = {std::move(base), "USDT"};
        return info;
    };
    listing->now.emplace("AAAUSDT", info_of("AAA"));
    StreamInstruments::Settings settings;
    // The list is read as the request is made; its answer comes 300 ms later.
    settings.listed = [listing]() -> base::async::Task<base::Outcome<StreamInstruments::Map>> {
        StreamInstruments::Map read;
        {
            std::lock_guard lock(listing->mutex);
            read = listing->now;
        }
        ++listing->requests;
        co_await base::async::sleep(300ms);
        co_return read;
    };
    settings.client_id = "client";
    settings.log_target = "late_instruments_test";
    auto instruments = StreamInstruments::create(std::move(settings));
    auto left_out = instruments->listener(StreamInstruments::Pushes::Snapshots);
    left_out->keep("AAAUSDT", a_position());
    EXPECT_EQ(instruments->check(*instruments->known(), "AAAUSDT"), StreamInstruments::Known::No);
    ASSERT_TRUE(korvane_test::eventually([&] { return listing->requests.load() == 1; }));
    // Listed now, after the list under way was read, and seen before its answer.
    {
        std::lock_guard lock(listing->mutex);
        listing->now.emplace("BBBUSDT", info_of("BBB"));
    }
    left_out->keep("BBBUSDT", a_position());
    EXPECT_EQ(instruments->check(*instruments->known(), "BBBUSDT"), StreamInstruments::Known::No);
    ASSERT_TRUE(korvane_test::eventually([&] { return instruments->known()->contains("BBBUSDT"); }, 3s))
        << "known without a ten-minute wait";
    EXPECT_TRUE(instruments->known()->contains("AAAUSDT"));
    EXPECT_EQ(listing->requests.load(), 2);
    EXPECT_FALSE(logs->contains("the exchange does not list it"));
}

zv_core::UnifiedSymbolInfo sol_info() {
    zv_core::UnifiedSymbolInfo info;
    info.symbol = {"SOL", "USDT"};
    return info;
}

std::vector<std::string> events_of(const std::vector<zv_exchanges::LeftOutEvents::Kept>& kept) {
    std::vector<std::string> out;
    for (const auto& event : kept) out.push_back(event.event);
    return out;
}

std::size_t records_containing(base::log::ScopedCapture& logs, base::log::Level level, std::string_view text) {
    std::size_t n = 0;
    for (const auto& entry : logs->entries()) n += entry.level == level && entry.message.find(text) != std::string::npos;
    return n;
}

// Order events kept on an instrument not known yet are bounded: beyond the bound the oldest go,
// counted in one WARN. At a listener's end the rest go to the next events listener, which
// delivers them once the instrument is known; with none to take them, one ERROR names them.
TEST(StreamInstruments, KeptOrderEventsAreBoundedAndGoToTheNextListenerOrAreNamedInOneError) {
    using zv_exchanges::LeftOutEvents;
    base::log::ScopedCapture logs{base::log::Level::Info};
    auto exchange = std::make_shared<Exchange>();  // look-ups fail
    auto instruments = instruments_of(exchange);
    const std::string sol = "SOL-USDT-SWAP";
    auto first = instruments->events_listener();
    for (int i = 0; i < 10'000; ++i) first->keep(sol, "event " + std::to_string(i), std::to_string(i % 3));
    EXPECT_EQ(first->size(), LeftOutEvents::most_kept);
    first->end();
    EXPECT_EQ(first->size(), 0u) << "handed over";
    EXPECT_EQ(records_containing(logs, base::log::Level::Warn, "the oldest are dropped"), 1u);
    EXPECT_EQ(records_containing(logs, base::log::Level::Warn, "[client]: Dropped "), 1u) << "one WARN counts them";
    EXPECT_TRUE(logs->contains("[client]: Dropped 9000 order events kept for instruments not known yet",
                               base::log::Level::Warn));
    EXPECT_TRUE(logs->contains("the oldest beyond the 1000 kept: SOL-USDT-SWAP (orders 0, 1, 2), and 8000 more",
                               base::log::Level::Warn))
        << "the dropped are named";

    exchange->answer_with(LookedUp{LookedUp::Kind::Listed, sol_info()});
    auto second = instruments->events_listener();
    EXPECT_EQ(second->size(), LeftOutEvents::most_kept) << "taken over";
    ASSERT_TRUE(korvane_test::eventually([&] { return second->looked_up().try_recv().has_value(); }))
        << "looked up as it takes them over";
    const auto taken = events_of(second->take_known().known);
    ASSERT_EQ(taken.size(), LeftOutEvents::most_kept);
    EXPECT_EQ(taken.front(), "event 9000") << "the newest kept, in arrival order";
    EXPECT_EQ(taken.back(), "event 9999");

    // None takes over what the last listener kept: one ERROR names instruments, orders and count.
    exchange->answer_with(LookedUp{LookedUp::Kind::Unlisted});
    second->keep("XRP-USDT-SWAP", "x1", "7");
    second->keep("DOGE-USDT-SWAP", "d1", "");
    second->keep("XRP-USDT-SWAP", "x2", "8");
    second->keep("XRP-USDT-SWAP", "x3", "7");
    second->end();
    EXPECT_EQ(records_containing(logs, base::log::Level::Error, "kept for instruments not known yet"), 0u);
    second.reset();
    first.reset();
    instruments.reset();
    EXPECT_EQ(records_containing(logs, base::log::Level::Error, "kept for instruments not known yet"), 1u);
    EXPECT_TRUE(logs->contains("[client]: The order listener ended with 4 order events kept for instruments not known "
                               "yet, and no listener takes them over: XRP-USDT-SWAP (orders 7, 8), DOGE-USDT-SWAP",
                               base::log::Level::Error));
}

// A record kept during a failed look-up's wait, when nothing asks again (no record waited as the
// answer came: the position listener's was superseded), arms the look-up for the wait's end.
TEST(StreamInstruments, AnEventKeptDuringAFailureWaitThatNothingRepeatsIsLookedUpAtTheWaitsEnd) {
    base::log::ScopedCapture logs{base::log::Level::Info};
    auto exchange = std::make_shared<Exchange>();  // fails at first
    auto instruments = instruments_of(exchange, {200ms, 10s});
    auto positions = instruments->listener(StreamInstruments::Pushes::Events);
    auto orders = instruments->events_listener();
    const std::string sol = "SOL-USDT-SWAP";
    positions->keep(sol, a_position());
    EXPECT_EQ(instruments->check(*instruments->known(), sol), StreamInstruments::Known::No);
    positions->supersede(sol);
    ASSERT_TRUE(answered(logs, 1));
    exchange->answer_with(LookedUp{LookedUp::Kind::Listed, sol_info()});
    orders->keep(sol, "the FILLED");
    EXPECT_EQ(instruments->check(*instruments->known(), sol, "order update"), StreamInstruments::Known::No);
    ASSERT_TRUE(korvane_test::eventually([&] { return orders->looked_up().try_recv().has_value(); }, 3s))
        << "looked up again at the wait's end";
    EXPECT_EQ(events_of(orders->take_known().known), std::vector<std::string>{"the FILLED"});
    EXPECT_EQ(exchange->calls.load(), 2);
}

// While events of an instrument are kept, a new one on it waits behind them, even once the
// instrument is known: one order's events come in the order they came.
TEST(StreamInstruments, ANewEventWaitsBehindTheKeptEventsOfItsInstrumentEvenOnceKnown) {
    base::log::ScopedCapture logs{base::log::Level::Info};
    auto exchange = std::make_shared<Exchange>();
    exchange->answer_with(LookedUp{LookedUp::Kind::Listed, sol_info()});
    auto instruments = instruments_of(exchange);
    auto orders = instruments->events_listener();
    const std::string sol = "SOL-USDT-SWAP";
    EXPECT_FALSE(orders->keep_behind(sol, "NEW")) << "nothing kept of it: not kept";
    orders->keep(sol, "NEW");
    EXPECT_EQ(instruments->check(*instruments->known(), sol, "order update"), StreamInstruments::Known::No);
    ASSERT_TRUE(korvane_test::eventually([&] { return instruments->known()->contains(sol); }));
    EXPECT_FALSE(orders->keep_behind("BTC-USDT-SWAP", "other"));
    EXPECT_TRUE(orders->keep_behind(sol, "FILLED")) << "known now, but NEW is still kept";
    EXPECT_EQ(events_of(orders->take_known().known), (std::vector<std::string>{"NEW", "FILLED"}));
}

}  // namespace
