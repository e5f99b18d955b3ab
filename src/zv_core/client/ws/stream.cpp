#include "zv_core/client/ws/stream.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <deque>
#include <mutex>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "base/async/event.hpp"
#include "base/async/oneshot.hpp"
#include "base/log.hpp"
#include "base/net/resolve.hpp"
#include "zv_core/client/connect_to.hpp"
#include "zv_core/client/ws/growing_wait.hpp"
#include "zv_core/client/http/tls_context.hpp"
#include "zv_core/client/http/tls_stream.hpp"

namespace zv_core::client::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Strand = asio::strand<asio::io_context::executor_type>;
using Kind = WebsocketError::Kind;
using base::async::Task;
using base::async::detail::Event;

namespace {

constexpr std::string_view log_target = "zv_core::client::ws::exchange_client";
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t max_message_bytes = 64 * 1024 * 1024;
// Messages read ahead of the reader; beyond this the connection is not read.
constexpr std::size_t read_ahead = 64;

struct ParsedUrl {
    bool tls = true;
    std::string scheme;
    std::string host;  // IPv6 without brackets
    std::uint16_t port = 0;
    bool port_given = false;
    std::string target;  // path and query, at least "/"

    std::string host_for_header() const {
        const auto h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
        return port_given ? fmt::format("{}:{}", h, port) : h;
    }
    std::string for_log() const { return scheme + "://" + host_for_header(); }
};

base::Result<ParsedUrl, WebsocketError> parse_url(std::string_view url) {
    auto bad = [](std::string text) { return base::fail(WebsocketError(Kind::Url, std::move(text))); };
    const auto sep = url.find("://");
    if (sep == std::string_view::npos) return bad("relative URL without a base");
    ParsedUrl out;
    out.scheme = std::string(url.substr(0, sep));
    std::transform(out.scheme.begin(), out.scheme.end(), out.scheme.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (out.scheme != "ws" && out.scheme != "wss") return bad("URL scheme not supported");
    out.tls = out.scheme == "wss";
    auto rest = url.substr(sep + 3);
    const auto end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, end);
    auto path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view port_text;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return bad("invalid IPv6 address");
        out.host = std::string(authority.substr(1, close - 1));
        auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return bad("invalid port number");
            port_text = after.substr(1);
        }
    } else {
        const auto colon = authority.rfind(':');
        out.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
    }
    if (out.host.empty()) return bad("No host name in the URL");
    out.port = out.tls ? 443 : 80;
    if (!port_text.empty()) {
        unsigned value = 0;
        auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        if (ec != std::errc() || p != port_text.data() + port_text.size() || value > 65535) return bad("invalid port number");
        out.port = static_cast<std::uint16_t>(value);
        out.port_given = true;
    }
    if (auto hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);
    out.target = path.empty() ? "/" : path.front() == '?' ? "/" + std::string(path) : std::string(path);
    return out;
}

bool is_ssl_error(const error_code& ec) {
    return ec.category() == asio::error::get_ssl_category() || ec == asio::ssl::error::stream_truncated;
}

WebsocketError map_error(const error_code& ec, ssl_st* ssl) {
    if (ec == websocket::error::closed) return WebsocketError(Kind::ConnectionClosed);
    if (ec == websocket::error::buffer_overflow || ec == websocket::error::message_too_big)
        return WebsocketError(Kind::Capacity, "Message too long: " + ec.message());
    if (ec == websocket::error::bad_frame_payload) return WebsocketError(Kind::Utf8);
    if (ec == beast::error::timeout) return WebsocketError(Kind::Io, "Connection timed out");
    if (is_ssl_error(ec)) return WebsocketError(Kind::Tls, http::describe_tls_failure(ssl, ec));
    if (ec == websocket::condition::protocol_violation) return WebsocketError(Kind::Protocol, ec.message());
    if (ec.category() == beast::http::make_error_code(beast::http::error::end_of_stream).category() ||
        ec == websocket::condition::handshake_failed)
        return WebsocketError(Kind::HttpFormat, ec.message());
    if (ec == asio::error::bad_descriptor || ec == asio::error::not_connected) return WebsocketError(Kind::AlreadyClosed);
    return WebsocketError(Kind::Io, ec.message());
}

// A close that finds the connection already gone has nothing left to do.
bool is_already_closed(const error_code& ec) {
    return ec == websocket::error::closed || ec == asio::error::eof || ec == asio::error::bad_descriptor ||
           ec == asio::error::not_connected || ec == asio::error::broken_pipe || ec == asio::error::connection_reset ||
           ec == asio::ssl::error::stream_truncated;
}

