#include "korvane/datasource/live_stream.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <map>

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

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

/// The open times of the candles owed from `from` up to `until` (the start of the candle held
/// after a loss), oldest first, at most `most` of them (the newest); and how many are owed in
/// all. The candles of a fixed span open on the topic's grid back from `until`; those of a month
/// (1M) at each calendar month's start in UTC.
struct OwedCandles {
    std::vector<std::int64_t> open_times;
    std::int64_t total = 0;
};
OwedCandles owed_candles(std::int64_t interval_ms, std::int64_t from, std::int64_t until, std::int64_t most) {
    OwedCandles owed;
    if (until <= from) return owed;
    if (interval_ms < kShortestMonthMs) {
        owed.total = (until - from) / interval_ms;
        for (std::int64_t at = until - interval_ms; at >= from && std::ssize(owed.open_times) < most; at -= interval_ms)
            owed.open_times.push_back(at);
    } else {
        using namespace std::chrono;
        constexpr std::int64_t kDay = 86'400'000;
        // Days far beyond any calendar year the civil types hold open no month.
        constexpr std::int64_t kDayRange = std::int64_t(1) << 23;
        const auto day_of = [](std::int64_t millis) {
            return millis / kDay - (millis % kDay < 0 ? 1 : 0);
        };
        if (std::abs(day_of(from)) > kDayRange || std::abs(day_of(until)) > kDayRange) return owed;
        const auto month_of = [](std::int64_t day) {
            const year_month_day date{sys_days{days{day}}};
            return date.year() / date.month();
        };
        const auto start_of = [](year_month month) {
            return std::int64_t{sys_days{month / 1}.time_since_epoch().count()} * kDay;
        };
        year_month first = month_of(day_of(from));
        if (start_of(first) < from) first += months{1};
        year_month last = month_of(day_of(until - 1));  // the last month opening before `until`
        owed.total = std::max<std::int64_t>(0, (last - first).count() + 1);
        for (year_month month = last; start_of(month) >= from && std::ssize(owed.open_times) < most;
             month -= months{1})
            owed.open_times.push_back(start_of(month));
    }
    std::reverse(owed.open_times.begin(), owed.open_times.end());
    return owed;
}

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
      connection_(std::make_shared<OpenConnection>(std::move(connection))),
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

