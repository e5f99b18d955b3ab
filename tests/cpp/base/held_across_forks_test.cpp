// A child forked while other threads of its parent hold a lock it needs, or are halfway through a
// log level check, finds the lock free and the check over: its first record, install or lock does
// not wait for a thread it does not have. Each child is bounded by an alarm, so a hang fails the
// test (the child dies of SIGALRM) rather than holding it up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/held_across_forks.hpp"
#include "base/log.hpp"
#include "support/forked_child.hpp"

namespace {

using namespace std::chrono_literals;

using korvane::testing::exit_of_a_child;

// Locks held by another thread as the fork comes, for a while (the fork waits it out) or in a
// loop of short holds (the fork lands anywhere in it): every child finds each lock free.
TEST(HeldAcrossForks, AChildFindsEachLockFreeWhateverAnotherThreadOfItsParentWasDoing) {
    static std::mutex plain;
    static const bool added = [] {
        base::hold_across_forks(plain);
        return true;
    }();
    (void)added;
    // Added after `plain`, which is taken first; as long as the process.
    static auto& shared = *new base::ReadWriteLockHeldAcrossForks;
    const auto child_takes_both = [] {
        if (!plain.try_lock()) return 1;
        if (!shared.try_lock()) return 2;
        shared.unlock();
        if (!shared.try_lock_shared()) return 3;
        return 0;
    };

    struct Hold {
        const char* name;
        std::chrono::microseconds each;  // how long each hold lasts
        bool exclusive;                  // of the read-write lock, whether held to write
    };
    for (const Hold hold : {Hold{"a 50 ms hold of the lock", 50'000us, true},
                            Hold{"a 50 ms hold of the read-write lock to write", 50'000us, true},
                            Hold{"a 50 ms hold of the read-write lock to read", 50'000us, false},
                            Hold{"holds of 0 us back to back", 0us, true}, Hold{"holds of 20 us", 20us, false}}) {
        SCOPED_TRACE(hold.name);
        std::atomic<bool> holding{false}, done{false};
        std::thread holder([&] {
            while (!done.load()) {
                {
                    std::lock_guard lock(plain);
                    if (hold.exclusive) shared.lock();
                    else shared.lock_shared();
                    holding.store(true);
                    if (hold.each > 0us) std::this_thread::sleep_for(hold.each);
                    if (hold.exclusive) shared.unlock();
                    else shared.unlock_shared();
                }
                // Between long holds a moment free, as a thread's work between its locks: a plain
                // lock is no queue, and a thread taking it again at once could keep it for good.
                if (hold.each >= 1ms) std::this_thread::sleep_for(1ms);
                else std::this_thread::yield();
            }
        });
        while (!holding.load()) std::this_thread::yield();
        const int forks = hold.each >= 1ms ? 3 : 200;
        int found_held = 0;
        for (int i = 0; i < forks; ++i) found_held += exit_of_a_child(child_takes_both) != 0;
        done.store(true);
        holder.join();
        EXPECT_EQ(found_held, 0) << "of " << forks << " children";
    }
}

// Reads of a read-write lock that overlap back to back on several threads, never leaving it free
// for a moment: the fork waits for no end of them (a lock that favours readers would never let
// a writer in), and every child finds the lock free. The parent is bounded by an alarm, so a
// fork that waits for ever fails the test rather than holding it up.
TEST(HeldAcrossForks, AForkWaitsForNoReadsOfAReadWriteLockHoweverTheyOverlap) {
    static auto& shared = *new base::ReadWriteLockHeldAcrossForks;
    for (const auto each : {0us, 20us, 200us}) {
        SCOPED_TRACE("reads of " + std::to_string(each.count()) + " us");
        std::atomic<bool> done{false};
        std::atomic<int> reading{0};
        std::vector<std::thread> readers;
        for (int i = 0; i < 3; ++i)
            readers.emplace_back([&] {
                while (!done.load()) {
                    std::shared_lock read(shared);
                    reading.fetch_add(1);
                    if (each > 0us) std::this_thread::sleep_for(each);
                    reading.fetch_sub(1);
                }
            });
        while (reading.load() == 0) std::this_thread::yield();
        ::alarm(60);
        int found_held = 0;
        for (int i = 0; i < 50; ++i)
            found_held += exit_of_a_child([] {
                if (!shared.try_lock()) return 1;
                shared.unlock();
                return 0;
            }) != 0;
        ::alarm(0);
        done.store(true);
        for (auto& reader : readers) reader.join();
        EXPECT_EQ(found_held, 0) << "of 50 children";
    }
}

// A sink whose level check is held until told: a thread of the parent is inside the check as the
// child is forked.
class HeldCheckSink final : public base::log::Sink {
public:
    bool enabled(base::log::Level, std::string_view) const override {
        if (hold_.load()) {
            entered_.store(true);
            while (hold_.load()) std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    void write(const base::log::Record&) override {}
    base::log::Level max_level() const override { return base::log::Level::Trace; }

    void hold() { hold_.store(true); }
    void release() { hold_.store(false); }
    bool entered() const { return entered_.load(); }

private:
    mutable std::atomic<bool> hold_{false}, entered_{false};
};

// The child installs a sink of its own (as the Python module does when a child imports it
// anew, or a test's does): no check of its parent's threads is in progress there.
TEST(HeldAcrossForks, AChildInstallsASinkWhileAThreadOfItsParentIsInsideALevelCheck) {
    auto sink = std::make_shared<HeldCheckSink>();
    auto before = base::log::set_sink(sink);
    sink->hold();
    std::thread checker([] { (void)base::log::enabled(base::log::Level::Info, "korvane::forked"); });
    while (!sink->entered()) std::this_thread::sleep_for(1ms);
    const int code = exit_of_a_child([] {
        (void)base::log::set_sink(std::make_shared<base::log::CaptureSink>());
        base::log::write(base::log::Level::Info, "korvane::forked", __FILE__, __LINE__, "in the child");
        return 0;
    });
    sink->release();
    checker.join();
    base::log::set_sink(before);
    EXPECT_EQ(code, 0) << "128 + 14: the child's install waited for its parent's check until the alarm";
}

}  // namespace
