/*
 * Opens a websocket over plain TCP or TLS and keeps all later socket work in one spawned task.
 * WsConnection::connect parses the URL, resolves, connects and runs the handshakes against a
 * single deadline, then starts run_connection and returns two halves joined to it by channels. A
 * send travels as a WriteRequest to write_loop, and its outcome comes back through the request's
 * oneshot. A read puts a token in the demand channel, read_loop answers with one message or the
 * final error, and pings and pongs arrive in between. When both halves have dropped their stop
 * senders, close_when_released closes the TCP socket and so ends whatever is still pending.
 */
#include "korvane/datasource/websocket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>
#include <cctype>
#include <fmt/format.h>

#include "base/net/resolve.hpp"
#include "zv_core/client/http/tls_context.hpp"
#include "zv_core/client/http/tls_stream.hpp"

namespace korvane::datasource {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Kind = WebsocketError::Kind;
using SteadyClock = std::chrono::steady_clock;
using base::async::Task;

namespace {

// With this token an operation yields its error code as a value instead of throwing, which is why
// each co_await below is unpacked and its code checked.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// 64 shifted left by 20 is 67,108,864 bytes (64 MiB). connect sets it as the read limit; a larger
// incoming message ends reading with Kind::Capacity.
constexpr std::size_t max_message_bytes = std::size_t{64} << 20;

// ---- errors -------------------------------------------------------------------------------

WebsocketError error_of(const error_code& ec) {
    // An error category is a single shared object, so one sample code of each enum is enough to
    // get hold of it for the comparisons below.
    static const auto& websocket_category = websocket::make_error_code(websocket::error::closed).category();
    static const auto& http_category = beast::http::make_error_code(beast::http::error::end_of_stream).category();
    // The order matters: closed, the two size errors and bad_frame_payload all belong to the
    // websocket category too, so they must be picked out before the category test turns the rest
    // into Kind::Protocol.
    if (ec == websocket::error::closed) return WebsocketError(Kind::ConnectionClosed);
    if (ec == websocket::error::buffer_overflow || ec == websocket::error::message_too_big)
        return WebsocketError(Kind::Capacity, ec.message());
    if (ec == websocket::error::bad_frame_payload) return WebsocketError(Kind::Utf8);
    if (ec.category() == websocket_category) return WebsocketError(Kind::Protocol, ec.message());
    if (ec.category() == http_category) return WebsocketError(Kind::HttpFormat, ec.message());
    if (ec.category() == asio::error::get_ssl_category()) return WebsocketError(Kind::Tls, ec.message());
    // System errors such as a refused connection, and Beast's own timeout, match no test above and
    // end up here.
    return WebsocketError(Kind::Io, ec.message());
}

// The peer went away without a close frame.
bool is_connection_end(const error_code& ec) {
    return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated || ec == asio::error::connection_reset ||
           ec == asio::error::connection_aborted || ec == asio::error::broken_pipe;
}

// Used for reads only. A peer that vanishes is a broken websocket protocol to the reader, while
// the same code met by a write goes straight to error_of.
WebsocketError read_error_of(const error_code& ec) {
    if (is_connection_end(ec)) return WebsocketError(Kind::Protocol, "Connection reset without closing handshake");
    return error_of(ec);
}

// ---- the URL ------------------------------------------------------------------------------

struct Target {
    // Chosen by the scheme; connect builds a TLS context only when it is set.
    bool tls = true;
    std::string host;  // name or IP literal, IPv6 without brackets
    // Never 0 once parse_target has succeeded: either the URL's own port or the scheme's default.
    std::uint16_t port = 0;
    // Carries a port only when the URL spells one out, and keeps the brackets of an IPv6 host.
    std::string host_header;
    std::string path_and_query;
};

// Splits the URL into what the connection steps need. A wss URL with host h, port 8443, path /feed
// and query x=1 gives host "h", port 8443, host_header "h:8443" and path_and_query "/feed?x=1". A
// fragment is dropped.
base::Result<Target, WebsocketError> parse_target(const std::string& url) {
    auto url_error = [](std::string detail) { return base::fail(WebsocketError(Kind::Url, std::move(detail))); };
    // The parsed result is a view into url, so everything kept in Target is copied into strings.
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return url_error("invalid URL: " + parsed.error().message());
    std::string scheme(parsed->scheme());
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Target target;
    if (scheme == "wss") target.tls = true;
    else if (scheme == "ws") target.tls = false;
    else return url_error("URL scheme not supported");
    if (!parsed->has_authority() || parsed->encoded_host().empty()) return url_error("No host name in the URL");

    // An IPv6 host is written out again from its parsed value without brackets, the form the
    // resolver takes.
    target.host = parsed->host_type() == boost::urls::host_type::ipv6 ? parsed->host_ipv6_address().to_string()
                                                                     : std::string(parsed->host_address());
    if (parsed->has_port()) {
        // A colon with no digits after it counts as having a port, hence the empty test.
        // port_number() gives 0 for a value that does not fit 16 bits, so 70000 is refused here
        // along with a literal 0.
        if (parsed->port().empty() || parsed->port_number() == 0) return url_error("invalid port");
        target.port = parsed->port_number();
        target.host_header = fmt::format("{}:{}", std::string_view(parsed->encoded_host()), target.port);
    } else {
        target.port = target.tls ? 443 : 80;
        target.host_header = std::string(parsed->encoded_host());
    }
    // The path and query stay percent-encoded, as the request line needs them. An empty path
    // becomes "/", so a URL with only the query a=1 asks for "/?a=1".
    target.path_and_query = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
    if (parsed->has_query()) target.path_and_query += "?" + std::string(parsed->encoded_query());
    return target;
}

// ---- the socket ---------------------------------------------------------------------------

struct Socket {
    using Plain = websocket::stream<beast::tcp_stream>;
    using Tls = websocket::stream<zv_core::client::http::TlsStream>;

