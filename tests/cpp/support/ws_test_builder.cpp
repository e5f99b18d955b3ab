#include "support/ws_test_builder.hpp"

namespace korvane_test {

boost::asio::awaitable<std::string> TestMessageBuilder::endpoint() const {
    ++endpoint_requests_;
    std::lock_guard lock(mutex_);
    co_return url_;
}

}  // namespace korvane_test
