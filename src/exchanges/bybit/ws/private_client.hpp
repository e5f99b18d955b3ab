#pragma once
// The Bybit private position streams of the linear, option and inverse markets, on the generic
// websocket client: the message builder, the private client, the position listener (raw pushes
// of the market's category) and the unified position listener. The three markets share all of
// it; a PrivateMarket record holds what tells them apart.
//
// Every connection opens with {"args":[key,expires,sig],"op":"auth"}, expires a JSON integer
// 10 s ahead and sig = hex HMAC-SHA256(secret, "GET/realtime" + expires).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/async/mpsc.hpp"
#include "exchanges/bybit/convert.hpp"
#include "exchanges/bybit/mod.hpp"
#include "exchanges/bybit/models.hpp"
#include "exchanges/connector/client.hpp"
#include "exchanges/shared/late_instruments.hpp"
#include "exchanges/shared/position_stream.hpp"
#include "exchanges/shared/signing.hpp"
#include "zv_core/client/rest/exchange_client.hpp"
#include "zv_core/client/ws/exchange_client.hpp"
#include "zv_core/client/ws/models.hpp"
#include "zv_core/domain/exchanges/private_ws_error.hpp"

namespace zv_exchanges::bybit::ws {

/// The lower-case hex HMAC-SHA256 of "GET/realtime" + expires: the signature of Bybit's
/// websocket auth, shared by every Bybit websocket client.
std::string auth_signature(const signing::HmacKey& key, std::uint64_t expires);
/// {"args":[api_key,expires,signature],"op":"auth"}, expires = now_millis + 10000.
std::string auth_text(std::string_view api_key, const signing::HmacKey& key, std::uint64_t now_millis);
/// {"op":"ping"}.
std::string ping_text();
/// Reads a received frame as Bybit's answer to an auth request: {"op":"auth","success":true}
/// accepts, any other "auth" reply refuses with its ret_msg; every other frame is none.
zv_core::client::ws::AuthAnswer read_auth_answer(const zv_core::client::ws::Message& received);

enum class CategoryRule : std::uint8_t { Linear, Option, Inverse };

/// What tells the three private markets apart.
struct PrivateMarket {
    ApiType api;
    zv_core::Exchange exchange;
    CategoryRule rule;
    std::string_view builder_log_target;
    std::string_view listener_log_target;
    std::string_view unified_log_target;
    std::string_view end_of_stream_text;  // after "[<client id>"
};

inline constexpr PrivateMarket linear_market{ApiType::LinearV5, zv_core::Exchange::BybitLinear, CategoryRule::Linear,
                                             "zv_exchanges::bybit::linear::ws::message_builder",
                                             "zv_exchanges::bybit::linear::ws::private::position_listener",
                                             "zv_exchanges::bybit::linear::ws::private::unified_position_listener",
                                             "]: Failed to receive unified position response from websocket stream"};
inline constexpr PrivateMarket option_market{ApiType::OptionV5, zv_core::Exchange::BybitOption, CategoryRule::Option,
                                             "zv_exchanges::bybit::option::ws::message_builder",
                                             "zv_exchanges::bybit::option::ws::private::position_listener",
                                             "zv_exchanges::bybit::option::ws::private::unified_position_listener",
                                             "]: Failed to receive unified position response from websocket stream"};
inline constexpr PrivateMarket inverse_market{ApiType::InverseV5, zv_core::Exchange::BybitInverse, CategoryRule::Inverse,
                                              "zv_exchanges::bybit::inverse::ws::message_builder",
                                              "zv_exchanges::bybit::inverse::ws::private::position_listener",
                                              "zv_exchanges::bybit::inverse::ws::private::unified_position_listener",
                                              "]: Failed to receive unified posititon response from websocket stream"};

/// Whether a pushed position belongs to the market.
bool keeps(CategoryRule rule, const models::Position& position);

class MessageBuilder final : public zv_core::client::ws::MessageBuilder {
public:
    MessageBuilder(const PrivateMarket& market, std::string api_key, std::string_view api_secret, std::string endpoint);

