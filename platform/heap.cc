#include "platform/heap.h"

#include <cstddef>

// The allocator's control call, present only when jemalloc is linked in.
extern "C" int mallctl(const char* name, void* oldp, size_t* oldlenp,
                       void* newp, size_t newlen) __attribute__((weak));

namespace vn::platform {

int CurrentHeapArena() {
  if (mallctl == nullptr) return -1;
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
