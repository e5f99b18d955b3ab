#include "korvane/datasource/live_stream.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "base/async/time.hpp"
#include "base/time.hpp"
#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/text/debug.hpp"
#include "base/text/number.hpp"
#include "korvane/datasource/client.hpp"

// g++ 12 misreads Asio's coroutine frame allocator as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace korvane::datasource {

namespace {

constexpr std::string_view log_target = "korvane::datasource::client";

/// `count` units, saturating far below the clock's range (a wait never wraps to a short one).
std::chrono::nanoseconds backoff_wait(std::chrono::nanoseconds unit, std::uint64_t count) {
    constexpr auto longest = std::chrono::nanoseconds::max() / 4;
    if (unit <= std::chrono::nanoseconds::zero()) return std::chrono::nanoseconds::zero();
    if (count > static_cast<std::uint64_t>(longest / unit)) return longest;
    return unit * static_cast<std::int64_t>(count);
}

/// Twice `count`, saturating.
std::uint64_t doubled(std::uint64_t count) {
    return count > std::numeric_limits<std::uint64_t>::max() / 2 ? std::numeric_limits<std::uint64_t>::max()
                                                                 : count * 2;
}

/// The error for a key or secret that may not travel; its text names the field, never the value.
std::optional<DataSourceClientError> refuse_credentials(std::string_view api_key, std::string_view api_secret) {
    auto checked = check_credentials(api_key, api_secret);
    if (checked) return std::nullopt;
    const std::string& text = checked.error().message();
    return DataSourceClientError::connect_failed(CarriedError{text, base::text::debug_quoted(text)});
}

/// The most candles one gap's fetch asks for; a longer gap loses its oldest, with an error.
constexpr std::int64_t kMostGapCandles = 10'000;

/// Intervals this long or longer are months, of varying length.
constexpr std::int64_t kShortestMonthMs = std::int64_t{28} * 24 * 60 * 60 * 1000;

/// An open time for a log line: "2023-11-14 22:14:00".
std::string utc_text(std::int64_t millis) {
    auto time = base::time::from_unix_millis(millis);
    if (!time) return std::to_string(millis);
    return base::time::format(*time, "%Y-%m-%d %H:%M:%S");
}

/// The interval of a candle topic ("candles-<interval>-<pair>-<exchange>|..."); nothing for
/// any other topic.
std::optional<std::int64_t> candle_interval_ms(std::string_view topic) {
    const std::string_view key = topic.substr(0, topic.find('|'));
    if (key.substr(0, key.find('-')) != "candles") return std::nullopt;
    auto interval = parse_interval_from_topic(key);
    if (!interval) return std::nullopt;
    const std::int64_t length = interval_to_millis(*interval);
    if (length <= 0) return std::nullopt;
    return length;
}

/// Where a message of a candle topic starts, and whether it closes its candle; nothing for a
/// message that is no candle (no "confirm", no start time).
struct CandleMark {
    std::int64_t start;
    bool closed;
};
std::optional<CandleMark> candle_mark(const TopicMessage& message) {
    auto confirm = message.fields.find("confirm");
    auto start = message.fields.find("start_time");
    if (confirm == message.fields.end() || start == message.fields.end()) return std::nullopt;
    auto time = base::text::parse_i64(start->second);
    if (!time) return std::nullopt;
    return CandleMark{*time, confirm->second != "false"};
}

}  // namespace

WsMessage build_subscription_message(const std::vector<std::string>& topics, std::string_view api_key,
                                     std::string_view api_secret) {
    base::json::Value list = base::json::Value::array();
    for (const std::string& topic : topics) list.push_back(topic);
    base::json::Value object = base::json::Value::object();
    object.push("api_key", api_key);
    object.push("api_secret", api_secret);
    object.push("topics", std::move(list));
    return WsMessage::text(base::json::write(object));
}

LiveTopicStream::LiveTopicStream(WsMessage subscription, OpenConnection connection, std::string url,
                                 LiveStreamOptions options, LiveSubscription subscribed)
    : subscription_(std::move(subscription)),
      connection_(std::move(connection)),
      url_(std::move(url)),
      options_(std::move(options)),
      connected_at_(now()),
      subscribed_(std::move(subscribed)) {
    for (const std::string& topic : subscribed_.topics)
        if (auto interval = candle_interval_ms(topic)) candles_[topic].interval_ms = *interval;
}

