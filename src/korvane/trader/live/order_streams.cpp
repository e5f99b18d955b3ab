// The exchange trader's order streams in this build: Bybit's private order stream, one
// authenticated subscription per credentials entry, each push converted into unified updates;
// the user-data streams of Binance USD-M and COIN-M, one listen key per credentials entry, whose
// plain and conditional orders' events arrive as the same unified updates; and OKX's order
// channels, plain orders and stops alike, one pair of connections per credentials entry. Binance's
// and OKX's streams are opened again should their updates end while the trader holds them.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "base/async/mpsc.hpp"
#include "base/log.hpp"
#include "base/text/debug.hpp"
#include "exchanges/binance/ws/private_stream.hpp"
#include "exchanges/bybit/ws/order_update.hpp"
#include "exchanges/bybit/ws/stream_client.hpp"
#include "exchanges/okx/ws/order_stream.hpp"
#include "korvane/trader/live/connection_watch.hpp"
#include "korvane/trader/live/order_streams.hpp"
#include "korvane/trader/live/reopening_order_stream.hpp"

// g++ 12 misreads Asio's coroutine frame allocator as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace korvane::trader {

namespace {

constexpr const char* kTarget = "korvane::trader::exchange_trader";
using base::Outcome;
using base::async::Task;
using zv_core::CurrencyPair;
using zv_core::Exchange;
using SymbolMap = std::map<CurrencyPair, zv_core::UnifiedSymbolInfo>;

std::optional<bybit::ws::Topic> topic_of(std::string_view text) {
    using bybit::ws::Topic;
    for (const Topic topic : {Topic::OrderSpot, Topic::OrderLinear, Topic::OrderInverse, Topic::OrderOption})
        if (bybit::ws::to_string(topic) == text) return topic;
    return std::nullopt;
}

/// What the connections of a market's order stream serve, as each record of theirs names it:
/// "bybit_linear(mainnet) order stream".
std::string serving(const zv_core::ExchangeCredentials& credentials) {
    return fmt::format("{}({}) order stream", credentials.exchange(), credentials.environment());
}

class BybitOrderStream final : public OrderUpdateStream {
public:
    BybitOrderStream(bybit::ws::private_subscription::PrivateSubscription subscription, Exchange exchange,
                     SymbolMap symbols)
        : subscription_(std::move(subscription)), exchange_(exchange), symbols_(std::move(symbols)) {}

