#include "base/held_across_forks.hpp"

#include <pthread.h>

#include <new>
#include <vector>

namespace base {

namespace {

struct HeldLock {
    void (*lock)(void*);
    void (*unlock)(void*);
    // In the child, where the one thread has an id of its own: a read-write lock judges an
    // unlock by the id that took it, so the child's copy is made anew, free.
    void (*renew)(void*);
    void* held;
};

// Never destroyed: a fork may come while static objects are being torn down.
struct HeldLocks {
    std::mutex adding;  // taken first and let go last across a fork: no lock is added meanwhile
    std::vector<HeldLock> locks;
};

HeldLocks& held_locks() {
    static HeldLocks* const held = new HeldLocks;
    return *held;
}

void take_before_fork() {
    HeldLocks& held = held_locks();
    held.adding.lock();
    for (const HeldLock& lock : held.locks) lock.lock(lock.held);
}

void let_go_in_parent() {
    HeldLocks& held = held_locks();
    for (auto it = held.locks.rbegin(); it != held.locks.rend(); ++it) it->unlock(it->held);
    held.adding.unlock();
}

void free_in_child() {
    HeldLocks& held = held_locks();
    for (auto it = held.locks.rbegin(); it != held.locks.rend(); ++it) it->renew(it->held);
    new (&held.adding) std::mutex;
}

bool watch_forks() {
    (void)held_locks();
    return ::pthread_atfork(&take_before_fork, &let_go_in_parent, &free_in_child) == 0;
}

// Registered as the library loads, before any thread of it can fork: a registration at the first
// use could miss a fork that came meanwhile. A lock added by another unit's static objects before
// this one's registers the handlers at once instead, still before any thread runs.
bool forks_watched() {
    static const bool watched = watch_forks();
    return watched;
}
const bool forks_watched_at_load = forks_watched();

void add(HeldLock lock) {
    (void)forks_watched();
    HeldLocks& held = held_locks();
    std::lock_guard adding(held.adding);
    held.locks.push_back(lock);
}

template <class Lock>
HeldLock held(Lock& lock) {
    return {[](void* held) { static_cast<Lock*>(held)->lock(); },
            [](void* held) { static_cast<Lock*>(held)->unlock(); },
            [](void* held) { new (held) Lock; },  // over the parent's copy, taken by the fork's thread
            &lock};
}

}  // namespace

void hold_across_forks(std::mutex& lock) { add(held(lock)); }

struct ForkHold {
    static HeldLock of(ReadWriteLockHeldAcrossForks& lock) {
        return {[](void* held) { static_cast<ReadWriteLockHeldAcrossForks*>(held)->writers_.lock(); },
                [](void* held) { static_cast<ReadWriteLockHeldAcrossForks*>(held)->writers_.unlock(); },
                [](void* held) {
                    auto* renewed = static_cast<ReadWriteLockHeldAcrossForks*>(held);
                    new (&renewed->lock_) std::shared_mutex;  // no writer was in it: only reads, the parent's
                    new (&renewed->writers_) std::mutex;
                },
                &lock};
    }
};

ReadWriteLockHeldAcrossForks::ReadWriteLockHeldAcrossForks() { add(ForkHold::of(*this)); }

std::mutex& new_lock_held_across_forks() {
    auto* lock = new std::mutex;
    hold_across_forks(*lock);
    return *lock;
}

}  // namespace base
