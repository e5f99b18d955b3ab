#pragma once
// The supporting records of the exchange websocket client: subscription requests, the retry,
// subscription, heartbeat and reconnect settings, writer commands, the per-exchange message
// builder contract and the client's configuration.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/scheduler.hpp"
#include "zv_core/client/ws/message.hpp"
#include "zv_core/domain/exchanges/currency_pair.hpp"

namespace zv_core::client::ws {

using Duration = std::chrono::nanoseconds;

/// "10s", "1.5s", "250ms", "3µs", "7ns": the largest unit giving an integer part of at least 1,
/// with only the fraction digits needed.
std::string duration_text(Duration duration);

/// One subscription of an exchange stream; equal in all three fields means the same one.
struct SubscriptionMessage {
    std::string topic;
    CurrencyPair currency_pair;
    std::map<std::string, std::string> params;

    /// SubscriptionMessage { topic: "order", currency_pair: CurrencyPair { base: "BTC", quote: "USDT" }, params: {} }
    std::string debug() const;

    bool operator==(const SubscriptionMessage&) const = default;
};

struct RetryConfig {
    std::optional<std::uint64_t> max_retries;  // none: no limit
    Duration interval{std::chrono::seconds(1)};

    /// max_retries, or the largest 64-bit count when there is no limit.
    std::uint64_t retries() const;
};

struct SubscriptionConfig {
    RetryConfig retry;                            // re-sends while a confirmation is awaited
    Duration timeout{std::chrono::seconds(10)};  // the wait for one confirmation
};

struct HeartbeatConfig {
    RetryConfig retry;                            // attempts per heartbeat and their spacing
    Duration timeout{std::chrono::seconds(10)};  // kept with the settings; not read by the client
    Duration period{std::chrono::seconds(20)};   // between two heartbeats
};

/// How the connection is opened and replaced. The callables are shared between copies.
struct ReconnectConfig {
    using Callback = std::shared_ptr<const std::function<void()>>;
    using RetriesGenerator = std::shared_ptr<const std::function<std::vector<Duration>()>>;
    /// Called once by each client made with the config, as it is made: what stamps that
    /// client's connections from its first on (ExchangeClient::stamp_connections).
    using ConnectionStamps = std::shared_ptr<const std::function<std::function<std::uint64_t()>()>>;

    /// Called for the first connection and after the loss of a proven connection: the waits
    /// before the further attempts. When they run out, the first connection fails; a
    /// replacement goes on with the growing waits below, for as long as the stream is held.
    RetriesGenerator retries_generator;
    Callback on_connect;       // after every successful connection
    Callback on_disconnect;    // when an established connection is lost
    Callback on_connect_fail;  // after every failed attempt
    ConnectionStamps connection_stamps;  // none: no stamps unless one is given
    bool exit_if_first_connect_fails = false;
    /// Whether a lost connection is replaced. Without, a loss ends the stream (reads find its
    /// end, sends fail with exhaust_err()): for a caller that replaces connections itself.
    bool replaces_lost_connections = true;
    /// An attempt (resolve, TCP, TLS and upgrade) that takes longer fails, so a peer that
    /// stalls cannot hold the connection up. With a builder that awaits the login answer, a
    /// login unanswered for as long has its connection replaced.
    Duration attempt_timeout{std::chrono::seconds(10)};
    /// How long a connection that proved itself must stay up for its loss to start a fresh
    /// schedule. One lost sooner goes on with the schedule being walked, so a peer that greets
    /// and then closes every connection cannot make the client reconnect without a pause.
    Duration proving_time{std::chrono::seconds(10)};
    /// The waits that follow the schedule's: the first, then twice as long each time, up to the
    /// longest; each is logged.
    Duration first_growing_wait{std::chrono::seconds(1)};
    Duration longest_growing_wait{std::chrono::seconds(60)};
    /// What the connection serves, as its owner names it ("bybit_linear(mainnet) order stream"):
    /// every record of the client made with the config, its outages and retries among them,
    /// names it beside the client's own name (record_name). Empty: the client's name alone.
    std::string serves;

    /// The default: five waits of 100 ms, callbacks that do nothing, retries on first connect.
    ReconnectConfig();

