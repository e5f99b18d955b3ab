// Rows that cannot be candles of their topic, refused alike on every path a candle takes: the
// warm-up and the replay end start() with one error naming the topic, the time and the fault; a
// live run logs that error and goes on without the row. Candles of every real span pass: one
// interval, or one less 1 ms (the end at the candle's last millisecond), a calendar month for
// 1M, any span for a tick.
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

base::async::Task<base::Outcome<datasource::DataMap>> answer(std::string topic, std::vector<datasource::DataRow> rows) {
    datasource::DataMap map;
    if (!rows.empty()) map[topic + "|Normalized"] = std::move(rows);
    co_return map;
}

base::async::Task<base::Outcome<datasource::RowLists>> replay_answer(std::string topic,
                                                                     std::vector<datasource::DataRow> rows) {
    datasource::RowLists lists;
    lists[topic + "|Normalized"].append(std::move(rows));
    co_return lists;
}

// The topic a row is checked under, the backtest's window, and the live run's messages: the
// row (open or closed), then `follower` (closed), whose ring-buffer update ends the run.
struct Feed {
    std::string topic = kCandles;
    std::int64_t from = kStart, to = kStart + 5 * kMinute;
    bool open = false;
    std::optional<Fields> follower;  // none: a sound 1m candle after the row
};

enum class Path { WarmUp, Replay, Live };

// The run's error (warm-up, replay) or the live run's ERROR record, and the update_ringbuffer
// calls it made.
struct Seen {
    std::string refusal;
    std::vector<std::string> ringbuffer;
};