    base::async::Task<std::string> endpoint() const override;
    /// The auth request; the ping when the key is empty.
    zv_core::client::ws::Message build_auth() const override;
    zv_core::client::ws::Message build_subscribe(zv_core::client::ws::SubscriptionMessage request) const override;
    zv_core::client::ws::Message build_unsubscribe(zv_core::client::ws::SubscriptionMessage request) const override;
    /// Only {"op":"subscribe","success":true} confirms; a refusal of any op is logged at ERROR.
    bool is_subscription_confirmed(zv_core::client::ws::SubscriptionMessage request,
                                   zv_core::client::ws::Message received) const override;
    /// Only {"op":"unsubscribe","success":true} confirms.
    bool is_unsubscription_confirmed(zv_core::client::ws::SubscriptionMessage request,
                                     zv_core::client::ws::Message received) const override;
    zv_core::client::ws::Message heartbeat() const override;
    /// Bybit answers every auth request: subscriptions wait for the acceptance, and a refused
    /// connection is replaced (so a refusal is retried on the growing waits).
    bool awaits_auth_answer() const override { return true; }
    /// The reply to the auth request ({"op":"auth","success":...}, a refusal with Bybit's
    /// ret_msg); without a key the login is the ping, answered by a pong.
    zv_core::client::ws::AuthAnswer auth_answer(const zv_core::client::ws::Message& received) const override;
    /// {"op":"pong",..} on the private streams, {"op":"ping","ret_msg":"pong",..} on the public ones.
    bool is_heartbeat_answer(const zv_core::client::ws::Message& received) const override;

    /// The auth request at the clock reading `now_millis`.
    std::string auth_at(std::uint64_t now_millis) const;
    /// The topic text: "orderbook.<depth>", "kline.<interval>", private topics bare, others
    /// with ".<base><quote>".
    static std::string topic_text(const zv_core::client::ws::SubscriptionMessage& request);
    std::string build_subscription(const zv_core::client::ws::SubscriptionMessage& request, bool subscribe) const;

private:
    bool confirms(const zv_core::client::ws::Message& received, std::string_view op) const;

    const PrivateMarket* market_;
    std::string api_key_;
    signing::HmacKey key_;
    std::string endpoint_;
};

/// A connected private client of one market.
class PrivateClient final : public client::UnifiedPositionListener {
public:
    struct State {
        const PrivateMarket* market;
        std::string client_id;
        std::string endpoint;
        std::shared_ptr<zv_core::client::ws::ExchangeClient> ws_client;
        /// The market's symbols, grown by look-ups: a position on another is left out, said
        /// once and looked up over REST; delivered once listed.
        std::shared_ptr<StreamInstruments> instruments;
        // Position listeners of the connection: the last one to leave unsubscribes.
        std::shared_ptr<position_stream::SubscriptionUsers> users = std::make_shared<position_stream::SubscriptionUsers>();
    };

    explicit PrivateClient(State state) : state_(std::make_shared<const State>(std::move(state))) {}

    base::async::Task<std::string> base_url() const override;
    std::string client_id() const override { return state_->client_id; }
    zv_core::Exchange exchange() const override { return state_->market->exchange; }
    std::string debug() const override { return client::websocket_client_debug(state_->endpoint); }

    /// Subscribes "position" and delivers every push holding positions of the market, with
    /// only those positions; dropping the receiver ends the listener (and unsubscribes when it
    /// was the connection's last).
    base::async::Task<base::Result<base::async::mpsc::Receiver<models::PrivateWsResponse>, zv_core::PrivateWsError>>
    subscribe_positions() const;

    /// The pushes of subscribe_positions, each as one list of unified positions.
    base::async::Task<base::Outcome<base::async::mpsc::Receiver<std::vector<zv_core::UnifiedPosition>>>>
    listen_unified_positions() const override;

    static zv_core::client::ws::SubscriptionMessage position_subscription();

private:
    position_stream::PositionStream stream() const;

    std::shared_ptr<const State> state_;
};

/// Start-up options beyond the registry's inputs (tests).
struct StartOptions {
    zv_core::client::rest::RestClientOptions rest;
    /// When symbols the exchange said it does not list are asked for again.
    SteadyClock clock;
};

/// Connects (authenticating on every connection), then loads the market's symbol information
/// through its REST client, kept for looking up symbols listed since. Demo is refused before any
/// connection.
base::async::Task<base::Result<std::unique_ptr<PrivateClient>, zv_core::PrivateWsError>> start_private_client(
    const PrivateMarket& market, client::PositionStreamInputs inputs, StartOptions options = {});

}  // namespace zv_exchanges::bybit::ws
