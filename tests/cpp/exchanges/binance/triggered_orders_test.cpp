// A triggered conditional order read from the futures user-data streams (USD-M and COIN-M) as one
// order, trigger to fill, whichever of its two events' streams comes first.
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "exchanges/binance/ws/order_updates.hpp"
#include "exchanges/shared/order_progress.hpp"
#include "support/binance_mock.hpp"
#include "zv_core/domain/exchanges/orders.hpp"

namespace {

namespace bws = zv_exchanges::binance::ws;
using korvane_test::binance_algo_update_event;
using korvane_test::binance_inverse_algo_update_event;
using korvane_test::binance_inverse_order_trade_update_event;
using korvane_test::binance_order_trade_update_event;
using Status = zv_core::OrderStatus;

/// The ORDER_TRADE_UPDATE of the matching-engine order `order_id` that the take-profit of
/// binance_algo_update_event placed once triggered: a limit sell of 0.01 at 75000.
std::string engine_event(std::string_view status, std::string_view filled, unsigned long long order_id = 5000001,
                         std::string_view client_id = "engine-1") {
    return fmt::format(
        R"({{"e":"ORDER_TRADE_UPDATE","E":1750515742400,"T":1750515742399,"o":{{"s":"BTCUSDT","c":"{3}",)"
        R"("S":"SELL","o":"LIMIT","f":"GTC","q":"0.01","p":"75000","ap":"75000","sp":"0","x":"TRADE","X":"{0}",)"
        R"("i":{2},"l":"0.01","z":"{1}","L":"75000","T":1750515742399,"R":true,"ps":"BOTH"}}}})",
        status, filled, order_id, client_id);
}

/// A client id as korvane makes one for its own orders.
const std::string korvane_client_id =
    zv_core::generate_client_order_id(boost::uuids::uuid{}, zv_core::Exchange::BinanceLinear).value;

/// The type of binance_algo_update_event's take-profit.
zv_core::OrderType take_profit_type() { return zv_core::OrderType::stop_limit(zv_core::Direction::Up, 75000); }

zv_exchanges::binance::models::SymbolInfoMap btc_symbols() {
    zv_exchanges::binance::models::SymbolInfoMap symbols;
    zv_core::UnifiedSymbolInfo btc;
    btc.symbol = zv_core::CurrencyPair("BTC", "USDT");
    symbols.emplace("BTCUSDT", btc);
    return symbols;
}

struct Seen {
    std::string id;
    std::string client_id;
    Status status;
    double filled;
};

std::vector<Seen> play(const std::vector<std::string>& events) {
    const auto symbols = btc_symbols();
    bws::TriggeredOrders triggered;
    std::vector<Seen> seen;
    std::vector<zv_core::UnifiedOrderUpdate> got;
    for (const std::string& event : events) {
        auto read = triggered.read(event, symbols);
        EXPECT_TRUE(read.has_value()) << read.error().to_string();
        if (read && *read) got.insert(got.end(), (*read)->begin(), (*read)->end());
    }
    // What is still held goes on as the listener ends.
    if (auto held = triggered.release_all()) got.insert(got.end(), held->begin(), held->end());
    {
        for (const auto& update : got) {
            seen.push_back({update.exchange_order_id, update.client_order_id, update.status, update.filled_size});
            if (update.exchange_order_id == "2148719")
                EXPECT_EQ(update.order_type, zv_core::OrderType::stop_limit(zv_core::Direction::Up, 75000))
                    << "the order keeps the take-profit's type";
        }
    }
    return seen;
}

double filled_reported(const std::vector<Seen>& seen) {
    double total = 0.0;
    for (const Seen& update : seen)
        if (update.status == Status::Filled) total += update.filled;
    return total;
}

// A timed run of a stream's events through one TriggeredOrders: each step comes at its time, and
// each update delivered is noted with the step that gave it.
struct TimedStep {
    int at_ms;
    // empty: only the held events whose wait is over; "end": the listener ends; "open": the
    // exchange lists the stop (its NEW) as open; "look up": the held orders whose wait is over
    // are looked up; "found" / "not found": the algo service answers those look-ups, naming the
    // engine order as the stop's, or listing the stop naming it nowhere; "does not exist": the
    // look-ups tell nothing (the service does not list the stop, or fails).
    std::string event;
};
struct Delivered {
    std::size_t step;
    std::string id;
    Status status;
    bool operator==(const Delivered&) const = default;
};
struct TimedRow {
    std::string name;
    std::vector<TimedStep> steps;
    std::vector<Delivered> delivered;
    bws::TriggeredOrderLimits limits{};
};

struct TimedRun {
    std::vector<Delivered> delivered;
    double filled = 0.0;  // each id's fill, as its Filled and PartiallyFilled updates report it, summed
    std::map<std::string, double> filled_by_id;  // the same, per order id
    std::optional<zv_core::UnifiedOrderUpdate> last_of_stop;  // the last update under the stop's id
    bool left_held = false;
};

TimedRun play_timed(const TimedRow& row, bws::TriggeredOrders::Clock::time_point start) {
    const auto symbols = btc_symbols();
    bws::TriggeredOrders orders(zv_core::Exchange::BinanceLinear, row.limits);
    TimedRun run;
    std::vector<bws::TriggeredOrders::DueLookUp> asked;
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
        const auto now = start + std::chrono::milliseconds(row.steps[i].at_ms);
        const std::string& step = row.steps[i].event;
        std::optional<std::vector<zv_core::UnifiedOrderUpdate>> got;
        if (step.empty()) {
            got = orders.release_due(now);
        } else if (step == "end") {
            got = orders.release_all();
        } else if (step == "open") {
            auto stop = base::json::from_str<bws::OrderEvent<bws::AlgoUpdate>>(binance_algo_update_event("NEW"));
            EXPECT_TRUE(stop.has_value());
            if (stop) orders.note_open(stop->order, take_profit_type());
        } else if (step == "look up") {
            asked = orders.take_due_look_ups(now);
            EXPECT_FALSE(asked.empty()) << "a wait is over";
        } else if (step == "does not exist") {
            for (const auto& look_up : asked) orders.keep_held(look_up.order_id);
            asked.clear();
        } else if (step == "found" || step == "not found") {
            for (const auto& look_up : asked) {
                EXPECT_EQ(look_up.algo_ids, std::vector<std::uint64_t>{2148719}) << "the waiting stop is asked";
                std::optional<bws::TriggeredOrders::PlacedBy> placed_by;
                if (step == "found") placed_by = {{2148719, "Q5xaq5EGKgXXa0fD7fs0Ip", take_profit_type()}};
                auto settled = orders.settle(look_up.order_id, placed_by);
                if (!settled) continue;
                if (got) got->insert(got->end(), settled->begin(), settled->end());
                else got = std::move(settled);
            }
            asked.clear();
        } else {
            auto read = orders.read(row.steps[i].event, symbols, now);
            EXPECT_TRUE(read.has_value()) << read.error().to_string();
            if (!read) continue;
            got = std::move(*read);
        }
        if (!got) continue;
        EXPECT_FALSE(got->empty()) << "a list is never empty";
        for (const auto& update : *got) {
            run.delivered.push_back({i, update.exchange_order_id, update.status});
            if (update.status == Status::Filled || update.status == Status::PartiallyFilled) {
                double& filled = run.filled_by_id[update.exchange_order_id];
                filled = std::max(filled, update.filled_size);
            }
            if (update.exchange_order_id == "2148719") run.last_of_stop = update;
        }
    }
    for (const auto& [id, filled] : run.filled_by_id) run.filled += filled;
    run.left_held = orders.next_release().has_value();
    return run;
}

TEST(BinanceTriggeredOrders, ATriggeredStopReadsAsOneOrderFilledOnce) {
    const std::string algo_id = "2148719";
    const std::string client_id = "Q5xaq5EGKgXXa0fD7fs0Ip";
    struct Row {
        std::string name;
        std::vector<std::string> events;
        std::vector<Status> statuses;
    };
    const Row rows[] = {
        {"trigger, the matching engine's events, then FINISHED",
         {binance_algo_update_event("NEW"), binance_algo_update_event("TRIGGERED", "BTCUSDT", "0", "5000001"),
          engine_event("NEW", "0"), engine_event("FILLED", "0.01"),
          binance_algo_update_event("FINISHED", "BTCUSDT", "0.01", "5000001")},
         {Status::Untriggered, Status::Triggered, Status::Created, Status::Filled}},
        {"FINISHED before the matching engine's FILLED",
         {binance_algo_update_event("TRIGGERED", "BTCUSDT", "0", "5000001"),
          binance_algo_update_event("FINISHED", "BTCUSDT", "0.01", "5000001"), engine_event("FILLED", "0.01")},
         {Status::Triggered, Status::Filled}},
        {"a partial fill, then the end",
         {binance_algo_update_event("TRIGGERED", "BTCUSDT", "0", "5000001"), engine_event("PARTIALLY_FILLED", "0.004"),
          engine_event("FILLED", "0.01"), binance_algo_update_event("FINISHED", "BTCUSDT", "0.01", "5000001")},
         {Status::Triggered, Status::PartiallyFilled, Status::Filled}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<Seen> seen = play(row.events);
        ASSERT_EQ(seen.size(), row.statuses.size());
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].id, algo_id) << i;
            EXPECT_EQ(seen[i].client_id, client_id) << i;
            EXPECT_EQ(seen[i].status, row.statuses[i]) << i;
        }
        EXPECT_EQ(filled_reported(seen), 0.01);
    }

    // Without the trigger's link, a matching-engine order is an order of its own.
    const std::vector<Seen> unlinked = play({engine_event("FILLED", "0.01")});
    ASSERT_EQ(unlinked.size(), 1u);
    EXPECT_EQ(unlinked[0].id, "5000001");
    EXPECT_EQ(unlinked[0].client_id, "engine-1");
}

// A triggered stop whose order in the matching engine expires after a part dealt (an IOC order, a
// post-only one expired in the match), in either order of its FINISHED and that order's end: the
// stop ends once, with that part, and the part counts once.
TEST(BinanceTriggeredOrders, AStopWhoseOrderExpiredAfterAPartEndsOnceWithThatPart) {
    struct Row {
        std::string name;
        std::vector<std::string> events;
        Status end;
        double dealt;
    };
    const std::string triggered = binance_algo_update_event("TRIGGERED", "BTCUSDT", "0", "5000001");
    const std::vector<Row> rows = {
        {"part dealt, EXPIRED, then FINISHED",
         {triggered, engine_event("NEW", "0"), engine_event("PARTIALLY_FILLED", "0.004"), engine_event("EXPIRED", "0.004"),
          binance_algo_update_event("FINISHED", "BTCUSDT", "0.004", "5000001")},
         Status::PartiallyFilledCancelled, 0.004},
        {"FINISHED before the EXPIRED",
         {triggered, engine_event("PARTIALLY_FILLED", "0.004"),
          binance_algo_update_event("FINISHED", "BTCUSDT", "0.004", "5000001"), engine_event("EXPIRED", "0.004")},
         Status::PartiallyFilledCancelled, 0.004},
        {"EXPIRED_IN_MATCH with nothing dealt",
         {triggered, engine_event("EXPIRED_IN_MATCH", "0"), binance_algo_update_event("FINISHED", "BTCUSDT", "0", "5000001")},
         Status::Cancelled, 0.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<Seen> seen = play(row.events);
        std::vector<Status> ends;
        double dealt = 0.0;
        for (const Seen& update : seen) {
            EXPECT_EQ(update.id, "2148719");
            if (zv_exchanges::order_progress::ends(update.status)) ends.push_back(update.status);
            dealt = std::max(dealt, update.filled);
        }
        EXPECT_EQ(ends, std::vector<Status>{row.end});
        EXPECT_EQ(dealt, row.dealt);
    }
}

// A stop's TRIGGERING or TRIGGERED that already says all of it dealt (the stops' service reporting
// late, after its order filled) reads filled: that is the stop's one end, and neither its order's
// FILLED nor its FINISHED, in any order, ends it again or counts the fill twice.
TEST(BinanceTriggeredOrders, AStopWhoseTriggerAlreadySaysAllDealtEndsOnce) {
    const std::string engine_filled = engine_event("FILLED", "0.01");
    const std::string finished = binance_algo_update_event("FINISHED", "BTCUSDT", "0.01", "5000001");
    for (const std::string_view trigger : {"TRIGGERING", "TRIGGERED"}) {
        const std::string triggered = binance_algo_update_event(trigger, "BTCUSDT", "0.01", "5000001");
        for (const std::vector<std::string>& events :
             {std::vector<std::string>{triggered, engine_filled, finished},
              std::vector<std::string>{triggered, finished, engine_filled},
              std::vector<std::string>{engine_event("NEW", "0"), triggered, engine_filled, finished}}) {
            SCOPED_TRACE(fmt::format("{}, {} events", trigger, events.size()));
            const std::vector<Seen> seen = play(events);
            std::vector<Status> ends;
            for (const Seen& update : seen) {
                EXPECT_EQ(update.id, "2148719");
                if (zv_exchanges::order_progress::ends(update.status)) ends.push_back(update.status);
            }
            EXPECT_EQ(ends, std::vector<Status>{Status::Filled});
            EXPECT_EQ(filled_reported(seen), 0.01);
        }
    }
}

// A close-position stop names no quantity ("q" 0, "cp" true); the order it places closes what the
// position holds (0.01 here). Its FINISHED says only that this order ended, filled or cancelled,
// with what it dealt ("aq"): whichever of the two ends comes first, the stop ends once as that
// order did, filled with all of it dealt, cancelled once partly filled with a part.
/// `event`, of binance_algo_update_event's take-profit, as a close-position stop's: no quantity
/// ("q" 0), "cp" true.
std::string close_position(std::string event) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{R"("q":"0.01")", R"("q":"0")"},
                                   std::pair<std::string, std::string>{R"("cp":false)", R"("cp":true)"}}) {
        const auto at = event.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) event.replace(at, from.size(), to);
    }
    return event;
}

