// A triggered conditional order read from the futures user-data streams (USD-M and COIN-M) as one
// order, trigger to fill, whichever of its two events' streams comes first.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "exchanges/binance/ws/order_updates.hpp"
#include "support/binance_mock.hpp"

namespace {

namespace bws = zv_exchanges::binance::ws;
using korvane_test::binance_algo_update_event;
using korvane_test::binance_inverse_algo_update_event;
using korvane_test::binance_inverse_order_trade_update_event;
using korvane_test::binance_order_trade_update_event;
using Status = zv_core::OrderStatus;

/// The ORDER_TRADE_UPDATE of the matching-engine order `order_id` that the take-profit of
/// binance_algo_update_event placed once triggered: a limit sell of 0.01 at 75000.
std::string engine_event(std::string_view status, std::string_view filled, unsigned long long order_id = 5000001) {
    return fmt::format(
        R"({{"e":"ORDER_TRADE_UPDATE","E":1750515742400,"T":1750515742399,"o":{{"s":"BTCUSDT","c":"engine-1",)"
        R"("S":"SELL","o":"LIMIT","f":"GTC","q":"0.01","p":"75000","ap":"75000","sp":"0","x":"TRADE","X":"{0}",)"
        R"("i":{2},"l":"0.01","z":"{1}","L":"75000","T":1750515742399,"R":true,"ps":"BOTH"}}}})",
        status, filled, order_id);
}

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
    for (const std::string& event : events) {
        auto read = triggered.read(event, symbols);
        EXPECT_TRUE(read.has_value()) << read.error().to_string();
        if (!read || !*read) continue;
        for (const auto& update : **read) {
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
    // engine order as the stop's, or naming it nowhere.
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
    double filled = 0.0;  // what the Filled updates report, summed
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
            if (update.status == Status::Filled) {
                run.filled += update.filled_size;
                run.filled_by_id[update.exchange_order_id] += update.filled_size;
            }
            if (update.exchange_order_id == "2148719") run.last_of_stop = update;
        }
    }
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
        {"no TRIGGERED within the wait: delivered as it is, nothing lost",
         {{0, binance_algo_update_event("NEW")},
          {10, engine_event("FILLED", "0.01")},
          {500, ""},
          {1009, ""},
          {1010, ""}},
         {{0, algo, Status::Untriggered}, {4, engine, Status::Filled}}},
        {"an order unlike every waiting algo order (another side and size) is never held",
         {{0, binance_algo_update_event("NEW")}, {1, binance_order_trade_update_event("PARTIALLY_FILLED", "0.001")}},
         {{0, algo, Status::Untriggered}, {1, "8886774", Status::PartiallyFilled}}},
        {"without a waiting algo order nothing is held",
         {{0, engine_event("NEW", "0")}},
         {{0, engine, Status::Created}}},
        {"the algo order cancelled: what was held for it goes on at once, as it is",
         {{0, binance_algo_update_event("NEW")}, {1, engine_event("NEW", "0")}, {2, binance_algo_update_event("CANCELED")}},
         {{0, algo, Status::Untriggered}, {2, algo, Status::Cancelled}, {2, engine, Status::Created}}},
        {"TRIGGERED names another order: the held one goes on at once, as it is",
         {{0, binance_algo_update_event("NEW")},
          {1, engine_event("NEW", "0")},
          {2, binance_algo_update_event("TRIGGERED", "BTCUSDT", "0", "5000002")}},
         {{0, algo, Status::Untriggered}, {2, algo, Status::Triggered}, {2, engine, Status::Created}}},
        {"an order the stream already delivered is not held",
         {{0, engine_event("NEW", "0")}, {1, binance_algo_update_event("NEW")}, {2, engine_event("FILLED", "0.01")}},
         {{0, engine, Status::Created}, {1, algo, Status::Untriggered}, {2, engine, Status::Filled}}},
        {"one order held at most: the next one sends the first on as it is",
         {{0, binance_algo_update_event("NEW")},
          {1, engine_event("NEW", "0")},
          {2, engine_event("NEW", "0", 5000002)},
          {3, binance_algo_update_event("TRIGGERED", "BTCUSDT", "0", "5000002")}},
         {{0, algo, Status::Untriggered}, {2, engine, Status::Created}, {3, algo, Status::Triggered}, {3, algo, Status::Created}},
         {.held_orders = 1}},
        {"two events of an order held at most: a third sends the oldest on as it is, the others wait",
         {{0, binance_algo_update_event("NEW")},
          {1, engine_event("NEW", "0")},
          {2, engine_event("PARTIALLY_FILLED", "0.004")},
          {3, engine_event("FILLED", "0.01")},
          {4, "end"}},
         {{0, algo, Status::Untriggered}, {3, engine, Status::Created}, {4, engine, Status::PartiallyFilled},
          {4, engine, Status::Filled}},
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

    // The wait of a held event ends `hold_for` after it came.
    TriggeredOrders triggered(zv_core::Exchange::BinanceLinear, {.hold_for = std::chrono::milliseconds(250)});
    ASSERT_TRUE(triggered.read(binance_algo_update_event("NEW"), symbols, start).has_value());
    ASSERT_TRUE(triggered.read(engine_event("NEW", "0"), symbols, start + std::chrono::milliseconds(5)).has_value());
    EXPECT_EQ(triggered.next_release(), start + std::chrono::milliseconds(255));
    EXPECT_FALSE(triggered.release_due(start + std::chrono::milliseconds(254)).has_value());
    EXPECT_TRUE(triggered.release_due(start + std::chrono::milliseconds(255)).has_value());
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
        {"the hold over, looked up, no algo order names it: delivered as it is",
         {{0, binance_algo_update_event("NEW")}, {10, engine_event("NEW", "0")}, {20, engine_event("FILLED", "0.01")},
          {1015, "look up"}, {1016, "not found"}, {1100, triggered}, {1200, finished}},
         {{0, algo, Status::Untriggered}, {4, engine, Status::Created}, {4, engine, Status::Filled},
          {5, algo, Status::Triggered}}},
        {"without the algo service to ask: the hold over before TRIGGERED",
         {{0, binance_algo_update_event("NEW")}, {10, engine_event("NEW", "0")}, {20, engine_event("FILLED", "0.01")},
          {1015, ""}, {1100, triggered}, {1200, finished}},
         {{0, algo, Status::Untriggered}, {3, engine, Status::Created}, {3, engine, Status::Filled},
          {4, algo, Status::Triggered}}},
        {"without the algo service to ask: the stop's NEW never seen",
         {{0, engine_event("NEW", "0")}, {1, engine_event("FILLED", "0.01")}, {2, triggered}, {3, finished}},
         {{0, engine, Status::Created}, {1, engine, Status::Filled}, {2, algo, Status::Triggered}}},
        {"a bound of the hold reached: the oldest event goes on, the fill waits for the trigger",
         {{0, binance_algo_update_event("NEW")}, {1, engine_event("NEW", "0")}, {2, engine_event("FILLED", "0.01")},
          {3, triggered}, {4, finished}},
         {{0, algo, Status::Untriggered}, {2, engine, Status::Created}, {3, algo, Status::Triggered},
          {3, algo, Status::Filled}},
         {.held_events = 1}},
        {"the listener ends while the order's NEW is held: delivered, and its FILLED after the stop's end is not a "
         "second order",
         {{0, binance_algo_update_event("NEW")}, {1, engine_event("NEW", "0")}, {2, "end"}, {3, triggered},
          {4, finished}, {5, engine_event("FILLED", "0.01")}},
         {{0, algo, Status::Untriggered}, {2, engine, Status::Created}, {3, algo, Status::Triggered},
          {4, algo, Status::Filled}}},
        {"the order delivered under its own id, then linked: its FILLED reads as the stop's, FINISHED adds nothing",
         {{0, engine_event("NEW", "0")}, {1, triggered}, {2, engine_event("FILLED", "0.01")}, {3, finished}},
         {{0, engine, Status::Created}, {1, algo, Status::Triggered}, {2, algo, Status::Filled}}},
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
        if (filled_before_the_link) {
            EXPECT_EQ(run.last_of_stop->status, Status::Triggered) << "the stop's end was its order's";
            EXPECT_EQ(of_stop == run.filled_by_id.end() ? 0.0 : of_stop->second, 0.0) << "no second fill";
        } else {
            EXPECT_EQ(run.last_of_stop->status, Status::Filled) << "the stop ends filled, under its own id";
            EXPECT_EQ(run.last_of_stop->filled_size, 0.01) << "with the fill it reports";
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
        EXPECT_EQ(!read->has_value(), row.held) << "delivered at once unless held";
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
    auto later = orders.read(engine_event("NEW", "0", 5000002), symbols);
    ASSERT_TRUE(later.has_value());
    ASSERT_TRUE(later->has_value()) << "delivered at once: the triggered stop waits no more";
    EXPECT_EQ((**later)[0].exchange_order_id, "5000002");
    EXPECT_FALSE(orders.next_release().has_value());
}

}  // namespace
