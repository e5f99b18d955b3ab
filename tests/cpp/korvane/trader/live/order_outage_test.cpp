// korvane's orders across an order stream's outage: whenever a market's order stream is open
// again after being down (its opening refused, or its connection lost and made again), the
// orders korvane placed there that have not ended are looked up, and each order's updates reach
// the strategy once each, in order, its end exactly once, whatever the moment it was placed, the
// moment it ended and whether the stream pushed its state too, before or after the look-up.
// Then the look-ups themselves, through each market's real client against its mock: a market
// order placed while the stream is down delivers its fill once the stream is back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/async/mpsc.hpp"
#include "base/async/stop_signal.hpp"
#include "base/async/time.hpp"
#include "base/log.hpp"
#include "exchanges/binance/ws/order_updates.hpp"
#include "exchanges/every_market.hpp"
#include "exchanges/okx/ws/order_updates.hpp"
#include "korvane/trader/live/exchange_trader.hpp"
#include "korvane/trader/live/order_streams.hpp"
#include "support/binance_mock.hpp"
#include "support/connector_test.hpp"
#include "support/okx_mock.hpp"
#include "support/okx_order_pushes.hpp"
#include "support/okx_ws_mock.hpp"
#include "support/stand_in_rest.hpp"
#include "support/tls_test_ca.hpp"
#include "support/ws_mock_server.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"
#include "zv_core/utils/time.hpp"

namespace korvane::trader::testing {
namespace {

using namespace std::chrono_literals;
using base::log::Level;
using zv_core::CurrencyPair;
using zv_core::Environment;
using zv_core::Exchange;
using zv_core::ExchangeCredentials;
using zv_core::OrderStatus;
using zv_core::OrderType;
using zv_core::UnifiedOrderUpdate;
using korvane_test::MockReply;
using korvane_test::RecordedRequest;

const CurrencyPair kBtc{"BTC", "USDT"};

template <class T>
T run(base::async::Task<T> task) {
    auto done = base::async::block_on(base::async::timeout(30s, std::move(task)));
    if (!done) throw std::runtime_error("the task did not finish in time");
    return std::move(*done);
}

template <class T>
base::Result<T, base::async::RecvError> next(Stream<T>& stream) {
    auto got = base::async::block_on(base::async::timeout(10s, stream.recv()));
    if (!got) throw std::runtime_error("nothing arrived in time");
    return std::move(*got);
}

/// Whether `condition` holds within about `bound` (a bound on a hang, not a wait for time).
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound = 10s) {
    for (auto i = bound.count(); i > 0 && !condition(); --i) std::this_thread::sleep_for(1ms);
    return condition();
}

/// Tells which of a market's look-up rounds have ended (by the trader's record of each), for as
/// long as it is installed, passing every record on to the sink installed before it. The look-ups
/// run beside the stream: a test that pushes a last marker waits for the rounds it asked first.
class RoundEnds {
public:
    RoundEnds() : sink_(std::make_shared<Tee>()) {
        // Installed, the tee is read by every thread that logs, before the sink it replaces is
        // known to it: that one is handed over under the tee's lock.
        sink_->set_next(base::log::set_sink(sink_));
        base::log::refresh_max_level();
    }
    // Put back what it was put before; should another have been installed since, it stays in
    // that one's way, passing records on and counting no more.
    ~RoundEnds() {
        sink_->retired = true;
        auto current = base::log::set_sink(sink_->next_sink());
        if (current != sink_) base::log::set_sink(std::move(current));
        base::log::refresh_max_level();
    }
    RoundEnds(const RoundEnds&) = delete;
    RoundEnds& operator=(const RoundEnds&) = delete;
    /// Waits until the round asked at the `n`th return of the order stream of `market` (on
    /// Mainnet; counted from the trader's making) has ended; a later one asked beside it is not
    /// waited for. Without a market, that of any.
    bool ended(std::size_t n, std::optional<Exchange> market = std::nullopt) const {
        const std::string of = market ? fmt::format("[{}({})]", *market, Environment::Mainnet) : std::string();
        const std::string text = fmt::format("asked at the order stream's return {} have ended", n);
        // A round of as many orders as the trader keeps takes its time on a slow (sanitized) build.
        return eventually(
            [&] {
                std::lock_guard lock(sink_->mutex);
                for (const std::string& message : sink_->ends)
                    if (message.find(text) != std::string::npos && message.starts_with(of)) return true;
                return false;
            },
            120s);
    }

private:
    struct Tee final : base::log::Sink {
        static constexpr std::string_view kTrader = "korvane::trader::exchange_trader";
        bool enabled(Level level, std::string_view target) const override {
            const auto next = next_sink();
            return (!retired && level <= Level::Debug && target == kTrader) || (next && next->enabled(level, target));
        }
        void write(const base::log::Record& record) override {
            if (!retired && record.target == kTrader && record.message.find("have ended") != std::string_view::npos) {
                std::lock_guard lock(mutex);
                ends.emplace_back(record.message);
            }
            const auto next = next_sink();
            if (next && next->enabled(record.level, record.target)) next->write(record);
        }
        Level max_level() const override {
            const auto next = next_sink();
            return next && next->max_level() > Level::Debug ? next->max_level() : Level::Debug;
        }
        std::shared_ptr<base::log::Sink> next_sink() const {
            std::lock_guard lock(next_mutex);
            return next;
        }
        void set_next(std::shared_ptr<base::log::Sink> sink) {
            std::lock_guard lock(next_mutex);
            next = std::move(sink);
        }
        mutable std::mutex next_mutex;
        std::shared_ptr<base::log::Sink> next;  // the sink installed before it
        std::atomic<bool> retired{false};
        std::mutex mutex;
        std::vector<std::string> ends;
    };
    std::shared_ptr<Tee> sink_;
};

/// A run's parameters, its candles of `pair`.
runtime::LiveStrategyParams params(const CurrencyPair& pair = kBtc) {
    runtime::LiveStrategyParams p;
    p.candle_topics = {fmt::format("candles-1m-{}/{}-bybit", pair.base, pair.quote)};
    p.api_key = "none";
    p.api_secret = "none";
    return p;
}

/// The markets whose order streams korvane follows.
const std::vector<Exchange> kStreamed{Exchange::BybitSpot,      Exchange::BybitLinear, Exchange::BybitInverse,
                                      Exchange::BybitOption,    Exchange::BinanceLinear, Exchange::BinanceInverse,
                                      Exchange::OkxLinear,      Exchange::OkxInverse,  Exchange::OkxOption,
                                      Exchange::OkxSpot,        Exchange::OkxSpotMargin};

// ---- the sweep, on stand-ins ---------------------------------------------------------------------

/// What the stand-in exchange holds: each order's state by client id, the look-ups it answered,
/// and a gate its first look-up of order "anchor" waits on (raised: it answers at once).
struct Exchanged {
    std::mutex mutex;
    std::map<std::string, UnifiedOrderUpdate> orders;
    std::vector<std::string> answered;
    std::vector<std::chrono::steady_clock::time_point> asked_at;  // each look-up, as it came
    std::map<std::string, int> failing;  // how many more look-ups of an order meet a rate limit
    std::optional<base::async::StopReceiver> gate;
    std::atomic<bool> anchor_asked{false};
    // While set, each look-up is answered only once the test hands it a turn: the test decides
    // how far a round gets before its stream is lost again.
    std::optional<base::async::mpsc::Receiver<base::Unit>> turns;
    std::atomic<int> looking_up{0};  // look-ups begun and not yet ended, answered or dropped

    void set(const UnifiedOrderUpdate& state) {
        std::lock_guard lock(mutex);
        orders.insert_or_assign(state.client_order_id, state);
    }
    std::optional<UnifiedOrderUpdate> held(const std::string& id) {
        std::lock_guard lock(mutex);
        auto found = orders.find(id);
        if (found == orders.end()) return std::nullopt;
        return found->second;
    }
    int answers_of(const std::string& id) {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count(answered.begin(), answered.end(), id));
    }
};
Exchanged exchanged;

/// The symbol information of a BTC/USDT-like market; on OKX's USDT swaps, one contract of
/// BTC-USDT-SWAP as OKX lists it (ctVal 0.01 BTC, ctMult 1): 0.01 BTC.
zv_core::UnifiedSymbolInfo filters_on(Exchange exchange) {
    zv_core::UnifiedSymbolInfo info = korvane_test::btc_like_filters();
    if (exchange == Exchange::OkxLinear) info.quanto_multiplier = 0.01 * 1;
    return info;
}

/// A market's REST client that takes every order and answers each look-up with the state the
/// stand-in exchange holds.
class HoldingRest : public korvane_test::StandInRest {
public:
    explicit HoldingRest(Exchange exchange) : StandInRest(exchange, filters_on(exchange)) {}
    base::async::Task<client::RestResult<zv_core::UnifiedOrderResponse>> place_order(
        zv_core::OrderRequest request) const override {
        co_return zv_core::UnifiedOrderResponse{exchange_, zv_core::ExchangeOrderId("x-" + request.client_order_id->value),
                                                *request.client_order_id, {}};
    }
    base::async::Task<client::RestResult<UnifiedOrderUpdate>> get_order_update(CurrencyPair,
                                                                              std::string client_order_id) const override {
        ++exchanged.looking_up;
        struct Ended {
            ~Ended() { --exchanged.looking_up; }
        } ended;
        base::async::mpsc::Receiver<base::Unit>* turns = nullptr;
        {
            std::lock_guard lock(exchanged.mutex);
            exchanged.asked_at.push_back(std::chrono::steady_clock::now());
            if (exchanged.turns) turns = &*exchanged.turns;
        }
        if (turns) (void)co_await turns->recv();  // one look-up at a time asks: one receiver
        if (client_order_id == "anchor" && !exchanged.anchor_asked.exchange(true)) {
            std::optional<base::async::StopReceiver> gate;
            {
                std::lock_guard lock(exchanged.mutex);
                gate = exchanged.gate;
            }
            if (gate) co_await gate->wait();
        }
        auto held = exchanged.held(client_order_id);
        {
            std::lock_guard lock(exchanged.mutex);
            exchanged.answered.push_back(client_order_id);
            if (auto failing = exchanged.failing.find(client_order_id);
                failing != exchanged.failing.end() && failing->second > 0) {
                --failing->second;
                co_return base::fail(zv_core::RestApiError(
                    zv_core::ExchangeError(zv_core::ExchangeErrorType::rate_limit(std::nullopt), "Too many visits!", 10006)));
            }
        }
        if (!held) co_return base::fail(zv_core::RestApiError(base::Error("Order does not exist.")));
        co_return *held;
    }

};

template <Exchange E>
base::async::Task<client::RestClientOutcome> build_holding_rest(client::RestClientInputs) {
    co_return client::OwnedRestClient(std::make_unique<HoldingRest>(E));
}
template <std::size_t... I>
constexpr std::array<client::RestDispatchRow, sizeof...(I)> holding_rows(std::index_sequence<I...>) {
    return {{client::RestDispatchRow{static_cast<Exchange>(I), &build_holding_rest<static_cast<Exchange>(I)>}...}};
}
constexpr auto kHoldingRows = holding_rows(std::make_index_sequence<zv_core::exchange_count>());

/// One market's order stream the test drives: refused while `refused`, else open; each push the
/// test sends arrives, and a reopening (a lost connection made again) is counted and returns the
/// stream's reader, with what came with it.
struct DrivenStream {
    struct Event {
        bool reopened = false;
        std::vector<UnifiedOrderUpdate> updates;
    };
    struct Stream final : OrderUpdateStream {
        explicit Stream(base::async::mpsc::Receiver<Event> events) : events(std::move(events)) {}
        base::async::Task<std::vector<UnifiedOrderUpdate>> next() override {
            auto event = co_await events.recv();
            if (!event) {
                co_await base::async::sleep(std::chrono::hours(1));
                co_return std::vector<UnifiedOrderUpdate>{};
            }
            if (event->reopened) ++reopened;
            co_return std::move(event->updates);
        }
        std::uint64_t reopenings() const override { return reopened; }
        base::async::mpsc::Receiver<Event> events;
        std::atomic<std::uint64_t> reopened{0};
    };

    OrderStreamOpener opener() {
        return [this](ExchangeCredentials, std::string, std::map<CurrencyPair, zv_core::UnifiedSymbolInfo>,
                      client::SharedCache) -> base::async::Task<base::Outcome<std::unique_ptr<OrderUpdateStream>>> {
            std::lock_guard lock(mutex);
            if (refused) {
                was_refused = true;
                co_return base::fail(base::Error("Failed to connect: the login was refused"));
            }
            if (was_refused && !opened) ++returns;  // open at last: the trader's first look-ups
            auto [tx, rx] = base::async::mpsc::unbounded_channel<Event>();
            // What the stream pushes right as it opens.
            for (auto& early : at_opening) (void)tx.send(Event{false, {early}});
            at_opening.clear();
            sender = std::move(tx);
            opened = true;
            co_return std::unique_ptr<OrderUpdateStream>(new Stream(std::move(rx)));
        };
    }
    bool open() {
        std::lock_guard lock(mutex);
        return opened;
    }
    void let_in() {
        std::lock_guard lock(mutex);
        refused = false;
    }
    void send(Event event) {
        std::lock_guard lock(mutex);
        if (!sender) throw std::logic_error("no stream is open");
        if (event.reopened) ++returns;
        (void)sender->send(std::move(event));
    }
    /// How many times the stream came back after being down (each asks the trader for a round
    /// of look-ups).
    std::size_t came_back() {
        std::lock_guard lock(mutex);
        return returns;
    }

    std::mutex mutex;
    bool refused = false;
    bool was_refused = false;
    bool opened = false;
    std::size_t returns = 0;
    std::vector<UnifiedOrderUpdate> at_opening;
    std::optional<base::async::mpsc::UnboundedSender<Event>> sender;
};

enum class Outage { RefusedAtFirst, LostAfterOpening };
enum class Placed { BeforeTheDrop, WhileDown, DuringTheReopening, After };
enum class Ends { WhileDown, After };
enum class Push { BeforeTheLookUp, AfterTheLookUp, Never };

const char* name_of(Outage o) { return o == Outage::RefusedAtFirst ? "opening refused" : "connection lost"; }
const char* name_of(Placed p) {
    switch (p) {
        case Placed::BeforeTheDrop: return "placed before the drop";
        case Placed::WhileDown: return "placed while down";
        case Placed::DuringTheReopening: return "placed during the reopening";
        case Placed::After: return "placed after";
    }
    return "";
}
const char* name_of(Ends e) { return e == Ends::WhileDown ? "ends while down" : "ends after"; }
const char* name_of(Push p) {
    return p == Push::BeforeTheLookUp ? "pushed before the look-up"
           : p == Push::AfterTheLookUp ? "pushed after the look-up"
                                       : "never pushed again";
}

/// The order's states on `exchange`: live, a part filled, filled.
UnifiedOrderUpdate state(Exchange exchange, const std::string& id, OrderStatus status, double filled) {
    UnifiedOrderUpdate update;
    update.symbol = kBtc;
    update.order_type = OrderType::limit();
    update.exchange_order_id = "x-" + id;
    update.client_order_id = id;
    update.size = 1.0;
    update.filled_size = filled;
    update.remain_size = 1.0 - filled;
    update.price = 30000;
    update.status = status;
    update.exchange = exchange;
    return update;
}

bool ended(OrderStatus status) {
    return status == OrderStatus::Filled || status == OrderStatus::Cancelled ||
           status == OrderStatus::PartiallyFilledCancelled || status == OrderStatus::Rejected ||
           status == OrderStatus::Deactivated;
}

/// What the strategy saw of one order is sound: each update tells more than the one before it
/// (more filled, or as much and further on), none repeats, the end comes once and last.
void expect_once_in_order(const std::vector<UnifiedOrderUpdate>& seen, const std::string& id) {
    SCOPED_TRACE(id);
    ASSERT_FALSE(seen.empty()) << "nothing of the order arrived";
    int ends = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (ended(seen[i].status)) ++ends;
        if (i == 0) continue;
        const auto& before = seen[i - 1];
        EXPECT_GE(seen[i].filled_size, before.filled_size) << "an older fill after a newer, at " << i;
        EXPECT_FALSE(seen[i].status == before.status && seen[i].filled_size == before.filled_size)
            << "the same state twice, at " << i;
        EXPECT_FALSE(ended(before.status)) << "an update after the end, at " << i;
        if (seen[i].filled_size == before.filled_size) {
            EXPECT_NE(seen[i].status, OrderStatus::Created) << "live again after " << zv_core::enum_name(before.status);
        }
    }
    EXPECT_EQ(ends, 1) << "the order's end arrives exactly once";
    EXPECT_EQ(seen.back().status, OrderStatus::Filled);
    EXPECT_DOUBLE_EQ(seen.back().filled_size, 1.0);
}

struct SweepCase {
    Exchange exchange;
    Outage outage;
    Placed placed;
    Ends ends;
    Push push;
};

void run_case(const SweepCase& c) {
    const Exchange m = c.exchange;
    {
        std::lock_guard lock(exchanged.mutex);
        exchanged.orders.clear();
        exchanged.answered.clear();
    }
    exchanged.anchor_asked = false;
    RoundEnds rounds;
    auto [gate_tx, gate_rx] = base::async::stop_signal();
    {
        std::lock_guard lock(exchanged.mutex);
        exchanged.gate = gate_rx;
    }
    DrivenStream stream;
    stream.refused = c.outage == Outage::RefusedAtFirst;
    ExchangeTraderConnectors connectors;
    connectors.rest = kHoldingRows;
    connectors.order_stream = stream.opener();
    connectors.order_stream_waits = zv_core::client::ws::GrowingWait(1ms, 4ms);
    auto created = run(ExchangeTrader::create(std::nullopt, {ExchangeCredentials::create(m, Environment::Mainnet, "k", "s", "p")},
                                              params(), std::move(connectors)));
    ASSERT_TRUE(created) << created.error().message();
    ExchangeTrader& trader = **created;
    auto [stop_tx, stop_rx] = base::async::stop_signal();
    auto subscribed = run(trader.subscribe_order_update(stop_rx));
    ASSERT_TRUE(subscribed) << subscribed.error().message();
    const auto rest = trader.rest_client(m);

    const auto place = [&](const std::string& id) {
        zv_core::OrderRequest order;
        order.currency_pair = kBtc;
        order.order_type = OrderType::limit();
        order.quantity = 1.0;
        order.price = 30000;
        order.client_order_id = zv_core::ClientOrderId(id);
        exchanged.set(state(m, id, OrderStatus::Created, 0));
        auto placed = run(trader.place_order_as_given(rest, order));
        ASSERT_TRUE(placed) << placed.error().to_string();
    };
    // The stream pushes what the exchange holds of `id` now, while it is open.
    const auto push_now = [&](const std::string& id) { stream.send({false, {*exchanged.held(id)}}); };
    const auto advance = [&](const std::string& id, bool pushed) {
        exchanged.set(state(m, id, OrderStatus::PartiallyFilled, 0.4));
        if (pushed) push_now(id);
        exchanged.set(state(m, id, OrderStatus::Filled, 1.0));
        if (pushed) push_now(id);
    };

    // The anchor, placed first and filled while the stream is down, holds the look-ups until the
    // order "placed during the reopening" is placed.
    if (c.outage == Outage::LostAfterOpening) {
        ASSERT_TRUE(eventually([&] { return stream.open(); }));
        place("anchor");
        push_now("anchor");
        if (c.placed == Placed::BeforeTheDrop) {
            place("o1");
            push_now("o1");
        }
        // The connection is lost: nothing is pushed from here until it is made again.
    } else {
        place("anchor");
    }
    if (c.placed == Placed::WhileDown) place("o1");
    advance("anchor", false);
    if ((c.placed == Placed::BeforeTheDrop || c.placed == Placed::WhileDown) && c.ends == Ends::WhileDown)
        advance("o1", false);

    // Open again, the stream pushing, or not, the order's state as it opens.
    const bool o1_placed = c.placed == Placed::BeforeTheDrop || c.placed == Placed::WhileDown;
    std::vector<UnifiedOrderUpdate> with_opening;
    if (o1_placed && c.push == Push::BeforeTheLookUp) with_opening.push_back(*exchanged.held("o1"));
    if (c.outage == Outage::LostAfterOpening) {
        stream.send({true, with_opening});
    } else {
        {
            std::lock_guard lock(stream.mutex);
            stream.at_opening = with_opening;
        }
        stream.let_in();
        ASSERT_TRUE(eventually([&] { return stream.open(); }));
    }
    ASSERT_TRUE(eventually([&] { return exchanged.anchor_asked.load(); })) << "the anchor is looked up";
    if (c.placed == Placed::DuringTheReopening) {
        place("o1");
        push_now("o1");
    }
    gate_tx.send();
    if (o1_placed && c.push == Push::AfterTheLookUp) {
        ASSERT_TRUE(eventually([&] { return exchanged.answers_of("o1") >= 1; }));
        push_now("o1");
    }
    if (c.placed == Placed::After) {
        ASSERT_TRUE(eventually([&] { return exchanged.answers_of("anchor") >= 1; }));
        place("o1");
        push_now("o1");
    }
    if (c.ends == Ends::After || c.placed == Placed::DuringTheReopening || c.placed == Placed::After)
        advance("o1", true);
    // A last push of another order, once the look-ups have ended: whatever was to arrive of
    // these has arrived before it.
    ASSERT_TRUE(rounds.ended(1));
    UnifiedOrderUpdate last = state(m, "someone-else", OrderStatus::Created, 0);
    stream.send({false, {last}});

    std::map<std::string, std::vector<UnifiedOrderUpdate>> seen;
    for (;;) {
        auto got = next(*subscribed);
        ASSERT_TRUE(got);
        if (got->client_order_id == "someone-else") break;
        seen[got->client_order_id].push_back(*got);
    }
    expect_once_in_order(seen["anchor"], "anchor");
    expect_once_in_order(seen["o1"], "o1");
    EXPECT_EQ(seen.size(), 2u);
}

// Every market with an order stream; the outage a refused opening or a lost connection; the
// order placed before the drop, while down, during the reopening's look-ups or after; its end
// reached while down or after; the stream pushing its state as it opens (before the look-up),
// after the look-up, or never: each order's updates reach the strategy once each, in order, its
// end exactly once.
TEST(OrderOutage, EachOrdersUpdatesArriveOnceInOrderWhateverTheOutageAndTheMoments) {
    int cases = 0;
    for (const Exchange exchange : kStreamed)
        for (const Outage outage : {Outage::RefusedAtFirst, Outage::LostAfterOpening})
            for (const Placed placed : {Placed::BeforeTheDrop, Placed::WhileDown, Placed::DuringTheReopening, Placed::After})
                for (const Ends ends : {Ends::WhileDown, Ends::After})
                    for (const Push push : {Push::BeforeTheLookUp, Push::AfterTheLookUp, Push::Never}) {
                        // Nothing is followed before the first subscription: an order placed
                        // then is no order of a stream that was down.
                        if (outage == Outage::RefusedAtFirst && placed == Placed::BeforeTheDrop) continue;
                        const bool placed_late = placed == Placed::DuringTheReopening || placed == Placed::After;
                        if (placed_late && ends == Ends::WhileDown) continue;
                        if (placed_late && push != Push::Never) continue;  // pushed as any order is
                        SCOPED_TRACE(fmt::format("{}, {}, {}, {}, {}", zv_core::enum_name(exchange), name_of(outage),
                                                 name_of(placed), name_of(ends), name_of(push)));
                        run_case({exchange, outage, placed, ends, push});
                        ++cases;
                        if (::testing::Test::HasFatalFailure()) return;
                    }
    // Per market: 8 cases of a refused opening (no order before it), 14 of a lost connection.
    EXPECT_EQ(cases, 11 * (8 + 14));
}

