#pragma once
// The calling thread's own processor time, for tests and benchmarks that measure work: time
// the scheduler gives to other threads and processes is not counted, so a loaded machine does
// not stretch it.

#include <time.h>

namespace xq::test {

// In seconds.
inline double threadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace xq::test
