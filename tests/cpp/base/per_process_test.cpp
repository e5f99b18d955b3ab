// One value per process: made once however many threads race to it first, and made anew in a
// forked child whatever the parent's threads were doing with it as the fork came (none made yet,
// one being made, one made), without waiting for any of them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "async_helpers.hpp"
#include "base/per_process.hpp"
#include "support/forked_child.hpp"

namespace {

using korvane::testing::children_fine_while_busy;
using korvane::testing::exit_of_a_child;

std::atomic<int> made_count{0};
std::atomic<bool> hold_makings{false};  // while set, a making waits in its constructor
std::atomic<int> makings_held{0};

struct Made {
    Made() : pid(::getpid()) {
        made_count.fetch_add(1);
        if (::getpid() == parent_pid) {
            makings_held.fetch_add(1);
            while (hold_makings.load()) std::this_thread::yield();
            makings_held.fetch_sub(1);
        }
    }
    const pid_t pid;
    static inline pid_t parent_pid = ::getpid();
};

// A new value that stays reachable for good: a value is never destroyed, and one left unreachable
// would read as a leak.
template <class T>
base::PerProcess<T>& new_kept() {
    static auto& kept = *new std::vector<std::unique_ptr<base::PerProcess<T>>>;
    return *kept.emplace_back(std::make_unique<base::PerProcess<T>>());
}

// In a child: 0 when what it gets is its own, made once for it, and the same on a second call.
int child_gets_its_own(base::PerProcess<Made>& value) {
    const int before = made_count.load();
    Made& got = value.get();
    if (got.pid != ::getpid()) return 1;
    if (&value.get() != &got || value.if_made() != &got) return 2;
    return made_count.load() == before + 1 ? 0 : 3;
}

TEST(PerProcess, ThreadsRacingToTheFirstUseGetTheOneValueMadeOnce) {
    for (int round = 0; round < 50; ++round) {
        auto* value = &new_kept<Made>();
        EXPECT_EQ(value->if_made(), nullptr);
        const int before = made_count.load();
        std::atomic<bool> go{false};
        std::vector<Made*> got(8);
        std::vector<std::thread> threads;
        for (auto& slot : got) {
            threads.emplace_back([&, slot = &slot] {
                while (!go.load()) std::this_thread::yield();
                *slot = &value->get();
            });
        }
        go.store(true);
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(made_count.load(), before + 1);
        for (Made* each : got) EXPECT_EQ(each, got.front());
        EXPECT_EQ(value->if_made(), got.front());
    }
}

// Made by a constructor that fails its first `failing` times, each failure once every user has
// come to the making (the others wait for it then).
struct FailsAtFirst {
    static constexpr int kUsers = 8;
    FailsAtFirst() {
        if (failures.load() < failing) {
            while (users.load() < kUsers) std::this_thread::yield();
            failures.fetch_add(1);
            throw std::runtime_error("not yet");
        }
        made_count.fetch_add(1);
    }
    static inline std::atomic<int> failing{0}, failures{0}, users{0};
};

// A making that fails is told to its user, and a user waiting for it makes it in turn: threads
// racing to the first use, while the first makings fail, each get the one value made, or the
// failure of a making of their own; none waits for good.
TEST(PerProcess, AMakingThatFailsIsToldAndTheNextUserMakesIt) {
    async_test::Watchdog watchdog(std::chrono::seconds(60), "a wait for a making that failed");
    for (const int failing : {1, 3, 7}) {
        SCOPED_TRACE(failing);
        auto& value = new_kept<FailsAtFirst>();
        FailsAtFirst::failing = failing;
        FailsAtFirst::failures = 0;
        FailsAtFirst::users = 0;
        const int before = made_count.load();
        std::atomic<int> told{0};
        std::vector<FailsAtFirst*> got(FailsAtFirst::kUsers, nullptr);
        std::vector<std::thread> threads;
        for (auto& slot : got) {
            threads.emplace_back([&, slot = &slot] {
                FailsAtFirst::users.fetch_add(1);
                try {
                    *slot = &value.get();
                } catch (const std::runtime_error&) {
                    told.fetch_add(1);
                }
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(told.load(), failing);
        EXPECT_EQ(made_count.load(), before + 1);
        ASSERT_NE(value.if_made(), nullptr);
        for (FailsAtFirst* each : got) EXPECT_TRUE(each == nullptr || each == value.if_made());
        EXPECT_EQ(std::count(got.begin(), got.end(), nullptr), failing);
    }
}

TEST(PerProcess, AForkedChildMakesItsOwnWhateverItsParentWasDoingWithIt) {
    if (!korvane::testing::kForksBesideBusyThreadsRun) GTEST_SKIP() << korvane::testing::kForksBesideBusyThreadsSkipped;
    {
        SCOPED_TRACE("none made yet");
        auto& value = new_kept<Made>();
        EXPECT_EQ(exit_of_a_child([&] { return child_gets_its_own(value); }), 0);
        EXPECT_EQ(value.if_made(), nullptr);
    }
    {
        SCOPED_TRACE("one being made by another thread of the parent, held in the making");
        auto& value = new_kept<Made>();
        hold_makings.store(true);
        std::thread maker([&] { (void)value.get(); });
        while (makings_held.load() == 0) std::this_thread::yield();
        EXPECT_EQ(exit_of_a_child([&] { return child_gets_its_own(value); }), 0);
        hold_makings.store(false);
        maker.join();
        ASSERT_NE(value.if_made(), nullptr);
        EXPECT_EQ(value.if_made()->pid, ::getpid());
    }
    {
        SCOPED_TRACE("one made");
        auto& value = new_kept<Made>();
        Made& parents = value.get();
        EXPECT_EQ(exit_of_a_child([&] { return child_gets_its_own(value); }), 0);
        EXPECT_EQ(&value.get(), &parents);
    }
    {
        SCOPED_TRACE("a grandchild, of a child that made its own");
        auto& value = new_kept<Made>();
        (void)value.get();
        EXPECT_EQ(exit_of_a_child([&] {
                      if (child_gets_its_own(value) != 0) return 10;
                      return exit_of_a_child([&] { return child_gets_its_own(value); });
                  }),
                  0);
    }
}

// Forks landing anywhere in the makings of another thread of the parent, which makes value after
// value: each child makes its own of the one current as it forked.
TEST(PerProcess, ChildrenForkedAnywhereInAMakingMakeTheirOwn) {
    if (!korvane::testing::kForksBesideBusyThreadsRun) GTEST_SKIP() << korvane::testing::kForksBesideBusyThreadsSkipped;
    std::atomic<base::PerProcess<Made>*> current{new base::PerProcess<Made>};
    const int forks = 200;
    const int fine = children_fine_while_busy(
        forks,
        [&] {
            auto* next = new base::PerProcess<Made>;  // kept: a child may still read the one before
            current.store(next);
            (void)next->get();
            std::this_thread::sleep_for(std::chrono::microseconds(20));  // a bounded count of them
        },
        [&] { return child_gets_its_own(*current.load()); });
    EXPECT_EQ(fine, forks);
}

}  // namespace
