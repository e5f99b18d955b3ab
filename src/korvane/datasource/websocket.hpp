#pragma once
// One websocket connection to the data service, over TLS (wss://) or plain TCP (ws://), already
// split into a write half and a read half that different tasks may use at the same time.
//
// All socket I/O of a connection runs inside one background task of its own; the halves talk to
// it through channels, so every wait on a half honours cancellation and nothing touches the
// socket from two threads. The connection closes once both halves are gone.
//
// Security: a wss:// peer's certificate chain and host name are verified (the system's trusted
// roots; SSL_CERT_FILE / SSL_CERT_DIR override them) and SNI names the URL's host.
// KORVANE_CONNECT_TO redirects the TCP connection while keeping URL, Host and TLS name.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/async/mpsc.hpp"
#include "base/async/oneshot.hpp"
#include "base/async/stop_signal.hpp"
#include "base/result.hpp"
#include "zv_core/client/connect_to.hpp"
#include "zv_core/client/ws/error.hpp"
#include "zv_core/client/ws/message.hpp"

namespace korvane::datasource {

using zv_core::client::ws::WebsocketError;

/// The websocket client's messages.
using WsMessage = zv_core::client::ws::Message;
using WsKind = zv_core::client::ws::MessageKind;
using zv_core::client::ws::CloseFrame;

/// What a read yields: a message, or the error that ended reading.
using WsRead = std::variant<WsMessage, WebsocketError>;

struct WsConnectOptions {
    /// Bound on resolve + TCP connect + TLS handshake + websocket handshake: a peer that stalls
    /// any of them fails the attempt after this long.
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    /// Connect-address overrides; unset reads KORVANE_CONNECT_TO.
    std::optional<zv_core::client::ConnectToMap> connect_to{};
};

/// The server answered the upgrade with another status than 101.
struct WsRejection {
    std::uint16_t status = 0;
    /// The response body; none when the response carried no body at all.
    std::optional<std::string> body;
};

using WsConnectError = std::variant<WebsocketError, WsRejection>;

namespace detail {
struct WriteRequest {
    WsMessage message;
    base::async::oneshot::Sender<base::Status<WebsocketError>> done;
};
}  // namespace detail

/// Writes messages; the one writer of a connection at any time.
class WsWriteHalf {
public:
    /// Writes `message` and flushes it, waiting until both are done.
    base::async::Task<base::Status<WebsocketError>> send(WsMessage message) const;

private:
    friend struct WsConnection;
    WsWriteHalf(base::async::mpsc::Sender<detail::WriteRequest> requests, base::async::StopSender alive)
        : requests_(std::move(requests)), alive_(std::move(alive)) {}

    base::async::mpsc::Sender<detail::WriteRequest> requests_;
    base::async::StopSender alive_;  // the connection closes once every half has let go
};

/// Reads messages; the one reader of a connection. A frame is read from the socket only when
/// asked for, so an unread connection holds the server back.
class WsReadHalf {
public:
    /// The next message (pings and pongs included), the error that ended reading, or none once
    /// the connection has ended.
    base::async::Task<std::optional<WsRead>> next();

private:
    friend struct WsConnection;
    WsReadHalf(base::async::mpsc::Receiver<WsRead> incoming, base::async::mpsc::Sender<base::Unit> demand,
               base::async::StopSender alive)
        : incoming_(std::move(incoming)), demand_(std::move(demand)), alive_(std::move(alive)) {}

    base::async::mpsc::Receiver<WsRead> incoming_;
    base::async::mpsc::Sender<base::Unit> demand_;  // one token per frame wanted
    base::async::StopSender alive_;
    bool reading_ = false;  // a frame has been asked for and has not arrived yet
};

/// An open connection, split.
struct WsConnection {
    WsWriteHalf write;
    WsReadHalf read;

    /// Opens a connection to a ws:// or wss:// URL: the handshake request is built from the URL
    /// alone (no extra header, no added query parameter).
    static base::async::Task<base::Result<WsConnection, WsConnectError>> connect(std::string url,
                                                                               WsConnectOptions options = {});
};

}  // namespace korvane::datasource
