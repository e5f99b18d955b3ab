#include "zv_core/client/ws/exchange_client.hpp"

#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/async/event.hpp"
#include "base/async/select.hpp"
#include "base/async/time.hpp"
#include "base/log.hpp"
#include "zv_core/client/ws/close_text.hpp"
#include "zv_core/client/ws/stream.hpp"

namespace zv_core::client::ws {

using base::async::Task;
using base::async::broadcast::Sender;
using base::async::mpsc::Receiver;
using base::async::mpsc::UnboundedSender;
using CloseSender = base::async::mpsc::Sender<base::Unit>;
using CloseReceiver = base::async::mpsc::Receiver<base::Unit>;

namespace {

constexpr std::string_view log_target = "zv_core::client::ws::exchange_client";
// The debug form of a failed send into the command queue.
constexpr std::string_view send_error_debug = "\"SendError(..)\"";
constexpr std::string_view sending_on_closed = "sending on a closed channel";

bool enabled(base::log::Level level) { return base::log::enabled(level, log_target); }

}  // namespace

struct ExchangeClient::Shared {
    // Subscriptions confirmed and not yet withdrawn; re-sent after every connection.
    mutable std::shared_mutex subscriptions_mutex;
    std::unordered_set<SubscriptionMessage> subscriptions;

    // The client's own receiver of the message channel, from which subscribers' receivers are
    // made. It stands at the first message no subscriber has been given: messages received
    // while no subscriber is out wait there for the next one. It goes with the client.
    std::mutex keeper_mutex;
    std::optional<ExchangeClient::MessageReceiver> keeper;

    // The stamps of the connections made since a stamp was given, by number (stamp_connections):
    // the few latest, for the messages of lost connections the stream may still hand on.
    std::mutex stamps_mutex;
    std::function<std::uint64_t()> stamp_source;
    std::map<std::uint64_t, std::uint64_t> stamps;
    static constexpr std::size_t stamps_kept = 16;

    /// Stamps `connection` as it is made, unless the stamp given for the connection up then
    /// (stamp_connections) came first.
    void stamp(std::uint64_t connection) {
        std::lock_guard lock(stamps_mutex);
        if (!stamp_source || stamps.contains(connection)) return;
        stamps.emplace(connection, stamp_source());
        while (stamps.size() > stamps_kept) stamps.erase(stamps.begin());
    }
    std::uint64_t stamp_of(std::uint64_t connection) {
        std::lock_guard lock(stamps_mutex);
        auto found = stamps.find(connection);
        return found == stamps.end() ? 0 : found->second;
    }

    // The login of the current connection. With a builder that awaits the login answer it
    // starts unanswered, and nothing but the login (and heartbeats) is written on a connection
    // before it is accepted, so the first login answer or error event from that connection
    // answers its login. Other builders' logins count as accepted at once.
    //
    // An unanswered login is settled once: by its answer (Accepting while the recorded
    // subscriptions are queued, then Accepted; or Refused) or by its deadline (TimedOut).
    // Whichever comes second finds it settled and does nothing, so a late answer neither
    // resubscribes again nor makes a replaced connection count as accepted.
    enum class Login : std::uint8_t { Unanswered, Accepting, Accepted, Refused, TimedOut };
    struct LoginState {
        std::uint64_t connection = 0;  // the stream's number of the current connection
        Login login = Login::Accepted;
        base::async::Instant asked_at{};  // when the current connection's login was queued
        std::uint64_t refusals = 0;  // logins refused so far
        std::string last_refusal;    // what the latest refusal said
    };
    mutable std::mutex login_mutex;
    LoginState login;
    // Held while a new connection is numbered and its login queued (and, when the login awaits
    // no answer, the subscriptions), and while a heartbeat is queued: a heartbeat for a
    // connection is queued only after that connection's login and those subscriptions.
    std::mutex beat_mutex;
    base::async::detail::Event login_changed;
    // The connections after the first that came up (ExchangeClient::replacements).
    const std::shared_ptr<ReplacementCount> replacements = std::make_shared<ReplacementCount>();
    // The client was closed: no login answer will come.
    std::atomic<bool> ended{false};
    // The owner closed the client, or its handles and receivers are all gone: the end of the
    // stream that follows is no failure, and the tasks end without complaint.
    std::atomic<bool> closing{false};

