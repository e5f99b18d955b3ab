// Gates that open however their test goes (async_test.hpp).
#include <gtest/gtest.h>

#include <set>

#include "support/async_test.hpp"
#include "support/mock_https_server.hpp"

namespace korvane_test {

namespace {

/// The gates alive, and whether the test running has failed.
struct Gates {
    std::mutex mutex;
    std::set<Gate*> alive;
    bool failed = false;
};

Gates& gates() {
    static Gates* const all = new Gates;  // never destroyed: a gate may outlive the statics
    return *all;
}

/// Opens every gate once its test has failed: what waits at one is let go at once, not once its
/// bound has passed, so that the failure is reported when it happens.
class OpensGatesOnFailure : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        std::lock_guard lock(gates().mutex);
        gates().failed = false;
    }
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (!result.failed()) return;
        std::lock_guard lock(gates().mutex);
        gates().failed = true;
        for (Gate* gate : gates().alive) gate->open();
    }
};

[[maybe_unused]] const bool listening = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new OpensGatesOnFailure);
    return true;
}();

}  // namespace

Gate::Gate() {
    std::lock_guard lock(gates().mutex);
    gates().alive.insert(this);
    open_ = gates().failed;
}

Gate::~Gate() {
    {
        std::lock_guard lock(gates().mutex);
        gates().alive.erase(this);
    }
    std::unique_lock lock(mutex_);
    open_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return waiting_ == 0; });
}

void Gate::open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
}

bool Gate::wait(std::chrono::nanoseconds limit) {
    // Counted as waiting for as long as the server may still let it go through this gate.
    {
        std::lock_guard lock(mutex_);
        ++waiting_;
    }
    bool opened = false;
    {
        MockHttpsServer::HeldAside aside([this] { open(); });
        std::unique_lock lock(mutex_);
        opened = changed_.wait_for(lock, limit, [&] { return open_; });
    }
    std::lock_guard lock(mutex_);
    if (--waiting_ == 0) changed_.notify_all();
    return opened;
}

}  // namespace korvane_test