TEST(BinanceTriggeredOrders, AClosePositionStopEndsAsTheOrderItPlacedEndedWhicheverEndComesFirst) {
    const std::string triggered = close_position(binance_algo_update_event("TRIGGERED", "BTCUSDT", "0", "5000001"));
    struct Row {
        std::string name;
        std::vector<std::string> events;
        Status end;
        double dealt;
    };
    const std::string part_finished = close_position(binance_algo_update_event("FINISHED", "BTCUSDT", "0.004", "5000001"));
    const std::string all_finished = close_position(binance_algo_update_event("FINISHED", "BTCUSDT", "0.01", "5000001"));
    const std::vector<Row> rows = {
        {"filled, its FILLED first", {triggered, engine_event("FILLED", "0.01"), all_finished}, Status::Filled, 0.01},
        {"filled, its FINISHED first", {triggered, all_finished, engine_event("FILLED", "0.01")}, Status::Filled, 0.01},
        {"cancelled after a part, its CANCELED first",
         {triggered, engine_event("PARTIALLY_FILLED", "0.004"), engine_event("CANCELED", "0.004"), part_finished},
         Status::PartiallyFilledCancelled, 0.004},
        {"cancelled after a part, its FINISHED first",
         {triggered, engine_event("PARTIALLY_FILLED", "0.004"), part_finished, engine_event("CANCELED", "0.004")},
         Status::PartiallyFilledCancelled, 0.004},
        {"expired after a part, its FINISHED first",
         {triggered, engine_event("PARTIALLY_FILLED", "0.004"), part_finished, engine_event("EXPIRED", "0.004")},
         Status::PartiallyFilledCancelled, 0.004},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<Seen> seen = play(row.events);
        std::vector<Status> ends;
        double dealt = 0.0;
        for (const Seen& update : seen) {
            EXPECT_EQ(update.id, "2148719");
            if (zv_exchanges::order_progress::ends(update.status)) ends.push_back(update.status);
            dealt = std::max(dealt, update.filled);
        }
        EXPECT_EQ(ends, std::vector<Status>{row.end});
        EXPECT_EQ(dealt, row.dealt);
    }
}

// A close-position stop's FINISHED that came before the end of its order is held for that end
// no longer than `claim_for`, nor past the listener's end: then it goes on as it is, once, and
// the order's end that comes later gives nothing more. Where the order's fill went out under its
// own id, the stop ends as that order ended, naming it.
TEST(BinanceTriggeredOrders, AClosePositionStopsEndHeldForItsOrdersEndIsBounded) {
    const std::string algo = "2148719";
    const std::string engine = "5000001";
    const std::string triggered = close_position(binance_algo_update_event("TRIGGERED", "BTCUSDT", "0", engine));
    const std::string part_finished = close_position(binance_algo_update_event("FINISHED", "BTCUSDT", "0.004", engine));
    const TimedRow rows[] = {
        {"its order's end does not come within the bound",
         {{0, triggered},
          {1, engine_event("PARTIALLY_FILLED", "0.004")},
          {2, part_finished},
          {16001, ""},
          {16002, ""},
          {16003, engine_event("CANCELED", "0.004")}},
         {{0, algo, Status::Triggered}, {1, algo, Status::PartiallyFilled}, {4, algo, Status::Filled}}},
        {"the listener ends first",
         {{0, triggered}, {1, part_finished}, {2, "end"}, {3, engine_event("CANCELED", "0.004")}},
         {{0, algo, Status::Triggered}, {2, algo, Status::Filled}}},
        {"its order's fill went out under its own id, then its FINISHED came first",
         {{0, engine_event("PARTIALLY_FILLED", "0.004")},
          {1000, ""},
          {1001, triggered},
          {1002, part_finished},
          {1003, engine_event("CANCELED", "0.004")}},
         {{1, engine, Status::PartiallyFilled},
          {2, algo, Status::Triggered},
          {4, engine, Status::PartiallyFilledCancelled},
          {4, algo, Status::PartiallyFilledCancelled}}},
    };
    const auto start = bws::TriggeredOrders::Clock::now();
    for (const TimedRow& row : rows) {
        SCOPED_TRACE(row.name);
        const TimedRun run = play_timed(row, start);
        EXPECT_EQ(run.delivered, row.delivered);
        EXPECT_EQ(run.filled, 0.004) << "its fill counted once";
        EXPECT_FALSE(run.left_held) << "nothing is left held";
    }
}

// A close-position stop's FINISHED and its order's cancel after a part, in every order and
// spacing: the order's end before the FINISHED, just after it, late within the bound, past it;
// with the FINISHED pushed twice (again on a replaced connection) or not; with the listener
// ending before the order's end or not; with the order's part gone out under the stop's id or,
// come before the trigger was known, under its own; with a list of open stops asked before the
// trigger answered while the FINISHED is held, or not. Whatever comes, each id ends once, the fill
// counted once, and where the order's end came within the bound of a FINISHED, the stop ends as
// that order did.
TEST(BinanceTriggeredOrders, AClosePositionStopEndsOnceInEveryOrderAndSpacingOfItsTwoEnds) {
    const std::string algo = "2148719";
    const std::string engine = "5000001";
    const std::string triggered = close_position(binance_algo_update_event("TRIGGERED", "BTCUSDT", "0", engine));
    const std::string finished = close_position(binance_algo_update_event("FINISHED", "BTCUSDT", "0.004", engine));
    constexpr int claim_ms = 16000;
    const auto start = bws::TriggeredOrders::Clock::now();
    for (const int order_end_after : {-1, 1, 8000, claim_ms - 1, claim_ms + 1, 3 * claim_ms})
        for (const int again_after : {0, 4000, claim_ms + 2})
            for (const bool listener_ends_first : {false, true})
                for (const bool own_first : {false, true})
                    for (const bool listed_late : {false, true}) {
                        SCOPED_TRACE(fmt::format("its order's end {} ms after its FINISHED; FINISHED again {}; "
                                                 "listener {}; its part under {}; {}",
                                                 order_end_after, again_after,
                                                 listener_ends_first ? "ends first" : "stays",
                                                 own_first ? "its own id" : "the stop's",
                                                 listed_late ? "listed open by a list asked before its trigger" : ""));
                        TimedRow row{"", {}, {}};
                        if (own_first)
                            row.steps = {{0, engine_event("PARTIALLY_FILLED", "0.004")}, {1500, ""}, {1501, triggered}};
                        else
                            row.steps = {{0, triggered}, {1, engine_event("PARTIALLY_FILLED", "0.004")}};
                        const int finished_at = own_first ? 1510 : 10;
                        std::vector<TimedStep> later = {{finished_at, finished}};
                        if (again_after > 0) later.push_back({finished_at + again_after, finished});
                        if (listed_late) later.push_back({finished_at + 1, "open"});
                        const int order_end_at = finished_at + order_end_after;
                        const int earliest = row.steps.back().at_ms + 1;
                        if (listener_ends_first) later.push_back({std::max(order_end_at - 1, earliest), "end"});
                        later.push_back({std::max(order_end_at, earliest), engine_event("CANCELED", "0.004")});
                        for (int tick = earliest + 500; tick <= finished_at + 4 * claim_ms; tick += 500)
                            later.push_back({tick, ""});
                        std::stable_sort(later.begin(), later.end(),
                                         [](const TimedStep& a, const TimedStep& b) { return a.at_ms < b.at_ms; });
                        row.steps.insert(row.steps.end(), later.begin(), later.end());
                        const TimedRun run = play_timed(row, start);
                        std::vector<Status> ends;
                        std::size_t order_ends = 0;
                        bool order_seen = false;
                        for (const Delivered& seen : run.delivered) {
                            if (seen.id == engine) {
                                order_seen = true;
                                order_ends += zv_exchanges::order_progress::ends(seen.status) ? 1 : 0;
                                continue;
                            }
                            EXPECT_EQ(seen.id, algo);
                            if (zv_exchanges::order_progress::ends(seen.status)) ends.push_back(seen.status);
                        }
                        ASSERT_EQ(ends.size(), 1u) << "the stop ends once";
                        EXPECT_EQ(order_seen, own_first) << "its order's own id only where its part went out under it";
                        if (own_first && !listener_ends_first) EXPECT_EQ(order_ends, 1u) << "its order ends once";
                        const bool within_bound =
                            !listener_ends_first &&
                            (order_end_after < claim_ms ||
                             (again_after > 0 && again_after < claim_ms && order_end_after - again_after < claim_ms));
                        if (within_bound) EXPECT_EQ(ends.front(), Status::PartiallyFilledCancelled);
                        EXPECT_EQ(run.filled, 0.004) << "its fill counted once";
                        EXPECT_FALSE(run.left_held);
                    }
}

// More close-position stops' FINISHED held at once than `held_orders`: the oldest goes on as it
// is to make room, and its order's end that comes later gives nothing more; the others end as
// their orders did. Each stop ends once, each fill counted once.
TEST(BinanceTriggeredOrders, ClosePositionStopsEndsHeldBeyondTheBoundEachEndOnce) {
    const auto renumbered = [](std::string event, int n) {
        for (const auto& [from, to] :
             {std::pair<std::string, std::string>{"2148719", std::to_string(2148719 + n)},
              std::pair<std::string, std::string>{"Q5xaq5EGKgXXa0fD7fs0Ip", fmt::format("close-{}", n)}}) {
            const auto at = event.find(from);
            if (at != std::string::npos) event.replace(at, from.size(), to);
        }
        return event;
    };
    for (const std::size_t held_orders : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
        SCOPED_TRACE(fmt::format("{} held at most", held_orders));
        constexpr int stops = 3;
        TimedRow row{"", {}, {}, {}};
        row.limits.held_orders = held_orders;
        int at = 0;
        for (int n = 0; n < stops; ++n) {
            const std::string engine = std::to_string(5000001 + n);
            row.steps.push_back(
                {at++, renumbered(close_position(binance_algo_update_event("TRIGGERED", "BTCUSDT", "0", engine)), n)});
            row.steps.push_back({at++, engine_event("PARTIALLY_FILLED", "0.004", 5000001 + n, fmt::format("e-{}", n))});
            row.steps.push_back(
                {at++, renumbered(close_position(binance_algo_update_event("FINISHED", "BTCUSDT", "0.004", engine)), n)});
        }
        for (int n = 0; n < stops; ++n)
            row.steps.push_back({at++, engine_event("CANCELED", "0.004", 5000001 + n, fmt::format("e-{}", n))});
        row.steps.push_back({at + 20000, ""});
        const TimedRun run = play_timed(row, bws::TriggeredOrders::Clock::now());
        std::map<std::string, std::vector<Status>> ends;
        for (const Delivered& seen : run.delivered)
            if (zv_exchanges::order_progress::ends(seen.status)) ends[seen.id].push_back(seen.status);
        ASSERT_EQ(ends.size(), std::size_t{stops}) << "every stop ends, under its own id";
        std::size_t ended_as_their_orders = 0;
        for (const auto& [id, statuses] : ends) {
            SCOPED_TRACE(id);
            ASSERT_EQ(statuses.size(), 1u) << "one end";
            ended_as_their_orders += statuses.front() == Status::PartiallyFilledCancelled ? 1 : 0;
        }
        EXPECT_GE(ended_as_their_orders, std::min<std::size_t>(held_orders, stops)) << "those held end as their orders";
        EXPECT_DOUBLE_EQ(run.filled, 0.004 * stops) << "each fill counted once";
        EXPECT_FALSE(run.left_held);
    }
}

TEST(BinanceTriggeredOrders, ACoinMStopReadsAsOneOrderFilledOnceInContracts) {
    zv_exchanges::binance::models::SymbolInfoMap symbols;
    zv_core::UnifiedSymbolInfo btc;
    btc.symbol = zv_core::CurrencyPair("BTC", "USD");
    symbols.emplace("BTCUSD_PERP", btc);
    bws::TriggeredOrders triggered(zv_core::Exchange::BinanceInverse);
    const std::vector<std::string> events{
        binance_inverse_algo_update_event("NEW"), binance_inverse_algo_update_event("TRIGGERED", "0", "7000001"),
        binance_inverse_order_trade_update_event(7000001, "engine-cm-1", "FILLED", "3"),
        binance_inverse_algo_update_event("FINISHED", "3", "7000001")};
    std::vector<zv_core::UnifiedOrderUpdate> seen;
    for (const std::string& event : events) {
        auto read = triggered.read(event, symbols);
        ASSERT_TRUE(read.has_value()) << read.error().to_string();
        if (*read) seen.insert(seen.end(), (*read)->begin(), (*read)->end());
    }
    const std::vector<Status> statuses{Status::Untriggered, Status::Triggered, Status::Filled};
    ASSERT_EQ(seen.size(), statuses.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].status, statuses[i]);
        EXPECT_EQ(seen[i].exchange_order_id, "3000001");
        EXPECT_EQ(seen[i].client_order_id, "coinm-stop-1");
        EXPECT_EQ(seen[i].exchange, zv_core::Exchange::BinanceInverse);
        EXPECT_EQ(seen[i].symbol, zv_core::CurrencyPair("BTC", "USD"));
        EXPECT_EQ(seen[i].order_type, zv_core::OrderType::stop_market(zv_core::Direction::Down, 29000));
        EXPECT_EQ(seen[i].size, 3.0) << "contracts, as Binance counts them";
    }
    EXPECT_EQ(seen.back().filled_size, 3.0);
    EXPECT_EQ(seen.back().price, 28990.0);
}

