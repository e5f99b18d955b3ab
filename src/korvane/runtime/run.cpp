// One run of a runtime: start-up, warm-up, then the data driver (backtest replay or live
// routing) beside the three trader event loops, until the first of them ends.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/async/handler_stamp.hpp"
#include "base/log.hpp"
#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "korvane/datasource/topic.hpp"
#include "korvane/runtime/runtime.hpp"
#include "korvane/runtime/topic_keys.hpp"
#include "korvane/runtime/trader_loops.hpp"
#include "korvane/strategy/live_strategy.hpp"
#include "korvane/trader/market.hpp"
#include "korvane/utils.hpp"

// g++ 12 misreads Asio's coroutine frame allocator as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Note for coroutines here: g++ 12 destroys braced temporaries of an awaited expression twice,
// so every awaited call gets its arguments from named values.

namespace korvane::runtime {

namespace {

using base::Error;
using base::Outcome;
using base::async::Task;
using datasource::DataMap;
using datasource::DataRow;
using datasource::DataTopicSet;
using Mode = RuntimeModeConfig::Mode;
using namespace boost::asio::experimental::awaitable_operators;

constexpr const char* kTarget = "korvane::runtime";

// ---- keys and pairs ----------------------------------------------------------------------------

bool is_candle_key(std::string_view key) { return split(key, '-').front() == "candles"; }

// The pair of a candle key (is_candle_key holds).
Outcome<CurrencyPair> candle_pair(std::string_view key) { return std::move(*KV_TRY(candle_pair_of(key))); }


// ---- hook calls --------------------------------------------------------------------------------

// A market-data handler may run for `limit`; its outcome is not looked at.
Task<void> timed_handler_call(Task<HookResult> call, base::async::Duration limit) {
    auto finished = co_await base::async::timeout(limit, std::move(call));
    if (!finished) KV_WARN(kTarget, "datasource interval callback timed out!");
}

Task<void> shutdown(const Runtime& runtime) { (void)co_await runtime.shutdown_strategy(); }

// A fetch of the run's data that failed because the run was cancelled on its way (its task
// cancelled, its event loop ended) failed for the run's own end, not for the data service's.
Task<void> log_fetch_failure(std::string record) {
    const auto cancellation = co_await boost::asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != boost::asio::cancellation_type::none)
        KV_DEBUG(kTarget, "{} (the run was cancelled)", record);
    else
        KV_ERROR(kTarget, "{}", record);
}

// What keeps a row from being a candle of a topic of `interval`: a price that is no number or
// none above zero, a high below its low, an open or close outside the two, a volume that is no
// number or below zero, times that are no whole milliseconds or that cannot bound one candle
// (datasource::candle_end). Nothing when it is sound. `field(name, text)` reads a field, false
// when the row has none. `end`, where given, learns how the row writes its end whenever its
// times are sound, also when another fault is reported.
template <class Field>
std::optional<std::string> candle_fault(const Field& field, zv_core::Interval interval,
                                        datasource::CandleEnd* end = nullptr) {
    std::string text;
    std::optional<std::string> times_fault;
    std::int64_t times[2] = {};
    static constexpr const char* kTimes[] = {"start_time", "end_time"};
    for (std::size_t t = 0; t < 2 && !times_fault; ++t) {
        if (!field(kTimes[t], text)) {
            times_fault = fmt::format("it has no {}", kTimes[t]);
        } else if (auto time = base::text::parse_i64(text)) {
            times[t] = *time;
        } else {
            times_fault = fmt::format("{} '{}' is not a whole number of milliseconds", kTimes[t], text);
        }
    }
    if (!times_fault) {
        if (auto form = datasource::candle_end(interval, times[0], times[1])) {
            if (end) *end = *form;
        } else if (interval == zv_core::Interval::Tick) {
            times_fault = fmt::format("it runs from {} to {}, ending before it starts", times[0], times[1]);
        } else if (interval == zv_core::Interval::OneMonth) {
            times_fault = fmt::format("it runs from {} to {}, not one calendar month (UTC) from a 1st at 00:00",
                                      times[0], times[1]);
        } else {
            times_fault = fmt::format("it runs from {} to {}, not one interval of {} ms", times[0], times[1],
                                      datasource::interval_to_millis(interval));
        }
    }
    double prices[4] = {};
    std::string texts[4];
    static constexpr const char* kPrices[] = {"open", "high", "low", "close"};
    for (std::size_t p = 0; p < 4; ++p) {
        if (!field(kPrices[p], texts[p])) return fmt::format("it has no {}", kPrices[p]);
        auto price = base::text::parse_f64(texts[p]);
        if (!price || !std::isfinite(*price)) return fmt::format("{} '{}' is not a finite number", kPrices[p], texts[p]);
        if (!(*price > 0)) return fmt::format("{} {} is not above zero", kPrices[p], texts[p]);
        prices[p] = *price;
    }
    if (prices[1] < prices[2]) return fmt::format("high {} is below low {}", texts[1], texts[2]);
    for (std::size_t p : {0, 3})
        if (prices[p] < prices[2] || prices[p] > prices[1])
            return fmt::format("{} {} lies outside low {} .. high {}", kPrices[p], texts[p], texts[2], texts[1]);
    if (!field("volume", text)) return std::string("it has no volume");
    auto volume = base::text::parse_f64(text);
    if (!volume || !std::isfinite(*volume)) return fmt::format("volume '{}' is not a finite number", text);
    if (*volume < 0) return fmt::format("volume {} is below zero", text);
    return times_fault;
}

std::optional<std::string> candle_fault(const datasource::RowList& rows, std::size_t i, zv_core::Interval interval,
                                        datasource::CandleEnd* end) {
    return candle_fault([&](const char* name, std::string& text) { return rows.find(i, name, text); }, interval, end);
}

std::optional<std::string> candle_fault(const DataRow& row, zv_core::Interval interval) {
    return candle_fault(
        [&](const char* name, std::string& text) {
            const std::string* found = row.find(name);
            if (found) text = *found;
            return found != nullptr;
        },
        interval);
}

// "candle of <key> ending <time>: <fault>" for a warm-up or live candle that the market cannot
// read (a start time, close or volume that is no number) or that cannot be a candle of its topic.
std::optional<std::string> refused_row(std::string_view key, const DataRow& row) {
    std::optional<std::string> fault;
    if (auto interval = datasource::parse_interval_from_topic(key); !interval) {
        fault = interval.error().message();
    } else {
        fault = candle_fault(row, *interval);
    }
    if (!fault) {  // what the market reads of a candle, as it reads it
        if (auto read = trader::MarketData{}.check(row, nullptr); !read) fault = read.error().message();
    }
    if (!fault) return std::nullopt;
    const std::string* time = row.find("end_time");
    if (!time) time = row.find("start_time");
    return fmt::format("candle of {} ending {}: {}", key, time ? *time : "(no time)", *fault);
}

// ---- warm-up -----------------------------------------------------------------------------------

struct Warmup {
    DataTopicSet data_topics;
    std::vector<std::string> candle_requests;
};

std::vector<std::string> key_list(const std::vector<std::string>& candle_topics,
                                  const std::vector<std::string>& data_topics) {
    std::vector<std::string> keys = candle_topics;
    for (const auto& topic : data_topics) keys.push_back(topic_key(topic));
    return keys;
}

std::vector<std::string> normalized(const std::vector<std::string>& topics) {
    std::vector<std::string> out;
    for (const auto& topic : topics) out.push_back(normalized_topic(topic));
    return out;
}

Task<Outcome<DataMap>> fetch_candles(const Runtime& runtime, std::vector<std::string> topics, std::uint64_t count,
                                     std::optional<base::time::UtcDateTime> start, const std::string& key,
                                     const std::string& secret) {
    if (!runtime.services().fetch_candles) co_return base::fail(base::Error("No data-service client is configured"));
    auto fetch = runtime.services().fetch_candles(std::move(topics), count, start, key, secret);
    co_return co_await std::move(fetch);
}

Task<Outcome<DataMap>> fetch_data(const Runtime& runtime, std::vector<std::string> topics, const std::string& key,
                                  const std::string& secret) {
    if (!runtime.services().fetch_data) co_return base::fail(base::Error("No data-service client is configured"));
    auto fetch = runtime.services().fetch_data(std::move(topics), key, secret);
    co_return co_await std::move(fetch);
}

struct WarmupInputs {
    const std::vector<std::string>& datasource_topics;
    const std::vector<std::string>& candle_topics;
    std::uint16_t data_count;
    const std::string& api_key;
    const std::string& api_secret;
    std::optional<base::time::UtcDateTime> start;  // backtest: start_date; live: none
};

Task<Outcome<Warmup>> warm_up(const Runtime& runtime, WarmupInputs in) {
    const bool backtest = in.start.has_value();
    if (!backtest) KV_INFO(kTarget, "[Runtime] retrieving requested {} historical data.", in.data_count);

    auto windowed = [&]() -> Outcome<DataTopicSet> {
        auto set = DataTopicSet::from_topics(in.datasource_topics);
        if (!set) return set;
        const auto reference = backtest ? *in.start : runtime.services().now();
        if (auto set_window = set->set_live_window(in.data_count, reference); !set_window)
            return base::fail(std::move(set_window).error());
        return set;
    }();
    if (!windowed) {
        KV_ERROR(kTarget, "Failed to hijack topics: {}", windowed.error().debug());
        co_await shutdown(runtime);
        co_return base::fail(std::move(windowed).error());
    }
    Warmup warmup{std::move(*windowed), normalized(in.candle_topics)};
    auto keys = key_list(in.candle_topics, in.datasource_topics);
    DataMap data;
    if (backtest) KV_INFO(kTarget, "Fetching data count set of data.");

    auto candle_fetch =
        fetch_candles(runtime, warmup.candle_requests, in.data_count, in.start, in.api_key, in.api_secret);
    auto candles = co_await std::move(candle_fetch);
    if (!candles) {
        if (!backtest) co_return base::fail(std::move(candles).error());
        const auto debug = candles.error().debug();
        auto logged = log_fetch_failure("Failed to fetch historical candles: " + debug);
        co_await std::move(logged);
        co_await shutdown(runtime);
        co_return base::fail(base::Error(debug));
    }
    for (auto& [key, rows] : *candles) {
        for (const DataRow& row : rows) {
            if (auto fault = refused_row(candle_key(key), row)) {
                KV_ERROR(kTarget, "Refused a warm-up {}", *fault);
                if (backtest) co_await shutdown(runtime);
                co_return base::fail(base::Error("Refused a warm-up " + *fault));
            }
        }
        data.insert_or_assign(candle_key(key), std::move(rows));
    }
    if (!backtest) KV_INFO(kTarget, "[Runtime] Successfully retrieved and inserted requested data with data count.");

    auto data_fetch = fetch_data(runtime, warmup.data_topics.normalized_topics(), in.api_key, in.api_secret);
    auto rows = co_await std::move(data_fetch);
    if (!rows) {
        const auto debug = rows.error().debug();
        auto logged = log_fetch_failure("Failed to fetch historical data: " + debug);
        co_await std::move(logged);
        co_await shutdown(runtime);
        co_return base::fail(base::Error(debug));
    }
    for (auto& [topic, list] : *rows) rekey_by_topic_key(data, topic, std::move(list));

    auto ringbuffer = runtime.handler().initialize_ringbuffer(std::move(keys), in.data_count, std::move(data));
    auto initialized = co_await std::move(ringbuffer);
    if (!initialized) co_return base::fail(std::move(initialized).error());
    co_return warmup;
}

// ---- backtest data retrieval -------------------------------------------------------------------

// Candles needed to cover start..end: one per started interval, plus one.
Outcome<std::uint64_t> candle_count(const BacktestStrategyParams& params, std::string_view topic) {
    const double span =
        double(base::time::to_unix_millis(params.end_date)) - double(base::time::to_unix_millis(params.start_date));
    if (span < 0) return base::fail(base::Error("The backtest's end_date lies before its start_date"));
    auto interval = datasource::parse_interval_from_topic(topic);
    if (!interval) return base::fail(std::move(interval).error());
    const double length = double(datasource::interval_to_millis(*interval));
    const double intervals = std::ceil(span / length);
    if (!(intervals < double(std::numeric_limits<std::int64_t>::max())))
        return base::fail(base::Error("The backtest's period holds more candles than can be counted"));
    return std::uint64_t(intervals) + 1;
}

Outcome<std::uint64_t> end_time_of(const datasource::RowList& rows, std::size_t i) {
    std::string found;
    if (!rows.find(i, "end_time", found)) return base::fail(base::Error("End time not present in data."));
    auto time = base::text::parse_u64(found);
    if (!time) return base::fail(base::Error("Received NaN time in data"));
    return *time;
}

std::string time_text(std::uint64_t millis) {
    auto time = base::time::from_unix_millis(std::int64_t(std::min<std::uint64_t>(millis, INT64_MAX)));
    return time ? base::time::format_rfc3339_auto(*time) : std::to_string(millis);
}

Error refused_candle(const std::string& key, std::uint64_t time, const std::string& fault) {
    return Error(fmt::format("Refused candle of {} closing at {} ({}): {}", key, time, time_text(time), fault));
}

// A topic's candles in the replay's order, with the moment each closes.
struct WindowedCandles {
    datasource::RowList rows;
    std::vector<std::uint64_t> closes;
};

// The candles of `key` that close within the backtest's window, both ends included, in time
// order: a candle is replayed by its time, never by its place in the answer (whose pages need
// not come oldest first). A candle closes at its end_time, or 1 ms after it where the end is
// its last millisecond: either form replays the same candles in the same order. Each must
// hold prices a candle can have, and no two may close at the same time; the first that fails
// is refused by its topic, its end time and its fault. A gap is no fault: a missing candle is
// simply not replayed.
Outcome<WindowedCandles> window_candles(const std::string& key, datasource::RowList rows,
                                        const BacktestStrategyParams& params) {
    const auto start = std::uint64_t(std::max<std::int64_t>(0, base::time::to_unix_millis(params.start_date)));
    const auto end = std::uint64_t(std::max<std::int64_t>(0, base::time::to_unix_millis(params.end_date)));
    const zv_core::Interval interval = KV_TRY(datasource::parse_interval_from_topic(key));
    struct Kept {
        std::uint64_t close, end_time;
        std::uint32_t place;
    };
    std::vector<Kept> kept;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto time = end_time_of(rows, i);
        if (!time) return base::fail(std::move(time).error());
        if (*time > end || *time + 1 < start) continue;  // closes outside the window in either form
        auto form = datasource::CandleEnd::AtClose;
        auto fault = candle_fault(rows, i, interval, &form);
        const std::uint64_t close = *time + (form == datasource::CandleEnd::LastMillisecond ? 1 : 0);
        if (close < start || close > end) continue;
        if (fault) return base::fail(refused_candle(key, *time, *fault));
        kept.push_back(Kept{close, *time, std::uint32_t(i)});
    }
    if (kept.empty())
        return base::fail(Error(fmt::format("No candle of {} closes between {} and {}", key,
                                            base::time::format_rfc3339_auto(params.start_date),
                                            base::time::format_rfc3339_auto(params.end_date))));
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.close < b.close; });
    bool in_order = true;
    WindowedCandles out;
    out.closes.reserve(kept.size());
    for (std::size_t k = 0; k < kept.size(); ++k) {
        if (k > 0 && kept[k].close == kept[k - 1].close)
            return base::fail(refused_candle(key, kept[k].end_time, "it repeats the time of the candle before it"));
        in_order = in_order && kept[k].place == k;
        out.closes.push_back(kept[k].close);
    }
    // Every row kept: put in order where they are (only where rows begin moves).
    if (kept.size() == rows.size()) {
        if (!in_order) {
            std::vector<std::uint32_t> order;
            order.reserve(kept.size());
            for (const Kept& candle : kept) order.push_back(candle.place);
            rows.reorder(std::move(order));
        }
        out.rows = std::move(rows);
        return out;
    }
    for (const Kept& candle : kept) out.rows.push_back_from(rows, candle.place);
    return out;
}

