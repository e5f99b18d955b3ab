#pragma once
// The OKX private websocket dialect, one for every OKX market: the address, the signed login,
// subscribe and unsubscribe messages with one argument object each, the "ping" heartbeat, and
// the reading of OKX's answers.
//
//   login:     {"args":[{"apiKey":..,"passphrase":..,"sign":..,"timestamp":"<Unix seconds>"}],"op":"login"}
//              sign = Base64 HMAC-SHA256(secret, timestamp + "GET" + "/users/self/verify")
//   subscribe: {"args":[{"channel":"positions","instType":"SWAP"}],"op":"subscribe"}
//
// Only {"event":"subscribe"} (or "unsubscribe") naming the request's argument confirms it; an
// {"event":"error"} answer is logged with its code and message. Subscriptions wait for
// {"event":"login","code":"0"}; a refused login closes the connection for another.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "exchanges/okx/mod.hpp"
#include "exchanges/shared/signing.hpp"
#include "zv_core/client/ws/models.hpp"

namespace zv_exchanges::okx {

class MessageBuilder final : public zv_core::client::ws::MessageBuilder {
public:
    using Message = zv_core::client::ws::Message;
    using SubscriptionMessage = zv_core::client::ws::SubscriptionMessage;

    MessageBuilder(zv_core::Environment environment, std::string api_key, std::string_view api_secret,
                   std::string api_passphrase, ApiType api_type, Channel channel,
                   WsService service = WsService::Standard);

    /// "wss://" + the host of the environment, channel and service.
    base::async::Task<std::string> endpoint() const override;
    Message build_auth() const override;
    Message build_subscribe(SubscriptionMessage request) const override;
    Message build_unsubscribe(SubscriptionMessage request) const override;
    bool is_subscription_confirmed(SubscriptionMessage request, Message received) const override;
    bool is_unsubscription_confirmed(SubscriptionMessage request, Message received) const override;
    /// The text "ping".
    Message heartbeat() const override;
    bool awaits_auth_answer() const override { return true; }
    /// {"event":"login","code":"0"} accepts; a login answer with another code or an error event
    /// refuses. OKX's error events do not say which request they answer: the client reads one
    /// as a login's answer only while it is the first answer of a connection whose only request
    /// so far is the login.
    zv_core::client::ws::AuthAnswer auth_answer(const Message& received) const override;
    /// The text "pong".
    bool is_heartbeat_answer(const Message& received) const override {
        return received.kind == zv_core::client::ws::MessageKind::Text && received.payload == "pong";
    }

    /// The login message at `timestamp` (Unix seconds).
    Message login_at(std::uint64_t timestamp) const;
    /// {"args":[{"channel":<topic>, <params>...}],"op":<operation>}; a "channel" parameter
    /// replaces the topic.
    Message build_subscription(const SubscriptionMessage& request, std::string_view operation) const;

private:
    bool confirms(const SubscriptionMessage& request, const Message& received, std::string_view event) const;

    std::string api_key_;
    signing::HmacKey key_;
    std::string api_passphrase_;
    ApiType api_type_;
    zv_core::Environment environment_;
    Channel channel_;
    WsService service_;
};

/// The argument object of a request: {"channel": topic} with the request's parameters.
base::json::Value subscription_arg(const zv_core::client::ws::SubscriptionMessage& request);

}  // namespace zv_exchanges::okx