// What a stream shares with its connections. The mutex guards the stream's state and every
// connection's queue and flags, so the reader takes queued items without a trip to the strand.
struct Shared {
    std::mutex mutex;
    Event changed;  // an item was queued, or the stream's state changed
};

/// Whether `m` shows the connection works, so that its loss (once it stayed up for the proving
/// time) starts the retry schedule afresh: for a builder that awaits the login answer, only an
/// accepted login does; otherwise anything from the peer but a close or a refused login, pings
/// and pongs included. A peer that accepts connections and closes them at once (or refuses
/// every login) thus keeps walking one schedule into ever longer waits. Heartbeats matter here:
/// on a quiet private stream the peer's pong to the client's heartbeat ping is often the only
/// proof, and without heartbeats a connection that receives nothing never proves itself, so
/// each of its losses waits longer than the one before.
bool proves_connection(const MessageBuilder& builder, const Message& m) {
    if (m.kind == MessageKind::Close) return false;
    const bool data = m.kind == MessageKind::Text || m.kind == MessageKind::Binary;
    if (builder.awaits_auth_answer()) return data && builder.auth_answer(m).kind == AuthAnswer::Kind::Accepted;
    return !data || builder.auth_answer(m).kind != AuthAnswer::Kind::Refused;
}

/// One websocket connection. Its socket is used on the stream's strand only.
struct Connection {
    using Plain = websocket::stream<beast::tcp_stream>;
    using Secure = websocket::stream<http::TlsStream>;

    Connection(const Strand& strand, asio::ssl::context* tls_context, std::shared_ptr<Shared> shared,
               std::shared_ptr<const MessageBuilder> builder)
        : shared(std::move(shared)), builder(std::move(builder)) {
        if (tls_context) ws.emplace<Secure>(strand, *tls_context);
        else ws.emplace<Plain>(strand);
    }

    template <class F>
    decltype(auto) with(F&& f) {
        return std::holds_alternative<Secure>(ws) ? f(std::get<Secure>(ws)) : f(std::get<Plain>(ws));
    }
    beast::tcp_stream& tcp() {
        return with([](auto& s) -> beast::tcp_stream& { return beast::get_lowest_layer(s); });
    }
    ssl_st* ssl() {
        return std::holds_alternative<Secure>(ws) ? std::get<Secure>(ws).next_layer().native_handle() : nullptr;
    }

    void push(ReadItem item, bool close_frame = false) {
        const auto* message = std::get_if<Message>(&item);
        const bool proof = message && !proven && proves_connection(*builder, *message);
        {
            std::lock_guard lock(shared->mutex);
            items.push_back(std::move(item));
            close_received = close_received || close_frame;
            proven = proven || proof;
        }
        shared->changed.notify_all();
    }

    /// Ends the connection at once (no close handshake); a pending read ends with it. On the strand.
    void shut() {
        {
            std::lock_guard lock(shared->mutex);
            closing = true;
        }
        error_code ignored;
        tcp().socket().close(ignored);
        room.notify_all();
    }

    std::variant<std::monostate, Plain, Secure> ws;
    // Guarded by shared->mutex:
    std::deque<ReadItem> items;
    bool closing = false;
    bool close_received = false;  // the peer started the close handshake
    bool finished = false;        // nothing more will be read
    bool proven = false;          // it delivered what a working connection delivers
    std::chrono::steady_clock::time_point installed_at;  // when it became the stream's connection
    std::uint64_t number = 0;     // 1 for the first connection made, then 2, ...
    bool writing = false;         // a write is under way (on the strand)
    std::shared_ptr<Shared> shared;
    std::shared_ptr<const MessageBuilder> builder;
    Event room;  // the reader took an item
};

