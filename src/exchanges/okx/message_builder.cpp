#include "exchanges/okx/message_builder.hpp"

#include <fmt/format.h>

#include "base/json/io.hpp"
#include "base/log.hpp"
#include "base/text/base64.hpp"
#include "base/time.hpp"

namespace zv_exchanges::okx {

using base::json::Value;
using zv_core::client::ws::AuthAnswer;

namespace {

constexpr std::string_view log_target = "zv_exchanges::okx::message_builder";

std::string text_member(const Value& object, std::string_view key) {
    const Value* member = object.find(key);
    if (member == nullptr) return {};
    if (member->is_string()) return member->string();
    if (member->is_number()) return member->number_text();
    return {};
}

/// The answer as an object, or null for a text that is none ("pong", pushes of other kinds).
std::optional<Value> event_answer(const zv_core::client::ws::Message& received) {
    auto parsed = base::json::parse(received.payload);
    if (!parsed || !parsed->is_object() || parsed->find("event") == nullptr) return std::nullopt;
    return std::move(*parsed);
}

}  // namespace

MessageBuilder::MessageBuilder(zv_core::Environment environment, std::string api_key, std::string_view api_secret,
                               std::string api_passphrase, ApiType api_type, Channel channel, WsService service)
    : api_key_(std::move(api_key)),
      key_(signing::HmacKey::Digest::Sha256, api_secret),
      api_passphrase_(std::move(api_passphrase)),
      api_type_(api_type),
      environment_(environment),
      channel_(channel),
      service_(service) {}

base::async::Task<std::string> MessageBuilder::endpoint() const {
    auto host = get_host(api_type_, environment_, channel_, service_);
    if (!host) {
        // The clients refuse such an environment before connecting; an empty address fails.
        KV_ERROR(log_target, "No OKX websocket host: {}", host.error().to_string());
        co_return std::string();
    }
    co_return "wss://" + *host;
}

base::json::Value subscription_arg(const zv_core::client::ws::SubscriptionMessage& request) {
    Value arg = Value::object();
    arg.insert("channel", request.topic);
    for (const auto& [key, value] : request.params) arg.insert(key, value);
    return arg;
}

MessageBuilder::Message MessageBuilder::login_at(std::uint64_t timestamp) const {
    const std::string time = std::to_string(timestamp);
    const std::string sign = base::text::base64_encode(key_.digest(time + "GET/users/self/verify"));
    Value arg = Value::object();
    arg.insert("apiKey", api_key_);
    arg.insert("passphrase", api_passphrase_);
    arg.insert("sign", sign);
    arg.insert("timestamp", time);
    Value args = Value::array();
    args.push_back(std::move(arg));
    Value message = Value::object();
    message.insert("args", std::move(args));
    message.insert("op", "login");
    return Message::text(base::json::write(message));
}

MessageBuilder::Message MessageBuilder::build_auth() const {
    const std::int64_t now = base::time::to_unix_secs(base::time::now());
    return login_at(now > 0 ? static_cast<std::uint64_t>(now) : 0);
}

MessageBuilder::Message MessageBuilder::build_subscription(const SubscriptionMessage& request,
                                                           std::string_view operation) const {
    Value args = Value::array();
    args.push_back(subscription_arg(request));
    Value message = Value::object();
    message.insert("args", std::move(args));
    message.insert("op", std::string(operation));
    Message out = Message::text(base::json::write(message));
    KV_INFO(log_target, "[build_message] Websocket subscription message {}", out.payload);
    return out;
}

MessageBuilder::Message MessageBuilder::build_subscribe(SubscriptionMessage request) const {
    return build_subscription(request, "subscribe");
}

MessageBuilder::Message MessageBuilder::build_unsubscribe(SubscriptionMessage request) const {
    return build_subscription(request, "unsubscribe");
}

bool MessageBuilder::confirms(const SubscriptionMessage& request, const Message& received, std::string_view event) const {
    auto answer = event_answer(received);
    if (!answer) return false;
    const std::string got = text_member(*answer, "event");
    if (got == "error") {
        KV_ERROR(log_target, "OKX refused a request while {} was awaited: code {}: {}", event,
                 text_member(*answer, "code"), text_member(*answer, "msg"));
        return false;
    }
    if (got != event) return false;
    const Value* arg = answer->find("arg");
    if (arg == nullptr || !arg->is_object()) return false;
    const Value wanted = subscription_arg(request);
    for (const auto& member : wanted.members()) {
        const Value* value = arg->find(member.key);
        if (value == nullptr || !(*value == member.value)) return false;
    }
    return true;
}

bool MessageBuilder::is_subscription_confirmed(SubscriptionMessage request, Message received) const {
    return confirms(request, received, "subscribe");
}

bool MessageBuilder::is_unsubscription_confirmed(SubscriptionMessage request, Message received) const {
    return confirms(request, received, "unsubscribe");
}

MessageBuilder::Message MessageBuilder::heartbeat() const { return Message::text("ping"); }

AuthAnswer MessageBuilder::auth_answer(const Message& received) const {
    auto answer = event_answer(received);
    if (!answer) return AuthAnswer::none();
    const std::string event = text_member(*answer, "event");
    const std::string code = text_member(*answer, "code");
    if (event == "login" && code == "0") return AuthAnswer::accepted();
    if (event == "login" || event == "error")
        return AuthAnswer::refused(fmt::format("code {}: {}", code, text_member(*answer, "msg")));
    return AuthAnswer::none();
}

}  // namespace zv_exchanges::okx
