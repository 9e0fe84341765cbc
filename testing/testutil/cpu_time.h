// The CPU time the calling thread has used, for tests that bound how long a
// computation may take: unlike the wall clock it does not grow when the
// machine is loaded, so such a bound catches a slow algorithm, not a busy
// machine.
#ifndef VN_TESTING_TESTUTIL_CPU_TIME_H_
#define VN_TESTING_TESTUTIL_CPU_TIME_H_

#include <time.h>

#include <chrono>

namespace vn::testutil {

inline std::chrono::nanoseconds ThreadCpuTime() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace vn::testutil

#endif  // VN_TESTING_TESTUTIL_CPU_TIME_H_