/// Reads the connection ahead of the reader into `items`, control frames included, until the
/// connection ends; then queues what ended it and StreamEnd.
Task<void> pump(std::shared_ptr<Connection> c) {
    beast::flat_buffer buffer;
    auto& mutex = c->shared->mutex;
    for (;;) {
        bool stop = false;
        for (;;) {
            auto ticket = c->room.prepare();
            bool ready;
            {
                std::lock_guard lock(mutex);
                stop = c->closing;
                ready = stop || c->items.size() < read_ahead;
            }
            if (ready) break;
            co_await c->room.wait(ticket);
        }
        if (stop) break;
        auto [ec, n] = co_await c->with([&](auto& s) { return s.async_read(buffer, use_tuple); });
        {
            std::lock_guard lock(mutex);
            stop = c->closing;
        }
        if (stop) break;
        if (ec) {
            c->push(map_error(ec, c->ssl()));
            break;
        }
        const bool text = c->with([](auto& s) { return s.got_text(); });
        auto payload = beast::buffers_to_string(buffer.data());
        buffer.consume(n);
        c->push(text ? Message::text(std::move(payload)) : Message::binary(std::move(payload)));
    }
    {
        std::lock_guard lock(mutex);
        c->finished = true;
    }
    c->push(StreamEnd{});
}

void log_escaped(std::exception_ptr error) {
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        KV_ERROR(log_target, "websocket stream task failed: {}", e.what());
    } catch (...) {
        KV_ERROR(log_target, "websocket stream task failed");
    }
}

/// Hands `work`'s result to `tx`; what cannot be delivered (the caller stopped waiting) goes to
/// `undelivered`.
template <class T, class Undelivered>
Task<void> deliver(Task<T> work, base::async::oneshot::Sender<T> tx, Undelivered undelivered) {
    auto sent = tx.send(co_await std::move(work));
    if (!sent) co_await undelivered(std::move(sent).error().value);
}

/// Runs `work` on the stream's strand and waits for its result. The work is not cancelled with
/// the waiting task: a caller that stops waiting leaves it to finish (Asio's own forwarding of
/// cancellation into co_spawn is unsafe across executors in this version).
template <class T, class Undelivered>
Task<T> on_strand(const Strand& strand, Task<T> work, Undelivered undelivered) {
    auto [tx, rx] = base::async::oneshot::channel<T>();
    asio::co_spawn(strand, deliver(std::move(work), std::move(tx), std::move(undelivered)), log_escaped);
    auto got = co_await rx.recv();
    if (!got) base::stop("a websocket stream operation ended without a result");
    co_return std::move(*got);
}

template <class T>
Task<T> on_strand(const Strand& strand, Task<T> work) {
    return on_strand(strand, std::move(work), [](T) -> Task<void> { co_return; });
}

/// Runs `work` (a member operation of `owner`) with `owner` held: work on the strand may outlive
/// the caller who stopped waiting for it, and with it the stream's last handle.
template <class T, class Owner>
Task<T> holding(std::shared_ptr<Owner> owner, Task<T> work) {
    co_return co_await std::move(work);
}

}  // namespace

bool is_write_disconnect_error(const WebsocketError& error) {
    switch (error.kind()) {
        case Kind::ConnectionClosed:
        case Kind::AlreadyClosed:
        case Kind::Io:
        case Kind::Tls:
        case Kind::Protocol: return true;
        default: return false;
    }
}

bool is_read_disconnect_error(const ReadItem& item) {
    const auto* error = std::get_if<WebsocketError>(&item);
    return error && is_write_disconnect_error(*error);
}

WebsocketError exhaust_err() { return WebsocketError::exhausted(); }

std::string loggable_url(const std::string& url) {
    auto parsed = parse_url(url);
    return parsed ? parsed->for_log() : url;
}

struct ReconnectingStream::Impl : std::enable_shared_from_this<Impl> {
    // Exhausted: a lost connection that is not to be replaced (see replaces_lost_connections).
    enum class State { Connected, Reconnecting, Exhausted, Closed };

    Impl(Strand strand, std::string name, std::shared_ptr<const MessageBuilder> builder, ReconnectConfig config)
        : strand(std::move(strand)), name(std::move(name)), builder(std::move(builder)), config(std::move(config)) {
        auto parsed = ConnectToMap::from_environment();
        if (parsed) connect_to = std::move(parsed).value();
        else connect_to_problem = parsed.error().message();
    }

    /// Waits `delay` before an attempt; a close ends the wait at once. On the strand.
    Task<void> pause_for(Duration delay) {
        auto timer = std::make_shared<asio::steady_timer>(strand, delay);
        pause = timer;
        co_await timer->async_wait(use_tuple);
        if (pause == timer) pause.reset();
    }

