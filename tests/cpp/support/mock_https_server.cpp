#include "support/mock_https_server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

namespace korvane_test {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

namespace {
/// The server whose handler this thread runs, if any, and the handler's term it runs in.
thread_local MockHttpsServer::Impl* handling = nullptr;
thread_local std::uint64_t handling_term = 0;
}  // namespace

struct KeptServers::Kept {
    std::mutex mutex;
    bool open = true;
    std::uint64_t made = 0;
    /// Servers ended, by the order they were first made.
    std::map<std::uint64_t, std::unique_ptr<MockHttpsServer::Impl>> ended;
};

namespace {
std::weak_ptr<KeptServers::Kept> current_keeper;
std::mutex current_keeper_mutex;
}  // namespace

struct MockHttpsServer::Impl {
    Impl(MockHandler h, Options o)
        : handler(std::move(h)), options(std::move(o)), permits(std::max<std::size_t>(1, options.threads)),
          tls_context(asio::ssl::context::tls_server),
          acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), options.port)) {
        if (options.tls) {
            const auto& id = options.identity ? *options.identity : test_server_identity();
            tls_context.use_certificate_chain(asio::buffer(id.certificate_pem));
            tls_context.use_private_key(asio::buffer(id.private_key_pem), asio::ssl::context::pem);
        }
        asio::co_spawn(io, accept_loop(), asio::detached);
        std::lock_guard lock(threads_mutex);
        for (std::size_t i = 0; i <= permits; ++i) threads.emplace_back([this] { io.run(); });
    }

    ~Impl() {
        {
            std::lock_guard lock(permit_mutex);
            stopping = true;
        }
        permit_freed.notify_all();
        {
            std::lock_guard lock(threads_mutex);
            threads_closed = true;
        }
        io.stop();
        for (auto& t : threads) t.join();  // none is added once closed
    }

    /// Marks an I/O thread as blocked while a handler runs or waits for its turn: with every
    /// I/O thread blocked so, one more is started, so that the server goes on accepting and
    /// reading requests (and answering those whose handler is held aside) whatever its handlers do.
    class Blocked {
    public:
        explicit Blocked(Impl& server) : server_(server) {
            std::lock_guard lock(server_.threads_mutex);
            if (++server_.blocked >= server_.threads.size() && !server_.threads_closed)
                server_.threads.emplace_back([&server = server_] { server.io.run(); });
        }
        ~Blocked() {
            std::lock_guard lock(server_.threads_mutex);
            --server_.blocked;
        }
        Blocked(const Blocked&) = delete;
        Blocked& operator=(const Blocked&) = delete;

    private:
        Impl& server_;
    };

    /// When a connection's next request began: the term current when its first byte came.
    /// Guarded by `mutex`.
    struct Arrival {
        enum class Phase {
            handshaking,  // what comes is not a request yet
            between,      // a request read whole, and being answered: what comes is the next one's
            awaiting,     // waiting for a request's first bytes (beneath TLS, for those of its first record)
            reading,      // reading a request whose first bytes have come
        };
        int socket = -1;  // the connection's descriptor; -1 once it is closed
        Phase phase = Phase::handshaking;
        std::optional<std::uint64_t> began_in;  // the term the next request's first byte came in, once known
        bool seen_by_an_end = false;  // a term's end found its bytes unread: they came in that term
    };

    /// A connection's socket, read only once its bytes are there: the term they came in is
    /// taken then, before any is read, so that a term's end (which looks for bytes not yet
    /// read, see `hand_over`) and their reading agree on it whichever comes first. Beneath TLS
    /// too, whose reads from the socket are only those the next request needs.
    class ArrivingStream {
    public:
        using executor_type = tcp::socket::executor_type;
        using lowest_layer_type = tcp::socket::lowest_layer_type;

        ArrivingStream(tcp::socket socket, Impl& server, std::shared_ptr<Arrival> arrival)
            : socket_(std::move(socket)), server_(server), arrival_(std::move(arrival)) {}

        executor_type get_executor() { return socket_.get_executor(); }
        lowest_layer_type& lowest_layer() { return socket_.lowest_layer(); }
        const lowest_layer_type& lowest_layer() const { return socket_.lowest_layer(); }

        template <class MutableBuffers, class Token>
        auto async_read_some(const MutableBuffers& buffers, Token&& token) {
            return asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
                [this, buffers, step = 0](auto& self, boost::system::error_code ec = {}, std::size_t n = 0) mutable {
                    switch (step) {
                    case 0:  // nothing to read into: no wait, no arrival
                        if (asio::buffer_size(buffers) == 0) break;
                        step = 1;
                        socket_.async_wait(tcp::socket::wait_read, std::move(self));
                        return;
                    case 1:  // there may be bytes (or the peer's end) to read
                        if (ec) {
                            self.complete(ec, 0);
                            return;
                        }
                        // A readiness the reactor saw earlier may wake a wait with nothing there.
                        if (!bytes_or_end()) {
                            socket_.async_wait(tcp::socket::wait_read, std::move(self));
                            return;
                        }
                        server_.arrived(*arrival_);
                        break;
                    default:
                        self.complete(ec, n);
                        return;
                    }
                    step = 2;
                    socket_.async_read_some(buffers, std::move(self));
                },
                token, socket_);
        }

        template <class ConstBuffers, class Token>
        auto async_write_some(const ConstBuffers& buffers, Token&& token) {
            return socket_.async_write_some(buffers, std::forward<Token>(token));
        }

    private:
        /// Whether a read would return at once: bytes are there, or the peer's end, or an error.
        bool bytes_or_end() {
            char byte = 0;
            const ssize_t n = ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        }

        tcp::socket socket_;
        Impl& server_;
        std::shared_ptr<Arrival> arrival_;
    };

    /// Bytes have come on a connection: a request it waits for began in the term now current,
    /// unless a term's end found them there first. Beneath TLS the bytes may be a record of no
    /// request's (the peer's own of the protocol): the later bytes of the request's first record
    /// take their own term then.
    void arrived(Arrival& arrival) {
        std::lock_guard lock(mutex);
        if (arrival.phase == Arrival::Phase::awaiting && !arrival.seen_by_an_end) arrival.began_in = term.load();
    }

    /// Whether a server made with `other` may take this one up: made alike. (No handler of the
    /// test that ended it is running: its end waited for them.)
    bool same_options(const Options& other) const {
        const auto names = [](const Options& o) { return o.identity ? o.identity->names : test_server_identity().names; };
        return options.port == 0 && other.port == 0 && options.tls == other.tls &&
               std::max<std::size_t>(1, options.threads) == std::max<std::size_t>(1, other.threads) &&
               names(options) == names(other);
    }

    /// Answers as a new server does, with `h`, the connections open to it kept.
    void take_up(MockHandler h) {
        hand_over(std::move(h), [&] {
            accepted = closed = served = 0;
            recorded.clear();
        });
    }

    /// Gives later requests the handler `next` (none: 200 "ok"), under the lock with `also`; a
    /// request received before is given to no handler from now on, and those held are let go.
    void hand_over(MockHandler next, const std::function<void()>& also = [] {}) {
        changed([&] {
            handler = std::move(next);
            ahead = nullptr;
            // A request whose first bytes have come and are not read yet is of the term ending,
            // answered (or read) as the one before it still is, or waited for.
            std::erase_if(arrivals, [](const std::weak_ptr<Arrival>& a) { return a.expired(); });
            for (const std::weak_ptr<Arrival>& weak : arrivals) {
                const auto arrival = weak.lock();
                const bool next_unread = arrival && (arrival->phase == Arrival::Phase::between ||
                                                     arrival->phase == Arrival::Phase::awaiting);
                if (!next_unread || arrival->seen_by_an_end || arrival->socket < 0) continue;
                int unread = 0;
                if (::ioctl(arrival->socket, FIONREAD, &unread) == 0 && unread > 0) {
                    if (!arrival->began_in) arrival->began_in = term.load();
                    arrival->seen_by_an_end = true;
                }
            }
            term.fetch_add(1);
            also();
        });
        // Those waiting for their turn see the term has moved on (the lock orders the wake-up
        // after their last look at it).
        { std::lock_guard lock(permit_mutex); }
        permit_freed.notify_all();
        std::lock_guard lock(held_mutex);
        for (const std::function<void()>* let_go : held) (*let_go)();
    }

    /// Waits for a handler's turn; false once the server is ending, or once the handler's term
    /// the request came in (`came_in`) is over.
    bool acquire_permit(std::uint64_t came_in) {
        std::unique_lock lock(permit_mutex);
        permit_freed.wait(lock, [&] { return stopping || permits > 0 || term.load() != came_in; });
        if (stopping || term.load() != came_in) return false;
        --permits;
        return true;
    }

    void release_permit() {
        {
            std::lock_guard lock(permit_mutex);
            ++permits;
        }
        permit_freed.notify_one();
    }

    /// Runs the handler of the term `request` came in (`came_in`), in its turn; nothing once
    /// the server is ending or that term is over. The request was counted under way.
    std::optional<MockReply> handle(const RecordedRequest& request, std::uint64_t came_in) {
        const Blocked blocked(*this);
        const auto finished = [&] { changed([&] { --under_way; }); };
        if (!acquire_permit(came_in)) {
            finished();
            return std::nullopt;
        }
        MockHandler h;
        bool over = false;
        {
            std::lock_guard lock(mutex);
            over = term.load() != came_in;
            h = ahead ? ahead : handler;
        }
        if (over) {
            release_permit();
            finished();
            return std::nullopt;
        }
        MockHttpsServer::Impl* outer = std::exchange(handling, this);
        const std::uint64_t outer_term = std::exchange(handling_term, came_in);
        const auto done = [&] {
            handling = outer;
            handling_term = outer_term;
            release_permit();
            finished();
        };
        std::optional<MockReply> reply;
        try {
            reply = h ? h(request) : MockReply::text(200, "ok");
        } catch (...) {
            done();
            throw;
        }
        done();
        return reply;
    }

    /// Gives later requests no handler (200 "ok"), refuses those received before that wait for
    /// their turn, lets the held ones go, and returns once no request received before is under
    /// way, but the caller's own: its owner may then let go of what the handler reads.
    void end_handling() {
        hand_over(nullptr);
        std::unique_lock lock(mutex);
        const std::size_t own = handling == this ? 1 : 0;
        cv.wait(lock, [&] { return under_way <= own; });
    }

    void changed(const std::function<void()>& update) {
        {
            std::lock_guard lock(mutex);
            update();
        }
        cv.notify_all();
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            tcp::socket socket(asio::make_strand(io));
            auto [ec] = co_await acceptor.async_accept(socket, use_tuple);
            if (ec) co_return;
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);  // no Nagle delays between records
            std::size_t id = 0;
            changed([&] { id = ++accepted; });
            asio::co_spawn(socket.get_executor(), session(std::move(socket), id), asio::detached);
        }
    }

    asio::awaitable<void> session(tcp::socket socket, std::size_t id) {
        auto arrival = std::make_shared<Arrival>();
        changed([&] {
            arrival->socket = socket.native_handle();
            arrival->phase = options.tls ? Arrival::Phase::handshaking : Arrival::Phase::between;
            arrivals.push_back(arrival);
        });
        // Its descriptor is not looked at once closed (another connection may be given it).
        const auto closing = [&] { changed([&] { arrival->socket = -1; }); };
        ArrivingStream arriving(std::move(socket), *this, arrival);
        if (options.tls) {
            asio::ssl::stream<ArrivingStream> stream(std::move(arriving), tls_context);
            auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, use_tuple);
            if (!ec) {
                changed([&] { arrival->phase = Arrival::Phase::between; });
                const char* sni = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
                co_await serve(stream, *arrival, id, sni ? sni : "");
            }
            closing();
            boost::system::error_code ignored;
            stream.lowest_layer().close(ignored);
        } else {
            co_await serve(arriving, *arrival, id, "");
            closing();
            boost::system::error_code ignored;
            arriving.lowest_layer().close(ignored);
        }
        changed([&] { ++closed; });
    }

    /// Whether bytes read from the socket wait beneath the HTTP reader: decrypted or not yet.
    static bool buffered_beneath(asio::ssl::stream<ArrivingStream>& stream) {
        SSL* ssl = stream.native_handle();
        return SSL_has_pending(ssl) == 1 || BIO_ctrl_pending(SSL_get_rbio(ssl)) > 0;
    }
    static bool buffered_beneath(ArrivingStream&) { return false; }

    template <class Stream>
    asio::awaitable<void> serve(Stream& stream, Arrival& arrival, std::size_t id, std::string sni) {
        boost::beast::flat_buffer buffer;
        // The first request's bytes read along with the handshake came no later than its end.
        std::uint64_t came_in = term.load();
        for (;;) {
            // Bytes read along with the request before came in its term: a request they begin
            // (sent behind it, pipelined) is of that term, however late its end comes. Else the
            // request is of the term its first byte comes in.
            const bool begun_before = buffer.size() > 0 || buffered_beneath(stream);
            changed([&] { arrival.phase = begun_before ? Arrival::Phase::reading : Arrival::Phase::awaiting; });
            if (!begun_before) {
                // Its first bytes: the term they came in is known once they are read.
                auto [ec, n] = co_await stream.async_read_some(buffer.prepare(64 * 1024), use_tuple);
                if (ec) co_return;
                buffer.commit(n);
                changed([&] { arrival.phase = Arrival::Phase::reading; });
            }
            bhttp::request_parser<bhttp::string_body> parser;
            parser.body_limit(std::uint64_t{1} << 30);
            auto [ec, n] = co_await bhttp::async_read(stream, buffer, parser, use_tuple);
            if (ec) co_return;
            auto& msg = parser.get();
            RecordedRequest request{std::string(msg.method_string()), std::string(msg.target()), {}, msg.body(), id, sni};
            for (const auto& f : msg) request.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
            bool over = false;
            changed([&] {
                if (!begun_before && arrival.began_in) came_in = *arrival.began_in;
                arrival.began_in.reset();
                arrival.seen_by_an_end = false;
                arrival.phase = Arrival::Phase::between;
                over = term.load() != came_in;
                if (over) return;
                recorded.push_back(request);
                ++under_way;
            });
            if (over) co_return;  // refused: its term's records are gone, and no later handler answers it

            std::optional<MockReply> handled = handle(request, came_in);
            // A server that stops answers no handler let go at its end: its I/O would stop
            // midway through the answer, the head sent and the body not.
            if (!handled || stopping_for_good.load()) co_return;
            MockReply reply = std::move(*handled);
            asio::steady_timer timer(co_await asio::this_coro::executor);
            if (reply.stall) {
                // Unanswered until the peer closes the connection (or sends more).
                char byte = 0;
                (void)co_await stream.async_read_some(asio::buffer(&byte, 1), use_tuple);
                co_return;
            }
            if (reply.drop) co_return;
            if (reply.delay.count() > 0) {
                timer.expires_after(reply.delay);
                co_await timer.async_wait(use_tuple);
            }
            if (!co_await respond(stream, timer, reply)) co_return;
            changed([&] {
                if (term.load() == came_in) ++served;
            });
            if (reply.close_after || reply.cut_body_at || !msg.keep_alive()) co_return;
        }
    }

    /// Writes the response as raw bytes, which gives full control over framing and pacing. The
    /// head goes out before any body byte is framed, so a large body cannot hold the head back.
    template <class Stream>
    asio::awaitable<bool> respond(Stream& stream, asio::steady_timer& timer, const MockReply& reply) {
        std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status,
                                       std::string_view(bhttp::obsolete_reason(bhttp::int_to_status(reply.status))));
        for (const auto& [name, value] : reply.headers) head += fmt::format("{}: {}\r\n", name, value);
        head += reply.chunked ? std::string("Transfer-Encoding: chunked\r\n")
                              : fmt::format("Content-Length: {}\r\n", reply.body.size());
        head += "\r\n";
        if (auto [ec, n] = co_await asio::async_write(stream, asio::buffer(head), use_tuple); ec) co_return false;

        const std::size_t total = reply.cut_body_at ? std::min(*reply.cut_body_at, reply.body.size()) : reply.body.size();
        const std::size_t slice = reply.trickle_bytes > 0 ? reply.trickle_bytes : std::max<std::size_t>(total, 1);
        static constexpr std::string_view crlf = "\r\n";
        for (std::size_t at = 0; at < total; at += slice) {
            const std::string_view part = std::string_view(reply.body).substr(at, std::min(slice, total - at));
            const std::string size_line = reply.chunked ? fmt::format("{:x}\r\n", part.size()) : std::string();
            const std::array<asio::const_buffer, 3> pieces{asio::buffer(size_line), asio::buffer(part),
                                                           asio::buffer(reply.chunked ? crlf : std::string_view())};
            if (auto [ec, n] = co_await asio::async_write(stream, pieces, use_tuple); ec) co_return false;
            if (reply.trickle_bytes > 0 && at + slice < total) {
                timer.expires_after(reply.trickle_pause);
                co_await timer.async_wait(use_tuple);
            }
        }
        if (reply.chunked && !reply.cut_body_at) {
            if (auto [ec, n] = co_await asio::async_write(stream, asio::buffer(std::string_view("0\r\n\r\n")), use_tuple); ec)
                co_return false;
        }
        co_return !reply.cut_body_at;
    }

    MockHandler handler;
    MockHandler ahead;
    Options options;
    /// The handler's term: moved on whenever the handler ends or is handed over; a request is
    /// given only to the handler of the term it came in. Changed under `mutex`.
    std::atomic<std::uint64_t> term{0};
    std::mutex permit_mutex;
    std::condition_variable permit_freed;
    std::size_t permits;  // handlers that may start now
    bool stopping = false;
    std::atomic<bool> stopping_for_good{false};  // its owner is ending it, and no keeper takes it
    std::mutex held_mutex;
    std::vector<const std::function<void()>*> held;  // how to let go each handler held aside
    std::weak_ptr<KeptServers::Kept> keeper;
    std::uint64_t made = 0;  // its place among the servers its keeper made
    asio::io_context io;
    asio::ssl::context tls_context;
    tcp::acceptor acceptor;
    std::mutex threads_mutex;
    std::vector<std::thread> threads;  // the I/O threads
    std::size_t blocked = 0;           // of them, those in a handler or waiting for its turn
    bool threads_closed = false;       // the server is ending: no more are started

    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    std::size_t accepted = 0;
    std::size_t closed = 0;
    std::size_t served = 0;
    std::size_t under_way = 0;  // requests received and not yet through their handler (or refused)
    std::vector<RecordedRequest> recorded;
    std::vector<std::weak_ptr<Arrival>> arrivals;  // each open connection's
};

