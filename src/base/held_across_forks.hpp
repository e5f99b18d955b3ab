#pragma once

#include <mutex>
#include <shared_mutex>

namespace base {

/// A lock that a forked child finds free, with what it guards whole: the forking thread takes it
/// just before the fork, once every thread of the parent has let it go, and lets it go on both
/// sides after the fork. A child has only the thread that forked, so a lock another thread of
/// the parent held at that moment would otherwise stay held in the child for good.
///
/// Locks are taken in the order they were added and let go in the reverse order: a lock taken
/// while another of them is held must be added after it. The lock must live as long as the
/// process, and no thread may wait, holding it, for the thread that forks (for the interpreter
/// lock, say): that thread waits for it.
void hold_across_forks(std::mutex& lock);

/// A read-write lock a forked child finds free, with what it guards whole. The fork waits only
/// for a writer to finish, never for readers: a read-write lock that favours readers (glibc's)
/// can be kept from a writer for as long as reads overlap, and the fork would wait as long.
/// Readers change nothing, so the child's copy is made anew whatever reads were in progress.
/// Lives as long as the process (it is taken at every fork).
class ReadWriteLockHeldAcrossForks {
public:
    ReadWriteLockHeldAcrossForks();
    ReadWriteLockHeldAcrossForks(const ReadWriteLockHeldAcrossForks&) = delete;
    ReadWriteLockHeldAcrossForks& operator=(const ReadWriteLockHeldAcrossForks&) = delete;

    void lock() {
        writers_.lock();
        lock_.lock();
    }
    bool try_lock() {
        if (!writers_.try_lock()) return false;
        if (lock_.try_lock()) return true;
        writers_.unlock();
        return false;
    }
    void unlock() {
        lock_.unlock();
        writers_.unlock();
    }
    void lock_shared() { lock_.lock_shared(); }
    bool try_lock_shared() { return lock_.try_lock_shared(); }
    void unlock_shared() { lock_.unlock_shared(); }

private:
    friend struct ForkHold;
    std::mutex writers_;  // held by a writer for as long as it writes, and by the fork's thread
    std::shared_mutex lock_;
};

/// A new lock of the process's, never destroyed and held across forks: for a function's own
/// static lock (`static std::mutex& lock = base::new_lock_held_across_forks();`), which a thread
/// of the parent may hold as the fork comes.
std::mutex& new_lock_held_across_forks();

}  // namespace base
