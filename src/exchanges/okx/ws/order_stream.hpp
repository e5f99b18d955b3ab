#pragma once
// The order updates of one OKX account on one market, as the live trader follows them. OKX
// splits them over two websockets: plain orders in the "orders" channel of the private one
// ("/ws/v5/private"), stops in "orders-algo", which only the business one serves
// ("/ws/v5/business"). Both connections log in and subscribe their channel for the market's
// instrument type, again after every reconnection; one reader (OrderUpdateReader) reads both, so
// a triggered stop's order reads under the stop's ids, filled once.
//
//   private:  {"args":[{"channel":"orders","instType":"SWAP"}],"op":"subscribe"}
//   business: {"args":[{"channel":"orders-algo","instType":"SWAP"}],"op":"subscribe"}
//
// A lost connection is replaced under the stream for as long as it is held. The updates end
// when either connection's flow ends for good (the client closed, or lost connections not
// replaced); dropping the stream closes both connections.
#include <memory>
#include <string_view>
#include <vector>

#include "base/async/mpsc.hpp"
#include "base/result.hpp"
#include "exchanges/connector/client.hpp"
#include "exchanges/okx/ws/order_updates.hpp"
#include "exchanges/shared/stamped_updates.hpp"
#include "zv_core/client/ws/exchange_client.hpp"
#include "zv_core/domain/exchanges/private_ws_error.hpp"

namespace zv_exchanges::okx::ws {

/// The "instType" the order channels of `exchange` are subscribed with: SWAP for both swap
/// markets (each reader keeps its own instruments), OPTION, SPOT, and MARGIN for spot margin.
std::string_view order_inst_type(zv_core::Exchange exchange);

struct OrderStream {
    using Updates = base::async::mpsc::Receiver<StampedOrderUpdates>;

    /// One list per push that holds an order update, in arrival order, each with the stamp of the
    /// connection that pushed it.
    Updates updates;
    /// The connections, closed once the stream and its reader are gone.
    std::shared_ptr<zv_core::client::ws::ExchangeClient> private_connection;
    std::shared_ptr<zv_core::client::ws::ExchangeClient> business_connection;
};

/// Connects both websockets of `exchange` (an OKX market) for the account of `inputs`,
/// subscribes the order channels and starts the reader over `instruments`. Testnet is refused
/// before anything is connected; a failure of either connection or subscription leaves none.
base::async::Task<base::Result<OrderStream, zv_core::PrivateWsError>> open_order_stream(
    zv_core::Exchange exchange, client::PositionStreamInputs inputs, StreamInstrumentMap instruments);

}  // namespace zv_exchanges::okx::ws