// Ends the playback with `error` after the logged retrieval failure. The run sends the shutdown
// request once the playback has ended: sent from here, the strategy's end (the stop it fires, the
// trader's closed channels) could end the run first, in place of this failure.
Task<Outcome<ReplayList>> retrieval_failed(std::string record, base::Error error) {
    auto logged = log_fetch_failure(std::move(record));
    co_await std::move(logged);
    co_return base::fail(std::move(error));
}

// A backtest's candles, kept compactly as the pages arrive.
Task<Outcome<datasource::RowLists>> fetch_candle_rows(const Runtime& runtime, std::vector<std::string> topics,
                                                      std::uint64_t count, std::optional<base::time::UtcDateTime> start,
                                                      const std::string& key, const std::string& secret) {
    if (!runtime.services().fetch_candle_rows) {
        auto fetch = fetch_candles(runtime, std::move(topics), count, start, key, secret);
        auto fetched = co_await std::move(fetch);
        if (!fetched) co_return base::fail(std::move(fetched).error());
        datasource::RowLists lists;
        for (auto& [name, rows] : *fetched) lists[name].append(std::move(rows));
        co_return lists;
    }
    auto fetch = runtime.services().fetch_candle_rows(std::move(topics), count, start, key, secret);
    co_return co_await std::move(fetch);
}

