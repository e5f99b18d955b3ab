#pragma once
// The exchange client's connection: a websocket over TLS ("wss") or TCP ("ws") to the address
// the message builder gives, replaced when it is lost, on the schedule of a ReconnectConfig.
//
// Every operation runs on the stream's own strand, so one task may read while another sends
// or closes. A loss is noticed by a read (the connection ended, or an error that means it is
// gone) or by a send; the replacement then runs in the background, and both reads and sends
// wait for it. Only the owner ends the stream, by close() or by dropping its last handle: a
// replacement is attempted for as long as it takes, first along the retry schedule, then
// after ever longer waits (the config's growing waits, each logged at WARN). Each loss is
// logged at WARN, each restored connection at INFO. Only the first connection gives up, when
// its schedule runs out. (With replaces_lost_connections off, for a caller that replaces
// connections itself, a loss ends the stream: reads find its end, sends and close fail with
// exhaust_err().)
//
// The schedule (and the growing waits) start afresh only after the loss of a connection that
// proved itself (it delivered a message or ping other than a refused login; with a builder
// that awaits the login answer, an accepted login) and stayed up for the config's proving
// time. Any other loss takes the next wait of the schedule being walked, so a peer that closes
// every connection, greeting or not, costs one attempt per wait, and the waits grow.
//
// Connections are numbered from 1 in the order they are made; on_connect runs once for each,
// right after it is made and before anything is written on it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/async/scheduler.hpp"
#include "base/result.hpp"
#include "zv_core/client/ws/error.hpp"
#include "zv_core/client/ws/message.hpp"
#include "zv_core/client/ws/models.hpp"

namespace zv_core::client::ws {

/// The stream was closed: nothing more will be read.
struct StreamEnd {
    bool operator==(const StreamEnd&) const = default;
};

/// One read: a received message, an error that did not end the connection, or the end.
using ReadItem = std::variant<Message, WebsocketError, StreamEnd>;

/// True for the errors that mean the connection is gone: closed, already closed, I/O, TLS
/// and protocol errors.
bool is_write_disconnect_error(const WebsocketError& error);
/// False for every message; for an error, is_write_disconnect_error.
bool is_read_disconnect_error(const ReadItem& item);
/// "IO error: Exhausted from retries"
WebsocketError exhaust_err();

/// "wss://host:port" of a URL (its path and query may carry keys); a text that is no URL whole.
std::string loggable_url(const std::string& url);

class ReconnectingStream {
public:
    /// Opens the first connection: one attempt, then one more after each wait of the schedule
    /// (only the first with exit_if_first_connect_fails). Yields the last attempt's error when
    /// none succeeds. `name` prefixes the log records.
    static base::async::Task<base::Result<std::shared_ptr<ReconnectingStream>, WebsocketError>> connect(
        std::string name, std::shared_ptr<const MessageBuilder> builder, ReconnectConfig config);

    ~ReconnectingStream();
    ReconnectingStream(const ReconnectingStream&) = delete;
    ReconnectingStream& operator=(const ReconnectingStream&) = delete;

    /// The next item, in arrival order; waits while the stream reconnects. For one reader.
    base::async::Task<ReadItem> read();
    struct Received {
        ReadItem item;
        std::uint64_t connection = 0;  // the number of the connection it came from; 0 for the end
    };
    /// read(), with the connection the item came from.
    base::async::Task<Received> read_from();
    /// A message or error already read, without waiting; nothing when read_from() would wait,
    /// end or replace the connection.
    std::optional<Received> try_read();
    /// Writes one message and waits until it is flushed; waits while the stream reconnects, and
    /// a message whose write met a lost connection is written again on the next one (so a
    /// message that belongs to one connection, such as a login, goes through send_on()). Errors
    /// that leave the connection usable come back as they are. For one writer.
    base::async::Task<base::Status<WebsocketError>> send(Message message);
    /// Writes `message` on connection `connection` only: nothing (and nothing written) once that
    /// one is gone or while it is not yet made; else the outcome of the write, or the end of the
    /// stream's error. Never waits for a replacement.
    base::async::Task<std::optional<base::Status<WebsocketError>>> send_on(std::uint64_t connection, Message message);
    /// The number of the connection now up; 0 between connections and once the stream has ended.
    std::uint64_t connection() const;
    /// Ends connection `connection` with a close frame if it is the current one; it is then
    /// replaced as after a loss.
    base::async::Task<void> replace(std::uint64_t connection);
    /// Closes the connection with a close handshake (a connection the peer already closed
    /// counts as closed). Between connections it ends the stream at once with "Trying to work
    /// with closed connection", cutting short the wait or the attempt under way (an attempt cut
    /// short so is no failure: it is logged at DEBUG). Afterwards reads
    /// find the end and sends fail. Dropping the last handle closes the stream too.
    base::async::Task<base::Status<WebsocketError>> close();

    struct Impl;
    explicit ReconnectingStream(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace zv_core::client::ws