    /// A connection was made: the stream numbers them 1, 2, ... in the order on_connect runs.
    /// Returns its number.
    std::uint64_t new_connection(bool awaits_answer) {
        std::uint64_t number;
        {
            std::lock_guard lock(login_mutex);
            number = ++login.connection;
            login.login = awaits_answer ? Login::Unanswered : Login::Accepted;
            login.asked_at = base::async::now();
        }
        login_changed.notify_all();
        return number;
    }
    LoginState login_state() const {
        std::lock_guard lock(login_mutex);
        return login;
    }
    /// Settles `connection`'s unanswered login as `outcome` (Accepting, Refused or TimedOut);
    /// false when that login is no longer the current one or is settled already.
    bool settle_login(std::uint64_t connection, Login outcome, std::string refusal = {}) {
        {
            std::lock_guard lock(login_mutex);
            if (login.connection != connection || login.login != Login::Unanswered) return false;
            login.login = outcome;
            if (outcome == Login::Refused) {
                ++login.refusals;
                login.last_refusal = std::move(refusal);
            }
        }
        login_changed.notify_all();
        return true;
    }
    /// Ends the acceptance of `connection`'s login once its recorded subscriptions are queued.
    void finish_accepting(std::uint64_t connection) {
        {
            std::lock_guard lock(login_mutex);
            if (login.connection != connection || login.login != Login::Accepting) return;
            login.login = Login::Accepted;
        }
        login_changed.notify_all();
    }
    /// The current connection when its login is accepted, else 0.
    std::uint64_t accepted_connection() const {
        std::lock_guard lock(login_mutex);
        return login.login == Login::Accepted ? login.connection : 0;
    }
    /// Connection `connection` is up: its login accepted (or not awaited) and its recorded
    /// subscriptions queued. Called before the reader hands on anything it read from that
    /// connection afterwards.
    void connection_up(std::uint64_t connection) {
        if (connection <= 1) return;  // the first: no replacement
        replacements->up.fetch_add(1);
        replacements->went_up.notify_all();
    }
    void set_ended() {
        ended.store(true);
        login_changed.notify_all();
    }