Task<Outcome<ReplayList>> retrieve_backtest_data(const Runtime& runtime, std::vector<std::string> candle_topics,
                                                 DataTopicSet& data_topics, const BacktestStrategyParams& params) {
    datasource::RowLists data;
    std::map<std::string, std::vector<std::uint64_t>, std::less<>> candle_closes;  // by candle key

    KV_INFO(kTarget, "Retrieving Candle data for playback");
    for (const auto& topic : candle_topics) {
        auto count = candle_count(params, topic);
        if (!count) co_return base::fail(std::move(count).error());
        std::vector<std::string> one{topic};
        auto fetch =
            fetch_candle_rows(runtime, std::move(one), *count, params.end_date, params.api_key, params.api_secret);
        auto candles = co_await std::move(fetch);
        if (!candles) {
            const auto debug = candles.error().debug();
            auto failed = retrieval_failed(fmt::format("Failed to retrieve {} data: {}", topic, debug),
                                           base::Error(debug));
            co_return co_await std::move(failed);
        }
        // An answer without the topic has no candle of it. Refused rows end the run with their
        // error (the run's end asks the strategy to stop).
        auto rows = candles->find(topic);
        auto windowed = window_candles(candle_key(topic),
                                       rows == candles->end() ? datasource::RowList{} : std::move(rows->second), params);
        if (!windowed) co_return base::fail(std::move(windowed).error());
        data.insert_or_assign(candle_key(topic), std::move(windowed->rows));
        candle_closes.insert_or_assign(candle_key(topic), std::move(windowed->closes));
    }

    KV_INFO(kTarget, "Retrieving DataSource data for playback");
    if (auto window = data_topics.set_backtest_window(params.start_date, params.end_date); !window) {
        auto error = std::move(window).error();
        auto failed = retrieval_failed("Failed to hijack topics: " + error.debug(), error);
        co_return co_await std::move(failed);
    }
    const auto texts = data_topics.normalized_topics();
    auto fetch = fetch_data(runtime, texts, params.api_key, params.api_secret);
    auto rows = co_await std::move(fetch);
    if (!rows) {
        auto error = std::move(rows).error();
        auto failed = retrieval_failed("Failed to retrieve historical data: " + error.debug(), error);
        co_return co_await std::move(failed);
    }
    for (auto& [topic, list] : *rows) {
        datasource::RowList packed;
        packed.append(std::move(list));
        candle_closes.erase(topic_key(topic));  // a data topic's rows take the place of a candle key's
        data.insert_or_assign(topic_key(topic), std::move(packed));
    }
    rows->clear();
    KV_INFO(kTarget, "[Runtime] Successfully retrieved backtest data");

    std::vector<std::string> keys;
    for (const auto& topic : candle_topics) keys.push_back(candle_key(topic));
    for (const auto& text : texts) keys.push_back(topic_key(text));
    // Every key's rows in key order, then sorted stably by time: ties keep that order. A row's
    // time is its end time, a candle's the moment it closes (window_candles). One key's rows in
    // order become the replay's list as they are; otherwise they are copied into it in order.
    std::vector<datasource::RowList> lists;
    std::vector<std::vector<std::uint64_t>> list_times;
    lists.reserve(keys.size());
    list_times.reserve(keys.size());
    for (const auto& key : keys) {
        auto list = data.find(key);
        if (list == data.end()) co_return base::fail(base::Error("Could not retrieve topic from data_map"));
        lists.push_back(std::move(list->second));
        data.erase(list);
        auto closes = candle_closes.find(key);
        if (closes != candle_closes.end()) {
            list_times.push_back(std::move(closes->second));
            candle_closes.erase(closes);
            continue;
        }
        // Every other row's end time is read before the replay's list is made: a row without one
        // ends the run.
        std::vector<std::uint64_t> times;
        times.reserve(lists.back().size());
        for (std::size_t i = 0; i < lists.back().size(); ++i) {
            auto time = end_time_of(lists.back(), i);
            if (!time) co_return base::fail(std::move(time).error());
            times.push_back(*time);
        }
        list_times.push_back(std::move(times));
    }
    bool in_order = true;
    std::size_t total = 0, filled = 0;
    std::uint64_t last = 0;
    for (const auto& times : list_times) {
        filled += times.empty() ? 0 : 1;
        for (std::uint64_t time : times) {
            if (total++ > 0 && time < last) in_order = false;
            last = time;
        }
    }
    ReplayList sorted;
    // The replay's order of the rows, in key order, sorted stably by time.
    auto sorted_order = [&] {
        std::vector<std::uint64_t> times;
        times.reserve(total);
        for (const auto& list : list_times) times.insert(times.end(), list.begin(), list.end());
        std::vector<std::uint32_t> order(total);
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = std::uint32_t(i);
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return times[a] < times[b]; });
        return order;
    };
    if (filled <= 1) {
        // One key's rows are put in order where they are.
        for (std::uint32_t index = 0; index < lists.size(); ++index) {
            if (lists[index].empty()) continue;
            if (!in_order) lists[index].reorder(sorted_order());
            sorted.rows.adopt(index, std::move(lists[index]));
        }
    } else {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> places;  // (key, row) of each, in key order
        places.reserve(total);
        for (std::uint32_t index = 0; index < lists.size(); ++index)
            for (std::size_t i = 0; i < lists[index].size(); ++i) places.emplace_back(index, std::uint32_t(i));
        if (in_order)
            for (const auto& [key, row] : places) sorted.rows.push_back_from(key, lists[key], row);
        else
            for (std::uint32_t at : sorted_order()) sorted.rows.push_back_from(places[at].first, lists[places[at].first], places[at].second);
    }
    lists.clear();
    list_times.clear();
    sorted.keys = std::move(keys);
    KV_DEBUG(kTarget, "[Runtime] Processed backtest data: {}", base::text::debug(sorted));
    co_return sorted;
}