namespace {

using Rows = std::vector<base::text::FieldRow>;

/// What one gap's fill needs, copied: it runs beside the stream, which may go first.
struct FillRequest {
    LiveTopicStream::GapFill fill;  // topic, from, until; `lost` holds the open times owed
    std::int64_t count = 0;         // asked of the history
    std::uint32_t attempts = 1;
    std::chrono::nanoseconds backoff_unit{};
    std::function<base::async::Task<void>(std::chrono::nanoseconds)> sleep;
    CandleHistory history;
    std::string api_key;
    std::string api_secret;
};

base::async::Task<base::Outcome<Rows>> fetch_history(const FillRequest& request) {
    const auto& fill = request.fill;
    if (request.history)
        co_return co_await request.history(fill.topic, static_cast<std::uint64_t>(request.count), fill.until);
    auto until = base::time::from_unix_millis(fill.until);
    if (!until) co_return base::fail(std::move(until).error());
    std::vector<std::string> topics{fill.topic};
    auto fetching = DataSourceClient::fetch_historical_candles(
        std::move(topics), static_cast<std::uint64_t>(request.count), *until, request.api_key, request.api_secret);
    auto fetched = co_await std::move(fetching);
    if (!fetched) co_return base::fail(std::move(fetched).error());
    Rows rows;
    for (auto& [key, list] : *fetched)
        for (auto& row : list) rows.push_back(std::move(row));
    co_return rows;
}

/// The tries of one fill, each noted in `out` as it ends (so that a fill cut short by its time
/// limit keeps what it had). A shortfall is tried again as a failure is: the service may not
/// have stored the newest candles yet.
base::async::Task<void> fill_attempts(std::shared_ptr<FillRequest> request,
                                      std::shared_ptr<LiveTopicStream::GapFill> out) {
    const std::vector<std::int64_t> owed = request->fill.lost;
    for (std::uint32_t attempt = 0; attempt < request->attempts; ++attempt) {
        if (attempt > 0) {
            const std::uint64_t units = std::uint64_t{1} << std::min(attempt - 1, 30u);
            const auto wait = backoff_wait(request->backoff_unit, units);
            if (request->sleep) co_await request->sleep(wait);
            else co_await base::async::sleep(std::chrono::duration_cast<base::async::Duration>(wait));
        }
        auto fetched = co_await fetch_history(*request);
        if (!fetched) {
            out->failure = fetched.error().message();
            continue;
        }
        out->answered = true;
        for (const auto& row : *fetched) {
            const std::string* start = row.find("start_time");
            if (!start) continue;
            auto time = base::text::parse_i64(*start);
            if (!time || *time < out->from || *time >= out->until || out->received.count(*time)) continue;
            TopicMessage message{out->topic, {}};
            for (std::size_t i = 0; i < row.size(); ++i) message.fields[row.name(i)] = row.value(i);
            message.fields["confirm"] = "true";
            out->received.emplace(*time, std::move(message));
        }
        out->lost.clear();
        for (std::int64_t at : owed)
            if (!out->received.count(at)) out->lost.push_back(at);
        if (out->lost.empty()) co_return;
        out->failure = fmt::format("the history answered without {} of them", out->lost.size());
    }
}

template <class Event>
base::async::Task<void> run_fill(std::shared_ptr<FillRequest> request, std::chrono::nanoseconds limit,
                                 base::async::mpsc::UnboundedSender<Event> events, base::async::StopReceiver ended) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto out = std::make_shared<LiveTopicStream::GapFill>(request->fill);
    auto bounded = base::async::timeout(std::chrono::duration_cast<base::async::Duration>(limit),
                                        fill_attempts(request, out));
    auto first = co_await (std::move(bounded) || ended.wait());
    if (first.index() == 1) co_return;  // the stream has gone
    if (!std::get<0>(first))
        out->failure = fmt::format("not fetched within {} ms",
                                   std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
    (void)events.send(Event(std::move(*out)));
}

template <class Event>
base::async::Task<void> read_one(std::shared_ptr<OpenConnection> connection,
                                 base::async::mpsc::UnboundedSender<Event> events, base::async::StopReceiver ended) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto reading = connection->forwarder.next();
    auto first = co_await (std::move(reading) || ended.wait());
    if (first.index() == 1) co_return;  // the stream has gone
    (void)events.send(Event(std::get<0>(std::move(first))));
}

}  // namespace

void LiveTopicStream::take(TopicMessage message) {
    auto found = candles_.find(message.topic);
    if (found != candles_.end()) {
        CandleTopic& topic = found->second;
        if (topic.filling) {
            topic.waiting.push_back(std::move(message));
            return;
        }
        if (topic.after_loss && candle_mark(message)) {
            start_fill(found->first, topic, std::move(message));
            return;
        }
    }
    queue(std::move(message));
}

void LiveTopicStream::start_fill(const std::string& topic_text, CandleTopic& topic, TopicMessage held) {
    const auto mark = candle_mark(held);
    OwedCandles owed;
    if (mark && topic.owed_from)
        owed = owed_candles(topic.interval_ms, *topic.owed_from, mark->start, kMostGapCandles - 1);
    if (owed.open_times.empty()) {
        topic.after_loss = false;
        queue(std::move(held));
        return;
    }
    auto request = std::make_shared<FillRequest>();
    GapFill& fill = request->fill;
    fill.topic = topic_text;
    fill.from = *topic.owed_from;
    fill.until = mark->start;
    if (owed.total > std::ssize(owed.open_times)) {
        KV_ERROR(log_target,
                 "[DataSourceClient] The stream of {} was down for {} candles; only the last {} of them are fetched",
                 topic_text, owed.total, owed.open_times.size());
    }
    fill.lost = std::move(owed.open_times);
    // One more than the intervals between, so that no candle falls outside the answer.
    std::int64_t count = topic.interval_ms < kShortestMonthMs
                             ? (fill.until - fill.from + topic.interval_ms - 1) / topic.interval_ms + 1
                             : std::ssize(fill.lost) + 1;
    count = std::min(count, kMostGapCandles);
    request->count = count;
    request->attempts = std::max<std::uint32_t>(1, options_.history_attempts);
    request->backoff_unit = options_.backoff_unit;
    request->sleep = options_.sleep;
    request->history = options_.history;
    request->api_key = subscribed_.api_key;
    request->api_secret = subscribed_.api_secret;
    topic.filling = true;
    topic.waiting.push_back(std::move(held));
    (void)base::async::spawn(run_fill<Event>(std::move(request), options_.gap_fill_limit, events_.first, alive_.second));
}

