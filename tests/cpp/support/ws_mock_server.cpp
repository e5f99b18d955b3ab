#include "support/ws_mock_server.hpp"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "support/tls_test_ca.hpp"

namespace korvane_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using zv_core::client::ws::MessageKind;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

namespace {

// One upgraded connection; everything runs on the server's single thread.
struct Connection {
    virtual ~Connection() = default;
    virtual void send(WsMockServer::Message message) = 0;
    virtual void drop() = 0;
    std::vector<WsMockServer::Message> received;
    /// The data messages written to the connection in full.
    std::size_t written = 0;
    bool open = true;
    /// The header fields of its upgrade request, names in lower case.
    std::map<std::string, std::string> upgrade_fields;
};

}  // namespace

struct WsMockServer::Impl {
    explicit Impl(Options o)
        : options(o), tls_context(asio::ssl::context::tls_server),
          acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), options.port)) {
        if (options.tls) {
            const auto& id = options.identity ? *options.identity : test_server_identity();
            tls_context.use_certificate_chain(asio::buffer(id.certificate_pem));
            tls_context.use_private_key(asio::buffer(id.private_key_pem), asio::ssl::context::pem);
        }
        asio::co_spawn(io, accept_loop(), asio::detached);
        thread = std::thread([this] { io.run(); });
    }

    ~Impl() {
        io.stop();
        thread.join();
    }

    // Runs `update` under the lock and wakes wait_until.
    template <class F>
    auto changed(F&& update) {
        std::lock_guard lock(mutex);
        ++version;
        cv.notify_all();
        return update();
    }

    // Runs `f` on the server's thread and waits for it.
    void on_server(std::function<void()> f) {
        std::promise<void> done;
        asio::post(io, [&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }

    std::shared_ptr<Connection> find(std::size_t index) {
        std::lock_guard lock(mutex);
        if (connections.empty()) return nullptr;
        if (index == 0) return connections.back();
        return index <= connections.size() ? connections[index - 1] : nullptr;
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            tcp::socket socket(io);
            auto [ec] = co_await acceptor.async_accept(socket, use_tuple);
            if (ec) co_return;
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            if (options.tls) {
                beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), tls_context);
                asio::co_spawn(io, serve_tls(std::move(stream)), asio::detached);
            } else {
                asio::co_spawn(io, serve(beast::tcp_stream(std::move(socket))), asio::detached);
            }
        }
    }

    asio::awaitable<void> serve_tls(beast::ssl_stream<beast::tcp_stream> stream) {
        auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, use_tuple);
        if (!ec) co_await serve(std::move(stream));
    }

    template <class Next>
    asio::awaitable<void> serve(Next next) {
        beast::flat_buffer buffer;
        bhttp::request<bhttp::string_body> request;
        auto [rec, n] = co_await bhttp::async_read(next, buffer, request, use_tuple);
        if (rec) co_return;
        std::string refusal = "refused";
        const auto [mode, status] = changed([&] {
            ++upgrades;
            targets.emplace_back(request.target());
            if (upgrade == Upgrade::Accept && target_filter && !target_filter(std::string_view(targets.back())))
                return std::pair{Upgrade::Refuse, 403u};
            refusal = refuse_body;
            if (upgrade == Upgrade::Accept) ++accepting;
            return std::pair{upgrade, refuse_status};
        });
        if (mode == Upgrade::Stall) {
            asio::steady_timer forever(io, asio::steady_timer::time_point::max());
            co_await forever.async_wait(use_tuple);
            co_return;
        }
        if (mode == Upgrade::Refuse) {
            bhttp::response<bhttp::string_body> response(static_cast<bhttp::status>(status), request.version());
            response.body() = refusal;
            response.prepare_payload();
            response.keep_alive(false);
            co_await bhttp::async_write(next, response, use_tuple);
            boost::system::error_code ignored;
            beast::get_lowest_layer(next).socket().shutdown(tcp::socket::shutdown_both, ignored);
            co_return;
        }
        auto conn = std::make_shared<Session<Next>>(*this, std::move(next));
        for (const auto& field : request) {
            std::string name(field.name_string());
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            conn->upgrade_fields[name] = std::string(field.value());
        }
        auto [aec] = co_await conn->ws.async_accept(request, use_tuple);
        if (aec) {
            changed([&] { --accepting; });
            co_return;
        }
        auto [index, hello, life] = changed([&] {
            --accepting;
            connections.push_back(conn);
            return std::tuple{connections.size(), greeting, lifetime};
        });
        if (hello)
            for (auto& m : hello(index)) conn->send(std::move(m));
        if (auto ending = life ? life(index) : std::nullopt)
            asio::co_spawn(io, end_later(conn, *ending), asio::detached);
        co_await conn->read_loop(index);
    }

    asio::awaitable<void> end_later(std::shared_ptr<Connection> conn, Lifetime ending) {
        asio::steady_timer timer(io, ending.after);
        co_await timer.async_wait(use_tuple);
        if (ending.drop) conn->drop();
        else conn->send(Message::close(zv_core::client::ws::CloseFrame{1000, "lifetime"}));
    }

    template <class Next>
    struct Session : Connection, std::enable_shared_from_this<Session<Next>> {
        Session(Impl& server, Next next) : server(server), ws(std::move(next)) {
            ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
                std::string text(payload.data(), payload.size());
                Message m = kind == websocket::frame_type::ping   ? Message::ping(text)
                            : kind == websocket::frame_type::pong ? Message::pong(text)
                                                                  : Message::close();
                if (kind == websocket::frame_type::close && ws.reason().code != websocket::close_code::none)
                    m.close_frame = zv_core::client::ws::CloseFrame{
                        static_cast<std::uint16_t>(ws.reason().code),
                        std::string(ws.reason().reason.data(), ws.reason().reason.size())};
                this->server.changed([&] { received.push_back(std::move(m)); });
            });
        }

        asio::awaitable<void> read_loop(std::size_t index) {
            for (;;) {
                beast::flat_buffer buffer;
                auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
                if (ec) break;
                auto payload = beast::buffers_to_string(buffer.data());
                Message m = ws.got_text() ? Message::text(std::move(payload)) : Message::binary(std::move(payload));
                auto responder = server.changed([&] {
                    received.push_back(m);
                    return server.responder;
                });
                if (responder)
                    for (auto& reply : responder(index, m)) send(std::move(reply));
            }
            server.changed([&] { open = false; });
        }

        void send(Message message) override {
            outbox.push_back(std::move(message));
            if (writing) return;
            writing = true;
            asio::co_spawn(server.io, write_loop(this->shared_from_this()), asio::detached);
        }

        static asio::awaitable<void> write_loop(std::shared_ptr<Session> self) {
            while (!self->outbox.empty()) {
                auto m = std::move(self->outbox.front());
                self->outbox.pop_front();
                boost::system::error_code ec;
                switch (m.kind) {
                    case MessageKind::Text:
                    case MessageKind::Binary: {
                        self->ws.text(m.kind == MessageKind::Text);
                        auto [e, n] = co_await self->ws.async_write(asio::buffer(m.payload), use_tuple);
                        ec = e;
                        if (!ec) self->server.changed([&] { ++self->written; });
                        break;
                    }
                    case MessageKind::Ping: {
                        auto [e] = co_await self->ws.async_ping(websocket::ping_data(m.payload.begin(), m.payload.end()), use_tuple);
                        ec = e;
                        break;
                    }
                    case MessageKind::Pong: {
                        auto [e] = co_await self->ws.async_pong(websocket::ping_data(m.payload.begin(), m.payload.end()), use_tuple);
                        ec = e;
                        break;
                    }
                    case MessageKind::Close: {
                        websocket::close_reason reason;
                        if (m.close_frame)
                            reason = websocket::close_reason(static_cast<websocket::close_code>(m.close_frame->code), m.close_frame->reason);
                        auto [e] = co_await self->ws.async_close(reason, use_tuple);
                        ec = e;
                        break;
                    }
                }
                if (ec) break;
            }
            self->outbox.clear();
            self->writing = false;
        }

        void drop() override {
            boost::system::error_code ignored;
            auto& socket = beast::get_lowest_layer(ws).socket();
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            socket.close(ignored);
        }

        Impl& server;
        websocket::stream<Next> ws;
        std::deque<Message> outbox;
        bool writing = false;
    };

    const Options options;
    asio::io_context io;
    asio::ssl::context tls_context;
    tcp::acceptor acceptor;
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    std::uint64_t version = 0;
    Upgrade upgrade = Upgrade::Accept;
    unsigned refuse_status = 403;
    std::string refuse_body = "refused";
    Responder responder;
    std::function<std::vector<Message>(std::size_t)> greeting;
    std::function<std::optional<Lifetime>(std::size_t)> lifetime;
    std::function<bool(std::string_view)> target_filter;
    std::size_t upgrades = 0;
    std::size_t accepting = 0;  // upgrades being answered, not listed yet
    std::vector<std::string> targets;
    std::vector<std::shared_ptr<Connection>> connections;
};

