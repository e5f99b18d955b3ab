#include "base/per_process.hpp"

#include <pthread.h>

namespace base {

namespace detail {
std::atomic<std::uint64_t> forks_behind{0};
}  // namespace detail

namespace {

void one_more_fork_behind() { detail::forks_behind.fetch_add(1, std::memory_order_relaxed); }

// Registered as the library loads, before any thread of it can fork or make anything: a handler
// registered at a first use could miss a fork that came while it was being registered.
const bool forks_counted = ::pthread_atfork(nullptr, nullptr, &one_more_fork_behind) == 0;

}  // namespace

}  // namespace base
