#include "zv_core/client/http/http_client.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "base/async/driven_context.hpp"
#include "base/async/on_executor.hpp"
#include "base/async/scheduler.hpp"
#include "base/log.hpp"
#include "base/net/connect.hpp"
#include "base/net/resolve.hpp"
#include "base/time.hpp"
#include "zv_core/client/http/tls_context.hpp"
#include "zv_core/client/http/tls_stream.hpp"

namespace zv_core::client::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using SteadyClock = std::chrono::steady_clock;
using Strand = asio::strand<asio::any_io_executor>;
using Message = bhttp::request<bhttp::string_body>;
using Parser = bhttp::response_parser<bhttp::string_body>;

constexpr std::string_view log_target = "zv_core::client::http";
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::uint32_t max_header_bytes = 64 * 1024;
namespace {

struct PoolKey {
    bool tls = true;
    std::string host;  // lower case, IPv6 without brackets
    std::uint16_t port = 0;
    auto operator<=>(const PoolKey&) const = default;
};

std::string authority(const PoolKey& key) {
    return key.host.find(':') != std::string::npos ? fmt::format("[{}]:{}", key.host, key.port)
                                                   : fmt::format("{}:{}", key.host, key.port);
}

TransportError failure(FailurePoint point, FailureCause cause, std::string message) {
    return TransportError(point, cause, std::move(message));
}

bool is_timeout(const error_code& ec) { return ec == beast::error::timeout; }

// The peer ended or reset the connection: what a stale keep-alive connection looks like.
bool is_connection_end(const error_code& ec) {
    return ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
           ec == asio::error::broken_pipe || ec == asio::error::connection_aborted ||
           ec == asio::ssl::error::stream_truncated || ec == bhttp::error::partial_message;
}

FailureCause read_cause(const error_code& ec) {
    if (is_timeout(ec)) return FailureCause::Timeout;
    if (ec == asio::error::operation_aborted) return FailureCause::Cancelled;
    if (ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() && !is_connection_end(ec))
        return FailureCause::Protocol;
    return FailureCause::Read;
}

}  // namespace

namespace detail {

const asio::io_context* io_context_of(const Strand& strand) {
    const asio::any_io_executor executor = strand.get_inner_executor();  // target() points into it
    const auto* inner = executor.target<asio::io_context::executor_type>();
    return inner ? &inner->context() : nullptr;
}

struct Connection {
    Connection(Strand strand, std::shared_ptr<asio::ssl::context> tls_context)
        : strand(std::move(strand)), context(&asio::query(this->strand, asio::execution::context)),
          io(io_context_of(this->strand)), worker(base::async::worker_stamp(*context)),
          driven(base::async::DrivenContext::is_driven(*context)), tls_context(std::move(tls_context)) {
        if (this->tls_context) tls.emplace(this->strand, *this->tls_context);
        else plain.emplace(this->strand);
    }

    beast::tcp_stream& tcp() { return tls ? beast::get_lowest_layer(*tls) : *plain; }

    /// A pooled connection is usable when the peer has neither closed it nor sent anything
    /// unasked; a non-blocking peek tells without consuming a byte. Call on the strand.
    bool looks_alive() {
        auto& socket = tcp().socket();
        if (!socket.is_open()) return false;
        char byte = 0;
        const auto n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }

