// Turns GCC's -fsanitize-coverage=trace-pc callbacks into AFL++ edge coverage:
// each call hashes the address it was called from into a block id and counts
// the edge from the previous block in AFL++'s shared map (__afl_area_ptr, set
// up by AFL++'s runtime, which also serves the fork server and the persistent
// loop). The comparison callbacks of trace-cmp are AFL++'s own. This file is
// compiled without coverage, so that the callback does not call itself.
#include <cstddef>
#include <cstdint>

extern "C" {
extern uint8_t* __afl_area_ptr;

namespace {
constexpr uintptr_t kMapMask = (1u << 16) - 1;  // AFL++'s default 64 KiB map
thread_local uintptr_t previous_block = 0;
}  // namespace

__attribute__((no_sanitize("address", "undefined"))) void
__sanitizer_cov_trace_pc() {
  uintptr_t pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  uintptr_t block = ((pc >> 4) ^ (pc << 8)) & kMapMask;
  __afl_area_ptr[block ^ previous_block]++;
  previous_block = block >> 1;
}

// GCC also reports comparisons of floating-point values, which AFL++'s runtime
// has no hooks for; they give no guidance and are dropped.
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}
}
