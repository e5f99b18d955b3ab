#pragma once
// The standalone Bybit private stream client.
//
// bybit::ws::client::connect opens one websocket connection (the shared TLS settings, name
// lookup and KORVANE_CONNECT_TO of the generic websocket client), runs the caller's on-connect
// step, then starts the connection's sender task: the only writer of the socket, taking frames
// from a queue of 100 in queue order and adding {"op":"ping"} every heartbeat period. Frames are
// read through the MessageStream; when it ends or is dropped the sender task stops and closes
// the socket. Nothing here reconnects.
//
// bybit::ws::private_subscription::connect turns that into an endless subscription: every
// connection sends the auth frame (signed anew), then the subscribe frame, and counts as up only
// once Bybit has accepted the auth; a refused or unanswered auth and a lost connection are
// replaced after waits of 1, 2, 4, .. seconds (at most 60), which start again at 1 once a
// connection has stayed up for one heartbeat period.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/mpsc.hpp"
#include "base/async/scheduler.hpp"
#include "base/async/stop_signal.hpp"
#include "base/async/time.hpp"
#include "base/result.hpp"
#include "exchanges/bybit/ws/private_stream.hpp"
#include "exchanges/bybit/ws/stream_models.hpp"
#include "zv_core/client/ws/growing_wait.hpp"
#include "zv_core/client/ws/message.hpp"
#include "zv_core/client/ws/models.hpp"

namespace zv_core::client::ws {
class ReconnectingStream;
}

namespace bybit::ws {

/// The timing of the stream client; the defaults are Bybit's. Tests shorten them.
struct StreamTiming {
    /// Between two {"op":"ping"} frames; a connection that delivers nothing for three periods
    /// counts as lost.
    base::async::Duration heartbeat_period = std::chrono::seconds(20);
    /// A connection attempt (lookup, TCP, TLS, upgrade) that takes longer fails.
    base::async::Duration attempt_timeout = std::chrono::seconds(10);
    /// The length of one "second" of the reconnection waits.
    base::async::Duration retry_unit = std::chrono::seconds(1);
    /// The longest reconnection wait, in retry units.
    std::uint64_t max_retry_delay = 60;
};

}  // namespace bybit::ws

namespace bybit::ws::client {

using Frame = zv_core::client::ws::Message;

/// Queues frames for a connection's sender task; copies are further producers.
class OutgoingSender {
public:
    static constexpr std::size_t capacity = 100;

    explicit OutgoingSender(base::async::mpsc::Sender<Frame> tx) : tx_(std::move(tx)) {}

    /// Queues `frame`, waiting while the queue is full; SendWSMessage once the sender task is
    /// gone.
    base::async::Task<base::Status<WsClientError>> send(Frame frame) const;

private:
    base::async::mpsc::Sender<Frame> tx_;
};

/// The caller's step after the upgrade, before the sender task starts: the frames it queues go
/// out first. A failure ends the connection with that error.
using OnConnect = std::function<base::async::Task<base::Status<WsClientError>>(OutgoingSender)>;

/// The read side of one connection. Each next() reads one frame and yields an item: a message,
/// or none for a frame that carried none (a ping, a pong, a frame that failed to parse). After
/// the end (none of the outer optional) it must not be asked again.
class MessageStream {
public:
    using Item = std::optional<Message>;

    /// `serves`: named in each of its records (zv_core::client::ws::ReconnectConfig::serves).
    MessageStream(std::shared_ptr<zv_core::client::ws::ReconnectingStream> socket, OutgoingSender outgoing,
                  base::async::StopSender stop, base::async::Duration silence_limit, std::string serves = {});
    ~MessageStream();
    MessageStream(const MessageStream&) = delete;
    MessageStream& operator=(const MessageStream&) = delete;

    base::async::Task<std::optional<Item>> next();
    /// Frames of this connection that failed to parse.
    std::int32_t skipped() const { return skipped_; }
    /// From now on each frame read is also checked as the answer to the auth request, until one
    /// is found; login_answer() then holds it.
    void await_login_answer() { awaiting_login_ = true; }
    const std::optional<zv_core::client::ws::AuthAnswer>& login_answer() const { return login_answer_; }

private:
    void finish();

