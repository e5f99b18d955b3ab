#pragma once
// A hand-over between threads through code built without ThreadSanitizer (gRPC's completion
// queue, say) orders them, but the race check cannot see it and reports what the receiver reads
// as raced. These mark such a hand-over at both ends; they do nothing in other builds.
#if defined(__SANITIZE_THREAD__)
#define KORVANE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVANE_THREAD_SANITIZER 1
#endif
#endif

#ifdef KORVANE_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace base::async {

/// Before `token` leaves this thread: what it wrote so far is seen by the one that takes it.
inline void mark_handed_over(void* token) {
#ifdef KORVANE_THREAD_SANITIZER
    __tsan_release(token);
#else
    (void)token;
#endif
}

/// Once this thread took `token` from the one that handed it over.
inline void mark_taken_over(void* token) {
#ifdef KORVANE_THREAD_SANITIZER
    __tsan_acquire(token);
#else
    (void)token;
#endif
}

}  // namespace base::async
