#pragma once
// TlsStream: a TLS client stream over TCP, for the HTTP and websocket clients, whose OpenSSL work
// holds forks of the process off (base::ForksHeldOff).
//
// OpenSSL 3 registers no fork handlers: a lock of its own (its method store's, its random
// generator's, its objects' data) that one thread held as another forked stays held in the child
// for good, and the child's first TLS use (a context, a handshake) waits for ever. OpenSSL works on
// a connection as it is made and ended, as each operation begins, and again each time the bytes
// that the operation waited for have come or gone; each of these holds forks off, and nothing
// else does: the caller's completion handlers run with forks let through, and a connection waiting
// for its peer holds no fork off.
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/associator.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/detail/handler_cont_helpers.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>

#include "base/forks_held_off.hpp"

namespace zv_core::client::http {

namespace detail {

/// A completion handler that runs inside `Scope`: base::ForksHeldOff or base::ForksLetThrough.
/// Whatever Asio associates with the handler (executor, allocator, cancellation) it keeps.
template <class Handler, class Scope>
class InScope {
public:
    template <class Inner>
    explicit InScope(Inner&& inner) : inner_(std::forward<Inner>(inner)) {}

    template <class... Args>
    void operator()(Args&&... args) {
        Scope scope;
        std::move(inner_)(std::forward<Args>(args)...);
    }

    Handler& inner() noexcept { return inner_; }
    const Handler& inner() const noexcept { return inner_; }

private:
    Handler inner_;
};

template <class Scope, class Handler>
InScope<std::decay_t<Handler>, Scope> in_scope(Handler&& handler) {
    return InScope<std::decay_t<Handler>, Scope>(std::forward<Handler>(handler));
}

// Keeps the handler's continuation hint (a strand runs a continuation without a new turn).
template <class Handler, class Scope>
bool asio_handler_is_continuation(InScope<Handler, Scope>* handler) {
    return boost_asio_handler_cont_helpers::is_continuation(handler->inner());
}

}  // namespace detail

/// The TCP stream under a TlsStream's TLS: the completion of each read and write, in which OpenSSL
/// works on the bytes it brought, holds forks off.
class TlsTransport {
public:
    using next_layer_type = boost::beast::tcp_stream;
    using lowest_layer_type = next_layer_type::socket_type;
    using executor_type = next_layer_type::executor_type;

    template <class Executor>
    explicit TlsTransport(const Executor& executor) : tcp_(executor) {}

    executor_type get_executor() noexcept { return tcp_.get_executor(); }
    next_layer_type& next_layer() noexcept { return tcp_; }
    const next_layer_type& next_layer() const noexcept { return tcp_; }
    lowest_layer_type& lowest_layer() noexcept { return tcp_.socket(); }
    const lowest_layer_type& lowest_layer() const noexcept { return tcp_.socket(); }

    // Called by the TLS layer with its own handlers only.
    template <class Buffers, class Handler>
    void async_read_some(const Buffers& buffers, Handler&& handler) {
        tcp_.async_read_some(buffers, detail::in_scope<base::ForksHeldOff>(std::forward<Handler>(handler)));
    }
    template <class Buffers, class Handler>
    void async_write_some(const Buffers& buffers, Handler&& handler) {
        tcp_.async_write_some(buffers, detail::in_scope<base::ForksHeldOff>(std::forward<Handler>(handler)));
    }

    template <class Handler>
    friend void async_teardown(boost::beast::role_type role, TlsTransport& transport, Handler&& handler) {
        using boost::beast::websocket::async_teardown;
        async_teardown(role, transport.tcp_, std::forward<Handler>(handler));
    }

private:
    next_layer_type tcp_;
};

/// A TLS client stream over TCP (Beast's ssl_stream, whose interface it offers as far as the
/// clients use it) whose OpenSSL work holds forks off: see the top of this file.
class TlsStream {
public:
    using Tls = boost::beast::ssl_stream<TlsTransport>;
    using next_layer_type = TlsTransport;
    using executor_type = Tls::executor_type;
    using handshake_type = boost::asio::ssl::stream_base::handshake_type;

    template <class Executor>
    TlsStream(const Executor& executor, boost::asio::ssl::context& context) {
        base::ForksHeldOff held_off;  // the connection's SSL object and its buffers
        tls_.emplace(executor, context);
    }
    ~TlsStream() {
        base::ForksHeldOff held_off;
        tls_.reset();
    }
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    executor_type get_executor() noexcept { return tls_->get_executor(); }
    TlsTransport& next_layer() noexcept { return tls_->next_layer(); }
    const TlsTransport& next_layer() const noexcept { return tls_->next_layer(); }
    SSL* native_handle() noexcept { return tls_->native_handle(); }

    template <class Token>
    auto async_handshake(handshake_type type, Token&& token) {
        return held_off<void(boost::system::error_code)>(
            std::forward<Token>(token), [this, type](auto handler) { tls_->async_handshake(type, std::move(handler)); });
    }
    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return held_off<void(boost::system::error_code, std::size_t)>(
            std::forward<Token>(token), [this, buffers](auto handler) { tls_->async_read_some(buffers, std::move(handler)); });
    }
    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return held_off<void(boost::system::error_code, std::size_t)>(
            std::forward<Token>(token), [this, buffers](auto handler) { tls_->async_write_some(buffers, std::move(handler)); });
    }
    template <class Token>
    auto async_shutdown(Token&& token) {
        return held_off<void(boost::system::error_code)>(std::forward<Token>(token),
                                                         [this](auto handler) { tls_->async_shutdown(std::move(handler)); });
    }

    // A websocket's end: TLS's close_notify, then the TCP connection's.
    template <class Handler>
    friend void async_teardown(boost::beast::role_type role, TlsStream& stream, Handler&& handler) {
        base::ForksHeldOff held_off;
        using boost::beast::websocket::async_teardown;
        async_teardown(role, *stream.tls_, detail::in_scope<base::ForksLetThrough>(std::forward<Handler>(handler)));
    }

private:
    // Starts an operation of the TLS stream with forks held off, its handler to run with them let
    // through. The operation's OpenSSL work goes on in the transport's completions.
    template <class Signature, class Token, class Start>
    static auto held_off(Token&& token, Start start) {
        return boost::asio::async_initiate<Token, Signature>(
            [start = std::move(start)](auto&& handler) mutable {
                base::ForksHeldOff held_off;
                start(detail::in_scope<base::ForksLetThrough>(std::forward<decltype(handler)>(handler)));
            },
            token);
    }

    std::optional<Tls> tls_;
};

}  // namespace zv_core::client::http

namespace boost::asio {

template <template <class, class> class Associator, class Handler, class Scope, class DefaultCandidate>
struct associator<Associator, zv_core::client::http::detail::InScope<Handler, Scope>, DefaultCandidate> {
    using type = typename Associator<Handler, DefaultCandidate>::type;

    static type get(const zv_core::client::http::detail::InScope<Handler, Scope>& handler) noexcept {
        return Associator<Handler, DefaultCandidate>::get(handler.inner());
    }
    static auto get(const zv_core::client::http::detail::InScope<Handler, Scope>& handler,
                    const DefaultCandidate& candidate) noexcept
        -> decltype(Associator<Handler, DefaultCandidate>::get(handler.inner(), candidate)) {
        return Associator<Handler, DefaultCandidate>::get(handler.inner(), candidate);
    }
};

}  // namespace boost::asio
