#include "korvane/datasource/live_stream.hpp"

#include <limits>

#include "base/async/time.hpp"
#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/text/debug.hpp"
#include "korvane/datasource/client.hpp"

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
                                 LiveStreamOptions options)
    : subscription_(std::move(subscription)),
      connection_(std::move(connection)),
      url_(std::move(url)),
      options_(std::move(options)),
      connected_at_(now()) {}

base::async::Task<TopicItem> LiveTopicStream::next() {
    if (connection_) {
        auto item = co_await connection_->forwarder.next();
        if (item) co_return std::move(*item);
        KV_DEBUG(log_target, "[DataSourceClient] Disconnected, attempting reconnection.");
        connection_.reset();
        if (now() - connected_at_ >= options_.proving_time) {
            short_lived_delay_ = 1;
        } else {
            const auto wait = backoff_wait(options_.backoff_unit, short_lived_delay_);
            short_lived_delay_ = doubled(short_lived_delay_);
            co_await pause(wait);
        }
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
                                                                                     LiveStreamOptions options) {
    std::string url = ws_url();
    auto opened = co_await open_connection(url, subscription, options.connect);
    if (!opened) co_return base::fail(std::move(opened).error());
    co_return LiveTopicStream(std::move(subscription), std::move(*opened), std::move(url), std::move(options));
}

}  // namespace

base::async::Task<base::Result<LiveTopicStream, DataSourceClientError>> open_live_stream(
    std::string api_key, std::string api_secret, std::vector<std::string> topics, LiveStreamOptions options) {
    if (auto refusal = refuse_credentials(api_key, api_secret)) return refused(std::move(*refusal));
    return open_checked(build_subscription_message(topics, api_key, api_secret), std::move(options));
}

}  // namespace korvane::datasource