    std::shared_ptr<zv_core::client::ws::ReconnectingStream> socket_;
    std::optional<OutgoingSender> outgoing_;
    std::optional<base::async::StopSender> stop_;
    base::async::Duration silence_limit_;
    std::int32_t skipped_ = 0;
    bool ended_ = false;
    bool awaiting_login_ = false;
    std::optional<zv_core::client::ws::AuthAnswer> login_answer_;
    std::string said_;  // what each record begins with: "[what it serves] ", or nothing
};

using Connection = std::pair<std::unique_ptr<MessageStream>, OutgoingSender>;

/// Opens `url` (wss://host/path?query) and runs `on_connect`. Fails with ConnectFailed,
/// ConnectRejected (the refused upgrade's status and reason) or on_connect's own error; a
/// failed connect leaves nothing open. Every record of the connection names `serves` (what it
/// serves, as its owner said; nothing when empty).
base::async::Task<base::Result<Connection, WsClientError>> connect(std::string url, OnConnect on_connect,
                                                                   StreamTiming timing = {}, std::string serves = {});

}  // namespace bybit::ws::client

namespace bybit::ws::private_subscription {

/// A connection whose auth Bybit accepted, with the messages read until then.
struct LoggedIn {
    client::Connection connection;
    std::deque<Message> early;
};

/// An endless authenticated subscription. Dropping it closes the connection and stops its
/// tasks. A lost connection is replaced at once if it lasted a heartbeat period; otherwise,
/// and after each failed attempt, a wait of 1, 2, 4, ... retry units comes first.
class PrivateSubscription {
public:
    struct State {
        std::unique_ptr<client::MessageStream> stream;
        std::optional<client::OutgoingSender> outgoing;  // held while the connection is in use
        std::vector<std::string> topics;
        bool testnet = false;
        PrivateStreamConfig config;
        StreamTiming timing;
        /// The wait before the next attempt; set from the timing when the subscription opens.
        zv_core::client::ws::GrowingWait retry_wait{std::chrono::seconds(1), std::chrono::seconds(60)};
        base::async::Instant connected_at;
        // While reconnecting: the end of the wait before the next attempt, or the attempt under way.
        std::optional<base::async::Instant> retry_at;
        std::optional<base::async::JoinHandle<base::Result<LoggedIn, WsClientError>>> attempt;
        /// What the connection delivered before its auth was accepted (the auth reply among
        /// them), yielded before anything read later.
        std::deque<Message> early;
        /// How many lost connections have been replaced.
        std::uint64_t reconnections = 0;
    };

    explicit PrivateSubscription(State state) : state_(std::make_unique<State>(std::move(state))) {}
    PrivateSubscription(PrivateSubscription&&) noexcept = default;
    PrivateSubscription& operator=(PrivateSubscription&&) noexcept = default;

    /// The next item: a message, or none for a frame that carried none and right after a
    /// reconnection. Never ends; waits while the connection is replaced. One reader at a time.
    base::async::Task<std::optional<Message>> next();
    /// How many lost connections have been replaced so far: each one's pushes while it was
    /// down are missed.
    std::uint64_t reconnections() const { return state_->reconnections; }

private:
    std::unique_ptr<State> state_;
};

/// Opens the subscription with exactly one connection attempt, whose failure comes back as is.
base::async::Task<base::Result<PrivateSubscription, WsClientError>> connect(std::vector<Topic> topics, bool testnet,
                                                                            PrivateStreamConfig config,
                                                                            StreamTiming timing = {});

/// One attempt: a fresh auth frame, then the subscribe frame, queued on connect.
base::async::Task<base::Result<client::Connection, WsClientError>> connect_authenticated(
    std::string url, const PrivateStreamConfig& config, const std::vector<std::string>& topics, StreamTiming timing);

/// Reads `connection` until Bybit answers its auth, for at most the attempt time-out. A refusal
/// (with Bybit's ret_msg), no answer in time and the end of the connection fail with
/// ConnectionClosed; the connection is then closed.
base::async::Task<base::Result<LoggedIn, WsClientError>> await_login(client::Connection connection, StreamTiming timing);

}  // namespace bybit::ws::private_subscription