MockHttpsServer::MockHttpsServer() : MockHttpsServer(MockHandler{}) {}
MockHttpsServer::MockHttpsServer(MockHandler handler) : MockHttpsServer(std::move(handler), Options{}) {}
MockHttpsServer::MockHttpsServer(MockHandler handler, Options options) {
    std::shared_ptr<KeptServers::Kept> keeper;
    {
        std::lock_guard lock(current_keeper_mutex);
        keeper = current_keeper.lock();
    }
    if (keeper) {
        std::lock_guard lock(keeper->mutex);
        for (auto it = keeper->ended.begin(); it != keeper->ended.end(); ++it) {
            if (!it->second->same_options(options)) continue;
            impl_ = std::move(it->second);
            keeper->ended.erase(it);
            impl_->take_up(std::move(handler));
            return;
        }
    }
    impl_ = std::make_unique<Impl>(std::move(handler), std::move(options));
    if (keeper && impl_->options.port == 0) {
        std::lock_guard lock(keeper->mutex);
        impl_->keeper = keeper;
        impl_->made = ++keeper->made;
    }
}

MockHttpsServer::~MockHttpsServer() {
    // Its owner's handler ends with it; the server itself is kept for the next one like it.
    const auto keeper = impl_->keeper.lock();
    const bool kept = keeper && [&] {
        std::lock_guard lock(keeper->mutex);
        return keeper->open;
    }();
    if (!kept) impl_->stopping_for_good = true;
    impl_->end_handling();
    if (keeper) {
        impl_->take_up(nullptr);
        std::lock_guard lock(keeper->mutex);
        if (keeper->open) {
            const std::uint64_t made = impl_->made;
            keeper->ended.emplace(made, std::move(impl_));
        }
    }
}