    Task<std::vector<zv_core::UnifiedOrderUpdate>> next() override {
        auto message = co_await subscription_.next();
        std::vector<zv_core::UnifiedOrderUpdate> updates;
        if (!message) co_return updates;
        if (auto* reply = std::get_if<bybit::ws::Operation>(&message->value)) {
            if (!std::holds_alternative<bybit::ws::Operation::Heartbeat>(reply->value))
                KV_DEBUG(kTarget, "Received operation websocket response: {}", reply->debug());
            co_return updates;
        }
        auto& response = std::get<bybit::ws::Response>(message->value);
        auto* orders = std::get_if<bybit::ws::Response::Order>(&response.value);
        if (!orders) co_return updates;  // executions are not order updates
        for (auto& order : orders->data) {
            auto update = bybit::ws::bybit_order_update_on(std::move(order), exchange_, symbols_);
            if (update)
                updates.push_back(std::move(*update));
            else
                KV_WARN(kTarget, "Skipping a pushed order that has no unified update: {}", update.error().message());
        }
        co_return updates;
    }
    std::uint64_t reopenings() const override { return subscription_.reconnections(); }
    // The subscription reads its connection itself and drops a lost one before making the next:
    // each one made again follows a loss, and whatever a read gives came from the connection up
    // as it returned (read_connection() as the base gives it).
    std::uint64_t losses() const override { return subscription_.reconnections(); }

private:
    bybit::ws::private_subscription::PrivateSubscription subscription_;
    Exchange exchange_;
    SymbolMap symbols_;
};

Task<Outcome<std::unique_ptr<OrderUpdateStream>>> open_bybit_order_stream(zv_core::ExchangeCredentials credentials,
                                                                         std::string topic, SymbolMap symbols) {
    auto parsed = topic_of(topic);
    if (!parsed) co_return base::fail(base::Error(fmt::format("{} is not a Bybit order topic", topic)));
    std::vector<bybit::ws::Topic> topics{*parsed};
    bybit::ws::PrivateStreamConfig config{credentials.api_key(), credentials.api_secret(), std::nullopt,
                                          serving(credentials)};
    const bool testnet = credentials.environment() == zv_core::Environment::Testnet;
    auto pending = bybit::ws::private_subscription::connect(std::move(topics), testnet, std::move(config));
    auto subscription = co_await std::move(pending);
    if (!subscription) co_return base::fail(base::Error(subscription.error().to_string()));
    co_return std::unique_ptr<OrderUpdateStream>(
        new BybitOrderStream(std::move(*subscription), credentials.exchange(), std::move(symbols)));
}

namespace bws = zv_exchanges::binance::ws;

/// One futures user-data stream: its client and its order listener.
template <class Traits>
struct BinanceListening {
    std::unique_ptr<bws::PrivateClient<Traits>> client;
    bws::OrderUpdateLists updates;
};

/// Connects the entry's user-data stream the way the trader's position streams are and starts
/// its order listener. It takes no topic: the stream pushes every order event without being
/// asked.
template <class Traits>
Task<Outcome<BinanceListening<Traits>>> listen_binance(const zv_core::ExchangeCredentials& credentials,
                                                       zv_exchanges::client::SharedCache cache,
                                                       zv_core::client::ws::ReconnectConfig reconnect,
                                                       std::shared_ptr<bws::TriggeredOrders> triggered,
                                                       std::shared_ptr<zv_exchanges::HandedOverEvents> handed_over) {
    const PrivateStreamSettings stream = private_stream_settings();
    zv_exchanges::client::PositionStreamInputs inputs;
    inputs.api_key = credentials.api_key();
    inputs.api_secret = credentials.api_secret();
    inputs.environment = credentials.environment();
    inputs.settings = stream.settings;
    inputs.heartbeat = stream.heartbeat;
    inputs.reconnect = std::move(reconnect);
    inputs.cache = std::move(cache);
    auto pending = bws::PrivateClient<Traits>::start(std::move(inputs));
    auto client = co_await std::move(pending);
    if (!client) co_return base::fail(base::Error(client.error().to_string()));
    // Its connections are stamped as they are made (`reconnect` is the watch's): what the
    // listener forwards tells the connection it came from.
    auto listening = (*client)->listen_order_updates(std::move(triggered), std::move(handed_over));
    auto updates = co_await std::move(listening);
    if (!updates) co_return base::fail(base::Error(updates.error().to_string()));  // the client closes it
    co_return BinanceListening<Traits>{std::move(*client), std::move(*updates)};
}

/// The order updates of one futures user-data stream. A lost connection is replaced under it (a
/// fresh listen key each time) for as long as the client is held; should its listener end all
/// the same, the stream is opened again (ReopeningOrderStream). Dropping the stream drops the
/// listener's receiver and the client: the listener ends, the connection closes and the listen
/// key is no longer kept alive.
template <class Traits>
Task<Outcome<std::unique_ptr<OrderUpdateStream>>> open_binance_order_stream(zv_core::ExchangeCredentials credentials,
                                                                           zv_exchanges::client::SharedCache cache,
                                                                           BinanceOrderStreamOptions options) {
    // Every listener reads through one TriggeredOrders: a stop waiting, or linked to its order,
    // when the stream is opened again is still known, and its fill still counts once.
    auto triggered = std::make_shared<bws::TriggeredOrders>(Traits::market.exchange);
    auto watch = std::make_shared<ConnectionWatch>();
    options.reconnect.serves = serving(credentials);
    options.reconnect = watch->watching(std::move(options.reconnect), watch);
    auto pending = listen_binance<Traits>(credentials, cache, options.reconnect, triggered, nullptr);
    auto listening = co_await std::move(pending);
    if (!listening) co_return base::fail(std::move(listening).error());
    std::string id = fmt::format("{}({})", credentials.exchange(), credentials.environment());
    // What a listener kept for instruments not known yet goes to the next opening's listener, whose
    // client has fresher exchange information; what none takes is named when the stream goes.
    auto handed_over = listening->client->handed_over();
    using Stream = ReopeningOrderStream<BinanceListening<Traits>>;
    typename Stream::Open open = [credentials = std::move(credentials), cache = std::move(cache),
                                  reconnect = options.reconnect, triggered, handed_over]() {
        return listen_binance<Traits>(credentials, cache, reconnect, triggered, handed_over);
    };
    co_return std::unique_ptr<OrderUpdateStream>(
        new Stream(std::move(id), std::move(*listening), std::move(open), options, std::move(watch)));
}

Task<Outcome<zv_exchanges::okx::ws::OrderStream>> listen_okx(zv_core::ExchangeCredentials credentials,
                                                            zv_exchanges::okx::ws::StreamInstrumentMap instruments,
                                                            zv_core::client::ws::ReconnectConfig reconnect) {
    const auto* keys = std::get_if<zv_core::ApiCredentialsWithPassphrase>(&credentials.payload());
    if (keys == nullptr)
        co_return base::fail(base::Error(fmt::format("{} credentials carry no passphrase", credentials.exchange())));
    const PrivateStreamSettings stream = private_stream_settings();
    zv_exchanges::client::PositionStreamInputs inputs;
    inputs.api_key = keys->api_key;
    inputs.api_secret = keys->api_secret;
    inputs.api_passphrase = keys->api_passphrase;
    inputs.environment = credentials.environment();
    inputs.settings = stream.settings;
    inputs.heartbeat = stream.heartbeat;
    inputs.reconnect = std::move(reconnect);
    auto pending = zv_exchanges::okx::ws::open_order_stream(credentials.exchange(), std::move(inputs), std::move(instruments));
    auto opened = co_await std::move(pending);
    if (!opened) co_return base::fail(base::Error(opened.error().to_string()));
    // Its reader forwards what each connection pushed with that connection's stamp, given as
    // the connection was made (`reconnect` is the watch's), one line for each of the two.
    co_return std::move(*opened);
}

Task<Outcome<std::unique_ptr<OrderUpdateStream>>> open_okx_order_stream(zv_core::ExchangeCredentials credentials,
                                                                       SymbolMap symbols, OrderStreamOptions options) {
    auto instruments = zv_exchanges::okx::ws::stream_instruments(credentials.exchange(), symbols);
    auto watch = std::make_shared<ConnectionWatch>();
    options.reconnect.serves = serving(credentials);
    options.reconnect = watch->watching(std::move(options.reconnect), watch);
    auto pending = listen_okx(credentials, instruments, options.reconnect);
    auto listening = co_await std::move(pending);
    if (!listening) co_return base::fail(std::move(listening).error());
    std::string id = fmt::format("{}({})", credentials.exchange(), credentials.environment());
    using Stream = ReopeningOrderStream<zv_exchanges::okx::ws::OrderStream>;
    Stream::Open open = [credentials = std::move(credentials), instruments = std::move(instruments),
                         reconnect = options.reconnect]() {
        return listen_okx(credentials, instruments, reconnect);
    };
    co_return std::unique_ptr<OrderUpdateStream>(
        new Stream(std::move(id), std::move(*listening), std::move(open), options, std::move(watch)));
}

bool is_okx(Exchange exchange) {
    return exchange == Exchange::OkxLinear || exchange == Exchange::OkxInverse || exchange == Exchange::OkxOption ||
           exchange == Exchange::OkxSpot || exchange == Exchange::OkxSpotMargin;
}

}  // namespace

