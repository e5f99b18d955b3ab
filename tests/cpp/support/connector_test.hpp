#pragma once
// What the connector tests of this folder and its neighbours share: running a coroutine to a
// value, and an environment variable set for one scope.
#include <cstdlib>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace connector_test {

template <class T>
boost::asio::awaitable<std::optional<T>> wrap(boost::asio::awaitable<T> task) {
    co_return co_await std::move(task);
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