    Strand strand;
    asio::execution_context* context;  // whose threads run this connection's I/O
    const asio::io_context* io;         // the same, when it is an io_context
    const base::async::HandlerStamp* worker;  // whether the scheduler worker running it is held; null: none runs it
    // Run by its owner's event loop, whose thread alone it is for: another context's task that
    // took it would wait on that loop, and a closed loop's context may not outlive its tasks.
    const bool driven;
    // Kept by the connection itself: a connection closed on its strand may outlive the client.
    std::shared_ptr<asio::ssl::context> tls_context;
    std::optional<beast::tcp_stream> plain;
    std::optional<TlsStream> tls;
    beast::flat_buffer buffer;
    SteadyClock::time_point idle_since{};
    bool reused = false;
};

/// Destroys a connection on its own strand, so that its socket is touched by no other thread;
/// at once when the caller runs there already.
void close_on_its_strand(std::unique_ptr<Connection> connection) {
    if (!connection || connection->strand.running_in_this_thread()) return;
    auto strand = connection->strand;
    asio::post(strand, [connection = std::move(connection)]() mutable { connection.reset(); });
}

void close_on_their_strands(std::vector<std::unique_ptr<Connection>>& connections) {
    for (auto& connection : connections) close_on_its_strand(std::move(connection));
    connections.clear();
}

/// The idle connections of a client, by host. Held apart from the client so that a context
/// shutting down reaches them while the client is being destroyed on another thread: the
/// connections of that context are taken out under the same lock under which the client's end
/// hands each of its own to its strand, so no close is ever posted to a context that is gone.
struct IdlePool {
    mutable std::mutex mutex;
    std::map<PoolKey, std::deque<std::unique_ptr<Connection>>> idle;
    std::set<const asio::execution_context*> watched;  // contexts whose shutdown calls forget()

    /// Takes every idle connection of `context` out of the pool and closes it: the context is
    /// shutting down and runs nothing any more, so this thread is the only one touching them.
    void forget(const asio::execution_context& context) {
        std::vector<std::unique_ptr<Connection>> dropped;
        std::lock_guard lock(mutex);
        watched.erase(&context);
        for (auto it = idle.begin(); it != idle.end();) {
            auto& list = it->second;
            for (auto c = list.begin(); c != list.end();) {
                if ((*c)->context != &context) {
                    ++c;
                    continue;
                }
                dropped.push_back(std::move(*c));
                c = list.erase(c);
            }
            it = list.empty() ? idle.erase(it) : std::next(it);
        }
    }
};


/// Per execution context: the pools that hold idle connections running on it. When the context
/// shuts down (before it is destroyed) it takes those connections out of every such pool, so a
/// pool never keeps a connection whose context is gone.
class ContextPools final : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;

    explicit ContextPools(asio::execution_context& context) : asio::execution_context::service(context) {}

    /// Records `pool` as holding connections of this context; false once the context is
    /// shutting down, when nothing of it may be pooled any more.
    bool add(std::weak_ptr<IdlePool> pool) {
        std::lock_guard lock(mutex_);
        if (shut_down_) return false;
        std::erase_if(pools_, [](const std::weak_ptr<IdlePool>& p) { return p.expired(); });
        pools_.push_back(std::move(pool));
        return true;
    }

private:
    void shutdown() override;

    std::mutex mutex_;
    bool shut_down_ = false;
    std::vector<std::weak_ptr<IdlePool>> pools_;
};

class ClientImpl : public std::enable_shared_from_this<ClientImpl> {
public:
    ClientImpl(ClientOptions options, ConnectToMap connect_to, std::shared_ptr<asio::ssl::context> tls_context)
        : options(std::move(options)), connect_to(std::move(connect_to)), tls_context(std::move(tls_context)) {}

    ~ClientImpl() {
        std::lock_guard lock(pool_->mutex);
        for (auto& [key, list] : pool_->idle)
            for (auto& connection : list) close_on_its_strand(std::move(connection));
        // Emptied: a context shutting down may still reach the pool, after this ends.
        pool_->idle.clear();
    }

    SteadyClock::time_point now() const { return options.clock ? options.clock() : SteadyClock::now(); }

