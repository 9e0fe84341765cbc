// The processor time one stretch of code takes on the calling thread: on a
// machine that others load, the time spent waiting for a core is not the
// merge's, and the wall clock would count it.
#ifndef VN_BENCH_MERGE_CPU_TIME_H_
#define VN_BENCH_MERGE_CPU_TIME_H_

#include <time.h>

namespace vn::bench {

inline double ThreadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// The processor time of f() in nanoseconds.
template <class F>
double CpuNs(F&& f) {
  const double start = ThreadCpuNs();
  f();
  return ThreadCpuNs() - start;
}

}  // namespace vn::bench

#endif  // VN_BENCH_MERGE_CPU_TIME_H_
