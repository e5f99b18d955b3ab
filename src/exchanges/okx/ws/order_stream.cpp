#include "exchanges/okx/ws/order_stream.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "exchanges/okx/message_builder.hpp"
#include "exchanges/shared/position_stream.hpp"
#include "exchanges/shared/private_connection.hpp"

// g++ 12 misreads Asio's coroutine frame allocator as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zv_exchanges::okx::ws {

namespace {

constexpr std::string_view log_target = "zv_exchanges::okx::ws::order_stream";

using zv_core::PrivateWsError;
using zv_core::client::ws::ExchangeClient;
using zv_core::client::ws::Message;
using zv_core::client::ws::MessageKind;
using zv_core::client::ws::SubscriptionMessage;

ApiType api_type_of(zv_core::Exchange exchange) {
    switch (exchange) {
        case zv_core::Exchange::OkxLinear: return ApiType::LinearContract;
        case zv_core::Exchange::OkxInverse: return ApiType::InverseContract;
        case zv_core::Exchange::OkxOption: return ApiType::Option;
        default: return ApiType::Spot;
    }
}

/// The reader's task: both connections' messages, read in a random order when both are ready,
/// until the consumer leaves or either flow ends.
base::async::Task<void> read_orders(std::string client_id, std::shared_ptr<ExchangeClient> private_connection,
                                    std::shared_ptr<ExchangeClient> business_connection,
                                    ExchangeClient::MessageReceiver orders, ExchangeClient::MessageReceiver stops,
                                    std::shared_ptr<OrderUpdateReader> reader,
                                    base::async::mpsc::UnboundedSender<StampedOrderUpdates> tx) {
    for (;;) {
        // The sender is ready once the consumer is gone.
        auto next = co_await position_stream::detail::fair_select(tx, orders, stops);
        if (next.index() == 0) break;
        auto received = next.index() == 1 ? std::get<1>(std::move(next)) : std::get<2>(std::move(next));
        if (!received) {
            if (received.error().is_lagged()) {
                KV_ERROR(log_target, "[{}]: Lost order updates, the reader fell behind: {}", client_id,
                         received.error().to_string());
                continue;
            }
            KV_ERROR(log_target, "[{}]: The websocket stream has ended; the order reader ends", client_id);
            break;
        }
        if (received->kind != MessageKind::Text && received->kind != MessageKind::Binary) continue;
        auto updates = reader->read(received->payload);
        if (!updates) {
            KV_WARN(log_target, "[{}]: Failed to read order update: {}", client_id, updates.error().to_string());
            continue;
        }
        if (!*updates || (*updates)->empty()) continue;
        KV_INFO(log_target, "[{}]: Received order update: {}", client_id, received->payload);
        if (!tx.send(StampedOrderUpdates{std::move(**updates), received->stamp})) break;
    }
    // The consumer sees the end; the connections close once the stream lets go of them too.
    { auto ended = std::move(tx); }
    private_connection.reset();
    business_connection.reset();
}

/// {"channel":<channel>,"instType":<the market's>}.
SubscriptionMessage subscription_of(zv_core::Exchange exchange, std::string_view channel) {
    SubscriptionMessage out;
    out.topic = std::string(channel);
    out.currency_pair = zv_core::CurrencyPair("", "");
    out.params.emplace("instType", std::string(order_inst_type(exchange)));
    return out;
}

}  // namespace

std::string_view order_inst_type(zv_core::Exchange exchange) {
    switch (exchange) {
        case zv_core::Exchange::OkxLinear:
        case zv_core::Exchange::OkxInverse: return "SWAP";
        case zv_core::Exchange::OkxOption: return "OPTION";
        case zv_core::Exchange::OkxSpotMargin: return "MARGIN";
        default: return "SPOT";
    }
}

base::async::Task<base::Result<OrderStream, PrivateWsError>> open_order_stream(zv_core::Exchange exchange,
                                                                              client::PositionStreamInputs inputs,
                                                                              StreamInstrumentMap instruments) {
    // OKX has no testnet stream: refused before anything is connected.
    if (inputs.environment == zv_core::Environment::Testnet)
        co_return base::fail(PrivateWsError(PrivateWsError::InitialBaseUrl{std::string(testnet_refusal)}));
    const ApiType api = api_type_of(exchange);
    const std::string id = inputs.client_id ? *inputs.client_id : client_id(api, Channel::WebsocketPrivate);
    std::shared_ptr<ExchangeClient> connections[2];
    std::optional<ExchangeClient::MessageReceiver> receivers[2];
    const WsService services[2] = {WsService::Standard, WsService::Business};
    const std::string_view channels[2] = {orders_channel, algo_orders_channel};
    for (int i = 0; i < 2; ++i) {
        auto host = get_host(api, inputs.environment, Channel::WebsocketPrivate, services[i]);
        if (!host) co_return base::fail(PrivateWsError(PrivateWsError::InitialBaseUrl{host.error().to_string()}));
        std::string name = i == 0 ? id : id + "-business";
        std::string url = "wss://" + *host;
        auto builder = std::make_shared<const MessageBuilder>(inputs.environment, inputs.api_key, inputs.api_secret,
                                                              inputs.api_passphrase, api, Channel::WebsocketPrivate,
                                                              services[i]);
        auto connection = co_await position_stream::connect_private(std::move(name), std::move(url), std::move(builder),
                                                                    inputs);
        if (!connection) co_return base::fail(std::move(connection).error());
        connections[i] = std::move(*connection);
        // Seen from before the subscription: no push of it is missed.
        receivers[i].emplace(connections[i]->message_receiver());
        std::vector<SubscriptionMessage> requests(1, subscription_of(exchange, channels[i]));
        auto subscribed = co_await connections[i]->subscribe(std::move(requests));
        if (!subscribed) co_return base::fail(PrivateWsError(std::move(subscribed).error()));
    }
    auto [tx, rx] = base::async::mpsc::unbounded_channel<StampedOrderUpdates>();
    auto reader = std::make_shared<OrderUpdateReader>(exchange, std::move(instruments));
    base::async::spawn(read_orders(id, connections[0], connections[1], std::move(*receivers[0]), std::move(*receivers[1]),
                                   std::move(reader), std::move(tx)));
    co_return OrderStream{std::move(rx), std::move(connections[0]), std::move(connections[1])};
}

}  // namespace zv_exchanges::okx::ws
