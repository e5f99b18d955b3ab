#pragma once
// The Binance user-data streams of the USD-M, COIN-M and options markets, written once over
// per-market traits. A stream is addressed by a listen key: the message builder POSTs the
// market's listenKey path (API key header only, nothing signed) before every connection
// attempt, and a keep-alive task repeats that POST while the stream is in use. On the shared
// position stream (nothing subscribed): the position listener forwards the position lists of
// the account updates; the unified listener takes each as a signal to fetch the signed REST
// snapshot and sends every open position, in answer order. A position on a symbol listed since
// the client was built is left out of its snapshot, said once, and looked up in the background
// (the market's exchange information, fetched afresh, one request for every symbol waiting);
// once the symbol is known the snapshot is taken again, so the position is delivered without
// waiting for another account update, even when that snapshot fails at first.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/async/mpsc.hpp"
#include "base/async/scheduler.hpp"
#include "base/async/time.hpp"
#include "base/log.hpp"
#include "exchanges/binance/algo.hpp"
#include "exchanges/binance/inverse/rest/client.hpp"
#include "exchanges/binance/linear/rest/client.hpp"
#include "exchanges/binance/mod.hpp"
#include "exchanges/binance/models.hpp"
#include "exchanges/binance/option/rest/client.hpp"
#include "exchanges/binance/option/ws/models.hpp"
#include "exchanges/binance/rest_client.hpp"
#include "exchanges/binance/ws/order_updates.hpp"
#include "exchanges/connector/client.hpp"
#include "exchanges/shared/late_instruments.hpp"
#include "exchanges/shared/position_stream.hpp"
#include "exchanges/shared/stamped_updates.hpp"
#include "zv_core/client/ws/exchange_client.hpp"
#include "zv_core/client/ws/models.hpp"

namespace zv_exchanges::binance::ws {

/// What tells the three private streams apart, besides their records.
struct PrivateMarket {
    ApiType api_type;
    zv_core::Exchange exchange;
    /// The market whose REST host issues the listen key, and the key's path there.
    ApiType listen_key_api;
    std::string_view listen_key_path;
    std::string_view builder_target;
    std::string_view listener_target;
    std::string_view unified_target;
};

inline constexpr PrivateMarket linear_market{ApiType::LinearContract, zv_core::Exchange::BinanceLinear,
                                             ApiType::LinearContract, "/fapi/v1/listenKey",
                                             "zv_exchanges::binance::linear::ws::private::message_builder",
                                             "zv_exchanges::binance::linear::ws::private::position_listener",
                                             "zv_exchanges::binance::linear::ws::private::unified_position_listener"};
// COIN-M's user data comes with USD-M's listen key since its move onto the USD-M architecture;
// each listener leaves out the other market's events ("st").
inline constexpr PrivateMarket inverse_market{ApiType::InverseContract, zv_core::Exchange::BinanceInverse,
                                              ApiType::LinearContract, "/fapi/v1/listenKey",
                                              "zv_exchanges::binance::inverse::ws::private::message_builder",
                                              "zv_exchanges::binance::inverse::ws::private::position_listener",
                                              "zv_exchanges::binance::inverse::ws::private::unified_position_listener"};
inline constexpr PrivateMarket option_market{ApiType::Option, zv_core::Exchange::BinanceOption, ApiType::Option,
                                             "/eapi/v1/listenKey",
                                             "zv_exchanges::binance::option::ws::private::message_builder",
                                             "zv_exchanges::binance::option::ws::private::position_listener",
                                             "zv_exchanges::binance::option::ws::private::unified_position_listener"};

/// The stream URL of a listen-key answer: `endpoint` + "/" + the "listenKey" string as JSON
/// writes it, without its quotes; the reader's text, or "missing field `listenKey`", otherwise.
base::Outcome<std::string> listen_key_url(std::string_view endpoint, std::string_view answer);

class MessageBuilder final : public zv_core::client::ws::MessageBuilder {
public:
    /// `endpoint`: "wss://" + the market's stream host. The listen-key client signs nothing
    /// (receive window 3000, never sent) and reports as the market's websocket-private id.
    static base::Outcome<std::shared_ptr<MessageBuilder>> create(const PrivateMarket& market, std::string api_key,
                                                                 std::string_view api_secret,
                                                                 zv_core::Environment environment, std::string endpoint,
                                                                 zv_core::client::rest::RestClientOptions options = {});

