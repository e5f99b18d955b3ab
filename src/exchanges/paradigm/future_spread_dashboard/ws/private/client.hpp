#pragma once
// The Paradigm future-spread private websocket client. The API key authenticates the
// connection in its URL, wss://<host>/v1/fs?api-key=<key>&cancel_on_disconnect=false, which
// only the connection itself uses: the base URL, the debug form, log records and errors show
// "api-key=***". The connection lives as long as the client; Paradigm sends no position
// updates, so the position stream ends at once.
#include <memory>
#include <optional>
#include <string>

#include "exchanges/connector/client.hpp"
#include "zv_core/client/ws/exchange_client.hpp"

namespace zv_exchanges::paradigm::future_spread_dashboard::ws::private_ {

class Client final : public client::UnifiedPositionListener {
public:
    /// Opens the connection; a connection that cannot be started is PrivateWsError::WebsocketClient.
    static client::Task<base::Result<std::unique_ptr<Client>, zv_core::PrivateWsError>> connect(
        client::ExchangeClientSettings settings, client::ReconnectConfig reconnect,
        std::optional<client::HeartbeatSettings> heartbeat, client::SharedCache cache, std::string api_key,
        std::string api_secret, std::optional<std::string> client_id, zv_core::Environment environment);

    Client(std::string client_id, std::shared_ptr<zv_core::client::ws::ExchangeClient> ws_client,
           std::string shown_endpoint)
        : client_id_(std::move(client_id)),
          ws_client_(std::move(ws_client)),
          shown_endpoint_(std::move(shown_endpoint)) {}

    /// The endpoint with the key masked.
    client::Task<std::string> base_url() const override;
    std::string client_id() const override { return client_id_; }
    zv_core::Exchange exchange() const override { return zv_core::Exchange::ParadigmFutureSpreadDashboard; }
    /// Client { endpoint: "wss://..?api-key=***&cancel_on_disconnect=false" }
    std::string debug() const override;
    /// A stream that ends at once: nothing is sent for it.
    client::Task<base::Outcome<base::async::mpsc::Receiver<std::vector<zv_core::UnifiedPosition>>>>
    listen_unified_positions() const override;

private:
    std::string client_id_;
    std::shared_ptr<zv_core::client::ws::ExchangeClient> ws_client_;
    std::string shown_endpoint_;
};

/// "wss://" + host + "/v1/fs?api-key=" + key + "&cancel_on_disconnect=false".
std::string endpoint(std::string_view host, std::string_view api_key);

/// The connector registry's constructor of the ParadigmFutureSpreadDashboard position row.
client::Task<base::Result<client::OwnedPositionListener, zv_core::PrivateWsError>> build_position_listener(
    client::PositionStreamInputs inputs);

}  // namespace zv_exchanges::paradigm::future_spread_dashboard::ws::private_
