#include "base/net/connect.hpp"

#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace base::net {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// A connected socket (optional only so that asio's operators can hold it).
using Connected = std::optional<tcp::socket>;

// The endpoints tried one after another; the connected socket, or the failure thrown.
asio::awaitable<Connected> connect_in_turn(asio::any_io_executor executor, std::vector<tcp::endpoint> endpoints,
                                             Clock::time_point deadline) {
    boost::beast::tcp_stream stream(executor);
    stream.expires_at(deadline);
    auto [ec, endpoint] = co_await stream.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
    if (ec) throw boost::system::system_error(ec);
    co_return Connected(stream.release_socket());
}

// The first family; its failure starts the other family at once.
asio::awaitable<Connected> first_family(asio::steady_timer& other_start, asio::any_io_executor executor,
                                          std::vector<tcp::endpoint> endpoints, Clock::time_point deadline) {
    error_code failure;
    try {
        Connected connected = co_await connect_in_turn(executor, std::move(endpoints), deadline);
        co_return connected;
    } catch (const boost::system::system_error& e) {
        failure = e.code();
    }
    other_start.cancel();
    throw boost::system::system_error(failure);
}

// The other family, once its start comes (the delay, or the first family's failure).
asio::awaitable<Connected> other_family(asio::steady_timer& other_start, asio::any_io_executor executor,
                                          std::vector<tcp::endpoint> endpoints, Clock::time_point deadline) {
    // Cancelled or expired, the wait ends the same way: the cancellation state says which.
    (void)co_await other_start.async_wait(asio::as_tuple(asio::use_awaitable));
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)  // the first family connected
        throw boost::system::system_error(asio::error::operation_aborted);
    Connected connected = co_await connect_in_turn(executor, std::move(endpoints), deadline);
    co_return connected;
}

}  // namespace

asio::awaitable<error_code> connect_either_family(tcp::socket& socket, std::vector<tcp::endpoint> endpoints,
                                                  Clock::time_point deadline, std::chrono::milliseconds delay) {
    using namespace asio::experimental::awaitable_operators;
    if (endpoints.empty()) co_return asio::error::host_not_found;
    const auto executor = socket.get_executor();
    std::vector<tcp::endpoint> first, other;
    for (const tcp::endpoint& endpoint : endpoints)
        (endpoint.protocol() == endpoints.front().protocol() ? first : other).push_back(endpoint);

    try {
        if (other.empty()) {
            Connected connected = co_await connect_in_turn(executor, std::move(first), deadline);
            socket = std::move(*connected);
            co_return error_code{};
        }
        asio::steady_timer other_start(executor);
        other_start.expires_after(delay);
        auto won = co_await (first_family(other_start, executor, std::move(first), deadline) ||
                             other_family(other_start, executor, std::move(other), deadline));
        Connected& connected = won.index() == 0 ? std::get<0>(won) : std::get<1>(won);
        socket = std::move(*connected);
        co_return error_code{};
    } catch (const asio::multiple_exceptions& both) {
        try {
            std::rethrow_exception(both.first_exception());
        } catch (const boost::system::system_error& e) {
            co_return e.code();
        }
    } catch (const boost::system::system_error& e) {
        co_return e.code();
    }
}

}  // namespace base::net
