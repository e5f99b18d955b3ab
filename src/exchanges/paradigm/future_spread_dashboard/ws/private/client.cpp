#include "exchanges/paradigm/future_spread_dashboard/ws/private/client.hpp"

#include <fmt/format.h>

#include "exchanges/paradigm/future_spread_dashboard/ws/message_builder.hpp"
#include "exchanges/paradigm/mod.hpp"
#include "exchanges/shared/position_stream.hpp"
#include "exchanges/shared/request_parts.hpp"

namespace zv_exchanges::paradigm::future_spread_dashboard::ws::private_ {

std::string endpoint(std::string_view host, std::string_view api_key) {
    return fmt::format("wss://{}/v1/fs?api-key={}&cancel_on_disconnect=false", host, api_key);
}

client::Task<base::Result<std::unique_ptr<Client>, zv_core::PrivateWsError>> Client::connect(
    client::ExchangeClientSettings settings, client::ReconnectConfig reconnect,
    std::optional<client::HeartbeatSettings> heartbeat, client::SharedCache, std::string api_key, std::string,
    std::optional<std::string> client_id, zv_core::Environment environment) {
    std::string id = client_id ? std::move(*client_id)
                               : channel_client_id(ApiType::FutureSpreadDashboard, Channel::WebsocketPrivate);
    auto host = paradigm::host(environment, Channel::WebsocketPrivate);
    if (!host) co_return base::fail(zv_core::PrivateWsError(std::move(host).error()));
    std::string shown = endpoint(*host, "***");
    zv_core::client::ws::ExchangeClientConfig config{
        id,
        shown,
        std::make_shared<MessageBuilder>(endpoint(*host, query_escaped(api_key))),
        std::move(reconnect),
        settings,
        heartbeat};
    auto started = co_await zv_core::client::ws::ExchangeClient::create(std::move(config));
    if (!started) co_return base::fail(zv_core::PrivateWsError(std::move(started).error()));
    co_return std::make_unique<Client>(std::move(id), position_stream::closed_when_released(std::move(*started)),
                                       std::move(shown));
}

client::Task<std::string> Client::base_url() const { co_return shown_endpoint_; }

std::string Client::debug() const { return client::websocket_client_debug(shown_endpoint_); }

client::Task<base::Outcome<base::async::mpsc::Receiver<std::vector<zv_core::UnifiedPosition>>>>
Client::listen_unified_positions() const {
    auto [tx, rx] = base::async::mpsc::channel<std::vector<zv_core::UnifiedPosition>>(1);
    { auto dropped = std::move(tx); }
    co_return std::move(rx);
}

client::Task<base::Result<client::OwnedPositionListener, zv_core::PrivateWsError>> build_position_listener(
    client::PositionStreamInputs inputs) {
    auto built = co_await Client::connect(
        inputs.settings, std::move(inputs.reconnect), inputs.heartbeat, std::move(inputs.cache),
        std::move(inputs.api_key), std::move(inputs.api_secret), std::move(inputs.client_id), inputs.environment);
    if (!built) co_return base::fail(std::move(built).error());
    co_return client::OwnedPositionListener(std::move(*built));
}

}  // namespace zv_exchanges::paradigm::future_spread_dashboard::ws::private_