// ---- backtest playback -------------------------------------------------------------------------

// Waits until the trader event loops have handed every order update and trade so far to their
// hooks, also those that the hooks cause meanwhile; with a warning each `limit` they take.
Task<void> all_delivered(HookDeliveries& deliveries, base::async::Duration limit) {
    for (;;) {
        auto waiting = deliveries.caught_up(limit);
        if (co_await std::move(waiting)) co_return;
        KV_WARN(kTarget, "Trade and order update hooks still running after {} ms; the replay goes on",
                std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
    }
}

Task<Outcome<trader::Performance>> backtest_playback(const Runtime& runtime, std::vector<std::string> candle_topics,
                                                     DataTopicSet& data_topics, const BacktestStrategyParams& params,
                                                     std::shared_ptr<HookDeliveries> deliveries,
                                                     std::shared_ptr<ReplayEvents> events) {
    auto retrieval = retrieve_backtest_data(runtime, std::move(candle_topics), data_topics, params);
    auto replay = co_await std::move(retrieval);
    if (!replay) co_return base::fail(std::move(replay).error());

    auto playback = std::make_shared<BacktestPlayback>(std::move(*replay), runtime.request_sender(),
                                                       runtime.strategy_cell(), runtime.services().hook_limit,
                                                       deliveries, std::move(events));
    auto played = runtime.handler().play(playback);
    if (auto ended = co_await std::move(played); !ended) co_return base::fail(std::move(ended).error());
    // The run's end drops the trader event loops: whatever the trader sent, also in answer to
    // on_backtest_complete, reaches its hook first.
    if (!playback->completed()) {
        auto delivered = all_delivered(*deliveries, runtime.services().hook_limit);
        co_await std::move(delivered);
        auto complete = runtime.backtest_complete();
        if (auto completed = co_await std::move(complete); !completed)
            co_return base::fail(std::move(completed).error());
    }
    auto delivered_after = all_delivered(*deliveries, runtime.services().hook_limit);
    co_await std::move(delivered_after);
    auto performance = runtime.request_performance();
    co_return co_await std::move(performance);
}

// ---- live routing ------------------------------------------------------------------------------

Task<Outcome<trader::Performance>> route_live_data(const Runtime& runtime, const LiveStrategyParams& params,
                                                   std::vector<std::string> topics) {
    KV_INFO(kTarget, "[Runtime] Initializing connection to websocket.");
    if (!runtime.services().live_feed)
        co_return base::fail(base::Error("The data service's live stream is not available in this build"));
    auto opening = runtime.services().live_feed(params.api_key, params.api_secret, std::move(topics));
    auto feed = co_await std::move(opening);
    if (!feed) co_return base::fail(std::move(feed).error());
    auto& hooks = runtime.handler();
    const auto limit = runtime.services().hook_limit;
    for (;;) {
        auto next = (*feed)->next();
        auto item = co_await std::move(next);
        if (!item) continue;
        auto& message = *item;
        KV_DEBUG(kTarget, "{}", base::text::debug(message.fields));
        const bool candle = is_candle_key(message.topic);
        auto confirm = message.fields.find("confirm");
        if (candle && confirm != message.fields.end()) {
            const bool open_candle = confirm->second == "false";
            const auto key = candle_key(message.topic);
            // A candle that cannot be read, or cannot be a candle, reaches neither the ring buffer,
            // the trader nor a hook; the stream goes on with the next one.
            if (auto fault = refused_row(key, CandleUpdate::from(message.fields))) {
                KV_ERROR(kTarget, "Refused a live {}", *fault);
                continue;
            }
            if (!open_candle) {
                auto ringbuffer = hooks.update_ringbuffer(key, DataRow::from(message.fields));
                if (auto fed = co_await std::move(ringbuffer); !fed) co_return base::fail(std::move(fed).error());
            }
            auto pair = candle_pair(message.topic);
            if (!pair) {
                KV_WARN(kTarget, "Skipping a live candle: {}", pair.error().message());
                continue;
            }
            auto update = runtime.update_market(CandleUpdate::from(message.fields), strategy::kLiveCandleMarket, *pair);
            if (auto updated = co_await std::move(update); !updated) co_return base::fail(std::move(updated).error());
            if (open_candle) continue;
            auto call = hooks.on_candle_closed(runtime.request_sender(), key, std::move(*pair));
            co_await timed_handler_call(std::move(call), limit);
            continue;
        }
        const auto key = topic_key(message.topic);
        auto ringbuffer = hooks.update_ringbuffer(key, DataRow::from(message.fields));
        if (auto fed = co_await std::move(ringbuffer); !fed) co_return base::fail(std::move(fed).error());
        auto call = hooks.on_datasource_interval(runtime.request_sender(), key);
        co_await timed_handler_call(std::move(call), limit);
    }
}

// ---- the run's wait ----------------------------------------------------------------------------

enum class Branch { Stop, Driver, OrderUpdates, Trades, ActiveOrders };

struct BranchEnd {
    Branch branch;
    Outcome<trader::Performance> result;
};

// Runs one branch; whatever escapes it (a stop, say) ends the branch with its message, so
// that the wait always ends with the first branch to finish.
Task<BranchEnd> branch(Branch which, Task<Outcome<trader::Performance>> body) {
    std::string escaped;
    try {
        auto result = co_await std::move(body);
        co_return BranchEnd{which, std::move(result)};
    } catch (const std::exception& failure) {
        escaped = failure.what();
    }
    co_return BranchEnd{which, base::fail(base::Error(std::move(escaped)))};
}

// Completes once the run's stop is sent or its sender dropped. Reads through a reference so
// that the run can still see the stop after the wait.
Task<Outcome<trader::Performance>> stop_branch(base::async::oneshot::Receiver<base::Unit>& stop) {
    (void)co_await stop.recv();
    co_return trader::Performance{};
}

// The first branch to end; the others are cancelled where they stand. A stop that has come by
// then wins over whatever else ended.
Task<BranchEnd> first_to_end(base::async::oneshot::Receiver<base::Unit>& stop, Task<BranchEnd> driver,
                             Task<BranchEnd> order_updates, Task<BranchEnd> trades, Task<BranchEnd> active_orders) {
    auto ended = co_await (branch(Branch::Stop, stop_branch(stop)) || std::move(driver) || std::move(order_updates) ||
                           std::move(trades) || std::move(active_orders));
    auto end = std::visit([](auto& first) { return std::move(first); }, ended);
    if (end.branch != Branch::Stop && stop.poll_ready()) co_return BranchEnd{Branch::Stop, trader::Performance{}};
    co_return end;
}

// `step`, noting what it handed on as it ended (see handed_on_mark).
template <class T>
Task<Outcome<T>> noting_handed_on(Task<Outcome<T>> step, std::uint64_t& handed_on) {
    auto outcome = co_await std::move(step);
    handed_on = base::async::handed_on_mark();
    co_return outcome;
}

// Completes on the run's stop, unless the stop came of the run's own end (a failed warm-up asked
// the strategy to stop, or the run was cancelled): the step then ends by itself, with its outcome.
Task<Outcome<trader::Performance>> interrupted(const Runtime& runtime,
                                               base::async::oneshot::Receiver<base::Unit>& stop) {
    (void)co_await stop.recv();
    if (runtime.request_sender()->ended()) {
        auto [held, never] = base::async::stop_signal();
        co_await never.wait();
    }
    co_return trader::Performance{};
}

// A step of the run's start (`on_init`, the warm-up), or none once the run's stop has come
// first: an interrupt while the strategy starts or the data service is asked ends the run then,
// not once they have answered (or the request has timed out).
template <class T>
Task<std::optional<Outcome<T>>> unless_stopped(const Runtime& runtime, base::async::oneshot::Receiver<base::Unit>& stop,
                                               Task<Outcome<T>> step) {
    // The step may end on another thread than this one resumes on: what it logged (a hook's
    // failure) is still to come before the run's outcome.
    std::uint64_t handed_on = 0;
    auto first = co_await (interrupted(runtime, stop) || noting_handed_on(std::move(step), handed_on));
    base::async::handed_on_mark() = std::max(base::async::handed_on_mark(), handed_on);
    if (first.index() == 0) co_return std::nullopt;
    co_return std::get<1>(std::move(first));
}

// A stopped run's end: an empty Performance. A stop that came of the run's end by its caller is
// no interrupt: its task was cancelled (`caller`, the run's own cancellation state: the cancel
// itself ends the wait for the stop, and may do so before the caller's side has ended the run),
// or the run was ended (the request task ended, and fired the runtime's stop).
trader::Performance shut_down(const Runtime& runtime, bool backtest, const boost::asio::cancellation_state& caller) {
    if (caller.cancelled() != boost::asio::cancellation_type::none)
        KV_DEBUG(kTarget, "Shutting down runtime... (the run was cancelled)");
    else if (runtime.request_sender()->ended())
        KV_DEBUG(kTarget, "Shutting down runtime... (the run has ended)");
    else if (backtest)
        KV_WARN(kTarget, "Shutting down runtime...");
    else
        KV_INFO(kTarget, "Shutting down runtime...");
    return trader::Performance{};
}

}  // namespace

