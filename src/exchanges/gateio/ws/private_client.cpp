#include "exchanges/gateio/ws/private_client.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/time.hpp"
#include "exchanges/gateio/inverse/rest/client.hpp"
#include "exchanges/gateio/linear/rest/client.hpp"
#include "exchanges/gateio/option/rest/client.hpp"
#include "exchanges/gateio/rest.hpp"
#include "exchanges/shared/private_connection.hpp"
#include "zv_core/utils/time.hpp"

namespace zv_exchanges::gateio::ws {

using base::json::Value;
using zv_core::PrivateWsError;
using zv_core::client::ws::Message;
using zv_core::client::ws::SubscriptionMessage;

namespace {

std::uint64_t now_secs() { return static_cast<std::uint64_t>(base::time::to_unix_secs(base::time::now())); }
std::uint64_t now_millis() { return static_cast<std::uint64_t>(base::time::to_unix_millis(base::time::now())); }

const std::string* param(const SubscriptionMessage& request, const char* key) {
    auto found = request.params.find(key);
    return found == request.params.end() ? nullptr : &found->second;
}

}  // namespace

// ---- message builder ----------------------------------------------------------------------------

std::vector<std::pair<std::string, std::string>> MessageBuilder::handshake_headers() const {
    if (market_->api == ApiType::Option) return {};
    return {{"X-Gate-Size-Decimal", "1"}};
}

MessageBuilder::MessageBuilder(const PrivateMarket& market, std::string api_key, std::string_view api_secret,
                               std::string url)
    : market_(&market),
      api_key_(std::move(api_key)),
      key_(signing::HmacKey::Digest::Sha512, api_secret),
      url_(std::move(url)) {}

base::async::Task<std::string> MessageBuilder::endpoint() const { co_return url_; }

std::string MessageBuilder::subscription_channel(std::string_view topic) const {
    if (topic == "cross_balances" && market_->rule != PositionRule::Inverse) return "spot.cross_balances";
    return std::string(market_->prefix) + std::string(topic);
}

Value MessageBuilder::generate_sign(std::string_view channel, std::string_view event, std::uint64_t time) const {
    const std::string prehash = fmt::format("channel={}&event={}&time={}", channel, event, time);
    Value auth = Value::object();
    auth.insert("KEY", api_key_);
    auth.insert("SIGN", key_.sign_hex(prehash));
    auth.insert("method", "api_key");
    return auth;
}

Message MessageBuilder::subscription_at(const SubscriptionMessage& request, std::uint64_t time) const {
    const std::string channel = subscription_channel(request.topic);
    Value payload = Value::array();
    if (request.topic == "orders" || request.topic == "positions") {
        if (market_->rule == PositionRule::Inverse)
            if (const std::string* user = param(request, "user_id")) payload.push_back(*user);
        if (const std::string* contract = param(request, "contract")) payload.push_back(*contract);
    }
    Value message = Value::object();
    message.insert("auth", generate_sign(channel, "subscribe", time));
    message.insert("channel", channel);
    message.insert("event", "subscribe");
    message.insert("payload", std::move(payload));
    message.insert("time", time);
    Message out = Message::text(base::json::write(message));
    KV_INFO(market_->builder_log_target, "[build_subscription] Websocket subscription message {}",
            zv_core::client::ws::redacted_text_form(out));
    return out;
}

Message MessageBuilder::build_subscribe(SubscriptionMessage request) const { return subscription_at(request, now_secs()); }

Message MessageBuilder::build_unsubscribe(SubscriptionMessage request) const {
    Value message = Value::object();
    message.insert("channel", std::string(market_->prefix) + request.topic);
    message.insert("event", "unsubscribe");
    message.insert("time", now_secs());
    return Message::text(base::json::write(message));
}

void MessageBuilder::warn_unless_confirms(const SubscriptionMessage& request, const Message& received,
                                          std::string_view event) const {
    const std::string channel =
        event == "subscribe" ? subscription_channel(request.topic) : std::string(market_->prefix) + request.topic;
    auto reply = base::json::parse(received.payload);
    bool confirms = false;
    if (reply && reply->is_object()) {
        const Value* error = reply->find("error");
        const Value* got_channel = reply->find("channel");
        const Value* got_event = reply->find("event");
        confirms = (error == nullptr || error->is_null()) && got_channel != nullptr && got_channel->is_string() &&
                   got_channel->string() == channel && got_event != nullptr && got_event->is_string() &&
                   got_event->string() == event;
    }
    if (!confirms)
        KV_WARN(market_->builder_log_target, "The reply taken as the {} confirmation of {} does not confirm it: {}",
                event, channel, zv_core::client::ws::redacted_text_form(received));
}

bool MessageBuilder::is_subscription_confirmed(SubscriptionMessage request, Message received) const {
    warn_unless_confirms(request, received, "subscribe");
    return true;
}

bool MessageBuilder::is_unsubscription_confirmed(SubscriptionMessage request, Message received) const {
    warn_unless_confirms(request, received, "unsubscribe");
    return true;
}

Message MessageBuilder::heartbeat() const {
    Value message = Value::object();
    message.insert("channel", "futures.ping");
    message.insert("time", now_millis());
    Message out = Message::text(base::json::write(message));
    KV_INFO(market_->builder_log_target, "Websocket heartbeat message {}", out.payload);
    return out;
}

// ---- positions ---------------------------------------------------------------------------------

base::Outcome<zv_core::UnifiedPosition> stream_position_to_unified(const StreamPosition& position,
                                                                   const PrivateMarket& market,
                                                                   std::optional<double> multiplier) {
    std::optional<base::time::UtcDateTime> updated;
    if (position.time_ms <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        if (auto time = zv_core::utils::datetime_from_millis(static_cast<std::int64_t>(position.time_ms)))
            updated = *time;
    if (market.rule == PositionRule::Linear) {
        FuturesPosition futures;
        futures.contract = position.contract;
        futures.entry_price = position.entry_price;
        futures.leverage = position.leverage;
        futures.liq_price = position.liq_price;
        futures.margin = position.margin;
        futures.mode = position.mode;
        futures.realised_pnl = position.realised_pnl;
        futures.size = position.size;
        futures.unrealised_pnl = position.unrealised_pnl;
        auto unified = futures_position_to_unified(futures, multiplier, market.exchange);
        if (!unified) return base::fail(base::Error(unified.error().to_string()));
        unified->updated_time = updated;
        return std::move(*unified);
    }
    if (market.rule == PositionRule::Option && !multiplier)
        return base::fail(base::Error(fmt::format("Cannot find symbol info for {} in exchange {}", position.contract,
                                                  zv_core::to_string(market.exchange))));
    zv_core::UnifiedPosition out;
    if (market.rule == PositionRule::Inverse) {
        if (position.mode == "single")
            out.position_side = position.size < 0 ? zv_core::PositionSide::OneWayShort : zv_core::PositionSide::OneWayLong;
        else if (position.mode == "hedge")
            out.position_side = position.size < 0 ? zv_core::PositionSide::HedgeShort : zv_core::PositionSide::HedgeLong;
        else
            return base::fail(base::Error("Unknown position mode: " + position.mode));
    }
    auto symbol = zv_core::CurrencyPair::from_symbol(position.contract, {'_'});
    if (!symbol) return base::fail(std::move(symbol).error());
    out.symbol = std::move(*symbol);
    out.entry_price = position.entry_price;
    out.cumulative_realized_pnl = position.realised_pnl;
    out.unrealized_pnl = position.unrealised_pnl.value_or(0.0);
    out.exchange = market.exchange;
    out.updated_time = updated;
    if (market.rule == PositionRule::Inverse) {
        // Counted in contracts as the exchange reports them: a short position keeps its minus.
        out.quantity = position.size;
        out.liquidation_price = position.liq_price;
        out.initial_margin = position.margin;
        out.leverage = position.leverage;
        out.margin = position_margin_of(std::nullopt, position.leverage);
    } else {
        out.quantity = std::fabs(position.size * *multiplier);
        out.position_side = position.size > 0 ? zv_core::PositionSide::OneWayLong : zv_core::PositionSide::OneWayShort;
        out.leverage = 1.0;
    }
    out.value = out.quantity * position.entry_price;
    return out;
}

std::string FuturesStreamPosition::debug() const {
    base::text::DebugStruct out("Position");
    out.field("contract", contract)
        .field("cross_leverage_limit", cross_leverage_limit)
        .field("entry_price", entry_price)
        .field("history_pnl", history_pnl)
        .field("history_point", history_point)
        .field("last_close_pnl", last_close_pnl)
        .field("leverage", leverage)
        .field("leverage_max", static_cast<unsigned>(leverage_max))
        .field("liq_price", liq_price)
        .field("maintenance_rate", maintenance_rate)
        .field("margin", margin)
        .field("mode", mode)
        .field("realised_pnl", realised_pnl)
        .field("realised_point", realised_point)
        .field("risk_limit", risk_limit)
        .field("size", size)
        .field("time", time)
        .field("time_ms", time_ms)
        .field("user", user);
    if (unrealised_pnl) out.field("unrealised_pnl", *unrealised_pnl);
    return out.finish();
}

std::string OptionStreamPosition::debug() const {
    return base::text::DebugStruct("Position")
        .field("contract", contract)
        .field("entry_price", entry_price)
        .field("realised_pnl", realised_pnl)
        .field("size", size)
        .field("time", time)
        .field("time_ms", time_ms)
        .field("user", user)
        .finish();
}

namespace {

/// One message read as the market's envelope: its positions with the envelope's debug text, or
/// none when it carries no position list.
template <class Response>
base::Outcome<std::optional<std::pair<std::vector<StreamPosition>, std::string>>> read_envelope(std::string_view text) {
    using Out = std::optional<std::pair<std::vector<StreamPosition>, std::string>>;
    auto response = base::json::from_str<Response>(text);
    if (!response) return base::fail(base::Error(response.error().to_string()));
    if (!response->data) return Out();
    std::vector<StreamPosition> positions;
    positions.reserve(response->data->size());
    for (const auto& position : *response->data) positions.push_back(position.common());
    return Out(std::pair(std::move(positions), response->debug()));
}

base::Outcome<std::optional<std::pair<std::vector<StreamPosition>, std::string>>> read_market_envelope(
    std::string_view text, const PrivateMarket& market) {
    if (market.rule == PositionRule::Option) return read_envelope<OptionStreamResponse>(text);
    return read_envelope<FuturesStreamResponse>(text);
}

}  // namespace

base::Outcome<std::optional<std::vector<StreamPosition>>> read_position_push(std::string_view text,
                                                                            const PrivateMarket& market) {
    auto read = read_market_envelope(text, market);
    if (!read) return base::fail(std::move(read).error());
    if (!*read) return std::optional<std::vector<StreamPosition>>();
    return std::optional<std::vector<StreamPosition>>(std::move((*read)->first));
}

// ---- the listener -------------------------------------------------------------------------------

namespace {

using PositionList = std::vector<zv_core::UnifiedPosition>;

/// The positions of one push, logged by the debug text of its envelope.
struct PositionPush {
    std::vector<StreamPosition> positions;
    std::string text;
    std::string debug() const { return text; }
};

base::Outcome<std::optional<PositionPush>> read_push(const PrivateMarket& market, const Message& message) {
    if (message.kind != zv_core::client::ws::MessageKind::Text) return std::optional<PositionPush>();
    auto push = read_market_envelope(message.payload, market);
    if (!push) return base::fail(std::move(push).error());
    if (!*push || (*push)->first.empty()) return std::optional<PositionPush>();
    return std::optional<PositionPush>(PositionPush{std::move((*push)->first), std::move((*push)->second)});
}

base::Outcome<std::optional<PositionList>> convert_push(const PrivateClient::State& state, LeftOutPositions* left_out,
                                                       const PositionPush& push) {
    if (left_out == nullptr) {
        // The BTC-settled market counts in contracts: every contract converts.
        PositionList list;
        list.reserve(push.positions.size());
        for (const StreamPosition& position : push.positions) {
            auto unified = stream_position_to_unified(position, *state.market, std::nullopt);
            if (!unified) return base::fail(std::move(unified).error());
            list.push_back(std::move(*unified));
        }
        return std::optional<PositionList>(std::move(list));
    }
    return convert_known_positions(
        push.positions, *left_out, [](const StreamPosition& position) -> const std::string& { return position.contract; },
        [market = state.market](const StreamPosition& position, const StreamInstruments::Map& known)
            -> base::Outcome<std::optional<zv_core::UnifiedPosition>> {
            auto unified = stream_position_to_unified(position, *market, known.at(position.contract).quanto_multiplier);
            if (!unified) return base::fail(std::move(unified).error());
            return std::optional<zv_core::UnifiedPosition>(std::move(*unified));
        },
        [](const StreamPosition&) {});
}

/// Gate.io's wording: a lag is a warning, an unreadable message a debug record without the
/// client id (none at all on the BTC-settled market), and no record of the stream's end beyond
/// the failed receive.
position_stream::NoteTexts notes_of(const PrivateMarket& market) {
    position_stream::NoteTexts texts;
    texts.lagged = {base::log::Level::Warn, "[{0}]: Position stream lagged: {1}"};
    texts.stream_ended = {};
    texts.unreadable = {base::log::Level::Debug, market.rule == PositionRule::Inverse
                                                     ? std::string_view()
                                                     : std::string_view("Failed to deserialize position changes response: {1}")};
    return texts;
}

}  // namespace

base::async::Task<std::string> PrivateClient::base_url() const { co_return state_->endpoint; }

SubscriptionMessage PrivateClient::position_subscription() const {
    SubscriptionMessage subscription{"positions", zv_core::CurrencyPair("it doesn't", "matter"), {{"contract", "!all"}}};
    if (state_->user_id) subscription.params.emplace("user_id", std::to_string(*state_->user_id));
    return subscription;
}

position_stream::PositionStream PrivateClient::stream() const {
    const PrivateMarket& market = *state_->market;
    return {state_->client_id,
            state_->ws_client,
            state_->users,
            position_subscription(),
            {.listener_log_target = market.listener_log_target,
             .unified_log_target = market.unified_log_target,
             .upstream_ended = market.rule == PositionRule::Inverse
                                   ? "]: Failed to receive unified position response from the websocket stream"
                                   : "]: Failed to receive unified position response from websocket stream",
             .notes = notes_of(market)}};
}

base::async::Task<base::Outcome<base::async::mpsc::Receiver<PositionList>>> PrivateClient::listen_unified_positions() const {
    // The conversion keeps the client's state alive: the client may go first.
    auto left_out = state_->instruments ? state_->instruments->listener(StreamInstruments::Pushes::Events) : nullptr;
    position_stream::PushConverter<PositionPush> convert = [state = state_, left_out](PositionPush push) {
        return convert_push(*state, left_out.get(), push);
    };
    position_stream::PushReader<PositionPush> read = [market = state_->market](const Message& message) {
        return read_push(*market, message);
    };
    return position_stream::listen_unified_positions<PositionPush>(stream(), std::move(read), std::move(convert),
                                                                   std::move(left_out));
}

// ---- start-up -------------------------------------------------------------------------------------

namespace {

/// What the stream keeps of a contract: its market and multiplier, all a pushed position needs.
zv_core::UnifiedSymbolInfo stream_entry(const PrivateMarket& market, double multiplier) {
    zv_core::UnifiedSymbolInfo info;
    info.exchange = market.exchange;
    info.quanto_multiplier = multiplier;
    return info;
}

/// Asks `rest` for one contract listed since the start, its multiplier read by `multiplier_of`.
template <class Client, class MultiplierOf>
InstrumentLookup contract_lookup(std::shared_ptr<const Client> rest, const PrivateMarket& market,
                                 MultiplierOf multiplier_of) {
    return [rest = std::move(rest), &market, multiplier_of](std::string name) -> base::async::Task<base::Outcome<LookedUp>> {
        auto contract = co_await rest->get_contract(std::move(name));
        if (!contract) co_return base::fail(base::Error(contract.error().to_string()));
        if (!*contract) co_return LookedUp{LookedUp::Kind::Unlisted};
        co_return LookedUp{LookedUp::Kind::Listed, stream_entry(market, multiplier_of(**contract))};
    };
}

}  // namespace

base::async::Task<base::Result<client::OwnedPositionListener, PrivateWsError>> start_private_client(
    const PrivateMarket& market, client::PositionStreamInputs inputs, StartOptions options) {
    std::string id = inputs.client_id ? std::move(*inputs.client_id) : client_id(market.api, Channel::WebsocketPrivate);
    auto host = get_host(market.api, inputs.environment, Channel::WebsocketPrivate);
    if (!host) co_return base::fail(PrivateWsError(std::move(host).error()));
    const std::string url = "wss://" + *host;

    const std::string api_key = inputs.api_key;
    const std::string api_secret = inputs.api_secret;

    // The connection first: a host that cannot be reached costs no REST request. A failure of
    // the REST side afterwards releases the connection with the state that holds it.
    auto connection = co_await position_stream::connect_private(
        id, url, std::make_shared<const MessageBuilder>(market, api_key, api_secret, url), inputs);
    if (!connection) co_return base::fail(std::move(connection).error());

    PrivateClient::State state;
    state.market = &market;
    state.client_id = id;
    state.endpoint = url;
    state.ws_client = std::move(*connection);
    // Linear, option: each contract's multiplier as its size; a position on another contract is
    // left out, said once and looked up.
    StreamInstruments::Settings instruments;
    switch (market.rule) {
        case PositionRule::Linear: {
            auto rest = co_await linear::rest::Client::create(api_key, api_secret, inputs.environment, std::nullopt,
                                                              std::nullopt, inputs.cache, options.rest);
            if (!rest) co_return base::fail(PrivateWsError(std::move(rest).error().general()));
            for (const auto& [name, contract] : rest->contracts())
                instruments.built_with.emplace(name, stream_entry(market, contract.quanto_multiplier));
            instruments.lookup =
                contract_lookup(std::make_shared<const linear::rest::Client>(std::move(*rest)), market,
                                [](const Contract& contract) { return contract.quanto_multiplier; });
            break;
        }
        case PositionRule::Inverse: {
            // The subscription names the account's user id: read once, before any listener.
            auto rest = co_await inverse::rest::Client::create(api_key, api_secret, inputs.environment, std::nullopt,
                                                               std::nullopt, inputs.cache, options.rest);
            if (!rest) co_return base::fail(PrivateWsError(std::move(rest).error().general()));
            auto user = co_await rest->get_user_id();
            if (!user) co_return base::fail(PrivateWsError(base::Error(user.error().to_string())));
            state.user_id = *user;
            break;
        }
        case PositionRule::Option: {
            auto rest = co_await option::rest::Client::create(api_key, api_secret, inputs.environment, std::nullopt,
                                                              std::nullopt, inputs.cache, options.rest);
            if (!rest) co_return base::fail(PrivateWsError(std::move(rest).error().general()));
            for (const auto& [name, contract] : rest->contracts())
                instruments.built_with.emplace(name, stream_entry(market, contract.multiplier));
            instruments.lookup =
                contract_lookup(std::make_shared<const option::rest::Client>(std::move(*rest)), market,
                                [](const option::rest::OptionContract& contract) { return contract.multiplier; });
            break;
        }
    }
    if (market.rule != PositionRule::Inverse) {
        instruments.client_id = state.client_id;
        instruments.log_target = std::string(market.unified_log_target);
        instruments.clock = std::move(options.clock);
        state.instruments = StreamInstruments::create(std::move(instruments));
    }
    co_return client::OwnedPositionListener(std::make_unique<PrivateClient>(std::move(state)));
}

}  // namespace zv_exchanges::gateio::ws