// The matching engine's events of a triggered algo order can come before the TRIGGERED that
// names their order. The first event of an order the stream does not know yet, which a waiting
// algo order of the stream may have placed, is held (with its order's later events) until
// TRIGGERED links it, until no waiting algo order can own it, or until its wait is over.
TEST(BinanceTriggeredOrders, AMatchingEngineEventBeforeItsTriggerWaitsForIt) {
    using bws::TriggeredOrders;
    const std::string algo = "2148719";
    const std::string engine = "5000001";
    const TimedRow rows[] = {
        {"the matching engine's NEW and FILLED come first: they follow the TRIGGERED, under the algo's id",
         {{0, binance_algo_update_event("NEW")},
          {1, engine_event("NEW", "0")},
          {2, engine_event("FILLED", "0.01")},
          {3, binance_algo_update_event("TRIGGERED", "BTCUSDT", "0", engine)},
          {4, binance_algo_update_event("FINISHED", "BTCUSDT", "0.01", engine)}},
         {{0, algo, Status::Untriggered}, {3, algo, Status::Triggered}, {3, algo, Status::Created}, {3, algo, Status::Filled}}},
        {"no TRIGGERED within the bound: delivered as it is, nothing lost",
         {{0, binance_algo_update_event("NEW")},
          {10, engine_event("FILLED", "0.01")},
          {500, ""},
          {1010, ""},
          {16009, ""},
          {16010, ""}},
         {{0, algo, Status::Untriggered}, {5, engine, Status::Filled}}},
        {"an order unlike every waiting algo order (another side and size) is held the first hold only",
         {{0, binance_algo_update_event("NEW")},
          {1, binance_order_trade_update_event("PARTIALLY_FILLED", "0.001")},
          {1000, ""},
          {1001, ""}},
         {{0, algo, Status::Untriggered}, {3, "8886774", Status::PartiallyFilled}}},
        {"without a waiting algo order: held the first hold all the same, the stop's NEW may not have come",
         {{0, engine_event("NEW", "0")}, {999, ""}, {1000, ""}},
         {{2, engine, Status::Created}}},
        {"korvane's own order is never held",
         {{0, binance_algo_update_event("NEW")}, {1, engine_event("NEW", "0", 5000009, korvane_client_id)}},
         {{0, algo, Status::Untriggered}, {1, "5000009", Status::Created}}},
        {"the algo order cancelled: what was held for it goes on at once, as it is",
         {{0, binance_algo_update_event("NEW")}, {1, engine_event("NEW", "0")}, {2, binance_algo_update_event("CANCELED")}},
         {{0, algo, Status::Untriggered}, {2, algo, Status::Cancelled}, {2, engine, Status::Created}}},
        {"TRIGGERED names another order: the held one goes on at once, as it is",
         {{0, binance_algo_update_event("NEW")},
          {1, engine_event("NEW", "0")},
          {2, binance_algo_update_event("TRIGGERED", "BTCUSDT", "0", "5000002")}},
         {{0, algo, Status::Untriggered}, {2, algo, Status::Triggered}, {2, engine, Status::Created}}},
        {"an order the stream already delivered is not held",
         {{0, engine_event("NEW", "0")}, {1000, ""}, {1001, binance_algo_update_event("NEW")},
          {1002, engine_event("FILLED", "0.01")}},
         {{1, engine, Status::Created}, {2, algo, Status::Untriggered}, {3, engine, Status::Filled}}},
        {"one order held at most: the next one sends the first on as it is",
         {{0, binance_algo_update_event("NEW")},
          {1, engine_event("NEW", "0")},
          {2, engine_event("NEW", "0", 5000002)},
          {3, binance_algo_update_event("TRIGGERED", "BTCUSDT", "0", "5000002")}},
         {{0, algo, Status::Untriggered}, {2, engine, Status::Created}, {3, algo, Status::Triggered}, {3, algo, Status::Created}},
         {.held_orders = 1}},
        {"two events of an order held at most: a third sends all of the order on as it is, never a part",
         {{0, binance_algo_update_event("NEW")},
          {1, engine_event("NEW", "0")},
          {2, engine_event("PARTIALLY_FILLED", "0.004")},
          {3, engine_event("FILLED", "0.01")},
          {4, "end"}},
         {{0, algo, Status::Untriggered}, {3, engine, Status::Created}, {3, engine, Status::PartiallyFilled},
          {3, engine, Status::Filled}},
         {.held_events = 2}},
    };
    const auto start = TriggeredOrders::Clock::now();
    for (const TimedRow& row : rows) {
        SCOPED_TRACE(row.name);
        const TimedRun run = play_timed(row, start);
        EXPECT_EQ(run.delivered, row.delivered);
        EXPECT_FALSE(run.left_held) << "nothing is left held";
    }

    const auto symbols = btc_symbols();

    // The first hold ends `hold_for` after the event came; an order the waiting stop may own is
    // held on until `claim_for` after it came.
    TriggeredOrders triggered(zv_core::Exchange::BinanceLinear,
                              {.hold_for = std::chrono::milliseconds(250), .claim_for = std::chrono::milliseconds(900)});
    ASSERT_TRUE(triggered.read(binance_algo_update_event("NEW"), symbols, start).has_value());
    ASSERT_TRUE(triggered.read(engine_event("NEW", "0"), symbols, start + std::chrono::milliseconds(5)).has_value());
    EXPECT_EQ(triggered.next_release(), start + std::chrono::milliseconds(255));
    EXPECT_FALSE(triggered.release_due(start + std::chrono::milliseconds(254)).has_value());
    EXPECT_FALSE(triggered.release_due(start + std::chrono::milliseconds(255)).has_value()) << "the stop may own it";
    EXPECT_EQ(triggered.next_release(), start + std::chrono::milliseconds(905));
    EXPECT_FALSE(triggered.release_due(start + std::chrono::milliseconds(904)).has_value());
    EXPECT_TRUE(triggered.release_due(start + std::chrono::milliseconds(905)).has_value());
}

// A triggered stop ends filled under its own id, with the fill it reports, once, whatever the
// stream delivered first. Where the algo service can be asked, a hold that ends unlinked is looked
// up, and the stops open at the start are learnt, so the engine order's events come as the
// stop's. Without it, an order already delivered under its own id (its hold over, the stop's NEW
// never seen, the oldest of its events beyond a bound) keeps what it was delivered with, but once
// the stop names it nothing more of it comes as a second order, and where its fill went out under
// its own id the stop's FINISHED adds no second one. Never Deactivated after a fill; nothing of a
// stop comes after its end.
TEST(BinanceTriggeredOrders, AStopsFillCountsOnceWhateverArrivesFirst) {
    using bws::TriggeredOrders;
    const std::string algo = "2148719";
    const std::string engine = "5000001";
    const std::string triggered = binance_algo_update_event("TRIGGERED", "BTCUSDT", "0", engine);
    const std::string finished = binance_algo_update_event("FINISHED", "BTCUSDT", "0.01", engine);
    const TimedRow rows[] = {
        {"the hold over before TRIGGERED, looked up: the algo service names the order as the stop's",
         {{0, binance_algo_update_event("NEW")}, {10, engine_event("NEW", "0")}, {20, engine_event("FILLED", "0.01")},
          {1015, "look up"}, {1016, "found"}, {1100, triggered}, {1200, finished}},
         {{0, algo, Status::Untriggered}, {4, algo, Status::Created}, {4, algo, Status::Filled}}},
        {"the hold over, looked up: its events wait for the answer, and TRIGGERED links them first",
         {{0, binance_algo_update_event("NEW")}, {10, engine_event("NEW", "0")}, {1015, "look up"},
          {1020, engine_event("FILLED", "0.01")}, {1030, triggered}, {1040, "found"}, {1100, finished}},
         {{0, algo, Status::Untriggered}, {4, algo, Status::Triggered}, {4, algo, Status::Created},
          {4, algo, Status::Filled}}},
        {"the stop's NEW never seen, the stop listed open at the start: the order waits for its trigger",
         {{0, "open"}, {1, engine_event("NEW", "0")}, {2, engine_event("FILLED", "0.01")}, {3, triggered}, {4, finished}},
         {{3, algo, Status::Triggered}, {3, algo, Status::Created}, {3, algo, Status::Filled}}},
        {"the stop's NEW never seen, the stop listed open, its hold over: looked up",
         {{0, "open"}, {1, engine_event("NEW", "0")}, {2, engine_event("FILLED", "0.01")}, {1005, "look up"},
          {1006, "found"}, {1100, triggered}, {1200, finished}},
         {{4, algo, Status::Created}, {4, algo, Status::Filled}}},
        {"the hold over, looked up, the stop listed naming no such order: delivered as it is, the stop ends naming it",
         {{0, binance_algo_update_event("NEW")}, {10, engine_event("NEW", "0")}, {20, engine_event("FILLED", "0.01")},
          {1015, "look up"}, {1016, "not found"}, {1100, triggered}, {1200, finished}},
         {{0, algo, Status::Untriggered}, {4, engine, Status::Created}, {4, engine, Status::Filled},
          {5, algo, Status::Triggered}, {5, algo, Status::Filled}}},
        {"the hold over, the look-up does not list the stop seen waiting: held on for TRIGGERED, 3 s later",
         {{0, binance_algo_update_event("NEW")}, {10, engine_event("NEW", "0")}, {20, engine_event("FILLED", "0.01")},
          {1015, "look up"}, {1016, "does not exist"}, {2000, ""}, {3020, triggered}, {3030, finished}},
         {{0, algo, Status::Untriggered}, {6, algo, Status::Triggered}, {6, algo, Status::Created},
          {6, algo, Status::Filled}}},
        {"the look-up told nothing and no TRIGGERED within the bound: delivered as it is, the stop ends naming it",
         {{0, binance_algo_update_event("NEW")}, {10, engine_event("NEW", "0")}, {20, engine_event("FILLED", "0.01")},
          {1015, "look up"}, {1016, "does not exist"}, {16010, ""}, {17000, triggered}, {17010, finished}},
         {{0, algo, Status::Untriggered}, {5, engine, Status::Created}, {5, engine, Status::Filled},
          {6, algo, Status::Triggered}, {6, algo, Status::Filled}}},
        {"without the algo service to ask: held past the first hold for TRIGGERED",
         {{0, binance_algo_update_event("NEW")}, {10, engine_event("NEW", "0")}, {20, engine_event("FILLED", "0.01")},
          {1015, ""}, {3100, triggered}, {3200, finished}},
         {{0, algo, Status::Untriggered}, {4, algo, Status::Triggered}, {4, algo, Status::Created},
          {4, algo, Status::Filled}}},
        {"without the algo service to ask: the stop's NEW never seen, TRIGGERED within the first hold",
         {{0, engine_event("NEW", "0")}, {1, engine_event("FILLED", "0.01")}, {2, triggered}, {3, finished}},
         {{2, algo, Status::Triggered}, {2, algo, Status::Created}, {2, algo, Status::Filled}}},
        {"the stop's NEW never seen, TRIGGERED 3 s later: the order goes on as it is, the stop ends naming it",
         {{0, engine_event("NEW", "0")}, {1, engine_event("FILLED", "0.01")}, {1000, ""}, {3000, triggered},
          {3001, finished}},
         {{2, engine, Status::Created}, {2, engine, Status::Filled}, {3, algo, Status::Triggered},
          {3, algo, Status::Filled}}},
        {"the event bound reached: all of the order goes on as it is, the stop ends naming it",
         {{0, binance_algo_update_event("NEW")}, {1, engine_event("NEW", "0")}, {2, engine_event("FILLED", "0.01")},
          {3, triggered}, {4, finished}},
         {{0, algo, Status::Untriggered}, {2, engine, Status::Created}, {2, engine, Status::Filled},
          {3, algo, Status::Triggered}, {3, algo, Status::Filled}},
         {.held_events = 1}},
        {"the event bound reached by a part fill: the order's rest comes under its own id, the stop ends with it",
         {{0, binance_algo_update_event("NEW")}, {1, engine_event("NEW", "0")},
          {2, engine_event("PARTIALLY_FILLED", "0.004")}, {3, triggered}, {4, engine_event("FILLED", "0.01")},
          {5, finished}},
         {{0, algo, Status::Untriggered}, {2, engine, Status::Created}, {2, engine, Status::PartiallyFilled},
          {3, algo, Status::Triggered}, {4, engine, Status::Filled}, {4, algo, Status::Filled}},
         {.held_events = 1}},
        {"the listener ends while the order's NEW is held: delivered, and it ends under its own id, its FILLED "
         "after the stop's end carrying the fill alone",
         {{0, binance_algo_update_event("NEW")}, {1, engine_event("NEW", "0")}, {2, "end"}, {3, triggered},
          {4, finished}, {5, engine_event("FILLED", "0.01")}},
         {{0, algo, Status::Untriggered}, {2, engine, Status::Created}, {3, algo, Status::Triggered},
          {4, algo, Status::Filled}, {5, engine, Status::Filled}}},
        {"the order delivered under its own id, then linked: it ends under that id with its fill, the stop ends "
         "naming it, FINISHED adds nothing",
         {{0, engine_event("NEW", "0")}, {1000, ""}, {1001, triggered}, {1002, engine_event("FILLED", "0.01")},
          {1003, finished}},
         {{1, engine, Status::Created}, {2, algo, Status::Triggered}, {3, engine, Status::Filled},
          {3, algo, Status::Filled}}},
        {"the order delivered under its own id, then FINISHED before its FILLED: the stop ends naming it, the "
         "order ends with its fill",
         {{0, engine_event("NEW", "0")}, {1000, ""}, {1001, triggered}, {1002, finished},
          {1003, engine_event("FILLED", "0.01")}},
         {{1, engine, Status::Created}, {2, algo, Status::Triggered}, {3, algo, Status::Filled},
          {4, engine, Status::Filled}}},
        {"FINISHED before TRIGGERED: the held events come first, nothing after the end",
         {{0, binance_algo_update_event("NEW")}, {1, engine_event("NEW", "0")}, {2, engine_event("FILLED", "0.01")},
          {3, finished}, {4, triggered}, {5, binance_algo_update_event("CANCELED")}},
         {{0, algo, Status::Untriggered}, {3, algo, Status::Created}, {3, algo, Status::Filled}}},
        {"the order's FILLED before FINISHED, then a late PARTIALLY_FILLED: nothing after the end",
         {{0, triggered}, {1, engine_event("FILLED", "0.01")}, {2, finished}, {3, engine_event("PARTIALLY_FILLED", "0.004")}},
         {{0, algo, Status::Triggered}, {1, algo, Status::Filled}}},
    };
    const auto start = TriggeredOrders::Clock::now();
    for (const TimedRow& row : rows) {
        SCOPED_TRACE(row.name);
        base::log::ScopedCapture capture(base::log::Level::Warn);
        const TimedRun run = play_timed(row, start);
        EXPECT_EQ(run.delivered, row.delivered);
        // A link to an order already delivered under its own id says so, once.
        std::size_t link_step = 0;
        while (row.steps[link_step].event != triggered && row.steps[link_step].event != finished) ++link_step;
        const bool delivered_before_the_link = std::any_of(row.delivered.begin(), row.delivered.end(),
                                                           [&](const Delivered& d) { return d.id == engine && d.step < link_step; });
        const auto records = capture->entries();
        const auto said = std::count_if(records.begin(), records.end(), [](const auto& record) {
            return record.message.find("placed order 5000001, whose updates came under its own id") != std::string::npos;
        });
        EXPECT_EQ(said, delivered_before_the_link ? 1 : 0);
        // The order's own id reports a fill only where the stream delivered it before the stop named
        // it; the stop then reports none, so the fill counts once in all.
        const bool filled_before_the_link = std::any_of(row.delivered.begin(), row.delivered.end(), [&](const Delivered& d) {
            return d.id == engine && d.status == Status::Filled;
        });
        ASSERT_TRUE(run.last_of_stop.has_value());
        const auto of_stop = run.filled_by_id.find(algo);
        EXPECT_EQ(run.last_of_stop->status, Status::Filled) << "the stop ends";
        if (filled_before_the_link) {
            EXPECT_EQ(run.last_of_stop->filled_size, 0.0) << "its fill is its order's, not counted again";
            EXPECT_EQ(run.last_of_stop->fill_order_id, engine) << "its end names the order that carried its fill";
            EXPECT_EQ(of_stop == run.filled_by_id.end() ? 0.0 : of_stop->second, 0.0) << "no second fill";
        } else {
            EXPECT_EQ(run.last_of_stop->filled_size, 0.01) << "with the fill it reports";
            EXPECT_EQ(run.last_of_stop->fill_order_id, "");
            EXPECT_EQ(of_stop == run.filled_by_id.end() ? 0.0 : of_stop->second, 0.01) << "the stop's 0.01, once";
        }
        EXPECT_EQ(run.filled, 0.01) << "the fill counted once in all";
        EXPECT_FALSE(run.left_held) << "nothing is left held";
    }
}