    MessageBuilder(const PrivateMarket& market, zv_core::Environment environment, std::string endpoint,
                   std::shared_ptr<const RestClient> rest_client)
        : market_(&market),
          environment_(environment),
          endpoint_(std::move(endpoint)),
          rest_client_(std::move(rest_client)) {}

    /// One listen-key POST per call, the stream URL from its answer; on failure the error's text
    /// (logged "Error while getting listen key: .."), with which the connection attempt fails.
    base::async::Task<std::string> endpoint() const override;
    /// endpoint(), its failure as an error.
    base::async::Task<base::Outcome<std::string>> listen_url() const;
    /// The text of the last listen-key request, when it failed.
    std::optional<std::string> last_failure() const;
    zv_core::client::ws::Message build_auth() const override { return zv_core::client::ws::Message::ping(); }
    zv_core::client::ws::Message build_subscribe(zv_core::client::ws::SubscriptionMessage) const override {
        return zv_core::client::ws::Message::ping();
    }
    zv_core::client::ws::Message build_unsubscribe(zv_core::client::ws::SubscriptionMessage) const override {
        return zv_core::client::ws::Message::ping();
    }
    // Nothing subscribes on this stream; any answer would do.
    bool is_subscription_confirmed(zv_core::client::ws::SubscriptionMessage,
                                   zv_core::client::ws::Message) const override {
        return true;
    }
    bool is_unsubscription_confirmed(zv_core::client::ws::SubscriptionMessage,
                                     zv_core::client::ws::Message) const override {
        return true;
    }
    zv_core::client::ws::Message heartbeat() const override { return zv_core::client::ws::Message::ping(); }

private:
    const PrivateMarket* market_;
    zv_core::Environment environment_;
    std::string endpoint_;
    std::shared_ptr<const RestClient> rest_client_;
    mutable std::mutex failure_mutex_;
    mutable std::optional<std::string> last_failure_;
};

// ---- per-market traits ----------------------------------------------------------------------------

/// A pushed update that carries positions, with the debug text the listener logs.
template <class Positions>
using PushedPositions = position_stream::Described<Positions>;

/// USD-M and COIN-M: the futures account update; an update without positions is passed over.
std::optional<PushedPositions<std::vector<models::EventPosition>>> futures_positions(std::string_view text);
/// Options: every account update counts, its "P" list forwarded as it is.
std::optional<PushedPositions<std::vector<option::ws::private_::models::PositionInfoUpdate>>> option_positions(
    std::string_view text);

template <const PrivateMarket& Market, class Rest, const algo::Paths& AlgoPaths>
struct FuturesTraits {
    static constexpr const PrivateMarket& market = Market;
    /// Where its conditional orders are looked up.
    static constexpr const algo::Paths& algo_paths = AlgoPaths;
    /// The stream pushes the account's order events (ORDER_TRADE_UPDATE, ALGO_UPDATE).
    static constexpr bool pushes_orders = true;
    using RestClient = Rest;
    using Positions = std::vector<models::EventPosition>;
    using Record = models::PositionRisk;
    static std::optional<PushedPositions<Positions>> read_push(std::string_view text) {
        if (of_other_futures_market(text, Market.exchange)) return std::nullopt;
        return futures_positions(text);
    }
    static double size(const Record& record) { return record.position_amount; }
    static base::Outcome<zv_core::UnifiedPosition> convert(const Record& record, zv_core::Exchange exchange,
                                                          const models::SymbolInfoMap& symbols) {
        return models::to_unified_position(record, exchange, symbols);
    }
};

using LinearTraits = FuturesTraits<linear_market, linear::rest::Client, algo::usd_m>;
using InverseTraits = FuturesTraits<inverse_market, inverse::rest::Client, algo::coin_m>;

struct OptionTraits {
    static constexpr const PrivateMarket& market = option_market;
    static constexpr bool pushes_orders = false;
    using RestClient = option::rest::Client;
    using Positions = std::vector<option::ws::private_::models::PositionInfoUpdate>;
    using Record = option::rest::models::PositionRisk;
    static std::optional<PushedPositions<Positions>> read_push(std::string_view text) { return option_positions(text); }
    static double size(const Record& record) { return record.quantity; }
    static base::Outcome<zv_core::UnifiedPosition> convert(const Record& record, zv_core::Exchange exchange,
                                                          const models::SymbolInfoMap& symbols) {
        return option::rest::models::to_unified_position(record, exchange, symbols);
    }
};

// ---- the private client ---------------------------------------------------------------------------

inline constexpr std::chrono::seconds default_keep_alive_period{1800};

/// Start-up settings beyond the registry's inputs.
struct StartOptions {
    /// Between the end of one keep-alive POST and the next.
    std::chrono::milliseconds keep_alive_period = default_keep_alive_period;
    zv_core::client::rest::RestClientOptions rest{};
};

/// Shared by a client and every listener it starts; the keep-alive task ends once it is gone.
struct StreamInUse {};

/// Repeats the listen-key POST every `period` while `in_use` lives; the answers are dropped.
base::async::Task<void> keep_listen_key_alive(std::shared_ptr<const MessageBuilder> builder,
                                             std::weak_ptr<const StreamInUse> in_use,
                                             std::chrono::milliseconds period);

/// The text a message is read from: a text or binary frame's payload; none for control frames.
std::optional<std::string_view> message_text(const zv_core::client::ws::Message& message);

/// Binance words no end-of-stream record of its own: the failed receive says it.
inline constexpr position_stream::NoteTexts stream_notes = [] {
    position_stream::NoteTexts texts;
    texts.stream_ended = {};
    return texts;
}();

/// How the order listener of a stream logs what it meets.
inline constexpr position_stream::NoteTexts order_notes = [] {
    using base::log::Level;
    position_stream::NoteTexts texts;
    texts.receive_failed = {Level::Error, "[{0}]: Failed to receive order update from websocket stream with error {1}"};
    texts.lagged = texts.receive_failed;
    texts.stream_ended = {};
    texts.unreadable = {Level::Warn, "[{0}]: Failed to read order update: {1}"};
    texts.received = {Level::Info, "[{0}]: Received order update: {1}"};
    texts.forward_failed = {Level::Warn, "[{0}]: Failed to forward order update to downstream receivers: {1}"};
    return texts;
}();

/// The order updates a futures message carries (TriggeredOrders::read on the stream's
/// `triggered`), with their log text; none for control frames, other events and events held.
base::Outcome<std::optional<position_stream::Described<std::vector<zv_core::UnifiedOrderUpdate>>>> read_order_updates(
    const zv_core::client::ws::Message& message, const models::SymbolInfoMap& symbols, TriggeredOrders& triggered);

/// What names an order event (ORDER_TRADE_UPDATE, ALGO_UPDATE): its symbol, and its order's id
/// ("i", an algo's "aid"; empty when absent); none for any other text.
struct OrderEventKeys {
    std::string symbol;
    std::string order;
};
std::optional<OrderEventKeys> order_event_keys(std::string_view text);

/// One list per event read, each with the stamp of the connection it came from.
using OrderUpdateLists = base::async::mpsc::Receiver<StampedOrderUpdates>;

/// How an order listener asks the market's algo service (signed REST) about conditional orders:
/// one by its algo id (none when the service does not know it), and those open now.
struct AlgoLookUps {
    /// The algo orders of a symbol from an algo id on, in any state.
    std::function<base::async::Task<Result<std::vector<algo::AlgoOrder>>>(std::string symbol, std::uint64_t from)>
        of_symbol;
    std::function<base::async::Task<Result<std::vector<algo::AlgoOrder>>>()> open;
};

/// The look-ups of `rest`'s market at `paths`: GET paths.all_orders of one symbol from an algo id
/// on, bounded as a whole by the REST client's look-up bound (placement_fate::look_up_bound);
/// GET paths.open_orders of every symbol.
template <class Rest>
AlgoLookUps algo_look_ups(std::shared_ptr<const Rest> rest, const algo::Paths& paths) {
    AlgoLookUps look_ups;
    look_ups.of_symbol = [rest, &paths](std::string symbol, std::uint64_t from) {
        return algo::orders_of_symbol(rest, rest->core(), paths, std::move(symbol), from,
                                      placement_fate::look_up_bound(*rest));
    };
    look_ups.open = [rest, &paths] { return algo::open_orders_of(rest, rest->core(), paths); };
    return look_ups;
}

/// The order listener of a futures stream (USD-M or COIN-M, as `triggered` reads it): every
/// order event pushed from now on, one list per event, in order, read through `triggered`; the
/// events it holds for their algo's TRIGGERED come once it releases them (with the TRIGGERED,
/// when their wait is over, or as they are when the stream ends). An event on a symbol `left_out`'s
/// instruments do not know is kept and the symbol looked up (as the position streams look
/// theirs up); the event is delivered once it is known, and while events of a symbol are kept a
/// later one on it is kept behind them, so one order's events come in the order they came. Ends
/// with the stream, or when the consumer leaves; what it keeps then goes to the client's next
/// order listener (LeftOutEvents). With `look_ups`, the algo orders open at the start are learnt
/// first, and an order held for its trigger whose wait ends is looked up before its events go on
/// (TriggeredOrders::take_due_look_ups).
base::async::Task<base::Result<OrderUpdateLists, zv_core::PrivateWsError>> listen_futures_order_updates(
    position_stream::PositionStream stream, std::shared_ptr<LeftOutEvents> left_out,
    std::shared_ptr<TriggeredOrders> triggered, std::optional<AlgoLookUps> look_ups = std::nullopt);

/// The account update a message carries, with its log text; none for control frames and
/// other events.
template <class Traits>
base::Outcome<std::optional<PushedPositions<typename Traits::Positions>>> read_account_update(
    const zv_core::client::ws::Message& message) {
    auto text = message_text(message);
    if (!text) return std::optional<PushedPositions<typename Traits::Positions>>();
    return Traits::read_push(*text);
}

/// Every open position of the signed REST snapshot, in answer order, but those on symbols not
/// known yet (looked up, kept in `left_out`): the empty list when none is open on a known
/// symbol, for the snapshot is the whole list; none when the snapshot fails (logged here; what
/// `left_out` keeps stays, and the snapshot is taken again later).
template <class Traits>
base::async::Task<base::Outcome<std::optional<std::vector<zv_core::UnifiedPosition>>>> fetch_open_positions(
    std::shared_ptr<const typename Traits::RestClient> rest_client, std::shared_ptr<LeftOutPositions> left_out,
    std::string client_id) {
    auto records = co_await rest_client->position_information(std::nullopt);
    if (!records) {
        KV_ERROR(Traits::market.unified_target, "[{}]: Failed to fetch position information: {}", client_id,
                 records.error().to_string());
        left_out->snapshot_failed();
        co_return std::optional<std::vector<zv_core::UnifiedPosition>>();
    }
    using Record = typename Traits::Record;
    std::vector<Record> open;
    for (auto& record : *records)
        if (Traits::size(record) != 0.0) open.push_back(std::move(record));  // NaN passes on to the conversion
    co_return convert_known_positions(
        open, *left_out, [](const Record& record) -> const std::string& { return record.symbol; },
        [](const Record& record,
           const models::SymbolInfoMap& known) -> base::Outcome<std::optional<zv_core::UnifiedPosition>> {
            auto unified = Traits::convert(record, Traits::market.exchange, known);
            if (!unified) return base::fail(std::move(unified).error());
            return std::optional<zv_core::UnifiedPosition>(std::move(*unified));
        },
        [](const Record&) {});
}

template <class Traits>
class PrivateClient final : public client::UnifiedPositionListener {
public:
    using Rest = typename Traits::RestClient;
    using Positions = typename Traits::Positions;

