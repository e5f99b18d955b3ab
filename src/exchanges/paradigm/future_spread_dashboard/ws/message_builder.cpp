#include "exchanges/paradigm/future_spread_dashboard/ws/message_builder.hpp"

#include "base/json/json.hpp"
#include "base/log.hpp"

namespace zv_exchanges::paradigm::future_spread_dashboard::ws {
namespace {

using base::json::Value;
using zv_core::client::ws::Message;

Message channel_message(std::string_view method, const std::string& channel) {
    Value params = Value::object();
    params.insert("channel", channel);
    Value message = Value::object();
    message.insert("jsonrpc", "2.0");
    message.insert("method", std::string(method));
    message.insert("params", std::move(params));
    return Message::text(base::json::write(message));
}

bool is_answer(const Message& received) {
    if (received.kind != zv_core::client::ws::MessageKind::Text) return false;
    auto parsed = base::json::parse(received.payload);
    return parsed && parsed->is_object() && parsed->find("result") != nullptr && parsed->find("error") == nullptr;
}

}  // namespace

base::async::Task<std::string> MessageBuilder::endpoint() const { co_return url_; }

Message MessageBuilder::build_subscribe(zv_core::client::ws::SubscriptionMessage request) const {
    Message message = channel_message("subscribe", request.topic);
    KV_INFO(message_builder_log_target, "[build_subscription] Websocket subscription message {}", message.payload);
    return message;
}

Message MessageBuilder::build_unsubscribe(zv_core::client::ws::SubscriptionMessage request) const {
    return channel_message("unsubscribe", request.topic);
}

bool MessageBuilder::is_subscription_confirmed(zv_core::client::ws::SubscriptionMessage, Message received) const {
    return is_answer(received);
}

bool MessageBuilder::is_unsubscription_confirmed(zv_core::client::ws::SubscriptionMessage, Message received) const {
    return is_answer(received);
}

Message MessageBuilder::heartbeat() const {
    Value message = Value::object();
    message.insert("id", Value(1));
    message.insert("jsonrpc", "2.0");
    message.insert("method", "heartbeat");
    return Message::text(base::json::write(message));
}

}  // namespace zv_exchanges::paradigm::future_spread_dashboard::ws