// The ERROR of a refused opening says what happens to the orders meanwhile, and a lost
// connection made again looks up the orders that have not ended, not those already ended.
TEST(OrderOutage, AReopenedStreamLooksUpOnlyTheOrdersThatHaveNotEnded) {
    {
        std::lock_guard lock(exchanged.mutex);
        exchanged.orders.clear();
        exchanged.answered.clear();
        exchanged.gate.reset();
    }
    exchanged.anchor_asked = true;
    DrivenStream stream;
    stream.refused = true;
    ExchangeTraderConnectors connectors;
    connectors.rest = kHoldingRows;
    connectors.order_stream = stream.opener();
    connectors.order_stream_waits = zv_core::client::ws::GrowingWait(1ms, 4ms);
    connectors.look_up_pace = [](Exchange) { return LookUpPace{1, 0ms, 3, 1ms, 0ms}; };
    auto created = run(ExchangeTrader::create(
        std::nullopt, {ExchangeCredentials::create(Exchange::BybitLinear, Environment::Mainnet, "k", "s")}, params(),
        std::move(connectors)));
    ASSERT_TRUE(created) << created.error().message();
    ExchangeTrader& trader = **created;
    base::log::ScopedCapture capture(Level::Error);
    auto [stop_tx, stop_rx] = base::async::stop_signal();
    auto subscribed = run(trader.subscribe_order_update(stop_rx));
    ASSERT_TRUE(subscribed) << subscribed.error().message();
    const auto rest = trader.rest_client(Exchange::BybitLinear);
    for (const char* id : {"ends", "rests", "unknown"}) {
        zv_core::OrderRequest order;
        order.currency_pair = kBtc;
        order.order_type = OrderType::limit();
        order.quantity = 1.0;
        order.price = 30000;
        order.client_order_id = zv_core::ClientOrderId(id);
        if (std::string(id) != "unknown") exchanged.set(state(Exchange::BybitLinear, id, OrderStatus::Created, 0));
        ASSERT_TRUE(run(trader.place_order_as_given(rest, order)));
    }
    exchanged.set(state(Exchange::BybitLinear, "ends", OrderStatus::Filled, 1.0));
    stream.let_in();
    std::vector<std::string> arrived;
    for (int i = 0; i < 2; ++i) {
        auto got = next(*subscribed);
        ASSERT_TRUE(got);
        arrived.push_back(fmt::format("{} {}", got->client_order_id, zv_core::enum_name(got->status)));
    }
    EXPECT_EQ(arrived, (std::vector<std::string>{"ends Filled", "rests Created"}));
    // The first round ends once "unknown" was asked again after each failure, three times.
    ASSERT_TRUE(eventually([&] { return exchanged.answers_of("unknown") >= 4; }));
    // Lost and made again: "ends" has ended and is not asked again; "rests" and "unknown" are.
    {
        std::lock_guard lock(exchanged.mutex);
        exchanged.answered.clear();
    }
    exchanged.set(state(Exchange::BybitLinear, "rests", OrderStatus::Filled, 1.0));
    stream.send({true, {}});
    auto got = next(*subscribed);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->client_order_id, "rests");
    EXPECT_EQ(got->status, OrderStatus::Filled);
    // "unknown" is asked again after each failure, three times.
    ASSERT_TRUE(eventually([&] { return exchanged.answers_of("unknown") >= 4; }));
    {
        std::lock_guard lock(exchanged.mutex);
        ASSERT_GE(exchanged.answered.size(), 2u);
        EXPECT_EQ(exchanged.answered.front(), "rests");
        for (std::size_t i = 1; i < exchanged.answered.size(); ++i) EXPECT_EQ(exchanged.answered[i], "unknown");
    }
    std::vector<std::string> logged;
    for (const auto& entry : capture.sink().entries())
        if (entry.level == Level::Error && entry.target == "korvane::trader::exchange_trader")
            logged.push_back(entry.message);
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.front(),
              "[bybit_linear(mainnet)]: The order stream cannot be opened (Failed to connect: the login was refused); "
              "opening it again in 1 ms (once it is open, what it pushes is delivered as it comes, and korvane's "
              "orders on it that have not ended are looked up beside it, what they did meanwhile delivered as each "
              "answer comes)");
    ASSERT_TRUE(eventually([&] {
        for (const auto& entry : capture.sink().entries())
            if (entry.message.find("cannot be looked up") != std::string::npos &&
                entry.message.find("unknown (") != std::string::npos &&
                entry.message.find("asked 4 times") != std::string::npos)
                return true;
        return false;
    })) << "the order that cannot be looked up is named, each time";
}

/// A trader on `m` whose order stream the test drives, open from the start, its look-ups paced
/// by `pace`.
struct DrivenTrader {
    RoundEnds rounds;
    DrivenStream stream;
    std::unique_ptr<ExchangeTrader> trader;
    std::optional<Stream<UnifiedOrderUpdate>> updates;
    base::async::StopSender stop = base::async::stop_signal().first;
    Exchange market;

    DrivenTrader(Exchange m, bool refused, LookUpPace pace) : market(m) {
        {
            std::lock_guard lock(exchanged.mutex);
            exchanged.orders.clear();
            exchanged.answered.clear();
            exchanged.asked_at.clear();
            exchanged.gate.reset();
            exchanged.turns.reset();
        }
        exchanged.anchor_asked = true;
        stream.refused = refused;
        ExchangeTraderConnectors connectors;
        connectors.rest = kHoldingRows;
        connectors.order_stream = stream.opener();
        connectors.order_stream_waits = zv_core::client::ws::GrowingWait(1ms, 4ms);
        connectors.look_up_pace = [pace](Exchange) { return pace; };
        auto created = run(ExchangeTrader::create(
            std::nullopt, {ExchangeCredentials::create(m, Environment::Mainnet, "k", "s", "p")}, params(),
            std::move(connectors)));
        if (!created) throw std::runtime_error(created.error().message());
        trader = std::move(*created);
        auto [tx, rx] = base::async::stop_signal();
        stop = std::move(tx);
        auto subscribed = run(trader->subscribe_order_update(rx));
        if (!subscribed) throw std::runtime_error(subscribed.error().message());
        updates.emplace(std::move(*subscribed));
    }
    void place(const UnifiedOrderUpdate& as) {
        zv_core::OrderRequest order;
        order.currency_pair = kBtc;
        order.order_type = as.order_type;
        order.quantity = as.size;
        order.price = as.price;
        order.client_order_id = zv_core::ClientOrderId(as.client_order_id);
        exchanged.set(as);
        auto placed = run(trader->place_order_as_given(trader->rest_client(market), order));
        if (!placed) throw std::runtime_error(placed.error().to_string());
    }
    /// Everything that arrived until a last push of another order, by client id.
    std::map<std::string, std::vector<UnifiedOrderUpdate>> seen_until_the_last() {
        if (const std::size_t returns = stream.came_back(); returns > 0 && !rounds.ended(returns, market))
            throw std::runtime_error("the look-ups did not end in time");
        stream.send({false, {state(market, "someone-else", OrderStatus::Created, 0)}});
        std::map<std::string, std::vector<UnifiedOrderUpdate>> seen;
        for (;;) {
            auto got = next(*updates);
            if (!got) throw std::runtime_error("the updates ended");
            if (got->client_order_id == "someone-else") return seen;
            seen[got->client_order_id].push_back(*got);
        }
    }
};

/// One step of an order's life as korvane learns it: pushed by the stream, or looked up once the
/// stream's lost connection is made again (the exchange holding that state meanwhile).
struct Step {
    enum Kind { Pushed, LookedUp } kind;
    UnifiedOrderUpdate update;
};

/// The state `base` with `change` made to it.
UnifiedOrderUpdate with(UnifiedOrderUpdate base, const std::function<void(UnifiedOrderUpdate&)>& change) {
    change(base);
    return base;
}

std::string told(const UnifiedOrderUpdate& u) {
    return fmt::format("{} {} filled {} of {} at {} as {}", u.client_order_id, zv_core::enum_name(u.status),
                       u.filled_size, u.size, u.price, u.order_type.debug());
}