WsMockServer::WsMockServer() : WsMockServer(Options{}) {}
WsMockServer::WsMockServer(Options options) : impl_(std::make_unique<Impl>(options)) {}
WsMockServer::~WsMockServer() = default;

std::uint16_t WsMockServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string WsMockServer::url(std::string_view path) const {
    return std::string(impl_->options.tls ? "wss" : "ws") + "://localhost:" + std::to_string(port()) + std::string(path);
}

void WsMockServer::set_target_filter(std::function<bool(std::string_view target)> accepts) {
    impl_->changed([&] { impl_->target_filter = std::move(accepts); });
}

void WsMockServer::set_upgrade(Upgrade mode, unsigned status, std::string body) {
    impl_->changed([&] {
        impl_->upgrade = mode;
        impl_->refuse_status = status;
        impl_->refuse_body = std::move(body);
    });
}

void WsMockServer::set_responder(Responder responder) {
    impl_->changed([&] { impl_->responder = std::move(responder); });
}

void WsMockServer::set_greeting(std::function<std::vector<Message>(std::size_t connection)> greeting) {
    impl_->changed([&] { impl_->greeting = std::move(greeting); });
}

void WsMockServer::set_lifetime(std::function<std::optional<Lifetime>(std::size_t connection)> lifetime) {
    impl_->changed([&] { impl_->lifetime = std::move(lifetime); });
}