    /// Fetches a first listen key, connects, builds the market's REST client and copies its
    /// symbol information; the keep-alive task starts only once all of that succeeded. Demo,
    /// and options Testnet, are refused before anything is sent.
    static base::async::Task<base::Result<std::unique_ptr<PrivateClient>, zv_core::PrivateWsError>> start(
        client::PositionStreamInputs inputs, StartOptions options = {}) {
        const PrivateMarket& market = Traits::market;
        std::string id = inputs.client_id ? std::move(*inputs.client_id) : binance::client_id(market.api_type, Channel::WebsocketPrivate);
        auto host = get_host(market.api_type, inputs.environment, Channel::WebsocketPrivate);
        if (!host) co_return base::fail(zv_core::PrivateWsError(std::move(host).error()));
        std::string endpoint = "wss://" + *host;
        auto builder = MessageBuilder::create(market, inputs.api_key, inputs.api_secret, inputs.environment, endpoint,
                                              options.rest);
        if (!builder) co_return base::fail(zv_core::PrivateWsError(std::move(builder).error()));
        std::string url = co_await (*builder)->endpoint();

        zv_core::client::ws::ExchangeClientConfig config;
        config.name = id;
        config.url = std::move(url);
        config.message_builder = *builder;
        config.reconnect_config = inputs.reconnect;
        config.subscription_config = inputs.settings;
        config.heartbeat = inputs.heartbeat;
        auto ws_client = co_await zv_core::client::ws::ExchangeClient::create(std::move(config));
        if (!ws_client) {
            // Without a listen key there was no address to connect to: the exchange's refusal says why.
            if (auto refusal = (*builder)->last_failure())
                co_return base::fail(zv_core::PrivateWsError(
                    zv_core::PrivateWsError::InitialBaseUrl{"Error while getting listen key: " + *refusal}));
            co_return base::fail(zv_core::PrivateWsError(std::move(ws_client).error()));
        }
        // A failure from here on closes the connection with the handle.
        auto connection = position_stream::closed_when_released(std::move(*ws_client));

        ClientInputs rest_inputs;
        rest_inputs.api_key = std::move(inputs.api_key);
        rest_inputs.api_secret = std::move(inputs.api_secret);
        rest_inputs.environment = inputs.environment;
        rest_inputs.client_id = id;
        rest_inputs.cache = std::move(inputs.cache);
        rest_inputs.options = std::move(options.rest);
        auto rest_client = co_await Rest::create(std::move(rest_inputs));
        if (!rest_client) co_return base::fail(zv_core::PrivateWsError(std::move(rest_client).error().general()));
        auto rest = std::make_shared<const Rest>(std::move(*rest_client));
        models::SymbolInfoMap symbols = rest->unified_symbol_info();

        auto in_use = std::make_shared<const StreamInUse>();
        base::async::spawn(keep_listen_key_alive(*builder, in_use, options.keep_alive_period));
        co_return std::make_unique<PrivateClient>(std::move(id), std::move(connection), std::move(rest),
                                                  std::move(endpoint), std::move(symbols), std::move(in_use));
    }