// Every order in which the stream may bring a waiting stop's trigger, its end and its matching-
// engine order's NEW and FILLED (the stop's NEW first, within the hold): the stop ends Filled
// 0.01 under its own id, its fill counted once in all, nothing under the engine order's own id,
// nothing after the end, never Deactivated, nothing left held.
TEST(BinanceTriggeredOrders, EveryOrderOfArrivalEndsTheStopFilledOnceUnderItsOwnId) {
    const std::string algo = "2148719";
    const std::string engine = "5000001";
    const std::vector<std::pair<std::string, std::string>> events{
        {"TRIGGERED", binance_algo_update_event("TRIGGERED", "BTCUSDT", "0", engine)},
        {"FINISHED", binance_algo_update_event("FINISHED", "BTCUSDT", "0.01", engine)},
        {"engine NEW", engine_event("NEW", "0")},
        {"engine FILLED", engine_event("FILLED", "0.01")},
    };
    std::vector<std::size_t> order{0, 1, 2, 3};
    int rows = 0;
    do {
        // The matching engine's own order keeps NEW before FILLED.
        if (std::find(order.begin(), order.end(), 2) > std::find(order.begin(), order.end(), 3)) continue;
        ++rows;
        TimedRow row;
        row.name = "the stop's NEW";
        row.steps.push_back({0, binance_algo_update_event("NEW")});
        for (std::size_t i = 0; i < order.size(); ++i) {
            row.name += ", " + events[order[i]].first;
            row.steps.push_back({static_cast<int>(i + 1), events[order[i]].second});
        }
        row.steps.push_back({10, "end"});
        SCOPED_TRACE(row.name);
        const TimedRun run = play_timed(row, bws::TriggeredOrders::Clock::now());
        ASSERT_TRUE(run.last_of_stop.has_value());
        EXPECT_EQ(run.last_of_stop->status, Status::Filled);
        EXPECT_EQ(run.last_of_stop->filled_size, 0.01);
        EXPECT_EQ(run.filled, 0.01) << "the fill, once in all";
        EXPECT_TRUE(std::none_of(run.delivered.begin(), run.delivered.end(),
                                 [&](const Delivered& d) { return d.id != algo; }))
            << "nothing under the engine order's own id";
        EXPECT_TRUE(std::none_of(run.delivered.begin(), run.delivered.end(),
                                 [](const Delivered& d) { return d.status == Status::Deactivated; }));
        ASSERT_FALSE(run.delivered.empty());
        EXPECT_EQ(run.delivered.back().status, Status::Filled) << "nothing after the end";
        EXPECT_EQ(std::count_if(run.delivered.begin(), run.delivered.end(),
                                [](const Delivered& d) { return d.status == Status::Filled; }),
                  1);
        EXPECT_FALSE(run.left_held);
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(rows, 12);
}

/// binance_algo_update_event of the take-profit under the client id `client_algo_id`, or of a
/// second one alike in every fact but its ids (algo order 2148720).
std::string stop_event(bool second, const std::string& client_algo_id, std::string_view status,
                       std::string_view filled = "0.00000", std::string_view actual_order_id = "") {
    std::string event = binance_algo_update_event(status, "BTCUSDT", filled, actual_order_id);
    if (second) event.replace(event.find(R"("aid":2148719)"), 13, R"("aid":2148720)");
    const std::string given = R"("caid":"Q5xaq5EGKgXXa0fD7fs0Ip")";
    event.replace(event.find(given), given.size(), R"("caid":")" + client_algo_id + R"(")");
    return event;
}

// Two waiting stops alike in every fact (symbol, side, size, type, flags), each triggered, their
// matching-engine orders' events and their own interleaved in every order the streams may bring
// them (each engine order's NEW before its FILLED, each stop's TRIGGERED before its FINISHED), under
// a caller's ids or korvane's (its engine order carrying the stop's client id): each stop ends
// Filled 0.01 once under its own id, the two fills counted once each, nothing under either engine
// order's id, nothing after a stop's end.
TEST(BinanceTriggeredOrders, TwoStopsAlikeInterleavedEachEndOnceWithTheirOwnFill) {
    for (const bool korvanes : {false, true}) {
        SCOPED_TRACE(korvanes ? "korvane's ids" : "a caller's ids");
        boost::uuids::uuid other{};
        other.data[0] = 1;
        const std::string first_id = korvanes ? korvane_client_id : "Q5xaq5EGKgXXa0fD7fs0Ip";
        const std::string second_id =
            korvanes ? zv_core::generate_client_order_id(other, zv_core::Exchange::BinanceLinear).value : "second-stop";
        const std::string first_engine = korvanes ? first_id : "engine-1";
        const std::string second_engine = korvanes ? second_id : "engine-2";
        const std::vector<std::pair<std::string, std::string>> events{
            {"first TRIGGERED", stop_event(false, first_id, "TRIGGERED", "0", "5000001")},
            {"first FINISHED", stop_event(false, first_id, "FINISHED", "0.01", "5000001")},
            {"second TRIGGERED", stop_event(true, second_id, "TRIGGERED", "0", "5000002")},
            {"second FINISHED", stop_event(true, second_id, "FINISHED", "0.01", "5000002")},
            {"first engine NEW", engine_event("NEW", "0", 5000001, first_engine)},
            {"first engine FILLED", engine_event("FILLED", "0.01", 5000001, first_engine)},
            {"second engine NEW", engine_event("NEW", "0", 5000002, second_engine)},
            {"second engine FILLED", engine_event("FILLED", "0.01", 5000002, second_engine)},
        };
        std::vector<std::size_t> order{0, 1, 2, 3, 4, 5, 6, 7};
        const auto before = [&](std::size_t a, std::size_t b) {
            return std::find(order.begin(), order.end(), a) < std::find(order.begin(), order.end(), b);
        };
        int rows = 0;
        do {
            if (!before(0, 1) || !before(2, 3) || !before(4, 5) || !before(6, 7)) continue;
            ++rows;
            std::vector<std::string> played{stop_event(false, first_id, "NEW"), stop_event(true, second_id, "NEW")};
            std::string name = "both stops' NEW";
            for (std::size_t i : order) {
                played.push_back(events[i].second);
                name += ", " + events[i].first;
            }
            SCOPED_TRACE(name);
            const std::vector<Seen> seen = play(played);
            std::map<std::string, int> ends;
            std::map<std::string, double> filled;
            std::set<std::string> ended;
            for (const Seen& update : seen) {
                EXPECT_TRUE(update.id == "2148719" || update.id == "2148720")
                    << "under an engine order's id: " << update.id;
                EXPECT_FALSE(ended.contains(update.id)) << update.id << " after its end";
                if (update.status == Status::Filled || update.status == Status::Cancelled ||
                    update.status == Status::PartiallyFilledCancelled) {
                    ++ends[update.id];
                    ended.insert(update.id);
                }
                if (update.status == Status::Filled) filled[update.id] += update.filled;
            }
            EXPECT_EQ(ends, (std::map<std::string, int>{{"2148719", 1}, {"2148720", 1}}));
            EXPECT_EQ(filled, (std::map<std::string, double>{{"2148719", 0.01}, {"2148720", 0.01}}));
            if (HasFailure()) break;  // one failing order of arrival says it; the rest would repeat it
        } while (std::next_permutation(order.begin(), order.end()));
        if (HasFailure()) return;
        EXPECT_EQ(rows, 2520);
    }
}

/// An ORDER_TRADE_UPDATE of a sell of BTCUSDT, `id`, with the fields that tell where it came from.
std::string sell_event(unsigned long long id, std::string_view quantity, std::string_view original_type,
                       std::string_view stop_price, bool reduce_only, bool close_position) {
    return fmt::format(
        R"({{"e":"ORDER_TRADE_UPDATE","E":1750515742400,"T":1750515742399,"o":{{"s":"BTCUSDT","c":"web-{0}",)"
        R"("S":"SELL","o":"LIMIT","f":"GTC","q":"{1}","p":"75000","ap":"0","sp":"{3}","x":"NEW","X":"NEW",)"
        R"("i":{0},"l":"0","z":"0","L":"0","T":1750515742399,"R":{4},"ot":"{2}","ps":"BOTH","cp":{5}}}}})",
        id, quantity, original_type, stop_price, reduce_only, close_position);
}

// The hold takes only what can be a waiting stop's order: besides symbol, side and size, the
// event's original type, close-position and reduce-only flags and stop price must fit. So an
// order beside a waiting close-position stop (which names no size) comes at once.
TEST(BinanceTriggeredOrders, OnlyAnOrderThatCanBeAWaitingStopsIsHeld) {
    std::string close_all = binance_algo_update_event("NEW");
    close_all.replace(close_all.find(R"("q":"0.01")"), 10, R"("q":"0")");
    close_all.replace(close_all.find(R"("cp":false)"), 10, R"("cp":true)");
    close_all.replace(close_all.find(R"("o":"TAKE_PROFIT")"), 17, R"("o":"STOP_MARKET")");  // a close-all stop loss at 75000
    const std::string take_profit = binance_algo_update_event("NEW");  // a reduce-only 0.01 at 75000
    struct Row {
        std::string name;
        const std::string& stop;
        std::string event;
        bool held;
    };
    const Row rows[] = {
        {"beside a close-all stop: a plain limit sell", close_all, sell_event(6000001, "0.5", "LIMIT", "0", false, false), false},
        {"beside a close-all stop: another stop price", close_all, sell_event(6000001, "0.5", "STOP_MARKET", "70000", true, true), false},
        {"beside a close-all stop: another original type", close_all, sell_event(6000001, "0.5", "TAKE_PROFIT", "0", true, true), false},
        {"the close-all stop's own order", close_all, sell_event(6000001, "0.5", "STOP_MARKET", "75000", true, true), true},
        {"the close-all stop's order, nothing told of its origin", close_all, sell_event(6000001, "0.5", "", "0", false, false), true},
        {"beside a reduce-only stop: an order that is not reduce-only", take_profit, sell_event(6000001, "0.01", "LIMIT", "0", false, false), false},
        {"beside a stop that names no close-all: a close-all order", take_profit, sell_event(6000001, "0.01", "TAKE_PROFIT", "75000", true, true), false},
        {"the reduce-only stop's own order", take_profit, sell_event(6000001, "0.01", "LIMIT", "0", true, false), true},
    };
    const auto symbols = btc_symbols();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bws::TriggeredOrders orders;
        auto stop = orders.read(row.stop, symbols);
        ASSERT_TRUE(stop.has_value() && stop->has_value()) << "the stop is read";
        const auto now = bws::TriggeredOrders::Clock::now();
        auto read = orders.read(row.event, symbols, now);
        ASSERT_TRUE(read.has_value()) << read.error().to_string();
        EXPECT_FALSE(read->has_value()) << "any order the stream does not know is held at first";
        EXPECT_EQ(!orders.release_due(now + std::chrono::seconds(1)).has_value(), row.held)
            << "held on past the first hold only for a stop that may own it";
        EXPECT_EQ(orders.next_release().has_value(), row.held);
    }
}

// A listener whose connection is replaced lists the open stops again, maybe before the list asked
// for at its start has come: an order's first events wait while either is outstanding, and the
// list that comes last, asked for before the stop's trigger, does not make the stop wait again,
// so that a later order like the one it placed is not held for it.
TEST(BinanceTriggeredOrders, ListsOfTheOpenStopsAskedForAgainAreEachAwaitedAndALateOneRevivesNoWait) {
    const auto symbols = btc_symbols();
    bws::TriggeredOrders orders;
    orders.expect_open_list();  // as the listener starts
    orders.expect_open_list();  // its connection replaced
    auto held = orders.read(engine_event("NEW", "0"), symbols);
    ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(held->has_value()) << "held while the open stops are not known";

    EXPECT_FALSE(orders.open_list({}).has_value()) << "one list came, empty: the other is still awaited";
    EXPECT_TRUE(orders.next_release().has_value()) << "still held";

    auto triggered = orders.read(binance_algo_update_event("TRIGGERED", "BTCUSDT", "0", "5000001"), symbols);
    ASSERT_TRUE(triggered.has_value() && triggered->has_value());
    std::vector<std::pair<std::string, Status>> delivered;
    for (const auto& update : **triggered) delivered.emplace_back(update.exchange_order_id, update.status);
    EXPECT_EQ(delivered, (std::vector<std::pair<std::string, Status>>{{"2148719", Status::Triggered},
                                                                      {"2148719", Status::Created}}));

    auto listed = base::json::from_str<bws::OrderEvent<bws::AlgoUpdate>>(binance_algo_update_event("NEW"));
    ASSERT_TRUE(listed.has_value());
    EXPECT_FALSE(orders.open_list({{listed->order, take_profit_type()}}).has_value()) << "asked before the trigger";
    const auto now = bws::TriggeredOrders::Clock::now();
    auto later = orders.read(engine_event("NEW", "0", 5000002), symbols, now);
    ASSERT_TRUE(later.has_value());
    EXPECT_FALSE(later->has_value()) << "held the first hold, as any order the stream does not know";
    auto released = orders.release_due(now + std::chrono::seconds(1));
    ASSERT_TRUE(released.has_value()) << "then delivered: the triggered stop waits no more";
    EXPECT_EQ((*released)[0].exchange_order_id, "5000002");
    EXPECT_FALSE(orders.next_release().has_value());
}


// ---- a listener's view over time, USD-M and COIN-M alike --------------------------------------------

/// One futures market's stop of `quantity`, and its events and those of its matching-engine
/// orders. COIN-M counts in contracts.
struct FuturesMarket {
    std::string name;
    zv_core::Exchange exchange;
    std::string symbol_text;
    zv_core::CurrencyPair pair;
    std::string stop_id, stop_client_id;
    zv_core::OrderType stop_type;
    double quantity;
    /// The stop's ALGO_UPDATE: `filled` its "aq", `actual` its "ai".
    std::function<std::string(std::string_view status, std::string_view filled, std::string_view actual)> stop;
    /// An ORDER_TRADE_UPDATE of a matching-engine order alike the one the stop places.
    std::function<std::string(std::uint64_t id, std::string_view client_id, std::string_view status,
                              std::string_view filled)>
        order;

    zv_exchanges::binance::models::SymbolInfoMap symbols() const {
        zv_exchanges::binance::models::SymbolInfoMap out;
        zv_core::UnifiedSymbolInfo info;
        info.symbol = pair;
        out.emplace(symbol_text, info);
        return out;
    }
};