    /// Takes an idle connection to `key` out of the pool, whichever context it runs on: the most
    /// recently used one of `preferred` (the caller's context: no hop to another thread), else
    /// (but for a driven context's caller) one of a context not driven whose worker is free, as the scheduler places a task (see
    /// HandlerStamp::wait()), the most recently used of those. A held worker's connection is not
    /// lent: the request would wait for that worker's handler to end, or for the next of its long
    /// steps, where a new connection costs only a handshake (it opens one of its own instead).
    /// Taken out under the lock, it is lent to this caller only. Whether the peer closed it
    /// meanwhile is for the caller to check, on its strand.
    std::unique_ptr<Connection> checkout(const PoolKey& key, const asio::execution_context* preferred) {
        std::vector<std::unique_ptr<Connection>> discarded;
        std::unique_ptr<Connection> found;
        std::size_t closed = 0;
        {
            std::lock_guard lock(pool_->mutex);
            auto it = pool_->idle.find(key);
            if (it == pool_->idle.end()) return nullptr;
            auto& list = it->second;
            expire(list, discarded);
            // A stopped context runs no more I/O (its shutdown takes its connections out later).
            for (auto c = list.begin(); c != list.end();) {
                if (!stopped(**c)) {
                    ++c;
                    continue;
                }
                discarded.push_back(std::move(*c));
                c = list.erase(c);
            }
            auto pick = std::find_if(list.rbegin(), list.rend(), [&](const auto& c) { return c->context == preferred; });
            // A driven context's task keeps to connections of its own: one of a worker's would cost
            // two thread wake-ups each time, and it would never open one of its own.
            if (pick == list.rend() && !(preferred && base::async::DrivenContext::is_driven(*preferred)))
                pick = std::find_if(list.rbegin(), list.rend(), [](const auto& c) {
                    return !c->driven && (!c->worker || c->worker->wait().free());
                });
            if (pick != list.rend()) {
                found = std::move(*pick);
                list.erase(std::next(pick).base());
            }
            if (list.empty()) pool_->idle.erase(it);
            // Handed to their strands under the lock, which a context shutting down waits for (see
            // IdlePool).
            closed = discarded.size();
            close_on_their_strands(discarded);
        }
        if (closed > 0)
            KV_DEBUG(log_target, "closed {} idle connection(s) to {} that expired or whose context stopped", closed, authority(key));
        return found;
    }

    /// Pools a connection whose exchange has ended; called on the connection's strand. The
    /// oldest idle connections to the host beyond the limit are closed.
    void checkin(const PoolKey& key, std::unique_ptr<Connection> connection) {
        if (!watch(*connection->context)) return;  // its context is shutting down: closed here
        std::vector<std::unique_ptr<Connection>> discarded;
        connection->reused = true;
        connection->idle_since = now();
        {
            std::lock_guard lock(pool_->mutex);
            auto& list = pool_->idle[key];
            expire(list, discarded);
            while (!list.empty() && list.size() >= options.max_idle_per_host) {
                discarded.push_back(std::move(list.front()));
                list.pop_front();
            }
            if (options.max_idle_per_host > 0) list.push_back(std::move(connection));
            if (list.empty()) pool_->idle.erase(key);
            close_on_their_strands(discarded);  // under the lock, as in checkout()
        }
    }

    std::size_t idle_count() const {
        std::lock_guard lock(pool_->mutex);
        std::size_t n = 0;
        for (const auto& [key, list] : pool_->idle) n += list.size();
        return n;
    }

    const ClientOptions options;
    const ConnectToMap connect_to;
    const std::shared_ptr<asio::ssl::context> tls_context;

private:
    static bool stopped(const Connection& connection) {
        return connection.io != nullptr && connection.io->stopped();
    }

    void expire(std::deque<std::unique_ptr<Connection>>& list, std::vector<std::unique_ptr<Connection>>& out) {
        // An idle limit so long that it reaches before the clock's first moment expires none.
        const auto limit = base::time::saturating_add(now(), -base::time::saturating_nanoseconds(options.idle_timeout));
        while (!list.empty() && list.front()->idle_since <= limit) {
            out.push_back(std::move(list.front()));
            list.pop_front();
        }
    }

    /// Makes sure `context` tells this pool when it shuts down; false when it is shutting down.
    bool watch(asio::execution_context& context) {
        {
            std::lock_guard lock(pool_->mutex);
            if (pool_->watched.contains(&context)) return true;
        }
        if (!asio::use_service<ContextPools>(context).add(pool_)) return false;
        std::lock_guard lock(pool_->mutex);
        pool_->watched.insert(&context);
        return true;
    }

    const std::shared_ptr<IdlePool> pool_ = std::make_shared<IdlePool>();
};

void ContextPools::shutdown() {
    std::vector<std::weak_ptr<IdlePool>> pools;
    {
        std::lock_guard lock(mutex_);
        shut_down_ = true;
        pools.swap(pools_);
    }
    for (auto& weak : pools)
        if (auto pool = weak.lock()) pool->forget(context());
}