// ---- trader event loops ------------------------------------------------------------------------

namespace {
// A channel that closes because its run has ended (the trader's streams end with the run's
// request task) ends the loop with the run: no failure worth an ERROR record.
Outcome<trader::Performance> channel_failed(const Runtime& runtime, const char* text,
                                            const base::async::RecvError& error) {
    auto message = text + error.to_string();
    if (error.is_closed() && runtime.request_sender()->ended())
        KV_DEBUG(kTarget, "{} (the run has ended)", message);
    else
        KV_ERROR(kTarget, "{}", message);
    return base::fail(base::Error(std::move(message)));
}
}  // namespace

namespace {
// Reports a loop's end to its follower however the loop ends, so nothing waits for it.
struct LoopEnd {
    std::shared_ptr<HookDeliveries::Loop> progress;
    ~LoopEnd() {
        if (progress) progress->handed(std::numeric_limits<std::uint64_t>::max());
    }
};

std::atomic<int> running_forwarders{0};

// Counts a forwarding loop while it reads its channel.
struct Running {
    Running() { running_forwarders.fetch_add(1, std::memory_order_relaxed); }
    ~Running() { running_forwarders.fetch_sub(1, std::memory_order_relaxed); }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
};

// A backtest's loop: it starts once the replay has released the trader's events.
Task<Outcome<trader::Performance>> order_updates_after_replay(const Runtime& runtime,
                                                              std::shared_ptr<ReplayEvents> events,
                                                              std::shared_ptr<HookDeliveries::Loop> progress) {
    co_await events->released();
    auto loop = forward_order_updates(runtime, events->take_updates(), false, std::move(progress));
    co_return co_await std::move(loop);
}

Task<Outcome<trader::Performance>> trades_after_replay(const Runtime& runtime, std::shared_ptr<ReplayEvents> events,
                                                       std::shared_ptr<HookDeliveries::Loop> progress) {
    co_await events->released();
    auto loop = forward_opened_trades(runtime, events->take_trades(), std::move(progress));
    co_return co_await std::move(loop);
}
}  // namespace

