/*
 * Opens the OKX private position stream of one market and turns its pushes into unified positions.
 * start_private_client gathers the market's symbol information over REST, connects, and packs the
 * connection, the instruments and the market entry into one state that the client then shares as
 * const. Both listen methods build the same stream description from that state; the unified one
 * adds convert_push, which converts through into_unified with the instruments known so far.
 */
#include "exchanges/okx/ws/private_client.hpp"

#include "base/log.hpp"
#include "exchanges/okx/inverse/rest/client.hpp"
#include "exchanges/okx/linear/rest/client.hpp"
#include "exchanges/okx/option/rest/client.hpp"
#include "exchanges/shared/private_connection.hpp"

namespace zv_exchanges::okx::ws {

using zv_core::PrivateWsError;
using zv_core::client::ws::SubscriptionMessage;
using PositionList = std::vector<zv_core::UnifiedPosition>;

// A client keeps a plain pointer to its entry, so an entry must outlive its clients; these last
// until the program ends. Linear and inverse share "SWAP" and the Swap rule, so the subscription
// cannot tell them apart and the instruments of the REST market have to.
const PrivateMarket linear_market{&linear::rest::market, "SWAP", ws_models::ConversionRule::Swap,
                                  {"zv_exchanges::okx::linear::ws::private::position_listener",
                                   "zv_exchanges::okx::linear::ws::private::unified_position_listener",
                                   "]: Failed to receive unified position response from websocket stream"}};
const PrivateMarket inverse_market{&inverse::rest::market, "SWAP", ws_models::ConversionRule::Swap,
                                   {"zv_exchanges::okx::inverse::ws::private::position_listener",
                                    "zv_exchanges::okx::inverse::ws::private::unified_position_listener",
                                    "]: Failed to receive unified positions response from websocket stream"}};
// With its own instrument type this subscription meets no swap positions, and the Option rule
// makes into_unified build the symbol from the option's terms and take the available position as
// quantity.
const PrivateMarket option_market{&option::rest::market, "OPTION", ws_models::ConversionRule::Option,
                                  {"zv_exchanges::okx::option::ws::private::position_listener",
                                   "zv_exchanges::okx::option::ws::private::unified_position_listener",
                                   "]: Failed to receive unified position response from websocket stream"}};

// The coroutine reads the state through this, so the client must live until the task has finished.
base::async::Task<std::string> PrivateClient::base_url() const { co_return state_->endpoint; }

// The instrument type comes from the market entry: option_market yields {"instType": "OPTION"},
// both swap entries {"instType": "SWAP"}.
SubscriptionMessage PrivateClient::position_subscription() const {
    return {"positions", zv_core::CurrencyPair("", ""), {{"instType", std::string(state_->market->inst_type)}}};
}

// Both listen methods go through here, so all streams of one client use the same connection and
// the same users object made in start_private_client.
position_stream::PositionStream PrivateClient::stream() const {
    return {state_->client_id, state_->ws_client, state_->users, position_subscription(), state_->market->texts};
}

base::Outcome<std::optional<PositionList>> convert_push(const PrivateClient::State& state, LeftOutPositions& left_out,
                                                       const ws_models::PrivateWsResponse& push) {
    const zv_core::Exchange exchange = state.market->rest->exchange;
    // The three callbacks give a position's instrument id, convert a position with the map of
    // known instruments, and log one that belongs to the other swap market.
    return convert_known_positions(
        push.data, left_out, [](const ws_models::Position& position) -> const std::string& { return position.inst_id; },
        [rule = state.market->rule, exchange](const ws_models::Position& position, const ws_models::SymbolInfoMap& known)
            -> base::Outcome<std::optional<zv_core::UnifiedPosition>> {
            // An unusable side or margin mode comes back as an error, not as an empty optional; on
            // success the optional is always filled.
            auto unified = ws_models::into_unified(position, rule, exchange, known);
            if (!unified) return base::fail(std::move(unified).error());
            return std::optional<zv_core::UnifiedPosition>(std::move(*unified));
        },
        [&](const ws_models::Position& position) {
            KV_DEBUG(state.market->texts.unified_log_target, "[{}]: Left out {}: a position of the other swap market",
                     state.client_id, position.inst_id);
        });
}

base::async::Task<base::Outcome<base::async::mpsc::Receiver<PositionList>>> PrivateClient::listen_unified_positions() const {
    // The conversion keeps the client's state alive: the client may go first. Built outside any
    // coroutine frame, and handed over by value.
    auto left_out = state_->instruments->listener(StreamInstruments::Pushes::Events);
    // The lambda takes its own copy of left_out, so it must be built before the call below moves
    // the local one away.
    position_stream::PushConverter<ws_models::PrivateWsResponse> convert =
        [state = state_, left_out](ws_models::PrivateWsResponse push) { return convert_push(*state, *left_out, push); };
    return position_stream::listen_unified_positions<ws_models::PrivateWsResponse>(
        stream(), &ws_models::read_position_push, std::move(convert), std::move(left_out));
}

base::async::Task<base::Result<base::async::mpsc::Receiver<ws_models::PrivateWsResponse>, PrivateWsError>>
PrivateClient::listen_positions() const {
    // No converter here: a linear client's raw pushes can hold inverse positions too, and the
    // other way round.
    return position_stream::listen_positions<ws_models::PrivateWsResponse>(stream(), &ws_models::read_position_push);
}

// The address of market is stored in the client, so pass one of the table entries and not a
// temporary. Each step returns on failure, and the state is put together once everything has
// succeeded.
base::async::Task<base::Result<client::OwnedPositionListener, PrivateWsError>> start_private_client(
    const PrivateMarket& market, client::PositionStreamInputs inputs, StartOptions options) {
    const ApiType api = market.rest->api_type;
    // A caller's id is moved out of inputs, so from here on id is the one to use, not
    // inputs.client_id.
    std::string id = inputs.client_id ? std::move(*inputs.client_id) : client_id(api, Channel::WebsocketPrivate);
    // OKX has no testnet stream: refused before anything is connected.
    if (inputs.environment == zv_core::Environment::Testnet)
        co_return base::fail(PrivateWsError(PrivateWsError::InitialBaseUrl{std::string(testnet_refusal)}));
    // An unknown host is reported as the same InitialBaseUrl error as the testnet refusal.
    auto host = get_host(api, inputs.environment, Channel::WebsocketPrivate);
    if (!host) co_return base::fail(PrivateWsError(PrivateWsError::InitialBaseUrl{host.error().to_string()}));
    const std::string url = "wss://" + *host;

    // The REST side first: a failure there makes no connection at all.
    auto rest = co_await okx::rest::Client::create(*market.rest, inputs.api_key, inputs.api_secret, inputs.api_passphrase,
                                                   inputs.environment, std::nullopt, inputs.cache, options.rest,
                                                   options.clock);
    if (!rest) co_return base::fail(PrivateWsError(std::move(rest).error().general()));
    // These records become the instrument set the client starts with, so a failure here ends the
    // start instead of leaving a client that knows no instrument.
    auto symbol_info = co_await rest->get_symbol_info(std::nullopt, std::nullopt);
    if (!symbol_info) co_return base::fail(PrivateWsError(base::Error(symbol_info.error().to_string())));

    auto connection = co_await position_stream::connect_private(
        id, url,
        std::make_shared<const MessageBuilder>(inputs.environment, inputs.api_key, inputs.api_secret, inputs.api_passphrase,
                                               api, Channel::WebsocketPrivate),
        inputs);
    if (!connection) co_return base::fail(std::move(connection).error());

    PrivateClient::State state;
    state.market = &market;
    // Moved only now because connect_private above still needed id; the instrument settings below
    // read state.client_id for the same reason.
    state.client_id = std::move(id);
    state.endpoint = url;
    state.ws_client = std::move(*connection);
    state.users = std::make_shared<position_stream::SubscriptionUsers>();
    // The REST client moves into shared ownership because look-ups go on after this coroutine has
    // ended. *rest must not be used below this line.
    auto looked_up_by = std::make_shared<const okx::rest::Client>(std::move(*rest));
    StreamInstruments::Settings instruments;
    instruments.built_with = std::move(*symbol_info);
    instruments.other_market = looked_up_by->other_market_instruments();
    // The id is taken by value so that the coroutine frame owns its text across the co_await. The
    // captured client lives in the closure, not in the frame, so the closure must outlive the task
    // it returns.
    instruments.lookup = [rest = looked_up_by](std::string id) -> base::async::Task<base::Outcome<LookedUp>> {
        auto record = co_await rest->look_up_instrument(id);
        if (!record) co_return base::fail(base::Error(record.error().to_string()));
        co_return rest->looked_up(*record);
    };
    instruments.client_id = state.client_id;
    instruments.log_target = std::string(market.texts.unified_log_target);
    instruments.clock = std::move(options.clock);
    state.instruments = StreamInstruments::create(std::move(instruments));
    co_return client::OwnedPositionListener(std::make_unique<PrivateClient>(std::move(state)));
}

}  // namespace zv_exchanges::okx::ws
