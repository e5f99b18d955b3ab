#pragma once
// The Paradigm future-spread websocket dialect: JSON-RPC 2.0 texts. The connection is
// authenticated by the API key in its URL; the authentication message and the heartbeat are
// the same fixed text, {"id":1,"jsonrpc":"2.0","method":"heartbeat"}.
#include <string>

#include "zv_core/client/ws/models.hpp"

namespace zv_exchanges::paradigm::future_spread_dashboard::ws {

inline constexpr std::string_view message_builder_log_target =
    "zv_exchanges::paradigm::future_spread_dashboard::ws::message_builder";

class MessageBuilder final : public zv_core::client::ws::MessageBuilder {
public:
    explicit MessageBuilder(std::string url) : url_(std::move(url)) {}

    base::async::Task<std::string> endpoint() const override;
    zv_core::client::ws::Message build_auth() const override { return heartbeat(); }
    /// {"jsonrpc":"2.0","method":"subscribe","params":{"channel":<topic>}}
    zv_core::client::ws::Message build_subscribe(zv_core::client::ws::SubscriptionMessage request) const override;
    /// {"jsonrpc":"2.0","method":"unsubscribe","params":{"channel":<topic>}}
    zv_core::client::ws::Message build_unsubscribe(zv_core::client::ws::SubscriptionMessage request) const override;
    /// A JSON-RPC answer with a "result" and no "error".
    bool is_subscription_confirmed(zv_core::client::ws::SubscriptionMessage request,
                                   zv_core::client::ws::Message received) const override;
    bool is_unsubscription_confirmed(zv_core::client::ws::SubscriptionMessage request,
                                     zv_core::client::ws::Message received) const override;
    zv_core::client::ws::Message heartbeat() const override;

private:
    std::string url_;
};

}  // namespace zv_exchanges::paradigm::future_spread_dashboard::ws