int forwarding_loops_running() { return running_forwarders.load(std::memory_order_relaxed); }

Task<Outcome<trader::Performance>> forward_order_updates(const Runtime& runtime,
                                                         trader::Stream<zv_core::UnifiedOrderUpdate> updates,
                                                         bool is_live, std::shared_ptr<HookDeliveries::Loop> progress) {
    auto& hooks = runtime.handler();
    LoopEnd end{progress};
    Running running;
    // Whatever was read before this loop took the channel (by the replay) is handed on already.
    if (progress) progress->handed(updates.position());
    for (;;) {
        auto next = co_await updates.recv();
        if (!next)
            co_return channel_failed(runtime, "Channel for order updates from exchange had been closed unexpectedly: ",
                                     next.error());
        if (is_live) {
            StrategyRequest request = request::HandleOrderUpdate{new_request_id(), *next};
            auto pending = runtime.request_sender()->send(std::move(request));
            auto sent = co_await std::move(pending);
            // Refused because the run has ended (an update read as the run was cancelled): the
            // run's own end, as a channel closed then is.
            if (!sent && sent.error().message() == kRunEnded && runtime.request_sender()->ended())
                KV_DEBUG(kTarget, "An order update was not handed to the strategy: {}", sent.error().message());
            else
                (void)utils::log_and_map_err(std::move(sent));
        }
        auto call = hooks.on_order_update(runtime.request_sender(), std::move(*next));
        if (auto handled = co_await std::move(call); !handled) co_return base::fail(std::move(handled).error());
        if (progress) progress->handed(updates.position());
    }
}

