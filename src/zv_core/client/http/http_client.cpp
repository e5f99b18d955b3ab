#include "zv_core/client/http/http_client.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <fmt/format.h>

#include "base/log.hpp"
#include "base/net/connect.hpp"
#include "base/net/resolve.hpp"
#include "zv_core/client/http/tls_context.hpp"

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

struct Connection {
    Connection(Strand strand, asio::ssl::context* tls_context)
        : strand(std::move(strand)), context(&asio::query(this->strand, asio::execution::context)) {
        if (tls_context) tls.emplace(this->strand, *tls_context);
        else plain.emplace(this->strand);
    }

    beast::tcp_stream& tcp() { return tls ? beast::get_lowest_layer(*tls) : *plain; }

    /// A pooled connection is usable when the peer has neither closed it nor sent anything
    /// unasked; a non-blocking peek tells without consuming a byte.
    bool looks_alive() {
        auto& socket = tcp().socket();
        if (!socket.is_open()) return false;
        char byte = 0;
        const auto n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }

    Strand strand;
    asio::execution_context* context;  // whose threads run this connection's I/O
    std::optional<beast::tcp_stream> plain;
    std::optional<beast::ssl_stream<beast::tcp_stream>> tls;
    beast::flat_buffer buffer;
    SteadyClock::time_point idle_since{};
    bool reused = false;
};

class ClientImpl {
public:
    ClientImpl(ClientOptions options, ConnectToMap connect_to, std::shared_ptr<asio::ssl::context> tls_context)
        : options(std::move(options)), connect_to(std::move(connect_to)), tls_context(std::move(tls_context)) {}

    SteadyClock::time_point now() const { return options.clock ? options.clock() : SteadyClock::now(); }

    /// The most recently used live idle connection for `key` that runs on `context`, or none.
    std::unique_ptr<Connection> checkout(const PoolKey& key, asio::execution_context* context) {
        std::vector<std::unique_ptr<Connection>> discarded;  // closed outside the lock
        std::unique_ptr<Connection> found;
        {
            std::lock_guard lock(mutex_);
            auto it = idle_.find(key);
            if (it == idle_.end()) return nullptr;
            auto& list = it->second;
            expire(list, discarded);
            // Each scheduler worker runs a context of its own: another worker's connections stay
            // pooled for that worker's tasks.
            for (auto candidate = list.end(); candidate != list.begin() && !found;) {
                --candidate;
                if ((*candidate)->context != context) continue;
                if ((*candidate)->looks_alive()) found = std::move(*candidate);
                else discarded.push_back(std::move(*candidate));
                candidate = list.erase(candidate);
            }
            if (list.empty()) idle_.erase(it);
        }
        if (!discarded.empty()) KV_DEBUG(log_target, "dropped {} stale idle connection(s) to {}", discarded.size(), authority(key));
        return found;
    }

    void checkin(const PoolKey& key, std::unique_ptr<Connection> connection) {
        std::vector<std::unique_ptr<Connection>> discarded;
        connection->reused = true;
        connection->idle_since = now();
        std::lock_guard lock(mutex_);
        auto& list = idle_[key];
        expire(list, discarded);
        while (!list.empty() && list.size() >= options.max_idle_per_host) {
            discarded.push_back(std::move(list.front()));
            list.pop_front();
        }
        if (options.max_idle_per_host > 0) list.push_back(std::move(connection));
        if (list.empty()) idle_.erase(key);
    }

    std::size_t idle_count() const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& [key, list] : idle_) n += list.size();
        return n;
    }

    const ClientOptions options;
    const ConnectToMap connect_to;
    const std::shared_ptr<asio::ssl::context> tls_context;

private:
    void expire(std::deque<std::unique_ptr<Connection>>& list, std::vector<std::unique_ptr<Connection>>& out) {
        const auto limit = now() - options.idle_timeout;
        while (!list.empty() && list.front()->idle_since <= limit) {
            out.push_back(std::move(list.front()));
            list.pop_front();
        }
    }

    mutable std::mutex mutex_;
    std::map<PoolKey, std::deque<std::unique_ptr<Connection>>> idle_;
};

/// One request and its response, from connection to the last body byte.
class Exchange {
public:
    Exchange(std::shared_ptr<ClientImpl> client, PoolKey key, Method method, Message message)
        : client(std::move(client)), key(std::move(key)), method(method), message(std::move(message)) {}

    std::shared_ptr<ClientImpl> client;
    PoolKey key;
    Method method;
    Message message;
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

/// Writes the request and reads the response head, opening a connection when none is
/// pooled. A pooled connection that turns out dead is replaced once, where resending is safe.
asio::awaitable<base::Result<std::unique_ptr<Exchange>, TransportError>> exchange_head(std::unique_ptr<Exchange> ex,
                                                                                      Strand strand) {
    const auto& opts = ex->client->options;
    const auto deadline = SteadyClock::now() + opts.connect_timeout;
    const std::string label = authority(ex->key);
    bool maybe_delivered = false;  // some earlier attempt may have reached the peer
    auto point = [&](bool after_write) {
        return (after_write || maybe_delivered) ? FailurePoint::MaybeSent : FailurePoint::NotSent;
    };

    for (int attempt = 0;; ++attempt) {
        if (!ex->connection) {
            ex->connection = std::make_unique<Connection>(strand, ex->key.tls ? ex->client->tls_context.get() : nullptr);
            if (auto opened = co_await open(*ex, deadline); !opened) {
                auto e = std::move(opened).error();
                co_return base::fail(failure(point(false), e.cause(), e.message()));
            }
        }
        Connection& c = *ex->connection;
        const bool may_resend = c.reused && attempt == 0;

        c.tcp().expires_at(deadline);
        auto [wec, written] =
            co_await with_stream(c, [&](auto& s) { return bhttp::async_write(s, ex->message, use_tuple); });
        if (wec) {
            const bool wrote_some = written > 0;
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
        c.tcp().expires_after(opts.body_idle_timeout);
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
    co_return co_await asio::co_spawn(strand, exchange_body(std::move(exchange_)), asio::use_awaitable);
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

    auto ex = std::make_unique<Exchange>(impl_, key, request.method, std::move(message));
    // Each connection's I/O runs on a strand of its own; a pooled one brings its strand along.
    auto executor = co_await asio::this_coro::executor;
    ex->connection = impl_->checkout(key, &asio::query(executor, asio::execution::context));
    Strand strand = ex->connection ? ex->connection->strand : asio::make_strand(executor);
    auto head = co_await asio::co_spawn(strand, exchange_head(std::move(ex), strand), asio::use_awaitable);
    if (!head) co_return base::fail(std::move(head).error());
    co_return PendingResponse(std::move(*head));
}

asio::awaitable<base::Result<Response, TransportError>> HttpClient::send(Request request) const {
    auto pending = co_await start(std::move(request));
    if (!pending) co_return base::fail(std::move(pending).error());
    co_return co_await pending->read_body();
}

std::size_t HttpClient::idle_connections() const { return impl_->idle_count(); }

}  // namespace zv_core::client::http
