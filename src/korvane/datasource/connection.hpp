#pragma once
// Opening one data-service connection: the handshake, the subscription as the first message,
// and the background task that writes what is queued for the service.
#include <string>

#include "base/async/mpsc.hpp"
#include "base/async/oneshot.hpp"
#include "korvane/datasource/error.hpp"
#include "korvane/datasource/forwarder.hpp"
#include "korvane/datasource/websocket.hpp"

namespace korvane::datasource {

/// An open connection as its owner sees it: the forwarder of incoming frames and a sending end
/// of the outgoing queue (holding it keeps the queue open).
struct OpenConnection {
    MessageForwarder forwarder;
    base::async::mpsc::Sender<WsMessage> queue;
};

/// Connects to `url`, writes `subscription` as the first message and starts the connection
/// task. ConnectFailed when the handshake (bounded by the connect time-out) or the write of the
/// subscription fails, ConnectRejected when the upgrade is refused.
base::async::Task<base::Result<OpenConnection, DataSourceClientError>> open_connection(std::string url,
                                                                                    WsMessage subscription,
                                                                                    WsConnectOptions options = {});

/// Writes the queued messages until the forwarder ends (the stop signal fires or is dropped)
/// or every sending end of the queue is gone; the stop signal wins when both happen at once.
base::async::Task<void> ws_connection_task(WsWriteHalf write, base::async::oneshot::Receiver<base::Unit> stop,
                                           base::async::mpsc::Receiver<WsMessage> queue);

}  // namespace korvane::datasource
