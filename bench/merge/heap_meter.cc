/*
 * Wraps the malloc family around glibc's own allocator and, while a meter lives, keeps a running
 * byte total and its maximum. The counters are global, so other threads' allocations count too. A
 * second meter would reset the first, so lifetimes must not overlap.
 */
#include "bench/merge/heap_meter.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

std::atomic<bool> g_on{false};
// Drops below zero when older blocks are freed: freeing 100 bytes, then taking 150, peaks at 50.
std::atomic<int64_t> g_now{0};
std::atomic<int64_t> g_peak{0};

void Took(void* p) {
  if (p == nullptr || !g_on.load(std::memory_order_relaxed)) return;
  int64_t now = g_now += static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_peak.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so a higher value from another thread ends the loop.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

void Gave(void* p) {
  if (p == nullptr || !g_on.load(std::memory_order_relaxed)) return;
  g_now -= static_cast<int64_t>(malloc_usable_size(p));
}

}  // namespace

extern "C" {

void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  Took(p);
  return p;
}

void* calloc(size_t n, size_t size) {
  void* p = __libc_calloc(n, size);
  Took(p);
  return p;
}

void* realloc(void* old, size_t n) {
  // Comes first because the old block's size is unreadable once released.
  Gave(old);
  void* p = __libc_realloc(old, n);
  // A failed resize leaves the old block allocated, so its bytes are added back.
  Took(p == nullptr && n != 0 ? old : p);
  return p;
}

void free(void* p) {
  Gave(p);
  __libc_free(p);
}

void* memalign(size_t align, size_t n) {
  void* p = __libc_memalign(align, n);
  Took(p);
  return p;
}

void* aligned_alloc(size_t align, size_t n) { return memalign(align, n); }

int posix_memalign(void** out, size_t align, size_t n) {
  void* p = memalign(align, n);
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}

}  // extern "C"

namespace vn::bench {

HeapMeter::HeapMeter() {
  g_now = 0;
  g_peak = 0;
  g_on = true;
}

HeapMeter::~HeapMeter() { g_on = false; }

int64_t HeapMeter::Peak() const { return g_peak.load(); }

}  // namespace vn::bench
