// Which allocator serves a run of vn (see alloc_front.c).
#ifndef VN_CLI_CMD_VN_ALLOC_CHOICE_H_
#define VN_CLI_CMD_VN_ALLOC_CHOICE_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Nonzero when the arguments, laid out as in /proc/self/cmdline (each one
// ended by a NUL, the program's name first), name a run that mostly starts
// up and prints: no arguments, help, version, shell completion, a page of
// history (log), or the local checks of a checkout (ci).
int vn_alloc_short_run(const char* cmdline, size_t size);

// Whether the arguments (as above) run a status, whose scan of the checkout
// binds every thread it starts to its caller's arena, or a show, whose few threads make little use of one of their own: their
// first word.
int vn_alloc_one_arena_run(const char* cmdline, size_t size);

// Whether the arguments (as above) run a show, whose threads each make a call
// or two and end: their caches of freed blocks are kept small, since each is
// filled at the thread's first allocations and given back as it ends.
int vn_alloc_small_caches_run(const char* cmdline, size_t size);

// vn_alloc_short_run of this process's own arguments; 0 when they cannot be
// read whole. Read once, on the first call (the allocator's resolver makes
// it, before any thread and any allocation); allocates nothing. For a status
// (or a show) it also gives jemalloc its settings for one arena
// (malloc_conf.cc).
int vn_alloc_prefers_libc(void);

// Nonzero when every thread of this process allocates from one heap: the C
// library's allocator serves it, or jemalloc runs with one arena. Then no
// thread has an arena of its own to name or to share (platform/heap.cc asks,
// and so spares the allocator's control interface, whose first call sets up
// its statistics of every arena, and under the C library's allocator would
// boot jemalloc besides).
int vn_alloc_single_heap(void);

#ifdef __cplusplus
}
#endif

#endif  // VN_CLI_CMD_VN_ALLOC_CHOICE_H_