Task<Outcome<trader::Performance>> forward_opened_trades(const Runtime& runtime, trader::Stream<trader::Trade> trades,
                                                         std::shared_ptr<HookDeliveries::Loop> progress) {
    auto& hooks = runtime.handler();
    LoopEnd end{progress};
    Running running;
    if (progress) progress->handed(trades.position());
    for (;;) {
        auto next = co_await trades.recv();
        if (!next)
            co_return channel_failed(runtime, "Channel for trades from exchange has been closed unexpectedly: ",
                                     next.error());
        auto call = hooks.on_trade(runtime.request_sender(), std::move(*next));
        if (auto handled = co_await std::move(call); !handled) co_return base::fail(std::move(handled).error());
        if (progress) progress->handed(trades.position());
    }
}

Task<Outcome<trader::Performance>> forward_active_orders(const Runtime& runtime,
                                                         trader::Stream<std::vector<trader::ActiveOrder>> orders) {
    auto& hooks = runtime.handler();
    for (;;) {
        auto next = co_await orders.recv();
        if (!next)
            co_return channel_failed(runtime, "Active order interval channel from exchange has been closed unexpectedly: ",
                                     next.error());
        auto call = hooks.on_active_order_interval(runtime.request_sender(), std::move(*next));
        if (auto handled = co_await std::move(call); !handled) co_return base::fail(std::move(handled).error());
    }
}