    std::vector<SubscriptionMessage> subscribed() const {
        std::shared_lock lock(subscriptions_mutex);
        return {subscriptions.begin(), subscriptions.end()};
    }
    bool contains(const SubscriptionMessage& m) const {
        std::shared_lock lock(subscriptions_mutex);
        return subscriptions.contains(m);
    }
    void record(const SubscriptionMessage& m, bool subscribed) {
        std::unique_lock lock(subscriptions_mutex);
        if (subscribed) subscriptions.insert(m);
        else subscriptions.erase(m);
    }
};

namespace {

using Shared = ExchangeClient::Shared;
using Login = Shared::Login;

bool is_request(CommandKind kind) { return kind == CommandKind::Subscription || kind == CommandKind::Unsubscription; }

/// Queues every recorded subscription again; for connection `connection` only, when not 0.
void resubscribe(const UnboundedSender<ClientCommand>& command_tx, const std::string& name, const MessageBuilder& builder,
                 const Shared& shared, std::uint64_t connection = 0) {
    for (const auto& request : shared.subscribed()) {
        if (command_tx.send(ClientCommand{CommandKind::Subscription, builder.build_subscribe(request), connection}))
            KV_INFO(log_target, "[{}] (establish) Sent a subscription message: {}", name, request.debug());
        else
            KV_ERROR(log_target, "[{}] (establish) Error sending subscription message: {}", name, send_error_debug);
    }
}

/// Queues the login and every recorded subscription; runs after every connection. A builder
/// that awaits the login answer has the subscriptions wait for its acceptance (see
/// read_login_answer).
std::function<void()> on_connect_callback(UnboundedSender<ClientCommand> command_tx, std::string name,
                                          std::shared_ptr<const MessageBuilder> builder, std::shared_ptr<Shared> shared) {
    return [command_tx = std::move(command_tx), name = std::move(name), builder = std::move(builder),
            shared = std::move(shared)] {
        const bool awaits_answer = builder->awaits_auth_answer();
        // Under the heartbeats' lock up to the last subscription a login does not wait for: no
        // heartbeat comes between a connection's login and those subscriptions.
        std::lock_guard lock(shared->beat_mutex);
        const auto connection = shared->new_connection(awaits_answer);
        shared->stamp(connection);
        // The login is signed for this connection: a later one gets a fresh login of its own.
        if (!command_tx.send(ClientCommand{CommandKind::Authentication, builder->build_auth(), connection}))
            KV_ERROR(log_target, "[{}] Failed to send authentication message on websocket connect: {}", name,
                     send_error_debug);
        // For this connection only: lost before they are written, they are dropped, for its
        // replacement queues its own.
        if (!awaits_answer) {
            resubscribe(command_tx, name, *builder, *shared, connection);
            // Runs before the stream reads anything from the connection.
            shared->connection_up(connection);
        }
    };
}

/// While the login of connection `connection` is the current one and unanswered, reads
/// `message` from that connection as its answer. An accepted login has the recorded
/// subscriptions sent; a refused one sends nothing: true then, and the connection is to be
/// replaced (on the retry schedule: a refused connection does not restart it).
bool read_login_answer(const std::string& name, const UnboundedSender<ClientCommand>& command_tx,
                       const MessageBuilder& builder, Shared& shared, const Message& message, std::uint64_t connection) {
    if (!builder.awaits_auth_answer()) return false;
    const auto state = shared.login_state();
    if (state.connection != connection || state.login != Login::Unanswered) return false;
    AuthAnswer answer = builder.auth_answer(message);
    switch (answer.kind) {
        case AuthAnswer::Kind::NotAnAnswer: return false;
        case AuthAnswer::Kind::Accepted:
            if (!shared.settle_login(connection, Login::Accepting)) return false;  // too late: given up
            KV_INFO(log_target, "[{}] Authentication accepted", name);
            // Queued before new requests go out, and for this connection only: should it be
            // lost before they are written, its replacement gets subscriptions of its own.
            resubscribe(command_tx, name, builder, shared, connection);
            shared.finish_accepting(connection);
            // Before the login answer, and all that follows it, is handed on.
            shared.connection_up(connection);
            return false;
        case AuthAnswer::Kind::Refused:
            if (!shared.settle_login(connection, Login::Refused, answer.detail)) return false;
            KV_ERROR(log_target, "[{}]: Authentication refused: {}", name, answer.detail);
            return true;
    }
    return false;
}

/// Hands `message` to the subscribers; with none out, the keeper keeps it for the next one.
bool forward(const Sender<ReceivedMessage>& message_tx, Shared& shared, ReceivedMessage message) {
    std::lock_guard lock(shared.keeper_mutex);  // a subscriber made meanwhile gets it exactly once
    auto sent = message_tx.send(std::move(message));
    if (!sent) return false;
    if (shared.keeper && *sent > 1) shared.keeper = shared.keeper->resubscribe();  // a subscriber has it
    return true;
}

/// Sends the close signal; the writer then closes the connection.
Task<void> signal_close(const std::string& name, CloseSender& close_tx) {
    auto sent = co_await close_tx.send(base::Unit{});
    if (!sent) KV_ERROR(log_target, "[{}] Failed to send close signal to the websocket stream: {}", name, "channel closed");
}

/// Completes once every receiver of the message channel is gone: the client's own (which goes
/// with its last handle) and every subscriber's.
Task<void> audience_gone(const Sender<ReceivedMessage>& message_tx) { co_await base::async::select(message_tx); }

Task<void> reader_task(std::string name, std::shared_ptr<ReconnectingStream> stream, UnboundedSender<ClientCommand> command_tx,
                       CloseSender close_tx, Sender<ReceivedMessage> message_tx, std::shared_ptr<Shared> shared,
                       std::shared_ptr<const MessageBuilder> builder) {
    using namespace boost::asio::experimental::awaitable_operators;
    for (;;) {
        // What is already read is taken at once; only a wait also watches for the audience.
        std::variant<ReconnectingStream::Received, std::monostate> next{std::monostate{}};
        if (auto ready = stream->try_read(); ready && !message_tx.poll_ready()) next = std::move(*ready);
        else next = co_await (stream->read_from() || audience_gone(message_tx));
        if (next.index() == 1) {
            // Nobody can use the client any more: close the connection (the writer sends the
            // close frame) and end every task.
            KV_INFO(log_target, "[{}] The client and its receivers are gone, closing this websocket connection", name);
            shared->closing.store(true);
            shared->set_ended();
            co_await signal_close(name, close_tx);
            co_return;
        }
        auto [item, connection] = std::get<0>(std::move(next));
        if (std::holds_alternative<StreamEnd>(item)) {
            // Only the owner's close ends the stream: losses are replaced for as long as it is held.
            KV_DEBUG(log_target, "[{}]: Websocket connection closed by its owner", name);
            shared->set_ended();
            co_return;
        }
        if (auto* error = std::get_if<WebsocketError>(&item)) {
            KV_ERROR(log_target, "[{}]: Failed to receive message from the websocket stream: {}", name, error->to_string());
            continue;
        }
        auto& message = std::get<Message>(item);
        switch (message.kind) {
            case MessageKind::Ping:
                KV_DEBUG(log_target, "[{}] Received Ping frame", name);
                // The answer belongs to the ping's connection: never written on a later one.
                if (command_tx.send(ClientCommand{CommandKind::Heartbeat, Message::pong(), connection}))
                    KV_DEBUG(log_target, "[{}] Sent a Pong frame", name);
                else
                    KV_ERROR(log_target, "[{}] Failed to send pong message to the websocket server: {}", name, sending_on_closed);
                continue;
            case MessageKind::Pong: KV_DEBUG(log_target, "[{}] Received Pong frame", name); continue;
            case MessageKind::Close:
                // Exchanges close for maintenance and at the end of a connection's lifetime: the
                // stream replaces the connection as after a drop (the end of the connection
                // follows this frame), and reading goes on over the new one.
                KV_INFO(log_target, "[{}] Received Close frame ({}), reconnecting", name, close_text(message.close_frame));
                continue;
            case MessageKind::Text:
            case MessageKind::Binary: break;
        }
        const bool refused = read_login_answer(name, command_tx, *builder, *shared, message, connection);
        if (enabled(base::log::Level::Debug))
            KV_DEBUG(log_target, "[{}] Received websocket message channel_length: {}, msg: {}", name, message_tx.len(),
                     message.text_form());
        // The channel never drops a message: while the slowest subscriber (or, with none out
        // yet, the next one made) is a full channel behind, the reader waits and reads nothing.
        // Without subscribers it otherwise goes on reading: it must still see a lost connection
        // or a login answer.
        co_await message_tx.room();
        if (!forward(message_tx, *shared, ReceivedMessage{std::move(message), shared->stamp_of(connection)}))
            KV_DEBUG(log_target,
                     "[{}] Failed to forward message to the message reader channel: {} (this could be because of no receiver yet)",
                     name, "sending into a closed channel");
        // A refused connection is of no use: it goes, and its replacement logs in again.
        if (refused) co_await stream->replace(connection);
    }
}

/// With a builder that awaits the login answer: a connection whose login is still unanswered
/// `answer_timeout` after it was queued is of no use (nothing can be subscribed on it), so it is
/// replaced like a refused one, on the stream's schedule and its growing waits. A connection
/// lost meanwhile is being replaced already: its silence says nothing about the login, so
/// nothing is logged or replaced for it. Ends with the client.
Task<void> login_deadline_task(std::string name, std::shared_ptr<ReconnectingStream> stream, std::shared_ptr<Shared> shared,
                               Duration answer_timeout) {
    using namespace boost::asio::experimental::awaitable_operators;
    for (;;) {
        const auto ticket = shared->login_changed.prepare();
        if (shared->ended.load()) co_return;
        const auto state = shared->login_state();
        if (state.login != Login::Unanswered) {
            co_await shared->login_changed.wait(ticket);
            continue;
        }
        const auto deadline = state.asked_at + answer_timeout;
        if (base::async::now() < deadline) {
            (void)co_await (shared->login_changed.wait(ticket) || base::async::sleep_until(deadline));
            continue;
        }
        // Settled first: an answer read from now on finds the login given up.
        if (!shared->settle_login(state.connection, Login::TimedOut)) continue;  // answered just now
        if (stream->connection() != state.connection) continue;
        KV_ERROR(log_target, "[{}]: No answer to the authentication within {}, reconnecting", name,
                 duration_text(answer_timeout));
        co_await stream->replace(state.connection);
    }
}

std::string heartbeat_text(const Message& m) {
    switch (m.kind) {
        case MessageKind::Text: return m.payload;
        case MessageKind::Ping: return "Ping frame";
        case MessageKind::Pong: return "Pong frame";
        default: return {};
    }
}

void log_sent(const std::string& name, const ClientCommand& command) {
    switch (command.kind) {
        case CommandKind::Heartbeat:
            KV_DEBUG(log_target, "[{}] Sent heartbeat: {}", name, heartbeat_text(command.message));
            break;
        case CommandKind::Authentication: KV_INFO(log_target, "[{}] Sent authentication", name); break;
        // Subscriptions may be signed: credential-like fields are not shown.
        case CommandKind::Subscription:
            KV_INFO(log_target, "[{}] Sent subscription: {}", name, redacted_text_form(command.message));
            break;
        case CommandKind::Unsubscription:
            KV_INFO(log_target, "[{}] Sent unsubscription: {}", name, redacted_text_form(command.message));
            break;
    }
}

void log_written(const std::string& name, const ClientCommand& command, const base::Status<WebsocketError>& written) {
    if (written) log_sent(name, command);
    else KV_ERROR(log_target, "[{}]: Failed to send message to the websocket stream: {}", name, written.error().to_string());
}

/// For a writer that holds requests back: ready when the held ones may go (the current
/// connection's login was accepted) or must go (a login was refused: their callers have
/// ended with the refusal).
struct HeldRequests {
    using select_type = base::Unit;