void LiveTopicStream::queue(TopicMessage message) {
    auto topic = candles_.find(message.topic);
    auto mark = topic == candles_.end() ? std::nullopt : candle_mark(message);
    if (mark) {
        auto& owed = topic->second.owed_from;
        if (mark->closed) {
            if (owed && mark->start < *owed) {
                KV_DEBUG(log_target, "[DataSourceClient] Dropped a second close of the candle of {} starting {}",
                         message.topic, mark->start);
                return;
            }
            owed = mark->start + 1;
        } else if (!owed) {
            owed = mark->start;  // the first candle seen open: every later close is owed
        }
    }
    ready_.push_back(std::move(message));
}

base::async::Task<base::Outcome<std::vector<base::text::FieldRow>>> LiveTopicStream::fetch_history(
    const std::string& topic, std::uint64_t count, std::int64_t until_ms) const {
    if (options_.history) co_return co_await options_.history(topic, count, until_ms);
    auto until = base::time::from_unix_millis(until_ms);
    if (!until) co_return base::fail(std::move(until).error());
    std::vector<std::string> topics{topic};
    auto fetching = DataSourceClient::fetch_historical_candles(std::move(topics), count, *until, subscribed_.api_key,
                                                              subscribed_.api_secret);
    auto fetched = co_await std::move(fetching);
    if (!fetched) co_return base::fail(std::move(fetched).error());
    std::vector<base::text::FieldRow> rows;
    for (auto& [key, list] : *fetched)
        for (auto& row : list) rows.push_back(std::move(row));
    co_return rows;
}

base::async::Task<void> LiveTopicStream::fill_gap() {
    const std::string topic_text = held_->topic;
    CandleTopic& topic = candles_.at(topic_text);
    const auto mark = candle_mark(*held_);
    // Candles start an interval apart: none can be owed in less than one (a month's candle
    // may make one fetch that finds nothing).
    if (mark && topic.owed_from && mark->start - *topic.owed_from >= topic.interval_ms) {
        const std::int64_t from = *topic.owed_from, until = mark->start;
        // One more than the intervals between, so that no candle falls outside however the
        // interval's length varies (a month).
        std::int64_t count = (until - from + topic.interval_ms - 1) / topic.interval_ms + 1;
        if (count > kMostGapCandles) {
            KV_ERROR(log_target,
                     "[DataSourceClient] The stream of {} was down for {} candles; only the last {} of them are "
                     "fetched",
                     topic_text, count - 1, kMostGapCandles);
            count = kMostGapCandles;
        }
        // The open times owed: the topic's grid back from the held candle. A month varies in
        // length, so its candles have no fixed grid: whatever the history holds is taken.
        std::vector<std::int64_t> owed;
        if (topic.interval_ms < kShortestMonthMs)
            for (std::int64_t at = until - topic.interval_ms; at >= from && std::ssize(owed) < count - 1;
                 at -= topic.interval_ms)
                owed.push_back(at);
        std::map<std::int64_t, TopicMessage> missed;  // by start: in order, once each
        std::vector<std::int64_t> lost = owed;
        std::string failure;
        const std::uint32_t attempts = std::max<std::uint32_t>(1, options_.history_attempts);
        bool answered = false;
        for (std::uint32_t attempt = 0; attempt < attempts; ++attempt) {
            if (attempt > 0) {
                const std::uint64_t units = std::uint64_t{1} << std::min(attempt - 1, 30u);
                co_await pause(backoff_wait(options_.backoff_unit, units));
            }
            auto fetched = co_await fetch_history(topic_text, static_cast<std::uint64_t>(count), until);
            if (!fetched) {
                failure = fetched.error().message();
                continue;
            }
            answered = true;
            for (const auto& row : *fetched) {
                const std::string* start = row.find("start_time");
                if (!start) continue;
                auto time = base::text::parse_i64(*start);
                if (!time || *time < from || *time >= until || missed.count(*time)) continue;
                TopicMessage message{topic_text, {}};
                for (std::size_t i = 0; i < row.size(); ++i) message.fields[row.name(i)] = row.value(i);
                message.fields["confirm"] = "true";
                missed.emplace(*time, std::move(message));
            }
            lost.clear();
            for (std::int64_t at : owed)
                if (!missed.count(at)) lost.push_back(at);
            if (lost.empty()) break;
            // The service may not have stored the newest candles yet: asked again, like a failure.
            failure = fmt::format("the history answered without {} of them", lost.size());
        }
        if (!answered && owed.empty()) {
            KV_ERROR(log_target,
                     "[DataSourceClient] The candles of {} that closed while the stream was down (from {} to {} UTC) "
                     "could not be fetched: {}",
                     topic_text, utc_text(from), utc_text(until), failure);
        } else if (!lost.empty()) {
            std::sort(lost.begin(), lost.end());
            KV_ERROR(log_target,
                     "[DataSourceClient] The candles of {} that closed while the stream was down are lost: {} "
                     "candles, opening from {} to {} UTC: {}",
                     topic_text, lost.size(), utc_text(lost.front()), utc_text(lost.back()), failure);
        }
        KV_DEBUG(log_target, "[DataSourceClient] Fetched {} candles of {} that closed while the stream was down",
                 missed.size(), topic_text);
        for (auto& [start, message] : missed) queue(std::move(message));
        // Settled, delivered or said lost: a later gap never asks for these again.
        if (!topic.owed_from || *topic.owed_from < until) topic.owed_from = until;
    }
    topic.after_loss = false;
    queue(std::move(*held_));
    held_.reset();
}

