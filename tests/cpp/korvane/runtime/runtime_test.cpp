// Runtime connect and whole runs: backtests over the local data-service mock, with the hooks
// called in replay order, a hook past its time limit, Ctrl+C, and the ways a run fails.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

#include "korvane/runtime/runtime.hpp"
#include "korvane/runtime/trader_loops.hpp"
#include "korvane/trader/simulated/trader_fixture.hpp"
#include "recording_handler.hpp"
#include "runtime_fixture.hpp"
#include "support/data_service_mock.hpp"
#include "support/tls_test_ca.hpp"

namespace korvane::runtime::testing {
namespace {

using base::log::Level;
using Mode = RuntimeModeConfig::Mode;

constexpr std::int64_t kStart = 1'699'999'980'000;  // a whole minute
constexpr std::int64_t kMinute = 60'000;
const std::string kCandles = "candles-1m-BTC/USDT-bybit";
const std::string kDataKey = "coinglass|1m|futures/basis/history";
const std::string kData = kDataKey + "?exchange=Binance&interval=1m";

BacktestStrategyParams backtest_params() {
    auto params = backtest_window(kStart, kStart + 5 * kMinute, {kCandles}, 3);
    params.datasource_topics = {kData};
    params.permutation_id = "p1";
    return params;
}

RuntimeServices test_services() {
    auto services = RuntimeServices::defaults();
    services.symbol_info = std::make_shared<trader::testing::FakeSymbols>();
    return services;
}

std::shared_ptr<Runtime> connect(RuntimeModeConfig config, std::shared_ptr<RecordingHandler> handler,
                                 RuntimeServices services = test_services()) {
    auto connected = run(Runtime::connect(std::move(config), std::move(handler), std::move(services)));
    if (!connected) throw std::runtime_error(connected.error().message());
    return *connected;
}

std::atomic<int> test_sigints{0};
void count_sigint(int) { ++test_sigints; }

struct OwnSigint {
    OwnSigint() {
        struct sigaction ours {};
        ours.sa_handler = &count_sigint;
        sigemptyset(&ours.sa_mask);
        ::sigaction(SIGINT, &ours, &previous);
    }
    ~OwnSigint() { ::sigaction(SIGINT, &previous, nullptr); }
    struct sigaction previous {};
};

bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 20'000 && !condition(); ++i) std::this_thread::sleep_for(1ms);
    return condition();
}

std::string end_time(int minute) { return std::to_string(kStart + minute * kMinute); }

TEST(RuntimeRun, BacktestCallsTheHooksInReplayOrderAndReturnsThePerformance) {
    korvane_test::DataServiceMock mock;
    ScopedEnv host("DATASOURCE_RESTFUL_HOST", mock.base_url());
    base::log::ScopedCapture capture(Level::Debug);
    OwnSigint own_sigint;
    auto handler = std::make_shared<RecordingHandler>();
    handler->open_on_first_candle = true;
    handler->hang_first_data_interval = true;
    auto services = test_services();
    services.hook_limit = 200ms;
    auto runtime = connect(RuntimeModeConfig::backtest(backtest_params()), handler, services);

    auto performance = run(runtime->start());
    ASSERT_TRUE(performance) << performance.error().message();

    std::vector<std::string> expected = {
        "on_init",
        fmt::format("initialize_ringbuffer {},{} 3 {}=3 {}=3", kCandles, kDataKey, kCandles, kDataKey),
        "update_ringbuffer " + kCandles + " " + end_time(0),
        "on_candle_closed " + kCandles + " BTC/USDT",
    };
    for (int minute = 1; minute <= 5; ++minute) {
        // Equal end times: the candle comes first.
        expected.push_back("update_ringbuffer " + kCandles + " " + end_time(minute));
        expected.push_back("on_candle_closed " + kCandles + " BTC/USDT");
        expected.push_back("update_ringbuffer " + kDataKey + " " + end_time(minute));
        expected.push_back("on_datasource_interval " + kDataKey);
    }
    expected.push_back("on_backtest_complete");
    EXPECT_EQ(handler->calls(), expected);
    EXPECT_EQ(handler->open_error(), std::nullopt);

    // The market buy placed on the first candle filled at once, at that candle.
    const zv_core::CurrencyPair btc{"BTC", "USDT"};
    ASSERT_EQ(performance->trades.count(btc), 1u);
    ASSERT_EQ(performance->trades.at(btc).size(), 1u);
    EXPECT_EQ(performance->trades.at(btc)[0].quantity, 0.01);

    // The hung handler cost one warning; the replay went on.
    auto warnings = capture->messages("korvane::runtime");
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "datasource interval callback timed out!"), 1);
    for (const char* record : {"Starting Backtest Runtime...", "[Runtime] Retrieved requested data count."})
        EXPECT_TRUE(capture->contains(record)) << record;
    // A normal end is no warning.
    EXPECT_TRUE(capture->contains("Strategy shutting down...", Level::Debug));
    EXPECT_TRUE(eventually([&] { return capture->contains("[HEARTBEAT] Runtime is alive"); }));
    EXPECT_FALSE(capture->contains("Received SIGINT"));
    // The watcher and the heartbeat end with the run, and SIGINT is ours again.
    EXPECT_TRUE(eventually([&] { return capture->contains("Shutting down heartbeat task...", Level::Debug); }));
    EXPECT_TRUE(eventually([] { return sigint_handler_is(&count_sigint); }));
}

