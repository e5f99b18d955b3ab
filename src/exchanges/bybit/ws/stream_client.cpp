#include "exchanges/bybit/ws/stream_client.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "base/async/select.hpp"
#include "base/log.hpp"
#include "base/text/utf8.hpp"
#include "exchanges/bybit/ws/private_client.hpp"
#include "zv_core/client/ws/models.hpp"
#include "zv_core/client/ws/stream.hpp"

namespace bybit::ws::client {

namespace {

constexpr std::string_view log_target = "bybit::ws::client";

/// What a record of a connection serving `serves` begins with: "[bybit_linear(mainnet) order
/// stream] ", or nothing for one whose owner named nothing.
std::string records_of(std::string_view serves) {
    return serves.empty() ? std::string() : fmt::format("[{}] ", serves);
}

using base::async::Task;
using zv_core::client::ws::MessageKind;
using zv_core::client::ws::ReconnectingStream;
using zv_core::client::ws::WebsocketError;

/// The generic stream's address source: one fixed URL; it sends nothing of its own.
class FixedEndpoint final : public zv_core::client::ws::MessageBuilder {
public:
    explicit FixedEndpoint(std::string url) : url_(std::move(url)) {}
    Task<std::string> endpoint() const override { co_return url_; }
    Frame build_auth() const override { return {}; }
    Frame build_subscribe(zv_core::client::ws::SubscriptionMessage) const override { return {}; }
    Frame build_unsubscribe(zv_core::client::ws::SubscriptionMessage) const override { return {}; }
    bool is_subscription_confirmed(zv_core::client::ws::SubscriptionMessage, Frame) const override { return false; }
    bool is_unsubscription_confirmed(zv_core::client::ws::SubscriptionMessage, Frame) const override { return false; }
    Frame heartbeat() const override { return {}; }

private:
    std::string url_;
};

/// A refused upgrade is a rejection carrying the server's body as its reason; everything else a
/// failed connect.
WsClientError connect_error(WebsocketError error) {
    if (error.kind() == WebsocketError::Kind::Http) {
        const std::string& detail = error.detail();  // "403 Forbidden"
        unsigned status = 0;
        auto [end, ec] = std::from_chars(detail.data(), detail.data() + detail.size(), status);
        if (ec == std::errc() && status <= std::numeric_limits<std::uint16_t>::max()) {
            std::string reason = error.body().empty() ? "Unknown reason" : base::text::utf8_lossy(error.body());
            return WsClientError::ConnectRejected{static_cast<std::uint16_t>(status), std::move(reason)};
        }
    }
    return WsClientError::ConnectFailed{std::move(error)};
}

/// What the log shows of an outgoing frame: an auth frame without its args (key, expiry and
/// signature).
std::string loggable(const Frame& frame) {
    if (frame.payload.find(R"("op":"auth")") != std::string::npos) return R"({"args":[..],"op":"auth"})";
    return frame.text_form();
}

Task<void> write_next_message(ReconnectingStream& socket, Frame frame, const std::string& said) {
    KV_DEBUG(log_target, "Sending websocket message: {}", loggable(frame));
    auto written = co_await socket.send(std::move(frame));
    if (written) KV_DEBUG(log_target, "Sent websocket message successfully");
    else KV_ERROR(log_target, "{}Failed to send websocket message: {}", said, written.error().to_string());
}

std::string queue_error_text(const WsClientError& error) {
    const auto* send = error.get_if<WsClientError::SendWSMessage>();
    return send ? send->queue_error : error.to_string();
}

Task<void> send_heartbeats(OutgoingSender outgoing, base::async::Duration period, std::string said) {
    base::async::Interval ticker(period);
    co_await ticker.tick();  // the first tick is at once
    for (;;) {
        co_await ticker.tick();
        auto sent = co_await outgoing.send(Frame::text(zv_exchanges::bybit::ws::ping_text()));
        if (sent) KV_DEBUG(log_target, "Sent heartbeat");
        else KV_ERROR(log_target, "{}Failed to send heartbeat: {}", said, queue_error_text(sent.error()));
    }
}

Task<void> forward(std::shared_ptr<ReconnectingStream> socket, base::async::mpsc::Receiver<Frame> queue,
                   base::async::StopReceiver stop, std::string said) {
    for (;;) {
        // The stop comes first: frames still queued when it is raised are not written.
        auto next = co_await base::async::select(stop, queue);
        if (next.index() == 0) {
            KV_DEBUG(log_target, "Websocket sender task has been exited");  // the stream was let go
            co_return;
        }
        auto frame = std::get<1>(std::move(next));
        if (!frame) {
            KV_ERROR(log_target, "{}Websocket sender task exited unexpectedly", said);
            co_return;
        }
        co_await write_next_message(*socket, std::move(*frame), said);
    }
}

/// The only writer of the socket; closes it when done.
Task<void> sender_task(std::shared_ptr<ReconnectingStream> socket, base::async::mpsc::Receiver<Frame> queue,
                       OutgoingSender heartbeat, base::async::StopReceiver stop, base::async::Duration period,
                       std::string said) {
    using namespace boost::asio::experimental::awaitable_operators;
    co_await (send_heartbeats(std::move(heartbeat), period, said) || forward(socket, std::move(queue), std::move(stop), said));
    (void)co_await socket->close();
}

std::string close_text(const Frame& frame) {
    if (!frame.close_frame) return "No reason";
    return fmt::format("{} ({})", frame.close_frame->reason, frame.close_frame->code);
}

std::optional<MessageStream::Item> empty_item() { return std::optional<MessageStream::Item>(std::in_place); }

}  // namespace


Task<base::Status<WsClientError>> OutgoingSender::send(Frame frame) const {
    auto sent = co_await tx_.send(std::move(frame));
    if (!sent) co_return base::fail(WsClientError(WsClientError::SendWSMessage{"send failed because receiver is gone"}));
    co_return base::Unit{};
}

MessageStream::MessageStream(std::shared_ptr<ReconnectingStream> socket, OutgoingSender outgoing,
                             base::async::StopSender stop, base::async::Duration silence_limit, std::string serves)
    : socket_(std::move(socket)),
      outgoing_(std::move(outgoing)),
      stop_(std::move(stop)),
      silence_limit_(silence_limit),
      said_(records_of(serves)) {}

MessageStream::~MessageStream() = default;  // dropping the stop sender stops the sender task

void MessageStream::finish() {
    if (stop_) stop_->send();
    stop_.reset();
    outgoing_.reset();
    ended_ = true;
}

Task<std::optional<MessageStream::Item>> MessageStream::next() {
    if (ended_) co_return std::nullopt;
    // The heartbeat's pong arrives every period: a connection silent for longer is gone.
    auto got = co_await base::async::timeout(silence_limit_, socket_->read());
    if (!got) {
        KV_WARN(log_target, "{}Connection closed: nothing received for {}", said_,
                zv_core::client::ws::duration_text(silence_limit_));
        finish();
        co_return std::nullopt;
    }
    zv_core::client::ws::ReadItem item = std::move(*got);
    if (std::holds_alternative<zv_core::client::ws::StreamEnd>(item)) {
        KV_ERROR(log_target, "{}Connection closed unexpectedly", said_);
        finish();
        co_return std::nullopt;
    }
    if (const auto* error = std::get_if<WebsocketError>(&item)) {
        KV_WARN(log_target, "{}Connection closed: {}", said_, error->to_string());
        finish();
        co_return std::nullopt;
    }
    Frame& frame = std::get<Frame>(item);
    switch (frame.kind) {
        case MessageKind::Close:
            KV_WARN(log_target, "{}Connection closed (received CLOSE frame): {}", said_, close_text(frame));
            finish();
            co_return std::nullopt;
        case MessageKind::Ping:
            // The websocket layer answers every ping as it reads, echoing its payload.
            KV_DEBUG(log_target, "Received PING frame: {}", frame.text_form());
            co_return empty_item();
        case MessageKind::Pong:
            KV_DEBUG(log_target, "Received PONG frame: {}", frame.text_form());
            co_return empty_item();
        case MessageKind::Text:
        case MessageKind::Binary: break;
    }
    KV_DEBUG(log_target, "Received message: {}", frame.text_form());
    if (awaiting_login_) {
        auto answer = zv_exchanges::bybit::ws::read_auth_answer(frame);
        if (answer.kind != zv_core::client::ws::AuthAnswer::Kind::NotAnAnswer) {
            login_answer_ = std::move(answer);
            awaiting_login_ = false;
        }
    }
    auto message = read_message(frame.payload);
    if (message) co_return std::optional<Item>(std::in_place, std::move(*message));
    if (skipped_ < std::numeric_limits<std::int32_t>::max()) ++skipped_;
    KV_WARN(log_target, "{}Failed to deserialize message (skipped {}): {}", said_, skipped_,
            message.error().to_string());
    co_return empty_item();
}

Task<base::Result<Connection, WsClientError>> connect(std::string url, OnConnect on_connect, StreamTiming timing,
                                                      std::string serves) {
    const std::string said = records_of(serves);
    KV_INFO(log_target, "{}Connecting to {}...", said, url);
    zv_core::client::ws::ReconnectConfig reconnect;
    reconnect.serves = serves;
    // One attempt, and a lost connection stays lost: reconnecting is the subscription's job.
    reconnect.exit_if_first_connect_fails = true;
    reconnect.replaces_lost_connections = false;
    reconnect.attempt_timeout = std::chrono::duration_cast<zv_core::client::ws::Duration>(timing.attempt_timeout);
    auto opened = co_await ReconnectingStream::connect(std::string(log_target), std::make_shared<FixedEndpoint>(url),
                                                       std::move(reconnect));
    if (!opened) co_return base::fail(connect_error(std::move(opened).error()));
    std::shared_ptr<ReconnectingStream> socket = std::move(*opened);
    KV_INFO(log_target, "{}Connected to {}", said, url);

    auto [tx, rx] = base::async::mpsc::channel<Frame>(OutgoingSender::capacity);
    OutgoingSender outgoing(std::move(tx));
    auto step = co_await on_connect(outgoing);
    if (!step) {
        (void)co_await socket->close();
        co_return base::fail(std::move(step).error());
    }
    auto [stop_tx, stop_rx] = base::async::stop_signal();
    base::async::spawn(sender_task(socket, std::move(rx), outgoing, std::move(stop_rx), timing.heartbeat_period, said));
    auto stream =
        std::make_unique<MessageStream>(socket, outgoing, std::move(stop_tx), 3 * timing.heartbeat_period, std::move(serves));
    co_return Connection{std::move(stream), std::move(outgoing)};
}

}  // namespace bybit::ws::client