const std::vector<FuturesMarket>& futures_markets() {
    static const std::vector<FuturesMarket> markets{
        {"USD-M", zv_core::Exchange::BinanceLinear, "BTCUSDT", zv_core::CurrencyPair("BTC", "USDT"), "2148719",
         "Q5xaq5EGKgXXa0fD7fs0Ip", take_profit_type(), 0.01,
         [](std::string_view status, std::string_view filled, std::string_view actual) {
             return binance_algo_update_event(status, "BTCUSDT", filled, actual);
         },
         [](std::uint64_t id, std::string_view client_id, std::string_view status, std::string_view filled) {
             return engine_event(status, filled, id, client_id);
         }},
        // A stop of 50 contracts, so that 40 part fills of whole contracts fit in it.
        {"COIN-M", zv_core::Exchange::BinanceInverse, "BTCUSD_PERP", zv_core::CurrencyPair("BTC", "USD"), "3000001",
         "coinm-stop-1", zv_core::OrderType::stop_market(zv_core::Direction::Down, 29000), 50,
         [](std::string_view status, std::string_view filled, std::string_view actual) {
             std::string event = binance_inverse_algo_update_event(status, filled, actual);
             event.replace(event.find(R"("q":"3")"), 7, R"("q":"50")");
             return event;
         },
         [](std::uint64_t id, std::string_view client_id, std::string_view status, std::string_view filled) {
             std::string event = binance_inverse_order_trade_update_event(id, client_id, status, filled);
             event.replace(event.find(R"("q":"3")"), 7, R"("q":"50")");
             return event;
         }},
    };
    return markets;
}

/// What the algo service answers a held order's look-up.
enum class Service { None, Fails, DoesNotExist, Names };

std::string_view service_name(Service service) {
    switch (service) {
        case Service::None: return "no algo service to ask";
        case Service::Fails: return "the look-up fails";
        case Service::DoesNotExist: return "the look-up does not list the stop";
        case Service::Names: return "the look-up names the order";
    }
    return "";
}

/// One event of the stream at its time, or "open": the stop listed open as the listener starts.
struct At {
    int ms;
    std::string event;
};

struct Heard {
    zv_core::UnifiedOrderUpdate update;
    std::size_t event;  // the index of the event whose reading (or the time before it) brought it
};

/// The events run through one TriggeredOrders as the order listener runs them: before each event,
/// every wait that ends by its time is handled when it ends (looked up, `service` answering for
/// `engine_id`, then what is due released), the reading of the event at its time; at the end,
/// a minute later, the same, then the listener ends.
std::vector<Heard> listen(const FuturesMarket& market, const std::vector<At>& events, Service service,
                          std::uint64_t engine_id, bws::TriggeredOrderLimits limits = {},
                          std::shared_ptr<zv_exchanges::binance::PlacedStops> placed = nullptr) {
    using Clock = bws::TriggeredOrders::Clock;
    const auto symbols = market.symbols();
    bws::TriggeredOrders orders(market.exchange, limits);
    if (placed) orders.follow_placements(placed, "the account");
    const auto start = Clock::time_point{} + std::chrono::hours(1);
    std::vector<Heard> heard;
    std::size_t index = 0;
    const auto take = [&](std::optional<std::vector<zv_core::UnifiedOrderUpdate>> got) {
        if (got) {
            EXPECT_FALSE(got->empty()) << "a list is never empty";
            for (auto& update : *got) heard.push_back({std::move(update), index});
        }
    };
    const auto until = [&](Clock::time_point to) {
        for (int rounds = 0; rounds < 1000; ++rounds) {
            const auto next = orders.next_release();
            if (!next || *next > to) return;
            if (service != Service::None) {
                for (const auto& due : orders.take_due_look_ups(*next)) {
                    if (due.algo_ids.empty() || (service == Service::Names && due.order_id != engine_id)) {
                        take(orders.settle(due.order_id, std::nullopt));  // none asked about placed it
                    } else if (service == Service::Names) {
                        EXPECT_EQ(due.algo_ids, std::vector<std::uint64_t>{std::stoull(market.stop_id)});
                        take(orders.settle(due.order_id, {{std::stoull(market.stop_id), market.stop_client_id,
                                                           market.stop_type}}));
                    } else {
                        orders.keep_held(due.order_id);
                    }
                }
            }
            take(orders.release_due(*next));
        }
        ADD_FAILURE() << "the waits never end";
    };
    for (index = 0; index < events.size(); ++index) {
        const auto now = start + std::chrono::milliseconds(events[index].ms);
        until(now);
        if (events[index].event == "open") {
            auto stop = base::json::from_str<bws::OrderEvent<bws::AlgoUpdate>>(market.stop("NEW", "0", ""));
            EXPECT_TRUE(stop.has_value());
            if (stop) orders.note_open(stop->order, market.stop_type);
            continue;
        }
        // The connection replaced: the open stops are asked for again; "listed": their list (the
        // stop waiting, as a list asked before its trigger tells it) comes.
        if (events[index].event == "reconnect") {
            orders.expect_open_list();
            continue;
        }
        if (events[index].event == "listed") {
            auto stop = base::json::from_str<bws::OrderEvent<bws::AlgoUpdate>>(market.stop("NEW", "0", ""));
            EXPECT_TRUE(stop.has_value());
            std::vector<bws::TriggeredOrders::OpenAlgoOrder> open;
            if (stop) open.push_back({stop->order, market.stop_type});
            take(orders.open_list(open, now));
            continue;
        }
        auto read = orders.read(events[index].event, symbols, now);
        EXPECT_TRUE(read.has_value()) << read.error().to_string();
        if (read) take(std::move(*read));
    }
    until(start + std::chrono::milliseconds(events.empty() ? 0 : events.back().ms) + std::chrono::minutes(1));
    EXPECT_FALSE(orders.release_all().has_value()) << "nothing is left held past the bound";
    return heard;
}

/// Each id's fill as its Filled and PartiallyFilled updates report it (the latest, which is the
/// largest, of each), as a consumer counts fills.
std::map<std::string, double> fills_by_id(const std::vector<Heard>& heard) {
    std::map<std::string, double> fills;
    for (const Heard& h : heard)
        if (h.update.status == Status::Filled || h.update.status == Status::PartiallyFilled) {
            double& fill = fills[h.update.exchange_order_id];
            fill = std::max(fill, h.update.filled_size);
        }
    return fills;
}

/// The updates heard under `id`.
std::vector<zv_core::UnifiedOrderUpdate> of_id(const std::vector<Heard>& heard, std::string_view id) {
    std::vector<zv_core::UnifiedOrderUpdate> out;
    for (const Heard& h : heard)
        if (h.update.exchange_order_id == id) out.push_back(h.update);
    return out;
}

bool ends(Status status) {
    return status == Status::Filled || status == Status::Cancelled || status == Status::PartiallyFilledCancelled ||
           status == Status::Deactivated || status == Status::Rejected;
}

/// What every run of a filled stop must show, whatever came first: the stop ends once, last of
/// its updates, under its own id and type; its fill, `market.quantity`, counts once in all, under
/// one id: the stop's, or, when the order's own id carried it, the order's, which then ends too,
/// and the stop's end names it.
void expect_the_stop_ends_once_with_its_fill(const FuturesMarket& market, const std::vector<Heard>& heard,
                                             std::uint64_t engine_id) {
    const std::string engine = std::to_string(engine_id);
    const auto fills = fills_by_id(heard);
    const auto fill_of = [&](const std::string& id) {
        const auto found = fills.find(id);
        return found == fills.end() ? 0.0 : found->second;
    };
    EXPECT_DOUBLE_EQ(fill_of(market.stop_id) + fill_of(engine), market.quantity) << "the fill, once in all";
    const auto stop = of_id(heard, market.stop_id);
    ASSERT_FALSE(stop.empty());
    EXPECT_EQ(std::count_if(stop.begin(), stop.end(), [](const auto& u) { return ends(u.status); }), 1)
        << "the stop ends once";
    EXPECT_EQ(stop.back().status, Status::Filled) << "the stop ends, last of its updates";
    for (const auto& update : stop) {
        EXPECT_EQ(update.client_order_id, market.stop_client_id);
        EXPECT_EQ(update.order_type, market.stop_type);
    }
    // Each of the stop's and its order's ids that appeared reaches one end, the last of its updates.
    std::map<std::string, std::vector<Status>> statuses;
    for (const Heard& h : heard)
        if (h.update.exchange_order_id == market.stop_id || h.update.exchange_order_id == engine)
            statuses[h.update.exchange_order_id].push_back(h.update.status);
    for (const auto& [id, seen] : statuses) {
        EXPECT_EQ(std::count_if(seen.begin(), seen.end(), ends), 1) << id << " ends once";
        EXPECT_TRUE(ends(seen.back())) << id << " ends, last of its updates";
    }
    if (fill_of(engine) > 0.0) {
        EXPECT_EQ(fill_of(market.stop_id), 0.0) << "one id carries the fill, never both";
        EXPECT_EQ(stop.back().filled_size, 0.0);
        EXPECT_EQ(stop.back().fill_order_id, engine) << "the stop's end names the order that carried its fill";
        const auto order = of_id(heard, engine);
        EXPECT_EQ(order.back().status, Status::Filled) << "the order that carried it ends too";
    } else {
        EXPECT_DOUBLE_EQ(stop.back().filled_size, market.quantity) << "the stop's end carries its fill";
        EXPECT_EQ(stop.back().fill_order_id, "");
    }
}

// A stop whose order's NEW and FILLED come 3 s before its TRIGGERED and FINISHED (the algo
// service not listing it yet), its NEW seen or never seen, or whose order is filled in 40 parts
// before TRIGGERED: the stop ends under its own id, once, and its fill counts once in all.
TEST(BinanceTriggeredOrders, AStopWhoseOrderComesSecondsBeforeItsTriggerEndsOnceWithItsFill) {
    for (const FuturesMarket& market : futures_markets()) {
        const std::uint64_t engine = market.exchange == zv_core::Exchange::BinanceLinear ? 5000001 : 7000001;
        const std::string id = std::to_string(engine);
        const std::string full = market.exchange == zv_core::Exchange::BinanceLinear ? "0.01" : "50";
        const auto part = [&](int k) {
            return market.exchange == zv_core::Exchange::BinanceLinear ? fmt::format("{:.4f}", 0.0002 * k)
                                                                       : std::to_string(k);
        };
        struct Row {
            std::string name;
            bool new_seen;
            int parts;  // of the order's fill before TRIGGERED
            std::string stop_end_order;  // the order the stop's end names, if any
        };
        const Row rows[] = {
            {"NEW and FILLED 3 s before TRIGGERED", true, 0, ""},
            {"NEW and FILLED 3 s before TRIGGERED, the stop's NEW never seen", false, 0, id},
            {"40 part fills before TRIGGERED", true, 40, id},
            {"40 part fills before TRIGGERED, the stop's NEW never seen", false, 40, id},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(market.name + ": " + row.name);
            std::vector<At> events;
            if (row.new_seen) events.push_back({0, market.stop("NEW", "0", "")});
            events.push_back({10, market.order(engine, "engine-1", "NEW", "0")});
            for (int k = 1; k <= row.parts; ++k) events.push_back({10 + k, market.order(engine, "engine-1", "PARTIALLY_FILLED", part(k))});
            if (row.parts == 0) events.push_back({20, market.order(engine, "engine-1", "FILLED", full)});
            events.push_back({3020, market.stop("TRIGGERED", "0", id)});
            if (row.parts > 0) events.push_back({3030, market.order(engine, "engine-1", "FILLED", full)});
            events.push_back({3040, market.stop("FINISHED", full, id)});
            const auto heard = listen(market, events, Service::DoesNotExist, engine);
            expect_the_stop_ends_once_with_its_fill(market, heard, engine);
            EXPECT_EQ(of_id(heard, market.stop_id).back().fill_order_id, row.stop_end_order);
        }
    }
}

// The mend over its neighbours: every order in which the stop's TRIGGERED and FINISHED and its
// order's NEW, part fill and FILLED can come, close together or seconds apart; the stop's NEW seen,
// the stop listed open at the start, or neither; each answer of the algo service. Beside them an
// order alike the stop's that the stop did not place reaches its own end under its own id with its
// own fill, and korvane's own order alike it comes at once, never held.
TEST(BinanceTriggeredOrders, EveryOrderOfArrivalEndsTheStopOnceWithItsFillOnMarketAndLookUpAlike) {
    int runs = 0;
    for (const FuturesMarket& market : futures_markets()) {
        const bool usd_m = market.exchange == zv_core::Exchange::BinanceLinear;
        const std::uint64_t engine = usd_m ? 5000001 : 7000001, other = engine + 1, own = engine + 2;
        const std::string id = std::to_string(engine);
        const std::string full = usd_m ? "0.01" : "50", half = usd_m ? "0.005" : "25";
        const std::vector<std::pair<std::string, std::string>> kinds{
            {"TRIGGERED", market.stop("TRIGGERED", "0", id)},
            {"FINISHED", market.stop("FINISHED", full, id)},
            {"order NEW", market.order(engine, "engine-1", "NEW", "0")},
            {"order PARTIALLY_FILLED", market.order(engine, "engine-1", "PARTIALLY_FILLED", half)},
            {"order FILLED", market.order(engine, "engine-1", "FILLED", full)},
        };
        std::vector<std::size_t> order{0, 1, 2, 3, 4};
        do {
            // The matching engine's own order keeps NEW, then the part fill, then FILLED.
            const auto at = [&](std::size_t kind) { return std::find(order.begin(), order.end(), kind); };
            if (!(at(2) < at(3) && at(3) < at(4))) continue;
            for (const std::string_view stop_known : {"NEW seen", "listed open", "never seen"}) {
                for (const Service service : {Service::None, Service::Fails, Service::DoesNotExist, Service::Names}) {
                    for (const int gap : {5, 3000}) {
                        std::string name = fmt::format("{}: the stop's {}, {}, {} ms apart:", market.name, stop_known,
                                                       service_name(service), gap);
                        std::vector<At> events;
                        if (stop_known == "NEW seen") events.push_back({0, market.stop("NEW", "0", "")});
                        if (stop_known == "listed open") events.push_back({0, "open"});
                        events.push_back({1, market.order(other, "web-1", "NEW", "0")});
                        const std::size_t own_at = events.size();
                        events.push_back({2, market.order(own, korvane_client_id, "NEW", "0")});
                        int ms = 10;
                        for (const std::size_t kind : order) {
                            name += " " + kinds[kind].first + ",";
                            events.push_back({ms, kinds[kind].second});
                            ms += gap;
                        }
                        events.push_back({ms, market.order(other, "web-1", "FILLED", full)});
                        SCOPED_TRACE(name);
                        ++runs;
                        const auto heard = listen(market, events, service, engine);
                        expect_the_stop_ends_once_with_its_fill(market, heard, engine);

                        const auto others = of_id(heard, std::to_string(other));
                        ASSERT_EQ(others.size(), 2u) << "the other order comes whole, under its own id";
                        EXPECT_EQ(others.back().status, Status::Filled);
                        EXPECT_DOUBLE_EQ(others.back().filled_size, market.quantity);
                        const auto mine = std::find_if(heard.begin(), heard.end(), [&](const Heard& h) {
                            return h.update.exchange_order_id == std::to_string(own);
                        });
                        ASSERT_NE(mine, heard.end());
                        EXPECT_EQ(mine->event, own_at) << "korvane's own order comes as it is read";
                    }
                }
            }
        } while (std::next_permutation(order.begin(), order.end()));
    }
    EXPECT_EQ(runs, 2 * 20 * 3 * 4 * 2);
}