    PrivateClient(std::string client_id, std::shared_ptr<zv_core::client::ws::ExchangeClient> ws_client,
                  std::shared_ptr<const Rest> rest_client, std::string endpoint, models::SymbolInfoMap symbols,
                  std::shared_ptr<const StreamInUse> in_use)
        : client_id_(std::move(client_id)),
          ws_client_(std::move(ws_client)),
          rest_client_(std::move(rest_client)),
          endpoint_(std::move(endpoint)),
          unified_symbol_info_(std::move(symbols)),
          in_use_(std::move(in_use)) {
        StreamInstruments::Settings instruments;
        instruments.built_with = unified_symbol_info_;
        // The exchange information lists every symbol: one request answers all those waiting.
        instruments.listed = [rest = rest_client_] { return rest->listed_now(); };
        instruments.client_id = client_id_;
        instruments.log_target = std::string(Traits::market.unified_target);
        instruments_ = StreamInstruments::create(std::move(instruments));
    }

    base::async::Task<std::string> base_url() const override { co_return endpoint_; }
    std::string client_id() const override { return client_id_; }
    zv_core::Exchange exchange() const override { return Traits::market.exchange; }
    /// `Client { endpoint: "wss://.." }`, without any listen key.
    std::string debug() const override { return client::websocket_client_debug(endpoint_); }

