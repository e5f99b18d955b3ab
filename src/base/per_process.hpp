#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace base {

namespace detail {
/// How many forks lie between this process and the one first started: 0 there, and in each
/// forked child its parent's count plus one (set as the child starts, before anything else runs).
extern std::atomic<std::uint64_t> forks_behind;
}  // namespace detail

/// How many forks lie between the calling process and the one first started: a value that
/// changes under a running piece of code tells it that it now runs in a child forked inside it.
inline std::uint64_t forks_behind() { return detail::forks_behind.load(std::memory_order_relaxed); }

/// One `T` of this process's, made by its first user and never destroyed (threads may use it to
/// the process's very end). A forked child has only the thread that forked: its parent's `T`, with
/// the threads, connections and locks it holds (any of which a thread the child lacks may have
/// held as the fork came), is the parent's copy, left untouched; the child makes its own on first
/// use. Nothing is held across a fork, so a fork never waits for a making, and one under way in
/// the parent as it forks stays the parent's.
///
/// For a namespace-scope object (constant-initialised). Users racing to the first use wait for
/// the one making it: `T`'s constructor must not wait for anything its users may hold.
template <class T>
class PerProcess {
public:
    constexpr PerProcess() = default;
    PerProcess(const PerProcess&) = delete;
    PerProcess& operator=(const PerProcess&) = delete;

    T& get() {
        const std::uint64_t forks = forks_behind();
        if (T* made = made_in(forks)) return *made;
        return make(forks);
    }

    /// This process's `T` if one has been made, else none.
    T* if_made() { return made_in(forks_behind()); }

private:
    struct Made {
        explicit Made(std::uint64_t forks) : forks(forks) {}
        const std::uint64_t forks;  // those behind the process it was made in
        T value;
    };

    T* made_in(std::uint64_t forks) {
        Made* made = made_.load(std::memory_order_acquire);
        return made != nullptr && made->forks == forks ? &made->value : nullptr;
    }

    T& make(std::uint64_t forks) {
        // A claim names the process it was made in (its forks behind, plus one: 0 is none), so that
        // a claim of an ancestor's, whose maker the child lacks, is void in the child.
        const std::uint64_t mine = forks + 1;
        for (;;) {
            if (T* made = made_in(forks)) return *made;
            std::uint64_t claim = claim_.load(std::memory_order_acquire);
            if (claim == mine) {
                std::this_thread::yield();  // another user of this process is making it
                continue;
            }
            if (claim_.compare_exchange_weak(claim, mine, std::memory_order_acq_rel)) break;
        }
        try {
            auto* made = new Made(forks);
            made_.store(made, std::memory_order_release);
            return made->value;
        } catch (...) {
            claim_.store(0, std::memory_order_release);  // the next user tries again
            throw;
        }
    }

    std::atomic<Made*> made_{nullptr};
    std::atomic<std::uint64_t> claim_{0};
};

}  // namespace base