    /// Makes on_connect run `callback` first, then the on_connect configured before.
    ReconnectConfig& chain_on_connect(Callback callback);

    static Callback callback(std::function<void()> f) {
        return std::make_shared<const std::function<void()>>(std::move(f));
    }
};

/// What the records of a client named `name` call it, serving `serves` (ReconnectConfig::serves):
/// "bybit::ws::client, bybit_linear(mainnet) order stream"; either alone when the other is empty.
std::string record_name(std::string_view name, std::string_view serves);

/// Five waits of 100 ms, a fresh sequence on every call.
std::vector<Duration> default_retries_generator();

enum class CommandKind : std::uint8_t { Heartbeat, Authentication, Subscription, Unsubscription };

/// What the writer sends: the message unchanged; the kind only chooses the log line.
struct ClientCommand {
    CommandKind kind;
    Message message;
    /// The stream's number of the connection the message belongs to (a login): written on that
    /// connection only, never on a later one. 0: any connection.
    std::uint64_t connection = 0;

    bool operator==(const ClientCommand&) const = default;
};

/// How a received message answers the login message.
struct AuthAnswer {
    enum class Kind : std::uint8_t { NotAnAnswer, Accepted, Refused };
    Kind kind = Kind::NotAnAnswer;
    std::string detail;  // what a refusal said, free of credentials

    static AuthAnswer none() { return {}; }
    static AuthAnswer accepted() { return {Kind::Accepted, {}}; }
    static AuthAnswer refused(std::string detail) { return {Kind::Refused, std::move(detail)}; }
};

/// The exchange market's websocket dialect. The client shares one builder between its tasks,
/// so every operation must be safe to call from several threads at once and must not block;
/// only endpoint() may wait (for example for a listen key). No operation reports a failure: a
/// builder that meets a problem records it and yields a substitute.
class MessageBuilder {
public:
    virtual ~MessageBuilder() = default;

    /// The address for the next connection attempt, fetched anew for every attempt.
    virtual base::async::Task<std::string> endpoint() const = 0;
    /// Sent first after every connection.
    virtual Message build_auth() const = 0;
    virtual Message build_subscribe(SubscriptionMessage request) const = 0;
    virtual Message build_unsubscribe(SubscriptionMessage request) const = 0;
    virtual bool is_subscription_confirmed(SubscriptionMessage request, Message received) const = 0;
    virtual bool is_unsubscription_confirmed(SubscriptionMessage request, Message received) const = 0;
    /// Sent after an empty ping frame on every heartbeat.
    virtual Message heartbeat() const = 0;

    /// Whether the exchange answers the login message. When it does, subscriptions (recorded
    /// ones after a reconnection and new ones) go out only once auth_answer() has accepted the
    /// login of the current connection; a refused connection is replaced.
    virtual bool awaits_auth_answer() const { return false; }
    /// Reads a received message as the answer to the login message. With awaits_auth_answer(),
    /// the client asks only while the current connection's login is unanswered and nothing but
    /// logins and heartbeats has been written on it, so an error answer may be read as a refusal.
    virtual AuthAnswer auth_answer(const Message& received) const {
        (void)received;
        return AuthAnswer::none();
    }
    /// Whether a received message answers the heartbeat: such an answer may arrive while a
    /// subscription waits for its own and says nothing about it.
    virtual bool is_heartbeat_answer(const Message& received) const {
        (void)received;
        return false;
    }
    /// Header fields every upgrade request carries beside the protocol's own: a setting an
    /// exchange reads from the handshake. A name or value holding CR, LF or NUL fails the
    /// connection attempt unsent.
    virtual std::vector<std::pair<std::string, std::string>> handshake_headers() const { return {}; }
};

struct ExchangeClientConfig {
    std::string name;  // the log prefix, "[name]"
    std::string url;   // as the caller built it; the client connects to the builder's endpoint()
    std::shared_ptr<const MessageBuilder> message_builder;
    ReconnectConfig reconnect_config;
    SubscriptionConfig subscription_config;
    std::optional<HeartbeatConfig> heartbeat;
};

}  // namespace zv_core::client::ws

template <>
struct std::hash<zv_core::client::ws::SubscriptionMessage> {
    std::size_t operator()(const zv_core::client::ws::SubscriptionMessage& m) const noexcept;
};
