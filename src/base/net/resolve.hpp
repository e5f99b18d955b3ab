#pragma once
// Name lookup bounded by a deadline, for every client that opens connections.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace base::net {

/// The lookup's error and addresses; absent when the deadline came first.
using Resolved = std::optional<std::pair<boost::system::error_code, boost::asio::ip::tcp::resolver::results_type>>;

/// Resolves `host`:`port` on `executor`, waiting at most until `deadline`. A resolver cannot be
/// interrupted: a late answer lands in state nobody reads any more.
boost::asio::awaitable<Resolved> resolve_before(boost::asio::any_io_executor executor, const std::string& host,
                                                std::uint16_t port, std::chrono::steady_clock::time_point deadline);

}  // namespace base::net
