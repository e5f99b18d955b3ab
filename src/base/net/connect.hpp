#pragma once
// Connecting to a host that has addresses of both families (IPv6 and IPv4): a first family
// whose route black-holes must not take the whole time a request has.
#include <chrono>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace base::net {

/// How long the first family has before the other family is tried as well.
inline constexpr std::chrono::milliseconds other_family_delay{300};

/// Connects `socket` (not open) to one of `endpoints`, in their order, before `deadline`
/// (boost::beast::error::timeout then). When the endpoints hold both families, the other
/// family's addresses are tried as well once the first family's have not connected within
/// `delay`, or at once when they failed; the first connection made wins and the other attempt
/// is dropped. Gives the first failure when none connects. Run on the socket's strand.
boost::asio::awaitable<boost::system::error_code> connect_either_family(
    boost::asio::ip::tcp::socket& socket, std::vector<boost::asio::ip::tcp::endpoint> endpoints,
    std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds delay = other_family_delay);

}  // namespace base::net
