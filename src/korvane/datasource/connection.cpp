#include "korvane/datasource/connection.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/async/time.hpp"
#include "base/log.hpp"
#include "korvane/datasource/client.hpp"
#include "korvane/datasource/sender.hpp"

namespace korvane::datasource {

namespace {

constexpr std::string_view log_target = "korvane::datasource::client";

DataSourceClientError connect_failed(const WebsocketError& error) {
    return DataSourceClientError::connect_failed(CarriedError{error.to_string(), error.debug()});
}

DataSourceClientError rejected(const WsRejection& rejection) {
    return DataSourceClientError::connect_rejected(
        rejection.status, rejection.body ? decode_reply_text(*rejection.body, std::nullopt) : "Unknown reason");
}

base::async::Task<void> drive(WsSender& sender) {
    // (g++ 12 miscompiles a co_await in a loop condition.)
    for (;;) {
        const bool more = co_await sender.next();
        if (!more) break;
    }
}

}  // namespace

base::async::Task<base::Result<OpenConnection, DataSourceClientError>> open_connection(std::string url,
                                                                                    WsMessage subscription,
                                                                                    WsConnectOptions options) {
    const auto limit = options.connect_timeout;
    auto connected = co_await WsConnection::connect(std::move(url), std::move(options));
    if (!connected) {
        const auto& error = connected.error();
        if (const auto* refusal = std::get_if<WsRejection>(&error)) co_return base::fail(rejected(*refusal));
        co_return base::fail(connect_failed(std::get<WebsocketError>(error)));
    }
    KV_INFO(log_target, "Connected to DataSource server successfully");
    auto [write, read] = std::move(*connected);
    auto [queue_tx, queue_rx] = base::async::mpsc::channel<WsMessage>(outgoing_queue_capacity);

    // The subscription goes out before anything queued; a peer that stalls it fails the attempt.
    auto written = co_await base::async::timeout(limit, write.send(std::move(subscription)));
    if (!written) co_return base::fail(connect_failed(WebsocketError(WebsocketError::Kind::Io, "sending the subscription timed out")));
    if (!*written) co_return base::fail(connect_failed(written->error()));

    auto [stop_tx, stop_rx] = base::async::oneshot::channel<base::Unit>();
    base::async::spawn(ws_connection_task(std::move(write), std::move(stop_rx), std::move(queue_rx)));
    co_return OpenConnection{MessageForwarder(std::move(read), queue_tx, std::move(stop_tx)), queue_tx};
}

base::async::Task<void> ws_connection_task(WsWriteHalf write, base::async::oneshot::Receiver<base::Unit> stop,
                                           base::async::mpsc::Receiver<WsMessage> queue) {
    using namespace boost::asio::experimental::awaitable_operators;
    WsSender sender(std::move(write), std::move(queue));
    auto first = co_await (stop.recv() || drive(sender));
    // Both may be done by the time this task wakes: the forwarder's end wins.
    if (first.index() == 0 || stop.poll_ready()) {
        KV_DEBUG(log_target, "Websocket msg forwarder has exited");  // the stream was let go
    } else {
        KV_ERROR(log_target, "Websocket sender exited unexpectedly");
    }
}

}  // namespace korvane::datasource
