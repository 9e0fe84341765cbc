#include "platform/heap.h"

#include <cstddef>

// The allocator's control call, present only when jemalloc is linked in.
extern "C" int mallctl(const char* name, void* oldp, size_t* oldlenp,
                       void* newp, size_t newlen) __attribute__((weak));
// Nonzero when every thread of the process allocates from one heap (vn's
// choice of allocator for its run, cli/cmd/vn/alloc_choice.c); absent in
// other programs.
extern "C" int vn_alloc_single_heap(void) __attribute__((weak));

namespace vn::platform {

int CurrentHeapArena() {
  // With one heap there is no arena to name: the first control call would
  // only set up the allocator's statistics of every arena (some 150,000
  // instructions and a tenth of the page faults of a short command).
  if (mallctl == nullptr ||
      (vn_alloc_single_heap != nullptr && vn_alloc_single_heap() != 0)) {
    return -1;
  }
  unsigned arena = 0;
  size_t len = sizeof arena;
  if (mallctl("thread.arena", &arena, &len, nullptr, 0) != 0) return -1;
  return static_cast<int>(arena);
}

void UseHeapArena(int arena) {
  if (mallctl == nullptr || arena < 0) return;
  unsigned a = static_cast<unsigned>(arena);
  (void)mallctl("thread.arena", nullptr, nullptr, &a, sizeof a);
}

}  // namespace vn::platform