    Socket(const asio::any_io_executor& executor, std::shared_ptr<asio::ssl::context> context)
        : tls_context(std::move(context)) {
        // Exactly one of tls and plain is filled, and it stays so for the socket's life; with()
        // and tcp() rely on that when they dereference the other one.
        if (tls_context) tls.emplace(executor, *tls_context);
        else plain.emplace(executor);
    }

    /// Runs `op` on the websocket, whichever transport it has.
    template <class Op>
    decltype(auto) with(Op&& op) {
        // Both calls are compiled, so op must accept either stream type and give the same result
        // type for both. An awaitable it returns does its work when awaited, so whatever op
        // captured by reference must live until then.
        return tls ? op(*tls) : op(*plain);
    }
    // The TCP stream beneath any TLS layer. Its expiry and its close therefore act on both kinds
    // of connection alike.
    beast::tcp_stream& tcp() { return tls ? beast::get_lowest_layer(*tls) : beast::get_lowest_layer(*plain); }

    // Members are destroyed in reverse order, so this declaration has to stay above the stream
    // that uses the context.
    std::shared_ptr<asio::ssl::context> tls_context;  // outlives `tls`
    std::optional<Plain> plain;
    std::optional<Tls> tls;
};

/// Resolves before `deadline`.
Task<base::Result<tcp::resolver::results_type, WebsocketError>> resolve(const asio::any_io_executor& executor,
                                                                      const std::string& host, std::uint16_t port,
                                                                      SteadyClock::time_point deadline) {
    // An empty result means the deadline passed; otherwise it holds the resolver's error code and
    // its addresses.
    auto resolved = co_await base::net::resolve_before(executor, host, port, deadline);
    if (!resolved) co_return base::fail(WebsocketError(Kind::Io, fmt::format("looking up {} timed out", host)));
    auto& [ec, results] = *resolved;
    // An empty list without an error is a failure as well, so the caller always has at least one
    // address to try.
    if (ec || results.empty())
        co_return base::fail(WebsocketError(Kind::Io, fmt::format("failed to look up address information of {}: {}",
                                                                   host, ec ? ec.message() : "no address")));
    co_return std::move(results);
}

// The limit is that of the whole attempt, not of the step: if the TLS handshake starts 20 s into a
// 30 s limit and stalls, the text still says 30000 ms.
std::string timed_out(std::string_view step, std::chrono::milliseconds limit) {
    return fmt::format("{} timed out after {} ms", step, limit.count());
}

// ---- the connection's I/O task ------------------------------------------------------------

Task<base::Status<WebsocketError>> write_one(Socket& socket, WsMessage message) {
    // Writes one message and waits for it. A stream that has closed or failed is no longer open,
    // so later sends end here without touching the socket.
    if (!socket.with([](auto& ws) { return ws.is_open(); })) co_return base::fail(WebsocketError(Kind::AlreadyClosed));
    error_code ec;
    switch (message.kind) {
        case WsKind::Text:
        case WsKind::Binary: {
            // The text flag stays set on the stream from one message to the next, so it is set
            // anew before each write. The payload is owned by this coroutine's own message and
            // outlives the write.
            auto [e, n] = co_await socket.with([&](auto& ws) {
                ws.text(message.kind == WsKind::Text);
                return ws.async_write(asio::buffer(message.payload), use_tuple);
            });
            ec = e;
            break;
        }
        case WsKind::Ping:
        case WsKind::Pong: {
            // ping_data is a fixed-capacity string that throws when overfilled, so the size is
            // tested first. A payload of 126 bytes fails here with nothing written, and the
            // connection stays usable.
            if (message.payload.size() > websocket::ping_data::static_capacity)
                co_return base::fail(WebsocketError(Kind::Protocol, "Control frame too big (payload must be 125 bytes or less)"));
            websocket::ping_data data(message.payload.data(), message.payload.size());
            auto [e] = co_await socket.with([&](auto& ws) {
                return message.kind == WsKind::Ping ? ws.async_ping(data, use_tuple) : ws.async_pong(data, use_tuple);
            });
            ec = e;
            break;
        }
        case WsKind::Close: {
            // Left at its default, the reason has no code and the close frame goes out with an
            // empty body.
            websocket::close_reason reason;
            if (message.close_frame) {
                // A control frame holds 125 bytes and the code takes 2 of them, which leaves 123
                // for the text. Assigning more would throw.
                if (message.close_frame->reason.size() > websocket::reason_string::static_capacity)
                    co_return base::fail(WebsocketError(Kind::Protocol, "Close reason too long"));
                reason.code = message.close_frame->code;
                reason.reason = message.close_frame->reason;
            }
            // Besides sending the close frame, this waits for the peer's answer. Beast allows it
            // while a read is pending, so read_loop need not stop first.
            auto [e] = co_await socket.with([&](auto& ws) { return ws.async_close(reason, use_tuple); });
            ec = e;
            break;
        }
    }
    if (ec) co_return base::fail(error_of(ec));
    co_return base::Unit{};
}

/// Reads one frame per demand token; pings and pongs met on the way are handed over at once.
Task<void> read_loop(std::shared_ptr<Socket> socket, base::async::mpsc::UnboundedSender<WsRead> out,
                     base::async::mpsc::Receiver<base::Unit> demand) {
    // Beast calls this from inside a read, so pings and pongs surface only while one is running.
    // It answers pings by itself; the callback only reports them. Close frames are left to the
    // code after the read.
    socket->with([&out](auto& ws) {
        ws.control_callback([&out](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::ping) (void)out.send(WsMessage::ping(std::string(payload)));
            else if (kind == websocket::frame_type::pong) (void)out.send(WsMessage::pong(std::string(payload)));
        });
    });
    beast::flat_buffer buffer;
    for (;;) {
        auto wanted = co_await demand.recv();  // (not in the loop condition: g++ 12 miscompiles that)
        // The read half is gone, so nobody can ask for another message.
        if (!wanted) break;
        // Completes with one whole message, however many frames it was split into, so one token
        // buys one message.
        auto [ec, n] = co_await socket->with([&](auto& ws) { return ws.async_read(buffer, use_tuple); });
        if (!ec) {
            const bool text = socket->with([](auto& ws) { return ws.got_text(); });
            std::string data = beast::buffers_to_string(buffer.data());
            // The copy is taken before this, since consuming invalidates the data. Without it the
            // next message would be appended to this one.
            buffer.consume(buffer.size());
            if (!out.send(text ? WsMessage::text(std::move(data)) : WsMessage::binary(std::move(data)))) break;
            continue;
        }
        // A close frame arrived; the teardown after it may still fail when the peer is faster.
        const websocket::close_reason reason = socket->with([](auto& ws) { return ws.reason(); });
        // Suppose a close with code 1000 arrives and the peer then drops the connection: ec
        // reports the end of the stream, but the reason holds 1000, and the reader gets a close
        // message instead of an error.
        if (ec == websocket::error::closed || reason.code != websocket::close_code::none) {
            std::optional<CloseFrame> frame;
            if (reason.code != websocket::close_code::none)
                frame = CloseFrame{static_cast<std::uint16_t>(reason.code), std::string(reason.reason.data(), reason.reason.size())};
            (void)out.send(WsMessage::close(std::move(frame)));
        } else {
            (void)out.send(read_error_of(ec));
        }
        // Both a close and an error are final. What is already queued can still be received.
        break;
    }
    // The callback refers to this coroutine's out, and the stream is shared with the other loops
    // and may live longer, so it is taken off again.
    socket->with([](auto& ws) { ws.control_callback(); });
}

// Takes requests one at a time, which keeps to Beast's rule of a single write in progress. A write
// that was taken runs to its end even if its sender stopped waiting; the result is then dropped.
Task<void> write_loop(std::shared_ptr<Socket> socket, base::async::mpsc::Receiver<detail::WriteRequest> requests) {
    for (;;) {
        auto request = co_await requests.recv();
        if (!request) break;
        auto written = co_await write_one(*socket, std::move(request->message));
        (void)request->done.send(std::move(written));
    }
}

Task<void> close_when_released(std::shared_ptr<Socket> socket, base::async::StopReceiver released) {
    // Returns once both halves have let go of their copies of the stop sender, whatever state the
    // connection is in by then.
    co_await released.wait();
    // This closes TCP directly and sends no close frame; a caller that wants one sends a close
    // message first.
    socket->tcp().close();  // ends a read or write still pending
}

Task<void> run_connection(std::shared_ptr<Socket> socket, base::async::mpsc::UnboundedSender<WsRead> incoming,
                          base::async::mpsc::Receiver<base::Unit> demand,
                          base::async::mpsc::Receiver<detail::WriteRequest> requests,
                          base::async::StopReceiver released) {
    using namespace asio::experimental::awaitable_operators;
    // The operator waits for all three, so a read that has ended does not cut off writes. As
    // close_when_released is among them, the socket is kept until both halves are gone.
    co_await (read_loop(socket, std::move(incoming), std::move(demand)) && write_loop(socket, std::move(requests)) &&
              close_when_released(socket, std::move(released)));
}

}  // namespace