TEST(RuntimeRun, CtrlCStopsTheRunAndGivesSigintBack) {
    korvane_test::DataServiceMock mock;
    ScopedEnv host("DATASOURCE_RESTFUL_HOST", mock.base_url());
    base::log::ScopedCapture capture(Level::Debug);
    OwnSigint own_sigint;
    test_sigints = 0;
    auto handler = std::make_shared<RecordingHandler>();
    handler->interrupt_replacing = &count_sigint;
    auto runtime = connect(RuntimeModeConfig::backtest(backtest_params()), handler);

    auto performance = run(runtime->start());
    ASSERT_TRUE(performance) << performance.error().message();
    EXPECT_TRUE(performance->trades.empty());
    auto calls = handler->calls();
    EXPECT_EQ(calls.back(), "on_candle_closed " + kCandles + " BTC/USDT");
    auto messages = capture->messages("korvane::runtime");
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Received SIGINT, shutting down..."), 1);
    EXPECT_TRUE(capture->contains("Shutting down runtime...", Level::Warn));
    EXPECT_TRUE(eventually([&] { return capture->contains("Shutting down heartbeat task..."); }));
    EXPECT_TRUE(sigint_handler_is(&count_sigint));
    EXPECT_EQ(test_sigints.load(), 0);  // the signal went to the runtime, not to the previous handler
    std::raise(SIGINT);
    EXPECT_EQ(test_sigints.load(), 1);
}

TEST(RuntimeRun, CtrlCTheMomentTheStrategyStartsStopsTheRun) {
    korvane_test::DataServiceMock mock;
    ScopedEnv host("DATASOURCE_RESTFUL_HOST", mock.base_url());
    base::log::ScopedCapture capture(Level::Debug);
    OwnSigint own_sigint;
    test_sigints = 0;
    auto handler = std::make_shared<RecordingHandler>();
    handler->interrupt_on_init = true;
    auto runtime = connect(RuntimeModeConfig::backtest(backtest_params()), handler);

    auto performance = run(runtime->start());
    ASSERT_TRUE(performance) << performance.error().message();
    EXPECT_TRUE(performance->trades.empty());
    EXPECT_EQ(handler->calls(), std::vector<std::string>{"on_init"});
    EXPECT_EQ(test_sigints.load(), 0);  // the run's, not the handler's before it
    auto messages = capture->messages("korvane::runtime");
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Received SIGINT, shutting down..."), 1);
    EXPECT_TRUE(capture->contains("Shutting down runtime...", Level::Warn));
}

