#include "exchanges/bybit/ws/private_client.hpp"

#include <fmt/format.h>

#include "base/async/select.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "exchanges/bybit/rest/market_core.hpp"
#include "exchanges/bybit/rest/markets.hpp"

namespace zv_exchanges::bybit::ws {

using base::json::Value;
using zv_core::PrivateWsError;
using zv_core::UnifiedPosition;
using zv_core::client::ws::ExchangeClient;
using zv_core::client::ws::Message;
using zv_core::client::ws::SubscriptionMessage;

namespace {

std::uint64_t now_millis() { return static_cast<std::uint64_t>(base::time::to_unix_millis(base::time::now())); }

bool is_private_topic(std::string_view topic) {
    return topic == "position" || topic == "execution" || topic == "order" || topic == "wallet" || topic == "greeks";
}

}  // namespace

// ---- auth and texts shared by every Bybit websocket client ---------------------------------------

std::string auth_signature(const signing::HmacKey& key, std::uint64_t expires) {
    return key.sign_hex("GET/realtime" + std::to_string(expires));
}

std::string auth_text(std::string_view api_key, const signing::HmacKey& key, std::uint64_t now_millis) {
    const std::uint64_t expires = now_millis + 10'000;
    Value args = Value::array();
    args.push_back(std::string(api_key));
    args.push_back(expires);
    args.push_back(auth_signature(key, expires));
    Value message = Value::object();
    message.insert("args", std::move(args));
    message.insert("op", "auth");
    return base::json::write(message);
}

std::string ping_text() { return R"({"op":"ping"})"; }

bool keeps(CategoryRule rule, const models::Position& position) {
    switch (rule) {
        case CategoryRule::Linear: return position.is_linear();
        case CategoryRule::Option: return position.is_option();
        case CategoryRule::Inverse: return position.is_inverse();
    }
    return false;
}

// ---- message builder ----------------------------------------------------------------------------

MessageBuilder::MessageBuilder(const PrivateMarket& market, std::string api_key, std::string_view api_secret,
                               std::string endpoint)
    : market_(&market),
      api_key_(std::move(api_key)),
      key_(signing::HmacKey::Digest::Sha256, api_secret),
      endpoint_(std::move(endpoint)) {}

base::async::Task<std::string> MessageBuilder::endpoint() const { co_return endpoint_; }

std::string MessageBuilder::auth_at(std::uint64_t now) const {
    if (api_key_.empty()) return ping_text();
    return auth_text(api_key_, key_, now);
}

Message MessageBuilder::build_auth() const { return Message::text(auth_at(now_millis())); }

std::string MessageBuilder::topic_text(const SubscriptionMessage& request) {
    std::string topic = request.topic;
    auto param = [&](const char* key) {
        auto found = request.params.find(key);
        return found == request.params.end() ? std::string("1") : found->second;
    };
    if (topic == "orderbook")
        topic += "." + param("depth");
    else if (topic == "kline" || topic == "kline_lt")
        topic += "." + param("interval");
    if (!is_private_topic(topic)) topic += "." + request.currency_pair.join(std::nullopt);
    return topic;
}

std::string MessageBuilder::build_subscription(const SubscriptionMessage& request, bool subscribe) const {
    Value args = Value::array();
    args.push_back(topic_text(request));
    Value message = Value::object();
    message.insert("args", std::move(args));
    message.insert("op", subscribe ? "subscribe" : "unsubscribe");
    std::string text = base::json::write(message);
    KV_INFO(market_->builder_log_target, "[build_request] Websocket subscription message {}", text);
    return text;
}

Message MessageBuilder::build_subscribe(SubscriptionMessage request) const {
    return Message::text(build_subscription(request, true));
}

Message MessageBuilder::build_unsubscribe(SubscriptionMessage request) const {
    return Message::text(build_subscription(request, false));
}

bool MessageBuilder::confirms(const Message& received, std::string_view op) const {
    if (received.kind != zv_core::client::ws::MessageKind::Text) return false;
    auto reply = base::json::parse(received.payload);
    if (!reply || !reply->is_object()) return false;
    const Value* success = reply->find("success");
    const Value* got_op = reply->find("op");
    if (success == nullptr || !success->is_bool() || got_op == nullptr || !got_op->is_string()) return false;
    if (!success->boolean()) {
        // Names the op and Bybit's reason only: the frame itself may echo the key.
        const Value* reason = reply->find("ret_msg");
        KV_ERROR(market_->builder_log_target, "Bybit refused the {} request: {}", got_op->string(),
                 reason != nullptr && reason->is_string() ? reason->string() : std::string());
        return false;
    }
    return got_op->string() == op;
}

bool MessageBuilder::is_subscription_confirmed(SubscriptionMessage, Message received) const {
    return confirms(received, "subscribe");
}

bool MessageBuilder::is_unsubscription_confirmed(SubscriptionMessage, Message received) const {
    return confirms(received, "unsubscribe");
}

Message MessageBuilder::heartbeat() const { return Message::text(ping_text()); }

// ---- the listeners ------------------------------------------------------------------------------

namespace {

using PositionList = std::vector<UnifiedPosition>;
using PushSender = base::async::mpsc::UnboundedSender<models::PrivateWsResponse>;
using State = PrivateClient::State;

/// The push's positions of the market, or none when the text is no position push or holds none.
std::optional<models::PrivateWsResponse> market_push(const State& state, const Message& message) {
    auto push = base::json::from_str<models::PrivateWsResponse>(message.text_form());
    if (!push) return std::nullopt;
    std::vector<models::Position> kept;
    for (models::Position& position : push->data)
        if (keeps(state.market->rule, position)) kept.push_back(std::move(position));
    if (kept.empty()) return std::nullopt;
    push->data = std::move(kept);
    return std::move(*push);
}

/// Logs a refused auth reply. After a reconnection no subscription waits for replies, so only
/// the listeners see it; one of them, the connection's reporter, logs it.
void report_auth_refusal(const State& state, std::uint64_t listener, const Message& message) {
    std::uint64_t reporter = 0;
    if (!state.refusal_reporter->compare_exchange_strong(reporter, listener) && reporter != listener) return;
    if (message.kind != zv_core::client::ws::MessageKind::Text || message.payload.find("\"auth\"") == std::string::npos)
        return;
    auto reply = base::json::parse(message.payload);
    if (!reply || !reply->is_object()) return;
    const Value* op = reply->find("op");
    const Value* success = reply->find("success");
    if (op == nullptr || !op->is_string() || op->string() != "auth" || success == nullptr || !success->is_bool() ||
        success->boolean())
        return;
    const Value* reason = reply->find("ret_msg");
    KV_ERROR(state.market->builder_log_target, "Bybit refused the auth request: {}",
             reason != nullptr && reason->is_string() ? reason->string() : std::string());
}

/// Reads the connection's messages until the consumer drops its end or nothing can arrive any
/// more; then, as the connection's last listener, unsubscribes.
base::async::Task<void> listen_positions(std::shared_ptr<const State> state, ExchangeClient::MessageReceiver messages,
                                         PushSender output) {
    const std::string_view target = state->market->listener_log_target;
    const std::string& id = state->client_id;
    static std::atomic<std::uint64_t> listener_ids{1};
    const std::uint64_t listener = listener_ids.fetch_add(1);
    bool consumer_gone = false;
    for (;;) {
        auto next = co_await base::async::select(output, messages);
        if (next.index() == 0) {
            consumer_gone = true;
            break;
        }
        auto message = std::get<1>(std::move(next));
        if (!message) {
            KV_ERROR(target, "[{}]: Failed to receive position response from websocket stream with error {}", id,
                     message.error().to_string());
            if (message.error().is_closed()) break;  // would answer at once forever
            continue;
        }
        report_auth_refusal(*state, listener, *message);
        auto push = market_push(*state, *message);
        if (!push) continue;
        KV_INFO(target, "[{}]: Received position response: {}", id, push->debug());
        if (!output.send(std::move(*push)))
            KV_WARN(target, "[{}]: Failed to forward position response to downstream receivers: channel closed", id);
    }
    std::uint64_t reporter = listener;
    state->refusal_reporter->compare_exchange_strong(reporter, 0);
    bool last = false;
    {
        std::lock_guard lock(*state->listeners_mutex);
        last = --*state->listeners == 0;
    }
    if (!consumer_gone || !last) co_return;
    std::vector<SubscriptionMessage> subscriptions{PrivateClient::position_subscription()};
    KV_INFO(target, "[{}]: Unsubscribing from position topic: [{}]", id, subscriptions.front().debug());
    auto unsubscribed = co_await state->ws_client->unsubscribe(std::move(subscriptions));
    if (!unsubscribed)
        KV_WARN(target, "[{}]: Failed to unsubscribe from position topic: {}", id, unsubscribed.error().to_string());
}

/// Converts every push into one list until the consumer drops its end or the pushes end.
base::async::Task<void> unify_positions(const PrivateMarket* market, std::string id, models::SymbolInfoMap symbols,
                                        base::async::mpsc::Receiver<models::PrivateWsResponse> upstream,
                                        base::async::mpsc::UnboundedSender<PositionList> output) {
    const std::string_view target = market->unified_log_target;
    for (;;) {
        auto next = co_await base::async::select(output, upstream);
        if (next.index() == 0) break;
        auto push = std::get<1>(std::move(next));
        if (!push) {
            KV_ERROR(target, "[{}{}", id, market->end_of_stream_text);
            break;  // dropping the output ends the consumer's stream
        }
        PositionList list;
        list.reserve(push->data.size());
        bool converted = true;
        for (const models::Position& position : push->data) {
            auto unified = models::ws_position_to_unified(position, market->exchange, symbols);
            if (!unified) {
                KV_ERROR(target, "[{}]: Failed to convert to unified position: {}", id, unified.error().to_string());
                converted = false;
                break;
            }
            list.push_back(std::move(*unified));
        }
        if (!converted) continue;
        if (!output.send(std::move(list)))
            KV_WARN(target, "[{}]: Failed to forward position response to downstream receivers: channel closed", id);
    }
    // Leaving drops `upstream`, which ends the position listener.
}

}  // namespace

SubscriptionMessage PrivateClient::position_subscription() {
    return SubscriptionMessage{"position", zv_core::CurrencyPair("", ""), {}};
}

base::async::Task<std::string> PrivateClient::base_url() const { co_return state_->endpoint; }

base::async::Task<base::Result<base::async::mpsc::Receiver<models::PrivateWsResponse>, PrivateWsError>>
PrivateClient::subscribe_positions() const {
    {
        // Counted before subscribing, so an ending listener never unsubscribes under a new one.
        std::lock_guard lock(*state_->listeners_mutex);
        ++*state_->listeners;
    }
    std::vector<SubscriptionMessage> subscriptions{position_subscription()};
    auto subscribed = co_await state_->ws_client->subscribe(std::move(subscriptions));
    if (!subscribed &&
        subscribed.error().get_if<zv_core::client::ws::ExchangeClientError::TopicAlreadySubscribed>() == nullptr) {
        std::lock_guard lock(*state_->listeners_mutex);
        --*state_->listeners;
        co_return base::fail(PrivateWsError(std::move(subscribed).error()));
    }
    auto [tx, rx] = base::async::mpsc::unbounded_channel<models::PrivateWsResponse>();
    base::async::spawn(listen_positions(state_, state_->ws_client->message_receiver(), std::move(tx)));
    co_return std::move(rx);
}

base::async::Task<base::Outcome<base::async::mpsc::Receiver<PositionList>>> PrivateClient::listen_unified_positions()
    const {
    auto upstream = co_await subscribe_positions();
    if (!upstream) co_return base::fail(std::move(upstream).error().into_error());
    auto [tx, rx] = base::async::mpsc::unbounded_channel<PositionList>();
    base::async::spawn(unify_positions(state_->market, state_->client_id, state_->unified_symbol_info,
                                       std::move(*upstream), std::move(tx)));
    co_return std::move(rx);
}

// ---- start-up -------------------------------------------------------------------------------------

namespace {

template <class RestMarket>
base::async::Task<base::Outcome<models::SymbolInfoMap>> load_symbols(client::PositionStreamInputs& inputs,
                                                                    const zv_core::client::rest::RestClientOptions& options) {
    auto rest = co_await rest::MarketCore<RestMarket>::create(inputs.api_key, inputs.api_secret, inputs.environment,
                                                              std::nullopt, std::nullopt, inputs.cache, options);
    if (!rest) co_return base::fail(std::move(rest).error());
    co_return rest->unified_symbol_info();
}

}  // namespace

base::async::Task<base::Result<std::unique_ptr<PrivateClient>, PrivateWsError>> start_private_client(
    const PrivateMarket& market, client::PositionStreamInputs inputs, StartOptions options) {
    std::string id = inputs.client_id ? std::move(*inputs.client_id) : client_id(market.api, Channel::WebsocketPrivate);
    auto host = get_host(market.api, inputs.environment, Channel::WebsocketPrivate);
    if (!host) co_return base::fail(PrivateWsError(std::move(host).error()));
    const std::string endpoint = "wss://" + *host;

    // The connection first, then the REST side, as the trader expects.
    zv_core::client::ws::ExchangeClientConfig config;
    config.name = id;
    config.url = endpoint;
    config.message_builder = std::make_shared<const MessageBuilder>(market, inputs.api_key, inputs.api_secret, endpoint);
    config.reconnect_config = inputs.reconnect;
    config.subscription_config = inputs.settings;
    config.heartbeat = inputs.heartbeat;
    auto ws_client = co_await ExchangeClient::create(std::move(config));
    if (!ws_client) co_return base::fail(PrivateWsError(std::move(ws_client).error()));

    base::Outcome<models::SymbolInfoMap> symbols = base::fail(base::Error("no market"));
    switch (market.rule) {
        case CategoryRule::Linear: symbols = co_await load_symbols<rest::LinearMarket>(inputs, options.rest); break;
        case CategoryRule::Option: symbols = co_await load_symbols<rest::OptionMarket>(inputs, options.rest); break;
        case CategoryRule::Inverse: symbols = co_await load_symbols<rest::InverseMarket>(inputs, options.rest); break;
    }
    if (!symbols) co_return base::fail(PrivateWsError(std::move(symbols).error()));

    PrivateClient::State state;
    state.market = &market;
    state.client_id = std::move(id);
    state.endpoint = endpoint;
    state.ws_client = std::move(*ws_client);
    state.unified_symbol_info = std::move(*symbols);
    co_return std::make_unique<PrivateClient>(std::move(state));
}

namespace {

base::async::Task<base::Result<client::OwnedPositionListener, PrivateWsError>> build(const PrivateMarket& market,
                                                                                     client::PositionStreamInputs inputs) {
    auto started = co_await start_private_client(market, std::move(inputs));
    if (!started) co_return base::fail(std::move(started).error());
    co_return client::OwnedPositionListener(std::move(*started));
}

}  // namespace

base::async::Task<base::Result<client::OwnedPositionListener, PrivateWsError>> build_linear_position_listener(
    client::PositionStreamInputs inputs) {
    return build(linear_market, std::move(inputs));
}
base::async::Task<base::Result<client::OwnedPositionListener, PrivateWsError>> build_option_position_listener(
    client::PositionStreamInputs inputs) {
    return build(option_market, std::move(inputs));
}
base::async::Task<base::Result<client::OwnedPositionListener, PrivateWsError>> build_inverse_position_listener(
    client::PositionStreamInputs inputs) {
    return build(inverse_market, std::move(inputs));
}

}  // namespace zv_exchanges::bybit::ws
