// vn's choice of allocator for a run, made from its own arguments before the
// first allocation (see alloc_front.c).
//
// jemalloc's boot and the first fill of each of its size classes are most of
// what the allocator costs a run that only prints its help, version or a
// completion script; the C library's allocator is already set up by then.
// vn log (a page of history from the server) is such a run too: with the C
// library's allocator "vn log -n 20" took about a quarter less time. So is
// vn ci, whose scan keeps the edits alone and whose checks run as programs
// of their own: jemalloc's boot was a tenth of a ci of one trivial check,
// and a ci of 10,000 files is as fast without it. Every other run (status,
// sync, switch and the rest) keeps jemalloc, which serves the many
// allocations of large checkouts faster.
#define _GNU_SOURCE
#include "cli/cmd/vn/alloc_choice.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "cli/cmd/vn/raw_syscall.h"

// By hand rather than through the C library's string functions: nothing here
// should need the dynamic loader to bind a symbol.
static int Is(const char* arg, const char* word) {
  while (*arg != '\0' && *arg == *word) ++arg, ++word;
  return *arg == *word;
}

static const char* Next(const char* arg) {
  while (*arg != '\0') ++arg;
  return arg + 1;
}

int vn_alloc_short_run(const char* cmdline, size_t size) {
  if (size == 0 || cmdline[size - 1] != '\0') return 0;
  const char* end = cmdline + size;
  const char* arg = Next(cmdline);  // past the program's name
  if (arg >= end) return 1;         // no arguments
  if (Is(arg, "help") || Is(arg, "version") || Is(arg, "--version") ||
      Is(arg, "completion") || Is(arg, "log") || Is(arg, "__complete") ||
      Is(arg, "ci")) {
    return 1;
  }
  for (; arg < end; arg = Next(arg)) {
    if (Is(arg, "--")) break;
    if (Is(arg, "--help") || Is(arg, "-h")) return 1;
  }
  return 0;
}

int vn_alloc_one_arena_run(const char* cmdline, size_t size) {
  if (size == 0 || cmdline[size - 1] != '\0') return 0;
  const char* end = cmdline + size;
  const char* arg = Next(cmdline);  // past the program's name
  return arg < end && (Is(arg, "status") || Is(arg, "show"));
}

int vn_alloc_small_caches_run(const char* cmdline, size_t size) {
  if (size == 0 || cmdline[size - 1] != '\0') return 0;
  const char* end = cmdline + size;
  const char* arg = Next(cmdline);  // past the program's name
  return arg < end && Is(arg, "show");
}

// jemalloc's settings, read at its first allocation (malloc_conf.cc); weak, so
// that a program without them links, and fixed addresses in vn, which is not
// position-independent, so reading them needs no relocation.
extern const char* malloc_conf __attribute__((weak));
extern const char* const vn_malloc_conf_one_arena __attribute__((weak));
extern const char* const vn_malloc_conf_small_caches __attribute__((weak));

// The answer, once read: the allocator's resolver asks first, inside the
// loader and before any thread; OpenSSL's start-up survey asks again in main.
static int g_prefers_libc = -1;
// Whether every thread allocates from one heap: the C library's allocator, or
// jemalloc with a single arena.
static int g_single_heap = 0;

static int ReadPrefersLibc(void) {
  // Longer argument lists are not short runs worth choosing for: they keep
  // jemalloc.
  char buf[4096];
  long fd = VnRawSyscall3(SYS_openat, AT_FDCWD, (long)"/proc/self/cmdline",
                          O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t size = 0;
  for (;;) {
    long got = VnRawSyscall3(SYS_read, fd, (long)(buf + size),
                             (long)(sizeof buf - size));
    if (got == -EINTR) continue;
    if (got <= 0) break;
    size += (size_t)got;
    if (size == sizeof buf) break;
  }
  VnRawSyscall3(SYS_close, fd, 0, 0);
  if (size == sizeof buf) return 0;
  if (vn_alloc_short_run(buf, size)) {
    g_single_heap = 1;
    return 1;
  }
  // A status binds every thread its scan starts to the caller's
  // arena, so the arena jemalloc gives each new thread first is only set up
  // and left (about 90 KiB resident each, one per thread); with one arena
  // there is none to set up. A show starts a few threads that each make a
  // handful of calls (the reads of a diff's two sides): setting up an arena
  // for each cost a show of one file about a third of its page faults, more
  // than the threads' own work, and the threads of a wide show spend their
  // time in the diff, not in the allocator. Its threads' caches are kept
  // small as well: each is filled at a thread's first allocation of each size
  // and given back when the thread ends, which for a thread that makes one
  // call was a third of a show's instructions.
  if (vn_alloc_one_arena_run(buf, size) && &malloc_conf != 0 &&
      &vn_malloc_conf_one_arena != 0) {
    malloc_conf = vn_malloc_conf_one_arena;
    if (vn_alloc_small_caches_run(buf, size) &&
        &vn_malloc_conf_small_caches != 0) {
      malloc_conf = vn_malloc_conf_small_caches;
    }
    g_single_heap = 1;
  }
  return 0;
}

int vn_alloc_prefers_libc(void) {
  if (g_prefers_libc < 0) g_prefers_libc = ReadPrefersLibc();
  return g_prefers_libc;
}

int vn_alloc_single_heap(void) {
  (void)vn_alloc_prefers_libc();
  return g_single_heap;
}
