#pragma once
// What the connector tests of this folder and its neighbours share: running a coroutine to a
// value, an environment variable set for one scope, and the REST settings of the clients they build.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "support/async_test.hpp"
#include "zv_core/client/rest/exchange_client.hpp"

namespace connector_test {

template <class T>
boost::asio::awaitable<std::optional<T>> wrap(boost::asio::awaitable<T> task) {
    co_return co_await std::move(task);
}

/// The settings of a test's client: a request, a connection and a look-up end only when they
/// hang, never because a loaded machine ran the test slowly, and before a run's watchdog would
/// (korvane_test::run_limit). A test of a time-out sets its own.
inline zv_core::client::rest::RestClientOptions patient_rest_options() {
    zv_core::client::rest::RestClientOptions options;
    options.request_timeout = korvane_test::patience;
    options.look_up_timeout = korvane_test::patience;
    options.http.connect_timeout = korvane_test::patience;
    return options;
}

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() { previous_ ? ::setenv(name_, previous_->c_str(), 1) : ::unsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> previous_;
};

}  // namespace connector_test