Seen run_with(Path path, const Fields& bad, Feed feed = {}, bool candle_hook_unusable = false) {
    auto services = RuntimeServices::defaults();
    auto symbols = std::make_shared<trader::testing::FakeSymbols>();
    services.symbol_info = symbols;
    const auto row = datasource::DataRow::from(bad);
    const std::string topic = feed.topic;
    services.fetch_candles = [path, row, topic](auto&&...) {
        return answer(topic, path == Path::WarmUp ? std::vector<datasource::DataRow>{row}
                                                  : std::vector<datasource::DataRow>{});
    };
    services.fetch_data = [](auto&&...) { return answer("", {}); };
    services.fetch_candle_rows = [row, topic](auto&&...) { return replay_answer(topic, {row}); };
    // Live: the bad candle, then a sound one, whose ring-buffer update ends the run.
    const Fields sound = feed.follower.value_or(candle({{"start_time", std::to_string(kStart + 3 * kMinute)},
                                                        {"end_time", std::to_string(kStart + 4 * kMinute)}}));
    const bool open = feed.open;
    services.live_feed = [bad, sound, topic, open](std::string, std::string, std::vector<std::string>)
        -> base::async::Task<base::Outcome<std::unique_ptr<LiveFeed>>> {
        std::deque<std::optional<TopicMessage>> items;
        for (const auto* fields : {&bad, &sound}) {
            TopicMessage message{topic + "|Normalized", {{"confirm", fields == &bad && open ? "false" : "true"}}};
            for (const auto& [name, value] : *fields) message.fields[name] = value;
            items.push_back(std::move(message));
        }
        co_return std::unique_ptr<LiveFeed>(new ScriptedFeed(std::move(items)));
    };
    services.exchange_trader = [symbols, topic](std::vector<zv_core::ExchangeCredentials>,
                                                zv_exchanges::client::SharedCache, LiveStrategyParams)
        -> base::async::Task<base::Outcome<std::unique_ptr<trader::StatefulTrader>>> {
        auto pending = trader::LocalTrader::create(trader::testing::config_for({topic}), *symbols);
        auto local = co_await std::move(pending);
        if (!local) co_return base::fail(std::move(local).error());
        co_return std::unique_ptr<trader::StatefulTrader>(std::move(*local));
    };

    auto handler = std::make_shared<RecordingHandler>();
    RuntimeModeConfig config = [&] {
        if (path == Path::Live) {
            LiveStrategyParams params;
            params.candle_topics = {feed.topic};
            params.data_count = 2;
            params.active_order_interval = 1;
            handler->fail_ringbuffer_call = candle_hook_unusable ? -1 : 0;
            handler->candle_hook_unusable = candle_hook_unusable;
            return RuntimeModeConfig::live(RuntimeModeConfig::Mode::Live, params);
        }
        return RuntimeModeConfig::backtest(backtest_window(feed.from, feed.to, {feed.topic}, 2));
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
        if (!result) {
            EXPECT_EQ(result.error().message(), "ring buffer refused");
        }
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

// A candle of `topic` from `start_ms` to `end_ms`, its prices sound.
Fields spanning(std::int64_t start_ms, std::int64_t end_ms) {
    return candle({{"start_time", std::to_string(start_ms)}, {"end_time", std::to_string(end_ms)}});
}

std::string end_of(const Fields& row) {
    return std::find_if(row.begin(), row.end(), [](const auto& field) { return field.first == "end_time"; })->second;
}

constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kFeb2024 = 1'706'745'600'000, kMar2024 = 1'709'251'200'000, kApr2024 = 1'711'929'600'000;
constexpr std::int64_t kDec2023 = 1'701'388'800'000, kJan2024 = 1'704'067'200'000;
constexpr std::int64_t kMonday = 1'708'905'600'000;  // 2024-02-26T00:00:00Z
const std::string kMonthly = "candles-1M-BTC/USDT-bybit", kWeekly = "candles-1w-BTC/USDT-bybit",
                  kTicks = "candles-tick-BTC/USDT-bybit";

struct SpanCase {
    const char* name;
    Fields row;
    Feed feed;
};

// Real data in its common forms: a minute or week ending at its last millisecond, the calendar
// months of 1M (29, 31 days, over a year's end), a tick of any span, an open live candle.
TEST(CandleChecks, EveryPathTakesCandlesOfEveryRealSpan) {
    const auto over = [](const std::string& topic, std::int64_t from, std::int64_t to, const Fields& row) {
        return Feed{topic, from, to, false, row};
    };
    const Fields minute_last_ms = spanning(kStart + 2 * kMinute, kStart + 3 * kMinute - 1);
    const Fields week_last_ms = spanning(kMonday, kMonday + 7 * kDay - 1);
    const Fields february = spanning(kFeb2024, kMar2024);
    const Fields march_last_ms = spanning(kMar2024, kApr2024 - 1);
    const Fields december = spanning(kDec2023, kJan2024);
    const Fields tick = spanning(kStart + 3 * kMinute - 250, kStart + 3 * kMinute);
    const std::vector<SpanCase> cases = {
        {"a 1m candle ending at its last millisecond", minute_last_ms, {}},
        {"a 1w candle ending at its last millisecond", week_last_ms,
         over(kWeekly, kMonday, kMonday + 14 * kDay, week_last_ms)},
        {"a 1M candle of February 2024 (29 days)", february, over(kMonthly, kFeb2024, kApr2024, february)},
        {"a 1M candle of March 2024 (31 days) ending at its last millisecond", march_last_ms,
         over(kMonthly, kMar2024, kApr2024, march_last_ms)},
        {"a 1M candle of December 2023, into the next year", december, over(kMonthly, kDec2023, kJan2024, december)},
        {"a tick of 250 ms", tick, over(kTicks, kStart, kStart + 5 * kMinute, tick)},
        {"an open live 1m candle ending at its last millisecond", minute_last_ms, Feed{kCandles, kStart, kStart + 5 * kMinute, true, std::nullopt}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_with(Path::WarmUp, c.row, c.feed).refusal, "") << c.name;
        EXPECT_EQ(run_with(Path::Replay, c.row, c.feed).refusal, "") << c.name;
        auto live = run_with(Path::Live, c.row, c.feed);
        EXPECT_EQ(live.refusal, "") << c.name;
        // The first closed candle reaches the ring buffer: the row itself, or after an open
        // row the one that follows it.
        const auto first_closed = c.feed.open ? std::to_string(kStart + 4 * kMinute) : end_of(c.row);
        EXPECT_EQ(live.ringbuffer,
                  std::vector<std::string>{fmt::format("update_ringbuffer {} {}", c.feed.topic, first_closed)})
            << c.name;
    }
}

// Spans that bound no candle of their topic stay refused, whatever the interval; an open live
// candle is checked as a closed one is.
TEST(CandleChecks, EveryPathRefusesASpanOfNoCandle) {
    struct Case {
        const char* name;
        Fields row;
        Feed feed;
        std::string fault;
    };
    const auto over = [](const std::string& topic, std::int64_t from, std::int64_t to) {
        return Feed{topic, from, to, false, spanning(kMar2024, kApr2024)};
    };
    const std::string not_a_month = "not one calendar month (UTC) from a 1st at 00:00";
    const std::vector<Case> cases = {
        {"a 1M candle of 30 days from February 1st", spanning(kFeb2024, kFeb2024 + 30 * kDay),
         over(kMonthly, kFeb2024, kApr2024),
         fmt::format("it runs from {} to {}, {}", kFeb2024, kFeb2024 + 30 * kDay, not_a_month)},
        {"a 1M candle opening on the 2nd", spanning(kMar2024 + kDay, kApr2024 + kDay), over(kMonthly, kFeb2024, kApr2024 + kDay),
         fmt::format("it runs from {} to {}, {}", kMar2024 + kDay, kApr2024 + kDay, not_a_month)},
        {"a 1M candle two milliseconds short", spanning(kMar2024, kApr2024 - 2), over(kMonthly, kFeb2024, kApr2024),
         fmt::format("it runs from {} to {}, {}", kMar2024, kApr2024 - 2, not_a_month)},
        {"a 1m candle two milliseconds short", spanning(kStart + 2 * kMinute, kStart + 3 * kMinute - 2), {},
         fmt::format("it runs from {} to {}, not one interval of 60000 ms", kStart + 2 * kMinute, kStart + 3 * kMinute - 2)},
        {"a tick ending before it starts", spanning(kStart + 3 * kMinute + 1, kStart + 3 * kMinute),
         Feed{kTicks, kStart, kStart + 5 * kMinute, false, std::nullopt},
         fmt::format("it runs from {} to {}, ending before it starts", kStart + 3 * kMinute + 1, kStart + 3 * kMinute)},
        {"times at both ends of the range", spanning(INT64_MIN, INT64_MAX - 1), {},
         fmt::format("it runs from {} to {}, not one interval of 60000 ms", INT64_MIN, INT64_MAX - 1)},
    };
    for (const auto& c : cases) {
        const auto end = end_of(c.row);
        auto warm_up = run_with(Path::WarmUp, c.row, c.feed);
        EXPECT_EQ(warm_up.refusal, fmt::format("Refused a warm-up candle of {} ending {}: {}", c.feed.topic, end, c.fault))
            << c.name;
        auto live = run_with(Path::Live, c.row, c.feed);
        EXPECT_EQ(live.refusal, fmt::format("Refused a live candle of {} ending {}: {}", c.feed.topic, end, c.fault))
            << c.name;
        if (c.row[0].second == std::to_string(INT64_MIN)) continue;  // closes outside any window
        const std::string at =
            base::time::format_rfc3339_auto(base::time::from_unix_millis(std::stoll(end)).value());
        auto replay = run_with(Path::Replay, c.row, c.feed);
        EXPECT_EQ(replay.refusal, fmt::format("Refused candle of {} closing at {} ({}): {}", c.feed.topic, end, at, c.fault))
            << c.name;
    }
    // An open live candle that cannot be one is logged and skipped; the next closed one follows.
    const auto five_minutes = spanning(kStart - 2 * kMinute, kStart + 3 * kMinute);
    auto open = run_with(Path::Live, five_minutes, Feed{kCandles, kStart, kStart + 5 * kMinute, true, std::nullopt});
    EXPECT_EQ(open.refusal, fmt::format("Refused a live candle of {} ending {}: it runs from {} to {}, not one interval "
                                        "of 60000 ms",
                                        kCandles, kClose, kStart - 2 * kMinute, kClose));
    EXPECT_EQ(open.ringbuffer,
              std::vector<std::string>{fmt::format("update_ringbuffer {} {}", kCandles, kStart + 4 * kMinute)});
}

// Candles ending at their last millisecond replay the same candles, in the same order among
// other topics' candles, as candles ending at their close: a candle closes 1 ms after its last
// millisecond, so the window's ends and the ties between topics keep their meaning.
TEST(CandleChecks, TheLastMillisecondFormKeepsTheReplayWindowAndOrder) {
    constexpr std::int64_t kWindow = 1'700'000'100'000;  // a whole five minutes
    const std::string five = "candles-5m-BTC/USDT-bybit";
    const auto replayed = [&](std::int64_t last_ms) {
        std::vector<datasource::DataRow> minutes, fives;
        for (int i = 8; i >= 0; --i) {  // newest first: the replay orders them
            const std::int64_t open = kWindow + (i - 3) * kMinute;
            minutes.push_back(datasource::DataRow::from(spanning(open, open + kMinute - last_ms)));
        }
        for (int i = -1; i <= 1; ++i)
            fives.push_back(datasource::DataRow::from(spanning(kWindow + i * 5 * kMinute, kWindow + (i + 1) * 5 * kMinute)));
        auto services = RuntimeServices::defaults();
        services.symbol_info = std::make_shared<trader::testing::FakeSymbols>();
        services.fetch_candles = [](auto&&...) { return answer("", {}); };
        services.fetch_data = [](auto&&...) { return answer("", {}); };
        services.fetch_candle_rows = [=](std::vector<std::string> topics, auto&&...) {
            const bool minute = topics.front() == kCandles + "|Normalized";
            return replay_answer(minute ? kCandles : five, minute ? minutes : fives);
        };
        auto handler = std::make_shared<RecordingHandler>();
        auto config = RuntimeModeConfig::backtest(backtest_window(kWindow, kWindow + 5 * kMinute, {five, kCandles}, 2));
        auto connected = run(Runtime::connect(std::move(config), handler, std::move(services)));
        if (!connected) throw std::runtime_error(connected.error().message());
        auto result = run((*connected)->start());
        EXPECT_TRUE(result) << (result ? "" : result.error().message());
        // Each replayed candle by its topic and the moment it closes.
        std::vector<std::string> closes;
        for (const auto& call : handler->calls()) {
            if (!call.starts_with("update_ringbuffer ")) continue;
            const auto space = call.rfind(' ');
            const auto key = call.substr(18, space - 18);
            closes.push_back(key + " " + std::to_string(std::stoll(call.substr(space + 1)) + (key == kCandles ? last_ms : 0)));
        }
        return closes;
    };
    const auto at_close = replayed(0);
    std::vector<std::string> expected = {fmt::format("{} {}", five, kWindow)};
    for (int i = 0; i <= 4; ++i) expected.push_back(fmt::format("{} {}", kCandles, kWindow + i * kMinute));
    expected.push_back(fmt::format("{} {}", five, kWindow + 5 * kMinute));
    expected.push_back(fmt::format("{} {}", kCandles, kWindow + 5 * kMinute));
    EXPECT_EQ(at_close, expected);
    EXPECT_EQ(replayed(1), expected);
}

TEST(CandleChecks, ASoundCandleTakesEveryPath) {
    const auto sound = candle({});
    EXPECT_EQ(run_with(Path::WarmUp, sound).refusal, "");
    EXPECT_EQ(run_with(Path::Replay, sound).refusal, "");
    EXPECT_EQ(run_with(Path::Live, sound).refusal, "");
}

// A hook whose failures a run passes over still ends it when it cannot be awaited at all.
TEST(CandleChecks, AnUnusableCandleHookEndsALiveRun) {
    auto live = run_with(Path::Live, candle({}), {}, true);
    EXPECT_EQ(live.refusal, "on_candle_closed cannot be awaited");
    EXPECT_EQ(live.ringbuffer.size(), 1u);
}

}  // namespace
}  // namespace korvane::runtime::testing
