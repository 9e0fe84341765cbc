// The peak heap of one stretch of code: the program's malloc family counts
// the bytes it hands out while a HeapMeter lives, so that one merge's peak is
// seen whichever library allocates (libyaml through malloc, the rest through
// operator new).
#ifndef VN_BENCH_MERGE_HEAP_METER_H_
#define VN_BENCH_MERGE_HEAP_METER_H_

#include <cstdint>

namespace vn::bench {

class HeapMeter {
 public:
  HeapMeter();
  ~HeapMeter();
  HeapMeter(const HeapMeter&) = delete;
  HeapMeter& operator=(const HeapMeter&) = delete;
  // The most bytes held at once since the meter started, above what was
  // held when it started.
  int64_t Peak() const;
};

}  // namespace vn::bench

#endif  // VN_BENCH_MERGE_HEAP_METER_H_