// Each order's updates, pushed and looked up in every order, reach the strategy once each: what
// tells something new (more filled, further on, an amended price, size or trigger) arrives,
// a repeat or a delayed older state does not, nothing after the end; an order korvane did not
// place passes as it comes.
TEST(OrderOutage, WhatTellsSomethingNewArrivesOnceAndOnlyThat) {
    const UnifiedOrderUpdate live = state(Exchange::BybitLinear, "o1", OrderStatus::Created, 0);
    const auto part = [&](double filled) {
        return with(live, [filled](UnifiedOrderUpdate& u) {
            u.status = OrderStatus::PartiallyFilled;
            u.filled_size = filled;
            u.remain_size = u.size - filled;
        });
    };
    const UnifiedOrderUpdate filled = state(Exchange::BybitLinear, "o1", OrderStatus::Filled, 1.0);
    const UnifiedOrderUpdate stop = with(live, [](UnifiedOrderUpdate& u) {
        u.order_type = OrderType::stop_market(zv_core::Direction::Down, 29000);
        u.status = OrderStatus::Untriggered;
        u.price = 0;
    });
    // The stop further on in its life: triggered, then living as the order it placed.
    const auto stop_at = [&](OrderStatus status, double filled) {
        return with(stop, [status, filled](UnifiedOrderUpdate& u) {
            u.status = status;
            u.filled_size = filled;
            u.remain_size = u.size - filled;
        });
    };
    struct Row {
        const char* name;
        UnifiedOrderUpdate placed;
        std::vector<Step> steps;
        std::vector<std::size_t> arrive;  // the steps that reach the strategy, in order
        bool korvanes = true;
    };
    const std::vector<Row> rows{
        {"a part pushed, more looked up, that pushed again, an older one late, then the fill",
         live,
         {{Step::Pushed, part(0.3)}, {Step::LookedUp, part(0.5)}, {Step::Pushed, part(0.5)}, {Step::Pushed, part(0.3)},
          {Step::Pushed, filled}},
         {0, 1, 4}},
        {"two fills of the same size", live, {{Step::Pushed, part(0.3)}, {Step::Pushed, part(0.6)}, {Step::Pushed, filled}},
         {0, 1, 2}},
        {"the fill looked up, then pushed", live, {{Step::Pushed, part(0.3)}, {Step::LookedUp, filled}, {Step::Pushed, filled}},
         {0, 1}},
        {"a price amended", live,
         {{Step::Pushed, live}, {Step::Pushed, with(live, [](UnifiedOrderUpdate& u) { u.price = 30100; })}}, {0, 1}},
        {"a size amended at the same fill", live,
         {{Step::Pushed, part(0.3)}, {Step::Pushed, with(part(0.3), [](UnifiedOrderUpdate& u) { u.size = 2.0; })}},
         {0, 1}},
        {"a stop's trigger moved", stop,
         {{Step::Pushed, stop},
          {Step::Pushed,
           with(stop, [](UnifiedOrderUpdate& u) { u.order_type = OrderType::stop_market(zv_core::Direction::Down, 28000); })}},
         {0, 1}},
        {"a stop's trigger moved while down, looked up", stop,
         {{Step::Pushed, stop},
          {Step::LookedUp,
           with(stop, [](UnifiedOrderUpdate& u) { u.order_type = OrderType::stop_market(zv_core::Direction::Down, 28500); })}},
         {0, 1}},
        {"a stop's half fill looked up as the stop, then pushed as the market order it placed", stop,
         {{Step::Pushed, stop},
          {Step::LookedUp, with(part(0.5), [](UnifiedOrderUpdate& u) {
               u.order_type = OrderType::stop_market(zv_core::Direction::Down, 29000);
               u.price = 0;
           })},
          {Step::Pushed, with(part(0.5), [](UnifiedOrderUpdate& u) {
               u.order_type = OrderType::market();
               u.price = 0;
           })},
          {Step::Pushed, with(filled, [](UnifiedOrderUpdate& u) {
               u.order_type = OrderType::market();
               u.price = 0;
           })}},
         {0, 1, 3}},
        {"cancelled with a part filled, then a late part and a fill", live,
         {{Step::Pushed, part(0.3)},
          {Step::LookedUp, with(part(0.3), [](UnifiedOrderUpdate& u) { u.status = OrderStatus::PartiallyFilledCancelled; })},
          {Step::Pushed, part(0.3)}, {Step::Pushed, filled}},
         {0, 1}},
        {"a stop read triggered by a look-up after its order's live state was pushed", stop,
         {{Step::Pushed, stop}, {Step::Pushed, stop_at(OrderStatus::Triggered, 0)},
          {Step::Pushed, stop_at(OrderStatus::Created, 0)}, {Step::LookedUp, stop_at(OrderStatus::Triggered, 0)},
          {Step::Pushed, stop_at(OrderStatus::Filled, 1.0)}},
         {0, 1, 2, 4}},
        {"a stop's trigger pushed after a look-up read its order live, then that order's live state", stop,
         {{Step::Pushed, stop}, {Step::LookedUp, stop_at(OrderStatus::Created, 0)},
          {Step::Pushed, stop_at(OrderStatus::Triggered, 0)}, {Step::Pushed, stop_at(OrderStatus::Created, 0)},
          {Step::Pushed, stop_at(OrderStatus::PartiallyFilled, 0.5)}},
         {0, 1, 4}},
        {"a stop's wait pushed late, after its trigger", stop,
         {{Step::Pushed, stop}, {Step::Pushed, stop_at(OrderStatus::Triggered, 0)}, {Step::Pushed, stop}},
         {0, 1}},
        {"a stop's order live under another status, then half filled", stop,
         {{Step::Pushed, stop_at(OrderStatus::Triggered, 0)}, {Step::Pushed, stop_at(OrderStatus::Active, 0)},
          {Step::LookedUp, stop_at(OrderStatus::Created, 0)}, {Step::Pushed, stop_at(OrderStatus::PartiallyFilled, 0.5)}},
         {0, 1, 3}},
        {"a stop read triggered carrying more of its order's fill, then that fill pushed", stop,
         {{Step::Pushed, stop_at(OrderStatus::PartiallyFilled, 0.3)}, {Step::LookedUp, stop_at(OrderStatus::Triggered, 0.5)},
          {Step::Pushed, stop_at(OrderStatus::PartiallyFilled, 0.5)}, {Step::Pushed, stop_at(OrderStatus::Triggered, 0.3)},
          {Step::Pushed, stop_at(OrderStatus::PartiallyFilled, 0.8)}},
         {0, 1, 4}},
        {"all of it filled pushed while its record still says part filled, then looked up filled, then its end pushed",
         live, {{Step::Pushed, part(0.3)}, {Step::Pushed, part(1.0)}, {Step::LookedUp, filled}, {Step::Pushed, filled}},
         {0, 1, 2}},
        {"its fill looked up as the end of a record still open, then that open state and the end pushed", live,
         {{Step::Pushed, part(0.3)}, {Step::LookedUp, filled}, {Step::Pushed, part(1.0)}, {Step::Pushed, filled}},
         {0, 1}},
        {"refused after a part dealt, looked up as ended with its part, then pushed refused and cancelled", live,
         {{Step::Pushed, part(0.3)},
          {Step::LookedUp, with(part(0.3), [](UnifiedOrderUpdate& u) { u.status = OrderStatus::PartiallyFilledCancelled; })},
          {Step::Pushed, with(part(0.3), [](UnifiedOrderUpdate& u) { u.status = OrderStatus::Rejected; })},
          {Step::Pushed, with(part(0.3), [](UnifiedOrderUpdate& u) { u.status = OrderStatus::Cancelled; })}},
         {0, 1}},
        {"refused after all of it dealt, looked up filled, then pushed refused", live,
         {{Step::LookedUp, filled},
          {Step::Pushed, with(filled, [](UnifiedOrderUpdate& u) { u.status = OrderStatus::Rejected; })}},
         {0}},
        {"an order korvane did not place, repeated", live, {{Step::Pushed, live}, {Step::Pushed, live}, {Step::Pushed, part(0.3)}},
         {0, 1, 2}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DrivenTrader driven(Exchange::BybitLinear, false, LookUpPace{});
        ASSERT_TRUE(eventually([&] { return driven.stream.open(); }));
        if (row.korvanes) driven.place(row.placed);
        std::vector<std::string> expected;
        for (const std::size_t i : row.arrive) expected.push_back(told(row.steps[i].update));
        for (const Step& step : row.steps) {
            if (step.kind == Step::Pushed) {
                driven.stream.send({false, {step.update}});
                continue;
            }
            const int before = exchanged.answers_of("o1");
            exchanged.set(step.update);
            driven.stream.send({true, {}});
            // Its answer delivered, or not, before the next step is pushed.
            ASSERT_TRUE(driven.rounds.ended(driven.stream.came_back(), driven.market)) << "the look-ups end";
            ASSERT_GT(exchanged.answers_of("o1"), before) << "looked up";
        }
        auto seen = driven.seen_until_the_last();
        std::vector<std::string> arrived;
        for (const auto& update : seen["o1"]) arrived.push_back(told(update));
        EXPECT_EQ(arrived, expected);
    }
}

// A busy account: however many of korvane's orders are open on a market when its stream is back,
// each is looked up once, and the look-ups keep the market's pace (its burst at once, then one a
// pause) across the rounds of two returns in a row; the pace of each streamed market keeps its
// busiest look-up path within the venue's documented limit.
TEST(OrderOutage, ABusyMarketsLookUpsKeepTheirPace) {
    const LookUpPace pace{5, 20ms};
    DrivenTrader driven(Exchange::OkxLinear, true, pace);
    constexpr int kOrders = 20;
    for (int i = 0; i < kOrders; ++i) driven.place(state(Exchange::OkxLinear, fmt::format("o{}", i), OrderStatus::Created, 0));
    driven.stream.let_in();
    ASSERT_TRUE(eventually([&] { return driven.stream.open(); }));
    ASSERT_TRUE(eventually([&] { return exchanged.answers_of(fmt::format("o{}", kOrders - 1)) >= 1; }));
    // Lost and made again twice in a row: a round for each return seen, on the same pace.
    driven.stream.send({true, {}});
    driven.stream.send({true, {}});
    ASSERT_TRUE(eventually([&] { return exchanged.answers_of(fmt::format("o{}", kOrders - 1)) >= 2; }));
    auto seen = driven.seen_until_the_last();
    std::vector<std::chrono::steady_clock::time_point> at;
    {
        std::lock_guard lock(exchanged.mutex);
        at = exchanged.asked_at;
        for (int i = 0; i < kOrders; ++i) {
            const std::string id = fmt::format("o{}", i);
            EXPECT_GE(std::count(exchanged.answered.begin(), exchanged.answered.end(), id), 1) << id;
            EXPECT_LE(std::count(exchanged.answered.begin(), exchanged.answered.end(), id), 3) << id;
        }
    }
    EXPECT_GE(at.size(), static_cast<std::size_t>(kOrders + 1));
    EXPECT_LE(at.size(), static_cast<std::size_t>(3 * kOrders));
    for (int i = 0; i < kOrders; ++i) EXPECT_EQ(seen[fmt::format("o{}", i)].size(), 1u) << "o" << i << " once";
    // In any stretch of time, no more look-ups than the burst, one a pause and one the slow
    // answer before them may have pushed together.
    for (std::size_t i = 0; i < at.size(); ++i)
        for (std::size_t j = i + 1; j < at.size(); ++j) {
            const double pauses = std::chrono::duration<double>(at[j] - at[i]) / pace.pause;
            ASSERT_LE(static_cast<double>(j - i + 1), static_cast<double>(pace.burst) + 1 + pauses)
                << "look-ups " << i << " to " << j;
        }

    // Each market's own pace against its venue's documented limit for the path a look-up asks
    // most: Binance GET /fapi/v1/order and /dapi/v1/order weigh 1 of the IP's 2400 a minute
    // (https://developers.binance.com/docs/derivatives/usds-margined-futures/trade/rest-api/Query-Order);
    // OKX GET /api/v5/trade/order 60 each 2 s (https://www.okx.com/docs-v5/en/#order-book-trading-trade-get-order-details);
    // Bybit GET /v5/order/realtime, asked twice for an order that ended, 10 a second by default
    // (https://bybit-exchange.github.io/docs/v5/rate-limit).
    struct Limit {
        Exchange exchange;
        int requests_per_look_up;
        int allowed;
        std::chrono::milliseconds window;
    };
    for (const Limit& limit : {Limit{Exchange::BinanceLinear, 1, 2400, 60'000ms}, Limit{Exchange::BinanceInverse, 1, 2400, 60'000ms},
                               Limit{Exchange::OkxLinear, 1, 60, 2'000ms}, Limit{Exchange::OkxInverse, 1, 60, 2'000ms},
                               Limit{Exchange::OkxSpot, 1, 60, 2'000ms}, Limit{Exchange::OkxSpotMargin, 1, 60, 2'000ms},
                               Limit{Exchange::OkxOption, 1, 60, 2'000ms}, Limit{Exchange::BybitLinear, 2, 10, 1'000ms},
                               Limit{Exchange::BybitInverse, 2, 10, 1'000ms}, Limit{Exchange::BybitSpot, 2, 10, 1'000ms},
                               Limit{Exchange::BybitOption, 2, 10, 1'000ms}}) {
        SCOPED_TRACE(zv_core::enum_name(limit.exchange));
        const LookUpPace own = order_look_up_pace(limit.exchange);
        ASSERT_GT(own.pause.count(), 0);
        const auto most = static_cast<std::int64_t>(own.burst) + limit.window / own.pause;
        EXPECT_LE(most * limit.requests_per_look_up, limit.allowed);
    }
}

/// One row of the sweep of pushes against a look-up round: a market, how many of korvane's
/// orders rest on it as its stream is lost, for how long, and the pace of its look-ups.
struct RoundRow {
    Exchange market;
    int resting;
    std::chrono::milliseconds outage;
    LookUpPace pace;
};

/// What a resting order `i` did while its stream was down: filled, a part filled, nothing.
UnifiedOrderUpdate while_down(Exchange m, int i) {
    const std::string id = fmt::format("r{}", i);
    if (i % 3 == 0) return state(m, id, OrderStatus::Filled, 1.0);
    if (i % 3 == 1) return state(m, id, OrderStatus::PartiallyFilled, 0.4);
    return state(m, id, OrderStatus::Created, 0);
}

// The row's resting orders pushed live, an anchor after them; the stream lost for the row's
// outage, the orders changing meanwhile, then made again; a new order placed and its fill pushed
// at once. The round of look-ups the return asks is held at the anchor, its last: the new
// order's pushes reach the strategy all the same, before the round ends. Then every resting
// order's state is right, each update once, in order, every order looked up once, at the pace.
void expect_pushes_beside_the_look_ups(const RoundRow& row) {
    const Exchange m = row.market;
    DrivenTrader driven(m, false, row.pace);
    ASSERT_TRUE(eventually([&] { return driven.stream.open(); }));
    for (int i = 0; i < row.resting; ++i) {
        const UnifiedOrderUpdate live = state(m, fmt::format("r{}", i), OrderStatus::Created, 0);
        driven.place(live);
        driven.stream.send({false, {live}});
    }
    driven.place(state(m, "anchor", OrderStatus::Created, 0));
    driven.stream.send({false, {state(m, "anchor", OrderStatus::Created, 0)}});
    auto [gate_tx, gate_rx] = base::async::stop_signal();
    {
        std::lock_guard lock(exchanged.mutex);
        exchanged.gate = gate_rx;
    }
    exchanged.anchor_asked = false;
    // Lost: what happens now is not pushed.
    for (int i = 0; i < row.resting; ++i) exchanged.set(while_down(m, i));
    exchanged.set(state(m, "anchor", OrderStatus::Filled, 1.0));
    if (row.outage > 0ms) std::this_thread::sleep_for(row.outage);
    driven.stream.send({true, {}});
    // Back: a new order, filled at once, pushed as it happens.
    driven.place(state(m, "new", OrderStatus::Created, 0));
    driven.stream.send({false, {state(m, "new", OrderStatus::Created, 0)}});
    driven.stream.send({false, {state(m, "new", OrderStatus::Filled, 1.0)}});
    std::map<std::string, std::vector<UnifiedOrderUpdate>> seen;
    for (;;) {
        auto got = next(*driven.updates);
        ASSERT_TRUE(got) << "the updates ended";
        seen[got->client_order_id].push_back(*got);
        if (got->client_order_id == "new" && got->status == OrderStatus::Filled) break;
    }
    // The round is still held at the anchor: the push did not wait for it.
    EXPECT_EQ(exchanged.answers_of("anchor"), 0) << "the round ended before the push arrived";
    gate_tx.send();
    for (auto& [id, updates] : driven.seen_until_the_last())
        seen[id].insert(seen[id].end(), updates.begin(), updates.end());

    expect_once_in_order(seen["new"], "new");
    expect_once_in_order(seen["anchor"], "anchor");
    for (int i = 0; i < row.resting; ++i) {
        const std::string id = fmt::format("r{}", i);
        SCOPED_TRACE(id);
        const std::vector<UnifiedOrderUpdate>& of = seen[id];
        ASSERT_FALSE(of.empty());
        EXPECT_EQ(of.back().status, while_down(m, i).status) << "its state as the venue holds it";
        EXPECT_DOUBLE_EQ(of.back().filled_size, while_down(m, i).filled_size);
        EXPECT_EQ(of.size(), i % 3 == 2 ? 1u : 2u) << "each update once";
        if (of.size() == 2) {
            EXPECT_EQ(of.front().status, OrderStatus::Created);
        }
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(row.resting) + 2);
    std::vector<std::chrono::steady_clock::time_point> at;
    {
        std::lock_guard lock(exchanged.mutex);
        at = exchanged.asked_at;
        // The new order too, should the round have begun after its placement.
        std::map<std::string, int> asked;
        for (const std::string& id : exchanged.answered) ++asked[id];
        EXPECT_EQ(asked["anchor"], 1);
        EXPECT_LE(asked["new"], 1);
        for (int i = 0; i < row.resting; ++i) EXPECT_EQ(asked[fmt::format("r{}", i)], 1) << "r" << i << " looked up once";
    }
    // In any stretch of time, no more look-ups than the burst, one a pause and one the slow
    // answer before them may have pushed together.
    if (row.pace.pause > 0ms)
        for (std::size_t i = 0; i < at.size(); ++i)
            for (std::size_t j = i + 1; j < at.size(); j += std::max<std::size_t>(1, at.size() / 64)) {
                const double pauses = std::chrono::duration<double>(at[j] - at[i]) / row.pace.pause;
                ASSERT_LE(static_cast<double>(j - i + 1), static_cast<double>(row.pace.burst) + 1 + pauses)
                    << "look-ups " << i << " to " << j;
            }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kAsManyAsATraderKeepsUnderThisBuild = 2'000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int kAsManyAsATraderKeepsUnderThisBuild = 2'000;
#else
constexpr int kAsManyAsATraderKeepsUnderThisBuild = 10'000;
#endif
#else
constexpr int kAsManyAsATraderKeepsUnderThisBuild = 10'000;
#endif

// However many of korvane's orders rest on a market when its order stream is back (none, one,
// ten, forty on every streamed market; two hundred and up to as many as the trader keeps on one
// market each of Bybit and Binance), however long it was down, what the stream pushes reaches the
// strategy as it comes, while the look-ups run beside it: the fill of an order placed after the
// return arrives before the round has ended, and every resting order's state is right, each
// update once, in order, each order looked up once, at the market's pace.
TEST(OrderOutage, PushesArriveAsTheyComeWhileTheLookUpsRunWhateverTheirNumber) {
    const LookUpPace quick{8, 1ms};
    std::vector<RoundRow> rows;
    for (const Exchange m : kStreamed)
        for (const int resting : {0, 1, 10, 40})
            for (const auto outage : {0ms, 100ms}) rows.push_back({m, resting, outage, quick});
    rows.push_back({Exchange::BybitLinear, 40, 100ms, LookUpPace{2, 5ms}});
    rows.push_back({Exchange::BinanceLinear, 200, 100ms, LookUpPace{20, 1ms}});
    rows.push_back({Exchange::OkxLinear, 200, 100ms, LookUpPace{10, 1ms}});
    // As many as the trader keeps on one market: the anchor and the new order beside them (a fifth
    // of that under a sanitizer, where the whole bound's round takes minutes: the plain build runs it).
    rows.push_back({Exchange::BybitLinear, kAsManyAsATraderKeepsUnderThisBuild - 2, 100ms, LookUpPace{1, 0ms}});
    for (const RoundRow& row : rows) {
        SCOPED_TRACE(fmt::format("{}, {} resting, down {} ms", zv_core::enum_name(row.market), row.resting,
                                 row.outage.count()));
        expect_pushes_beside_the_look_ups(row);
        if (::testing::Test::HasFailure()) return;
    }
}

// A look-up asked, and a push of the same order delivered while its answer is on its way: an
// answer that is not further on than that push (the venue read it before the push's change, and
// neither is stamped with its time of change) does not undo it; one further on is delivered.
TEST(OrderOutage, ALookUpsAnswerNotFurtherOnThanAPushDeliveredMeanwhileDoesNotUndoIt) {
    const UnifiedOrderUpdate live = state(Exchange::BybitLinear, "anchor", OrderStatus::Created, 0);
    const UnifiedOrderUpdate amended = with(live, [](UnifiedOrderUpdate& u) { u.price = 30100; });
    const UnifiedOrderUpdate part = with(live, [](UnifiedOrderUpdate& u) {
        u.status = OrderStatus::PartiallyFilled;
        u.filled_size = 0.4;
        u.remain_size = 0.6;
    });
    const UnifiedOrderUpdate more = with(part, [](UnifiedOrderUpdate& u) {
        u.filled_size = 0.6;
        u.remain_size = 0.4;
    });
    const UnifiedOrderUpdate cancelled_with_part =
        with(part, [](UnifiedOrderUpdate& u) { u.status = OrderStatus::PartiallyFilledCancelled; });
    const UnifiedOrderUpdate filled = state(Exchange::BybitLinear, "anchor", OrderStatus::Filled, 1.0);
    struct Row {
        const char* name;
        UnifiedOrderUpdate pushed;    // while the look-up is on its way
        UnifiedOrderUpdate answered;  // the look-up's answer
        std::vector<UnifiedOrderUpdate> arrive;
    };
    const std::vector<Row> rows{
        {"amended meanwhile, the answer of before", amended, live, {live, amended}},
        {"part filled meanwhile, the answer of before", part, live, {live, part}},
        {"amended meanwhile, the answer filled", amended, filled, {live, amended, filled}},
        {"part filled meanwhile, the answer of the amendment before", part, amended, {live, part}},
        {"part filled meanwhile, the answer more filled at the same stage", part, more, {live, part, more}},
        {"part filled meanwhile, the answer filled", part, filled, {live, part, filled}},
        {"more filled meanwhile, the answer less filled", more, part, {live, more}},
        {"cancelled with its part meanwhile, the answer of the part", cancelled_with_part, part,
         {live, cancelled_with_part}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DrivenTrader driven(Exchange::BybitLinear, false, LookUpPace{});
        ASSERT_TRUE(eventually([&] { return driven.stream.open(); }));
        driven.place(live);
        driven.stream.send({false, {live}});
        auto [gate_tx, gate_rx] = base::async::stop_signal();
        {
            std::lock_guard lock(exchanged.mutex);
            exchanged.gate = gate_rx;
        }
        exchanged.anchor_asked = false;
        exchanged.set(row.answered);
        driven.stream.send({true, {}});
        ASSERT_TRUE(eventually([&] { return exchanged.anchor_asked.load(); })) << "looked up";
        driven.stream.send({false, {row.pushed}});
        std::vector<std::string> arrived;
        for (std::size_t i = 0; i < 2; ++i) {
            auto got = next(*driven.updates);
            ASSERT_TRUE(got);
            arrived.push_back(told(*got));
        }
        gate_tx.send();
        auto seen = driven.seen_until_the_last();  // held: the loop reads into it
        for (const auto& update : seen["anchor"]) arrived.push_back(told(update));
        std::vector<std::string> expected;
        for (const auto& update : row.arrive) expected.push_back(told(update));
        EXPECT_EQ(arrived, expected);
    }
}

// A flapping stream: lost and made again each time its round of look-ups is only part way
// through the orders korvane keeps open, on every streamed market, however few look-ups each
// round gets. A round asked while one runs takes up the orders that one had not reached first:
// every order is looked up within as many look-ups as there are orders, and what the last one
// did in the first outage reaches the strategy while the stream goes on flapping, not only once
// it stops. Then each update of every order arrives once, in order, its state right, and the
// look-ups of all the rounds together kept the market's pace.
TEST(OrderOutage, AFlappingStreamsLookUpsReachEveryOrderWhileItFlaps) {
    constexpr int kOrders = 7;
    const LookUpPace pace{1, 5ms};
    const std::string last = fmt::format("o{}", kOrders - 1);
    for (const Exchange m : kStreamed)
        for (const int per_flap : {1, 2, 3}) {
            SCOPED_TRACE(fmt::format("{}, {} look-up(s) between returns", zv_core::enum_name(m), per_flap));
            DrivenTrader driven(m, false, pace);
            ASSERT_TRUE(eventually([&] { return driven.stream.open(); }));
            for (int i = 0; i < kOrders; ++i) {
                const UnifiedOrderUpdate live = state(m, fmt::format("o{}", i), OrderStatus::Created, 0);
                driven.place(live);
                driven.stream.send({false, {live}});
            }
            auto [turn_tx, turn_rx] = base::async::mpsc::unbounded_channel<base::Unit>();
            {
                std::lock_guard lock(exchanged.mutex);
                exchanged.turns = std::move(turn_rx);
            }
            // Lost: the last order placed is part filled meanwhile, the others rest as they were.
            const UnifiedOrderUpdate part = state(m, last, OrderStatus::PartiallyFilled, 0.4);
            exchanged.set(part);
            std::map<std::string, std::vector<UnifiedOrderUpdate>> seen;
            const auto read_until = [&](const std::string& marker) {
                for (;;) {
                    auto got = next(*driven.updates);
                    if (!got) throw std::runtime_error("the updates ended");
                    if (got->client_order_id == marker) return;
                    seen[got->client_order_id].push_back(*got);
                }
            };
            std::size_t given = 0;
            const std::size_t flaps = 2 * kOrders / per_flap + 2;
            bool reached = false;
            for (std::size_t flap = 1; flap <= flaps && !reached; ++flap) {
                // Made again, and known so to the round as the marker behind it arrives.
                const std::string marker = fmt::format("flap-{}", flap);
                driven.stream.send({true, {}});
                driven.stream.send({false, {state(m, marker, OrderStatus::Created, 0)}});
                read_until(marker);
                for (int t = 0; t < per_flap; ++t) (void)turn_tx.send(base::Unit{});
                given += static_cast<std::size_t>(per_flap);
                ASSERT_TRUE(eventually([&] {
                    std::lock_guard lock(exchanged.mutex);
                    return exchanged.answered.size() == given;
                })) << "flap " << flap;
                reached = exchanged.answers_of(last) > 0;
            }
            EXPECT_TRUE(reached) << "the last order was not looked up in " << given << " look-ups over " << flaps
                                 << " returns, " << kOrders << " orders open";
            // The stream stays up: every look-up asked has its turn.
            for (int t = 0; t < 4 * kOrders; ++t) (void)turn_tx.send(base::Unit{});
            for (auto& [id, updates] : driven.seen_until_the_last())
                seen[id].insert(seen[id].end(), updates.begin(), updates.end());
            for (int i = 0; i < kOrders; ++i) {
                const std::string id = fmt::format("o{}", i);
                SCOPED_TRACE(id);
                const std::vector<UnifiedOrderUpdate>& of = seen[id];
                ASSERT_EQ(of.size(), id == last ? 2u : 1u) << "each update once";
                EXPECT_EQ(of.front().status, OrderStatus::Created);
                EXPECT_EQ(of.back().status, id == last ? OrderStatus::PartiallyFilled : OrderStatus::Created);
                EXPECT_DOUBLE_EQ(of.back().filled_size, id == last ? 0.4 : 0.0);
            }
            // In any stretch of time, no more look-ups asked than the burst, one a pause and one
            // that a slow answer before them let go at once (give or take the millisecond the
            // pace's clock may round by).
            std::vector<std::chrono::steady_clock::time_point> at;
            {
                std::lock_guard lock(exchanged.mutex);
                at = exchanged.asked_at;
            }
            for (std::size_t i = 0; i < at.size(); ++i)
                for (std::size_t j = i + 1; j < at.size(); ++j) {
                    const double pauses = std::chrono::duration<double>(at[j] - at[i] + 1ms) / pace.pause;
                    ASSERT_LE(static_cast<double>(j - i + 1), static_cast<double>(pace.burst) + 1 + pauses)
                        << "look-ups " << i << " to " << j;
                }
            if (::testing::Test::HasFailure()) return;
        }
}

// An order whose look-ups all failed is waited for before it is named lost (its placement may be
// on its way); a return of the stream meanwhile does not wait with it: the later round's
// look-ups begin at once, and what a resting order did in the later outage arrives, on every
// streamed market.
TEST(OrderOutage, ALaterReturnsLookUpsDoNotWaitForAnOrderAnEarlierRoundCouldNotFind) {
    const LookUpPace pace{1, 0ms, 0, 0ms, std::chrono::hours(1)};
    for (const Exchange m : kStreamed) {
        SCOPED_TRACE(zv_core::enum_name(m));
        DrivenTrader driven(m, false, pace);
        ASSERT_TRUE(eventually([&] { return driven.stream.open(); }));
        const UnifiedOrderUpdate live = state(m, "o1", OrderStatus::Created, 0);
        driven.place(live);
        driven.stream.send({false, {live}});
        // Placed, but not held by the venue when looked up, nor ever pushed; named for the market,
        // as a look-up of the trader before may still come.
        const std::string unheld = fmt::format("unheld{}", static_cast<int>(m));
        driven.place(state(m, unheld, OrderStatus::Created, 0));
        {
            std::lock_guard lock(exchanged.mutex);
            exchanged.orders.erase(unheld);
        }
        driven.stream.send({true, {}});
        ASSERT_TRUE(eventually([&] { return exchanged.answers_of(unheld) == 1; }));
        // Lost again: the resting order is part filled meanwhile; made again.
        const UnifiedOrderUpdate part = state(m, "o1", OrderStatus::PartiallyFilled, 0.4);
        exchanged.set(part);
        driven.stream.send({true, {}});
        std::vector<std::string> arrived;
        for (;;) {
            auto got = base::async::block_on(base::async::timeout(10s, driven.updates->recv()));
            if (!got || !*got) break;
            arrived.push_back(told(**got));
            if ((*got)->client_order_id == "o1" && (*got)->status == OrderStatus::PartiallyFilled) break;
        }
        EXPECT_EQ(arrived, (std::vector<std::string>{told(live), told(part)}))
            << "the later round's look-up waited behind the wait for the order the earlier one could not find";
        // The later round's look-ups over before the next row's trader counts its own.
        EXPECT_TRUE(eventually([&] { return exchanged.answers_of(unheld) == 2; }));
        if (::testing::Test::HasFailure()) return;
    }
}

// A look-up that meets a passing fault (here Bybit's 10006 "Too many visits!") is asked again
// after growing waits: the order's fill arrives once, unless every try fails, when the ERROR
// names the order and the tries, and nothing of it is made up.
TEST(OrderOutage, ALookUpThatFailsIsAskedAgainAfterGrowingWaits) {
    const LookUpPace pace{1, 0ms, 3, 20ms, 0ms};
    for (const int failures : {0, 1, 3, 4}) {
        SCOPED_TRACE(fmt::format("{} failure(s)", failures));
        base::log::ScopedCapture capture(Level::Warn);
        DrivenTrader driven(Exchange::BybitLinear, true, pace);
        driven.place(state(Exchange::BybitLinear, "o1", OrderStatus::Created, 0));
        exchanged.set(state(Exchange::BybitLinear, "o1", OrderStatus::Filled, 1.0));
        {
            std::lock_guard lock(exchanged.mutex);
            exchanged.failing["o1"] = failures;
        }
        driven.stream.let_in();
        const int tries = std::min(failures, 3) + 1;
        ASSERT_TRUE(eventually([&] { return exchanged.answers_of("o1") >= tries; }));
        auto seen = driven.seen_until_the_last();
        EXPECT_EQ(exchanged.answers_of("o1"), tries);
        std::vector<std::chrono::steady_clock::time_point> at;
        {
            std::lock_guard lock(exchanged.mutex);
            at = exchanged.asked_at;
            exchanged.failing.clear();
        }
        for (std::size_t i = 1; i < at.size(); ++i)
            EXPECT_GE(at[i] - at[i - 1], pace.retry_after * (1 << (i - 1))) << "the wait before try " << i + 1;
        bool error = false;
        for (const auto& entry : capture.sink().entries())
            if (entry.level == Level::Error && entry.message.find("cannot be looked up") != std::string::npos) {
                error = true;
                EXPECT_NE(entry.message.find("o1 ("), std::string::npos) << entry.message;
                EXPECT_NE(entry.message.find("asked 4 times"), std::string::npos) << entry.message;
            }
        if (failures > 3) {
            EXPECT_TRUE(error);
            EXPECT_TRUE(seen["o1"].empty()) << "no end is made up";
        } else {
            EXPECT_FALSE(error);
            ASSERT_EQ(seen["o1"].size(), 1u);
            EXPECT_EQ(seen["o1"].front().status, OrderStatus::Filled);
        }
    }
}

// Past 10,000 open orders on a market the oldest is let go, and the WARNING says what that
// means: it is not looked up any more, and its updates come as the stream pushes them.
TEST(OrderOutage, AnOrderLetGoPastTheBoundIsSaidSoAndItsUpdatesStillArrive) {
    base::log::ScopedCapture capture(Level::Warn);
    DrivenTrader driven(Exchange::BybitLinear, false, LookUpPace{});
    ASSERT_TRUE(eventually([&] { return driven.stream.open(); }));
    for (int i = 0; i <= 10'000; ++i) driven.place(state(Exchange::BybitLinear, fmt::format("o{}", i), OrderStatus::Created, 0));
    const UnifiedOrderUpdate filled = state(Exchange::BybitLinear, "o0", OrderStatus::Filled, 1.0);
    driven.stream.send({false, {filled}});
    driven.stream.send({false, {state(Exchange::BybitLinear, "o1", OrderStatus::Filled, 1.0)}});
    driven.stream.send({false, {state(Exchange::BybitLinear, "o1", OrderStatus::Filled, 1.0)}});
    auto seen = driven.seen_until_the_last();
    EXPECT_EQ(seen["o0"].size(), 1u) << "the order let go still has its fill";
    EXPECT_EQ(seen["o1"].size(), 1u) << "one kept has its fill once";
    int warned = 0;
    for (const auto& entry : capture.sink().entries())
        if (entry.level == Level::Warn && entry.message.find("the oldest, o0, is no longer looked up") != std::string::npos) {
            ++warned;
            EXPECT_NE(entry.message.find("its updates are delivered as they come, a repeat among them"), std::string::npos)
                << entry.message;
        }
    EXPECT_EQ(warned, 1);
}

// ---- the look-ups, through each market's real client ------------------------------------------

/// One market's row: its order, the placement's answer and the record of the order filled.
struct WireRow {
    Exchange exchange;
    CurrencyPair pair;
    double quantity;
    /// Serves the placement's answer.
    std::function<void(korvane_test::EveryMarket&)> serve_placement;
    /// Fills the placed order (`id` its exchange id) on the exchange, while its stream is down.
    std::function<void(korvane_test::EveryMarket&, const std::string& id)> fill;
    std::string look_up_path;  // where the look-up goes
    std::optional<double> price;  // the fill's price, where the record gives one
    std::size_t look_up_requests = 1;  // how many the look-up sends to its path
    zv_core::OrderSide side = zv_core::OrderSide::Buy;
};

/// Bybit's record of the order "c1" filled at 30000 in `category`'s list, of `quantity` of `symbol`.
std::string bybit_filled(std::string_view symbol, std::string_view quantity, std::string_view side) {
    return fmt::format(
        R"({{"orderId":"ex-1","orderLinkId":"c1","blockTradeId":"","symbol":"{0}","price":"0","qty":"{1}",)"
        R"("side":"{2}","isLeverage":"","positionIdx":0,"orderStatus":"Filled","cancelType":"UNKNOWN",)"
        R"("rejectReason":"EC_NoError","avgPrice":"30000","leavesQty":"0","leavesValue":"0","cumExecQty":"{1}",)"
        R"("cumExecValue":"30","cumExecFee":"0.01","timeInForce":"IOC","orderType":"Market","stopOrderType":"",)"
        R"("orderIv":"","triggerPrice":"","takeProfit":"","stopLoss":"","tpTriggerBy":"","slTriggerBy":"",)"
        R"("triggerDirection":0,"triggerBy":"","lastPriceOnCreated":"","reduceOnly":false,"closeOnTrigger":false,)"
        R"("createdTime":"1700000000000","updatedTime":"1700000000001"}})",
        symbol, quantity, side);
}

/// A Bybit row: placed as "ex-1"; looked up in the realtime list (openOnly=0 first, holding
/// nothing, then openOnly=1, the recent closed orders, holding it filled).
WireRow bybit_row(Exchange exchange, std::string category, CurrencyPair pair, double quantity, std::string symbol,
                  std::string quantity_text, zv_core::OrderSide side) {
    WireRow row{exchange, std::move(pair), quantity,
                [](korvane_test::EveryMarket& mocks) {
                    mocks.bybit.reply("/v5/order/create", korvane_test::bybit_ok(R"({"orderId":"ex-1","orderLinkId":"c1"})"));
                },
                [category, symbol, quantity_text, side](korvane_test::EveryMarket& mocks, const std::string&) {
                    const std::string record =
                        bybit_filled(symbol, quantity_text, side == zv_core::OrderSide::Buy ? "Buy" : "Sell");
                    mocks.bybit.route("/v5/order/realtime", [category, record](const RecordedRequest& request) {
                        const bool closed = request.target.find("openOnly=1") != std::string::npos;
                        return MockReply::text(200, korvane_test::bybit_ok(fmt::format(
                                                        R"({{"category":"{}","nextPageCursor":"","list":[{}]}})",
                                                        category, closed ? record : "")));
                    });
                },
                "/v5/order/realtime", 30000};
    row.look_up_requests = 2;
    row.side = side;
    return row;
}

std::vector<WireRow> wire_rows() {
    using korvane_test::made_as_sent;
    std::vector<WireRow> rows;
    // Bybit: GET /v5/order/realtime by "orderLinkId" (https://bybit-exchange.github.io/docs/v5/order/open-order).
    rows.push_back(bybit_row(Exchange::BybitLinear, "linear", kBtc, 0.001, "BTCUSDT", "0.001", zv_core::OrderSide::Buy));
    rows.push_back(bybit_row(Exchange::BybitInverse, "inverse", CurrencyPair("BTC", "USD"), 1, "BTCUSD", "1",
                             zv_core::OrderSide::Buy));
    rows.push_back(bybit_row(Exchange::BybitSpot, "spot", kBtc, 0.001, "BTCUSDT", "0.001", zv_core::OrderSide::Sell));
    // Binance: GET /fapi/v1/order and /dapi/v1/order by "origClientOrderId"; COIN-M counts in contracts.
    rows.push_back({Exchange::BinanceLinear, kBtc, 0.001,
                    [](korvane_test::EveryMarket& mocks) {
                        mocks.binance.reply("POST", "/fapi/v1/order",
                                            korvane_test::binance_linear_order_json(71, "MARKET", "BUY", "c1"));
                    },
                    [](korvane_test::EveryMarket& mocks, const std::string&) {
                        mocks.binance.reply(
                            "GET", "/fapi/v1/order",
                            made_as_sent(korvane_test::binance_linear_order_json(71, "MARKET", "BUY", "c1"),
                                         {{R"("executedQty":"0")", R"("executedQty":"0.001")"},
                                          {R"("status":"NEW")", R"("status":"FILLED")"},
                                          {R"("avgPrice":"0.00000")", R"("avgPrice":"30010.5")"}}));
                    },
                    "/fapi/v1/order", 30010.5});
    rows.push_back({Exchange::BinanceInverse, CurrencyPair("BTC", "USD"), 10,
                    [](korvane_test::EveryMarket& mocks) {
                        mocks.binance.reply("POST", "/dapi/v1/order",
                                            korvane_test::binance_inverse_order_json(72, "BTCUSD_PERP"));
                    },
                    [](korvane_test::EveryMarket& mocks, const std::string&) {
                        mocks.binance.reply(
                            "GET", "/dapi/v1/order",
                            made_as_sent(korvane_test::binance_inverse_order_json(72, "BTCUSD_PERP", "30010.5"),
                                         {{R"("executedQty":"0")", R"("executedQty":"10")"},
                                          {R"("status":"NEW")", R"("status":"FILLED")"},
                                          {R"("type":"LIMIT")", R"("type":"MARKET")"},
                                          {R"("origType":"LIMIT")", R"("origType":"MARKET")"}}));
                    },
                    "/dapi/v1/order", 30010.5});
    // OKX: GET /api/v5/trade/order by "instId" and "clOrdId"; the swaps count in contracts (one is
    // 0.01 BTC on the linear swap, 100 USD on the inverse one), reported in the order's unit.
    const auto okx_fill = [](korvane_test::EveryMarket& mocks, const std::string& id) { mocks.okx.fill(id); };
    const auto no_answer = [](korvane_test::EveryMarket&) {};
    rows.push_back({Exchange::OkxLinear, kBtc, 1, no_answer, okx_fill, "/api/v5/trade/order", std::nullopt});
    rows.push_back({Exchange::OkxInverse, CurrencyPair("BTC", "USD"), 100, no_answer, okx_fill,
                    "/api/v5/trade/order", std::nullopt});
    rows.push_back({Exchange::OkxSpot, kBtc, 0.01, no_answer, okx_fill, "/api/v5/trade/order", std::nullopt});
    // A margin sell, sized in the base coin (a margin market buy is sized in the quote coin).
    WireRow margin{Exchange::OkxSpotMargin, kBtc, 0.01, no_answer, okx_fill, "/api/v5/trade/order", std::nullopt};
    margin.side = zv_core::OrderSide::Sell;
    rows.push_back(margin);
    return rows;
}

// A market order placed on a market while its order stream is down delivers its Filled update
// once the stream is back: looked up through the market's own client (the request it documents)
// and read as its stream would push it, once.
TEST(OrderOutage, AMarketOrderPlacedWhileItsStreamIsDownDeliversItsFillOnceTheStreamIsBack) {
    korvane_test::trust_test_ca();
    for (const WireRow& row : wire_rows()) {
        SCOPED_TRACE(zv_core::enum_name(row.exchange));
        korvane_test::EveryMarket mocks;
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", mocks.connect_to());
        row.serve_placement(mocks);
        DrivenStream stream;
        stream.refused = true;
        ExchangeTraderConnectors connectors;
        connectors.order_stream = stream.opener();
        connectors.order_stream_waits = zv_core::client::ws::GrowingWait(1ms, 4ms);
        connectors.rest_options = connector_test::patient_rest_options();
        auto created = run(ExchangeTrader::create(std::nullopt, {korvane_test::EveryMarket::credentials(row.exchange)},
                                                  params(row.pair), std::move(connectors)));
        ASSERT_TRUE(created) << created.error().message();
        ExchangeTrader& trader = **created;
        base::log::ScopedCapture capture(Level::Error);
        auto [stop_tx, stop_rx] = base::async::stop_signal();
        auto subscribed = run(trader.subscribe_order_update(stop_rx));
        ASSERT_TRUE(subscribed) << subscribed.error().message();

        zv_core::OrderRequest order;
        order.currency_pair = row.pair;
        order.order_type = OrderType::market();
        order.side = row.side;
        order.quantity = row.quantity;
        order.client_order_id = zv_core::ClientOrderId("c1");
        auto placed = run(trader.place_order_as_given(trader.rest_client(row.exchange), order));
        ASSERT_TRUE(placed) << placed.error().to_string();
        row.fill(mocks, placed->exchange_order_id.value);
        stream.let_in();

        auto got = next(*subscribed);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->client_order_id, "c1");
        EXPECT_EQ(got->status, OrderStatus::Filled);
        EXPECT_DOUBLE_EQ(got->filled_size, row.quantity);
        EXPECT_DOUBLE_EQ(got->remain_size, 0);
        EXPECT_EQ(got->side, order.side);
        EXPECT_EQ(got->symbol, row.pair);
        EXPECT_EQ(got->exchange, row.exchange);
        EXPECT_FALSE(got->is_reduce_only);
        if (row.price) {
            EXPECT_DOUBLE_EQ(got->price, *row.price);
        }
        std::vector<std::string> look_ups;
        for (const auto& mock : mocks.requests_by_mock())
            for (const auto& request : mock)
                if (request.method == "GET" && korvane_test::target_path(request.target) == row.look_up_path)
                    look_ups.push_back(request.target);
        ASSERT_EQ(look_ups.size(), row.look_up_requests) << "looked up once";
        for (const std::string& target : look_ups) EXPECT_NE(target.find("c1"), std::string::npos) << target;
        for (const auto& entry : capture.sink().entries())
            EXPECT_EQ(entry.message.find("cannot be looked up"), std::string::npos) << entry.message;
        // The stream's own push of the fill, once it is open, is not delivered again.
        UnifiedOrderUpdate again = *got;
        stream.send({false, {again}});
        UnifiedOrderUpdate other = again;
        other.client_order_id = "someone-else";
        stream.send({false, {other}});
        auto after = next(*subscribed);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->client_order_id, "someone-else") << "the fill arrives once";
    }
}

}  // namespace
}  // namespace korvane::trader::testing

namespace korvane::trader::testing {
namespace {

// ---- a stop across an outage, through each venue's real client ----------------------------------

/// The steps of a stop's life: placed and waiting, triggered (its order placed), that order half
/// filled, wholly filled.
constexpr int kStopSteps = 4;
const char* stop_step_name(int step) {
    switch (step) {
        case 0: return "placed";
        case 1: return "triggered";
        case 2: return "half filled";
        default: return "filled";
    }
}

/// One stop's case: its market, side and reduce-only flag; the outage covering the steps `first`
/// to `last` (no push of them arrives), a refused opening (from the start) or a lost connection.
struct StopCase {
    Exchange exchange;
    zv_core::OrderSide side;
    bool reduce_only;
    int first;
    int last;
    bool refused_opening;
};

/// What the strategy saw of an order (a stop, with the order it placed) is sound: one order
/// throughout (under the stop's id), each update further on than the one before (never back to
/// waiting, never less filled), no state twice, nothing after its end, which comes once and is
/// its whole fill.
void expect_one_order_once_in_order(const std::vector<UnifiedOrderUpdate>& seen, double quantity,
                                    OrderStatus end = OrderStatus::Filled) {
    ASSERT_FALSE(seen.empty()) << "nothing of the order arrived";
    const auto rank = [](OrderStatus status) {
        if (status == OrderStatus::Untriggered) return 0;
        if (status == OrderStatus::Triggered || status == OrderStatus::Created) return 1;
        if (status == OrderStatus::PartiallyFilled) return 2;
        return 3;
    };
    int ends = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(fmt::format("update {}: {}", i, seen[i].debug()));
        EXPECT_EQ(seen[i].exchange_order_id, seen.front().exchange_order_id) << "one order, under the stop's id";
        if (ended(seen[i].status)) ++ends;
        if (i == 0) continue;
        const auto& before = seen[i - 1];
        EXPECT_GE(seen[i].filled_size, before.filled_size) << "an older fill after a newer";
        EXPECT_GE(rank(seen[i].status), rank(before.status)) << "back to an earlier step";
        EXPECT_FALSE(seen[i].status == before.status && seen[i].filled_size == before.filled_size) << "the same state twice";
        EXPECT_FALSE(ended(before.status)) << "an update after the end";
    }
    EXPECT_EQ(ends, 1) << "the end arrives exactly once";
    EXPECT_EQ(seen.back().status, end);
    EXPECT_DOUBLE_EQ(seen.back().filled_size, quantity) << "its fill counted once, whole";
}

/// A venue's stop through its real client against its mock: what the exchange holds at each step,
/// and what its order stream pushes of each step (the venue's own stream conversion reading the
/// pushes as the exchange sends them).
struct StopVenue {
    virtual ~StopVenue() = default;
    virtual CurrencyPair pair() const = 0;
    virtual double quantity() const = 0;
    /// Routes the mock: the placement's answer, the look-ups by the state the exchange holds.
    virtual void serve(korvane_test::EveryMarket& mocks) = 0;
    /// The exchange moves the stop to `step`.
    virtual void reach(korvane_test::EveryMarket& mocks, int step) = 0;
    /// What the stream delivers of `step`, pushed as it happens.
    virtual std::vector<UnifiedOrderUpdate> pushed(int step) = 0;
    /// The stream opens again after the steps up to `last`: what the listener learns then.
    virtual std::vector<UnifiedOrderUpdate> reopened(int last) = 0;
    /// How many look-up requests the exchange has answered.
    virtual int look_ups(korvane_test::EveryMarket& mocks) const = 0;
    /// How many one look-up of the stop at `step` sends.
    virtual int look_up_requests(int step) const = 0;
    /// The trader is made: what the venue's stream reads it reads with the trader's own client.
    virtual void connect(ExchangeTrader&) {}
    /// How the order ends, and how much of it filled by then.
    virtual OrderStatus end() const { return OrderStatus::Filled; }
    virtual double end_filled() const { return quantity(); }
};

/// A Binance stop (USD-M or COIN-M) in the algo service: algo order 5001 under "c1", triggering
/// into the market order 7001 (client id Binance's own), as Binance's Query Algo Order and Query
/// Order records and its user-data stream's ALGO_UPDATE and ORDER_TRADE_UPDATE events give them.
struct BinanceStop final : StopVenue {
    BinanceStop(Exchange exchange, zv_core::OrderSide side, bool reduce_only)
        : exchange_(exchange), side_(side == zv_core::OrderSide::Buy ? "BUY" : "SELL"), reduce_only_(reduce_only),
          triggered_(std::make_shared<zv_exchanges::binance::ws::TriggeredOrders>(exchange)) {
        zv_core::UnifiedSymbolInfo info;
        info.symbol = pair();
        info.exchange = exchange;
        symbols_.emplace(symbol(), info);
    }
    bool linear() const { return exchange_ == Exchange::BinanceLinear; }
    std::string symbol() const { return linear() ? "BTCUSDT" : "BTCUSD_PERP"; }
    std::string prefix() const { return linear() ? "/fapi/v1" : "/dapi/v1"; }
    CurrencyPair pair() const override { return linear() ? kBtc : CurrencyPair("BTC", "USD"); }
    double quantity() const override { return linear() ? 0.01 : 3; }
    std::string qty(int step) const {
        if (step < 2) return "0";
        if (step == 2 || cancelled_half_filled_) return linear() ? "0.005" : "1";
        return linear() ? "0.01" : "3";
    }
    std::string all() const { return linear() ? "0.01" : "3"; }
    std::string trigger() const { return side_ == "BUY" ? "31000" : "29000"; }
    std::string average(int step) const { return step < 2 ? "0" : "30005.5"; }
    const char* flag() const { return reduce_only_ ? "true" : "false"; }

    std::string algo_status(int step) const { return step == 0 ? "NEW" : step < 3 ? "TRIGGERED" : "FINISHED"; }
    std::string plain_status(int step) const {
        if (step == 3 && cancelled_half_filled_) return "CANCELED";
        return step == 1 ? "NEW" : step == 2 ? "PARTIALLY_FILLED" : "FILLED";
    }
    OrderStatus end() const override {
        return cancelled_half_filled_ ? OrderStatus::PartiallyFilledCancelled : OrderStatus::Filled;
    }
    double end_filled() const override { return cancelled_half_filled_ ? std::stod(qty(2)) : quantity(); }
    /// GET <prefix>/algoOrder's record.
    std::string algo_record(int step) const {
        return fmt::format(
            R"({{"algoId":5001,"clientAlgoId":"c1","algoType":"CONDITIONAL","orderType":"STOP_MARKET","symbol":"{0}",)"
            R"("side":"{1}","positionSide":"BOTH","timeInForce":"GTC","quantity":"{2}","algoStatus":"{3}",)"
            R"("actualOrderId":"{4}","actualPrice":"{5}","triggerPrice":"{6}","price":"0","icebergQuantity":null,)"
            R"("tpTriggerPrice":"0.000","tpPrice":"0.000","slTriggerPrice":"0.000","slPrice":"0.000","tpOrderType":"",)"
            R"("selfTradePreventionMode":"EXPIRE_MAKER","workingType":"CONTRACT_PRICE","priceMatch":"NONE",)"
            R"("closePosition":false,"priceProtect":false,"reduceOnly":{7},"createTime":1750485492076,)"
            R"("updateTime":{8},"triggerTime":{9},"goodTillDate":0}})",
            symbol(), side_, all(), algo_status(step), step == 0 ? "" : "7001", average(step), trigger(), flag(),
            1750485492076 + step, step == 0 ? 0 : 1750485492077);
    }
    /// GET <prefix>/order's record of the order the stop placed.
    std::string plain_record(int step) const {
        return fmt::format(
            R"({{"avgPrice":"{0}","clientOrderId":"autoclose-7001","cumQuote":"0","cumBase":"0","executedQty":"{1}",)"
            R"("orderId":7001,"origQty":"{2}","origType":"STOP_MARKET","price":"0","reduceOnly":{3},"side":"{4}",)"
            R"("positionSide":"BOTH","status":"{5}","stopPrice":"{6}","closePosition":false,"symbol":"{7}",{8})"
            R"("time":1750485492077,"timeInForce":"GTC","type":"MARKET","updateTime":{9},"workingType":"CONTRACT_PRICE",)"
            R"("priceProtect":false,"priceMatch":"NONE","selfTradePreventionMode":"NONE","goodTillDate":0}})",
            average(step), qty(step), all(), flag(), side_, plain_status(step), trigger(), symbol(),
            linear() ? "" : R"("pair":"BTCUSD",)", 1750485492077 + step);
    }
    std::string algo_event(int step) const {
        return fmt::format(
            R"({{"e":"ALGO_UPDATE","T":{0},"E":{0},"o":{{"caid":"c1","aid":5001,"at":"CONDITIONAL","o":"STOP_MARKET",)"
            R"("s":"{1}","S":"{2}","ps":"BOTH","f":"GTC","q":"{3}","X":"{4}","ai":"{5}","ap":"{6}","aq":"{7}",)"
            R"("act":"0","tp":"{8}","p":"0","V":"EXPIRE_MAKER","wt":"CONTRACT_PRICE","pm":"NONE","cp":false,)"
            R"("pP":false,"R":{9},"tt":0,"gtd":0,"rm":""}}}})",
            1750485492076 + step, symbol(), side_, all(), algo_status(step), step == 0 ? "" : "7001", average(step),
            qty(step), trigger(), flag());
    }
    std::string order_event(int step) const {
        return fmt::format(
            R"({{"e":"ORDER_TRADE_UPDATE","E":{0},"T":{0},"o":{{"s":"{1}","c":"autoclose-7001","S":"{2}","o":"MARKET",)"
            R"("f":"GTC","q":"{3}","p":"0","ap":"{4}","sp":"{5}","x":"{6}","X":"{7}","i":7001,"l":"{8}","z":"{8}",)"
            R"("L":"{4}","T":{0},"t":91,"b":"0","a":"0","m":false,"R":{9},"wt":"CONTRACT_PRICE","ot":"STOP_MARKET",)"
            R"("ps":"BOTH","cp":false,"pP":false,"si":0,"ss":0,"V":"EXPIRE_MAKER","pm":"NONE","gtd":0}}}})",
            1750485492077 + step, symbol(), side_, all(), average(step), trigger(),
            step == 1 ? "NEW" : step == 3 && cancelled_half_filled_ ? "CANCELED" : "TRADE",
            plain_status(step), qty(step), flag());
    }

    void serve(korvane_test::EveryMarket& mocks) override {
        const std::string path = prefix();
        mocks.binance.route("POST", path + "/algoOrder", [this](const RecordedRequest&) {
            return MockReply::text(200, algo_record(0));
        });
        mocks.binance.route("GET", path + "/algoOrder", [this](const RecordedRequest& request) {
            const auto query = korvane_test::query_params(request.target);
            ++algo_look_ups_;
            if (algo_failures_ > 0) {
                --algo_failures_;
                return MockReply::text(503, "Service Unavailable");
            }
            if (!query.contains("clientAlgoId") || query.at("clientAlgoId") != "c1")
                return MockReply::text(400, korvane_test::binance_error(-2013, "Order does not exist."));
            return MockReply::text(200, algo_record(step_));
        });
        mocks.binance.route("GET", path + "/order", [this](const RecordedRequest& request) {
            const auto query = korvane_test::query_params(request.target);
            ++plain_look_ups_;
            if (query.contains("orderId") && order_failures_ > 0) {
                --order_failures_;
                return MockReply::text(503, "Service Unavailable");
            }
            // The plain service holds no order under the stop's client id, and the order the stop
            // placed only once it triggered.
            if (query.contains("orderId") && query.at("orderId") == "7001" && query.at("symbol") == symbol() &&
                step_ >= 1 && !order_service_lags_) {
                return MockReply::text(200, plain_record(step_));
            }
            return MockReply::text(400, korvane_test::binance_error(-2013, "Order does not exist."));
        });
    }
    void reach(korvane_test::EveryMarket&, int step) override { step_ = step; }
    std::vector<UnifiedOrderUpdate> read(const std::string& event) {
        auto read = triggered_->read(event, symbols_);
        if (!read) throw std::runtime_error(read.error().message());
        return read->value_or(std::vector<UnifiedOrderUpdate>{});
    }
    std::vector<UnifiedOrderUpdate> pushed(int step) override {
        std::vector<UnifiedOrderUpdate> out;
        std::vector<std::string> events;
        if (step <= 1) events.push_back(algo_event(step));
        if (step >= 1) events.push_back(order_event(step));
        if (step == 3) events.push_back(algo_event(step));
        for (const std::string& event : events)
            for (auto& update : read(event)) out.push_back(std::move(update));
        return out;
    }
    std::vector<UnifiedOrderUpdate> reopened(int last) override {
        // The listener asks for the open algo orders as it opens: a stop not finished is listed.
        triggered_->expect_open_list();
        std::vector<zv_exchanges::binance::ws::TriggeredOrders::OpenAlgoOrder> open;
        if (last < 3) {
            auto event = base::json::from_str<zv_exchanges::binance::ws::OrderEvent<zv_exchanges::binance::ws::AlgoUpdate>>(
                algo_event(last));
            if (!event) throw std::runtime_error(event.error().to_string());
            auto update = zv_exchanges::binance::ws::to_unified_update(*event, symbols_, exchange_);
            if (!update) throw std::runtime_error(update.error().message());
            open.push_back({event->order, update->order_type});
        }
        return triggered_->open_list(open).value_or(std::vector<UnifiedOrderUpdate>{});
    }
    int look_ups(korvane_test::EveryMarket&) const override { return algo_look_ups_ + plain_look_ups_; }
    // The plain service by client id (none there), the algo service, and once triggered the order
    // it placed.
    int look_up_requests(int step) const override { return step == 0 ? 2 : 3; }

    Exchange exchange_;
    std::string side_;
    bool reduce_only_;
    std::shared_ptr<zv_exchanges::binance::ws::TriggeredOrders> triggered_;
    zv_exchanges::binance::models::SymbolInfoMap symbols_;
    std::atomic<int> step_{0};
    std::atomic<int> algo_look_ups_{0};
    std::atomic<int> plain_look_ups_{0};
    // The order service does not hold the order the stop placed yet, though the stream told of it.
    std::atomic<bool> order_service_lags_{false};
    // How many more look-ups of the stop, and of the order it placed, are answered 503.
    std::atomic<int> algo_failures_{0};
    std::atomic<int> order_failures_{0};
    // The order the stop placed is cancelled once half filled, where it would have filled.
    bool cancelled_half_filled_ = false;
};


/// An OKX stop on a swap market, in the mock's algo book under "c1": triggered by the exchange
/// into a market order, which fills half, then whole. The stream's pushes are the mock's records
/// as OKX's "orders-algo" and "orders" channels carry them, read by the stream's own reader.
struct OkxStop final : StopVenue {
    /// `own_client_id`: the order the stop places carries the stop's client id, and is found by it.
    OkxStop(Exchange exchange, korvane_test::OkxMock& okx, bool own_client_id)
        : exchange_(exchange), okx_(okx), own_client_id_(own_client_id) {
        if (!own_client_id) okx_.give_triggered_orders_no_client_id();
    }
    bool linear() const { return exchange_ == Exchange::OkxLinear; }
    CurrencyPair pair() const override { return linear() ? kBtc : CurrencyPair("BTC", "USD"); }
    // 100 contracts of 0.01 BTC; 2 contracts of 100 USD.
    double quantity() const override { return linear() ? 1 : 200; }
    std::string half() const { return linear() ? "50" : "1"; }

    void serve(korvane_test::EveryMarket&) override {}
    void connect(ExchangeTrader& trader) override {
        auto listed = run(trader.rest_client(exchange_)->get_symbol_info(pair(), std::nullopt));
        if (!listed) throw std::runtime_error(listed.error().to_string());
        std::map<CurrencyPair, zv_core::UnifiedSymbolInfo> symbols;
        for (const auto& [name, info] : *listed) symbols.insert_or_assign(info.symbol, info);
        reader_ = std::make_unique<zv_exchanges::okx::ws::OrderUpdateReader>(
            exchange_, zv_exchanges::okx::ws::stream_instruments(exchange_, symbols));
    }
    void reach(korvane_test::EveryMarket&, int step) override {
        if (step == 0) algo_id_ = okx_.algo_history().back().algo_id;
        if (step == 1) ord_id_ = okx_.trigger(algo_id_);
        if (step == 2) okx_.fill(ord_id_, half());
        if (step == 3) okx_.fill(ord_id_);
    }
    std::vector<UnifiedOrderUpdate> read(std::string_view channel, const std::string& record) {
        const std::string push = fmt::format(R"({{"arg":{{"channel":"{}","instType":"SWAP","uid":"44705892343619584"}},"data":[{}]}})",
                                             channel, record);
        auto read = reader_->read(push);
        if (!read) throw std::runtime_error(read.error().message());
        return read->value_or(std::vector<UnifiedOrderUpdate>{});
    }
    std::vector<UnifiedOrderUpdate> pushed(int step) override {
        std::vector<UnifiedOrderUpdate> out;
        const auto add = [&out](std::vector<UnifiedOrderUpdate> more) {
            for (auto& update : more) out.push_back(std::move(update));
        };
        if (step <= 1) {
            for (const auto& stop : okx_.algo_history())
                if (stop.algo_id == algo_id_) add(read("orders-algo", stop.json()));
        }
        if (step >= 1) {
            for (const auto& order : okx_.order_book())
                if (order.ord_id == ord_id_) add(read("orders", order.json()));
        }
        return out;
    }
    std::vector<UnifiedOrderUpdate> reopened(int) override { return {}; }
    int look_ups(korvane_test::EveryMarket&) const override {
        int count = 0;
        for (const auto& request : okx_.requests())
            if (request.method == "GET" && (korvane_test::target_path(request.target) == "/api/v5/trade/order" ||
                                            korvane_test::target_path(request.target) == "/api/v5/trade/order-algo"))
                ++count;
        return count;
    }
    // The order book by client id, then the algo service (by client id, or by the stop that placed
    // the order found); once triggered, the order the stop placed is the one found by client id,
    // or, carrying none, the one the stop's record names, asked by its id.
    int look_up_requests(int step) const override { return step == 0 || own_client_id_ ? 2 : 3; }

    Exchange exchange_;
    korvane_test::OkxMock& okx_;
    bool own_client_id_;
    std::unique_ptr<zv_exchanges::okx::ws::OrderUpdateReader> reader_;
    std::string algo_id_;
    std::string ord_id_;
};

using MakeStopVenue = std::function<std::unique_ptr<StopVenue>(korvane_test::EveryMarket&, const StopCase&)>;

void run_stop_case(const StopCase& c, const MakeStopVenue& make) {
    korvane_test::EveryMarket mocks;
    connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", mocks.connect_to());
    std::unique_ptr<StopVenue> made = make(mocks, c);
    StopVenue& venue = *made;
    venue.serve(mocks);
    DrivenStream stream;
    stream.refused = c.refused_opening;
    ExchangeTraderConnectors connectors;
    connectors.order_stream = stream.opener();
    connectors.order_stream_waits = zv_core::client::ws::GrowingWait(1ms, 4ms);
    connectors.rest_options = connector_test::patient_rest_options();
    auto created = run(ExchangeTrader::create(std::nullopt, {korvane_test::EveryMarket::credentials(c.exchange)},
                                              params(venue.pair()), std::move(connectors)));
    ASSERT_TRUE(created) << created.error().message();
    ExchangeTrader& trader = **created;
    venue.connect(trader);
    base::log::ScopedCapture capture(Level::Error);
    RoundEnds rounds;
    auto [stop_tx, stop_rx] = base::async::stop_signal();
    auto subscribed = run(trader.subscribe_order_update(stop_rx));
    ASSERT_TRUE(subscribed) << subscribed.error().message();
    if (!c.refused_opening) {
        ASSERT_TRUE(eventually([&] { return stream.open(); }));
    }

    const bool buy = c.side == zv_core::OrderSide::Buy;
    zv_core::OrderRequest order;
    order.currency_pair = venue.pair();
    order.order_type = OrderType::stop_market(buy ? zv_core::Direction::Up : zv_core::Direction::Down, buy ? 31000 : 29000);
    order.side = c.side;
    order.quantity = venue.quantity();
    order.reduce_only = c.reduce_only;
    order.client_order_id = zv_core::ClientOrderId("c1");
    for (int step = 0; step < kStopSteps; ++step) {
        if (step == 0) {
            auto placed = run(trader.place_order_as_given(trader.rest_client(c.exchange), order));
            ASSERT_TRUE(placed) << placed.error().to_string();
        }
        venue.reach(mocks, step);
        // While down, the listener reads nothing of what the exchange pushes.
        const bool down = step >= c.first && step <= c.last;
        if (!down) stream.send({false, venue.pushed(step)});
        if (step == c.last) {
            const int before = venue.look_ups(mocks);
            auto learnt = venue.reopened(step);
            if (c.refused_opening) {
                {
                    std::lock_guard lock(stream.mutex);
                    stream.at_opening = learnt;
                }
                stream.let_in();
            } else {
                stream.send({true, learnt});
            }
            // The exchange moves on once the look-up has read it.
            ASSERT_TRUE(eventually([&] { return venue.look_ups(mocks) >= before + venue.look_up_requests(step); }))
                << "the stop is looked up";
        }
    }
    ASSERT_TRUE(rounds.ended(1)) << "the look-ups end";
    UnifiedOrderUpdate last = state(c.exchange, "someone-else", OrderStatus::Created, 0);
    stream.send({false, {last}});
    std::vector<UnifiedOrderUpdate> seen;
    for (;;) {
        auto got = next(*subscribed);
        ASSERT_TRUE(got);
        if (got->client_order_id == "someone-else") break;
        EXPECT_EQ(got->client_order_id, "c1") << got->debug();
        seen.push_back(*got);
    }
    expect_one_order_once_in_order(seen, venue.end_filled(), venue.end());
    for (const auto& entry : capture.sink().entries())
        EXPECT_EQ(entry.message.find("cannot be looked up"), std::string::npos) << entry.message;
}

/// Every stretch of a stop's life an outage may cover, on each of `markets`, buying and selling,
/// reduce-only or not; the venue made by `make` for each case. How many cases ran.
int sweep_stops(const std::vector<Exchange>& markets, const MakeStopVenue& make) {
    int cases = 0;
    for (const Exchange exchange : markets)
        for (const zv_core::OrderSide side : {zv_core::OrderSide::Buy, zv_core::OrderSide::Sell})
            for (const bool reduce_only : {false, true})
                for (int first = 0; first < kStopSteps; ++first)
                    for (int last = first; last < kStopSteps; ++last)
                        for (const bool refused : {false, true}) {
                            if (refused && first != 0) continue;  // a refused opening is down from the start
                            const StopCase c{exchange, side, reduce_only, first, last, refused};
                            SCOPED_TRACE(fmt::format("{} {}{}, down from {} to {}, {}", zv_core::enum_name(exchange),
                                                     side == zv_core::OrderSide::Buy ? "buy" : "sell",
                                                     reduce_only ? " reduce-only" : "", stop_step_name(first),
                                                     stop_step_name(last),
                                                     refused ? "opening refused" : "connection lost"));
                            run_stop_case(c, make);
                            ++cases;
                            if (::testing::Test::HasFailure()) return cases;
                        }
    return cases;
}

// A stop whose market's order stream is down for any stretch of its life (from its placement, its
// trigger, the half fill or the fill, to any later step), on each market of the venue, buying or
// selling, reduce-only or not: once the stream is back, the stop is looked up (and the order it
// placed, once triggered), and the strategy sees the stop once each step, in order, its end once
// with its whole fill, pushed or looked up. Per market and order: 10 stretches of a lost
// connection, 4 of a refused opening.
TEST(OrderOutage, ABinanceStopAndItsOrdersFillArriveOnceInOrderWhateverStretchOfItsLifeTheStreamMissed) {
    korvane_test::trust_test_ca();
    const int cases = sweep_stops({Exchange::BinanceLinear, Exchange::BinanceInverse},
                                  [](korvane_test::EveryMarket&, const StopCase& c) -> std::unique_ptr<StopVenue> {
                                      return std::make_unique<BinanceStop>(c.exchange, c.side, c.reduce_only);
                                  });
    EXPECT_EQ(cases, 2 * 2 * 2 * 14);
}

TEST(OrderOutage, AnOkxStopAndItsOrdersFillArriveOnceInOrderWhateverStretchOfItsLifeTheStreamMissed) {
    korvane_test::trust_test_ca();
    // The order a stop places found by the stop's client id, which it carries, or by the stop's
    // record alone.
    for (const bool own_client_id : {true, false}) {
        SCOPED_TRACE(own_client_id ? "its order carries the stop's client id" : "its order carries no client id");
        const int cases = sweep_stops(
            {Exchange::OkxLinear, Exchange::OkxInverse},
            [own_client_id](korvane_test::EveryMarket& mocks, const StopCase& c) -> std::unique_ptr<StopVenue> {
                return std::make_unique<OkxStop>(c.exchange, mocks.okx, own_client_id);
            });
        EXPECT_EQ(cases, 2 * 2 * 2 * 14);
    }
}

}  // namespace
}  // namespace korvane::trader::testing

namespace korvane::trader::testing {
namespace {

// An order looked up before the exchange holds it (its placement still on its way when the
// stream opens again): on every market with an order stream, its look-up finding nothing to the
// end, a WARNING names it; then, should its update arrive from the stream, it is delivered once
// and no ERROR names it; should none arrive, the ERROR names it once the wait is over; should a
// later try of the look-up find it, its update is delivered and nothing is said.
TEST(OrderOutage, AnOrderNotYetHeldWhenLookedUpIsSaidLostOnlyIfNoUpdateOfItArrives) {
    enum class Then { Pushed, NeverHeard, FoundOnARetry };
    for (const Then then : {Then::Pushed, Then::NeverHeard, Then::FoundOnARetry}) {
        SCOPED_TRACE(then == Then::Pushed ? "pushed later" : then == Then::NeverHeard ? "never heard of" : "found on a retry");
        base::log::ScopedCapture capture(Level::Info);
        const LookUpPace pace = then == Then::FoundOnARetry ? LookUpPace{1, 0ms, 5, 200ms, 0ms}
                                : then == Then::Pushed      ? LookUpPace{1, 0ms, 1, 1ms, 3000ms}
                                                            : LookUpPace{1, 0ms, 1, 1ms, 50ms};
        std::vector<std::unique_ptr<DrivenTrader>> traders;
        for (const Exchange m : kStreamed) traders.push_back(std::make_unique<DrivenTrader>(m, true, pace));
        const auto id_of = [](Exchange m) { return fmt::format("lateorder{}", static_cast<int>(m)); };
        for (auto& driven : traders) {
            const std::string id = id_of(driven->market);
            driven->place(state(driven->market, id, OrderStatus::Created, 0));
            std::lock_guard lock(exchanged.mutex);
            exchanged.orders.erase(id);  // not held yet
        }
        for (auto& driven : traders) driven->stream.let_in();
        const auto logged = [&](Level level, const std::string& part, const std::string& id) {
            for (const auto& entry : capture.sink().entries())
                if (entry.level == level && entry.message.find(part) != std::string::npos &&
                    entry.message.find(id + " (") != std::string::npos)
                    return true;
            return false;
        };
        for (auto& driven : traders) {
            const Exchange m = driven->market;
            const std::string id = id_of(m);
            SCOPED_TRACE(id);
            if (then == Then::FoundOnARetry) {
                ASSERT_TRUE(eventually([&] { return exchanged.answers_of(id) >= 1; }));
                exchanged.set(state(m, id, OrderStatus::Filled, 1.0));
            } else {
                ASSERT_TRUE(eventually([&] { return logged(Level::Warn, "unless an update of it arrives", id); }));
                if (then == Then::Pushed) driven->stream.send({false, {state(m, id, OrderStatus::Filled, 1.0)}});
            }
        }
        for (auto& driven : traders) {
            const std::string id = id_of(driven->market);
            SCOPED_TRACE(id);
            auto seen = driven->seen_until_the_last();
            if (then == Then::NeverHeard) {
                EXPECT_TRUE(seen[id].empty()) << "nothing of it is made up";
                EXPECT_TRUE(eventually([&] { return logged(Level::Error, "cannot be looked up", id); }))
                    << "said lost once the wait is over";
            } else {
                ASSERT_EQ(seen[id].size(), 1u) << "its fill arrives once";
                EXPECT_EQ(seen[id].front().status, OrderStatus::Filled);
            }
        }
        if (then == Then::Pushed) {
            // Each market's wait ends with its order heard from.
            EXPECT_TRUE(eventually([&] {
                int heard = 0;
                for (const auto& entry : capture.sink().entries())
                    if (entry.message.find("1 of the order(s) that could not be looked up had updates since") !=
                        std::string::npos)
                        ++heard;
                return heard == static_cast<int>(kStreamed.size());
            }));
        }
        for (const auto& entry : capture.sink().entries()) {
            if (then != Then::NeverHeard) {
                EXPECT_FALSE(entry.level == Level::Error && entry.message.find("lateorder") != std::string::npos)
                    << entry.message;
            }
            if (then == Then::FoundOnARetry) {
                EXPECT_EQ(entry.message.find("unless an update of it arrives"), std::string::npos) << entry.message;
            }
        }
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
}  // namespace korvane::trader::testing

namespace korvane::trader::testing {
namespace {

// An OKX option order placed by its underlying's pair and its terms (expiry, strike, call or put
// in the extra parameters) while its stream is down, buying or selling, its state at the
// reopening live, half filled or filled: it is looked up on the option it was placed on, and its
// updates reach the strategy once each, in order, ending once with its whole fill.
TEST(OrderOutage, AnOkxOptionPlacedByItsTermsIsLookedUpOnTheOptionItWasPlacedOn) {
    korvane_test::trust_test_ca();
    const zv_core::ExtraParams terms{{"option_delivery_date", "1719561600000"},
                                     {"option_price", "60000"},
                                     {"option_type", "call"}};
    const CurrencyPair underlying("BTC", "USD");
    const CurrencyPair option("BTC", "USD-240628-60000-C");
    for (const zv_core::OrderSide side : {zv_core::OrderSide::Buy, zv_core::OrderSide::Sell})
        for (int reached = 0; reached < 3; ++reached) {
            SCOPED_TRACE(fmt::format("{}, {} at the reopening", side == zv_core::OrderSide::Buy ? "buy" : "sell",
                                     reached == 0 ? "live" : reached == 1 ? "half filled" : "filled"));
            korvane_test::EveryMarket mocks;
            connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", mocks.connect_to());
            DrivenStream stream;
            stream.refused = true;
            ExchangeTraderConnectors connectors;
            connectors.order_stream = stream.opener();
            connectors.order_stream_waits = zv_core::client::ws::GrowingWait(1ms, 4ms);
            connectors.rest_options = connector_test::patient_rest_options();
            auto created = run(ExchangeTrader::create(std::nullopt, {korvane_test::EveryMarket::credentials(Exchange::OkxOption)},
                                                      params(option), std::move(connectors)));
            ASSERT_TRUE(created) << created.error().message();
            ExchangeTrader& trader = **created;
            base::log::ScopedCapture capture(Level::Error);
            RoundEnds rounds;
            auto [stop_tx, stop_rx] = base::async::stop_signal();
            auto subscribed = run(trader.subscribe_order_update(stop_rx));
            ASSERT_TRUE(subscribed) << subscribed.error().message();

            zv_core::OrderRequest order;
            order.currency_pair = underlying;
            order.order_type = OrderType::limit();
            order.side = side;
            order.quantity = 1;
            order.price = 0.05;
            order.client_order_id = zv_core::ClientOrderId("c1");
            order.extra_params = terms;
            auto placed = run(trader.place_order_as_given(trader.rest_client(Exchange::OkxOption), order));
            ASSERT_TRUE(placed) << placed.error().to_string();
            const std::string ord_id = placed->exchange_order_id.value;
            const auto book_record = [&] {
                for (const auto& held : mocks.okx.order_book())
                    if (held.ord_id == ord_id) return held;
                throw std::runtime_error("the mock holds no order " + ord_id);
            };
            ASSERT_EQ(book_record().inst_id, "BTC-USD-240628-60000-C");
            const std::string half = fmt::format("{}", std::stod(book_record().sz) / 2);
            const auto reach = [&](int step) {
                if (step == 1) mocks.okx.fill(ord_id, half);
                if (step == 2) mocks.okx.fill(ord_id);
            };
            for (int step = 1; step <= reached; ++step) reach(step);
            stream.let_in();
            ASSERT_TRUE(eventually([&] {
                for (const auto& request : mocks.okx.requests())
                    if (request.method == "GET" && korvane_test::target_path(request.target) == "/api/v5/trade/order" &&
                        request.target.find("instId=BTC-USD-240628-60000-C") != std::string::npos)
                        return true;
                return false;
            })) << "looked up on the option it was placed on";
            // What the stream pushes from then on, read by the stream's own reader.
            auto listed = run(trader.rest_client(Exchange::OkxOption)->get_symbol_info(option, std::nullopt));
            ASSERT_TRUE(listed) << listed.error().to_string();
            std::map<CurrencyPair, zv_core::UnifiedSymbolInfo> symbols;
            for (const auto& [name, info] : *listed) symbols.insert_or_assign(info.symbol, info);
            zv_exchanges::okx::ws::OrderUpdateReader reader(
                Exchange::OkxOption, zv_exchanges::okx::ws::stream_instruments(Exchange::OkxOption, symbols));
            double quantity = 0;
            for (int step = reached + 1; step <= 2; ++step) {
                reach(step);
                auto read = reader.read(fmt::format(
                    R"({{"arg":{{"channel":"orders","instType":"OPTION","uid":"44705892343619584"}},"data":[{}]}})",
                    book_record().json()));
                ASSERT_TRUE(read) << read.error().message();
                stream.send({false, read->value_or(std::vector<UnifiedOrderUpdate>{})});
            }
            ASSERT_TRUE(rounds.ended(1)) << "the look-ups end";
            stream.send({false, {state(Exchange::OkxOption, "someone-else", OrderStatus::Created, 0)}});
            std::vector<UnifiedOrderUpdate> seen;
            for (;;) {
                auto got = next(*subscribed);
                ASSERT_TRUE(got);
                if (got->client_order_id == "someone-else") break;
                EXPECT_EQ(got->client_order_id, "c1") << got->debug();
                seen.push_back(*got);
                quantity = got->size;
            }
            EXPECT_EQ(quantity, order.quantity) << "in the unit it was placed in";
            expect_one_order_once_in_order(seen, order.quantity);
            for (const auto& entry : capture.sink().entries())
                EXPECT_EQ(entry.message.find("cannot be looked up"), std::string::npos) << entry.message;
        }
}

}  // namespace
}  // namespace korvane::trader::testing

namespace korvane::trader::testing {
namespace {

// An order heard from before the outage, whose every look-up after it fails (its state then
// unknown: it may have filled meanwhile), and of which nothing arrives within the wait: on every
// market with an order stream, an ERROR names it once the wait is over, as it names one never
// heard from. What it did while the stream was down has not arrived; an update delivered before
// the outage does not show otherwise.
TEST(OrderOutage, AnOrderHeardFromBeforeTheOutageWhoseLookUpsFailIsSaidLostIfNothingArrivesSince) {
    for (const Exchange m : kStreamed) {
        SCOPED_TRACE(zv_core::enum_name(m));
        base::log::ScopedCapture capture(Level::Info);
        DrivenTrader driven(m, false, LookUpPace{1, 0ms, 1, 1ms, 50ms});
        ASSERT_TRUE(eventually([&] { return driven.stream.open(); }));
        const std::string id = fmt::format("heardorder{}", static_cast<int>(m));
        driven.place(state(m, id, OrderStatus::Created, 0));
        driven.stream.send({false, {state(m, id, OrderStatus::Created, 0)}});
        auto live = next(*driven.updates);
        ASSERT_TRUE(live);
        ASSERT_EQ(live->client_order_id, id);
        // Down: the order fills meanwhile; once back, every look-up of it meets a rate limit.
        {
            std::lock_guard lock(exchanged.mutex);
            exchanged.failing[id] = 1000;
        }
        exchanged.set(state(m, id, OrderStatus::Filled, 1.0));
        driven.stream.send({true, {}});
        const auto logged = [&](Level level, const std::string& part) {
            for (const auto& entry : capture.sink().entries())
                if (entry.level == level && entry.message.find(part) != std::string::npos &&
                    entry.message.find(id + " (") != std::string::npos)
                    return true;
            return false;
        };
        ASSERT_TRUE(eventually([&] { return logged(Level::Warn, "unless an update of it arrives"); }));
        EXPECT_TRUE(eventually([&] { return logged(Level::Error, "cannot be looked up"); }))
            << "nothing of it arrived since its look-ups failed: it is said lost";
        for (const auto& entry : capture.sink().entries())
            EXPECT_EQ(entry.message.find("had updates since"), std::string::npos) << entry.message;
        {
            std::lock_guard lock(exchanged.mutex);
            exchanged.failing.erase(id);
        }
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
}  // namespace korvane::trader::testing

namespace korvane::trader::testing {
namespace {

// A Binance stop whose trigger the stream told of (the stop triggered, the order it placed new),
// then lost and made again while Binance's order service does not hold that order yet (the
// algo service names it, the order query does not find it): the look-up reads the stop as the
// algo service holds it, triggered, which the strategy has seen already; nothing arrives twice.
TEST(OrderOutage, ABinanceStopWhoseTriggerWasPushedIsNotToldTriggeredAgainWhileItsOrderIsNotHeldYet) {
    korvane_test::trust_test_ca();
    for (const Exchange exchange : {Exchange::BinanceLinear, Exchange::BinanceInverse})
        for (const zv_core::OrderSide side : {zv_core::OrderSide::Buy, zv_core::OrderSide::Sell}) {
            SCOPED_TRACE(fmt::format("{} {}", zv_core::enum_name(exchange),
                                     side == zv_core::OrderSide::Buy ? "buy" : "sell"));
            korvane_test::EveryMarket mocks;
            connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", mocks.connect_to());
            BinanceStop venue(exchange, side, false);
            venue.serve(mocks);
            RoundEnds rounds;
            DrivenStream stream;
            ExchangeTraderConnectors connectors;
            connectors.order_stream = stream.opener();
            connectors.order_stream_waits = zv_core::client::ws::GrowingWait(1ms, 4ms);
            connectors.rest_options = connector_test::patient_rest_options();
            auto created = run(ExchangeTrader::create(std::nullopt, {korvane_test::EveryMarket::credentials(exchange)},
                                                      params(venue.pair()), std::move(connectors)));
            ASSERT_TRUE(created) << created.error().message();
            ExchangeTrader& trader = **created;
            auto [stop_tx, stop_rx] = base::async::stop_signal();
            auto subscribed = run(trader.subscribe_order_update(stop_rx));
            ASSERT_TRUE(subscribed) << subscribed.error().message();
            ASSERT_TRUE(eventually([&] { return stream.open(); }));
            const bool buy = side == zv_core::OrderSide::Buy;
            zv_core::OrderRequest order;
            order.currency_pair = venue.pair();
            order.order_type =
                OrderType::stop_market(buy ? zv_core::Direction::Up : zv_core::Direction::Down, buy ? 31000 : 29000);
            order.side = side;
            order.quantity = venue.quantity();
            order.client_order_id = zv_core::ClientOrderId("c1");
            auto placed = run(trader.place_order_as_given(trader.rest_client(exchange), order));
            ASSERT_TRUE(placed) << placed.error().to_string();
            for (int step = 0; step <= 1; ++step) {
                venue.reach(mocks, step);
                stream.send({false, venue.pushed(step)});
            }
            venue.order_service_lags_ = true;
            const int before = venue.look_ups(mocks);
            stream.send({true, venue.reopened(1)});
            ASSERT_TRUE(eventually([&] { return venue.look_ups(mocks) >= before + venue.look_up_requests(1); }))
                << "the stop is looked up";
            ASSERT_TRUE(rounds.ended(1)) << "the look-ups end";
            stream.send({false, {state(exchange, "someone-else", OrderStatus::Created, 0)}});
            std::vector<UnifiedOrderUpdate> seen;
            for (;;) {
                auto got = next(*subscribed);
                ASSERT_TRUE(got);
                if (got->client_order_id == "someone-else") break;
                seen.push_back(*got);
            }
            std::vector<std::string> told;
            for (const auto& update : seen)
                told.push_back(fmt::format("{} filled {}", zv_core::enum_name(update.status), update.filled_size));
            SCOPED_TRACE(fmt::format("seen: {}", fmt::join(told, ", ")));
            for (std::size_t i = 0; i < told.size(); ++i)
                for (std::size_t j = i + 1; j < told.size(); ++j)
                    EXPECT_NE(told[i], told[j]) << "a state the strategy had seen arrives again, at " << j;
            if (::testing::Test::HasFailure()) return;
        }
}

}  // namespace
}  // namespace korvane::trader::testing

namespace korvane::trader::testing {
namespace {

// A Binance stop whose order stream is back just as it triggers: the look-up finds it triggered
// and the order it placed new, and the stream's push of the trigger (the stop triggered, its order
// new) arrives after that answer; it tells nothing new, and the strategy never sees the stop go
// back from its order's new state to triggered.
TEST(OrderOutage, ABinanceStopsTriggerPushedAfterItsLookUpAnsweredArrivesNotAgain) {
    korvane_test::trust_test_ca();
    for (const Exchange exchange : {Exchange::BinanceLinear, Exchange::BinanceInverse})
        for (const zv_core::OrderSide side : {zv_core::OrderSide::Buy, zv_core::OrderSide::Sell}) {
            SCOPED_TRACE(fmt::format("{} {}", zv_core::enum_name(exchange),
                                     side == zv_core::OrderSide::Buy ? "buy" : "sell"));
            korvane_test::EveryMarket mocks;
            connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", mocks.connect_to());
            BinanceStop venue(exchange, side, false);
            venue.serve(mocks);
            RoundEnds rounds;
            DrivenStream stream;
            ExchangeTraderConnectors connectors;
            connectors.order_stream = stream.opener();
            connectors.order_stream_waits = zv_core::client::ws::GrowingWait(1ms, 4ms);
            connectors.rest_options = connector_test::patient_rest_options();
            auto created = run(ExchangeTrader::create(std::nullopt, {korvane_test::EveryMarket::credentials(exchange)},
                                                      params(venue.pair()), std::move(connectors)));
            ASSERT_TRUE(created) << created.error().message();
            ExchangeTrader& trader = **created;
            auto [stop_tx, stop_rx] = base::async::stop_signal();
            auto subscribed = run(trader.subscribe_order_update(stop_rx));
            ASSERT_TRUE(subscribed) << subscribed.error().message();
            ASSERT_TRUE(eventually([&] { return stream.open(); }));
            const bool buy = side == zv_core::OrderSide::Buy;
            zv_core::OrderRequest order;
            order.currency_pair = venue.pair();
            order.order_type =
                OrderType::stop_market(buy ? zv_core::Direction::Up : zv_core::Direction::Down, buy ? 31000 : 29000);
            order.side = side;
            order.quantity = venue.quantity();
            order.client_order_id = zv_core::ClientOrderId("c1");
            auto placed = run(trader.place_order_as_given(trader.rest_client(exchange), order));
            ASSERT_TRUE(placed) << placed.error().to_string();
            venue.reach(mocks, 0);
            stream.send({false, venue.pushed(0)});
            venue.reach(mocks, 1);
            const int before = venue.look_ups(mocks);
            stream.send({true, venue.reopened(0)});
            ASSERT_TRUE(eventually([&] { return venue.look_ups(mocks) >= before + venue.look_up_requests(1); }))
                << "the stop is looked up";
            stream.send({false, venue.pushed(1)});
            ASSERT_TRUE(rounds.ended(1)) << "the look-ups end";
            stream.send({false, {state(exchange, "someone-else", OrderStatus::Created, 0)}});
            std::vector<UnifiedOrderUpdate> seen;
            for (;;) {
                auto got = next(*subscribed);
                ASSERT_TRUE(got);
                if (got->client_order_id == "someone-else") break;
                seen.push_back(*got);
            }
            std::vector<std::string> told;
            for (const auto& update : seen)
                told.push_back(fmt::format("{} filled {}", zv_core::enum_name(update.status), update.filled_size));
            SCOPED_TRACE(fmt::format("seen: {}", fmt::join(told, ", ")));
            for (std::size_t i = 0; i < told.size(); ++i)
                for (std::size_t j = i + 1; j < told.size(); ++j)
                    EXPECT_NE(told[i], told[j]) << "a state the strategy had seen arrives again, at " << j;
            if (::testing::Test::HasFailure()) return;
        }
}

}  // namespace
}  // namespace korvane::trader::testing

namespace korvane::trader::testing {
namespace {

// An OKX stop whose order stream is back just as it triggers: the look-up finds it triggered
// and the order it placed live, and the stream's pushes of the trigger (the stop's record, its
// order's) arrive after that answer; they tell nothing new, and the strategy never sees the stop
// go back from its order's live state to triggered.
TEST(OrderOutage, AnOkxStopsTriggerPushedAfterItsLookUpAnsweredArrivesNotAgain) {
    korvane_test::trust_test_ca();
    for (const Exchange exchange : {Exchange::OkxLinear, Exchange::OkxInverse})
        for (const zv_core::OrderSide side : {zv_core::OrderSide::Buy, zv_core::OrderSide::Sell}) {
            SCOPED_TRACE(fmt::format("{} {}", zv_core::enum_name(exchange),
                                     side == zv_core::OrderSide::Buy ? "buy" : "sell"));
            korvane_test::EveryMarket mocks;
            connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", mocks.connect_to());
            OkxStop venue(exchange, mocks.okx, true);
            RoundEnds rounds;
            DrivenStream stream;
            ExchangeTraderConnectors connectors;
            connectors.order_stream = stream.opener();
            connectors.order_stream_waits = zv_core::client::ws::GrowingWait(1ms, 4ms);
            connectors.rest_options = connector_test::patient_rest_options();
            auto created = run(ExchangeTrader::create(std::nullopt, {korvane_test::EveryMarket::credentials(exchange)},
                                                      params(venue.pair()), std::move(connectors)));
            ASSERT_TRUE(created) << created.error().message();
            ExchangeTrader& trader = **created;
            venue.connect(trader);
            auto [stop_tx, stop_rx] = base::async::stop_signal();
            auto subscribed = run(trader.subscribe_order_update(stop_rx));
            ASSERT_TRUE(subscribed) << subscribed.error().message();
            ASSERT_TRUE(eventually([&] { return stream.open(); }));
            const bool buy = side == zv_core::OrderSide::Buy;
            zv_core::OrderRequest order;
            order.currency_pair = venue.pair();
            order.order_type =
                OrderType::stop_market(buy ? zv_core::Direction::Up : zv_core::Direction::Down, buy ? 31000 : 29000);
            order.side = side;
            order.quantity = venue.quantity();
            order.client_order_id = zv_core::ClientOrderId("c1");
            auto placed = run(trader.place_order_as_given(trader.rest_client(exchange), order));
            ASSERT_TRUE(placed) << placed.error().to_string();
            venue.reach(mocks, 0);
            stream.send({false, venue.pushed(0)});
            venue.reach(mocks, 1);
            const int before = venue.look_ups(mocks);
            stream.send({true, venue.reopened(0)});
            ASSERT_TRUE(eventually([&] { return venue.look_ups(mocks) >= before + venue.look_up_requests(1); }))
                << "the stop is looked up";
            stream.send({false, venue.pushed(1)});
            ASSERT_TRUE(rounds.ended(1)) << "the look-ups end";
            stream.send({false, {state(exchange, "someone-else", OrderStatus::Created, 0)}});
            std::vector<UnifiedOrderUpdate> seen;
            for (;;) {
                auto got = next(*subscribed);
                ASSERT_TRUE(got);
                if (got->client_order_id == "someone-else") break;
                seen.push_back(*got);
            }
            std::vector<std::string> told;
            for (const auto& update : seen)
                told.push_back(fmt::format("{} filled {}", zv_core::enum_name(update.status), update.filled_size));
            SCOPED_TRACE(fmt::format("seen: {}", fmt::join(told, ", ")));
            for (std::size_t i = 0; i < told.size(); ++i)
                for (std::size_t j = i + 1; j < told.size(); ++j)
                    EXPECT_NE(told[i], told[j]) << "a state the strategy had seen arrives again, at " << j;
            if (::testing::Test::HasFailure()) return;
        }
}

}  // namespace
}  // namespace korvane::trader::testing

namespace korvane::trader::testing {
namespace {

// An order not yet held when looked up, its wait for an update still running as the run ends:
// its last subscription let go, or the trader itself ended. The wait ends with them, saying
// nothing more: no ERROR names the order, and the trader's end does not wait the wait out.
TEST(OrderOutage, AnOrdersWaitForItsUpdateEndsSilentlyWithTheRun) {
    for (const bool trader_ends : {false, true}) {
        SCOPED_TRACE(trader_ends ? "the trader ends" : "the last subscription lets go");
        base::log::ScopedCapture capture(Level::Info);
        auto driven = std::make_unique<DrivenTrader>(Exchange::BybitLinear, true, LookUpPace{1, 0ms, 1, 1ms, 3'600'000ms});
        driven->place(state(Exchange::BybitLinear, "awaited", OrderStatus::Created, 0));
        {
            std::lock_guard lock(exchanged.mutex);
            exchanged.orders.erase("awaited");  // not held yet
        }
        driven->stream.let_in();
        ASSERT_TRUE(eventually([&] {
            for (const auto& entry : capture.sink().entries())
                if (entry.level == Level::Warn && entry.message.find("unless an update of it arrives") != std::string::npos)
                    return true;
            return false;
        }));
        const std::size_t logged_before = capture.sink().entries().size();
        const auto started = std::chrono::steady_clock::now();
        driven->updates.reset();
        driven->stop = base::async::stop_signal().first;
        if (trader_ends) driven.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(1)) << "the end waited the wait out";
        if (driven) driven.reset();
        const auto entries = capture.sink().entries();
        for (std::size_t i = logged_before; i < entries.size(); ++i)
            EXPECT_TRUE(entries[i].level != Level::Error && entries[i].level != Level::Warn) << entries[i].message;
    }
}

// The trader ended, or the last subscription let go, while a look-up of its round waits for
// its answer, on every streamed market: the end does not wait for the answer, nothing is said,
// and once the answer comes the look-up ends without a word of it delivered.
TEST(OrderOutage, AnEndWhileALookUpWaitsForItsAnswerEndsTheLookUpSilently) {
    for (const Exchange m : kStreamed)
        for (const bool trader_ends : {false, true}) {
            SCOPED_TRACE(fmt::format("{}, {}", zv_core::enum_name(m),
                                     trader_ends ? "the trader ends" : "the last subscription lets go"));
            base::log::ScopedCapture capture(Level::Info);
            auto driven = std::make_unique<DrivenTrader>(m, false, LookUpPace{});
            ASSERT_TRUE(eventually([&] { return driven->stream.open(); }));
            const UnifiedOrderUpdate live = state(m, "anchor", OrderStatus::Created, 0);
            driven->place(live);
            driven->stream.send({false, {live}});
            ASSERT_EQ(next(*driven->updates)->status, OrderStatus::Created);
            exchanged.set(state(m, "anchor", OrderStatus::Filled, 1.0));
            auto [gate_tx, gate_rx] = base::async::stop_signal();
            {
                std::lock_guard lock(exchanged.mutex);
                exchanged.gate = gate_rx;
            }
            exchanged.anchor_asked = false;
            driven->stream.send({true, {}});
            ASSERT_TRUE(eventually([&] { return exchanged.anchor_asked.load(); })) << "looked up";
            const std::size_t logged_before = capture.sink().entries().size();
            driven->updates.reset();
            driven->stop = base::async::stop_signal().first;
            if (trader_ends) driven.reset();
            gate_tx.send();
            ASSERT_TRUE(eventually([&] { return exchanged.looking_up.load() == 0; })) << "the look-up never ended";
            driven.reset();
            const auto entries = capture.sink().entries();
            for (std::size_t i = logged_before; i < entries.size(); ++i)
                EXPECT_TRUE(entries[i].level != Level::Error && entries[i].level != Level::Warn) << entries[i].message;
            if (::testing::Test::HasFailure()) return;
        }
}

}  // namespace
}  // namespace korvane::trader::testing

namespace korvane::trader::testing {
namespace {

// A Binance stop looked up once its stream is back, the algo service's or the order service's
// first answer a 503: it is asked again, and whichever step of its life the stream missed, the
// strategy sees it once each step, in order, its end once with its whole fill, and nothing says
// it cannot be looked up. (Each look-up asked again waits out its pause: one market, one side.)
TEST(OrderOutage, ABinanceStopWhoseLookUpMeetsAPassingFaultArrivesOnceInOrder) {
    korvane_test::trust_test_ca();
    for (const bool algo_fails : {true, false})
        for (int step = 0; step < kStopSteps; ++step) {
            SCOPED_TRACE(fmt::format("{}, down at {}",
                                     algo_fails ? "the algo service answers 503 first"
                                                : "the order service answers 503 first",
                                     stop_step_name(step)));
            const StopCase c{Exchange::BinanceLinear, zv_core::OrderSide::Sell, true, step, step, false};
            run_stop_case(c, [algo_fails](korvane_test::EveryMarket&, const StopCase& c) -> std::unique_ptr<StopVenue> {
                auto venue = std::make_unique<BinanceStop>(c.exchange, c.side, c.reduce_only);
                (algo_fails ? venue->algo_failures_ : venue->order_failures_) = 1;
                return venue;
            });
            if (::testing::Test::HasFailure()) return;
        }
}

}  // namespace
}  // namespace korvane::trader::testing

namespace korvane::trader::testing {
namespace {

// A Binance stop whose order, once half filled, is cancelled, whatever stretch of its life its
// stream missed: the strategy sees it once each step, in order, its end once, cancelled with the
// half it filled.
TEST(OrderOutage, ABinanceStopCancelledAfterItsOrderHalfFilledEndsOnceWithItsHalf) {
    korvane_test::trust_test_ca();
    const int cases = sweep_stops({Exchange::BinanceLinear, Exchange::BinanceInverse},
                                  [](korvane_test::EveryMarket&, const StopCase& c) -> std::unique_ptr<StopVenue> {
                                      auto venue = std::make_unique<BinanceStop>(c.exchange, c.side, c.reduce_only);
                                      venue->cancelled_half_filled_ = true;
                                      return venue;
                                  });
    EXPECT_EQ(cases, 2 * 2 * 2 * 14);
}

}  // namespace
}  // namespace korvane::trader::testing

namespace korvane::trader::testing {
namespace {

// Many orders not yet held when looked up, every other one then heard from before the wait is
// over: the ERROR names exactly those never heard from, each once, and each heard from arrives
// once.
TEST(OrderOutage, ManyOrdersNotYetHeldAreSaidLostExactlyWhenNeverHeardFrom) {
    constexpr int kOrders = 200;
    base::log::ScopedCapture capture(Level::Info);
    DrivenTrader driven(Exchange::BybitLinear, true, LookUpPace{kOrders, 0ms, 0, 1ms, 4000ms});
    const auto id_of = [](int i) { return fmt::format("many{}", i); };
    for (int i = 0; i < kOrders; ++i) {
        driven.place(state(Exchange::BybitLinear, id_of(i), OrderStatus::Created, 0));
        std::lock_guard lock(exchanged.mutex);
        exchanged.orders.erase(id_of(i));  // not held yet
    }
    driven.stream.let_in();
    ASSERT_TRUE(eventually([&] {
        for (const auto& entry : capture.sink().entries())
            if (entry.level == Level::Warn && entry.message.find("unless an update of it arrives") != std::string::npos)
                return true;
        return false;
    }));
    for (int i = 0; i < kOrders; i += 2)
        driven.stream.send({false, {state(Exchange::BybitLinear, id_of(i), OrderStatus::Filled, 1.0)}});
    auto seen = driven.seen_until_the_last();
    std::string error;
    ASSERT_TRUE(eventually([&] {
        for (const auto& entry : capture.sink().entries())
            if (entry.level == Level::Error && entry.message.find("cannot be looked up") != std::string::npos) {
                error = entry.message;
                return true;
            }
        return false;
    }));
    for (int i = 0; i < kOrders; ++i) {
        const std::string named = id_of(i) + " (";
        std::size_t times = 0;
        for (std::size_t at = error.find(named); at != std::string::npos; at = error.find(named, at + 1))
            if (at == 0 || error[at - 1] == ' ') ++times;
        EXPECT_EQ(times, i % 2 == 0 ? 0u : 1u) << id_of(i);
        EXPECT_EQ(seen[id_of(i)].size(), i % 2 == 0 ? 1u : 0u) << id_of(i);
    }
}

}  // namespace
}  // namespace korvane::trader::testing

namespace korvane::trader::testing {
namespace {

/// `update` stamped as changed at `millis`.
UnifiedOrderUpdate at_time(UnifiedOrderUpdate update, std::int64_t millis) {
    update.updated_time = *zv_core::utils::datetime_from_millis(millis);
    return update;
}

/// What reaches the strategy of `id` on a trader of `m` when `steps` happen, in turn, to the
/// order placed as `placed`: each pushed, or looked up once the stream's lost connection is made
/// again (the exchange holding that state meanwhile).
std::vector<UnifiedOrderUpdate> arrived_of(Exchange m, const UnifiedOrderUpdate& placed, const std::vector<Step>& steps) {
    DrivenTrader driven(m, false, LookUpPace{});
    if (!eventually([&] { return driven.stream.open(); })) throw std::runtime_error("the stream did not open");
    driven.place(placed);
    for (const Step& step : steps) {
        if (step.kind == Step::Pushed) {
            driven.stream.send({false, {step.update}});
            continue;
        }
        const int before = exchanged.answers_of(placed.client_order_id);
        exchanged.set(step.update);
        driven.stream.send({true, {}});
        // Its answer delivered, or not, before the next step is pushed.
        if (!driven.rounds.ended(driven.stream.came_back(), driven.market)) throw std::runtime_error("the look-ups did not end");
        if (exchanged.answers_of(placed.client_order_id) <= before) throw std::runtime_error("not looked up");
    }
    return driven.seen_until_the_last()[placed.client_order_id];
}

/// One order's life on a market, and the steps of it that reach the strategy, in order.
struct EndRow {
    const char* name;
    UnifiedOrderUpdate placed;
    std::vector<Step> steps;
    std::vector<std::size_t> arrive;
};

/// Its states on `m`: live, `as` any status and fill, a stop waiting and `stop_at` further on.
struct Lives {
    explicit Lives(Exchange m) : live(state(m, "o1", OrderStatus::Created, 0)) {
        stop = with(live, [](UnifiedOrderUpdate& u) {
            u.order_type = OrderType::stop_market(zv_core::Direction::Down, 29000);
            u.status = OrderStatus::Untriggered;
            u.price = 0;
        });
    }
    static UnifiedOrderUpdate moved(UnifiedOrderUpdate u, OrderStatus status, double filled) {
        u.status = status;
        u.filled_size = filled;
        u.remain_size = u.size - filled;
        return u;
    }
    UnifiedOrderUpdate as(OrderStatus status, double filled) const { return moved(live, status, filled); }
    UnifiedOrderUpdate stop_at(OrderStatus status, double filled) const { return moved(stop, status, filled); }
    UnifiedOrderUpdate live;
    UnifiedOrderUpdate stop;
};

/// Each row's life on every market with an order stream: the steps it names arrive, and the
/// order's end exactly once.
void expect_ends_once(const std::function<std::vector<EndRow>(const Lives&)>& rows_of) {
    for (const Exchange m : kStreamed) {
        SCOPED_TRACE(zv_core::enum_name(m));
        for (const EndRow& row : rows_of(Lives(m))) {
            SCOPED_TRACE(row.name);
            std::vector<std::string> expected;
            for (const std::size_t i : row.arrive) expected.push_back(told(row.steps[i].update));
            std::vector<std::string> arrived;
            int ends = 0;
            for (const auto& update : arrived_of(m, row.placed, row.steps)) {
                arrived.push_back(told(update));
                if (ended(update.status)) ++ends;
            }
            EXPECT_EQ(ends, 1) << "the order's end arrives exactly once";
            EXPECT_EQ(arrived, expected);
        }
        if (::testing::Test::HasFailure()) return;
    }
}

// However an order ends (cancelled unfilled, rejected, a stop expired untriggered or rejected at
// its trigger, cancelled with its parts, racing a fill, looked up while down) and whatever
// arrives of it after, on every market with an order stream: its end reaches the strategy
// exactly once, nothing after it.
TEST(OrderOutage, AnOrdersEndArrivesOnceHoweverItEnds) {
    expect_ends_once([](const Lives& o) {
        const auto& live = o.live;
        const auto& stop = o.stop;
        return std::vector<EndRow>{
            {"cancelled unfilled", live, {{Step::Pushed, live}, {Step::Pushed, o.as(OrderStatus::Cancelled, 0)}}, {0, 1}},
            {"rejected unfilled, then a late live", live,
             {{Step::Pushed, live}, {Step::Pushed, o.as(OrderStatus::Rejected, 0)}, {Step::Pushed, live}}, {0, 1}},
            {"cancelled unfilled while down, looked up", live,
             {{Step::Pushed, live}, {Step::LookedUp, o.as(OrderStatus::Cancelled, 0)},
              {Step::Pushed, o.as(OrderStatus::Cancelled, 0)}},
             {0, 1}},
            {"a stop expired untriggered", stop,
             {{Step::Pushed, stop}, {Step::Pushed, o.stop_at(OrderStatus::Deactivated, 0)}}, {0, 1}},
            {"a stop rejected at its trigger", stop,
             {{Step::Pushed, stop}, {Step::Pushed, o.stop_at(OrderStatus::Triggered, 0)},
              {Step::Pushed, o.stop_at(OrderStatus::Rejected, 0)}},
             {0, 1, 2}},
            {"parts, then cancelled with them, then a late part and a fill", live,
             {{Step::Pushed, o.as(OrderStatus::PartiallyFilled, 0.2)}, {Step::Pushed, o.as(OrderStatus::PartiallyFilled, 0.6)},
              {Step::Pushed, o.as(OrderStatus::PartiallyFilledCancelled, 0.6)},
              {Step::Pushed, o.as(OrderStatus::PartiallyFilled, 0.8)}, {Step::Pushed, o.as(OrderStatus::Filled, 1.0)}},
             {0, 1, 2}},
            {"cancelled racing a fill: the end carries more than the part pushed", live,
             {{Step::Pushed, o.as(OrderStatus::PartiallyFilled, 0.3)},
              {Step::Pushed, o.as(OrderStatus::PartiallyFilledCancelled, 0.5)},
              {Step::Pushed, o.as(OrderStatus::PartiallyFilled, 0.5)}},
             {0, 1}},
            {"the fill pushed after the fill was looked up", live,
             {{Step::Pushed, live}, {Step::LookedUp, o.as(OrderStatus::Filled, 1.0)},
              {Step::Pushed, o.as(OrderStatus::PartiallyFilled, 0.5)}, {Step::Pushed, o.as(OrderStatus::Filled, 1.0)}},
             {0, 1}},
        };
    });
}

// Ends that read less filled than an update delivered before: a part pushed a hair over what the
// venue's end then rounds it to, and a stop whose look-up read it with its order's fill and whose
// end then names the order that carried that fill, with no fill of its own (a fill counted under
// the order's own id is not counted again under the stop's). The order has ended all the same:
// on every market with an order stream its end reaches the strategy, once, and the order is no
// longer kept open.
TEST(OrderOutage, AnOrdersEndThatReadsLessFilledThanBeforeStillArrivesOnce) {
    expect_ends_once([](const Lives& o) {
        return std::vector<EndRow>{
            {"a part a hair over what the venue's end rounds it to", o.live,
             {{Step::Pushed, o.as(OrderStatus::PartiallyFilled, 0.1 + 0.2)},
              {Step::Pushed, o.as(OrderStatus::PartiallyFilledCancelled, 0.3)}},
             {0, 1}},
            {"a stop looked up with its order's half, then ended naming that order, no fill of its own", o.stop,
             {{Step::Pushed, o.stop}, {Step::LookedUp, o.stop_at(OrderStatus::Triggered, 0.5)},
              {Step::Pushed, with(o.stop_at(OrderStatus::PartiallyFilledCancelled, 0), [](UnifiedOrderUpdate& u) {
                   u.remain_size = 0;
                   u.fill_order_id = "81234";
               })}},
             {0, 1, 2}},
        };
    });
}

// An order amended twice (its price, its size, a stop's trigger; unfilled or partly filled)
// right after its stream is back, while the market's look-ups run and the stream's pushes wait
// for them: the look-up of it, answered after both, reads the second amendment, and the two
// pushes arrive after. On every market with an order stream, the strategy sees each state once,
// never an older one after a newer (the venue's times of change never go back), and ends on the
// latest.
TEST(OrderOutage, AmendmentsPushedWhileTheLookUpsRunArriveOnceNeverBackwards) {
    for (const Exchange m : kStreamed) {
        SCOPED_TRACE(zv_core::enum_name(m));
        const UnifiedOrderUpdate live = at_time(state(m, "o1", OrderStatus::Created, 0), 1'700'000'000'000);
        const UnifiedOrderUpdate part = with(live, [](UnifiedOrderUpdate& u) {
            u.status = OrderStatus::PartiallyFilled;
            u.filled_size = 0.4;
            u.remain_size = 0.6;
        });
        const UnifiedOrderUpdate stop = with(live, [](UnifiedOrderUpdate& u) {
            u.order_type = OrderType::stop_market(zv_core::Direction::Down, 29000);
            u.status = OrderStatus::Untriggered;
            u.price = 0;
        });
        struct Row {
            const char* name;
            UnifiedOrderUpdate first;
            std::function<void(UnifiedOrderUpdate&, int)> amend;  // the n-th amendment
        };
        const std::vector<Row> rows{
            {"the price, unfilled", live, [](UnifiedOrderUpdate& u, int n) { u.price = 30000 + 100 * n; }},
            {"the price, partly filled", part, [](UnifiedOrderUpdate& u, int n) { u.price = 30000 - 100 * n; }},
            {"the size, partly filled", part,
             [](UnifiedOrderUpdate& u, int n) {
                 u.size = 1.0 + n;
                 u.remain_size = u.size - u.filled_size;
             }},
            {"a stop's trigger", stop,
             [](UnifiedOrderUpdate& u, int n) { u.order_type = OrderType::stop_market(zv_core::Direction::Down, 29000 - 500 * n); }},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            const auto amended = [&](int n) {
                UnifiedOrderUpdate u = at_time(row.first, 1'700'000'000'000 + 1000 * n);
                row.amend(u, n);
                return u;
            };
            DrivenTrader driven(m, false, LookUpPace{});
            ASSERT_TRUE(eventually([&] { return driven.stream.open(); }));
            driven.place(with(row.first, [](UnifiedOrderUpdate& u) { u.status = OrderStatus::Created; }));
            driven.stream.send({false, {row.first}});
            // Lost and made again; the amendments come right after, and the look-up, after both,
            // reads the second; the stream's pushes of them arrive beside the look-up, before or
            // after its answer.
            exchanged.set(amended(2));
            driven.stream.send({true, {}});
            driven.stream.send({false, {amended(1)}});
            driven.stream.send({false, {amended(2)}});
            ASSERT_TRUE(eventually([&] { return exchanged.answers_of("o1") >= 1; }));
            const auto seen = driven.seen_until_the_last()["o1"];
            std::vector<std::string> arrived;
            for (const auto& update : seen) arrived.push_back(told(update));
            SCOPED_TRACE(fmt::format("arrived: {}", fmt::join(arrived, "; ")));
            ASSERT_FALSE(seen.empty());
            EXPECT_EQ(told(seen.front()), told(row.first));
            EXPECT_EQ(told(seen.back()), told(amended(2))) << "the latest amendment is the last word";
            for (std::size_t i = 1; i < seen.size(); ++i) {
                EXPECT_GE(seen[i].updated_time, seen[i - 1].updated_time) << "an older state after a newer, at " << i;
                for (std::size_t j = 0; j < i; ++j) EXPECT_NE(arrived[i], arrived[j]) << "the same state twice, at " << i;
            }
        }
        if (::testing::Test::HasFailure()) return;
    }
}

/// When an update of an order whose look-ups failed arrives from its stream, back.
/// (Unchanged: the order in the very state last delivered of it, which the stream pushes again.)
enum class When { WithTheReopening, AfterTheLookUps, AfterASecondOutage, UnchangedAfterTheLookUps };

// An order heard from before its stream's outage, whose every look-up once the stream is back
// fails, and of which an update then arrives from the stream (`when`): on every market with an
// order stream the update arrives once, and, the stream back when it came, it shows the order
// was no loss: no ERROR names it, and each round that waited for it says it was heard from.
void expect_heard_once_back(When when) {
    {
        SCOPED_TRACE(when == When::WithTheReopening     ? "pushed with the reopening"
                     : when == When::AfterTheLookUps    ? "pushed after the look-ups"
                     : when == When::AfterASecondOutage ? "pushed after a second outage"
                                                        : "pushed again unchanged after the look-ups");
        base::log::ScopedCapture capture(Level::Info);
        const LookUpPace pace{1, 0ms, 1, 1ms, 2000ms};
        std::vector<std::unique_ptr<DrivenTrader>> traders;
        for (const Exchange m : kStreamed) traders.push_back(std::make_unique<DrivenTrader>(m, false, pace));
        const auto id_of = [](Exchange m) { return fmt::format("backorder{}", static_cast<int>(m)); };
        const auto logged = [&](Level level, const std::string& part, const std::string& id) {
            int times = 0;
            for (const auto& entry : capture.sink().entries())
                if (entry.level == level && entry.message.find(part) != std::string::npos &&
                    entry.message.find(id + " (") != std::string::npos)
                    ++times;
            return times;
        };
        for (auto& driven : traders) {
            const Exchange m = driven->market;
            const std::string id = id_of(m);
            ASSERT_TRUE(eventually([&] { return driven->stream.open(); }));
            driven->place(state(m, id, OrderStatus::Created, 0));
            driven->stream.send({false, {state(m, id, OrderStatus::Created, 0)}});
            std::lock_guard lock(exchanged.mutex);
            exchanged.failing[id] = 1000;
        }
        for (auto& driven : traders) {
            const Exchange m = driven->market;
            const std::string id = id_of(m);
            const bool unchanged = when == When::UnchangedAfterTheLookUps;
            const UnifiedOrderUpdate part = state(m, id, unchanged ? OrderStatus::Created : OrderStatus::PartiallyFilled,
                                                  unchanged ? 0 : 0.4);
            exchanged.set(part);
            if (when == When::WithTheReopening) {
                driven->stream.send({true, {part}});
                continue;
            }
            driven->stream.send({true, {}});
            ASSERT_TRUE(eventually([&] { return logged(Level::Warn, "unless an update of it arrives", id) >= 1; }));
            if (when == When::AfterASecondOutage) {
                driven->stream.send({true, {}});
                ASSERT_TRUE(eventually([&] { return logged(Level::Warn, "unless an update of it arrives", id) >= 2; }));
            }
            driven->stream.send({false, {part}});
        }
        const int rounds = when == When::AfterASecondOutage ? 2 : 1;
        for (auto& driven : traders) {
            const std::string id = id_of(driven->market);
            SCOPED_TRACE(id);
            auto seen = driven->seen_until_the_last();
            if (when == When::UnchangedAfterTheLookUps) {
                ASSERT_EQ(seen[id].size(), 1u) << "live, once";
                continue;
            }
            ASSERT_EQ(seen[id].size(), 2u) << "live, then the part, once";
            EXPECT_EQ(seen[id].back().status, OrderStatus::PartiallyFilled);
        }
        // Each market's rounds end, each saying its order was heard from, or naming it lost.
        const auto said = [&] {
            int heard = 0, lost = 0;
            for (const auto& entry : capture.sink().entries()) {
                if (entry.message.find("1 of the order(s) that could not be looked up had updates since") !=
                    std::string::npos)
                    ++heard;
                if (entry.level == Level::Error && entry.message.find("backorder") != std::string::npos) ++lost;
            }
            return std::pair{heard, lost};
        };
        const int expected_rounds = rounds * static_cast<int>(kStreamed.size());
        ASSERT_TRUE(eventually([&] {
            auto [heard, lost] = said();
            return heard + lost >= expected_rounds;
        }));
        for (auto& driven : traders) {
            const std::string id = id_of(driven->market);
            EXPECT_EQ(logged(Level::Error, "cannot be looked up", id), 0) << id << " was heard from once its stream was back";
        }
        EXPECT_EQ(said().first, expected_rounds);
        std::lock_guard lock(exchanged.mutex);
        exchanged.failing.clear();
    }
}

// Pushed once the look-ups were answered, or after a second outage right behind the first (both
// rounds' look-ups failing, each round waiting for it).
TEST(OrderOutage, AnUpdateFromTheStreamBackAfterTheLookUpsShowsAnOrderWhoseLookUpsFailedWasNoLoss) {
    expect_heard_once_back(When::AfterTheLookUps);
    if (::testing::Test::HasFailure()) return;
    expect_heard_once_back(When::AfterASecondOutage);
}

// Pushed in the very first message of the connection made again, before the look-ups began:
// the stream was back when it came, as it is for one pushed a moment later.
TEST(OrderOutage, AnUpdateInTheFirstMessageOfTheStreamBackShowsAnOrderWhoseLookUpsFailedWasNoLoss) {
    expect_heard_once_back(When::WithTheReopening);
}

// Pushed again unchanged once the look-ups were answered (the very state delivered of it before
// the outage): the stream, back, tells the order's whole state, which is what the strategy
// holds already; nothing it did while the stream was down is missing. The push is no news and
// arrives not again, but it shows the order was no loss all the same.
TEST(OrderOutage, AnUnchangedPushFromTheStreamBackShowsAnOrderWhoseLookUpsFailedWasNoLoss) {
    expect_heard_once_back(When::UnchangedAfterTheLookUps);
}

}  // namespace
}  // namespace korvane::trader::testing

namespace korvane::trader::testing {
namespace {

// Random lives of korvane's orders (plain or a stop; filled in parts or at once, cancelled with
// its parts or unfilled, rejected, a stop expired before its trigger), each on every market with
// an order stream, told to korvane as streams tell them across outages: a state pushed as it
// comes, missed while down, pushed late behind newer ones or twice, or looked up once the
// stream is back. Whatever the schedule, the strategy sees the order's states in the order they
// happened, each once, and its end exactly once, the one it truly came to, last.
TEST(OrderOutage, RandomLivesArriveInTheOrderTheyHappenedEndingOnceWithTheirTrueEnd) {
    std::mt19937 random(117);
    const auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    int lives = 0;
    int stale = 0;      // pushes of a state older than one told before them
    int looked_up = 0;  // look-ups in the schedules
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round)
        for (const Exchange m : kStreamed) {
            const Lives o(m);
            const bool stop = chance(50);
            std::vector<UnifiedOrderUpdate> life;  // what the order truly goes through, in turn
            if (stop) {
                life.push_back(o.stop);
                if (chance(15)) {
                    life.push_back(o.stop_at(chance(50) ? OrderStatus::Deactivated : OrderStatus::Cancelled, 0));
                } else {
                    life.push_back(o.stop_at(OrderStatus::Triggered, 0));
                    if (chance(70)) life.push_back(o.stop_at(OrderStatus::Created, 0));
                }
            } else {
                life.push_back(o.live);
            }
            const auto base_of = [&] { return stop ? o.stop : o.live; };
            if (!ended(life.back().status)) {
                if (chance(10)) {
                    life.push_back(Lives::moved(base_of(), OrderStatus::Rejected, 0));
                } else {
                    double filled = 0;
                    const int parts = static_cast<int>(random() % 4);
                    for (int i = 0; i < parts; ++i) {
                        filled += 0.125 * (1 + random() % 2);
                        life.push_back(Lives::moved(base_of(), OrderStatus::PartiallyFilled, filled));
                    }
                    if (chance(50)) life.push_back(Lives::moved(base_of(), OrderStatus::Filled, 1.0));
                    else
                        life.push_back(Lives::moved(base_of(),
                                                    filled > 0 ? OrderStatus::PartiallyFilledCancelled : OrderStatus::Cancelled,
                                                    filled));
                }
            }
            // The schedule: each state pushed now, later (behind newer ones), twice, or missed;
            // a look-up now and then reading the state the order is in by then.
            std::vector<Step> steps;
            std::vector<std::size_t> late;
            for (std::size_t at = 0; at < life.size(); ++at) {
                const int roll = static_cast<int>(random() % 100);
                if (roll < 55) steps.push_back({Step::Pushed, life[at]});
                else if (roll < 75) late.push_back(at);
                else if (roll < 85) {
                    steps.push_back({Step::Pushed, life[at]});
                    late.push_back(at);
                }
                // Once an end was told, korvane looks the order up no more.
                const bool end_told = std::any_of(steps.begin(), steps.end(), [](const Step& s) { return ended(s.update.status); });
                if (chance(20) && at > 0 && !end_told) steps.push_back({Step::LookedUp, life[at]});
                if (!late.empty() && chance(50)) {
                    const std::size_t which = random() % late.size();
                    steps.push_back({Step::Pushed, life[late[which]]});
                    late.erase(late.begin() + static_cast<std::ptrdiff_t>(which));
                }
            }
            for (const std::size_t at : late) steps.push_back({Step::Pushed, life[at]});
            // The stream tells the end at last, should nothing have.
            steps.push_back({Step::Pushed, life.back()});
            std::size_t newest = 0;
            for (const Step& step : steps) {
                const auto at = static_cast<std::size_t>(
                    std::find_if(life.begin(), life.end(), [&](const auto& s) { return told(s) == told(step.update); }) -
                    life.begin());
                if (step.kind == Step::LookedUp) ++looked_up;
                if (at < newest) ++stale;
                newest = std::max(newest, at);
            }
            std::vector<std::string> told_life;
            for (const auto& state : life) told_life.push_back(told(state));
            std::vector<std::string> schedule;
            for (const Step& step : steps)
                schedule.push_back(fmt::format("{} {}", step.kind == Step::Pushed ? "pushed" : "looked up",
                                               told(step.update)));
            SCOPED_TRACE(fmt::format("{}: life {}; schedule {}", zv_core::enum_name(m), fmt::join(told_life, ", "),
                                     fmt::join(schedule, ", ")));
            // The first state is the placement, which the exchange holds at once.
            const auto seen = arrived_of(m, life.front(), steps);
            std::ptrdiff_t before = -1;
            int ends = 0;
            for (const auto& update : seen) {
                const auto at = std::find(told_life.begin(), told_life.end(), told(update)) - told_life.begin();
                ASSERT_LT(at, static_cast<std::ptrdiff_t>(told_life.size())) << "made up: " << told(update);
                EXPECT_GT(at, before) << "arrived again, or after a newer state: " << told(update);
                before = at;
                if (ended(update.status)) ++ends;
            }
            EXPECT_EQ(ends, 1) << "the order's end arrives exactly once";
            ASSERT_FALSE(seen.empty());
            EXPECT_EQ(told(seen.back()), told_life.back()) << "the end it truly came to, last";
            ++lives;
            if (::testing::Test::HasFailure()) return;
        }
    EXPECT_EQ(lives, kRounds * static_cast<int>(kStreamed.size()));
    EXPECT_GT(stale, lives / 4) << "the schedules push late";
    EXPECT_GT(looked_up, lives / 4) << "the schedules look up";
}

}  // namespace
}  // namespace korvane::trader::testing

namespace korvane::trader::testing {
namespace {

// The venue's time of change, on every market with an order stream: an amendment stamped older
// than the one delivered is dropped, and nothing else is: one stamped the same (two changes in
// one millisecond) arrives, and so does one further on (more filled, ended) whatever its stamp;
// nothing follows the end, however late or new its stamp.
TEST(OrderOutage, TheVenuesTimeOfChangeDropsOnlyAnOlderAmendment) {
    constexpr std::int64_t t = 1'700'000'000'000;
    expect_ends_once([](const Lives& o) {
        const auto repriced = [](UnifiedOrderUpdate u, double price) {
            u.price = price;
            return u;
        };
        const auto retriggered = [](UnifiedOrderUpdate u, double trigger) {
            u.order_type = OrderType::stop_market(zv_core::Direction::Down, trigger);
            return u;
        };
        const UnifiedOrderUpdate live = at_time(o.live, t);
        const UnifiedOrderUpdate stop = at_time(o.stop, t);
        return std::vector<EndRow>{
            {"two amendments in one millisecond", live,
             {{Step::Pushed, live}, {Step::Pushed, at_time(repriced(o.live, 30100), t + 5)},
              {Step::Pushed, at_time(repriced(o.live, 30200), t + 5)},
              {Step::Pushed, at_time(o.as(OrderStatus::Filled, 1.0), t + 9)}},
             {0, 1, 2, 3}},
            {"a part stamped older than the amendment delivered", live,
             {{Step::Pushed, live}, {Step::Pushed, at_time(repriced(o.live, 30100), t + 5)},
              {Step::Pushed, at_time(o.as(OrderStatus::PartiallyFilled, 0.3), t + 2)},
              {Step::Pushed, at_time(o.as(OrderStatus::Filled, 1.0), t + 1)}},
             {0, 1, 2, 3}},
            {"an older amendment pushed after a newer was looked up", live,
             {{Step::Pushed, live}, {Step::LookedUp, at_time(repriced(o.live, 30200), t + 9)},
              {Step::Pushed, at_time(repriced(o.live, 30100), t + 5)},
              {Step::Pushed, at_time(repriced(o.live, 30200), t + 9)},
              {Step::Pushed, at_time(repriced(o.as(OrderStatus::Cancelled, 0), 30200), t + 12)}},
             {0, 1, 4}},
            {"the end stamped older than the amendment delivered, less filled, then a part stamped newer", live,
             {{Step::Pushed, at_time(o.as(OrderStatus::PartiallyFilled, 0.3 + 1e-12), t + 1)},
              {Step::LookedUp, at_time(repriced(o.as(OrderStatus::PartiallyFilled, 0.3 + 1e-12), 30100), t + 8)},
              {Step::Pushed, at_time(o.as(OrderStatus::PartiallyFilledCancelled, 0.3), t + 6)},
              {Step::Pushed, at_time(o.as(OrderStatus::PartiallyFilled, 0.6), t + 20)}},
             {0, 1, 2}},
            {"a stop's trigger moved twice in one millisecond, then an older move late", stop,
             {{Step::Pushed, stop}, {Step::Pushed, at_time(retriggered(o.stop, 28500), t + 4)},
              {Step::LookedUp, at_time(retriggered(o.stop, 28000), t + 4)},
              {Step::Pushed, at_time(retriggered(o.stop, 28800), t + 2)},
              {Step::Pushed, at_time(o.stop_at(OrderStatus::Deactivated, 0), t + 1)}},
             {0, 1, 2, 4}},
            {"a stop's trigger moved with no time of change after one stamped", stop,
             {{Step::Pushed, stop}, {Step::Pushed, retriggered(o.stop, 28500)},
              {Step::Pushed, o.stop_at(OrderStatus::Cancelled, 0)}},
             {0, 1, 2}},
        };
    });
}

/// One market's order stream as a connection under it tells it: its pushes are read in the
/// order they came, each with the connection that delivered it, and its count of connections
/// made again moves the moment one is made, whatever pushes of the lost connection still wait
/// to be read (the reader busy meanwhile).
struct QueuedStream {
    struct Pushed {
        std::vector<UnifiedOrderUpdate> updates;
        std::uint64_t connection = 0;  // the count of connections made again as it was made
        bool lost_once_read = false;   // its connection lost and made again right after it is read
    };
    struct Stream final : OrderUpdateStream {
        Stream(base::async::mpsc::Receiver<Pushed> pushes, std::shared_ptr<std::atomic<std::uint64_t>> made_again)
            : pushes(std::move(pushes)), made_again(std::move(made_again)) {}
        base::async::Task<std::vector<UnifiedOrderUpdate>> next() override {
            auto pushed = co_await pushes.recv();
            if (!pushed) {
                co_await base::async::sleep(std::chrono::hours(1));
                co_return std::vector<UnifiedOrderUpdate>{};
            }
            // One connection at a time: the one made at count n is lost as the (n+1)th loss.
            read_from = pushed->connection == *made_again ? kConnectionUp : pushed->connection + 1;
            losses_as_read = *made_again;
            // The connection's loss and its replacement come on the connection's own thread: they
            // may fall between the read and the reader's look at the stream once next() returns.
            if (pushed->lost_once_read) ++*made_again;
            co_return std::move(pushed->updates);
        }
        std::uint64_t reopenings() const override { return *made_again; }
        std::uint64_t losses() const override { return *made_again; }
        std::uint64_t read_connection() const override { return read_from; }
        std::uint64_t read_losses() const override { return losses_as_read; }
        base::async::mpsc::Receiver<Pushed> pushes;
        std::shared_ptr<std::atomic<std::uint64_t>> made_again;
        std::uint64_t read_from = 0;
        std::uint64_t losses_as_read = 0;
    };

    OrderStreamOpener opener() {
        return [this](ExchangeCredentials, std::string, std::map<CurrencyPair, zv_core::UnifiedSymbolInfo>,
                      client::SharedCache) -> base::async::Task<base::Outcome<std::unique_ptr<OrderUpdateStream>>> {
            auto [tx, rx] = base::async::mpsc::unbounded_channel<Pushed>();
            {
                std::lock_guard lock(mutex);
                sender = std::move(tx);
            }
            co_return std::unique_ptr<OrderUpdateStream>(new Stream(std::move(rx), made_again));
        };
    }
    bool open() {
        std::lock_guard lock(mutex);
        return sender.has_value();
    }
    /// Pushed by the connection up now.
    void push(std::vector<UnifiedOrderUpdate> updates) { push_from(*made_again, std::move(updates)); }
    /// Pushed by the connection made at the `connection`th count, which may be gone.
    void push_from(std::uint64_t connection, std::vector<UnifiedOrderUpdate> updates) {
        std::lock_guard lock(mutex);
        (void)sender->send(Pushed{std::move(updates), connection});
    }
    /// Pushed by the connection up now, which is lost and made again just after it is read.
    void push_then_lost(std::vector<UnifiedOrderUpdate> updates) {
        std::lock_guard lock(mutex);
        (void)sender->send(Pushed{std::move(updates), *made_again, true});
    }
    /// The lost connection is made again: counted at once, its reader woken by an empty read.
    void made_again_now() {
        ++*made_again;
        push({});
    }

    std::mutex mutex;
    std::optional<base::async::mpsc::UnboundedSender<Pushed>> sender;
    std::shared_ptr<std::atomic<std::uint64_t>> made_again = std::make_shared<std::atomic<std::uint64_t>>(0);
};

enum class OldPushRead { BeforeTheWakeUp, AfterTheWakeUp, NeverPushed, ReadJustBeforeItsConnectionWasLost };

// The stream's connection is lost and made again while korvane is busy looking up the orders of
// the outage before (a slow answer): a push the lost connection delivered before it went, of an
// order placed meanwhile, still waits to be read. The order then fills while the stream is down,
// and every look-up of it fails. Whether that old push is read before the wake-up of the new
// connection or after it, it was pushed before the stream went down: it tells nothing of what
// the order did since. On every market with an order stream, the fill never arrives, and an
// ERROR names the order lost.
void expect_old_push_not_heard(OldPushRead read) {
    {
        for (const Exchange m : kStreamed) {
            SCOPED_TRACE(fmt::format("{}, {}", zv_core::enum_name(m),
                                     read == OldPushRead::BeforeTheWakeUp  ? "the old push read before the wake-up"
                                     : read == OldPushRead::AfterTheWakeUp ? "the old push read after the wake-up"
                                     : read == OldPushRead::NeverPushed    ? "never pushed"
                                                                           : "the push read just before its loss"));
            base::log::ScopedCapture capture(Level::Info);
            {
                std::lock_guard lock(exchanged.mutex);
                exchanged.orders.clear();
                exchanged.answered.clear();
                exchanged.failing.clear();
            }
            auto [gate_tx, gate_rx] = base::async::stop_signal();
            {
                std::lock_guard lock(exchanged.mutex);
                exchanged.gate = gate_rx;
            }
            exchanged.anchor_asked = false;
            QueuedStream stream;
            ExchangeTraderConnectors connectors;
            connectors.rest = kHoldingRows;
            connectors.order_stream = stream.opener();
            connectors.order_stream_waits = zv_core::client::ws::GrowingWait(1ms, 4ms);
            connectors.look_up_pace = [](Exchange) { return LookUpPace{1, 0ms, 1, 1ms, 50ms}; };
            auto created = run(ExchangeTrader::create(
                std::nullopt, {ExchangeCredentials::create(m, Environment::Mainnet, "k", "s", "p")}, params(),
                std::move(connectors)));
            ASSERT_TRUE(created) << created.error().message();
            ExchangeTrader& trader = **created;
            auto [sub_tx, sub_rx] = base::async::stop_signal();
            auto subscribed = run(trader.subscribe_order_update(sub_rx));
            ASSERT_TRUE(subscribed) << subscribed.error().message();
            auto& updates = *subscribed;
            ASSERT_TRUE(eventually([&] { return stream.open(); }));
            const auto place = [&](const UnifiedOrderUpdate& as) {
                zv_core::OrderRequest order;
                order.currency_pair = kBtc;
                order.order_type = as.order_type;
                order.quantity = as.size;
                order.price = as.price;
                order.client_order_id = zv_core::ClientOrderId(as.client_order_id);
                exchanged.set(as);
                auto placed = run(trader.place_order_as_given(trader.rest_client(m), order));
                if (!placed) throw std::runtime_error(placed.error().to_string());
            };
            const std::string id = fmt::format("latepush{}", static_cast<int>(m));
            place(state(m, "anchor", OrderStatus::Created, 0));
            stream.push({state(m, "anchor", OrderStatus::Created, 0)});
            ASSERT_EQ(next(updates)->client_order_id, "anchor");
            // A first outage: its look-ups begin, the anchor's answer slow in coming.
            stream.made_again_now();
            ASSERT_TRUE(eventually([&] { return exchanged.anchor_asked.load(); }));
            // Meanwhile the order is placed and pushed; the connection is lost and made again
            // before that push is read, the order filling while it was down, its look-ups failing.
            place(state(m, id, OrderStatus::Created, 0));
            if (read == OldPushRead::NeverPushed) {
                stream.made_again_now();
            } else if (read == OldPushRead::ReadJustBeforeItsConnectionWasLost) {
                stream.push_then_lost({state(m, id, OrderStatus::Created, 0)});
            } else if (read == OldPushRead::BeforeTheWakeUp) {
                stream.push({state(m, id, OrderStatus::Created, 0)});
                stream.made_again_now();
            } else {
                const std::uint64_t lost = *stream.made_again;
                stream.made_again_now();
                stream.push_from(lost, {state(m, id, OrderStatus::Created, 0)});
            }
            {
                std::lock_guard lock(exchanged.mutex);
                exchanged.failing[id] = 1000;
            }
            exchanged.set(state(m, id, OrderStatus::Filled, 1.0));
            gate_tx.send();
            const auto logged = [&](Level level, const std::string& part) {
                for (const auto& entry : capture.sink().entries())
                    if (entry.level == level && entry.message.find(part) != std::string::npos &&
                        entry.message.find(id + " (") != std::string::npos)
                        return true;
                return false;
            };
            ASSERT_TRUE(eventually([&] { return logged(Level::Warn, "unless an update of it arrives"); }));
            const bool heard = eventually([&] {
                for (const auto& entry : capture.sink().entries())
                    if (entry.message.find("had updates since") != std::string::npos) return true;
                return logged(Level::Error, "cannot be looked up");
            });
            ASSERT_TRUE(heard) << "the round ends one way or the other";
            EXPECT_TRUE(logged(Level::Error, "cannot be looked up"))
                << "its fill while the stream was down will not arrive, and no ERROR says so";
            // Everything that arrived, up to a last push of the anchor.
            stream.push({state(m, "anchor", OrderStatus::Filled, 1.0)});
            std::vector<UnifiedOrderUpdate> seen;
            for (;;) {
                auto got = next(updates);
                ASSERT_TRUE(got);
                if (got->client_order_id == id) seen.push_back(*got);
                if (got->client_order_id == "anchor" && got->status == OrderStatus::Filled) break;
            }
            if (read == OldPushRead::NeverPushed) {
                EXPECT_TRUE(seen.empty());
            } else {
                ASSERT_EQ(seen.size(), 1u) << "the order's state placed, pushed once";
                EXPECT_EQ(seen.front().status, OrderStatus::Created);
            }
            {
                std::lock_guard lock(exchanged.mutex);
                exchanged.failing.clear();
                exchanged.gate.reset();
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// The same with nothing of the order pushed at all: named lost.
TEST(OrderOutage, AnOrderPlacedWhileTheLookUpsRunNeverPushedWhoseLookUpsFailIsSaidLost) {
    expect_old_push_not_heard(OldPushRead::NeverPushed);
}

TEST(OrderOutage, APushOfTheLostConnectionReadAsTheNewOnesFirstDoesNotShowAnOrderWasNoLoss) {
    expect_old_push_not_heard(OldPushRead::BeforeTheWakeUp);
}

TEST(OrderOutage, APushOfTheLostConnectionReadAfterTheNewOnesWakeUpDoesNotShowAnOrderWasNoLoss) {
    expect_old_push_not_heard(OldPushRead::AfterTheWakeUp);
}

// Read while its connection was still up, but that connection was lost and made again before the
// reader looked at the stream: it was pushed before the outage that look marks, and tells nothing
// of what the order did during it.
TEST(OrderOutage, APushReadJustBeforeItsConnectionWasLostDoesNotShowAnOrderWasNoLoss) {
    expect_old_push_not_heard(OldPushRead::ReadJustBeforeItsConnectionWasLost);
}

}  // namespace
}  // namespace korvane::trader::testing

namespace korvane::trader::testing {
namespace {

// ---- a late push of a lost connection, through Binance's and OKX's own order streams ----------

/// Binance's user-data streams and OKX's order channels on their mocks, behind the venues' hosts,
/// with the stand-in exchange (Exchanged) answering the trader's look-ups.
struct VenueStreams {
    VenueStreams()
        : ca(korvane_test::trust_test_ca()),
          redirect("KORVANE_CONNECT_TO",
                   binance.connect_to_text() +
                       fmt::format(",fstream.binance.com:443=127.0.0.1:{0},dstream.binance.com:443=127.0.0.1:{0},",
                                   binance_ws.port()) +
                       okx_ws.connect_to_text()) {
        binance.serve_linear_exchange_info();
        binance.serve_inverse_exchange_info();
        binance.serve_listen_keys();
        binance_ws.set_target_filter([this](std::string_view target) { return binance.is_issued_stream_target(target); });
    }

    std::string ca;
    korvane_test::BinanceMock binance{"key", "secret"};
    korvane_test::WsMockServer binance_ws;
    korvane_test::OkxWsMock okx_ws{"key", "secret", "pass"};
    connector_test::ScopedEnv redirect;
};

/// One market's order stream as its venue pushes it: the connection that carries its plain
/// orders, how it is told to be up, and a push of one order, live, as the venue words it.
struct PushingVenue {
    Exchange exchange;
    CurrencyPair pair;
    std::string client_id;  // of the order the push tells
    /// The number (on its mock) of the orders' connection up now.
    std::function<std::size_t(VenueStreams&)> orders_connection;
    /// Waits until the orders' connection `number` is up and subscribed.
    std::function<bool(VenueStreams&, std::size_t number)> up;
    std::function<void(VenueStreams&, std::size_t number)> drop;
    /// Pushes the order, live, on connection `number`.
    std::function<void(VenueStreams&, std::size_t number)> push_live;
    /// The pushed order's quantity, in the pair's base units, where the row reads it.
    std::optional<double> pushed_quantity = std::nullopt;
};

std::vector<PushingVenue> pushing_venues() {
    const auto binance_up = [](VenueStreams& v, std::size_t number) {
        return v.binance_ws.wait_until([&] { return v.binance_ws.connections() == number; });
    };
    const auto binance_drop = [](VenueStreams& v, std::size_t number) { v.binance_ws.drop(number); };
    const auto binance_connection = [](VenueStreams& v) { return v.binance_ws.connections(); };
    // The private connection carries plain orders; the business one, stops, stays up.
    const auto okx_up = [](VenueStreams& v, std::size_t number) {
        return v.okx_ws.server().wait_until([&] { return v.okx_ws.server().connections() >= number; }) &&
               v.okx_ws.wait_for_op("subscribe", 1, number);
    };
    const auto okx_drop = [](VenueStreams& v, std::size_t number) { v.okx_ws.server().drop(number); };
    const auto okx_connection = [](VenueStreams& v) {
        // The first private connection is made first; each one made again is the latest.
        const std::size_t made = v.okx_ws.server().connections();
        return made == 2 ? std::size_t{1} : made;
    };
    // Five of the instrument's units: coins on spot, contracts of 0.01 BTC on the USDT swaps.
    const auto okx_row = [&](Exchange exchange, const char* inst_id, const char* inst_type, double quantity) {
        return PushingVenue{exchange, kBtc, "okxlate", okx_connection, okx_up, okx_drop,
                            [inst_id, inst_type](VenueStreams& v, std::size_t number) {
                                v.okx_ws.server().send(
                                    zv_core::client::ws::Message::text(korvane_test::okx_order_push(
                                        "7001", "okxlate", "live", "0", "", "", "", inst_id, inst_type)),
                                    number);
                            },
                            quantity};
    };
    return {
        {Exchange::BinanceLinear, kBtc, "TEST", binance_connection, binance_up, binance_drop,
         [](VenueStreams& v, std::size_t number) {
             v.binance_ws.send(zv_core::client::ws::Message::text(korvane_test::binance_order_trade_update_event("NEW", "0")),
                               number);
         }},
        {Exchange::BinanceInverse, CurrencyPair("BTC", "USD"), "coinmlate", binance_connection, binance_up, binance_drop,
         [](VenueStreams& v, std::size_t number) {
             v.binance_ws.send(zv_core::client::ws::Message::text(
                                   korvane_test::binance_inverse_order_trade_update_event(7002, "coinmlate", "NEW", "0")),
                               number);
         }},
        okx_row(Exchange::OkxSpot, "BTC-USDT", "SPOT", 5),
        okx_row(Exchange::OkxSpotMargin, "BTC-USDT", "MARGIN", 5),
        okx_row(Exchange::OkxLinear, "BTC-USDT-SWAP", "SWAP", 0.05),
    };
}

/// Which connection's push of the order is the last the trader reads.
enum class LastPush { OfTheLostConnection, OfTheNewConnection };

// The order stream's connection is lost and made again while korvane is busy looking up the
// orders of an outage before (a slow answer). Meanwhile an order is placed and the venue pushes
// it, live; the listener forwards the push, which waits behind the busy reader; the connection
// is lost again and made again, the order fills while it is down, and every look-up of it fails.
// The push read after the new connection is up came from the lost one: it tells nothing of what
// the order did since, and an ERROR names the order lost. A push of the new connection, read
// after it, shows the order was heard from: no ERROR names it. Each market's own stream, read by
// its own listener; on OKX the push arrives in the pair's base units (a swap's contracts as the
// coins they stand for).
TEST(OrderOutage, OnBinanceAndOkxALostConnectionsPushReadLateShowsNothingAndTheNewOnesShowsTheOrderWasHeard) {
    for (const PushingVenue& venue : pushing_venues())
        for (const LastPush last : {LastPush::OfTheLostConnection, LastPush::OfTheNewConnection}) {
            const Exchange m = venue.exchange;
            SCOPED_TRACE(fmt::format("{}, the last push {}", zv_core::enum_name(m),
                                     last == LastPush::OfTheLostConnection ? "of the lost connection"
                                                                           : "of the new connection"));
            VenueStreams streams;
            base::log::ScopedCapture capture(Level::Info);
            {
                std::lock_guard lock(exchanged.mutex);
                exchanged.orders.clear();
                exchanged.answered.clear();
                exchanged.failing.clear();
            }
            auto [gate_tx, gate_rx] = base::async::stop_signal();
            {
                std::lock_guard lock(exchanged.mutex);
                exchanged.gate = gate_rx;
            }
            exchanged.anchor_asked = false;
            OrderStreamOptions options;
            options.reconnect.retries_generator = std::make_shared<const std::function<std::vector<zv_core::client::ws::Duration>()>>(
                [] { return std::vector<zv_core::client::ws::Duration>(5, std::chrono::milliseconds(10)); });
            ExchangeTraderConnectors connectors;
            connectors.rest = kHoldingRows;
            connectors.order_stream = order_stream_opener(options);
            // The wait for an update of an order whose look-ups failed: what ends a round that
            // hears nothing, and, longer, room for the push read right after the look-ups.
            const auto heard_within = last == LastPush::OfTheLostConnection ? 200ms : 1000ms;
            connectors.look_up_pace = [heard_within](Exchange) { return LookUpPace{1, 0ms, 1, 1ms, heard_within}; };
            auto created = run(ExchangeTrader::create(
                std::nullopt, {ExchangeCredentials::create(m, Environment::Mainnet, "key", "secret", "pass")},
                params(venue.pair), std::move(connectors)));
            ASSERT_TRUE(created) << created.error().message();
            ExchangeTrader& trader = **created;
            auto [sub_tx, sub_rx] = base::async::stop_signal();
            auto subscribed = run(trader.subscribe_order_update(sub_rx));
            ASSERT_TRUE(subscribed) << subscribed.error().message();
            ASSERT_TRUE(venue.up(streams, 1));
            const auto place = [&](const std::string& id) {
                UnifiedOrderUpdate as = state(m, id, OrderStatus::Created, 0);
                as.symbol = venue.pair;
                zv_core::OrderRequest order;
                order.currency_pair = venue.pair;
                order.order_type = OrderType::limit();
                order.quantity = 1;
                order.price = 30000;
                order.client_order_id = zv_core::ClientOrderId(id);
                exchanged.set(as);
                auto placed = run(trader.place_order_as_given(trader.rest_client(m), order));
                if (!placed) throw std::runtime_error(placed.error().to_string());
            };
            const std::string& id = venue.client_id;
            place("anchor");
            // A first outage: its look-ups begin, the anchor's answer slow in coming.
            const std::size_t first = venue.orders_connection(streams);
            venue.drop(streams, first);
            const bool okx = m == Exchange::OkxSpot || m == Exchange::OkxSpotMargin || m == Exchange::OkxLinear;
            const std::size_t second = okx ? 3 : 2;  // OKX makes its business connection second
            ASSERT_TRUE(venue.up(streams, second));
            ASSERT_TRUE(eventually([&] { return exchanged.anchor_asked.load(); }));
            // The order is placed and pushed; the listener has it before its connection is lost.
            place(id);
            venue.push_live(streams, second);
            ASSERT_TRUE(eventually([&] {
                for (const auto& entry : capture.sink().entries())
                    if (entry.message.find("Received order update") != std::string::npos &&
                        entry.message.find(id) != std::string::npos)
                        return true;
                return false;
            }));
            venue.drop(streams, second);
            ASSERT_TRUE(venue.up(streams, second + 1));
            {
                std::lock_guard lock(exchanged.mutex);
                exchanged.failing[id] = 1000;
            }
            UnifiedOrderUpdate filled = state(m, id, OrderStatus::Filled, 1.0);
            filled.symbol = venue.pair;
            exchanged.set(filled);
            if (last == LastPush::OfTheNewConnection) venue.push_live(streams, second + 1);
            gate_tx.send();
            const auto logged = [&](Level level, const std::string& part) {
                for (const auto& entry : capture.sink().entries())
                    if (entry.level == level && entry.message.find(part) != std::string::npos &&
                        entry.message.find(id + " (") != std::string::npos)
                        return true;
                return false;
            };
            const auto said_heard = [&] {
                for (const auto& entry : capture.sink().entries())
                    if (entry.message.find("had updates since") != std::string::npos) return true;
                return false;
            };
            ASSERT_TRUE(eventually([&] { return logged(Level::Warn, "unless an update of it arrives"); }));
            ASSERT_TRUE(eventually([&] { return said_heard() || logged(Level::Error, "cannot be looked up"); }))
                << "the round ends one way or the other";
            if (last == LastPush::OfTheLostConnection) {
                EXPECT_TRUE(logged(Level::Error, "cannot be looked up"))
                    << "its fill while the stream was down will not arrive, and no ERROR says so";
            } else {
                EXPECT_FALSE(logged(Level::Error, "cannot be looked up")) << "it was heard from once the stream was back";
                EXPECT_TRUE(said_heard());
            }
            if (venue.pushed_quantity) {
                // The push, delivered once (the later ones tell nothing new), in base units.
                for (;;) {
                    auto got = next(*subscribed);
                    ASSERT_TRUE(got);
                    if (got->client_order_id != id) continue;
                    EXPECT_DOUBLE_EQ(got->size, *venue.pushed_quantity);
                    EXPECT_EQ(got->symbol, venue.pair);
                    break;
                }
            }
            {
                std::lock_guard lock(exchanged.mutex);
                exchanged.failing.clear();
                exchanged.gate.reset();
            }
            if (::testing::Test::HasFailure()) return;
        }
}

}  // namespace
}  // namespace korvane::trader::testing

namespace korvane::trader::testing {
namespace {

// OKX's pair of connections, one lost and made again, the other up all along: what the one up
// all along pushes after the stream is back is all its channel ever pushed, and shows that an
// order it carries was heard from. Here the business connection (stops) is lost; the private
// one, which carries the plain orders, stays up and pushes the order, live, once the stream is
// back and the order's look-ups have failed: no ERROR names it lost.
TEST(OrderOutage, OnOkxAPushOfTheConnectionThatStayedUpWhileTheOtherWasLostShowsTheOrderWasHeard) {
    for (const Exchange m : {Exchange::OkxSpot, Exchange::OkxSpotMargin}) {
        SCOPED_TRACE(zv_core::enum_name(m));
        const char* inst_type = m == Exchange::OkxSpot ? "SPOT" : "MARGIN";
        VenueStreams streams;
        base::log::ScopedCapture capture(Level::Info);
        const std::string id = "okxstayed";
        {
            std::lock_guard lock(exchanged.mutex);
            exchanged.orders.clear();
            exchanged.answered.clear();
            exchanged.failing.clear();
        }
        auto [gate_tx, gate_rx] = base::async::stop_signal();
        {
            std::lock_guard lock(exchanged.mutex);
            exchanged.gate = gate_rx;
        }
        exchanged.anchor_asked = false;
        OrderStreamOptions options;
        options.reconnect.retries_generator = std::make_shared<const std::function<std::vector<zv_core::client::ws::Duration>()>>(
            [] { return std::vector<zv_core::client::ws::Duration>(5, std::chrono::milliseconds(10)); });
        ExchangeTraderConnectors connectors;
        connectors.rest = kHoldingRows;
        connectors.order_stream = order_stream_opener(options);
        connectors.look_up_pace = [](Exchange) { return LookUpPace{1, 0ms, 1, 1ms, 1000ms}; };
        auto created = run(ExchangeTrader::create(
            std::nullopt, {ExchangeCredentials::create(m, Environment::Mainnet, "key", "secret", "pass")}, params(kBtc),
            std::move(connectors)));
        ASSERT_TRUE(created) << created.error().message();
        ExchangeTrader& trader = **created;
        auto [sub_tx, sub_rx] = base::async::stop_signal();
        auto subscribed = run(trader.subscribe_order_update(sub_rx));
        ASSERT_TRUE(subscribed) << subscribed.error().message();
        auto& server = streams.okx_ws.server();
        // The private connection is made first (1), the business one next (2).
        ASSERT_TRUE(server.wait_until([&] { return server.connections() >= 2; }));
        ASSERT_TRUE(streams.okx_ws.wait_for_op("subscribe", 1, 1));
        ASSERT_TRUE(streams.okx_ws.wait_for_op("subscribe", 1, 2));
        const auto place = [&](const std::string& client_id) {
            UnifiedOrderUpdate as = state(m, client_id, OrderStatus::Created, 0);
            as.symbol = kBtc;
            zv_core::OrderRequest order;
            order.currency_pair = kBtc;
            order.order_type = OrderType::limit();
            order.quantity = 1;
            order.price = 30000;
            order.client_order_id = zv_core::ClientOrderId(client_id);
            exchanged.set(as);
            auto placed = run(trader.place_order_as_given(trader.rest_client(m), order));
            if (!placed) throw std::runtime_error(placed.error().to_string());
        };
        place("anchor");
        place(id);
        {
            std::lock_guard lock(exchanged.mutex);
            exchanged.failing[id] = 1000;
        }
        server.drop(2);
        ASSERT_TRUE(server.wait_until([&] { return server.connections() >= 3; }));
        ASSERT_TRUE(streams.okx_ws.wait_for_op("subscribe", 1, 3));
        ASSERT_TRUE(eventually([&] { return exchanged.anchor_asked.load(); })) << "the stream is known back";
        server.send(zv_core::client::ws::Message::text(
                        korvane_test::okx_order_push("7003", id, "live", "0", "", "", "", "BTC-USDT", inst_type)),
                    1);
        ASSERT_TRUE(eventually([&] {
            for (const auto& entry : capture.sink().entries())
                if (entry.message.find("Received order update") != std::string::npos &&
                    entry.message.find(id) != std::string::npos)
                    return true;
            return false;
        }));
        gate_tx.send();
        const auto logged = [&](Level level, const std::string& part) {
            for (const auto& entry : capture.sink().entries())
                if (entry.level == level && entry.message.find(part) != std::string::npos &&
                    entry.message.find(id + " (") != std::string::npos)
                    return true;
            return false;
        };
        const auto said_heard = [&] {
            for (const auto& entry : capture.sink().entries())
                if (entry.message.find("had updates since") != std::string::npos) return true;
            return false;
        };
        ASSERT_TRUE(eventually([&] { return logged(Level::Warn, "unless an update of it arrives"); }));
        ASSERT_TRUE(eventually([&] { return said_heard() || logged(Level::Error, "cannot be looked up"); }))
            << "the round ends one way or the other";
        EXPECT_FALSE(logged(Level::Error, "cannot be looked up"))
            << "its own connection never went down and pushed it after the stream was back";
        EXPECT_TRUE(said_heard());
        {
            std::lock_guard lock(exchanged.mutex);
            exchanged.failing.clear();
            exchanged.gate.reset();
        }
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
}  // namespace korvane::trader::testing

namespace korvane::trader::testing {
namespace {

// An event the Binance listener kept for an instrument it did not know yet is let go later, by
// whichever listener learns the instrument: no connection vouches for it as it is read, and it
// may be all the lost connection ever said of its order. Here the stream ends with such an event
// kept, is opened again, and the next listener lets it go right after; the order's look-ups
// fail. What arrived says nothing of what the order did while the stream was down: an ERROR
// names it lost.
TEST(OrderOutage, AnEventKeptByTheBinanceListenerAndLetGoAfterTheStreamIsBackDoesNotShowTheOrderWasHeard) {
    VenueStreams streams;
    base::log::ScopedCapture capture(Level::Info);
    const std::string id = "Q5xaq5EGKgXXa0fD7fs0Ip";  // the stop of binance_algo_update_event
    const CurrencyPair sol{"SOL", "USDT"};
    {
        std::lock_guard lock(exchanged.mutex);
        exchanged.orders.clear();
        exchanged.answered.clear();
        exchanged.failing.clear();
        exchanged.gate.reset();
    }
    exchanged.anchor_asked = false;
    OrderStreamOptions options;
    options.reconnect.replaces_lost_connections = false;  // a loss ends the listener
    options.first_reopen_wait = 10ms;
    ExchangeTraderConnectors connectors;
    connectors.rest = kHoldingRows;
    connectors.order_stream = order_stream_opener(options);
    connectors.look_up_pace = [](Exchange) { return LookUpPace{1, 0ms, 1, 1ms, 1000ms}; };
    auto created = run(ExchangeTrader::create(
        std::nullopt, {ExchangeCredentials::create(Exchange::BinanceLinear, Environment::Mainnet, "key", "secret", "pass")},
        params(kBtc), std::move(connectors)));
    ASSERT_TRUE(created) << created.error().message();
    ExchangeTrader& trader = **created;
    auto [sub_tx, sub_rx] = base::async::stop_signal();
    auto subscribed = run(trader.subscribe_order_update(sub_rx));
    ASSERT_TRUE(subscribed) << subscribed.error().message();
    auto& updates = *subscribed;
    ASSERT_TRUE(streams.binance_ws.wait_until([&] { return streams.binance_ws.connections() == 1; }));
    UnifiedOrderUpdate as = state(Exchange::BinanceLinear, id, OrderStatus::Created, 0);
    as.symbol = sol;
    exchanged.set(as);
    zv_core::OrderRequest order;
    order.currency_pair = sol;
    order.order_type = OrderType::limit();
    order.quantity = 1;
    order.price = 75000;
    order.client_order_id = zv_core::ClientOrderId(id);
    auto placed = run(trader.place_order_as_given(trader.rest_client(Exchange::BinanceLinear), order));
    ASSERT_TRUE(placed) << placed.error().to_string();
    {
        std::lock_guard lock(exchanged.mutex);
        exchanged.failing[id] = 1000;
    }
    streams.binance_ws.send(zv_core::client::ws::Message::text(korvane_test::binance_algo_update_event("NEW", "SOLUSDT")), 1);
    ASSERT_TRUE(eventually([&] {
        return capture.sink().contains("Looked up instrument SOLUSDT: the exchange does not list it");
    }));
    streams.binance.serve_linear_exchange_info(true);  // the next listener's client knows SOLUSDT
    streams.binance_ws.drop(1);
    auto got = next(updates);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->client_order_id, id) << "the kept event, let go once the stream is back";
    const auto logged = [&](Level level, const std::string& part) {
        for (const auto& entry : capture.sink().entries())
            if (entry.level == level && entry.message.find(part) != std::string::npos &&
                entry.message.find(id + " (") != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(eventually([&] {
        for (const auto& entry : capture.sink().entries())
            if (entry.message.find("had updates since") != std::string::npos) return true;
        return logged(Level::Error, "cannot be looked up");
    })) << "the round ends one way or the other";
    EXPECT_TRUE(logged(Level::Error, "cannot be looked up")) << "nothing of the stream back vouched for the order";
    {
        std::lock_guard lock(exchanged.mutex);
        exchanged.failing.clear();
    }
}

// Read while its connection was up, just before a loss (its own, or another line's) that the
// reader knows once it looks at the stream: counted not heard, the order is looked up, and the
// look-up finds it filled. Found, it is no loss: no ERROR names it, and its fill is delivered
// once.
TEST(OrderOutage, APushReadJustBeforeALossIsLookedUpAndAnOrderItsLookUpFindsIsNeverSaidLost) {
    for (const Exchange m : kStreamed) {
        SCOPED_TRACE(zv_core::enum_name(m));
        base::log::ScopedCapture capture(Level::Info);
        {
            std::lock_guard lock(exchanged.mutex);
            exchanged.orders.clear();
            exchanged.answered.clear();
            exchanged.failing.clear();
        }
        auto [gate_tx, gate_rx] = base::async::stop_signal();
        {
            std::lock_guard lock(exchanged.mutex);
            exchanged.gate = gate_rx;
        }
        exchanged.anchor_asked = false;
        QueuedStream stream;
        ExchangeTraderConnectors connectors;
        connectors.rest = kHoldingRows;
        connectors.order_stream = stream.opener();
        connectors.order_stream_waits = zv_core::client::ws::GrowingWait(1ms, 4ms);
        connectors.look_up_pace = [](Exchange) { return LookUpPace{1, 0ms, 1, 1ms, 50ms}; };
        auto created = run(ExchangeTrader::create(
            std::nullopt, {ExchangeCredentials::create(m, Environment::Mainnet, "k", "s", "p")}, params(),
            std::move(connectors)));
        ASSERT_TRUE(created) << created.error().message();
        ExchangeTrader& trader = **created;
        auto [sub_tx, sub_rx] = base::async::stop_signal();
        auto subscribed = run(trader.subscribe_order_update(sub_rx));
        ASSERT_TRUE(subscribed) << subscribed.error().message();
        auto& updates = *subscribed;
        ASSERT_TRUE(eventually([&] { return stream.open(); }));
        const auto place = [&](const UnifiedOrderUpdate& as) {
            zv_core::OrderRequest order;
            order.currency_pair = kBtc;
            order.order_type = as.order_type;
            order.quantity = as.size;
            order.price = as.price;
            order.client_order_id = zv_core::ClientOrderId(as.client_order_id);
            exchanged.set(as);
            auto placed = run(trader.place_order_as_given(trader.rest_client(m), order));
            if (!placed) throw std::runtime_error(placed.error().to_string());
        };
        const std::string id = fmt::format("foundafter{}", static_cast<int>(m));
        place(state(m, "anchor", OrderStatus::Created, 0));
        stream.push({state(m, "anchor", OrderStatus::Created, 0)});
        ASSERT_EQ(next(updates)->client_order_id, "anchor");
        stream.made_again_now();
        ASSERT_TRUE(eventually([&] { return exchanged.anchor_asked.load(); }));
        place(state(m, id, OrderStatus::Created, 0));
        stream.push_then_lost({state(m, id, OrderStatus::Created, 0)});
        exchanged.set(state(m, id, OrderStatus::Filled, 1.0));
        gate_tx.send();
        std::vector<UnifiedOrderUpdate> seen;
        for (;;) {
            auto got = next(updates);
            ASSERT_TRUE(got) << "the order's fill, found by its look-up, never arrived";
            if (got->client_order_id != id) continue;
            seen.push_back(*got);
            if (got->status == OrderStatus::Filled) break;
        }
        // Everything that arrived since, up to a last push of the anchor.
        stream.push({state(m, "anchor", OrderStatus::Filled, 1.0)});
        for (;;) {
            auto got = next(updates);
            ASSERT_TRUE(got);
            if (got->client_order_id == id) seen.push_back(*got);
            if (got->client_order_id == "anchor" && got->status == OrderStatus::Filled) break;
        }
        EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                                [](const UnifiedOrderUpdate& u) { return u.status == OrderStatus::Filled; }),
                  1);
        // The anchor's last push is read once the round of look-ups before it has ended, its
        // warning of orders not looked up said by then.
        for (const auto& entry : capture.sink().entries()) {
            const bool names = entry.message.find(id) != std::string::npos;
            EXPECT_FALSE(names && entry.level == Level::Error) << "an ERROR names an order its look-up found: " << entry.message;
            EXPECT_FALSE(names && entry.message.find("cannot be looked up") != std::string::npos)
                << "said not looked up though its look-up found it: " << entry.message;
        }
        {
            std::lock_guard lock(exchanged.mutex);
            exchanged.gate.reset();
        }
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
}  // namespace korvane::trader::testing
