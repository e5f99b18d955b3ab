#pragma once
// The live data feed: a subscription to data-service topics over a websocket that reconnects
// by itself. A lost connection shows to the reader as one item without data.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <map>
#include <memory>
#include <variant>

#include "base/async/mpsc.hpp"
#include "base/async/stop_signal.hpp"
#include "base/text/field_row.hpp"
#include "korvane/datasource/connection.hpp"

namespace korvane::datasource {

/// Rows of one candle topic's history: the candles of the `count` intervals that end at
/// `until_ms` (epoch milliseconds), in any order, with the service's own fields.
using CandleHistory = std::function<base::async::Task<base::Outcome<std::vector<base::text::FieldRow>>>(
    std::string topic, std::uint64_t count, std::int64_t until_ms)>;

struct LiveStreamOptions {
    /// The waits after failed reconnection attempts are 1, 2, 4, ... of this unit.
    std::chrono::nanoseconds backoff_unit = std::chrono::seconds(1);
    /// How a wait is taken; unset: base::async::sleep.
    std::function<base::async::Task<void>(std::chrono::nanoseconds)> sleep{};
    /// A connection that ends sooner than this after it opened counts as a failed attempt: the
    /// next one follows a wait, so a service that closes every connection is not hammered.
    std::chrono::nanoseconds proving_time = std::chrono::seconds(10);
    /// How the time a connection lasted is read; unset: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> clock{};
    WsConnectOptions connect{};
    /// Where the candles that closed while the stream was down come from; unset: the data
    /// service's history (REST) with the stream's key and secret.
    CandleHistory history{};
    /// Tries of one such fetch, with waits of 1, 2, 4, ... back-off units between them.
    std::uint32_t history_attempts = 4;
    /// The longest one gap's fill may take, its tries and waits together; what is still owed then
    /// is said lost.
    std::chrono::nanoseconds gap_fill_limit = std::chrono::seconds(30);
};

/// What a stream subscribes with: its topics, and the key and secret its history fetches carry.
struct LiveSubscription {
    std::vector<std::string> topics;
    std::string api_key;
    std::string api_secret;
};

/// The subscription message: {"api_key":...,"api_secret":...,"topics":[...]}, compact, in
/// this member order, as one text message.
WsMessage build_subscription_message(const std::vector<std::string>& topics, std::string_view api_key,
                                     std::string_view api_secret);

/// An endless stream of items over one connection at a time. When the connection ends it
/// reconnects to the same URL with the same subscription, at once and then after waits of 1,
/// 2, 4, ... units between failed attempts (never shorter than the one before), and yields one
/// item without data. Connections that end within the proving time, one after another, are
/// followed by waits of 1, 2, 4, ... units too. Owned and polled by one task; to stop it, stop
/// asking and drop it.
///
/// No closed candle of a candle topic ("candles-...", with a "confirm" field) is lost to a lost
/// connection, nor handed over twice: at the topic's first candle after a reconnection, the
/// candles that closed meanwhile (from the first not yet handed over up to that candle) are
/// fetched from the history and handed over first, oldest first, each marked "confirm": "true";
/// a closed candle that starts no later than one already handed over is dropped. The fetch runs
/// beside the stream: only that topic's messages wait for it, the other topics' flow on. Candles
/// the history does not give within its tries (or the fill's time limit) are said lost, once, and
/// owed no more.
class LiveTopicStream {
public:
    LiveTopicStream(WsMessage subscription, OpenConnection connection, std::string url, LiveStreamOptions options,
                    LiveSubscription subscribed = {});

    /// The next item; waits through reconnection. A wait cancelled midway leaves the stream
    /// usable: the next call goes on where it stopped.
    base::async::Task<TopicItem> next();

    /// The wait in back-off units after the next failed reconnection attempt.
    std::uint64_t retry_delay_secs() const { return retry_delay_secs_; }

    /// What one gap's fill found: the candles received, by start, and the open times still owed.
    struct GapFill {
        std::string topic;
        std::int64_t from = 0;
        std::int64_t until = 0;
        std::map<std::int64_t, TopicMessage> received;
        std::vector<std::int64_t> lost;
        bool answered = false;  // some fetch succeeded
        std::string failure;    // why the last try fell short
    };

private:
    /// A candle topic: its interval, and where the candles still owed begin.
    struct CandleTopic {
        std::int64_t interval_ms = 0;
        /// The start of the earliest candle not yet handed over closed (nothing: none seen yet).
        std::optional<std::int64_t> owed_from;
        bool after_loss = false;
        /// While a gap is filled: the topic's messages since its first candle after the loss,
        /// that candle first; nothing marks a later loss.
        bool filling = false;
        std::deque<std::optional<TopicMessage>> waiting;
    };
    /// What the stream waits for: a read's outcome (none: the connection ended), or a fill's.
    using Event = std::variant<std::optional<TopicItem>, GapFill>;

    base::async::Task<void> reconnect_with_backoff();
    base::async::Task<void> pause(std::chrono::nanoseconds wait) const;
    std::chrono::steady_clock::time_point now() const;
    /// Queues `message`, unless it closes a candle already handed over; notes what it hands over.
    void queue(TopicMessage message);
    /// A message read from the connection.
    void take(TopicMessage message);
    /// At `held`, the topic's first candle after a loss: starts the fill of the gap before it, or
    /// queues it when nothing is owed.
    void start_fill(const std::string& topic_text, CandleTopic& topic, TopicMessage held);
    /// Hands over what the fill found, then the topic's messages that waited for it.
    void finish_fill(GapFill fill);

    WsMessage subscription_;
    std::shared_ptr<OpenConnection> connection_;  // none while reconnecting
    std::string url_;
    std::uint64_t retry_delay_secs_ = 1;
    std::uint64_t short_lived_delay_ = 1;  // units to wait after the next connection that ends early
    LiveStreamOptions options_;
    std::chrono::steady_clock::time_point connected_at_;
    LiveSubscription subscribed_;
    std::unordered_map<std::string, CandleTopic> candles_;  // by the topic text the service sends
    std::deque<TopicMessage> ready_;  // handed over before anything is read
    // What the reads and fills under way hand in, and what they end on when the stream goes.
    std::pair<base::async::mpsc::UnboundedSender<Event>, base::async::mpsc::Receiver<Event>> events_ =
        base::async::mpsc::unbounded_channel<Event>();
    std::pair<base::async::StopSender, base::async::StopReceiver> alive_ = base::async::stop_signal();
    bool reading_ = false;  // a read of the connection is under way
};

/// Opens the live stream: DATASOURCE_WS_URL (read now) or the built-in URL, the subscription
/// built from the topics, key and secret, and the first connection (no retry: its error comes
/// back as it is). A key or secret holding CR, LF or NUL is refused before any connection.
base::async::Task<base::Result<LiveTopicStream, DataSourceClientError>> open_live_stream(
    std::string api_key, std::string api_secret, std::vector<std::string> topics, LiveStreamOptions options = {});

}  // namespace korvane::datasource