    std::optional<base::Unit> poll_ready() const {
        if (queue.empty()) return std::nullopt;
        const auto state = shared.login_state();
        if (state.refusals != refusals_seen) return base::Unit{};
        if (state.login == Login::Accepted && state.connection >= usable_from) return base::Unit{};
        return std::nullopt;
    }
    base::async::detail::Event& ready_event() const { return shared.login_changed; }

    Shared& shared;
    std::deque<ClientCommand> queue;
    std::uint64_t usable_from = 0;  // connections below this one are gone
    std::uint64_t refusals_seen = 0;
};

/// Writes the queued commands in order, each flushed before the next. Ends only when every
/// sender of the queue is gone.
///
/// With a builder that awaits the login answer, subscription requests are written only on a
/// connection whose login was accepted (held back meanwhile, in order), so the exchange's
/// answers to them can never be taken for the login's; a request whose connection was lost
/// waits for the next accepted login instead of going out ahead of it, except the
/// resubscriptions that followed a login, which belong to that login's connection. Any
/// builder's resubscriptions belong to the connection they were queued for, and are never
/// written on another.
Task<void> writer_loop(Receiver<ClientCommand>& command_rx, ReconnectingStream& stream, const std::string& name,
                       Shared& shared, bool awaits_login) {
    HeldRequests held{shared, {}, 0, shared.login_state().refusals};
    for (;;) {
        if (const auto state = shared.login_state(); state.refusals != held.refusals_seen) {
            held.refusals_seen = state.refusals;
            held.queue.clear();
        }
        if (!held.queue.empty()) {
            const auto target = shared.accepted_connection();
            if (target != 0 && target >= held.usable_from) {
                if (const auto own = held.queue.front().connection; own != 0 && own != target) {
                    // A resubscription after an earlier connection's login: this one has its own.
                    KV_DEBUG(log_target, "[{}] Not written: its connection is gone", name);
                    held.queue.pop_front();
                    continue;
                }
                auto outcome = co_await stream.send_on(target, held.queue.front().message);
                if (!outcome) {
                    held.usable_from = target + 1;
                    continue;
                }
                log_written(name, held.queue.front(), *outcome);
                held.queue.pop_front();
                continue;
            }
        }
        auto next = co_await base::async::select(command_rx, held);
        if (next.index() == 1) continue;
        auto command = std::get<0>(std::move(next));
        if (!command) {
            KV_ERROR(log_target, "[{}]: Failed to receive message from the channel: {}", name, "receiving on a closed channel");
            co_return;
        }
        if (awaits_login && is_request(command->kind)) {
            held.queue.push_back(std::move(*command));
            continue;
        }
        if (command->connection != 0) {
            auto outcome = co_await stream.send_on(command->connection, command->message);
            if (outcome) log_written(name, *command, *outcome);
            else KV_DEBUG(log_target, "[{}] Not written: its connection is gone", name);
            continue;
        }
        log_written(name, *command, co_await stream.send(command->message));
    }
}

Task<void> writer_task(std::shared_ptr<ReconnectingStream> stream, Receiver<ClientCommand> command_rx, std::string name,
                       CloseReceiver close_rx, std::shared_ptr<Shared> shared, bool awaits_login) {
    using namespace boost::asio::experimental::awaitable_operators;
    co_await (close_rx.recv() || writer_loop(command_rx, *stream, name, *shared, awaits_login));
    auto closed = co_await stream->close();
    // The writer closes only when its owner is done with the stream: a normal end, no warning.
    if (closed) KV_DEBUG(log_target, "[{}]: Websocket stream closed successfully", name);
    // A close the owner asked for is no failure, whatever state the connection was in (between
    // connections there is nothing to close).
    else if (shared->closing.load()) KV_DEBUG(log_target, "[{}]: Websocket stream closed: {}", name, closed.error().to_string());
    else KV_ERROR(log_target, "[{}]: Failed to close websocket stream: {}", name, closed.error().to_string());
}

/// Completes once the writer has ended (the command queue has no receiver left).
Task<void> writer_gone(const UnboundedSender<ClientCommand>& command_tx) { co_await base::async::select(command_tx); }

/// How queueing one heartbeat went.
enum class Beat : std::uint8_t { Queued, Skipped, MessageRefused, WriterGone };

/// Queues the ping frame and the builder's heartbeat for the connection now up, behind its
/// login; nothing while no connection is up (or a new one's login is not queued yet), so no
/// heartbeats pile up during an outage.
Beat queue_beat(const UnboundedSender<ClientCommand>& command_tx, const MessageBuilder& builder, Shared& shared,
                const ReconnectingStream& stream) {
    std::lock_guard lock(shared.beat_mutex);
    const auto connection = shared.login_state().connection;
    if (stream.connection() != connection) return Beat::Skipped;
    if (!command_tx.send(ClientCommand{CommandKind::Heartbeat, Message::ping(), connection})) return Beat::WriterGone;
    if (!command_tx.send(ClientCommand{CommandKind::Heartbeat, builder.heartbeat(), connection})) return Beat::MessageRefused;
    return Beat::Queued;
}

/// A ping frame and the builder's heartbeat every period, retried within the period while
/// the heartbeat message is refused. A heartbeat belongs to the connection it was queued for:
/// one whose connection is gone is not written. Ends once the writer has ended.
Task<void> heartbeat_task(std::string name, UnboundedSender<ClientCommand> command_tx,
                          std::shared_ptr<const MessageBuilder> builder, HeartbeatConfig config,
                          std::shared_ptr<Shared> shared, std::shared_ptr<const ReconnectingStream> stream) {
    using namespace boost::asio::experimental::awaitable_operators;
    base::async::Interval period(config.period);
    for (;;) {
        // The writer's end wakes the wait at once rather than a period later.
        const auto woken = co_await (period.tick() || writer_gone(command_tx));
        if (woken.index() == 1) {
            if (!shared->closing.load()) KV_ERROR(log_target, "{}", sending_on_closed);  // closed on purpose: nothing to say
            co_return;
        }
        auto budget = config.retry.retries();
        if (budget == 0) continue;
        base::async::Interval retry(config.retry.interval);
        while (budget > 0) {
            co_await retry.tick();
            const Beat beat = queue_beat(command_tx, *builder, *shared, *stream);
            if (beat == Beat::WriterGone) {
                if (!shared->closing.load()) KV_ERROR(log_target, "{}", sending_on_closed);
                co_return;  // the writer has ended for good
            }
            if (beat != Beat::MessageRefused) break;
            --budget;
            KV_WARN(log_target, "[{}]: Failed to send heartbeat message: {}", name, send_error_debug);
        }
    }
}

}  // namespace

ExchangeClient::ExchangeClient(std::string name, std::shared_ptr<const MessageBuilder> builder,
                               SubscriptionConfig subscription_config, UnboundedSender<ClientCommand> command_tx,
                               CloseSender close_tx, std::shared_ptr<Shared> shared)
    : name_(std::move(name)),
      message_builder_(std::move(builder)),
      subscription_config_(subscription_config),
      command_tx_(std::move(command_tx)),
      close_tx_(std::move(close_tx)),
      shared_(std::move(shared)) {}

ExchangeClient::~ExchangeClient() {
    std::lock_guard lock(shared_->keeper_mutex);
    shared_->keeper.reset();
}

Task<base::Result<std::shared_ptr<ExchangeClient>, ExchangeClientError>> ExchangeClient::create(ExchangeClientConfig config) {
    if (!config.message_builder) base::stop("an exchange websocket client needs a message builder");
    if (config.subscription_config.retry.interval <= Duration::zero())
        base::stop("the subscription retry interval must be greater than zero");
    if (config.heartbeat && (config.heartbeat->period <= Duration::zero() || config.heartbeat->retry.interval <= Duration::zero()))
        base::stop("the heartbeat period and retry interval must be greater than zero");

    auto [command_tx, command_rx] = base::async::mpsc::unbounded_channel<ClientCommand>();
    auto [message_tx, first_rx] =
        base::async::broadcast::channel<ReceivedMessage>(message_channel_capacity, base::async::broadcast::Overflow::wait);
    auto [close_tx, close_rx] = base::async::mpsc::channel<base::Unit>(message_channel_capacity);
    auto shared = std::make_shared<Shared>();
    shared->keeper.emplace(std::move(first_rx));
    // Before the first connection: what it delivers carries its stamp from the first message.
    if (const auto& stamps = config.reconnect_config.connection_stamps; stamps && *stamps)
        shared->stamp_source = (*stamps)();

    // The stream names what it serves itself; the client's own records name it as the stream's do.
    std::string named = record_name(config.name, config.reconnect_config.serves);
    config.reconnect_config.chain_on_connect(ReconnectConfig::callback(
        on_connect_callback(command_tx, named, config.message_builder, shared)));
    const Duration answer_timeout = config.reconnect_config.attempt_timeout;
    auto stream = co_await ReconnectingStream::connect(config.name, config.message_builder, std::move(config.reconnect_config));
    if (!stream) co_return base::fail(ExchangeClientError(std::move(stream).error()));

    const bool awaits_login = config.message_builder->awaits_auth_answer();
    base::async::spawn(writer_task(*stream, std::move(command_rx), named, std::move(close_rx), shared, awaits_login));
    base::async::spawn(
        reader_task(named, *stream, command_tx, close_tx, std::move(message_tx), shared, config.message_builder));
    if (awaits_login) base::async::spawn(login_deadline_task(named, *stream, shared, answer_timeout));
    if (config.heartbeat)
        base::async::spawn(
            heartbeat_task(named, command_tx, config.message_builder, *config.heartbeat, shared, *stream));

    co_return std::make_shared<ExchangeClient>(std::move(named), std::move(config.message_builder),
                                               config.subscription_config, std::move(command_tx), std::move(close_tx),
                                               std::move(shared));
}

ExchangeClient::MessageReceiver ExchangeClient::message_receiver() const {
    std::lock_guard lock(shared_->keeper_mutex);
    MessageReceiver receiver(*shared_->keeper);  // with the messages kept for the next subscriber
    shared_->keeper = shared_->keeper->resubscribe();
    return receiver;
}

ReplacementReceiver ExchangeClient::replacements() const { return ReplacementReceiver(shared_->replacements); }

void ExchangeClient::stamp_connections(std::function<std::uint64_t()> stamp) const {
    std::lock_guard lock(shared_->stamps_mutex);
    shared_->stamp_source = std::move(stamp);
    if (!shared_->stamp_source) return;
    // The connection made last (up, or lost and being replaced) is the holder's as much as
    // those made from now on: what it delivers from now on carries a stamp too.
    if (const std::uint64_t latest = shared_->login_state().connection; latest > 0) {
        shared_->stamps.insert_or_assign(latest, shared_->stamp_source());
        while (shared_->stamps.size() > Shared::stamps_kept) shared_->stamps.erase(shared_->stamps.begin());
    }
}

void ExchangeClient::close() const {
    shared_->closing.store(true);
    // A full signal queue already holds a close; the writer takes one and closes.
    (void)close_tx_.try_send(base::Unit{});
}

bool ExchangeClient::is_subscribed(const SubscriptionMessage& request) const { return shared_->contains(request); }

Task<base::Status<ExchangeClientError>> ExchangeClient::subscribe(std::vector<SubscriptionMessage> requests) const {
    return change(std::move(requests), true);
}

Task<base::Status<ExchangeClientError>> ExchangeClient::unsubscribe(std::vector<SubscriptionMessage> requests) const {
    return change(std::move(requests), false);
}

Task<base::Status<ExchangeClientError>> ExchangeClient::change(std::vector<SubscriptionMessage> requests,
                                                               bool subscribing) const {
    auto self = shared_from_this();  // the client outlives the call
    // The confirmation can only be a message received from now on: one kept from before the
    // request (a pong, a login answer) would confirm it before the exchange has even seen it.
    MessageReceiver receiver = [&] {
        std::lock_guard lock(shared_->keeper_mutex);
        return shared_->keeper->resubscribe();
    }();
    for (const auto& request : requests) {
        const bool recorded = shared_->contains(request);
        if (subscribing && recorded) co_return base::fail(ExchangeClientError::TopicAlreadySubscribed{request.topic});
        if (!subscribing && !recorded) co_return base::fail(ExchangeClientError::TopicNotFound{request.topic});
        auto outcome = co_await base::async::timeout(subscription_config_.timeout,
                                                     send_and_confirm(request, receiver, subscribing));
        if (!outcome) {
            if (subscribing) KV_WARN(log_target, "[{}]: Timeout when subscribing to topic '{}'.", name_, request.topic);
            else KV_WARN(log_target, "[{}]: Timeout when unsubscribing from topic '{}'.", name_, request.topic);
            co_return base::fail(ExchangeClientError::SubscriptionTimeout{duration_text(subscription_config_.timeout), request.topic});
        }
        if (!*outcome) co_return base::fail(std::move(*outcome).error());
        if (subscribing) KV_INFO(log_target, "[{}]: Successfully subscribed to topic '{}'.", name_, request.topic);
        else KV_INFO(log_target, "[{}]: Successfully unsubscribed from topic '{}'.", name_, request.topic);
    }
    if (subscribing) KV_DEBUG(log_target, "Finished subscription.");
    co_return base::Unit{};
}

Task<base::Status<ExchangeClientError>> ExchangeClient::send_and_confirm(const SubscriptionMessage& request,
                                                                         MessageReceiver& receiver, bool subscribing) const {
    std::uint64_t refusals = 0;
    if (message_builder_->awaits_auth_answer()) {
        // Sent before the login is accepted, a request would be refused. A refused login ends
        // the request with the exchange's answer at once, as does the end of the stream.
        for (;;) {
            const auto ticket = shared_->login_changed.prepare();
            const auto state = shared_->login_state();
            if (state.login == Login::Accepted) {
                refusals = state.refusals;
                break;
            }
            if (state.login == Login::Refused)
                co_return base::fail(ExchangeClientError::AuthenticationRefused{state.last_refusal});
            if (shared_->ended.load()) co_return base::fail(ExchangeClientError::EndOfStream{});
            co_await shared_->login_changed.wait(ticket);
        }
    }
    ClientCommand command = subscribing ? ClientCommand{CommandKind::Subscription, message_builder_->build_subscribe(request)}
                                        : ClientCommand{CommandKind::Unsubscription, message_builder_->build_unsubscribe(request)};
    const Message sent = command.message;
    if (auto queued = command_tx_.send(std::move(command)); !queued)
        co_return base::fail(ExchangeClientError::FlumeSend{std::move(queued).error().value});
    co_return co_await await_confirmation(request, receiver, sent, subscribing, refusals);
}

Task<base::Status<ExchangeClientError>> ExchangeClient::await_confirmation(const SubscriptionMessage& request,
                                                                           MessageReceiver& receiver, const Message& sent,
                                                                           bool subscribing, std::uint64_t refusals) const {
    auto resends = subscription_config_.retry.retries();
    if (resends == 0) {
        shared_->record(request, subscribing);
        co_return base::Unit{};
    }
    using namespace boost::asio::experimental::awaitable_operators;
    const auto kind = subscribing ? CommandKind::Subscription : CommandKind::Unsubscription;
    const bool awaits_login = message_builder_->awaits_auth_answer();
    // Re-sending starts with the first message that is no confirmation and goes on between
    // messages; the wait keeps watching the channel (and the login) meanwhile, so a
    // confirmation, a refused login or the end of the stream is seen at once, not after the
    // re-sends.
    std::optional<base::async::Interval> retry;
    for (;;) {
        auto& arrived = receiver.ready_event();
        const std::array<base::async::detail::Event*, 2> events{&arrived, &shared_->login_changed};
        const std::array<std::uint64_t, 2> tickets{arrived.prepare(), shared_->login_changed.prepare()};
        if (awaits_login) {
            // A later connection's login was refused: the request goes with it, once.
            const auto state = shared_->login_state();
            if (state.refusals != refusals) co_return base::fail(ExchangeClientError::AuthenticationRefused{state.last_refusal});
        }
        auto received = receiver.poll_ready();
        if (!received) {
            if (!retry) {
                co_await base::async::detail::wait_any(events, tickets);
                continue;
            }
            auto woken = co_await (base::async::detail::wait_any(events, tickets) || retry->tick());
            if (woken.index() == 0) continue;
            // Without an accepted login the request could not go out yet anyway.
            if (awaits_login && shared_->accepted_connection() == 0) continue;
            if (subscribing) KV_WARN(log_target, "[{}]: Trying to subscribe to topic '{}'.", name_, request.topic);
            else KV_WARN(log_target, "[{}]: Trying to unsubscribe from topic '{}'.", name_, request.topic);
            if (!command_tx_.send(ClientCommand{kind, sent})) {
                // The writer has ended for good, so the stream has too: the channel closes next.
                retry.reset();
                continue;
            }
            if (--resends == 0) retry.reset();
            continue;
        }
        if (!*received) {
            if (received->error().is_lagged()) continue;
            co_return base::fail(ExchangeClientError::EndOfStream{});  // the reader has ended
        }
        // An accepted login (it may reach this receiver after the login wait let the request go,
        // or, with a builder that does not wait for it, before the request's own answer) answers
        // the login, not the request, as a heartbeat's answer answers the heartbeat: no reason
        // to re-send. Any other answer, an error included, is the builder's to read.
        if (message_builder_->auth_answer(**received).kind == AuthAnswer::Kind::Accepted) continue;
        if (message_builder_->is_heartbeat_answer(**received)) continue;
        const bool confirmed = subscribing ? message_builder_->is_subscription_confirmed(request, **received)
                                           : message_builder_->is_unsubscription_confirmed(request, **received);
        if (confirmed) {
            shared_->record(request, subscribing);
            co_return base::Unit{};
        }
        if (resends > 0 && !retry) retry.emplace(subscription_config_.retry.interval);
    }
}

}  // namespace zv_core::client::ws
