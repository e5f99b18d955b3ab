// Rows that cannot be candles of their topic, refused alike on every path a candle takes: the
// warm-up and the replay end start() with one error naming the topic, the time and the fault; a
// live run logs that error and goes on without the row.
#include <gtest/gtest.h>

#include <deque>

#include "korvane/runtime/runtime.hpp"
#include "korvane/trader/simulated/trader_fixture.hpp"
#include "recording_handler.hpp"
#include "runtime_fixture.hpp"

namespace korvane::runtime::testing {
namespace {

constexpr std::int64_t kStart = 1'699'999'980'000;  // a whole minute
constexpr std::int64_t kMinute = 60'000;
const std::string kCandles = "candles-1m-BTC/USDT-bybit";
const std::string kClose = std::to_string(kStart + 3 * kMinute);  // the candle's end, in the window

using Fields = std::vector<std::pair<std::string, std::string>>;

// A sound candle closing three minutes after kStart, with `changes` applied (an empty value
// removes the field).
Fields candle(const Fields& changes) {
    Fields fields = {{"start_time", std::to_string(kStart + 2 * kMinute)},
                     {"end_time", kClose},
                     {"open", "100"},
                     {"high", "101"},
                     {"low", "99"},
                     {"close", "100"},
                     {"volume", "1"}};
    for (const auto& change : changes) {
        auto at = std::find_if(fields.begin(), fields.end(), [&](const auto& field) { return field.first == change.first; });
        if (change.second.empty())
            fields.erase(at);
        else
            at->second = change.second;
    }
    return fields;
}

base::async::Task<base::Outcome<datasource::DataMap>> answer(std::vector<datasource::DataRow> rows) {
    datasource::DataMap map;
    if (!rows.empty()) map[kCandles + "|Normalized"] = std::move(rows);
    co_return map;
}

base::async::Task<base::Outcome<datasource::RowLists>> replay_answer(std::vector<datasource::DataRow> rows) {
    datasource::RowLists lists;
    lists[kCandles + "|Normalized"].append(std::move(rows));
    co_return lists;
}

enum class Path { WarmUp, Replay, Live };

// The run's error (warm-up, replay) or the live run's ERROR record, and the update_ringbuffer
// calls it made.
struct Seen {
    std::string refusal;
    std::vector<std::string> ringbuffer;
};

Seen run_with(Path path, const Fields& bad, bool candle_hook_unusable = false) {
    auto services = RuntimeServices::defaults();
    auto symbols = std::make_shared<trader::testing::FakeSymbols>();
    services.symbol_info = symbols;
    const auto row = datasource::DataRow::from(bad);
    services.fetch_candles = [path, row](auto&&...) {
        return answer(path == Path::WarmUp ? std::vector<datasource::DataRow>{row} : std::vector<datasource::DataRow>{});
    };
    services.fetch_data = [](auto&&...) { return answer({}); };
    services.fetch_candle_rows = [row](auto&&...) { return replay_answer({row}); };
    // Live: the bad candle, then a sound one, whose ring-buffer update ends the run.
    const Fields sound = candle({{"start_time", std::to_string(kStart + 3 * kMinute)},
                                 {"end_time", std::to_string(kStart + 4 * kMinute)}});
    services.live_feed = [bad, sound](std::string, std::string, std::vector<std::string>)
        -> base::async::Task<base::Outcome<std::unique_ptr<LiveFeed>>> {
        std::deque<std::optional<TopicMessage>> items;
        for (const auto* fields : {&bad, &sound}) {
            TopicMessage message{kCandles + "|Normalized", {{"confirm", "true"}}};
            for (const auto& [name, value] : *fields) message.fields[name] = value;
            items.push_back(std::move(message));
        }
        co_return std::unique_ptr<LiveFeed>(new ScriptedFeed(std::move(items)));
    };
    services.exchange_trader = [symbols](std::vector<zv_core::ExchangeCredentials>, zv_exchanges::client::SharedCache,
                                         LiveStrategyParams)
        -> base::async::Task<base::Outcome<std::unique_ptr<trader::StatefulTrader>>> {
        auto pending = trader::LocalTrader::create(trader::testing::config_for({kCandles}), *symbols);
        auto local = co_await std::move(pending);
        if (!local) co_return base::fail(std::move(local).error());
        co_return std::unique_ptr<trader::StatefulTrader>(std::move(*local));
    };

    auto handler = std::make_shared<RecordingHandler>();
    RuntimeModeConfig config = [&] {
        if (path == Path::Live) {
            LiveStrategyParams params;
            params.candle_topics = {kCandles};
            params.data_count = 2;
            params.active_order_interval = 1;
            handler->fail_ringbuffer_call = candle_hook_unusable ? -1 : 0;
            handler->candle_hook_unusable = candle_hook_unusable;
            return RuntimeModeConfig::live(RuntimeModeConfig::Mode::Live, params);
        }
        return RuntimeModeConfig::backtest(backtest_window(kStart, kStart + 5 * kMinute, {kCandles}, 2));
    }();
    auto connected = run(Runtime::connect(std::move(config), handler, std::move(services)));
    if (!connected) throw std::runtime_error(connected.error().message());
    base::log::ScopedCapture capture;
    auto result = run((*connected)->start());
    Seen seen;
    for (const auto& call : handler->calls())
        if (call.starts_with("update_ringbuffer ")) seen.ringbuffer.push_back(call);
    if (candle_hook_unusable) {
        EXPECT_FALSE(result);
        if (!result) seen.refusal = result.error().message();
    } else if (path == Path::Live) {
        EXPECT_FALSE(result);
        if (!result) EXPECT_EQ(result.error().message(), "ring buffer refused");
        for (const auto& record : capture->entries())
            if (record.level == base::log::Level::Error && record.message.starts_with("Refused"))
                seen.refusal += record.message;
    } else if (!result) {
        seen.refusal = result.error().message();
    }
    return seen;
}

TEST(CandleChecks, EveryPathRefusesARowThatCannotBeACandle) {
    struct Case {
        const char* name;
        Fields changes;
        std::string fault;
    };
    const std::vector<Case> cases = {
        {"no volume", {{"volume", ""}}, "it has no volume"},
        {"a start time that is no number", {{"start_time", "abc"}},
         "start_time 'abc' is not a whole number of milliseconds"},
        {"a close above the high", {{"close", "150"}, {"high", "109"}, {"low", "107"}, {"open", "108"}},
         "close 150 lies outside low 107 .. high 109"},
        {"an open below the low", {{"open", "98"}}, "open 98 lies outside low 99 .. high 101"},
        {"a negative volume", {{"volume", "-1"}}, "volume -1 is below zero"},
        {"five minutes under a 1m topic", {{"start_time", std::to_string(kStart - 2 * kMinute)}},
         fmt::format("it runs from {} to {}, not one interval of 60000 ms", kStart - 2 * kMinute, kClose)},
        {"a high below the low", {{"high", "98"}}, "high 98 is below low 99"},
    };
    const std::string at = base::time::format_rfc3339_auto(base::time::from_unix_millis(kStart + 3 * kMinute).value());
    for (const auto& c : cases) {
        const auto bad = candle(c.changes);
        auto warm_up = run_with(Path::WarmUp, bad);
        EXPECT_EQ(warm_up.refusal, fmt::format("Refused a warm-up candle of {} ending {}: {}", kCandles, kClose, c.fault))
            << c.name;
        EXPECT_TRUE(warm_up.ringbuffer.empty()) << c.name;
        auto replay = run_with(Path::Replay, bad);
        EXPECT_EQ(replay.refusal, fmt::format("Refused candle of {} closing at {} ({}): {}", kCandles, kClose, at, c.fault))
            << c.name;
        EXPECT_TRUE(replay.ringbuffer.empty()) << c.name;
        auto live = run_with(Path::Live, bad);
        EXPECT_EQ(live.refusal, fmt::format("Refused a live candle of {} ending {}: {}", kCandles, kClose, c.fault))
            << c.name;
        EXPECT_EQ(live.ringbuffer,
                  std::vector<std::string>{fmt::format("update_ringbuffer {} {}", kCandles, kStart + 4 * kMinute)})
            << c.name;
    }
}

TEST(CandleChecks, ASoundCandleTakesEveryPath) {
    const auto sound = candle({});
    EXPECT_EQ(run_with(Path::WarmUp, sound).refusal, "");
    EXPECT_EQ(run_with(Path::Replay, sound).refusal, "");
    EXPECT_EQ(run_with(Path::Live, sound).refusal, "");
}

// A hook whose failures a run passes over still ends it when it cannot be awaited at all.
TEST(CandleChecks, AnUnusableCandleHookEndsALiveRun) {
    auto live = run_with(Path::Live, candle({}), true);
    EXPECT_EQ(live.refusal, "on_candle_closed cannot be awaited");
    EXPECT_EQ(live.ringbuffer.size(), 1u);
}

}  // namespace
}  // namespace korvane::runtime::testing