// ---- every kind of stop, every order of its events, across the hold's bounds --------------------

/// A client id as korvane makes one for a stop of its own.
const std::string korvane_stop_client_id =
    zv_core::generate_client_order_id(boost::uuids::uuid{}, zv_core::Exchange::BinanceLinear).value;

/// One kind of stop of the sweep: its market, a stop-limit or a stop-market, a buy or a sell,
/// reduce-only or not, placed under a client id korvane made (its order then carrying that very
/// id) or under a caller's (its order under one of its own).
struct StopKind {
    bool usd_m;
    bool limit;
    bool buy;
    bool reduce_only;
    bool korvane_ids;

    std::string name() const {
        return fmt::format("{} {} {}{}, {} ids", usd_m ? "USD-M" : "COIN-M", limit ? "stop-limit" : "stop-market",
                           buy ? "buy" : "sell", reduce_only ? " reduce-only" : "", korvane_ids ? "korvane's" : "a caller's");
    }
    /// The client id the stop's matching-engine order carries.
    std::string order_client_id() const { return korvane_ids ? korvane_stop_client_id : "engine-1"; }
};

/// The market of `kind`'s stop, its events written as each market's stream pushes them: a stop
/// buy triggered when the price rises to 31000, a stop sell when it falls to 29000, a stop-limit
/// at its trigger price; 0.01 BTC on USD-M, 50 contracts on COIN-M.
FuturesMarket market_of(const StopKind& kind, std::string size = {}) {
    const std::string symbol = kind.usd_m ? "BTCUSDT" : "BTCUSD_PERP";
    const std::string quantity = !size.empty() ? size : kind.usd_m ? "0.01" : "50";
    const std::string type = kind.limit ? "STOP" : "STOP_MARKET";
    const std::string trigger = kind.buy ? "31000" : "29000";
    const std::string price = kind.limit ? trigger : "0";
    const std::string side = kind.buy ? "BUY" : "SELL";
    const std::string stop_id = kind.usd_m ? "2148719" : "3000001";
    const std::string client_id =
        kind.korvane_ids ? korvane_stop_client_id : (kind.usd_m ? "Q5xaq5EGKgXXa0fD7fs0Ip" : "coinm-stop-1");
    const bool reduce_only = kind.reduce_only;
    const bool limit = kind.limit;
    FuturesMarket market{kind.name(),
                         kind.usd_m ? zv_core::Exchange::BinanceLinear : zv_core::Exchange::BinanceInverse,
                         symbol,
                         kind.usd_m ? zv_core::CurrencyPair("BTC", "USDT") : zv_core::CurrencyPair("BTC", "USD"),
                         stop_id,
                         client_id,
                         zv_core::OrderType::market(),
                         std::stod(quantity),
                         [=](std::string_view status, std::string_view filled, std::string_view actual) {
                             return fmt::format(
                                 R"({{"e":"ALGO_UPDATE","T":1750515742297,"E":1750515742303,"o":{{"caid":"{}",)"
                                 R"("aid":{},"at":"CONDITIONAL","o":"{}","s":"{}","S":"{}","ps":"BOTH","f":"GTC",)"
                                 R"("q":"{}","X":"{}","ai":"{}","ap":"{}","aq":"{}","act":"0","tp":"{}","p":"{}",)"
                                 R"("V":"EXPIRE_MAKER","wt":"CONTRACT_PRICE","pm":"NONE","cp":false,"pP":false,)"
                                 R"("R":{},"tt":0,"gtd":0,"rm":""}}}})",
                                 client_id, stop_id, type, symbol, side, quantity, status, actual,
                                 filled == "0" ? "0" : trigger, filled, trigger, price, reduce_only);
                         },
                         [=](std::uint64_t id, std::string_view order_client_id, std::string_view status,
                             std::string_view filled) {
                             return fmt::format(
                                 R"({{"e":"ORDER_TRADE_UPDATE","E":1750515742400,"T":1750515742399,"o":{{"s":"{}",)"
                                 R"("c":"{}","S":"{}","o":"{}","f":"GTC","q":"{}","p":"{}","ap":"{}","sp":"0",)"
                                 R"("x":"TRADE","X":"{}","i":{},"l":"0","z":"{}","L":"0","T":1750515742399,"R":{},)"
                                 R"("ps":"BOTH"}}}})",
                                 symbol, order_client_id, side, limit ? "LIMIT" : "MARKET", quantity, price,
                                 filled == "0" ? "0" : trigger, status, id, filled, reduce_only);
                         }};
    // The stop's type as its own NEW reads.
    auto read = bws::futures_order_updates(market.stop("NEW", "0", ""), market.symbols(), market.exchange);
    if (read && *read && (*read)->size() == 1) market.stop_type = (*read)->front().order_type;
    return market;
}

// Every kind of stop (each market; stop-limit and stop-market; buy and sell; reduce-only or not;
// korvane's own ids, its order under the stop's client id, and a caller's), every order in which
// its TRIGGERED and FINISHED and its order's NEW, part fill and FILLED can come, with the time
// between them on each side of the first hold (1 s) and of the claim's bound (16 s); the stop's
// NEW seen, listed open at the start, or neither; the algo service absent, not listing the stop,
// or naming the order. Each time: every id that appeared ends once, the fill counts once in all,
// the stop ends last of its updates naming the order that carried its fill; beside it an order
// alike it that it did not place ends under its own id with its own fill, and korvane's own plain
// order alike it comes at once, never held.
TEST(BinanceTriggeredOrders, EveryKindOfStopEndsOnceWithItsFillWhateverItsEventsOrderAndGaps) {
    int runs = 0;
    for (const bool usd_m : {true, false})
        for (const bool limit : {true, false})
            for (const bool buy : {true, false})
                for (const bool reduce_only : {true, false})
                    for (const bool korvane_ids : {true, false}) {
                        const StopKind kind{usd_m, limit, buy, reduce_only, korvane_ids};
                        const FuturesMarket market = market_of(kind);
                        ASSERT_TRUE(market.stop_type.is_stop()) << kind.name();
                        const std::uint64_t engine = usd_m ? 5000001 : 7000001, other = engine + 1, own = engine + 2;
                        const std::string id = std::to_string(engine);
                        const std::string full = usd_m ? "0.01" : "50", half = usd_m ? "0.005" : "25";
                        const std::string engine_client_id = kind.order_client_id();
                        const std::vector<std::pair<std::string, std::string>> kinds{
                            {"TRIGGERED", market.stop("TRIGGERED", "0", id)},
                            {"FINISHED", market.stop("FINISHED", full, id)},
                            {"order NEW", market.order(engine, engine_client_id, "NEW", "0")},
                            {"order PARTIALLY_FILLED", market.order(engine, engine_client_id, "PARTIALLY_FILLED", half)},
                            {"order FILLED", market.order(engine, engine_client_id, "FILLED", full)},
                        };
                        std::vector<std::size_t> order{0, 1, 2, 3, 4};
                        do {
                            const auto at = [&](std::size_t k) { return std::find(order.begin(), order.end(), k); };
                            if (!(at(2) < at(3) && at(3) < at(4))) continue;
                            for (const std::string_view stop_known : {"NEW seen", "listed open", "never seen"}) {
                                for (const Service service : {Service::None, Service::DoesNotExist, Service::Names}) {
                                    for (const int gap : {5, 1500, 3000, 17000}) {
                                        std::string name = fmt::format("{}: the stop's {}, {}, {} ms apart:", kind.name(),
                                                                       stop_known, service_name(service), gap);
                                        std::vector<At> events;
                                        if (stop_known == "NEW seen") events.push_back({0, market.stop("NEW", "0", "")});
                                        if (stop_known == "listed open") events.push_back({0, "open"});
                                        events.push_back({1, market.order(other, "web-1", "NEW", "0")});
                                        const std::size_t own_at = events.size();
                                        events.push_back({2, market.order(own, korvane_client_id, "NEW", "0")});
                                        int ms = 10;
                                        for (const std::size_t k : order) {
                                            name += " " + kinds[k].first + ",";
                                            events.push_back({ms, kinds[k].second});
                                            ms += gap;
                                        }
                                        events.push_back({ms, market.order(other, "web-1", "FILLED", full)});
                                        SCOPED_TRACE(name);
                                        ++runs;
                                        const auto heard = listen(market, events, service, engine);
                                        expect_the_stop_ends_once_with_its_fill(market, heard, engine);
                                        const auto others = of_id(heard, std::to_string(other));
                                        ASSERT_EQ(others.size(), 2u) << "the other order comes whole, under its own id";
                                        EXPECT_DOUBLE_EQ(others.back().filled_size, market.quantity);
                                        const auto mine = std::find_if(heard.begin(), heard.end(), [&](const Heard& h) {
                                            return h.update.exchange_order_id == std::to_string(own);
                                        });
                                        ASSERT_NE(mine, heard.end());
                                        EXPECT_EQ(mine->event, own_at) << "korvane's own plain order comes as it is read";
                                        if (::testing::Test::HasFailure()) return;
                                    }
                                }
                            }
                        } while (std::next_permutation(order.begin(), order.end()));
                    }
    EXPECT_EQ(runs, 32 * 20 * 3 * 3 * 4);
}

// korvane's own stop, whose order carries the stop's client id, is held like any other: its
// order's NEW and FILLED before TRIGGERED come as the stop's, nothing under the order's own id;
// korvane's plain order beside it, alike the stop, comes at once.
TEST(BinanceTriggeredOrders, KorvanesOwnStopsOrderIsHeldItsPlainOrdersNever) {
    const FuturesMarket market = market_of({true, true, false, true, true});
    const std::string stop = market.stop_id;
    const std::vector<At> events{
        {0, market.stop("NEW", "0", "")},
        {10, market.order(5000001, korvane_stop_client_id, "NEW", "0")},
        {11, market.order(5000003, korvane_client_id, "NEW", "0")},
        {20, market.order(5000001, korvane_stop_client_id, "FILLED", "0.01")},
        {300, market.stop("TRIGGERED", "0", "5000001")},
        {310, market.stop("FINISHED", "0.01", "5000001")},
    };
    const auto heard = listen(market, events, Service::None, 5000001);
    std::vector<std::pair<std::string, Status>> seen;
    for (const Heard& h : heard) seen.emplace_back(h.update.exchange_order_id, h.update.status);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, Status>>{{stop, Status::Untriggered},
                                                                 {"5000003", Status::Created},
                                                                 {stop, Status::Triggered},
                                                                 {stop, Status::Created},
                                                                 {stop, Status::Filled}}));
    EXPECT_EQ(heard[1].event, 2u) << "the plain order as it is read";
    EXPECT_EQ(heard.back().update.filled_size, 0.01);
}

// A stop's end names the order that carried its fill, and only one that carried a fill: an order
// under its own id that ended unfilled (an IOC expired) ends the stop with no order named.
TEST(BinanceTriggeredOrders, AStopsEndNamesOnlyAnOrderThatCarriedItsFill) {
    const FuturesMarket market = market_of({true, false, false, true, false});
    for (const bool filled : {true, false}) {
        SCOPED_TRACE(filled ? "the order filled" : "the order expired unfilled");
        const std::vector<At> events{
            {0, market.order(5000001, "engine-1", "NEW", "0")},
            {3000, market.stop("TRIGGERED", "0", "5000001")},
            {3010, filled ? market.order(5000001, "engine-1", "FILLED", "0.01")
                          : market.order(5000001, "engine-1", "EXPIRED", "0")},
            {3020, market.stop("FINISHED", filled ? "0.01" : "0", "5000001")},
        };
        const auto heard = listen(market, events, Service::None, 5000001);
        const auto stop = of_id(heard, market.stop_id);
        ASSERT_FALSE(stop.empty());
        EXPECT_TRUE(ends(stop.back().status));
        EXPECT_EQ(stop.back().fill_order_id, filled ? "5000001" : "");
        EXPECT_EQ(stop.back().filled_size, 0.0);
        const auto order = of_id(heard, "5000001");
        ASSERT_FALSE(order.empty());
        EXPECT_EQ(order.back().status, filled ? Status::Filled : Status::Cancelled);
    }
}

// With the algo service to ask, an order held past its first hold while the list of the open stops
// is still awaited is held for that list, not looked up among the stops known (none): a stop of the
// list may own it. Once the list comes it is looked up; where the list holds no stop that could own
// it, it goes on at once as it is.
TEST(BinanceTriggeredOrders, AnOrderHeldWhileTheOpenStopsAreAwaitedWaitsForTheirList) {
    const FuturesMarket market = market_of({true, true, false, true, false});
    const auto symbols = market.symbols();
    const auto start = bws::TriggeredOrders::Clock::time_point{} + std::chrono::hours(1);
    for (const bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "the list holds the stop" : "the list is empty");
        bws::TriggeredOrders orders(market.exchange);
        orders.expect_open_list();
        auto read = orders.read(market.order(5000001, "engine-1", "NEW", "0"), symbols, start);
        ASSERT_TRUE(read.has_value());
        EXPECT_FALSE(read->has_value()) << "held";
        EXPECT_TRUE(orders.take_due_look_ups(start + std::chrono::milliseconds(1500)).empty())
            << "not looked up among the stops known while the list is awaited";
        EXPECT_FALSE(orders.release_due(start + std::chrono::milliseconds(1500)).has_value()) << "held for the list";
        std::vector<bws::TriggeredOrders::OpenAlgoOrder> open;
        if (listed) {
            auto stop = base::json::from_str<bws::OrderEvent<bws::AlgoUpdate>>(market.stop("NEW", "0", ""));
            ASSERT_TRUE(stop.has_value());
            open.push_back({stop->order, market.stop_type});
        }
        const auto came = start + std::chrono::milliseconds(2000);
        auto released = orders.open_list(open, came);
        if (!listed) {
            ASSERT_TRUE(released.has_value()) << "no stop can own it: on at once";
            EXPECT_EQ(released->front().exchange_order_id, "5000001");
            continue;
        }
        EXPECT_FALSE(released.has_value());
        const auto due = orders.take_due_look_ups(came);
        ASSERT_EQ(due.size(), 1u) << "looked up once the list came";
        EXPECT_EQ(due[0].algo_ids, std::vector<std::uint64_t>{std::stoull(market.stop_id)});
        auto settled = orders.settle(5000001, bws::TriggeredOrders::PlacedBy{std::stoull(market.stop_id),
                                                                             market.stop_client_id, market.stop_type});
        ASSERT_TRUE(settled.has_value());
        EXPECT_EQ(settled->front().exchange_order_id, market.stop_id);
    }
}