    /// The wait before the first connection's next attempt: the schedule's, none once it is used up.
    std::optional<Duration> next_first_delay() {
        if (delays_used >= delays.size()) return std::nullopt;
        return delays[delays_used++];
    }
    /// The wait before a replacement's next attempt: the schedule's while it lasts, then ever
    /// longer ones, each logged. There is always one: only the owner ends the stream.
    Duration next_delay() {
        if (auto delay = next_first_delay()) return *delay;
        const auto wait = growing.take();
        KV_WARN(log_target, "[{}] Try again in {}", name, duration_text(wait));
        return wait;
    }
    void fresh_schedule() {
        delays = (*config.retries_generator)();
        delays_used = 0;
        growing.reset();
    }

    /// Resolves `host` under the deadline.
    Task<base::Result<tcp::resolver::results_type, WebsocketError>> resolve(const std::string& host, std::uint16_t port,
                                                                            asio::steady_timer::time_point deadline) {
        auto resolved = co_await base::net::resolve_before(strand, host, port, deadline);
        if (!resolved) co_return base::fail(WebsocketError(Kind::Io, "Connection timed out"));
        auto& [ec, results] = *resolved;
        if (ec) co_return base::fail(WebsocketError(Kind::Io, ec.message()));
        co_return std::move(results);
    }

