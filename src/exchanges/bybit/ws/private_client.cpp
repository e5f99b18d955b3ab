#include "exchanges/bybit/ws/private_client.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/time.hpp"
#include "exchanges/bybit/rest/market_core.hpp"
#include "exchanges/bybit/rest/markets.hpp"
#include "exchanges/shared/private_connection.hpp"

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

zv_core::client::ws::AuthAnswer read_auth_answer(const Message& received) {
    using zv_core::client::ws::AuthAnswer;
    if (received.kind != zv_core::client::ws::MessageKind::Text) return AuthAnswer::none();
    auto reply = base::json::parse(received.payload);
    if (!reply || !reply->is_object()) return AuthAnswer::none();
    const Value* op = reply->find("op");
    if (op == nullptr || !op->is_string() || op->string() != "auth") return AuthAnswer::none();
    const Value* success = reply->find("success");
    if (success != nullptr && success->is_bool() && success->boolean()) return AuthAnswer::accepted();
    const Value* reason = reply->find("ret_msg");
    return AuthAnswer::refused(reason != nullptr && reason->is_string() ? reason->string() : std::string());
}

zv_core::client::ws::AuthAnswer MessageBuilder::auth_answer(const Message& received) const {
    if (api_key_.empty() && is_heartbeat_answer(received)) return zv_core::client::ws::AuthAnswer::accepted();
    return read_auth_answer(received);
}

bool MessageBuilder::is_heartbeat_answer(const Message& received) const {
    if (received.kind != zv_core::client::ws::MessageKind::Text) return false;
    auto reply = base::json::parse(received.payload);
    if (!reply || !reply->is_object()) return false;
    const Value* op = reply->find("op");
    return op != nullptr && op->is_string() && (op->string() == "pong" || op->string() == "ping");
}

// ---- the listeners ------------------------------------------------------------------------------

namespace {

using PositionList = std::vector<UnifiedPosition>;
using State = PrivateClient::State;

/// Whether `text` is a push of the position topic, read or not.
bool on_the_position_topic(const std::string& text) {
    auto value = base::json::parse(text);
    if (!value || !value->is_object()) return false;
    const Value* topic = value->find("topic");
    return topic != nullptr && topic->is_string() && topic->string().starts_with("position");
}

/// The push's positions of the market, none when the text is no position push or holds none,
/// or why a push of the position topic does not read.
base::Outcome<std::optional<models::PrivateWsResponse>> market_push(const State& state, const Message& message) {
    const std::string text = message.text_form();
    auto push = base::json::from_str<models::PrivateWsResponse>(text);
    if (!push) {
        // Answers and heartbeats are no push; a position push that does not read is said.
        if (on_the_position_topic(text)) return base::fail(base::Error(push.error().to_string()));
        return std::optional<models::PrivateWsResponse>();
    }
    std::vector<models::Position> kept;
    for (models::Position& position : push->data)
        if (keeps(state.market->rule, position)) kept.push_back(std::move(position));
    if (kept.empty()) return std::optional<models::PrivateWsResponse>();
    push->data = std::move(kept);
    return std::optional<models::PrivateWsResponse>(std::move(*push));
}

/// The reader of one position listener: every message read as a push of the market.
position_stream::PushReader<models::PrivateWsResponse> read_push(std::shared_ptr<const State> state) {
    return [state = std::move(state)](const Message& message) { return market_push(*state, message); };
}

/// Every position of a push on a symbol known now; a failure other than an unknown symbol drops
/// the push.
base::Outcome<std::optional<PositionList>> convert_push(const State& state, LeftOutPositions& left_out,
                                                       const models::PrivateWsResponse& push) {
    return convert_known_positions(
        push.data, left_out, [](const models::Position& position) -> const std::string& { return position.symbol; },
        [exchange = state.market->exchange](const models::Position& position, const models::SymbolInfoMap& known)
            -> base::Outcome<std::optional<zv_core::UnifiedPosition>> {
            auto unified = models::ws_position_to_unified(position, exchange, known);
            if (!unified) return base::fail(std::move(unified).error());
            return std::optional<zv_core::UnifiedPosition>(std::move(*unified));
        },
        [](const models::Position&) {});
}

/// Bybit words no end-of-stream record of its own: the failed receive says it.
constexpr position_stream::NoteTexts notes = [] {
    position_stream::NoteTexts texts;
    texts.stream_ended = {};
    return texts;
}();

}  // namespace

SubscriptionMessage PrivateClient::position_subscription() {
    return SubscriptionMessage{"position", zv_core::CurrencyPair("", ""), {}};
}

