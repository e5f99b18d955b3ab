// A fork waits for every step that holds forks off to end, and for nothing else: code let through
// inside a step holds no fork off. A forked child, and its parent after the fork, begin steps of
// their own at once. Each child is bounded by an alarm, so a step that waits for good fails the test.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "base/forks_held_off.hpp"
#include "support/forked_child.hpp"

namespace {

using korvane::testing::exit_of_a_child;

// Set as a fork begins, before the fork waits for steps: the fork handlers registered last run
// first, and this one is registered by the test, after the library's at its load.
std::atomic<bool> fork_begun{false};
bool watch_forks_begin() {
    static const bool watched = ::pthread_atfork([] { fork_begun.store(true); }, nullptr, nullptr) == 0;
    return watched;
}

// In a child: 0 when it begins and ends steps of its own, as a fork left them free.
int child_begins_steps() {
    {
        base::ForksHeldOff held_off;
        base::ForksHeldOff nested;
    }
    base::ForksHeldOff again;
    return 0;
}

// Another thread of the parent is inside a step as the fork begins, and ends it only once the fork
// has begun: the child, forked once the step has ended, sees its end.
TEST(ForksHeldOff, AForkWaitsForTheStepsOfOtherThreads) {
    ASSERT_TRUE(watch_forks_begin());
    struct Case {
        const char* name;
        bool after_a_nested_step;  // a step begun and ended inside the one the fork waits for
    };
    for (const Case c : {Case{"a step", false}, Case{"a step inside which a nested one has ended", true}}) {
        SCOPED_TRACE(c.name);
        fork_begun.store(false);
        std::atomic<bool> inside{false}, step_ended{false}, child_ended{false};
        std::thread stepper([&] {
            {
                base::ForksHeldOff held_off;
                if (c.after_a_nested_step) base::ForksHeldOff nested;
                inside.store(true);
                while (!fork_begun.load()) std::this_thread::yield();
                step_ended.store(true);  // the step's last act
            }
            // The thread lives on until the child has ended: ThreadSanitizer tells a child forked
            // after a thread finished, and before it was joined, that the thread leaked.
            while (!child_ended.load()) std::this_thread::yield();
        });
        while (!inside.load()) std::this_thread::yield();
        const int code = exit_of_a_child([&] {
            if (!step_ended.load()) return 1;
            return child_begins_steps();
        });
        child_ended.store(true);
        stepper.join();
        EXPECT_EQ(code, 0) << "1: forked inside the other thread's step; 128 + 14: the child's steps waited for good";
        EXPECT_EQ(child_begins_steps(), 0);  // the parent's, after the fork
    }
}

// A thread inside a step whose own code is let through waits there for the forked child to end: the
// fork waits for no let-through code (it would wait for good), and the thread's step goes on after.
// The parent is bounded by an alarm, so a fork that waits for good fails the test.
TEST(ForksHeldOff, AForkWaitsForNoCodeLetThroughInsideAStep) {
    std::atomic<bool> letting_through{false}, child_ended{false}, step_again{false};
    std::thread stepper([&] {
        base::ForksHeldOff held_off;
        {
            base::ForksLetThrough let_through;
            letting_through.store(true);
            while (!child_ended.load()) std::this_thread::yield();
        }
        step_again.store(true);
    });
    while (!letting_through.load()) std::this_thread::yield();
    ::alarm(60);
    const int code = exit_of_a_child(child_begins_steps);
    ::alarm(0);
    child_ended.store(true);
    stepper.join();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(step_again.load());
}

}  // namespace
