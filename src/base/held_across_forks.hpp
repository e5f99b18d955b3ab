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
void hold_across_forks(std::shared_mutex& lock);

/// A new lock of the process's, never destroyed and held across forks: for a function's own
/// static lock (`static std::mutex& lock = base::new_lock_held_across_forks();`), which a thread
/// of the parent may hold as the fork comes.
std::mutex& new_lock_held_across_forks();

}  // namespace base
