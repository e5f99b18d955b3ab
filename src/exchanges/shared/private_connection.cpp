#include "exchanges/shared/private_connection.hpp"

#include "exchanges/shared/position_stream.hpp"

namespace zv_exchanges::position_stream {

base::async::Task<base::Result<std::shared_ptr<zv_core::client::ws::ExchangeClient>, zv_core::PrivateWsError>>
connect_private(std::string name, std::string url, std::shared_ptr<const zv_core::client::ws::MessageBuilder> builder,
                const client::PositionStreamInputs& inputs) {
    zv_core::client::ws::ExchangeClientConfig config;
    config.name = std::move(name);
    config.url = std::move(url);
    config.message_builder = std::move(builder);
    config.reconnect_config = inputs.reconnect;
    config.subscription_config = inputs.settings;
    config.heartbeat = inputs.heartbeat;
    auto connected = co_await zv_core::client::ws::ExchangeClient::create(std::move(config));
    if (!connected) co_return base::fail(zv_core::PrivateWsError(std::move(connected).error()));
    co_return closed_when_released(std::move(*connected));
}

}  // namespace zv_exchanges::position_stream
