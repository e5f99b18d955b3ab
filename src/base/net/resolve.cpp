#include "base/net/resolve.hpp"

#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

// g++ 12 misreads Asio's coroutine frame allocator as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace base::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

asio::awaitable<Resolved> resolve_before(asio::any_io_executor executor, const std::string& host, std::uint16_t port,
                                         std::chrono::steady_clock::time_point deadline) {
    struct State {
        State(const asio::any_io_executor& e, std::chrono::steady_clock::time_point d) : wake(e, d), resolver(e) {}
        asio::steady_timer wake;
        tcp::resolver resolver;
        Resolved result;
    };
    auto state = std::make_shared<State>(executor, deadline);
    state->resolver.async_resolve(host, std::to_string(port),
                                  [state](boost::system::error_code ec, tcp::resolver::results_type r) {
                                      state->result.emplace(ec, std::move(r));
                                      state->wake.cancel();
                                  });
    co_await state->wake.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!state->result) state->resolver.cancel();
    co_return std::move(state->result);
}

}  // namespace base::net