// ---- the halves ---------------------------------------------------------------------------

Task<base::Status<WebsocketError>> WsWriteHalf::send(WsMessage message) const {
    // Each send has its own oneshot, so the result that comes back belongs to this message.
    auto [done_tx, done_rx] = base::async::oneshot::channel<base::Status<WebsocketError>>();
    // Named first: g++ 12 destroys a braced temporary inside a co_await expression twice.
    detail::WriteRequest request{std::move(message), std::move(done_tx)};
    // The queue holds one request, so a sender waits here while another one is ahead of it. It
    // fails once write_loop no longer receives.
    auto queued = co_await requests_.send(std::move(request));
    if (!queued) co_return base::fail(WebsocketError(Kind::AlreadyClosed));
    auto done = co_await done_rx.recv();
    // The connection's task ended without reporting a result for this message.
    if (!done) co_return base::fail(WebsocketError(Kind::AlreadyClosed));
    co_return std::move(*done);
}

Task<std::optional<WsRead>> WsReadHalf::next() {
    // The flag outlives a call that was abandoned while waiting: the token is already spent, so
    // the next call must not send another, or a message would be read that nobody asked for.
    if (!reading_) {
        (void)demand_.try_send(base::Unit{});  // refused only once the reader has ended
        reading_ = true;
    }
    auto got = co_await incoming_.recv();
    if (!got) co_return std::nullopt;
    const auto* message = std::get_if<WsMessage>(&*got);
    // A ping or pong comes from a read that is still running, so the demand stands. If a ping
    // arrives before a text, the first call returns the ping and keeps the flag, and the second
    // sends no token, returns the text and clears it.
    if (!message || (message->kind != WsKind::Ping && message->kind != WsKind::Pong)) reading_ = false;
    co_return std::move(*got);
}

