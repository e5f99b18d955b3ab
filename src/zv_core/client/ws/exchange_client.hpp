#pragma once
// The generic exchange websocket client. Everything exchange-specific comes from the
// configuration's MessageBuilder; the client connects to the builder's endpoint, logs in and
// re-subscribes after every connection, writes queued commands, answers pings, sends
// heartbeats and hands every received message unchanged to its subscribers.
//
//     auto client = co_await ExchangeClient::create(config);   // Result<shared_ptr<...>, ...>
//     auto updates = (*client)->message_receiver();             // sees messages from now on
//     co_await (*client)->subscribe({{"order", pair, {}}});
//     while (auto message = co_await updates.recv()) ...
//
// Behind it run three tasks: the reader (received messages go to the subscribers, pings get
// an extra pong, a close frame from the server is logged and the connection replaced as after
// a drop), the writer (commands in queue order, closing the connection on the reader's close
// signal) and, with heartbeat settings, the heartbeat (for the connection up at the time, behind
// its login; none while no connection is up, and one whose connection is gone is not written;
// the pong replies likewise go only on the ping's connection). They end, and the connection is closed
// with a close frame, when the owner calls close(), or once the client's last handle and every
// receiver made from it are gone (a receiver alone keeps the messages coming); subscribers
// then see the channel close after the messages still held for them. Nothing else ends it: a
// lost connection is replaced for as long as the client is held, after ever longer waits while
// connections keep failing or ending early.
//
// With a builder that awaits the login answer, subscription requests go out on a connection
// only once its login is accepted; the first login answer or error event from that connection
// is its login's answer. A refused connection is closed and replaced on the retry schedule,
// and requests waiting at the time end with the refusal. So is a connection whose login has no
// answer within the reconnect settings' attempt time-out (logged at ERROR); requests waiting
// then wait on for the replacement's login, within their own time-out. A login is written only on the
// connection it was made for: each connection gets a fresh one.
//
// A holder that must learn again, over another channel, what a lost connection may have carried
// (a REST list of what is open now) watches replacements(): it counts each connection after the
// first once it is up, that is once its login is accepted (at once with a builder that awaits no
// answer) and its recorded subscriptions are queued, ahead of anything queued later. The count
// goes up before the reader hands on any message read from that connection after that point, so
// a holder that looks at its replacement receiver before handling each message, and learns again
// when it went up, never handles a push of the new connection before it knows of it; what it
// asks for then is asked after the re-subscription was queued (its confirmation is not awaited).
// A refused or unanswered login counts nothing. A replacement receiver holds nothing of the
// client: it neither keeps the tasks going nor ever holds up the reader (whose count goes up
// whether or not anyone takes it), and nothing comes on it after the client's end, which its
// message receivers see.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/async/broadcast.hpp"
#include "base/async/mpsc.hpp"
#include "base/async/scheduler.hpp"
#include "base/result.hpp"
#include "zv_core/client/ws/error.hpp"
#include "zv_core/client/ws/message.hpp"
#include "zv_core/client/ws/models.hpp"

namespace zv_core::client::ws {

/// Capacity of the channel that fans received messages out to the subscribers.
inline constexpr std::size_t message_channel_capacity = 65'535;

/// The count of connections that replaced a lost one and came up; see the header comment.
struct ReplacementCount {
    std::atomic<std::uint64_t> up{0};
    base::async::detail::Event went_up;
};

/// The replacement connections that came up since it was made: selectable (base/async/select.hpp),
/// a value being the number that came up since the last one taken.
class ReplacementReceiver {
public:
    using select_type = std::uint64_t;

    explicit ReplacementReceiver(std::shared_ptr<ReplacementCount> count)
        : count_(std::move(count)), seen_(count_->up.load()) {}

    /// Takes the replacements that came up since the last taken (or since it was made); none
    /// while there are none.
    std::optional<std::uint64_t> poll_ready() {
        const std::uint64_t up = count_->up.load();
        if (up == seen_) return std::nullopt;
        const std::uint64_t came = up - seen_;
        seen_ = up;
        return came;
    }
    base::async::detail::Event& ready_event() const { return count_->went_up; }

private:
    std::shared_ptr<ReplacementCount> count_;
    std::uint64_t seen_;  // the count when last taken
};

/// A message as the client hands it on, with the stamp of the connection it was read from
/// (ExchangeClient::stamp_connections), however late it is read.
struct ReceivedMessage : Message {
    std::uint64_t stamp = 0;  // 0: none was given as its connection was made
};

class ExchangeClient : public std::enable_shared_from_this<ExchangeClient> {
public:
    using MessageReceiver = base::async::broadcast::Receiver<ReceivedMessage>;