    /// TCP, TLS and the websocket upgrade to `url`, all before `deadline`.
    Task<base::Result<std::shared_ptr<Connection>, WebsocketError>> open(const ParsedUrl& url,
                                                                         asio::steady_timer::time_point deadline) {
        if (!connect_to_problem.empty()) co_return base::fail(WebsocketError(Kind::Url, connect_to_problem));
        asio::ssl::context* tls_context = nullptr;
        if (url.tls) {
            if (!tls) tls = http::make_client_tls_context();
            if (!*tls) co_return base::fail(WebsocketError(Kind::Tls, tls->error().message()));
            tls_context = tls->value().get();
        }
        const auto via = connect_to.find(url.host, url.port);
        auto results = co_await resolve(via ? via->host : url.host, via ? via->port : url.port, deadline);
        if (!results) co_return base::fail(std::move(results).error());

        auto c = std::make_shared<Connection>(strand, tls_context, shared, builder);
        opening = c;  // a close aborts the attempt
        c->tcp().expires_at(deadline);
        auto [cec, endpoint] = co_await c->tcp().async_connect(*results, use_tuple);
        if (cec) co_return base::fail(map_error(cec, nullptr));
        error_code ignored;
        c->tcp().socket().set_option(tcp::no_delay(true), ignored);
        if (auto* secure = std::get_if<Connection::Secure>(&c->ws)) {
            if (auto prepared = http::prepare_tls_connection(secure->next_layer().native_handle(), url.host); !prepared)
                co_return base::fail(WebsocketError(Kind::Tls, prepared.error().message()));
            auto [hec] = co_await secure->next_layer().async_handshake(asio::ssl::stream_base::client, use_tuple);
            if (hec) co_return base::fail(hec == beast::error::timeout ? map_error(hec, nullptr)
                                                                       : WebsocketError(Kind::Tls, http::describe_tls_failure(c->ssl(), hec)));
        }
        c->tcp().expires_never();
        const auto left = std::max<asio::steady_timer::duration>(deadline - asio::steady_timer::clock_type::now(),
                                                                 std::chrono::milliseconds(1));
        auto fields = builder ? builder->handshake_headers() : std::vector<std::pair<std::string, std::string>>{};
        for (const auto& [field, value] : fields)
            if (field.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos ||
                value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
                co_return base::fail(WebsocketError(Kind::Url, "Handshake header " + field + " holds CR, LF or NUL"));
        websocket::response_type response;
        auto [wec] = co_await c->with([&](auto& s) {
            s.set_option(websocket::stream_base::timeout{left, websocket::stream_base::none(), false});
            if (!fields.empty())
                s.set_option(websocket::stream_base::decorator([fields](websocket::request_type& request) {
                    for (const auto& [field, value] : fields) request.set(field, value);
                }));
            s.read_message_max(max_message_bytes);
            return s.async_handshake(response, url.host_for_header(), url.target, use_tuple);
        });
        if (wec) {
            if (wec == websocket::error::upgrade_declined)
                co_return base::fail(
                    WebsocketError(Kind::Http,
                                   fmt::format("{} {}", response.result_int(),
                                               std::string(response.reason().empty()
                                                               ? beast::http::obsolete_reason(response.result())
                                                               : response.reason())))
                        .with_body(std::move(response.body())));
            co_return base::fail(wec == beast::error::timeout ? WebsocketError(Kind::Io, "Connection timed out")
                                                              : map_error(wec, c->ssl()));
        }
        c->with([&](auto& s) {
            // The close handshake gets the same limit as an attempt; idle connections are fine.
            s.set_option(websocket::stream_base::timeout{config.attempt_timeout, websocket::stream_base::none(), false});
            s.control_callback([raw = c.get(), &s](websocket::frame_type kind, beast::string_view payload) {
                switch (kind) {
                    case websocket::frame_type::ping: raw->push(Message::ping(std::string(payload))); break;
                    case websocket::frame_type::pong: raw->push(Message::pong(std::string(payload))); break;
                    case websocket::frame_type::close: {
                        const auto& reason = s.reason();
                        std::optional<CloseFrame> frame;
                        if (reason.code != websocket::close_code::none)
                            frame = CloseFrame{static_cast<std::uint16_t>(reason.code),
                                               std::string(reason.reason.data(), reason.reason.size())};
                        raw->push(Message::close(std::move(frame)), true);
                        break;
                    }
                }
            });
        });
        co_return c;
    }

    /// One connection attempt to the builder's current address.
    Task<base::Result<std::shared_ptr<Connection>, WebsocketError>> establish() {
        std::string url;
        try {
            url = co_await builder->endpoint();
        } catch (const std::exception& e) {  // a builder must not fail; if it does, the attempt fails
            KV_ERROR(log_target, "[{}] (establish) Failed to get the websocket address: {}", name, e.what());
            co_return base::fail(WebsocketError(Kind::Url, e.what()));
        }
        const auto shown = loggable_url(url);
        KV_DEBUG(log_target, "[{}] Establishing websocket connection with '{}'", name, shown);
        base::Result<std::shared_ptr<Connection>, WebsocketError> result = base::fail(WebsocketError(Kind::Url));
        if (auto parsed = parse_url(url); !parsed) {
            result = base::fail(std::move(parsed).error());
        } else {
            const auto deadline = asio::steady_timer::clock_type::now() +
                                  std::chrono::duration_cast<asio::steady_timer::duration>(config.attempt_timeout);
            result = co_await open(*parsed, deadline);
            opening.reset();
        }
        if (result) co_return result;
        // The owner's close (or the drop of the last handle) cuts an attempt short: no failure.
        if (current_state() == State::Closed)
            KV_DEBUG(log_target, "[{}] (establish) The attempt to connect to {} ended with the stream's close", name, shown);
        else
            KV_ERROR(log_target, "[{}] (establish) Failed to connect to the websocket server at {}", name, shown);
        co_return result;
    }

    /// Runs a configured callback; one that throws is logged, never ends the stream's work.
    void notify(const ReconnectConfig::Callback& callback) {
        try {
            (*callback)();
        } catch (const std::exception& e) {
            KV_ERROR(log_target, "[{}] A websocket connection callback failed: {}", name, e.what());
        }
    }

    State current_state() {
        std::lock_guard lock(shared->mutex);
        return state;
    }
    std::uint64_t current_connection() {
        std::lock_guard lock(shared->mutex);
        return state == State::Connected ? current->number : 0;
    }
    void set_state(State next) {
        {
            std::lock_guard lock(shared->mutex);
            state = next;
        }
        shared->changed.notify_all();
    }

    void install(std::shared_ptr<Connection> c) {
        {
            std::lock_guard lock(shared->mutex);
            c->number = ++connections_made;
            c->installed_at = std::chrono::steady_clock::now();
            current = c;
            state = State::Connected;
        }
        asio::co_spawn(strand, pump(std::move(c)), log_escaped);
        shared->changed.notify_all();
    }

    Task<base::Result<std::shared_ptr<ReconnectingStream>, WebsocketError>> first_connect() {
        fresh_schedule();
        for (;;) {
            auto attempt = co_await establish();
            if (attempt) {
                install(std::move(attempt).value());
                notify(config.on_connect);
                co_return std::make_shared<ReconnectingStream>(shared_from_this());
            }
            notify(config.on_connect_fail);
            const auto delay = config.exit_if_first_connect_fails ? std::nullopt : next_first_delay();
            if (!delay) co_return base::fail(std::move(attempt).error());
            co_await pause_for(*delay);
        }
    }

    /// The connection `c` is gone: start replacing it (once per connection). A connection that
    /// proved itself and stayed up for the proving time starts a fresh schedule; any other goes
    /// on with the current one and then with ever longer waits, so a peer that closes every
    /// connection gets one attempt per wait. `politely`: `c` is still open and gets a close frame
    /// first. On the strand.
    void lose(const std::shared_ptr<Connection>& c, bool politely = false) {
        bool proven;
        {
            std::lock_guard lock(shared->mutex);
            if (state != State::Connected || current != c) return;
            state = config.replaces_lost_connections ? State::Reconnecting : State::Exhausted;
            current.reset();
            // Messages read before the loss still reach the reader.
            for (auto& item : c->items)
                if (std::holds_alternative<Message>(item)) leftover.emplace_back(std::move(item), c->number);
            c->items.clear();
            proven = proved_itself(c->proven, std::chrono::steady_clock::now() - c->installed_at, config.proving_time);
        }
        // Beast takes one write at a time: a connection being written to is just shut.
        if (politely && !c->writing) asio::co_spawn(strand, close_and_shut(c), log_escaped);
        else c->shut();
        notify(config.on_disconnect);
        if (!config.replaces_lost_connections) {
            KV_DEBUG(log_target, "[{}] Websocket connection lost", name);
            shared->changed.notify_all();
            return;
        }
        KV_WARN(log_target, "[{}] Websocket connection lost, reconnecting", name);
        if (proven) fresh_schedule();
        asio::co_spawn(strand, reconnect(shared_from_this()), log_escaped);
        shared->changed.notify_all();
    }

    static Task<void> close_and_shut(std::shared_ptr<Connection> c) {
        (void)co_await c->with([](auto& s) { return s.async_close(websocket::close_code::normal, use_tuple); });
        c->shut();
    }

    static Task<base::Unit> lose_on_strand(std::shared_ptr<Impl> self, std::shared_ptr<Connection> c) {
        self->lose(c);
        co_return base::Unit{};
    }

    static Task<void> reconnect(std::shared_ptr<Impl> self) {
        for (;;) {
            co_await self->pause_for(self->next_delay());
            if (self->current_state() != State::Reconnecting) co_return;
            auto attempt = co_await self->establish();
            if (self->current_state() != State::Reconnecting) {  // closed meanwhile
                if (attempt) (*attempt)->shut();
                co_return;
            }
            if (attempt) {
                self->install(std::move(attempt).value());
                KV_INFO(log_target, "[{}] Websocket connection restored", self->name);
                self->notify(self->config.on_connect);
                co_return;
            }
            self->notify(self->config.on_connect_fail);
        }
    }

    /// Runs on the reader's own executor: queued items are taken under the lock, and only a
    /// loss goes to the strand.
    Task<ReconnectingStream::Received> read() {
        for (;;) {
            auto ticket = shared->changed.prepare();
            std::optional<ReconnectingStream::Received> item;
            std::shared_ptr<Connection> lost;
            {
                std::lock_guard lock(shared->mutex);
                if (!leftover.empty()) {
                    auto& [kept, from] = leftover.front();
                    item.emplace(ReconnectingStream::Received{std::move(kept), from});
                    leftover.pop_front();
                } else if (state == State::Exhausted || state == State::Closed) {
                    item.emplace(ReconnectingStream::Received{StreamEnd{}, 0});
                } else if (state == State::Connected && !current->items.empty()) {
                    auto& c = current;
                    item.emplace(ReconnectingStream::Received{std::move(c->items.front()), c->number});
                    c->items.pop_front();
                    c->room.notify_all();
                    if (std::holds_alternative<StreamEnd>(item->item) || is_read_disconnect_error(item->item)) {
                        lost = c;
                        item.reset();
                    }
                }
            }
            if (item) co_return std::move(*item);
            if (lost) {
                co_await on_strand(strand, lose_on_strand(shared_from_this(), std::move(lost)));
                continue;
            }
            co_await shared->changed.wait(ticket);
        }
    }

    /// A message or error already read, if any; the end and losses are left to read().
    std::optional<ReconnectingStream::Received> try_read() {
        std::lock_guard lock(shared->mutex);
        if (!leftover.empty()) {
            auto& [kept, from] = leftover.front();
            ReconnectingStream::Received out{std::move(kept), from};
            leftover.pop_front();
            return out;
        }
        if (state != State::Connected || current->items.empty()) return std::nullopt;
        auto& front = current->items.front();
        if (std::holds_alternative<StreamEnd>(front) || is_read_disconnect_error(front)) return std::nullopt;
        ReconnectingStream::Received out{std::move(front), current->number};
        current->items.pop_front();
        current->room.notify_all();
        return out;
    }

    Task<base::Status<WebsocketError>> write(Connection& c, const Message& m) {
        c.writing = true;
        auto done = co_await write_now(c, m);
        c.writing = false;
        co_return done;
    }

    Task<base::Status<WebsocketError>> write_now(Connection& c, const Message& m) {
        error_code ec;
        switch (m.kind) {
            case MessageKind::Text:
            case MessageKind::Binary: {
                const bool text = m.kind == MessageKind::Text;
                auto [e, n] = co_await c.with([&](auto& s) {
                    s.text(text);
                    return s.async_write(asio::buffer(m.payload), use_tuple);
                });
                ec = e;
                break;
            }
            case MessageKind::Ping:
            case MessageKind::Pong: {
                if (m.payload.size() > websocket::ping_data::static_capacity)
                    co_return base::fail(WebsocketError(Kind::Capacity, "Control frame too big"));
                const websocket::ping_data data(m.payload.begin(), m.payload.end());
                const bool ping = m.kind == MessageKind::Ping;
                auto [e] = co_await c.with([&](auto& s) { return ping ? s.async_ping(data, use_tuple) : s.async_pong(data, use_tuple); });
                ec = e;
                break;
            }
            case MessageKind::Close: {
                websocket::close_reason reason;
                if (m.close_frame) reason = websocket::close_reason(static_cast<websocket::close_code>(m.close_frame->code), m.close_frame->reason);
                auto [e] = co_await c.with([&](auto& s) { return s.async_close(reason, use_tuple); });
                ec = e;
                break;
            }
        }
        if (ec) co_return base::fail(map_error(ec, c.ssl()));
        co_return base::Unit{};
    }

    /// On the strand.
    Task<base::Status<WebsocketError>> send(Message message) {
        for (;;) {
            auto ticket = shared->changed.prepare();
            State now;
            std::shared_ptr<Connection> c;
            {
                std::lock_guard lock(shared->mutex);
                now = state;
                c = current;
            }
            if (now == State::Exhausted) co_return base::fail(exhaust_err());
            if (now == State::Closed) co_return base::fail(WebsocketError(Kind::AlreadyClosed));
            if (now == State::Reconnecting) {
                co_await shared->changed.wait(ticket);
                continue;
            }
            auto written = co_await write(*c, message);
            if (written) co_return written;
            if (!is_write_disconnect_error(written.error())) co_return written;
            lose(c);  // written again on the replacement
        }
    }

    /// On the strand.
    Task<std::optional<base::Status<WebsocketError>>> send_on(std::uint64_t number, Message message) {
        State now;
        std::shared_ptr<Connection> c;
        {
            std::lock_guard lock(shared->mutex);
            now = state;
            c = current;
        }
        if (now == State::Exhausted) co_return base::Status<WebsocketError>(base::fail(exhaust_err()));
        if (now == State::Closed) co_return base::Status<WebsocketError>(base::fail(WebsocketError(Kind::AlreadyClosed)));
        if (now != State::Connected || c->number != number) co_return std::nullopt;
        auto written = co_await write(*c, message);
        if (written || !is_write_disconnect_error(written.error())) co_return written;
        lose(c);
        co_return std::nullopt;
    }

    /// On the strand.
    Task<base::Unit> replace(std::uint64_t number) {
        std::shared_ptr<Connection> c;
        {
            std::lock_guard lock(shared->mutex);
            if (state == State::Connected && current->number == number) c = current;
        }
        if (c) lose(c, true);
        co_return base::Unit{};
    }

    /// On the strand.
    Task<base::Status<WebsocketError>> close() {
        // A replacement under way ends here: its wait, or its attempt, is cut short.
        if (pause) pause->cancel();
        if (opening) opening->shut();
        std::shared_ptr<Connection> c;
        State was;
        bool peer_closed = false;
        {
            std::lock_guard lock(shared->mutex);
            was = state;
            if (state != State::Exhausted) state = State::Closed;
            c = std::move(current);
            if (c) peer_closed = c->close_received || c->finished;
        }
        shared->changed.notify_all();
        if (was == State::Exhausted) co_return base::fail(exhaust_err());
        if (was == State::Closed) co_return base::Unit{};
        if (was == State::Reconnecting) co_return base::fail(WebsocketError(Kind::AlreadyClosed));
        if (peer_closed) {
            // The peer closed: the websocket layer answers and ends the connection by itself.
            for (;;) {
                auto ticket = shared->changed.prepare();
                {
                    std::lock_guard lock(shared->mutex);
                    if (c->finished) break;
                }
                co_await shared->changed.wait(ticket);
            }
            c->shut();
            co_return base::Unit{};
        }
        auto [ec] = co_await c->with([](auto& s) { return s.async_close(websocket::close_code::normal, use_tuple); });
        c->shut();
        if (ec && !is_already_closed(ec)) co_return base::fail(map_error(ec, c->ssl()));
        co_return base::Unit{};
    }

    Strand strand;
    const std::string name;
    const std::shared_ptr<const MessageBuilder> builder;
    const ReconnectConfig config;
    ConnectToMap connect_to;
    std::string connect_to_problem;
    std::optional<base::Outcome<std::shared_ptr<asio::ssl::context>>> tls;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    // Guarded by shared->mutex; changed on the strand only.
    State state = State::Reconnecting;
    std::shared_ptr<Connection> current;
    std::uint64_t connections_made = 0;
    // Read from a lost connection (with its number), not yet taken.
    std::deque<std::pair<ReadItem, std::uint64_t>> leftover;

    // On the strand only: the retry schedule being walked, the wait before the next attempt
    // and the attempt under way.
    std::vector<Duration> delays;
    std::size_t delays_used = 0;
    GrowingWait growing{config.first_growing_wait, config.longest_growing_wait};
    std::shared_ptr<asio::steady_timer> pause;
    std::shared_ptr<Connection> opening;
};

Task<base::Result<std::shared_ptr<ReconnectingStream>, WebsocketError>> ReconnectingStream::connect(
    std::string name, std::shared_ptr<const MessageBuilder> builder, ReconnectConfig config) {
    auto executor = co_await asio::this_coro::executor;
    // A strand of its own on the caller's threads (not nested in the caller's strand).
    std::optional<asio::io_context::executor_type> threads;
    if (auto* strand = executor.target<asio::strand<asio::io_context::executor_type>>()) threads = strand->get_inner_executor();
    else if (auto* plain = executor.target<asio::io_context::executor_type>()) threads = *plain;
    if (!threads) base::stop("the websocket stream runs on an io_context's threads only");
    // Every record of its connections names what they serve, as the owner said.
    std::string named = record_name(name, config.serves);
    auto impl = std::make_shared<Impl>(asio::make_strand(*threads), std::move(named), std::move(builder), std::move(config));
    using Connected = base::Result<std::shared_ptr<ReconnectingStream>, WebsocketError>;
    // A stream whose opener stopped waiting is closed again rather than left open.
    co_return co_await on_strand(impl->strand, holding(impl, impl->first_connect()), [](Connected connected) -> Task<void> {
        if (connected) (void)co_await (*connected)->impl_->close();
    });
}

ReconnectingStream::~ReconnectingStream() {
    // The last handle is gone: nobody can read or write any more, so the connection is closed
    // and no replacement is attempted. A send left waiting ends with the close.
    asio::co_spawn(impl_->strand, [](std::shared_ptr<Impl> impl) -> Task<void> { (void)co_await impl->close(); }(impl_),
                   log_escaped);
}

Task<ReadItem> ReconnectingStream::read() {
    auto impl = impl_;
    co_return (co_await impl->read()).item;
}

Task<ReconnectingStream::Received> ReconnectingStream::read_from() {
    auto impl = impl_;
    co_return co_await impl->read();
}

std::optional<ReconnectingStream::Received> ReconnectingStream::try_read() { return impl_->try_read(); }

Task<std::optional<base::Status<WebsocketError>>> ReconnectingStream::send_on(std::uint64_t connection, Message message) {
    co_return co_await on_strand(impl_->strand, holding(impl_, impl_->send_on(connection, std::move(message))));
}

std::uint64_t ReconnectingStream::connection() const { return impl_->current_connection(); }

Task<void> ReconnectingStream::replace(std::uint64_t connection) {
    (void)co_await on_strand(impl_->strand, holding(impl_, impl_->replace(connection)));
}

Task<base::Status<WebsocketError>> ReconnectingStream::send(Message message) {
    co_return co_await on_strand(impl_->strand, holding(impl_, impl_->send(std::move(message))));
}

Task<base::Status<WebsocketError>> ReconnectingStream::close() {
    co_return co_await on_strand(impl_->strand, holding(impl_, impl_->close()));
}

}  // namespace zv_core::client::ws