// ---- korvane's own stops, noted as they are placed ----------------------------------------------

/// The registry of placements with `market`'s stop noted as its placement noted it: answered with
/// its id, or (`answered` false) with its answer not come.
std::shared_ptr<zv_exchanges::binance::PlacedStops> placed_stop(const FuturesMarket& market, const StopKind& kind,
                                                                bool answered) {
    auto stops = std::make_shared<zv_exchanges::binance::PlacedStops>();
    zv_exchanges::binance::PlacedStop stop;
    stop.client_id = market.stop_client_id;
    stop.symbol = market.symbol_text;
    stop.side = kind.buy ? zv_core::OrderSide::Buy : zv_core::OrderSide::Sell;
    stop.position_side = "BOTH";
    stop.quantity = market.quantity;
    stop.order_type = kind.limit ? "STOP" : "STOP_MARKET";
    stop.reduce_only = kind.reduce_only;
    stop.trigger_price = kind.buy ? "31000" : "29000";
    stops->placing(market.exchange, "the account", stop);
    if (answered) stops->placed(market.exchange, "the account", stop.client_id, std::stoull(market.stop_id));
    return stops;
}

/// What every id that appeared shows when the stop's fill is reported once, under its own id: each
/// ends once, last of its updates, its fill counted once in all, and none ends Filled with nothing
/// filled.
void expect_every_id_ends_once_with_its_fill(const FuturesMarket& market, const std::vector<Heard>& heard) {
    std::map<std::string, std::vector<const zv_core::UnifiedOrderUpdate*>> by_id;
    for (const Heard& h : heard) by_id[h.update.exchange_order_id].push_back(&h.update);
    double filled = 0.0;
    for (const auto& [id, updates] : by_id) {
        EXPECT_EQ(std::count_if(updates.begin(), updates.end(), [](const auto* u) { return ends(u->status); }), 1)
            << id << " ends once";
        EXPECT_TRUE(ends(updates.back()->status)) << id << " ends, last of its updates";
        if (updates.back()->status == Status::Filled)
            EXPECT_GT(updates.back()->filled_size, 0.0) << id << " ends Filled with nothing filled";
        filled += fills_by_id(heard)[id];
    }
    EXPECT_DOUBLE_EQ(filled, market.quantity) << "the fill, once in all";
    EXPECT_EQ(by_id.count(market.stop_id), 1u) << "the stop's id carries it";
}

// The stop of a korvane-made client id, its order under that same id (as Binance gives a stop's
// order its client id), the stop's NEW never seen: its order's NEW, part fill and FILLED 100 ms
// apart, then TRIGGERED and FINISHED, a reconnect after the first event whose list comes 3 s later.
// Noted at its placement, the stop claims its order as a caller's identical stop does: everything
// arrives under the stop's id, the fill once; korvane's plain order beside it comes at once.
TEST(BinanceTriggeredOrders, KorvanesStopNotedAtItsPlacementClaimsItsOrderWhateverItsNew) {
    for (const bool korvane_ids : {true, false}) {
        const StopKind kind{true, false, false, true, korvane_ids};
        const FuturesMarket market = market_of(kind, "0.02");
        SCOPED_TRACE(kind.name());
        const std::string stop_client_id = market.stop_client_id;
        const std::vector<At> events{
            {0, market.order(5000001, stop_client_id, "NEW", "0")},
            {1, "reconnect"},
            {50, market.order(5000003, korvane_client_id, "NEW", "0")},
            {100, market.order(5000001, stop_client_id, "PARTIALLY_FILLED", "0.01")},
            {200, market.order(5000001, stop_client_id, "FILLED", "0.02")},
            {300, market.stop("TRIGGERED", "0", "5000001")},
            {310, market.stop("FINISHED", "0.02", "5000001")},
            {3001, "listed"},
        };
        const auto heard = listen(market, events, Service::Names, 5000001, {}, placed_stop(market, kind, true));
        std::vector<std::string> seen;
        for (const Heard& h : heard)
            seen.push_back(fmt::format("{} {} {}", h.update.exchange_order_id, zv_core::enum_name(h.update.status),
                                       h.update.filled_size));
        EXPECT_EQ(seen, (std::vector<std::string>{"5000003 Created 0", "2148719 Triggered 0", "2148719 Created 0",
                                                  "2148719 PartiallyFilled 0.01", "2148719 Filled 0.02"}));
        EXPECT_EQ(heard.front().event, 2u) << "korvane's plain order as it is read";
        expect_the_stop_ends_once_with_its_fill(market, heard, 5000001);
    }
}

// The sweep of the mend: every kind of stop (USD-M and COIN-M, stop-limit and stop-market, buy and
// sell) under a korvane-made client id and under a caller's, its order under that same id; every
// order in which its TRIGGERED and FINISHED and its order's NEW, part fill and FILLED can come, the
// gaps between them from none to past the claim's bound (16 s); the stop's NEW seen or never; a
// reconnect after the first event whose list comes 0.1 s, 3 s or 20 s later, or none; no algo
// service, one not listing the stop, or one naming the order; the placement's answer come or not.
// Always, however late the TRIGGERED and whether or not the stop is known by its id yet: every id
// that appeared ends once, last of its updates, the fill once in all, the stop's id alone carries
// it all, and no id ends Filled with nothing filled.
TEST(BinanceTriggeredOrders, EveryStopPlacedFromThisProcessEndsOnceWithItsFillUnderItsOwnId) {
    int runs = 0;
    const bws::TriggeredOrderLimits limits{};
    for (const bool usd_m : {true, false})
        for (const bool limit : {true, false})
            for (const bool buy : {true, false})
                for (const bool korvane_ids : {true, false}) {
                    const StopKind kind{usd_m, limit, buy, true, korvane_ids};
                    const FuturesMarket market = market_of(kind);
                    const std::uint64_t engine = usd_m ? 5000001 : 7000001;
                    const std::string id = std::to_string(engine);
                    const std::string full = usd_m ? "0.01" : "50", half = usd_m ? "0.005" : "25";
                    const std::string client = market.stop_client_id;
                    const std::vector<std::pair<std::string, std::string>> kinds{
                        {"TRIGGERED", market.stop("TRIGGERED", "0", id)},
                        {"FINISHED", market.stop("FINISHED", full, id)},
                        {"order NEW", market.order(engine, client, "NEW", "0")},
                        {"order PARTIALLY_FILLED", market.order(engine, client, "PARTIALLY_FILLED", half)},
                        {"order FILLED", market.order(engine, client, "FILLED", full)},
                    };
                    std::vector<std::size_t> order{0, 1, 2, 3, 4};
                    do {
                        const auto at = [&](std::size_t k) { return std::find(order.begin(), order.end(), k); };
                        if (!(at(2) < at(3) && at(3) < at(4))) continue;
                        for (const int gap : {0, 400, 1500, 6000, 17000})
                            for (const bool new_seen : {true, false})
                                for (const int list_after : {-1, 100, 3000, 20000})
                                    for (const Service service :
                                         {Service::None, Service::DoesNotExist, Service::Names})
                                        for (const bool answered : {true, false}) {
                                            std::string name = fmt::format(
                                                "{}: {} ms apart, the stop's NEW {}, {}, {}, the placement {}:",
                                                kind.name(), gap, new_seen ? "seen" : "never seen",
                                                list_after < 0
                                                    ? std::string("no reconnect")
                                                    : fmt::format("a reconnect listed {} ms later", list_after),
                                                service_name(service), answered ? "answered" : "unanswered");
                                            std::vector<At> events;
                                            if (new_seen) events.push_back({0, market.stop("NEW", "0", "")});
                                            int ms = 10;
                                            for (const std::size_t k : order) {
                                                name += " " + kinds[k].first + ",";
                                                events.push_back({ms, kinds[k].second});
                                                if (list_after >= 0 && events.size() == (new_seen ? 2u : 1u)) {
                                                    events.push_back({ms, "reconnect"});
                                                    events.push_back({ms + list_after, "listed"});
                                                }
                                                ms += gap;
                                            }
                                            std::stable_sort(events.begin(), events.end(),
                                                             [](const At& a, const At& b) { return a.ms < b.ms; });
                                            SCOPED_TRACE(name);
                                            ++runs;
                                            const auto heard = listen(market, events, service, engine, limits,
                                                                      placed_stop(market, kind, answered));
                                            expect_the_stop_ends_once_with_its_fill(market, heard, engine);
                                            expect_every_id_ends_once_with_its_fill(market, heard);
                                            if (::testing::Test::HasFailure()) return;
                                        }
                    } while (std::next_permutation(order.begin(), order.end()));
                }
    EXPECT_EQ(runs, 16 * 20 * 5 * 2 * 4 * 3 * 2);
}

// A stop placed from this process, under a caller's client id or a korvane-made one, whose order
// comes whole (NEW, part fill, FILLED) before the stop's TRIGGERED and FINISHED, the gap between
// them from none to half an hour, past the claim's bound (16 s) and many times over it; the stop's
// NEW seen or never, the placement's answer come or not, no algo service, one not listing the stop
// yet, or one naming the order. However late the trigger, the order is the stop's: the stop ends
// once, Filled with all of its quantity, and nothing goes under the order's own id.
TEST(BinanceTriggeredOrders, AStopPlacedFromThisProcessEndsWithItsFillHoweverLateItsTrigger) {
    int runs = 0;
    for (const bool usd_m : {true, false})
        for (const bool korvane_ids : {false, true})
            for (const int gap_ms : {0, 100, 1000, 16000, 17000, 60000, 5 * 60000, 30 * 60000})
                for (const bool new_seen : {true, false})
                    for (const bool answered : {true, false})
                        for (const Service service : {Service::None, Service::DoesNotExist, Service::Names}) {
                            const StopKind kind{usd_m, false, false, true, korvane_ids};
                            const FuturesMarket market = market_of(kind);
                            SCOPED_TRACE(fmt::format("{}: TRIGGERED {} ms after its order's FILLED, the stop's NEW {}, "
                                                     "the placement {}, {}",
                                                     kind.name(), gap_ms, new_seen ? "seen" : "never seen",
                                                     answered ? "answered" : "unanswered", service_name(service)));
                            const std::uint64_t engine = usd_m ? 5000001 : 7000001;
                            const std::string id = std::to_string(engine);
                            const std::string full = usd_m ? "0.01" : "50", half = usd_m ? "0.005" : "25";
                            const std::string client = market.stop_client_id;
                            std::vector<At> events;
                            if (new_seen) events.push_back({0, market.stop("NEW", "0", "")});
                            events.push_back({10, market.order(engine, client, "NEW", "0")});
                            events.push_back({20, market.order(engine, client, "PARTIALLY_FILLED", half)});
                            events.push_back({30, market.order(engine, client, "FILLED", full)});
                            events.push_back({30 + gap_ms, market.stop("TRIGGERED", "0", id)});
                            events.push_back({40 + gap_ms, market.stop("FINISHED", full, id)});
                            ++runs;
                            const auto heard =
                                listen(market, events, service, engine, {}, placed_stop(market, kind, answered));
                            EXPECT_TRUE(of_id(heard, id).empty()) << "nothing under the order's own id";
                            const auto stop = of_id(heard, market.stop_id);
                            ASSERT_FALSE(stop.empty());
                            EXPECT_EQ(stop.back().status, Status::Filled);
                            EXPECT_DOUBLE_EQ(stop.back().filled_size, market.quantity) << "its end names its fill";
                            EXPECT_EQ(stop.back().fill_order_id, "");
                            expect_every_id_ends_once_with_its_fill(market, heard);
                            if (::testing::Test::HasFailure()) return;
                        }
    EXPECT_EQ(runs, 2 * 2 * 8 * 2 * 2 * 3);
}