void LiveTopicStream::finish_fill(GapFill fill) {
    CandleTopic& topic = candles_.at(fill.topic);
    if (!fill.answered && fill.lost.empty()) {
        KV_ERROR(log_target,
                 "[DataSourceClient] The candles of {} that closed while the stream was down (from {} to {} UTC) "
                 "could not be fetched: {}",
                 fill.topic, utc_text(fill.from), utc_text(fill.until), fill.failure);
    } else if (!fill.lost.empty()) {
        KV_ERROR(log_target,
                 "[DataSourceClient] The candles of {} that closed while the stream was down are lost: {} candles, "
                 "opening from {} to {} UTC: {}",
                 fill.topic, fill.lost.size(), utc_text(fill.lost.front()), utc_text(fill.lost.back()), fill.failure);
    }
    KV_DEBUG(log_target, "[DataSourceClient] Fetched {} candles of {} that closed while the stream was down",
             fill.received.size(), fill.topic);
    for (auto& [start, message] : fill.received) queue(std::move(message));
    // Settled, delivered or said lost: a later gap never asks for these again.
    if (!topic.owed_from || *topic.owed_from < fill.until) topic.owed_from = fill.until;
    // The messages that waited, the held candle first, as if read now.
    topic.filling = false;
    topic.after_loss = false;
    std::deque<std::optional<TopicMessage>> waiting = std::move(topic.waiting);
    topic.waiting.clear();
    while (!waiting.empty()) {
        std::optional<TopicMessage> entry = std::move(waiting.front());
        waiting.pop_front();
        if (!entry) {
            topic.after_loss = true;
            continue;
        }
        take(std::move(*entry));
        if (topic.filling) {  // a further gap: the rest waits for its fill
            for (auto& rest : waiting) topic.waiting.push_back(std::move(rest));
            return;
        }
    }
}

base::async::Task<TopicItem> LiveTopicStream::next() {
    for (;;) {
        if (!ready_.empty()) {
            TopicMessage message = std::move(ready_.front());
            ready_.pop_front();
            co_return TopicItem(std::move(message));
        }
        if (!connection_) break;
        if (!reading_) {
            reading_ = true;
            (void)base::async::spawn(read_one<Event>(connection_, events_.first, alive_.second));
        }
        // Cancelled here, the read and the fills go on: what they find waits for the next call.
        auto event = co_await events_.second.recv();
        if (!event) co_return TopicItem();  // cannot be: this stream holds a sender
        if (auto* fill = std::get_if<GapFill>(&*event)) {
            finish_fill(std::move(*fill));
            continue;
        }
        reading_ = false;
        auto& item = std::get<std::optional<TopicItem>>(*event);
        if (item) {
            if (!*item) co_return TopicItem();
            take(std::move(**item));
            continue;
        }
        KV_DEBUG(log_target, "[DataSourceClient] Disconnected, attempting reconnection.");
        for (auto& [text, topic] : candles_) {
            if (!topic.filling) topic.after_loss = true;
            else if (topic.waiting.back()) topic.waiting.emplace_back();  // the loss, among what waits
        }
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
            connection_ = std::make_shared<OpenConnection>(std::move(*opened));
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
