#pragma once
// A child forked from a test, bounded by an alarm: a child that hangs dies of SIGALRM, so the test
// fails rather than waits.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <utility>
#include <vector>

namespace korvane::testing {

/// Whether a child forked while another thread of its parent allocates can run. Not under
/// AddressSanitizer (GCC 12's, clang 14's): a fork does not hold that sanitizer's allocator, so a
/// child can wait for good for a lock its parent's thread held as it forked. glibc's allocator a
/// fork holds; the plain and ThreadSanitizer builds run these forks.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kForksBesideBusyThreadsRun = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kForksBesideBusyThreadsRun = false;
#else
inline constexpr bool kForksBesideBusyThreadsRun = true;
#endif
#else
inline constexpr bool kForksBesideBusyThreadsRun = true;
#endif
inline constexpr const char* kForksBesideBusyThreadsSkipped =
    "a child forked beside a busy thread can wait for good on AddressSanitizer's allocator";

/// Whether a child forked from a parent with threads may start threads of its own: not under
/// ThreadSanitizer, which ends such a child ("starting new threads after multi-threaded fork is not
/// supported"). Nor, then, beside busy threads under AddressSanitizer (see above).
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kForkedChildrenStartThreads = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kForkedChildrenStartThreads = false;
#else
inline constexpr bool kForkedChildrenStartThreads = kForksBesideBusyThreadsRun;
#endif
#else
inline constexpr bool kForkedChildrenStartThreads = kForksBesideBusyThreadsRun;
#endif
inline constexpr const char* kForkedChildrenStartThreadsSkipped =
    "a sanitizer of this build cannot run a forked child that starts threads beside its parent's";

/// Forks; the child runs `in_child` under a 10 s alarm and leaves with its code. The child's id,
/// or -1 where no child could be forked.
template <class InChild>
pid_t bounded_child(InChild in_child) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(10);
        ::_exit(in_child());
    }
    return child;
}

/// Once the child `child` (of bounded_child) has ended, its exit status as the parent sees it (128
/// + the signal for one that died of it): 0 for a child that did what it should; -1 for none forked.
inline int exit_of(pid_t child) {
    if (child < 0) return -1;
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/// Forks; the child runs `in_child` under a 10 s alarm and leaves with its code. The child's exit
/// status as exit_of gives it.
template <class InChild>
int exit_of_a_child(InChild in_child) {
    return exit_of(bounded_child(in_child));
}

/// Forks `count` children at once, child `i` running `in_child(i)` as exit_of_a_child does (each
/// under its own alarm), so that they run side by side. Their exit statuses in that order, once
/// all have ended.
template <class InChild>
std::vector<int> exits_of_children_at_once(std::size_t count, InChild in_child) {
    std::vector<pid_t> children;
    for (std::size_t i = 0; i < count; ++i) children.push_back(bounded_child([&] { return in_child(i); }));
    std::vector<int> exits;
    for (const pid_t child : children) exits.push_back(exit_of(child));
    return exits;
}

/// How children forked beside a busy thread ended: how many did what they should before the first
/// that did not, and that one's exit status as exit_of_a_child gives it (0 when all did).
struct ChildrenWhileBusy {
    int fine = 0;
    int first_failure = 0;
};

/// Forks up to `forks` children, one after the other, while another thread runs `busy` in a loop
/// (so that the forks land anywhere in it); each child runs `in_child` as exit_of_a_child does.
/// The forks end at the first child that does not do what it should, which may have waited for
/// its alarm.
template <class Busy, class InChild>
ChildrenWhileBusy children_while_busy(int forks, Busy busy, InChild in_child) {
    std::atomic<bool> done{false}, started{false};
    std::thread beside([&] {
        while (!done.load()) {
            busy();
            started.store(true);
        }
    });
    while (!started.load()) std::this_thread::yield();
    ChildrenWhileBusy ended;
    while (ended.fine < forks && (ended.first_failure = exit_of_a_child(in_child)) == 0) ++ended.fine;
    done.store(true);
    beside.join();
    return ended;
}

/// How many of children_while_busy's children did what they should before the first that did
/// not (`forks` when all did).
template <class Busy, class InChild>
int children_fine_while_busy(int forks, Busy busy, InChild in_child) {
    return children_while_busy(forks, std::move(busy), std::move(in_child)).fine;
}

}  // namespace korvane::testing