// The hold of an order for its stop placed from this process, past the claim's bound, within the
// bounds on what is held: its order filled in 100 parts with 4 events held at most, or with one
// other order held at most while three other orders come and go, the TRIGGERED a minute later; or
// the stop cancelled a minute later, never triggered (the order under its client id was another's).
// Each id that appears ends once with its own
// fill: the stop's with all of it, never split; an order its stop did not place, as it is.
TEST(BinanceTriggeredOrders, AnOrderHeldForAStopPlacedFromThisProcessStaysWholeWithinTheHoldsBounds) {
    struct Row {
        std::string name;
        int parts;           // of the order's fill before FILLED
        int others;          // orders of no stop, held beside it
        bool cancelled;      // the stop cancelled instead of triggered
        bws::TriggeredOrderLimits limits;
    };
    const Row rows[] = {
        {"100 part fills, 4 events held at most", 100, 0, false, {.held_events = 4}},
        {"3 other orders, 1 held at most", 1, 3, false, {.held_orders = 1}},
        {"3 other orders, none held", 1, 3, false, {.held_orders = 0}},
        {"the stop cancelled, never triggered", 1, 0, true, {}},
        // Past any bound of held events, the first and the latest are kept: the order still ends.
        {"100 part fills, 2 events held at most", 100, 0, false, {.held_events = 2}},
        {"100 part fills, 1 event held at most", 100, 0, false, {.held_events = 1}},
        {"100 part fills, no event held beyond the first", 100, 0, false, {.held_events = 0}},
        {"the stop cancelled, 99 part fills, 1 event held at most", 99, 0, true, {.held_events = 1}},
        {"the stop cancelled, 99 part fills, 4 events held at most", 99, 0, true, {.held_events = 4}},
    };
    for (const bool usd_m : {true, false})
        for (const bool korvane_ids : {false, true})
            for (const Row& row : rows) {
                const StopKind kind{usd_m, false, false, true, korvane_ids};
                const FuturesMarket market = market_of(kind, usd_m ? "0.02" : "200");
                SCOPED_TRACE(kind.name() + ": " + row.name);
                const std::uint64_t engine = usd_m ? 5000001 : 7000001;
                const std::string id = std::to_string(engine);
                const auto part = [&](int k) {
                    return usd_m ? fmt::format("{:.4f}", 0.0002 * k) : std::to_string(k);
                };
                const std::string full = usd_m ? "0.02" : "200";
                const std::string client = market.stop_client_id;
                std::vector<At> events;
                events.push_back({10, market.order(engine, client, "NEW", "0")});
                for (int k = 1; k <= row.parts; ++k)
                    events.push_back({10 + k, market.order(engine, client, "PARTIALLY_FILLED", part(k))});
                for (int k = 1; k <= row.others; ++k)
                    events.push_back({200 + k, market.order(engine + 10 + k, fmt::format("web-{}", k), "NEW", "0")});
                events.push_back({300, market.order(engine, client, "FILLED", full)});
                for (int k = 1; k <= row.others; ++k)
                    events.push_back({400 + k, market.order(engine + 10 + k, fmt::format("web-{}", k), "FILLED", full)});
                if (row.cancelled) {
                    events.push_back({60000, market.stop("CANCELED", "0", "")});
                } else {
                    events.push_back({60000, market.stop("TRIGGERED", "0", id)});
                    events.push_back({60010, market.stop("FINISHED", full, id)});
                }
                for (const Service service : {Service::None, Service::DoesNotExist}) {
                    SCOPED_TRACE(service_name(service));
                    auto placed = placed_stop(market, kind, true);
                    const auto heard = listen(market, events, service, engine, row.limits, placed);
                    std::map<std::string, std::vector<zv_core::UnifiedOrderUpdate>> by_id;
                    for (const Heard& h : heard) by_id[h.update.exchange_order_id].push_back(h.update);
                    for (const auto& [order, updates] : by_id) {
                        EXPECT_EQ(std::count_if(updates.begin(), updates.end(), [](const auto& u) { return ends(u.status); }), 1)
                            << order << " ends once";
                        EXPECT_TRUE(ends(updates.back().status)) << order << " ends, last of its updates";
                    }
                    for (int k = 1; k <= row.others; ++k) {
                        const auto other = by_id[std::to_string(engine + 10 + k)];
                        ASSERT_EQ(other.size(), 2u) << "an order of no stop comes whole, as it is";
                        EXPECT_DOUBLE_EQ(other.back().filled_size, market.quantity);
                    }
                    if (row.cancelled) {
                        const auto order = by_id[id];
                        const std::size_t events = 2 + static_cast<std::size_t>(row.parts);
                        if (events <= row.limits.held_events)
                            ASSERT_EQ(order.size(), events)
                                << "its stop ended untriggered: the order is no stop's, and comes as it is";
                        ASSERT_GE(order.size(), 2u) << "its first event and its end";
                        EXPECT_LE(order.size(), std::max<std::size_t>(row.limits.held_events, 2));
                        EXPECT_EQ(order.front().status, Status::Created);
                        EXPECT_EQ(order.back().status, Status::Filled) << "the order ends as it ended";
                        EXPECT_DOUBLE_EQ(order.back().filled_size, market.quantity);
                        for (std::size_t k = 1; k < order.size(); ++k)
                            EXPECT_GE(order[k].filled_size, order[k - 1].filled_size) << "in the order they came";
                        EXPECT_EQ(by_id[market.stop_id].back().status, Status::Cancelled);
                        if (::testing::Test::HasFailure()) return;
                        continue;
                    }
                    EXPECT_FALSE(by_id.contains(id)) << "nothing under the order's own id";
                    const auto& stop = by_id[market.stop_id];
                    ASSERT_GE(stop.size(), 3u);
                    EXPECT_LE(stop.size(), 1 + std::max<std::size_t>(row.limits.held_events, 1 + row.parts + 1));
                    EXPECT_EQ(stop[0].status, Status::Triggered);
                    EXPECT_EQ(stop[1].status, Status::Created) << "the order's first event is kept";
                    EXPECT_EQ(stop.back().status, Status::Filled);
                    EXPECT_DOUBLE_EQ(stop.back().filled_size, market.quantity) << "the stop ends with all its fill";
                    for (std::size_t k = 2; k < stop.size(); ++k)
                        EXPECT_GE(stop[k].filled_size, stop[k - 1].filled_size) << "in the order they came";
                    if (::testing::Test::HasFailure()) return;
                }
            }
}

/// `event` (an ALGO_UPDATE of `market`'s stop) as the event of another stop: `client_id`, `algo_id`.
std::string as_another_stop(const FuturesMarket& market, std::string event, std::string_view client_id,
                            std::uint64_t algo_id) {
    const auto swap = [&](const std::string& from, const std::string& to) {
        const auto at = event.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) event.replace(at, from.size(), to);
    };
    swap(fmt::format(R"("caid":"{}")", market.stop_client_id), fmt::format(R"("caid":"{}")", client_id));
    swap(fmt::format(R"("aid":{})", market.stop_id), fmt::format(R"("aid":{})", algo_id));
    return event;
}

// A stop placed under a korvane-made id waits while many more stops are placed and end beside it
// (a strategy moving a take-profit, a stop placed and cancelled again and again), from none to
// past the bound of placements kept; then its order comes before its TRIGGERED. The stops that
// ended take no room from it: it still claims its order, every id ends once, the fill once, none
// Filled with nothing filled.
TEST(BinanceTriggeredOrders, AWaitingStopKeepsItsClaimHoweverManyStopsWerePlacedAndEndedSince) {
    constexpr std::size_t kept = 8;
    for (const bool usd_m : {true, false})
        for (const std::size_t others : {std::size_t{0}, kept - 1, kept, 3 * kept}) {
            const StopKind kind{usd_m, false, false, true, true};
            const FuturesMarket market = market_of(kind);
            SCOPED_TRACE(fmt::format("{}, {} stops placed and ended since", kind.name(), others));
            const std::uint64_t engine = usd_m ? 5000001 : 7000001;
            const std::string id = std::to_string(engine);
            const std::string full = usd_m ? "0.01" : "50", half = usd_m ? "0.005" : "25";
            auto stops = std::make_shared<zv_exchanges::binance::PlacedStops>(kept);
            zv_exchanges::binance::PlacedStop protective;
            protective.client_id = market.stop_client_id;
            protective.symbol = market.symbol_text;
            protective.side = zv_core::OrderSide::Sell;
            protective.quantity = market.quantity;
            protective.order_type = "STOP_MARKET";
            protective.reduce_only = true;
            protective.trigger_price = "29000";
            stops->placing(market.exchange, "the account", protective);
            stops->placed(market.exchange, "the account", protective.client_id, std::stoull(market.stop_id));

            bws::TriggeredOrders orders(market.exchange);
            orders.follow_placements(stops, "the account");
            const auto symbols = market.symbols();
            const auto start = bws::TriggeredOrders::Clock::time_point{} + std::chrono::hours(1);
            std::vector<Heard> heard;
            const auto take = [&](auto got) {
                if (got)
                    for (auto& update : *got) heard.push_back({std::move(update), 0});
            };
            const auto read = [&](const std::string& event, int ms) {
                auto got = orders.read(event, symbols, start + std::chrono::milliseconds(ms));
                ASSERT_TRUE(got.has_value()) << got.error().to_string();
                take(std::move(*got));
            };
            std::set<std::string> others_ids;
            for (std::size_t k = 0; k < others; ++k) {
                const std::string client_id = fmt::format("{:08x}1767470000000abcdefg", k + 1);
                ASSERT_TRUE(zv_core::is_generated_client_order_id(client_id));
                const std::uint64_t algo_id = 9000000 + k;
                others_ids.insert(std::to_string(algo_id));
                zv_exchanges::binance::PlacedStop other = protective;
                other.client_id = client_id;
                stops->placing(market.exchange, "the account", other);
                stops->placed(market.exchange, "the account", client_id, algo_id);
                read(as_another_stop(market, market.stop("NEW", "0", ""), client_id, algo_id), 0);
                read(as_another_stop(market, market.stop("CANCELED", "0", ""), client_id, algo_id), 0);
            }
            read(market.order(engine, market.stop_client_id, "NEW", "0"), 100);
            read(market.order(engine, market.stop_client_id, "PARTIALLY_FILLED", half), 200);
            read(market.order(engine, market.stop_client_id, "FILLED", full), 300);
            take(orders.release_due(start + std::chrono::seconds(2)));
            read(market.stop("TRIGGERED", "0", id), 2500);
            read(market.stop("FINISHED", full, id), 2600);
            take(orders.release_due(start + std::chrono::minutes(1)));
            take(orders.release_all());
            std::vector<Heard> of_this_stop;
            for (Heard& h : heard)
                if (!others_ids.contains(h.update.exchange_order_id)) of_this_stop.push_back(std::move(h));
            expect_every_id_ends_once_with_its_fill(market, of_this_stop);
            if (::testing::Test::HasFailure()) return;
        }
}

// A caller's stop cancelled, then placed again under the same client id, its trigger met at once:
// the new stop's order comes before the placement's answer, TRIGGERED 1.5 s to 15 s after it, the
// algo service absent or not listing it yet. The earlier stop's end is no end of the new one: the
// order is held for the new stop as it is for a stop placed under a fresh id, and the stop's id
// alone carries it, once.
TEST(BinanceTriggeredOrders, AStopPlacedAgainUnderAnEndedStopsClientIdClaimsItsOrder) {
    for (const bool usd_m : {true, false})
        for (const bool reused : {false, true})
            for (const int triggered_after : {0, 1500, 6000, 15000})
                for (const Service service : {Service::None, Service::DoesNotExist}) {
                    const StopKind kind{usd_m, false, false, true, false};
                    const FuturesMarket market = market_of(kind);
                    SCOPED_TRACE(fmt::format("{}, {}, TRIGGERED {} ms after its order's NEW, {}", kind.name(),
                                             reused ? "its client id an ended stop's" : "a fresh client id",
                                             triggered_after, service_name(service)));
                    const std::uint64_t engine = usd_m ? 5000001 : 7000001;
                    const std::string id = std::to_string(engine);
                    const std::string full = usd_m ? "0.01" : "50", half = usd_m ? "0.005" : "25";
                    const std::uint64_t earlier = 1000001;
                    auto stops = placed_stop(market, kind, false);
                    std::vector<At> events;
                    if (reused) {
                        auto note = stops->find(market.exchange, "the account", market.stop_client_id);
                        ASSERT_TRUE(note.has_value());
                        stops->placing(market.exchange, "the account", *note);
                        stops->placed(market.exchange, "the account", market.stop_client_id, earlier);
                        events.push_back(
                            {0, as_another_stop(market, market.stop("NEW", "0", ""), market.stop_client_id, earlier)});
                        events.push_back({0, as_another_stop(market, market.stop("CANCELED", "0", ""),
                                                             market.stop_client_id, earlier)});
                        stops->placing(market.exchange, "the account", *note);  // its answer still to come
                    }
                    events.push_back({10, market.order(engine, market.stop_client_id, "NEW", "0")});
                    events.push_back({20, market.order(engine, market.stop_client_id, "PARTIALLY_FILLED", half)});
                    events.push_back({30, market.order(engine, market.stop_client_id, "FILLED", full)});
                    events.push_back({10 + triggered_after, market.stop("TRIGGERED", "0", id)});
                    events.push_back({20 + triggered_after, market.stop("FINISHED", full, id)});
                    std::stable_sort(events.begin(), events.end(),
                                     [](const At& a, const At& b) { return a.ms < b.ms; });
                    auto heard = listen(market, events, service, engine, {}, stops);
                    std::erase_if(heard,
                                  [&](const Heard& h) { return h.update.exchange_order_id == std::to_string(earlier); });
                    expect_every_id_ends_once_with_its_fill(market, heard);
                    if (::testing::Test::HasFailure()) return;
                }
}

}  // namespace

namespace {

// A caller's stop placed from this process under its client id, and a plain order the caller
// placed under that same client id, alike the order the stop places (its symbol, side and
// quantity): the plain order comes first and is held as the stop's may be; then the stop
// triggers, its own order coming before the TRIGGERED that names it, the gap from none to past
// the claim's bound (16 s) and many times over it; the algo service absent or not listing the stop
// yet; the plain order's fill before the stop's order came, or after. Each order is its own: the
// stop ends once with all its fill under its own id, nothing under its order's id; the plain order
// comes whole, as it is, with its own fill.
TEST(BinanceTriggeredOrders, APlainOrderUnderAWaitingStopsClientIdNeverTakesTheStopsPlaceOrFill) {
    int runs = 0;
    for (const bool usd_m : {true, false})
        for (const int gap_ms : {0, 5000, 17000, 60000, 10 * 60000})
            for (const bool plain_filled_first : {true, false})
                for (const Service service : {Service::None, Service::DoesNotExist}) {
                    const StopKind kind{usd_m, false, false, true, false};
                    const FuturesMarket market = market_of(kind);
                    SCOPED_TRACE(fmt::format("{}: TRIGGERED {} ms after its order's first event, the plain order "
                                             "filled {}, {}",
                                             kind.name(), gap_ms, plain_filled_first ? "first" : "after it",
                                             service_name(service)));
                    const std::uint64_t engine = usd_m ? 5000001 : 7000001, plain = engine + 100;
                    const std::string id = std::to_string(engine), plain_id = std::to_string(plain);
                    const std::string full = usd_m ? "0.01" : "50", half = usd_m ? "0.005" : "25";
                    const std::string client = market.stop_client_id;
                    std::vector<At> events;
                    events.push_back({10, market.order(plain, client, "NEW", "0")});
                    if (plain_filled_first) events.push_back({20, market.order(plain, client, "FILLED", full)});
                    events.push_back({3000, market.order(engine, client, "NEW", "0")});
                    events.push_back({3010, market.order(engine, client, "PARTIALLY_FILLED", half)});
                    events.push_back({3020, market.order(engine, client, "FILLED", full)});
                    if (!plain_filled_first) events.push_back({3030, market.order(plain, client, "FILLED", full)});
                    events.push_back({3040 + gap_ms, market.stop("TRIGGERED", "0", id)});
                    events.push_back({3050 + gap_ms, market.stop("FINISHED", full, id)});
                    ++runs;
                    const auto heard = listen(market, events, service, engine, {}, placed_stop(market, kind, true));
                    EXPECT_TRUE(of_id(heard, id).empty()) << "nothing under the stop's order's own id";
                    const auto stop = of_id(heard, market.stop_id);
                    ASSERT_FALSE(stop.empty());
                    EXPECT_EQ(std::count_if(stop.begin(), stop.end(), [](const auto& u) { return ends(u.status); }), 1);
                    EXPECT_EQ(stop.back().status, Status::Filled);
                    EXPECT_DOUBLE_EQ(stop.back().filled_size, market.quantity) << "the stop ends with its fill";
                    const auto other = of_id(heard, plain_id);
                    ASSERT_EQ(other.size(), 2u) << "the plain order comes whole, as it is";
                    EXPECT_EQ(other.front().status, Status::Created);
                    EXPECT_EQ(other.back().status, Status::Filled);
                    EXPECT_DOUBLE_EQ(other.back().filled_size, market.quantity);
                    if (::testing::Test::HasFailure()) return;
                }
    EXPECT_EQ(runs, 2 * 5 * 2 * 2);
}

}  // namespace