MockHttpsServer::HeldAside::HeldAside(std::function<void()> let_go) : server_(handling), let_go_(std::move(let_go)) {
    if (!server_) return;
    server_->release_permit();
    if (!let_go_) return;
    bool over = false;
    {
        std::lock_guard lock(server_->held_mutex);
        over = server_->term.load() != handling_term;
        if (!over) server_->held.push_back(&let_go_);
    }
    if (over) let_go_();
}

MockHttpsServer::HeldAside::~HeldAside() {
    if (!server_) return;
    if (let_go_) {
        std::lock_guard lock(server_->held_mutex);
        std::erase(server_->held, &let_go_);
    }
    std::unique_lock lock(server_->permit_mutex);
    server_->permit_freed.wait(lock, [&] { return server_->stopping || server_->permits > 0; });
    if (!server_->stopping) --server_->permits;
}

KeptServers::KeptServers() : kept_(std::make_shared<Kept>()) {
    std::lock_guard lock(current_keeper_mutex);
    current_keeper = kept_;
}

KeptServers::~KeptServers() {
    {
        std::lock_guard lock(current_keeper_mutex);
        if (current_keeper.lock() == kept_) current_keeper.reset();
    }
    std::map<std::uint64_t, std::unique_ptr<MockHttpsServer::Impl>> ended;
    {
        std::lock_guard lock(kept_->mutex);
        kept_->open = false;
        ended.swap(kept_->ended);
    }
}