/// One request and its response, from connection to the last body byte.
class Exchange {
public:
    Exchange(std::shared_ptr<ClientImpl> client, PoolKey key, Method method, Message message,
             std::shared_ptr<WriteMark> write_mark)
        : client(std::move(client)), key(std::move(key)), method(method), message(std::move(message)),
          write_mark(std::move(write_mark)) {}
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;
    // A response dropped unread ends here, maybe on the caller's thread: the connection is
    // closed on its own.
    ~Exchange() { close_on_its_strand(std::move(connection)); }

    std::shared_ptr<ClientImpl> client;
    PoolKey key;
    Method method;
    Message message;
    std::shared_ptr<WriteMark> write_mark;  // none when the caller did not ask
    std::unique_ptr<Connection> connection;
    std::optional<Parser> parser;
    std::uint16_t status = 0;
    std::string reason;
    Headers headers;
};

}  // namespace detail

namespace {

using detail::ClientImpl;
using detail::Connection;
using detail::Exchange;

std::string millis(std::chrono::milliseconds d) { return fmt::format("{} ms", d.count()); }

// Runs `op(stream)` against the TLS or the plain stream of a connection.
template <class Op>
auto with_stream(Connection& c, Op&& op) {
    return c.tls ? op(*c.tls) : op(*c.plain);
}

/// Resolves under the deadline.
asio::awaitable<base::Result<tcp::resolver::results_type, TransportError>> resolve(
    const Strand& strand, const std::string& host, std::uint16_t port, SteadyClock::time_point deadline,
    const std::string& label) {
    auto resolved = co_await base::net::resolve_before(strand, host, port, deadline);
    if (!resolved) {
        auto cs = co_await asio::this_coro::cancellation_state;
        if (cs.cancelled() != asio::cancellation_type::none)
            co_return base::fail(failure(FailurePoint::NotSent, FailureCause::Cancelled, fmt::format("resolving {} was cancelled", label)));
        co_return base::fail(failure(FailurePoint::NotSent, FailureCause::Timeout,
                                     fmt::format("resolving {} timed out", label)));
    }
    auto& [ec, results] = *resolved;
    if (ec || results.empty())
        co_return base::fail(failure(FailurePoint::NotSent, FailureCause::Resolve,
                                     fmt::format("failed to resolve {}: {}", label, ec ? ec.message() : "no address")));
    co_return std::move(results);
}

/// Resolve, connect and (for https) handshake a fresh connection.
asio::awaitable<base::Status<TransportError>> open(Exchange& ex, SteadyClock::time_point deadline) {
    Connection& c = *ex.connection;
    const auto& opts = ex.client->options;
    const std::string label = authority(ex.key);
    const auto target = ex.client->connect_to.find(ex.key.host, ex.key.port);
    const std::string via = target ? fmt::format(" (via {})", authority({ex.key.tls, target->host, target->port})) : "";
    auto not_sent = [](FailureCause cause, std::string text) {
        return base::fail(failure(FailurePoint::NotSent, cause, std::move(text)));
    };

    auto results = co_await resolve(c.strand, target ? target->host : ex.key.host, target ? target->port : ex.key.port,
                                    deadline, label + via);
    if (!results) co_return base::fail(std::move(results).error());

    c.tcp().expires_at(deadline);  // bounds the TLS handshake too
    std::vector<tcp::endpoint> endpoints;
    for (const auto& entry : *results) endpoints.push_back(entry.endpoint());
    const error_code cec = co_await base::net::connect_either_family(c.tcp().socket(), std::move(endpoints), deadline);
    if (cec) {
        if (is_timeout(cec))
            co_return not_sent(FailureCause::Timeout, fmt::format("connecting to {}{} timed out after {}", label, via,
                                                                  millis(opts.connect_timeout)));
        if (cec == asio::error::operation_aborted)
            co_return not_sent(FailureCause::Cancelled, fmt::format("connecting to {}{} was cancelled", label, via));
        co_return not_sent(FailureCause::Connect, fmt::format("failed to connect to {}{}: {}", label, via, cec.message()));
    }
    error_code ignored;
    c.tcp().socket().set_option(tcp::no_delay(true), ignored);
    if (!c.tls) co_return base::Unit{};

    if (auto prepared = prepare_tls_connection(c.tls->native_handle(), ex.key.host); !prepared)
        co_return not_sent(FailureCause::Tls, fmt::format("TLS set-up for {} failed: {}", label, prepared.error().message()));
    auto [hec] = co_await c.tls->async_handshake(asio::ssl::stream_base::client, use_tuple);
    if (hec) {
        if (is_timeout(hec))
            co_return not_sent(FailureCause::Timeout, fmt::format("TLS handshake with {}{} timed out after {}", label, via,
                                                                  millis(opts.connect_timeout)));
        if (hec == asio::error::operation_aborted)
            co_return not_sent(FailureCause::Cancelled, fmt::format("TLS handshake with {}{} was cancelled", label, via));
        co_return not_sent(FailureCause::Tls, fmt::format("TLS handshake with {}{} failed: {}", label, via,
                                                          describe_tls_failure(c.tls->native_handle(), hec)));
    }
    co_return base::Unit{};
}

/// Writes the request and reads the response head, on `strand`: the pooled connection's, or
/// the one a new connection is opened on when none was pooled. A pooled connection that the peer
/// closed while idle is dropped, and the exchange comes back without a connection, for the caller
/// to look for another. One that fails under the request is replaced once, where resending is safe.
asio::awaitable<base::Result<std::unique_ptr<Exchange>, TransportError>> exchange_head(std::unique_ptr<Exchange> ex,
                                                                                      Strand strand) {
    const auto& opts = ex->client->options;
    // A limit so long that it runs past the clock's last moment holds the deadline there.
    const auto deadline =
        base::time::saturating_add(SteadyClock::now(), base::time::saturating_nanoseconds(opts.connect_timeout));
    const std::string label = authority(ex->key);
    if (ex->connection && !ex->connection->looks_alive()) {
        KV_DEBUG(log_target, "dropped a stale idle connection to {}", label);
        ex->connection.reset();
        co_return std::move(ex);
    }
    bool maybe_delivered = false;  // some earlier attempt may have reached the peer
    auto point = [&](bool after_write) {
        return (after_write || maybe_delivered) ? FailurePoint::MaybeSent : FailurePoint::NotSent;
    };

    for (int attempt = 0;; ++attempt) {
        if (!ex->connection) {
            ex->connection = std::make_unique<Connection>(strand, ex->key.tls ? ex->client->tls_context : nullptr);
            if (auto opened = co_await open(*ex, deadline); !opened) {
                auto e = std::move(opened).error();
                co_return base::fail(failure(point(false), e.cause(), e.message()));
            }
        }
        Connection& c = *ex->connection;
        const bool may_resend = c.reused && attempt == 0;

        c.tcp().expires_at(deadline);
        // From here a byte may leave, unless the write says it wrote none (over TLS it counts the
        // records sent whole; the peer cannot read one cut short, nor act on it).
        const bool written_before = ex->write_mark && ex->write_mark->may_have_written;
        if (ex->write_mark) ex->write_mark->may_have_written = true;
        auto [wec, written] =
            co_await with_stream(c, [&](auto& s) { return bhttp::async_write(s, ex->message, use_tuple); });
        if (wec) {
            const bool wrote_some = written > 0;
            if (ex->write_mark && !wrote_some && !maybe_delivered) ex->write_mark->may_have_written = written_before;
            if (may_resend && !is_timeout(wec) && wec != asio::error::operation_aborted &&
                (!wrote_some || ex->method == Method::Get)) {
                KV_DEBUG(log_target, "pooled connection to {} was closed ({}); sending on a new one", label, wec.message());
                maybe_delivered = maybe_delivered || wrote_some;
                ex->connection.reset();
                continue;
            }
            const auto cause = is_timeout(wec) ? FailureCause::Timeout
                               : wec == asio::error::operation_aborted ? FailureCause::Cancelled
                                                                       : FailureCause::Write;
            co_return base::fail(failure(point(wrote_some), cause,
                                         is_timeout(wec) ? fmt::format("sending the request to {} timed out after {}", label, millis(opts.connect_timeout))
                                                         : fmt::format("failed to send the request to {}: {}", label, wec.message())));
        }

        ex->parser.emplace();
        ex->parser->header_limit(max_header_bytes);
        ex->parser->body_limit(opts.max_body_size);
        auto [rec, read] = co_await with_stream(
            c, [&](auto& s) { return bhttp::async_read_header(s, c.buffer, *ex->parser, use_tuple); });
        if (rec) {
            const bool nothing_received = !ex->parser->got_some();
            if (may_resend && nothing_received && is_connection_end(rec) && ex->method == Method::Get) {
                KV_DEBUG(log_target, "pooled connection to {} ended before a response ({}); sending on a new one", label,
                         rec.message());
                maybe_delivered = true;
                ex->connection.reset();
                continue;
            }
            if (rec == bhttp::error::body_limit)  // announced by Content-Length: the head did arrive
                co_return base::fail(failure(FailurePoint::Body, FailureCause::Protocol,
                                             fmt::format("response body from {} exceeds {} bytes", label, opts.max_body_size)));
            const auto cause = read_cause(rec);
            std::string text;
            if (cause == FailureCause::Timeout)
                text = fmt::format("no response from {} within {}", label, millis(opts.connect_timeout));
            else if (cause == FailureCause::Cancelled)
                text = fmt::format("waiting for the response from {} was cancelled", label);
            else if (nothing_received && is_connection_end(rec))
                text = fmt::format("connection to {} closed before a response arrived: {}", label, rec.message());
            else
                text = fmt::format("failed to read the response head from {}: {}", label, rec.message());
            co_return base::fail(failure(FailurePoint::MaybeSent, cause, std::move(text)));
        }

        auto& head = ex->parser->get();
        ex->status = static_cast<std::uint16_t>(head.result_int());
        ex->reason = std::string(head.reason());
        ex->headers.reserve(std::distance(head.begin(), head.end()));
        for (const auto& field : head) ex->headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        co_return std::move(ex);
    }
}

/// Reads the rest of the body, each read bounded by the inactivity limit, then hands the
/// connection back to the pool when both sides keep it alive.
asio::awaitable<base::Result<Response, TransportError>> exchange_body(std::unique_ptr<Exchange> ex) {
    const auto& opts = ex->client->options;
    Connection& c = *ex->connection;
    Parser& parser = *ex->parser;
    while (!parser.is_done()) {
        // A limit so long that it runs past the clock's last moment holds the deadline there.
        c.tcp().expires_at(
            base::time::saturating_add(SteadyClock::now(), base::time::saturating_nanoseconds(opts.body_idle_timeout)));
        auto [ec, n] =
            co_await with_stream(c, [&](auto& s) { return bhttp::async_read_some(s, c.buffer, parser, use_tuple); });
        if (ec) {
            const std::string label = authority(ex->key);
            const auto cause = ec == bhttp::error::body_limit ? FailureCause::Protocol : read_cause(ec);
            std::string text =
                cause == FailureCause::Timeout
                    ? fmt::format("response body from {} stalled: no byte for {}", label, millis(opts.body_idle_timeout))
                : ec == bhttp::error::body_limit
                    ? fmt::format("response body from {} exceeds {} bytes", label, opts.max_body_size)
                    : fmt::format("failed to read the response body from {}: {}", label, ec.message());
            co_return base::fail(failure(FailurePoint::Body, cause, std::move(text)));
        }
    }
    c.tcp().expires_never();
    // Unasked bytes after the body would be taken for the next response: never pool then.
    const bool keep_alive = parser.get().keep_alive() && ex->message.keep_alive() && !parser.need_eof() &&
                            c.buffer.size() == 0;
    Response response{ex->status, std::move(ex->reason), std::move(ex->headers), parser.release().body()};
    if (keep_alive) ex->client->checkin(ex->key, std::move(ex->connection));
    co_return response;
}

bhttp::verb verb_of(Method method) {
    switch (method) {
        case Method::Get: return bhttp::verb::get;
        case Method::Post: return bhttp::verb::post;
        case Method::Put: return bhttp::verb::put;
        case Method::Delete: return bhttp::verb::delete_;
        case Method::Patch: return bhttp::verb::patch;
    }
    return bhttp::verb::get;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

}  // namespace

// ---- PendingResponse -------------------------------------------------------------------

PendingResponse::PendingResponse(std::unique_ptr<detail::Exchange> exchange) : exchange_(std::move(exchange)) {}
PendingResponse::PendingResponse(PendingResponse&&) noexcept = default;
PendingResponse& PendingResponse::operator=(PendingResponse&&) noexcept = default;
PendingResponse::~PendingResponse() = default;

std::uint16_t PendingResponse::status() const { return exchange_ ? exchange_->status : 0; }

const std::string& PendingResponse::reason() const {
    static const std::string none;
    return exchange_ ? exchange_->reason : none;
}

const Headers& PendingResponse::headers() const {
    static const Headers none;
    return exchange_ ? exchange_->headers : none;
}

asio::awaitable<base::Result<Response, TransportError>> PendingResponse::read_body() {
    if (!exchange_) base::stop("PendingResponse::read_body called twice");
    auto strand = exchange_->connection->strand;
    co_return co_await base::async::on_executor(strand, exchange_body(std::move(exchange_)));
}

// ---- HttpClient ------------------------------------------------------------------------

base::Outcome<HttpClient> HttpClient::create(ClientOptions options) {
    ConnectToMap connect_to;
    if (options.connect_to) {
        connect_to = *options.connect_to;
    } else {
        auto parsed = ConnectToMap::from_environment();
        if (!parsed) return base::fail(std::move(parsed).error());
        connect_to = std::move(*parsed);
    }
    auto tls_context = make_client_tls_context();
    if (!tls_context) return base::fail(std::move(tls_context).error());
    return HttpClient(std::make_shared<detail::ClientImpl>(std::move(options), std::move(connect_to), std::move(*tls_context)));
}

asio::awaitable<base::Result<PendingResponse, TransportError>> HttpClient::start(Request request) const {
    if (auto checked = check_request(request); !checked) co_return base::fail(std::move(checked).error());
    const auto& url = request.url;
    const bool tls = url.scheme_id() == boost::urls::scheme::https;
    PoolKey key{tls, lower(url.host_address()),
                url.has_port() ? url.port_number() : static_cast<std::uint16_t>(tls ? 443 : 80)};

    std::string target(url.encoded_target());
    if (target.empty() || target.front() != '/') target = "/" + target;
    Message message(verb_of(request.method), target, 11);
    if (!find_header(request.headers, "host")) message.set(bhttp::field::host, url.encoded_host_and_port());
    for (auto& [name, value] : request.headers) message.insert(name, value);
    if (request.body) message.body() = std::move(*request.body);
    message.prepare_payload();

    auto ex = std::make_unique<Exchange>(impl_, key, request.method, std::move(message), std::move(request.write_mark));
    // Each connection's I/O runs on a strand of its own. A pooled one, made by whichever task or
    // worker, brings its strand along: the exchange hops there, which costs far less than a
    // handshake. A new one is opened on a strand of the caller's executor.
    auto executor = co_await asio::this_coro::executor;
    const auto* here = &asio::query(executor, asio::execution::context);
    for (;;) {
        ex->connection = impl_->checkout(key, here);
        Strand strand = ex->connection ? ex->connection->strand : asio::make_strand(executor);
        auto head = co_await base::async::on_executor(strand, exchange_head(std::move(ex), strand));
        if (!head) co_return base::fail(std::move(head).error());
        ex = std::move(*head);
        if (ex->connection) co_return PendingResponse(std::move(ex));
        // The pooled connection had been closed by the peer: the next idle one, or a new one.
    }
}

asio::awaitable<base::Result<Response, TransportError>> HttpClient::send(Request request) const {
    auto pending = co_await start(std::move(request));
    if (!pending) co_return base::fail(std::move(pending).error());
    co_return co_await pending->read_body();
}

std::size_t HttpClient::idle_connections() const { return impl_->idle_count(); }

}  // namespace zv_core::client::http
