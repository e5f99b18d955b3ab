// The calling thread's CPU time, which the benchmarks time their short stretches by: on a
// shared machine, their wall time mostly measures the other processes.
#pragma once

#include <time.h>

namespace bench {

/// The calling thread's CPU time in seconds.
inline double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace bench