void MockHttpsServer::answer_ahead(MockHandler answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->ahead = std::move(answer);
}

void MockHttpsServer::end_handling() { impl_->end_handling(); }

void MockHttpsServer::set_handler(MockHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->handler = std::move(handler);
}

std::uint16_t MockHttpsServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string MockHttpsServer::url(std::string_view path, std::string_view host) const {
    return fmt::format("{}://{}:{}{}", impl_->options.tls ? "https" : "http", host, port(), path);
}

std::string MockHttpsServer::connect_to(std::string_view host, std::uint16_t host_port) const {
    return fmt::format("{}:{}=127.0.0.1:{}", host, host_port, port());
}

std::size_t MockHttpsServer::connections_accepted() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->accepted;
}

std::size_t MockHttpsServer::connections_closed() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->closed;
}

std::size_t MockHttpsServer::requests_served() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->served;
}

std::vector<RecordedRequest> MockHttpsServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded;
}

bool MockHttpsServer::wait_until(const std::function<bool(const MockHttpsServer&)>& condition,
                                 std::chrono::milliseconds limit) const {
    // The condition reads the counters, which take the lock: poll it between notifications.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition(*this)) return true;
        std::unique_lock lock(impl_->mutex);
        if (impl_->cv.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline) {
            lock.unlock();
            return condition(*this);
        }
    }
}

}  // namespace korvane_test