OrderStreamOpener order_stream_opener(BinanceOrderStreamOptions binance) {
    return [binance = std::move(binance)](zv_core::ExchangeCredentials credentials, std::string topic, SymbolMap symbols,
                                          zv_exchanges::client::SharedCache cache)
               -> Task<Outcome<std::unique_ptr<OrderUpdateStream>>> {
        if (credentials.exchange() == Exchange::BinanceLinear)
            return open_binance_order_stream<bws::LinearTraits>(std::move(credentials), std::move(cache), binance);
        if (credentials.exchange() == Exchange::BinanceInverse)
            return open_binance_order_stream<bws::InverseTraits>(std::move(credentials), std::move(cache), binance);
        if (is_okx(credentials.exchange()))
            return open_okx_order_stream(std::move(credentials), std::move(symbols), binance);
        return open_bybit_order_stream(std::move(credentials), std::move(topic), std::move(symbols));
    };
}

namespace {

/// KORVANE_TEST_REST_PATIENCE read: unset or refused, none.
std::optional<std::chrono::seconds> rest_patience() {
    const char* value = std::getenv(rest_patience_variable);
    if (!value) return std::nullopt;
    const std::string_view text(value);
    int seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error == std::errc{} && end == text.data() + text.size() && seconds >= 1 && seconds <= 3600)
        return std::chrono::seconds(seconds);
    KV_ERROR(kTarget, "{} is {}: not whole seconds from 1 to 3600, so the REST clients keep their own time-outs",
             rest_patience_variable, base::text::debug_quoted(text));
    return std::nullopt;
}

}  // namespace

ExchangeTraderConnectors default_exchange_connectors() {
    ExchangeTraderConnectors connectors;
    connectors.order_stream = order_stream_opener({});
    if (const auto patience = rest_patience()) {
        connectors.rest_options.request_timeout = *patience;
        connectors.rest_options.look_up_timeout = *patience;
    }
    return connectors;
}

}  // namespace korvane::trader
