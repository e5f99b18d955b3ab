#pragma once
// The writer of a data-service connection: takes the messages queued for the service one at a
// time and writes each on the connection.
#include <optional>

#include "base/async/mpsc.hpp"
#include "korvane/datasource/websocket.hpp"

namespace korvane::datasource {

/// Room of a connection's outgoing message queue; a sender waits while it is full.
inline constexpr std::size_t outgoing_queue_capacity = 100;

/// A stream of send steps over a write half and the outgoing queue's receiving end.
class WsSender {
public:
    WsSender(WsWriteHalf write, base::async::mpsc::Receiver<WsMessage> queue);

    /// One step: waits for the next queued message and writes it (a failed write is logged and
    /// does not end the stream). False, with the write half released, once the queue is closed
    /// and empty.
    base::async::Task<bool> next();

private:
    struct State {
        WsWriteHalf write;
        base::async::mpsc::Receiver<WsMessage> queue;
    };
    std::optional<State> state_;
};

}  // namespace korvane::datasource