    /// The position lists of the account updates pushed from now on, as the exchange sends them.
    base::async::Task<base::Result<base::async::mpsc::Receiver<Positions>, zv_core::PrivateWsError>> listen_positions()
        const {
        return position_stream::listen_described_positions<Positions>(stream(), &read_account_update<Traits>);
    }

    base::async::Task<base::Outcome<base::async::mpsc::Receiver<std::vector<zv_core::UnifiedPosition>>>>
    listen_unified_positions() const override {
        // Built outside any coroutine frame and handed over by value: the client may go first.
        auto left_out = instruments_->listener(StreamInstruments::Pushes::Snapshots);
        position_stream::AsyncPushConverter<Positions> fetch = [rest = rest_client_, left_out, id = client_id_](Positions) {
            return fetch_open_positions<Traits>(rest, left_out, id);
        };
        return position_stream::listen_unified_positions_async<Positions>(stream(), &read_account_update<Traits>,
                                                                          std::move(fetch), std::move(left_out));
    }

    /// USD-M and COIN-M: the order updates pushed from now on, one list per event: a plain
    /// order's (ORDER_TRADE_UPDATE) and a conditional order's (ALGO_UPDATE, under its algo id)
    /// alike, a triggered conditional order's matching-engine events under the algo's id
    /// (TriggeredOrders). An event on a symbol the stream was not started with waits while the
    /// symbol is looked up (with the position streams' look-ups) and is delivered once it is known.
    /// The market's algo service is asked, with this client's signed REST client, for the
    /// conditional orders open at the start and for the stop of an order whose wait for its
    /// TRIGGERED ended (listen_futures_order_updates); the stops this process places on the
    /// account are known from their placement on (TriggeredOrders::follow_placements).
    /// `triggered`: what an earlier listener of the same account learnt of its conditional orders
    /// (a stream opened again); a fresh one when none. `handed_over`: the events an earlier
    /// client's listeners kept for instruments not known yet (that client's handed_over()), taken
    /// over ahead of this listener's own, and where this one's go at its end; this client's own
    /// when none.
    base::async::Task<base::Result<OrderUpdateLists, zv_core::PrivateWsError>> listen_order_updates(
        std::shared_ptr<TriggeredOrders> triggered = nullptr, std::shared_ptr<HandedOverEvents> handed_over = nullptr) const
        requires Traits::pushes_orders
    {
        position_stream::PositionStream orders = stream();
        orders.texts.notes = order_notes;
        if (!triggered) triggered = std::make_shared<TriggeredOrders>(Traits::market.exchange);
        // The stops this process places on the account are known as they are placed.
        triggered->follow_placements(process_placed_stops(), account_of(rest_client_->core().rkey()));
        return listen_futures_order_updates(std::move(orders), instruments_->events_listener(std::move(handed_over)),
                                            std::move(triggered), algo_look_ups(rest_client_, Traits::algo_paths));
    }

