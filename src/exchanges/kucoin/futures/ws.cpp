#include "exchanges/kucoin/futures/ws.hpp"

#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text/debug.hpp"
#include "exchanges/kucoin/futures/client.hpp"
#include "exchanges/kucoin/message_builder.hpp"
#include "exchanges/shared/private_connection.hpp"
#include "zv_core/utils/time.hpp"

namespace zv_exchanges::kucoin::futures::ws {

using zv_core::Exchange;
using zv_core::PrivateWsError;
using zv_core::UnifiedPosition;
using zv_core::client::ws::SubscriptionMessage;

namespace {

constexpr std::string_view position_topic = "/contract/positionAll";

std::string_view listener_target(Exchange market) {
    return market == Exchange::KucoinLinear ? "zv_exchanges::kucoin::linear::ws::private::position_listener"
                                            : "zv_exchanges::kucoin::inverse::ws::private::position_listener";
}

std::string_view unified_target(Exchange market) {
    return market == Exchange::KucoinLinear ? "zv_exchanges::kucoin::linear::ws::private::unified_position_listener"
                                            : "zv_exchanges::kucoin::inverse::ws::private::unified_position_listener";
}

SubscriptionMessage position_subscription() {
    return SubscriptionMessage{std::string(position_topic), zv_core::CurrencyPair("", ""), {{"privateChannel", "true"}}};
}

/// A conversion failure is logged by its text alone; the failed receive says when the stream ends.
constexpr position_stream::NoteTexts linear_notes = [] {
    position_stream::NoteTexts texts;
    texts.convert_failed.format = "{1}";
    texts.stream_ended = {};
    return texts;
}();

/// The inverse listener words its failed receive in the plural.
constexpr position_stream::NoteTexts inverse_notes = [] {
    position_stream::NoteTexts texts = linear_notes;
    texts.receive_failed.format = "[{0}]: Failed to receive positions response from websocket stream with error {1}";
    texts.lagged = texts.receive_failed;
    return texts;
}();

base::Outcome<std::optional<PositionData>> read_change(const zv_core::client::ws::Message& message) {
    return position_change(message.payload);
}

}  // namespace

KV_DEBUG_FIELDS_ONE_LINE(PositionData, symbol, auto_deposit, maint_margin_req, risk_limit, real_leverage, cross_mode,
                         delev_percentage, opening_timestamp, current_timestamp, current_qty, current_cost,
                         current_comm, unrealised_cost, realised_gross_cost, realised_cost, is_open, mark_price,
                         mark_value, pos_cost, pos_cross, pos_init, pos_comm, pos_loss, pos_margin, pos_maint,
                         maint_margin, realised_gross_pnl, realised_pnl, unrealised_pnl, unrealised_pnl_pcnt,
                         unrealised_roe_pcnt, avg_entry_price, liquidation_price, bankrupt_price, settle_currency,
                         change_reason, maintain_margin)

std::optional<PositionData> position_change(std::string_view text) {
    auto envelope = base::json::from_str<Response>(text);
    if (!envelope) return std::nullopt;
    auto position = base::json::read<PositionData>(envelope->data);
    if (!position) return std::nullopt;
    return std::move(*position);
}

base::Outcome<UnifiedPosition> to_unified_position(const PositionData& position, Exchange market,
                                                   const client::SymbolInfoMap& symbols) {
    auto found = symbols.find(position.symbol);
    if (found == symbols.end()) return base::fail(base::Error("Symbol " + position.symbol + " not found"));
    UnifiedPosition out;
    out.symbol = found->second.symbol;
    // In the unit orders are placed in, as the REST read gives it: KuCoin pushes lots, each the
    // contract's multiplier of base units on the linear market, a contract on the inverse one; a
    // short keeps its minus.
    const std::optional<double>& multiplier = found->second.quanto_multiplier;
    out.quantity = market == Exchange::KucoinLinear && multiplier
                       ? std::copysign(base_units(std::fabs(position.current_qty), *multiplier), position.current_qty)
                       : position.current_qty;
    out.value = position.current_cost;
    out.entry_price = position.avg_entry_price;
    out.unrealized_pnl = position.unrealised_pnl;
    out.liquidation_price = position.liquidation_price;
    out.initial_margin = position.pos_margin;
    out.leverage = position.real_leverage;
    out.margin = position.cross_mode ? zv_core::PositionMargin::Cross : zv_core::PositionMargin::Isolated;
    out.position_side = position.current_qty > 0   ? zv_core::PositionSide::OneWayLong
                        : position.current_qty < 0 ? zv_core::PositionSide::OneWayShort
                                                   : zv_core::PositionSide::Closed;
    if (position.opening_timestamp <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        auto opened = zv_core::utils::datetime_from_millis(static_cast<std::int64_t>(position.opening_timestamp));
        if (opened) out.updated_time = *opened;
    }
    out.exchange = market;
    return out;
}

base::async::Task<base::Result<std::unique_ptr<PrivateClient>, PrivateWsError>> PrivateClient::start(
    Exchange market, client::PositionStreamInputs inputs, zv_core::client::rest::RestClientOptions rest_options,
    SteadyClock clock) {
    const ApiType api_type = api_type_of(market);
    std::string id = inputs.client_id ? std::move(*inputs.client_id) : ws_client_id(api_type, Channel::WebsocketPrivate);
    auto builder = message_builder::MessageBuilder::create(inputs.api_key, inputs.api_secret, inputs.api_passphrase,
                                                           api_type, inputs.environment, Channel::WebsocketPrivate,
                                                           rest_options);
    if (!builder) co_return base::fail(PrivateWsError(std::move(builder).error()));
    std::string endpoint = co_await (*builder)->endpoint();

    // A failure from here on closes the connection with the handle.
    auto connection = co_await position_stream::connect_private(id, endpoint, *builder, inputs);
    if (!connection) co_return base::fail(std::move(connection).error());

    ClientInputs rest_inputs{std::move(inputs.api_key), std::move(inputs.api_secret), std::move(inputs.api_passphrase),
                             inputs.environment,        std::nullopt,                std::move(inputs.cache),
                             std::move(rest_options)};
    auto rest_client = co_await Client::create(market, std::move(rest_inputs));
    if (!rest_client) co_return base::fail(PrivateWsError(std::move(rest_client).error().general()));
    auto symbols = co_await (*rest_client)->find_symbol_info(std::nullopt);
    if (!symbols) co_return base::fail(PrivateWsError(base::Error(symbols.error().to_string())));
    StreamInstruments::Settings instruments;
    instruments.built_with = std::move(*symbols);
    instruments.lookup = [rest = std::shared_ptr<const Client>(std::move(*rest_client))](std::string symbol) {
        return rest->look_up_contract(std::move(symbol));
    };
    instruments.client_id = id;
    instruments.log_target = std::string(unified_target(market));
    instruments.clock = std::move(clock);
    co_return std::make_unique<PrivateClient>(market, std::move(id), std::move(*connection), std::move(endpoint),
                                              StreamInstruments::create(std::move(instruments)));
}

base::async::Task<std::string> PrivateClient::base_url() const { co_return endpoint_; }

std::string PrivateClient::debug() const {
    return client::websocket_client_debug(std::string_view(endpoint_).substr(0, endpoint_.find('?')));
}

position_stream::PositionStream PrivateClient::stream() const {
    return {client_id_,
            ws_client_,
            users_,
            position_subscription(),
            {.listener_log_target = listener_target(market_),
             .unified_log_target = unified_target(market_),
             .notes = market_ == Exchange::KucoinLinear ? linear_notes : inverse_notes}};
}

base::async::Task<base::Outcome<base::async::mpsc::Receiver<std::vector<UnifiedPosition>>>>
PrivateClient::listen_unified_positions() const {
    // Built outside any coroutine frame and handed over by value: the client may go first.
    auto left_out = instruments_->listener(StreamInstruments::Pushes::Events);
    position_stream::PushConverter<PositionData> convert = [market = market_, left_out](PositionData change) {
        // A push carries one change: an unknown contract hides no other, and delivers nothing.
        return convert_known_positions(
            std::vector<PositionData>{std::move(change)}, *left_out,
            [](const PositionData& position) -> const std::string& { return position.symbol; },
            [market](const PositionData& position, const StreamInstruments::Map& known)
                -> base::Outcome<std::optional<UnifiedPosition>> {
                auto unified = to_unified_position(position, market, known);
                if (!unified) return base::fail(std::move(unified).error());
                return std::optional<UnifiedPosition>(std::move(*unified));
            },
            [](const PositionData&) {});
    };
    return position_stream::listen_unified_positions<PositionData>(stream(), &read_change, std::move(convert),
                                                                   std::move(left_out));
}

base::async::Task<base::Result<client::OwnedPositionListener, PrivateWsError>> start_linear_position_stream(
    client::PositionStreamInputs inputs) {
    zv_core::client::rest::RestClientOptions rest_options;  // named: see RestClientOptions
    auto started = co_await PrivateClient::start(Exchange::KucoinLinear, std::move(inputs), std::move(rest_options));
    if (!started) co_return base::fail(std::move(started).error());
    co_return client::OwnedPositionListener(std::move(*started));
}

base::async::Task<base::Result<client::OwnedPositionListener, PrivateWsError>> start_inverse_position_stream(
    client::PositionStreamInputs inputs) {
    zv_core::client::rest::RestClientOptions rest_options;  // named: see RestClientOptions
    auto started = co_await PrivateClient::start(Exchange::KucoinInverse, std::move(inputs), std::move(rest_options));
    if (!started) co_return base::fail(std::move(started).error());
    co_return client::OwnedPositionListener(std::move(*started));
}

}  // namespace zv_exchanges::kucoin::futures::ws