void WsMockServer::stop_listening() {
    impl_->on_server([this] {
        boost::system::error_code ignored;
        impl_->acceptor.close(ignored);
    });
}

// The server registers a connection just after answering its upgrade, so a client can be
// connected a moment before the server lists it: wait for it. The latest is the newest once no
// upgrade is being answered, not an older connection listed while a client's new one is not yet.
std::shared_ptr<Connection> wait_for(const WsMockServer& server, WsMockServer::Impl& impl, std::size_t index) {
    server.wait_until([&] {
        if (server.connections() < std::max<std::size_t>(index, 1)) return false;
        if (index != 0) return true;
        std::lock_guard lock(impl.mutex);
        return impl.accepting == 0;
    });
    return impl.find(index);
}

void WsMockServer::send(Message message, std::size_t connection) {
    auto conn = wait_for(*this, *impl_, connection);
    if (!conn) return;
    impl_->on_server([&] { conn->send(std::move(message)); });
}

void WsMockServer::drop(std::size_t connection) {
    auto conn = wait_for(*this, *impl_, connection);
    if (!conn) return;
    impl_->on_server([&] { conn->drop(); });
}

std::size_t WsMockServer::upgrade_requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->upgrades;
}

std::size_t WsMockServer::connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections.size();
}

std::vector<std::string> WsMockServer::targets() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->targets;
}

bool WsMockServer::is_open(std::size_t connection) const {
    auto conn = impl_->find(connection);
    std::lock_guard lock(impl_->mutex);
    return conn && conn->open;
}

std::size_t WsMockServer::open_connections() const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<std::size_t>(std::count_if(impl_->connections.begin(), impl_->connections.end(),
                                                  [](const auto& conn) { return conn && conn->open; }));
}

bool WsMockServer::closed_by_client(std::size_t connection) const {
    auto conn = impl_->find(connection);
    std::lock_guard lock(impl_->mutex);
    return conn && !conn->open && !conn->received.empty() &&
           conn->received.back().kind == zv_core::client::ws::MessageKind::Close;
}

std::optional<std::string> WsMockServer::upgrade_header(std::string_view name, std::size_t connection) const {
    auto conn = impl_->find(connection);
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::lock_guard lock(impl_->mutex);
    if (!conn) return std::nullopt;
    auto found = conn->upgrade_fields.find(lower);
    if (found == conn->upgrade_fields.end()) return std::nullopt;
    return found->second;
}

std::vector<WsMockServer::Message> WsMockServer::received(std::size_t connection) const {
    auto conn = impl_->find(connection);
    std::lock_guard lock(impl_->mutex);
    return conn ? conn->received : std::vector<Message>{};
}

std::size_t WsMockServer::written(std::size_t connection) const {
    auto conn = impl_->find(connection);
    std::lock_guard lock(impl_->mutex);
    return conn ? conn->written : 0;
}

bool WsMockServer::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::uint64_t seen;
        {
            std::lock_guard lock(impl_->mutex);
            seen = impl_->version;
        }
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        // Conditions on other things than this server (a log, another mock) are checked again
        // every few milliseconds too, not only when this server's state changes.
        const auto next_look = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
        std::unique_lock lock(impl_->mutex);
        impl_->cv.wait_until(lock, next_look, [&] { return impl_->version != seen; });
    }
}

}  // namespace korvane_test
