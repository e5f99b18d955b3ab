#pragma once
// The read side of a data-service connection: turns each frame into an item for the live
// stream, answers pings, and tells the connection's task when the connection has ended.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/async/mpsc.hpp"
#include "base/async/oneshot.hpp"
#include "base/json/error.hpp"
#include "korvane/datasource/websocket.hpp"

namespace korvane::datasource {

/// One data message of the service.
struct TopicMessage {
    std::string topic;
    std::unordered_map<std::string, std::string> fields;
    bool operator==(const TopicMessage&) const = default;
};

/// The topic of the message handed over for the service's error record.
inline constexpr std::string_view invalid_topic = "invalid_topic";

/// Reads `text` as a data message: a JSON array of a topic string and an object of string
/// values (a repeated field name keeps its later value). The JSON reader's error otherwise.
base::Result<TopicMessage, base::json::Error> read_topic_message(std::string_view text);

/// One item: a data message, or no data (a ping, a pong, an unreadable frame, a reconnection).
using TopicItem = std::optional<TopicMessage>;

class MessageForwarder {
public:
    /// `queue` is a sending end of the connection's outgoing queue (for pong answers); `stop`
    /// fires, or is dropped unsent, when the forwarder ends.
    MessageForwarder(WsReadHalf read, base::async::mpsc::Sender<WsMessage> queue,
                     base::async::oneshot::Sender<base::Unit> stop);

    /// Reads the next frame and yields its item, or none once the connection has ended (close
    /// frame, read error, end of the connection, or a pong that could not be queued). Ask no
    /// more after the end.
    base::async::Task<std::optional<TopicItem>> next();

private:
    struct State {
        base::async::mpsc::Sender<WsMessage> queue;
        WsReadHalf read;
        base::async::oneshot::Sender<base::Unit> stop;
    };
    /// Ends the stream, firing the stop signal unless `fire` is false (then it is dropped).
    void finish(bool fire);

    std::optional<State> state_;
};

}  // namespace korvane::datasource