    /// Opens the first connection (retrying on the reconnect schedule) and starts the tasks.
    /// Stops (a defect) on settings no caller may pass: no builder, a zero retry interval or
    /// heartbeat period.
    /// Fails with ExchangeClientError::Websocket carrying the last attempt's error.
    static base::async::Task<base::Result<std::shared_ptr<ExchangeClient>, ExchangeClientError>> create(
        ExchangeClientConfig config);

    /// A receiver of every message received from now on. Messages received while the client had
    /// no receiver out are kept for the next receiver made, which gets them first; the reader goes
    /// on reading meanwhile (a lost connection is replaced) and waits once the channel holds
    /// message_channel_capacity of them. No message is ever dropped: once a receiver is
    /// message_channel_capacity messages behind, the reader waits (and reads nothing from the
    /// connection) until that receiver takes one or is dropped, so every receiver must be read
    /// or dropped.
    MessageReceiver message_receiver() const;

    /// The connections that replace a lost one and come up from now on (see the header
    /// comment); the first connection is never one of them.
    ReplacementReceiver replacements() const;

    /// Each connection made from now on takes the stamp `stamp` gives as it is made (before the
    /// caller's on_connect callbacks run and before anything is read from it), and every message
    /// read from it carries that stamp (ReceivedMessage::stamp), for a holder that counts its
    /// connections its own way. Connections made before carry 0. Replaces the one given before.
    void stamp_connections(std::function<std::uint64_t()> stamp) const;

    /// Subscribes the requests in order, each confirmed by the builder within the subscription
    /// time-out; stops at the first failure (TopicAlreadySubscribed, FlumeSend,
    /// SubscriptionTimeout, EndOfStream, and AuthenticationRefused as soon as the exchange refuses
    /// the current connection's login with a builder that awaits its answer). Confirmed requests
    /// are re-sent after every reconnection.
    base::async::Task<base::Status<ExchangeClientError>> subscribe(std::vector<SubscriptionMessage> requests) const;
    /// The reverse: TopicNotFound for a request not subscribed; confirmed ones are forgotten.
    base::async::Task<base::Status<ExchangeClientError>> unsubscribe(std::vector<SubscriptionMessage> requests) const;

    /// Ends the connection with a Close frame, stops reconnecting and ends the tasks (the
    /// heartbeat at its next beat); requests still waiting end with EndOfStream. Returns at once;
    /// calling it again does nothing more.
    void close() const;

    const std::string& name() const { return name_; }
    bool is_subscribed(const SubscriptionMessage& request) const;

    struct Shared;  // what the client shares with its tasks
    ExchangeClient(std::string name, std::shared_ptr<const MessageBuilder> builder, SubscriptionConfig subscription_config,
                   base::async::mpsc::UnboundedSender<ClientCommand> command_tx,
                   base::async::mpsc::Sender<base::Unit> close_tx, std::shared_ptr<Shared> shared);
    ~ExchangeClient();

private:
    base::async::Task<base::Status<ExchangeClientError>> change(std::vector<SubscriptionMessage> requests,
                                                                bool subscribing) const;
    /// Waits for an accepted login when the builder awaits one, then sends and confirms.
    base::async::Task<base::Status<ExchangeClientError>> send_and_confirm(const SubscriptionMessage& request,
                                                                          MessageReceiver& receiver, bool subscribing) const;
    /// `refusals`: the logins refused before the request went out; a further one ends it.
    base::async::Task<base::Status<ExchangeClientError>> await_confirmation(const SubscriptionMessage& request,
                                                                            MessageReceiver& receiver,
                                                                            const Message& sent, bool subscribing,
                                                                            std::uint64_t refusals) const;

    const std::string name_;
    const std::shared_ptr<const MessageBuilder> message_builder_;
    const SubscriptionConfig subscription_config_;
    const base::async::mpsc::UnboundedSender<ClientCommand> command_tx_;
    const base::async::mpsc::Sender<base::Unit> close_tx_;  // keeps the close signal open while the client lives
    const std::shared_ptr<Shared> shared_;
};

}  // namespace zv_core::client::ws