base::async::Task<TopicItem> LiveTopicStream::next() {
    for (;;) {
        if (!ready_.empty()) {
            TopicMessage message = std::move(ready_.front());
            ready_.pop_front();
            co_return TopicItem(std::move(message));
        }
        if (held_) {
            co_await fill_gap();  // cancelled midway: held_ stays, and the next call fetches again
            continue;
        }
        if (!connection_) break;
        auto item = co_await connection_->forwarder.next();
        if (item) {
            if (!*item) co_return TopicItem();
            auto topic = candles_.find((*item)->topic);
            if (topic != candles_.end() && topic->second.after_loss && candle_mark(**item)) {
                held_ = std::move(**item);
                continue;
            }
            queue(std::move(**item));
            continue;
        }
        KV_DEBUG(log_target, "[DataSourceClient] Disconnected, attempting reconnection.");
        for (auto& [text, topic] : candles_) topic.after_loss = true;
        connection_.reset();
        if (now() - connected_at_ >= options_.proving_time) {
            short_lived_delay_ = 1;
        } else {
            const auto wait = backoff_wait(options_.backoff_unit, short_lived_delay_);
            short_lived_delay_ = doubled(short_lived_delay_);
            co_await pause(wait);
        }
        break;
    }
    co_await reconnect_with_backoff();
    co_return TopicItem();
}

base::async::Task<void> LiveTopicStream::pause(std::chrono::nanoseconds wait) const {
    if (options_.sleep) co_await options_.sleep(wait);
    else co_await base::async::sleep(std::chrono::duration_cast<base::async::Duration>(wait));
}

base::async::Task<void> LiveTopicStream::reconnect_with_backoff() {
    for (;;) {
        auto opened = co_await open_connection(url_, subscription_, options_.connect);
        if (opened) {
            connection_.emplace(std::move(*opened));
            break;
        }
        const auto wait = backoff_wait(options_.backoff_unit, retry_delay_secs_);
        co_await pause(wait);
        retry_delay_secs_ = doubled(retry_delay_secs_);
    }
    KV_DEBUG(log_target, "[DataSourceClient] Successfully reconnected.");
    retry_delay_secs_ = 1;
    connected_at_ = now();
}

std::chrono::steady_clock::time_point LiveTopicStream::now() const {
    return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
}

namespace {

base::async::Task<base::Result<LiveTopicStream, DataSourceClientError>> refused(DataSourceClientError error) {
    co_return base::fail(std::move(error));
}

base::async::Task<base::Result<LiveTopicStream, DataSourceClientError>> open_checked(WsMessage subscription,
                                                                                     LiveStreamOptions options,
                                                                                     LiveSubscription subscribed) {
    std::string url = ws_url();
    auto opened = co_await open_connection(url, subscription, options.connect);
    if (!opened) co_return base::fail(std::move(opened).error());
    co_return LiveTopicStream(std::move(subscription), std::move(*opened), std::move(url), std::move(options),
                              std::move(subscribed));
}

}  // namespace

base::async::Task<base::Result<LiveTopicStream, DataSourceClientError>> open_live_stream(
    std::string api_key, std::string api_secret, std::vector<std::string> topics, LiveStreamOptions options) {
    if (auto refusal = refuse_credentials(api_key, api_secret)) return refused(std::move(*refusal));
    auto subscription = build_subscription_message(topics, api_key, api_secret);
    return open_checked(std::move(subscription), std::move(options),
                        LiveSubscription{std::move(topics), std::move(api_key), std::move(api_secret)});
}

}  // namespace korvane::datasource