namespace {
// Ends the run however start() is left: returning, failing, or cancelled where it stands (its
// frame destroyed). The request task then ends, dropping the handler and its trader with the
// order streams; a StrategyTrader kept by the strategy refuses every later request unsent. The
// data service's stream belongs to the routing, which the run's wait drops.
struct RunEnd {
    const StrategyHandle& sender;
    explicit RunEnd(const StrategyHandle& run_sender) : sender(run_sender) {}
    RunEnd(const RunEnd&) = delete;
    RunEnd& operator=(const RunEnd&) = delete;
    ~RunEnd() { sender->end_run(); }
};
}  // namespace

Task<Outcome<trader::Performance>> Runtime::start() const {
    KV_INFO(kTarget, "Starting {} Runtime...", mode_config_.name());
    const RunEnd run_end(request_sender_);
    auto [run_stop_tx, run_stop] = base::async::oneshot::channel<base::Unit>();
    auto [heartbeat_stop_tx, heartbeat_stop] = base::async::oneshot::channel<base::Unit>();
    // Held for the whole call: when it goes, however the run ends, the watcher ends too and
    // gives SIGINT back to the handler that had it before.
    auto [run_alive, run_ended] = base::async::stop_signal();
    auto [watching, watched] = base::async::stop_signal();
    base::async::spawn(watch_sigint(std::move(run_stop_tx), std::move(heartbeat_stop_tx), stop_receiver_, run_ended,
                                    std::move(watching)));
    base::async::spawn(heartbeat(std::move(heartbeat_stop), services_.heartbeat_period));
    // A Ctrl+C from the moment the strategy is started stops the run: the watcher's handler is
    // in place before on_init is called (or the watcher has ended already).
    co_await watched.wait();

    const bool backtest = mode_config_.backtest_params() != nullptr;
    auto init = unless_stopped(*this, run_stop, handler_->on_init(request_sender_));
    auto initialized = co_await std::move(init);
    if (!initialized) co_return shut_down(*this, backtest, co_await boost::asio::this_coro::cancellation_state);
    if (!*initialized) co_return base::fail(std::move(*initialized).error());

    const RuntimeModeConfig config = mode_config_;
    const auto& order_updates = order_updates_;
    const auto& opened_trades = opened_trades_;
    const auto& active_orders = active_orders_;

    if (const auto* params = config.backtest_params()) {
        WarmupInputs inputs{params->datasource_topics, params->candle_topics, params->data_count,
                            params->api_key,           params->api_secret,    params->start_date};
        auto warming = unless_stopped(*this, run_stop, warm_up(*this, inputs));
        auto warmed = co_await std::move(warming);
        if (!warmed) co_return shut_down(*this, true, co_await boost::asio::this_coro::cancellation_state);
        auto& warmup = *warmed;
        if (!warmup) co_return base::fail(std::move(warmup).error());
        KV_INFO(kTarget, "[Runtime] Retrieved requested data count.");
        auto deliveries = std::make_shared<HookDeliveries>();
        auto updates_rx = order_updates.resubscribe();
        auto trades_rx = opened_trades.resubscribe();
        auto updates_loop = deliveries->follow(updates_rx);
        auto trades_loop = deliveries->follow(trades_rx);
        auto events = std::make_shared<ReplayEvents>(std::move(updates_rx), std::move(trades_rx));
        auto driver = backtest_playback(*this, std::move(warmup->candle_requests), warmup->data_topics, *params,
                                        deliveries, events);
        auto end = co_await first_to_end(
            run_stop, branch(Branch::Driver, std::move(driver)),
            branch(Branch::OrderUpdates, order_updates_after_replay(*this, events, std::move(updates_loop))),
            branch(Branch::Trades, trades_after_replay(*this, events, std::move(trades_loop))),
            branch(Branch::ActiveOrders, forward_active_orders(*this, active_orders.resubscribe())));
        if (end.branch == Branch::Stop)
            co_return shut_down(*this, true, co_await boost::asio::this_coro::cancellation_state);
        if (end.branch == Branch::Driver) co_await shutdown(*this);
        co_return std::move(end.result);
    }

    const auto& params = *config.live_params();
    WarmupInputs inputs{params.datasource_topics, params.candle_topics, params.data_count,
                        params.api_key,           params.api_secret,    std::nullopt};
    auto warming = unless_stopped(*this, run_stop, warm_up(*this, inputs));
    auto warmed = co_await std::move(warming);
    if (!warmed) co_return shut_down(*this, false, co_await boost::asio::this_coro::cancellation_state);
    if (!*warmed) co_return base::fail(std::move(*warmed).error());
    const bool is_live = config.mode == Mode::Live || config.mode == Mode::LiveTestnet;
    std::vector<std::string> subscriptions;
    for (const auto& topic : params.candle_topics) subscriptions.push_back(normalized_topic(topic));
    for (const auto& topic : params.datasource_topics) subscriptions.push_back(normalized_topic(topic));
    auto driver = route_live_data(*this, params, std::move(subscriptions));
    auto end = co_await first_to_end(
        run_stop, branch(Branch::Driver, std::move(driver)),
        branch(Branch::OrderUpdates, forward_order_updates(*this, order_updates.resubscribe(), is_live)),
        branch(Branch::Trades, forward_opened_trades(*this, opened_trades.resubscribe())),
        branch(Branch::ActiveOrders, forward_active_orders(*this, active_orders.resubscribe())));
    if (end.branch == Branch::Stop)
        co_return shut_down(*this, false, co_await boost::asio::this_coro::cancellation_state);
    co_return std::move(end.result);
}

}  // namespace korvane::runtime