TEST(RuntimeRun, FailuresEndTheRunWithTheirError) {
    struct Case {
        const char* name;
        std::function<void(RecordingHandler&)> setup;
        std::string script;  // rules for the mock
        std::string error;
        std::string last_call;
        std::vector<std::string> data_topics = {kData};
    };
    const std::string rows_without_end_time =
        R"({"rules": [{"topic_contains": "futures/basis/history", "times": -1, "rows": [{"start_time": "1"}]}]})";
    const std::vector<Case> cases = {
        {"on_init fails", [](auto& h) { h.fail_on_init = "init refused"; }, "", "init refused", "on_init"},
        {"the warm-up's candles are refused", [](auto&) {},
         R"({"rules": [{"path": "/historical_candles_normalized", "body": {"_error": "no candles"}}]})",
         R"(DatasourceError { _error: "no candles" })", "on_init"},
        {"a data topic of an unknown provider",
         [](auto&) {},
         "",
         "Found unrecognized provider in topic: binance|1m|x",
         "on_init",
         {"binance|1m|x"}},
        {"third ring-buffer update fails", [](auto& h) { h.fail_ringbuffer_call = 2; }, "", "ring buffer refused",
         "update_ringbuffer " + kDataKey + " " + end_time(1)},
        {"a data row without end time", [](auto&) {}, rows_without_end_time, "End time not present in data.",
         fmt::format("initialize_ringbuffer {},{} 3 {}=3 {}=1", kCandles, kDataKey, kCandles, kDataKey)},
        {"a warm-up candle whose close is no number", [](auto&) {},
         R"({"rules": [{"path": "/historical_candles_normalized", "rows": [{"start_time": "1700000000000", )"
         R"("end_time": "1700000060000", "open": "1", "high": "1", "low": "1", "close": "abc", "volume": "1"}]}]})",
         "Refused a warm-up candle of " + kCandles + " ending 1700000060000: close 'abc' is not a finite number",
         "on_init"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args;
        if (!c.script.empty()) args = {"--script", korvane_test::write_temp_file("rules.json", c.script)};
        korvane_test::DataServiceMock mock(args);
        ScopedEnv host("DATASOURCE_RESTFUL_HOST", mock.base_url());
        auto handler = std::make_shared<RecordingHandler>();
        c.setup(*handler);
        auto params = backtest_params();
        params.datasource_topics = c.data_topics;
        auto runtime = connect(RuntimeModeConfig::backtest(params), handler);
        base::log::ScopedCapture capture;
        auto performance = run(runtime->start());
        ASSERT_FALSE(performance) << c.name;
        EXPECT_EQ(performance.error().message(), c.error) << c.name;
        EXPECT_EQ(handler->calls().back(), c.last_call) << c.name;
        if (c.last_call == "on_init") {
            if (c.script.empty()) {
                EXPECT_TRUE(mock.requests().empty()) << c.name;
            }
            // A failed warm-up step logs and awaits the request task's end; a failed init leaves
            // it to the run's end, which follows.
            const bool warm_up = !handler->fail_on_init;
            EXPECT_TRUE(eventually_logged(capture.sink(), "Strategy shutting down...")) << c.name;
            if (warm_up) {
                EXPECT_TRUE(capture->contains("Failed to hijack topics: ", Level::Error) ||
                            capture->contains("Failed to fetch historical candles: " + c.error, Level::Error) ||
                            capture->contains(c.error, Level::Error))
                    << c.name;
            }
        }
    }
}

// A candle of the fake service's answer: closing `minute` minutes after kStart.
datasource::DataRow candle_row(int minute, const char* low = "99", const char* high = "101") {
    const auto close = std::to_string(kStart + minute * kMinute);
    const auto open = std::to_string(kStart + (minute - 1) * kMinute);
    return datasource::DataRow::from(std::vector<std::pair<std::string, std::string>>{
        {"start_time", open}, {"end_time", close}, {"open", "100"}, {"high", high},
        {"low", low}, {"close", "100"}, {"volume", "1"}});
}

base::async::Task<base::Outcome<datasource::DataMap>> no_rows() { co_return datasource::DataMap{}; }

base::async::Task<base::Outcome<datasource::RowLists>> answer_of(std::string topic,
                                                                  std::vector<datasource::DataRow> rows) {
    datasource::RowLists lists;
    lists[topic].append(std::move(rows));
    co_return lists;
}

TEST(RuntimeRun, TheReplayPlaysTheWindowsCandlesByTheirCloseTime) {
    // The window is minutes 0 to 5 after kStart (backtest_params), both ends included.
    struct Case {
        const char* name;
        std::vector<datasource::DataRow> answer;  // the candle topic's rows, as the service sends them
        std::vector<int> replayed;      // close minutes, in replay order
        std::string error;              // or the run's error
    };
    const std::string at3 = fmt::format("Refused candle of {} closing at {} (2023-11-14T22:16:00Z): ", kCandles,
                                        kStart + 3 * kMinute);
    const std::vector<Case> cases = {
        {"pages newest first, rows outside the window, a gap",
         {candle_row(4), candle_row(5), candle_row(6), candle_row(-2), candle_row(-1), candle_row(0), candle_row(2)},
         {0, 2, 4, 5}, ""},
        {"no candle in the window", {candle_row(-3), candle_row(7)}, {},
         fmt::format("No candle of {} closes between 2023-11-14T22:13:00Z and 2023-11-14T22:18:00Z", kCandles)},
        {"a candle twice", {candle_row(2), candle_row(3), candle_row(3)}, {}, at3 + "it repeats the time of the candle before it"},
        {"high below low", {candle_row(3, "102", "101")}, {}, at3 + "high 101 is below low 102"},
        {"a low of zero", {candle_row(3, "0")}, {}, at3 + "low 0 is not above zero"},
        {"a high that is no number", {candle_row(3, "99", "inf")}, {}, at3 + "high 'inf' is not a finite number"},
        // Outside the window a candle is not looked at.
        {"a bad candle outside the window", {candle_row(-1, "0"), candle_row(1)}, {1}, ""},
    };
    for (const auto& c : cases) {
        auto services = test_services();
        services.fetch_candles = [](auto&&...) { return no_rows(); };
        services.fetch_data = [](auto&&...) { return no_rows(); };
        services.fetch_candle_rows = [answer = c.answer](std::vector<std::string> topics, auto&&...) {
            return answer_of(topics.at(0), answer);
        };
        auto params = backtest_params();
        params.datasource_topics = {};
        auto handler = std::make_shared<RecordingHandler>();
        auto runtime = connect(RuntimeModeConfig::backtest(params), handler, services);
        auto performance = run(runtime->start());
        std::vector<std::string> replayed;
        for (const auto& call : handler->calls())
            if (call.starts_with("update_ringbuffer ")) replayed.push_back(call);
        std::vector<std::string> expected;
        for (int minute : c.replayed) expected.push_back("update_ringbuffer " + kCandles + " " + end_time(minute));
        EXPECT_EQ(replayed, expected) << c.name;
        if (c.error.empty()) {
            EXPECT_TRUE(performance) << c.name << ": " << performance.error().message();
        } else {
            ASSERT_FALSE(performance) << c.name;
            EXPECT_EQ(performance.error().message(), c.error) << c.name;
        }
    }
}

TEST(RuntimeConnect, BuildsTheTraderOfTheModeOrFailsWithItsError) {
    LiveStrategyParams live;
    live.candle_topics = {kCandles};
    live.data_count = 3;
    live.active_order_interval = 1;
    LiveStrategyParams live_with_missing_keys = live;
    live_with_missing_keys.exchange_keys_path = "/nonexistent/keys.json";
    auto failing_symbols = test_services();
    auto symbols = std::make_shared<trader::testing::FakeSymbols>();
    symbols->failure = "symbol information unavailable";
    failing_symbols.symbol_info = symbols;
    struct Case {
        const char* name;
        RuntimeModeConfig config;
        RuntimeServices services;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"paper", RuntimeModeConfig::live(Mode::Paper, live), test_services(), "Backtest must have start_date"},
        {"testnet with a missing keys file", RuntimeModeConfig::live(Mode::LiveTestnet, live_with_missing_keys),
         test_services(), "No such file or directory: cannot open the exchange_keys file /nonexistent/keys.json"},
        {"backtest without symbol information", RuntimeModeConfig::backtest(backtest_params()), failing_symbols,
         "symbol information unavailable"},
    };
    for (const auto& c : cases) {
        base::log::ScopedCapture capture;
        auto connected = run(Runtime::connect(c.config, std::make_shared<RecordingHandler>(), c.services));
        ASSERT_FALSE(connected) << c.name;
        EXPECT_EQ(connected.error().message(), c.error) << c.name;
        EXPECT_FALSE(capture->contains("Spawned an async task")) << c.name;
    }
}

