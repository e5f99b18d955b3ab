#pragma once
// What the connector tests of this folder and its neighbours share: running a coroutine to a
// value, an environment variable set for one scope, and the REST settings of the clients they build.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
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

/// A pace's clock that never waits: its time stands still but for waits, each moving it on to its
/// deadline at once. Requests paced by it are counted against the exchange's window by this
/// clock's time, exactly, never timed.
class LeapingClock : public zv_core::client::rest::PaceClock {
public:
    TimePoint now() const override { return TimePoint(std::chrono::steady_clock::duration(at_.load())); }
    boost::asio::awaitable<void> wait_until(TimePoint deadline) const override {
        leap_to(deadline);
        co_return;
    }
    /// Moves this clock's time on to `deadline`, when it is later.
    void leap_to(TimePoint deadline) const {
        const auto to = deadline.time_since_epoch().count();
        auto held = at_.load();
        while (to > held && !at_.compare_exchange_weak(held, to)) {
        }
    }

private:
    mutable std::atomic<std::chrono::steady_clock::duration::rep> at_{
        std::chrono::steady_clock::now().time_since_epoch().count()};
};

/// The leaping clock the clients of patient_rest_options pace their requests by: tests list and
/// look up as often as they need, never waiting on an exchange's rate.
inline const std::shared_ptr<LeapingClock>& leaping_clock() {
    static const auto clock = std::make_shared<LeapingClock>();
    return clock;
}

/// The settings of a test's client: a request, a connection and a look-up end only when they
/// hang, never because a loaded machine ran the test slowly, and before a run's watchdog would
/// (korvane_test::run_limit); requests an exchange limits are paced by the leaping clock. A test
/// of a time-out sets its own.
inline zv_core::client::rest::RestClientOptions patient_rest_options() {
    zv_core::client::rest::RestClientOptions options;
    options.pace_clock = leaping_clock();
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