    /// Where this client's order listeners hand what they kept to the next one; given to the
    /// listener of a client opened after this one, it takes them over.
    std::shared_ptr<HandedOverEvents> handed_over() const { return instruments_->handed_over(); }


    const Rest& rest_client() const { return *rest_client_; }
    const models::SymbolInfoMap& unified_symbol_info() const { return unified_symbol_info_; }

private:
    /// Nothing is subscribed: the listen key's stream pushes unasked. Both tasks keep the
    /// listen key alive.
    position_stream::PositionStream stream() const {
        return {client_id_,
                ws_client_,
                nullptr,
                std::nullopt,
                {.listener_log_target = Traits::market.listener_target,
                 .unified_log_target = Traits::market.unified_target,
                 .notes = stream_notes},
                in_use_};
    }

    std::string client_id_;
    std::shared_ptr<zv_core::client::ws::ExchangeClient> ws_client_;
    std::shared_ptr<const Rest> rest_client_;
    std::string endpoint_;
    models::SymbolInfoMap unified_symbol_info_;
    std::shared_ptr<const StreamInUse> in_use_;
    /// What the snapshots convert with: the symbols above and those looked up since.
    std::shared_ptr<StreamInstruments> instruments_;
};

/// The registry's constructors of the BinanceLinear, BinanceInverse and BinanceOption rows.
base::async::Task<base::Result<client::OwnedPositionListener, zv_core::PrivateWsError>> build_linear_position_listener(
    client::PositionStreamInputs inputs);
base::async::Task<base::Result<client::OwnedPositionListener, zv_core::PrivateWsError>> build_inverse_position_listener(
    client::PositionStreamInputs inputs);
base::async::Task<base::Result<client::OwnedPositionListener, zv_core::PrivateWsError>> build_option_position_listener(
    client::PositionStreamInputs inputs);

}  // namespace zv_exchanges::binance::ws