TEST(RuntimeConnect, AConnectedBacktestServesRequestsAndForwardsParameters) {
    base::log::ScopedCapture capture;
    auto handler = std::make_shared<RecordingHandler>();
    auto runtime = connect(RuntimeModeConfig::backtest(backtest_params()), handler);
    EXPECT_EQ(capture->messages("korvane::runtime"),
              std::vector<std::string>{"Spawned an async task for handling strategy requests"});
    EXPECT_EQ(runtime->mode_config(), RuntimeModeConfig::backtest(backtest_params()));

    // An Update the strategy answers with an error (a symbol outside the run) still succeeds.
    CandleUpdate candle{{"start_time", std::to_string(kStart)}, {"close", "100"}, {"volume", "1"}};
    EXPECT_TRUE(run(runtime->update_market(candle, Exchange::BybitLinear, CurrencyPair("DOGE", "USDT"))));
    EXPECT_TRUE(run(runtime->update_market(candle, Exchange::BybitLinear, CurrencyPair("BTC", "USDT"))));
    auto price = run(runtime->request_sender()->send(
        request::GetCurrentPrice{new_request_id(), Exchange::BybitLinear, CurrencyPair("BTC", "USDT")}));
    EXPECT_EQ(take_answer<response::GetCurrentPrice>(std::move(price)).value(), 100.0);

    // A failing set_param handler does not fail the call.
    run(runtime->set_param("window", "20"));
    EXPECT_EQ(handler->calls(), std::vector<std::string>{"set_param window=20"});

    EXPECT_FALSE(run(runtime->shutdown_strategy()));  // the task ends without answering
    EXPECT_TRUE(eventually([&] { return capture->contains("Strategy shutting down..."); }));
}