namespace bybit::ws::private_subscription {

namespace {

constexpr std::string_view log_target = "bybit::ws::client::private";

using base::async::Task;

Task<base::Status<WsClientError>> send_auth_and_subscribe(client::OutgoingSender outgoing, std::string auth,
                                                          std::string subscribe) {
    auto sent = co_await outgoing.send(client::Frame::text(std::move(auth)));
    if (!sent) co_return sent;
    co_return co_await outgoing.send(client::Frame::text(std::move(subscribe)));
}

using Attempt = base::Result<LoggedIn, WsClientError>;
using zv_core::client::ws::AuthAnswer;

Task<Attempt> attempt_connection(std::string url, PrivateStreamConfig config, std::vector<std::string> topics,
                                 StreamTiming timing) {
    auto connection = co_await connect_authenticated(std::move(url), config, topics, timing);
    if (!connection) co_return base::fail(std::move(connection).error());
    co_return co_await await_login(std::move(*connection), timing);
}

/// Only the wait for the auth answer ends an attempt with ConnectionClosed: such a connection was
/// made, so its failure is retried even on opening.
bool is_login_failure(const WsClientError& error) { return error.get_if<WsClientError::ConnectionClosed>() != nullptr; }

/// Logs the wait and sets it; the next one is twice as long, up to the longest.
void wait_before_the_next_attempt(PrivateSubscription::State& s) {
    const auto wait = s.retry_wait.take();
    KV_WARN(log_target, "{}Try again in {} second", client::records_of(s.config.serves), wait / s.timing.retry_unit);
    s.retry_at = base::async::now() + wait;
}

/// False when the stream ended first.
Task<bool> read_until_login_answer(client::MessageStream& stream, std::deque<Message>& early) {
    while (!stream.login_answer()) {
        auto item = co_await stream.next();
        if (!item) co_return false;
        if (*item) early.push_back(std::move(**item));
    }
    co_return true;
}

/// Starts one attempt as a task of its own, so that a caller who stops waiting cancels none of
/// its steps: it never ends up with an open connection that missed its auth or subscribe frame.
/// Whoever joins it takes the connection; an attempt nobody joins closes what it opened.
base::async::JoinHandle<Attempt> start_attempt(std::string url, const PrivateStreamConfig& config,
                                               const std::vector<std::string>& topics, StreamTiming timing) {
    return base::async::spawn(attempt_connection(std::move(url), config, topics, timing));
}

}  // namespace

Task<base::Result<client::Connection, WsClientError>> connect_authenticated(std::string url, const PrivateStreamConfig& config,
                                                                            const std::vector<std::string>& topics,
                                                                            StreamTiming timing) {
    auto auth = auth_message(config);  // signed anew for every attempt
    if (!auth)
        co_return base::fail(WsClientError::ConnectFailed{
            zv_core::client::ws::WebsocketError(zv_core::client::ws::WebsocketError::Kind::Io, auth.error().message())});
    client::OnConnect on_connect = [auth = std::move(*auth), subscribe = subscribe_message(topics)](client::OutgoingSender out) {
        return send_auth_and_subscribe(std::move(out), auth, subscribe);
    };
    co_return co_await client::connect(std::move(url), std::move(on_connect), timing, config.serves);
}

Task<base::Result<LoggedIn, WsClientError>> await_login(client::Connection connection, StreamTiming timing) {
    client::MessageStream& stream = *connection.first;
    stream.await_login_answer();
    std::deque<Message> early;
    auto read = co_await base::async::timeout(timing.attempt_timeout, read_until_login_answer(stream, early));
    // Returning fails the connection: dropping its stream stops its sender task, which closes it.
    if (!read)
        co_return base::fail(WsClientError::ConnectionClosed{
            "no answer to the auth request within " + zv_core::client::ws::duration_text(timing.attempt_timeout)});
    if (!*read) co_return base::fail(WsClientError::ConnectionClosed{"ended before the answer to the auth request"});
    if (stream.login_answer()->kind == AuthAnswer::Kind::Refused)
        co_return base::fail(WsClientError::ConnectionClosed{"auth refused: " + stream.login_answer()->detail});
    co_return LoggedIn{std::move(connection), std::move(early)};
}

Task<base::Result<PrivateSubscription, WsClientError>> connect(std::vector<Topic> topics, bool testnet,
                                                               PrivateStreamConfig config, StreamTiming timing) {
    std::vector<std::string> texts;
    texts.reserve(topics.size());
    for (Topic topic : topics) texts.emplace_back(to_string(topic));
    const std::string url = private_stream_url(config.max_alive_time, testnet);
    auto attempt = start_attempt(url, config, texts, timing);
    auto connection = co_await attempt.join();
    if (!connection && !is_login_failure(connection.error())) co_return base::fail(std::move(connection).error());
    PrivateSubscription::State state;
    if (connection) {
        state.stream = std::move(connection->connection.first);
        state.outgoing.emplace(std::move(connection->connection.second));
        state.early = std::move(connection->early);
    }
    state.topics = std::move(texts);
    state.testnet = testnet;
    state.config = std::move(config);
    state.timing = timing;
    state.retry_wait = zv_core::client::ws::GrowingWait(
        timing.retry_unit, timing.retry_unit * static_cast<std::int64_t>(std::max<std::uint64_t>(timing.max_retry_delay, 1)));
    state.connected_at = base::async::now();
    if (!connection) {
        // The connection was made but not logged in: it is replaced like a lost one.
        const std::string said = client::records_of(state.config.serves);
        KV_ERROR(log_target, "{}Failed to log in: {}", said, connection.error().to_string());
        KV_WARN(log_target, "{}Reconnecting to {}...", said, url);
        wait_before_the_next_attempt(state);
    }
    co_return PrivateSubscription(std::move(state));
}

Task<std::optional<Message>> PrivateSubscription::next() {
    State& s = *state_;
    if (!s.early.empty()) {
        Message message = std::move(s.early.front());
        s.early.pop_front();
        co_return message;
    }
    if (s.stream) {
        auto item = co_await s.stream->next();
        if (item) co_return std::move(*item);
        // A connection that held for a heartbeat period was sound: its loss starts the waits anew
        // and is replaced at once. One that did not counts as a failed attempt, so a peer that
        // closes every connection is not reconnected to in a tight loop.
        const bool sound = base::async::now() - s.connected_at >= s.timing.heartbeat_period;
        KV_WARN(log_target, "{}Reconnecting to {}...", client::records_of(s.config.serves),
                private_stream_url(s.config.max_alive_time, s.testnet));
        s.stream.reset();
        s.outgoing.reset();
        if (sound) s.retry_wait.reset();
        else wait_before_the_next_attempt(s);
    }
    // Without a stream a reconnection is under way. Its state lives here, not in this call, so a
    // caller who stops waiting leaves it to the next call: the pending wait or attempt goes on.
    const std::string url = private_stream_url(s.config.max_alive_time, s.testnet);
    auto cancellation = co_await boost::asio::this_coro::cancellation_state;
    for (;;) {
        if (s.retry_at) co_await base::async::sleep_until(*s.retry_at);
        s.retry_at.reset();
        if (!s.attempt) s.attempt.emplace(start_attempt(url, s.config, s.topics, s.timing));
        std::optional<Attempt> attempt;
        try {
            auto joined = co_await s.attempt->join();
            attempt.emplace(std::move(joined));
        } catch (...) {
            // What escaped the attempt ends it; a caller who stopped waiting leaves it running.
            if (cancellation.cancelled() == boost::asio::cancellation_type::none) s.attempt.reset();
            throw;
        }
        s.attempt.reset();
        if (*attempt) {
            s.stream = std::move((*attempt)->connection.first);
            s.outgoing.emplace(std::move((*attempt)->connection.second));
            s.early = std::move((*attempt)->early);
            s.connected_at = base::async::now();
            break;
        }
        KV_ERROR(log_target, "{}Failed to reconnect: {}", client::records_of(s.config.serves), attempt->error().to_string());
        wait_before_the_next_attempt(s);
    }
    ++s.reconnections;
    KV_WARN(log_target, "{}Reconnected to {}...", client::records_of(s.config.serves), url);
    co_return std::nullopt;
}

}  // namespace bybit::ws::private_subscription
