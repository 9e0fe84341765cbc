// Which allocator serves a run of vn (see alloc_front.c).
#ifndef VN_CLI_CMD_VN_ALLOC_CHOICE_H_
#define VN_CLI_CMD_VN_ALLOC_CHOICE_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Nonzero when the arguments, laid out as in /proc/self/cmdline (each one
// ended by a NUL, the program's name first), name a run that mostly starts
// up and prints: no arguments, help, version, shell completion or a page of
// history (log).
int vn_alloc_short_run(const char* cmdline, size_t size);

// Whether the arguments (as above) run a status or a ci, the commands whose
// scan of the checkout binds every thread it starts to its caller's arena,
// or a show, whose few threads make little use of one of their own: their
// first word.
int vn_alloc_one_arena_run(const char* cmdline, size_t size);

// vn_alloc_short_run of this process's own arguments; 0 when they cannot be
// read whole. Read once, on the first call (the allocator's resolver makes
// it, before any thread and any allocation); allocates nothing. For a status
// or a ci (or a show) it also gives jemalloc its settings for one arena
// (malloc_conf.cc).
int vn_alloc_prefers_libc(void);

#ifdef __cplusplus
}
#endif

#endif  // VN_CLI_CMD_VN_ALLOC_CHOICE_H_