// ---- connecting ---------------------------------------------------------------------------

Task<base::Result<WsConnection, WsConnectError>> WsConnection::connect(std::string url, WsConnectOptions options) {
    auto failed = [](WebsocketError error) { return base::fail(WsConnectError(std::move(error))); };
    auto target = parse_target(url);
    if (!target) co_return failed(std::move(target).error());
    // The environment is consulted only when the caller set no map; an empty map given on purpose
    // therefore turns overrides off. A value that cannot be parsed fails the attempt.
    if (!options.connect_to) {
        auto overrides = zv_core::client::ConnectToMap::from_environment();
        if (!overrides) co_return failed(WebsocketError(Kind::Url, overrides.error().message()));
        options.connect_to = std::move(*overrides);
    }
    // Stays null for ws, which makes Socket choose the plain transport.
    std::shared_ptr<asio::ssl::context> tls_context;
    if (target->tls) {
        auto context = zv_core::client::http::make_client_tls_context();
        if (!context) co_return failed(WebsocketError(Kind::Tls, context.error().message()));
        tls_context = std::move(*context);
    }

    const auto executor = co_await asio::this_coro::executor;
    auto socket = std::make_shared<Socket>(executor, std::move(tls_context));
    const auto limit = options.connect_timeout;
    // One point in time for every step: if resolving takes 10 s of a 30 s limit, 20 s remain for
    // the rest. Building the TLS context happens before it starts.
    const auto deadline = SteadyClock::now() + limit;
    // Only the address dialled comes from the override; the certificate check and the Host header
    // below go on using target.
    const auto via = options.connect_to->find(target->host, target->port);
    auto addresses = co_await resolve(executor, via ? via->host : target->host, via ? via->port : target->port, deadline);
    if (!addresses) co_return failed(std::move(addresses).error());

    // The expiry stays on the TCP stream, so it bounds the connect and also the reads and writes
    // of both handshakes.
    socket->tcp().expires_at(deadline);
    auto [connect_ec, endpoint] = co_await socket->tcp().async_connect(*addresses, use_tuple);
    if (connect_ec) {
        co_return failed(WebsocketError(Kind::Io, connect_ec == beast::error::timeout
                                                      ? timed_out("connecting", limit)
                                                      : connect_ec.message()));
    }
    error_code ignored;
    // Sends small frames at once instead of gathering them. A failure costs only latency and is
    // ignored.
    socket->tcp().socket().set_option(tcp::no_delay(true), ignored);

    if (socket->tls) {
        auto& tls = socket->tls->next_layer();
        // Has to come before the handshake, which uses what is set here for the URL's host.
        if (auto prepared = zv_core::client::http::prepare_tls_connection(tls.native_handle(), target->host); !prepared)
            co_return failed(WebsocketError(Kind::Tls, prepared.error().message()));
        auto [tls_ec] = co_await tls.async_handshake(asio::ssl::stream_base::client, use_tuple);
        // Tested before the general case, so that a slow peer is reported as Kind::Io and not as a
        // TLS fault.
        if (tls_ec == beast::error::timeout) co_return failed(WebsocketError(Kind::Io, timed_out("TLS handshake", limit)));
        if (tls_ec)
            co_return failed(WebsocketError(Kind::Tls, zv_core::client::http::describe_tls_failure(tls.native_handle(), tls_ec)));
    }

    websocket::response_type response;
    // The decorator applies to the handshake request, so it must be in place before the handshake
    // starts.
    auto [handshake_ec] = co_await socket->with([&](auto& ws) {
        // The request carries only what the protocol needs: no User-Agent.
        ws.set_option(websocket::stream_base::decorator(
            [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
        ws.read_message_max(max_message_bytes);
        return ws.async_handshake(response, target->host_header, target->path_and_query, use_tuple);
    });
    if (handshake_ec) {
        static const auto& websocket_category = websocket::make_error_code(websocket::error::closed).category();
        // The status alone would not do: after a network failure the response was never filled in,
        // and its default status is not 101 either. A 101 answer with bad headers falls through to
        // error_of.
        if (handshake_ec.category() == websocket_category && response.result_int() != 101) {
            // An explicit length of 0 counts as a body, so the caller can tell an empty body from
            // none.
            const bool has_body = !response.body().empty() || response.has_content_length() || response.chunked();
            co_return base::fail(WsConnectError(WsRejection{static_cast<std::uint16_t>(response.result_int()),
                                                            has_body ? std::optional(response.body()) : std::nullopt}));
        }
        if (handshake_ec == beast::error::timeout) co_return failed(WebsocketError(Kind::Io, timed_out("websocket handshake", limit)));
        co_return failed(error_of(handshake_ec));
    }
    // Without this the handshake deadline would stay armed and cut off reads and writes once it
    // passed.
    socket->tcp().expires_never();

    // Each half gets a copy of alive, and released fires when the last one is gone.
    auto [alive, released] = base::async::stop_signal();
    auto [requests_tx, requests_rx] = base::async::mpsc::channel<detail::WriteRequest>(1);
    // Unbounded because the control callback cannot wait for room. Data messages are still held
    // back by demand, one for each token.
    auto [incoming_tx, incoming_rx] = base::async::mpsc::unbounded_channel<WsRead>();
    // One slot is enough, since reading_ keeps a second token from being sent before the first is
    // answered.
    auto [demand_tx, demand_rx] = base::async::mpsc::channel<base::Unit>(1);
    base::async::spawn(run_connection(socket, std::move(incoming_tx), std::move(demand_rx), std::move(requests_rx),
                                      std::move(released)));
    co_return WsConnection{WsWriteHalf(std::move(requests_tx), alive),
                           WsReadHalf(std::move(incoming_rx), std::move(demand_tx), alive)};
}

}  // namespace korvane::datasource
