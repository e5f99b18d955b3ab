#include "exchanges/kucoin/message_builder.hpp"

#include <algorithm>
#include <charconv>
#include <random>

#include "base/defect.hpp"
#include "base/log.hpp"
#include "base/uuid.hpp"

namespace zv_exchanges::kucoin::message_builder {

using base::json::Value;
using zv_core::client::ws::Message;
using zv_core::client::ws::SubscriptionMessage;

namespace {

constexpr std::size_t remembered_ids = 64;

/// A random 32-bit id from a generator seeded by the operating system.
std::uint32_t random_id() {
    std::random_device device;
    return static_cast<std::uint32_t>(device());
}

}  // namespace

std::optional<std::string> connect_url(const KucoinBulletResponse& bullet, const std::string& connect_id) {
    if (bullet.data.instance_servers.empty()) return std::nullopt;
    return bullet.data.instance_servers.front().endpoint + "?token=" + bullet.data.token + "&connectId=" + connect_id;
}

base::Outcome<std::shared_ptr<MessageBuilder>> MessageBuilder::create(std::string api_key, std::string api_secret,
                                                                      std::string api_passphrase, ApiType api_type,
                                                                      zv_core::Environment environment, Channel channel,
                                                                      zv_core::client::rest::RestClientOptions options) {
    ExchangeErrorHandler handler(false, ws_client_id(ApiType::Spot, channel), zv_core::Exchange::KucoinSpot);
    HeadersBuilderKucoin signer(ApiType::Spot, std::move(api_key), api_secret, api_passphrase);
    auto rest_client = RestClient::create(std::move(handler), std::move(signer), std::move(options));
    if (!rest_client) return base::fail(std::move(rest_client).error());
    return std::make_shared<MessageBuilder>(environment, api_type,
                                            std::make_shared<const RestClient>(std::move(*rest_client)), channel);
}

base::async::Task<std::string> MessageBuilder::endpoint() const {
    const std::string path =
        channel_ == Channel::WebsocketPrivate ? "/api/v1/bullet-private" : "/api/v1/bullet-public";
    auto uri = build_url(host(api_type_, environment_, Channel::Rest), path, std::nullopt, false);
    if (!uri) base::stop("failed to parse as Uri");
    auto response = co_await rest_client_->post<Value>(std::move(*uri), std::nullopt, std::nullopt, "login", "");
    if (!response) {
        KV_ERROR(log_target, "unable to fetch kucoin bullet due to {}", response.error().to_string());
        co_return std::string();
    }
    auto bullet = base::json::from_str<KucoinBulletResponse>(response->content);
    if (!bullet) {
        KV_ERROR(log_target, "Unable to parse bullet response from Kucoin due to {}", bullet.error().to_string());
        co_return std::string();
    }
    auto url = connect_url(*bullet, base::uuid::new_v4());
    if (!url) {
        KV_ERROR(log_target, "Kucoin bullet response names no instance server");
        co_return std::string();
    }
    co_return std::move(*url);
}

Message MessageBuilder::ping() {
    Value message = Value::object();
    message.insert("id", std::to_string(random_id()));
    message.insert("type", "ping");
    return Message::text(base::json::write(message));
}

Message MessageBuilder::subscription(const SubscriptionMessage& request, std::string_view type) const {
    const std::uint32_t id = random_id();
    {
        std::lock_guard lock(ids_mutex_);
        sent_ids_.push_back(id);
        if (sent_ids_.size() > remembered_ids) sent_ids_.pop_front();
    }
    Value message = Value::object();
    message.insert("id", id);
    message.insert("privateChannel", request.params.contains("privateChannel"));
    message.insert("response", true);
    message.insert("topic", request.topic);
    message.insert("type", std::string(type));
    std::string text = base::json::write(message);
    KV_INFO(log_target, "[build_request] Websocket subscription message {}", text);
    return Message::text(std::move(text));
}

Message MessageBuilder::build_subscribe(SubscriptionMessage request) const { return subscription(request, "subscribe"); }

Message MessageBuilder::build_unsubscribe(SubscriptionMessage request) const {
    return subscription(request, "unsubscribe");
}

bool MessageBuilder::confirmed(const SubscriptionMessage& request, const Message& received) const {
    // KuCoin answers a request with {"id": "<its id>", "type": "ack"}; the first message after
    // a request is taken as its confirmation either way, so other answers are only reported.
    bool acknowledged = false;
    if (auto value = base::json::parse(received.payload); value && value->is_object()) {
        const Value* type = value->find("type");
        const Value* id = value->find("id");
        if (type && type->as_string() == "ack" && id) {
            std::optional<std::uint64_t> number;
            if (auto text = id->as_string()) {
                std::uint64_t parsed = 0;
                if (std::from_chars(text->data(), text->data() + text->size(), parsed).ec == std::errc{}) number = parsed;
            } else {
                number = id->as_u64();
            }
            std::lock_guard lock(ids_mutex_);
            acknowledged = number && std::find(sent_ids_.begin(), sent_ids_.end(), *number) != sent_ids_.end();
        }
    }
    if (!acknowledged)
        KV_WARN(log_target, "Taking a message that is no acknowledgement as the confirmation of {}: {}", request.topic,
                zv_core::client::ws::redacted_text_form(received));
    return true;
}

bool MessageBuilder::is_subscription_confirmed(SubscriptionMessage request, Message received) const {
    return confirmed(request, received);
}

bool MessageBuilder::is_unsubscription_confirmed(SubscriptionMessage request, Message received) const {
    return confirmed(request, received);
}

}  // namespace zv_exchanges::kucoin::message_builder