TEST(TraderLoops, EndOnlyWithAnError) {
    namespace broadcast = base::async::broadcast;
    auto handler = std::make_shared<RecordingHandler>();
    handler->refuse_trades = true;
    auto runtime = connect(RuntimeModeConfig::backtest(backtest_params()), handler);
    struct Case {
        const char* name;
        std::function<base::async::Task<base::Outcome<trader::Performance>>()> loop;
        std::string error;
        std::function<int()> handled;  // hook calls made before the loop ended
        int expected_calls;
        bool loop_is_live = false;
        bool run_ended = false;  // a channel closed after its run's end ends the loop without an ERROR record
    };
    auto [updates_tx, updates] = broadcast::channel<zv_core::UnifiedOrderUpdate>(4);
    (void)updates_tx.send(zv_core::UnifiedOrderUpdate{});
    { auto gone = std::move(updates_tx); }
    auto [lagging_tx, lagging] = broadcast::channel<trader::Trade>(1);
    for (int i = 0; i < 3; ++i) (void)lagging_tx.send(trader::Trade{});
    auto [trades_tx, trades] = broadcast::channel<trader::Trade>(4);
    (void)trades_tx.send(trader::Trade{});
    auto [orders_tx, orders] = broadcast::channel<std::vector<trader::ActiveOrder>>(4);
    (void)orders_tx.send({});  // an empty list is handed over too
    { auto gone = std::move(orders_tx); }

    // A live loop whose strategy handler is gone still hands the update on.
    auto stopped = connect(RuntimeModeConfig::backtest(backtest_params()), handler);
    ASSERT_FALSE(run(stopped->shutdown_strategy()));
    auto [live_tx, live_updates] = broadcast::channel<zv_core::UnifiedOrderUpdate>(4);
    (void)live_tx.send(zv_core::UnifiedOrderUpdate{});
    { auto gone = std::move(live_tx); }

    const std::vector<Case> cases = {
        {"live order update without a strategy handler",
         [&, &live_updates = live_updates] { return forward_order_updates(*stopped, std::move(live_updates), true); },
         "Channel for order updates from exchange had been closed unexpectedly: channel closed",
         [&] { return handler->order_updates.load(); }, 1, true, true},
        {"order updates closed", [&, &updates = updates] { return forward_order_updates(*runtime, std::move(updates), false); },
         "Channel for order updates from exchange had been closed unexpectedly: channel closed",
         [&] { return handler->order_updates.load(); }, 2},
        {"trades lagged", [&, &lagging = lagging] { return forward_opened_trades(*runtime, std::move(lagging)); },
         "Channel for trades from exchange has been closed unexpectedly: channel lagged by 2",
         [&] { return handler->trades.load(); }, 0},
        {"trade handler failed", [&, &trades = trades] { return forward_opened_trades(*runtime, std::move(trades)); }, "trade refused",
         [&] { return handler->trades.load(); }, 1},
        {"active orders closed", [&, &orders = orders] { return forward_active_orders(*runtime, std::move(orders)); },
         "Active order interval channel from exchange has been closed unexpectedly: channel closed",
         [&] { return handler->active_order_lists.load(); }, 1},
    };
    for (const auto& c : cases) {
        base::log::ScopedCapture capture;
        auto ended = run(c.loop());
        ASSERT_FALSE(ended) << c.name;
        EXPECT_EQ(ended.error().message(), c.error) << c.name;
        EXPECT_EQ(c.handled(), c.expected_calls) << c.name;
        const bool channel_failure = c.error.find("closed unexpectedly") != std::string::npos;
        EXPECT_EQ(capture->contains(c.error, Level::Error), channel_failure && !c.run_ended) << c.name;
        EXPECT_EQ(capture->contains(c.error + " (the run has ended)", Level::Debug), c.run_ended) << c.name;
        if (c.loop_is_live) {
            // The hand-over refused because the run has ended is part of that end: no ERROR.
            EXPECT_EQ(capture->messages("korvane::utils"), std::vector<std::string>{}) << c.name;
            EXPECT_TRUE(capture->contains("An order update was not handed to the strategy: the run has ended",
                                          Level::Debug))
                << c.name;
            EXPECT_FALSE(capture->contains("the run has ended", Level::Error)) << c.name;
        }
    }
}

}  // namespace
}  // namespace korvane::runtime::testing

TEST(ReplayList, DebugShowsEveryRowWithItsKey) {
    korvane::runtime::ReplayList list;
    list.keys = {"candles-1m-BTC/USDT-bybit", "provider|1m|path"};
    list.rows.push_back({1, {{"end_time", "2"}}});
    list.rows.push_back({0, {{"end_time", "3"}, {"close", "1.5"}}});
    EXPECT_EQ(list.debug(), R"([("provider|1m|path", {"end_time": "2"}), )"
                            R"(("candles-1m-BTC/USDT-bybit", {"close": "1.5", "end_time": "3"})])");
}