base::async::Task<std::string> PrivateClient::base_url() const { co_return state_->endpoint; }

position_stream::PositionStream PrivateClient::stream() const {
    const PrivateMarket& market = *state_->market;
    return {state_->client_id,
            state_->ws_client,
            state_->users,
            position_subscription(),
            {market.listener_log_target, market.unified_log_target, market.end_of_stream_text, notes}};
}

base::async::Task<base::Result<base::async::mpsc::Receiver<models::PrivateWsResponse>, PrivateWsError>>
PrivateClient::subscribe_positions() const {
    return position_stream::listen_positions<models::PrivateWsResponse>(stream(), read_push(state_));
}

base::async::Task<base::Outcome<base::async::mpsc::Receiver<PositionList>>> PrivateClient::listen_unified_positions()
    const {
    // The conversion keeps the client's state alive: the client may go first.
    auto left_out = state_->instruments->listener(StreamInstruments::Pushes::Events);
    position_stream::PushConverter<models::PrivateWsResponse> convert =
        [state = state_, left_out](models::PrivateWsResponse push) { return convert_push(*state, *left_out, push); };
    return position_stream::listen_unified_positions<models::PrivateWsResponse>(stream(), read_push(state_),
                                                                                 std::move(convert), std::move(left_out));
}

// ---- start-up -------------------------------------------------------------------------------------

namespace {

/// The market's symbol information, and the look-up of a symbol listed since over the same
/// REST client.
struct RestSide {
    models::SymbolInfoMap symbols;
    InstrumentLookup lookup;
};

template <class RestMarket>
base::async::Task<base::Outcome<RestSide>> load_rest_side(client::PositionStreamInputs& inputs,
                                                          const zv_core::client::rest::RestClientOptions& options) {
    auto rest = co_await rest::MarketCore<RestMarket>::create(inputs.api_key, inputs.api_secret, inputs.environment,
                                                              std::nullopt, std::nullopt, inputs.cache, options);
    if (!rest) co_return base::fail(std::move(rest).error().general());
    auto core = std::make_shared<const rest::MarketCore<RestMarket>>(std::move(*rest));
    RestSide side{core->unified_symbol_info(), {}};
    side.lookup = [core](std::string symbol) { return core->look_up_instrument(std::move(symbol)); };
    co_return side;
}

}  // namespace

base::async::Task<base::Result<std::unique_ptr<PrivateClient>, PrivateWsError>> start_private_client(
    const PrivateMarket& market, client::PositionStreamInputs inputs, StartOptions options) {
    std::string id = inputs.client_id ? std::move(*inputs.client_id) : client_id(market.api, Channel::WebsocketPrivate);
    auto host = get_host(market.api, inputs.environment, Channel::WebsocketPrivate);
    if (!host) co_return base::fail(PrivateWsError(std::move(host).error()));
    const std::string endpoint = "wss://" + *host;

    // The connection first, then the REST side, as the trader expects. A failure from here on
    // closes the connection with the handle.
    auto connection = co_await position_stream::connect_private(
        id, endpoint, std::make_shared<const MessageBuilder>(market, inputs.api_key, inputs.api_secret, endpoint), inputs);
    if (!connection) co_return base::fail(std::move(connection).error());

    base::Outcome<RestSide> rest_side = base::fail(base::Error("no market"));
    switch (market.rule) {
        case CategoryRule::Linear: rest_side = co_await load_rest_side<rest::LinearMarket>(inputs, options.rest); break;
        case CategoryRule::Option: rest_side = co_await load_rest_side<rest::OptionMarket>(inputs, options.rest); break;
        case CategoryRule::Inverse: rest_side = co_await load_rest_side<rest::InverseMarket>(inputs, options.rest); break;
    }
    if (!rest_side) co_return base::fail(PrivateWsError(std::move(rest_side).error()));

    PrivateClient::State state;
    state.market = &market;
    state.client_id = std::move(id);
    state.endpoint = endpoint;
    state.ws_client = std::move(*connection);
    StreamInstruments::Settings instruments;
    instruments.built_with = std::move(rest_side->symbols);
    instruments.lookup = std::move(rest_side->lookup);
    instruments.client_id = state.client_id;
    instruments.log_target = std::string(market.unified_log_target);
    instruments.clock = std::move(options.clock);
    state.instruments = StreamInstruments::create(std::move(instruments));
    co_return std::make_unique<PrivateClient>(std::move(state));
}

}  // namespace zv_exchanges::bybit::ws
