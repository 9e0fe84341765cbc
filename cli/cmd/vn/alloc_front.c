// The allocator front of the unsanitized programs: malloc and its relatives
// and the C++ operators new and delete, each bound once per process to one
// allocator, with nothing on any call to say which.
//
// jemalloc serves the big commands (scans, status, sync of large checkouts,
// millions of small allocations from several threads) faster and with a
// smaller heap than the C library's allocator, but its boot (reading kernel
// settings, mapping its first arena) and the first fill of each size class
// cost more than the whole rest of a short run such as "vn --help". A program
// may supply vn_alloc_prefers_libc() (vn does, in alloc_choice.c): when it
// says so, the C library's own allocator serves the process instead. Without
// it, jemalloc serves everything.
//
// How: every entry point (the 10 C functions and the 20 forms of operator new
// and delete) is a single direct jump, to jemalloc's own function as linked.
// A call from the program costs one direct jump more than calling jemalloc
// itself, and the C library's calls (through its GOT, bound to these) the
// same; no load, no test. When the C library's allocator is chosen, the
// jumps are rewritten once to lead to it instead, before anything has been
// allocated.
//
// When: the choice hangs on an indirect function (GNU ifunc) of its own,
// vn_alloc_bind, which nothing calls. The dynamic loader runs its resolver
// while it relocates this program, after the libraries and before any code
// of the program or of a library's constructors, and so before the first
// allocation: the loader uses an allocator of its own until all are
// relocated, and only then looks up this program's malloc, free, calloc and
// realloc for itself. (Those four are plain functions and not indirect ones
// because the C library refers to them: the loader binds those references
// while it relocates the C library, before this program, and refuses to bind
// them to an indirect function of a program not relocated yet.)
//
// The resolver runs before this program's own relocations are applied, so it
// and everything it calls touch nothing that needs one: no function of a
// shared library (raw system calls instead), no variable reached through the
// GOT, no thread-local (errno), no allocation. The program is linked at a
// fixed address (not PIE), so the addresses in its own code and tables need
// no relocation. If the jumps cannot be rewritten (a system that refuses to
// make code writable), nothing is changed and jemalloc serves the process.
//
// Why one allocator per process is sound: every allocation in the process
// goes through these entry points. The C library calls malloc, free, calloc
// and realloc through them, as do libstdc++ (operator new, its emergency
// exception pool), the loader once it has switched from its start-up
// allocator (whose blocks it never frees), and the libraries opened at run
// time (libcurl, libarchive, libjq). The choice is made before any block is
// handed out, from nothing that can change afterwards (the process's own
// arguments), and is kept for good. A forked child keeps its parent's heap
// and the choice with it; a program it execs starts over.
//
// The jemalloc linked here is a copy of the system archive whose standard
// entry points and C++ operators are renamed to vn_je_* (cmake/deps.cmake),
// so it defines no malloc and no operator new of its own.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "cli/cmd/vn/raw_syscall.h"
#include "cli/cmd/vn/x87_math.h"

// jemalloc's heap profiler (on only with MALLOC_CONF=prof:true) calls log
// and exp as it boots and while it allocates; its copy calls these instead
// (cmake/deps.cmake), which need no library: vn does not load libm at
// start-up (libm_front.c), and opening it from inside the allocator would
// wait on the allocator.
double vn_je_log(double x) { return VnX87Log(x); }
double vn_je_exp(double x) { return VnX87Exp(x); }

// Nonzero when the C library's allocator should serve this process. Called
// once, from inside the dynamic loader: it must not allocate nor call into a
// shared library. Hidden, so that where no program supplies it the linker
// settles it as absent and leaves the loader nothing to bind.
__attribute__((weak, visibility("hidden"))) int vn_alloc_prefers_libc(void);

// The entry points: name, then jemalloc's function, which the jump leads to
// as linked. Each is 8 bytes (a 5-byte jmp with a 32-bit displacement, then
// padding), all in one aligned block of their own so that rewriting them
// touches one page and no other code.
#define VN_ALLOC_ENTRIES(X)                                                         \
  X(malloc, vn_je_malloc)                                                           \
  X(free, vn_je_free)                                                               \
  X(calloc, vn_je_calloc)                                                           \
  X(realloc, vn_je_realloc)                                                         \
  X(posix_memalign, vn_je_posix_memalign)                                           \
  X(aligned_alloc, vn_je_aligned_alloc)                                             \
  X(memalign, vn_je_memalign)                                                       \
  X(valloc, vn_je_valloc)                                                           \
  X(pvalloc, vn_alloc_je_pvalloc)                                                   \
  X(malloc_usable_size, vn_je_malloc_usable_size)                                   \
  X(_Znwm, vn_je__Znwm)                                                             \
  X(_Znam, vn_je__Znam)                                                             \
  X(_ZnwmRKSt9nothrow_t, vn_je__ZnwmRKSt9nothrow_t)                                 \
  X(_ZnamRKSt9nothrow_t, vn_je__ZnamRKSt9nothrow_t)                                 \
  X(_ZnwmSt11align_val_t, vn_je__ZnwmSt11align_val_t)                               \
  X(_ZnamSt11align_val_t, vn_je__ZnamSt11align_val_t)                               \
  X(_ZnwmSt11align_val_tRKSt9nothrow_t, vn_je__ZnwmSt11align_val_tRKSt9nothrow_t)   \
  X(_ZnamSt11align_val_tRKSt9nothrow_t, vn_je__ZnamSt11align_val_tRKSt9nothrow_t)   \
  X(_ZdlPv, vn_je__ZdlPv)                                                           \
  X(_ZdaPv, vn_je__ZdaPv)                                                           \
  X(_ZdlPvRKSt9nothrow_t, vn_je__ZdlPvRKSt9nothrow_t)                               \
  X(_ZdaPvRKSt9nothrow_t, vn_je__ZdaPvRKSt9nothrow_t)                               \
  X(_ZdlPvSt11align_val_t, vn_je__ZdlPvSt11align_val_t)                             \
  X(_ZdaPvSt11align_val_t, vn_je__ZdaPvSt11align_val_t)                             \
  X(_ZdlPvSt11align_val_tRKSt9nothrow_t, vn_je__ZdlPvSt11align_val_tRKSt9nothrow_t) \
  X(_ZdaPvSt11align_val_tRKSt9nothrow_t, vn_je__ZdaPvSt11align_val_tRKSt9nothrow_t) \
  X(_ZdlPvm, vn_je__ZdlPvm)                                                         \
  X(_ZdaPvm, vn_je__ZdaPvm)                                                         \
  X(_ZdlPvmSt11align_val_t, vn_je__ZdlPvmSt11align_val_t)                           \
  X(_ZdaPvmSt11align_val_t, vn_je__ZdaPvmSt11align_val_t)

#define VN_ALLOC_ENTRY_ASM(name, je)                   \
  ".globl " #name "\n"                                 \
  ".type " #name ",@function\n"                        \
  ".globl vn_alloc_entry_" #name "\n"                  \
  ".hidden vn_alloc_entry_" #name "\n"                 \
  ".balign 8\n"                                        \
  #name ":\n"                                          \
  "vn_alloc_entry_" #name ":\n"                        \
  ".byte 0xe9\n"                                       \
  ".long " #je " - . - 4\n"                            \
  ".size " #name ", 5\n"

__asm__(
    ".pushsection .text.vn_alloc_entries,\"ax\",@progbits\n"
    ".balign 256\n"
    ".globl vn_alloc_entries_start\n"
    ".hidden vn_alloc_entries_start\n"
    "vn_alloc_entries_start:\n"
    VN_ALLOC_ENTRIES(VN_ALLOC_ENTRY_ASM)
    ".globl vn_alloc_entries_end\n"
    ".hidden vn_alloc_entries_end\n"
    "vn_alloc_entries_end:\n"
    // Never run: a reference that makes the linker keep vn_alloc_bind and
    // hand its resolver to the loader.
    ".long vn_alloc_bind - .\n"
    ".popsection\n");

extern const char vn_alloc_entries_start[] __attribute__((visibility("hidden")));
extern const char vn_alloc_entries_end[] __attribute__((visibility("hidden")));
#define VN_ALLOC_DECLARE_ENTRY(name, je) \
  extern char vn_alloc_entry_##name[] __attribute__((visibility("hidden")));
VN_ALLOC_ENTRIES(VN_ALLOC_DECLARE_ENTRY)

// jemalloc's renamed valloc, for its missing pvalloc below.
void* vn_je_valloc(size_t size);

// The C library's own allocator, under the names it exports for this.
void* __libc_malloc(size_t size);
void __libc_free(void* ptr);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);

// The C library's side of operator new (alloc_front_new.cc): the standard's
// retry-after-the-new-handler loop around its allocator. std::align_val_t is
// passed as the size_t it is, std::nothrow_t by address.
void* vn_libc_new(size_t size);
void* vn_libc_new_nothrow(size_t size, const void* tag);
void* vn_libc_new_aligned(size_t size, size_t alignment);
void* vn_libc_new_aligned_nothrow(size_t size, size_t alignment, const void* tag);

// jemalloc has no pvalloc: a whole number of pages, page-aligned.
void* vn_alloc_je_pvalloc(size_t size);
void* vn_alloc_je_pvalloc(size_t size) {
  size_t page = (size_t)sysconf(_SC_PAGESIZE);
  size_t rounded = (size + page - 1) & ~(page - 1);
  if (rounded < size) {
    errno = ENOMEM;
    return NULL;
  }
  return vn_je_valloc(rounded == 0 ? page : rounded);
}

// The C library's side. Their calls into the C library are bound at their
// first call, when the loader is long done.
static void* LibcMalloc(size_t size) { return __libc_malloc(size); }
static void LibcFree(void* ptr) { __libc_free(ptr); }
static void* LibcCalloc(size_t count, size_t size) { return __libc_calloc(count, size); }
static void* LibcRealloc(void* ptr, size_t size) { return __libc_realloc(ptr, size); }

static int PowerOfTwo(size_t n) { return n != 0 && (n & (n - 1)) == 0; }

static int LibcPosixMemalign(void** out, size_t alignment, size_t size) {
  if (!PowerOfTwo(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
  int saved = errno;
  void* ptr = __libc_memalign(alignment, size);
  errno = saved;
  if (ptr == NULL) return ENOMEM;
  *out = ptr;
  return 0;
}

static void* LibcAlignedAlloc(size_t alignment, size_t size) {
  if (!PowerOfTwo(alignment)) {
    errno = EINVAL;
    return NULL;
  }
  return __libc_memalign(alignment, size);
}

static void* LibcMemalign(size_t alignment, size_t size) {
  return __libc_memalign(alignment, size);
}
static void* LibcValloc(size_t size) { return __libc_valloc(size); }
static void* LibcPvalloc(size_t size) { return __libc_pvalloc(size); }

// The C library exports its own only under this name, which this file takes
// over: it is looked up past this program at the first call.
static size_t LibcUsableSize(void* ptr) {
  typedef size_t (*UsableSize)(void*);
  static UsableSize libc_usable_size;
  UsableSize fn = __atomic_load_n(&libc_usable_size, __ATOMIC_ACQUIRE);
  if (fn == NULL) {
    fn = (UsableSize)dlsym(RTLD_NEXT, "malloc_usable_size");
    if (fn == NULL) return 0;
    __atomic_store_n(&libc_usable_size, fn, __ATOMIC_RELEASE);
  }
  return fn(ptr);
}

// operator delete in every form: free.
static void LibcDelete(void* ptr) { __libc_free(ptr); }
static void LibcDeleteWith(void* ptr, size_t n) {
  (void)n;
  __libc_free(ptr);
}
static void LibcDeleteWithTag(void* ptr, size_t n, const void* tag) {
  (void)n;
  (void)tag;
  __libc_free(ptr);
}
static void LibcDeleteTag(void* ptr, const void* tag) {
  (void)tag;
  __libc_free(ptr);
}

#if !defined(__x86_64__)
#error "the allocator front rewrites x86-64 jumps only"
#endif

// Points the jump at ENTRY to TARGET. The page is writable and executable
// while this runs.
static void Aim(char* entry, void (*target)(void)) {
  int32_t displacement = (int32_t)((intptr_t)target - (intptr_t)(entry + 5));
  // By bytes: the compiler must not turn this into a call of memcpy.
  for (int i = 0; i < 4; ++i) {
    ((volatile char*)entry)[1 + i] = (char)((uint32_t)displacement >> (8 * i));
  }
}

static int Near(const char* entry, void (*target)(void)) {
  intptr_t d = (intptr_t)target - (intptr_t)(entry + 5);
  return d >= INT32_MIN && d <= INT32_MAX;
}

typedef void (*AnyFn)(void);
#define VN_AS_ANY(fn) ((AnyFn)(fn))

// Leads every entry point to the C library's allocator. False, with nothing
// changed, when the jumps cannot be rewritten.
static int BindLibc(void) {
  static const struct {
    char* entry;
    AnyFn target;
  } aims[] = {
      {vn_alloc_entry_malloc, VN_AS_ANY(LibcMalloc)},
      {vn_alloc_entry_free, VN_AS_ANY(LibcFree)},
      {vn_alloc_entry_calloc, VN_AS_ANY(LibcCalloc)},
      {vn_alloc_entry_realloc, VN_AS_ANY(LibcRealloc)},
      {vn_alloc_entry_posix_memalign, VN_AS_ANY(LibcPosixMemalign)},
      {vn_alloc_entry_aligned_alloc, VN_AS_ANY(LibcAlignedAlloc)},
      {vn_alloc_entry_memalign, VN_AS_ANY(LibcMemalign)},
      {vn_alloc_entry_valloc, VN_AS_ANY(LibcValloc)},
      {vn_alloc_entry_pvalloc, VN_AS_ANY(LibcPvalloc)},
      {vn_alloc_entry_malloc_usable_size, VN_AS_ANY(LibcUsableSize)},
      {vn_alloc_entry__Znwm, VN_AS_ANY(vn_libc_new)},
      {vn_alloc_entry__Znam, VN_AS_ANY(vn_libc_new)},
      {vn_alloc_entry__ZnwmRKSt9nothrow_t, VN_AS_ANY(vn_libc_new_nothrow)},
      {vn_alloc_entry__ZnamRKSt9nothrow_t, VN_AS_ANY(vn_libc_new_nothrow)},
      {vn_alloc_entry__ZnwmSt11align_val_t, VN_AS_ANY(vn_libc_new_aligned)},
      {vn_alloc_entry__ZnamSt11align_val_t, VN_AS_ANY(vn_libc_new_aligned)},
      {vn_alloc_entry__ZnwmSt11align_val_tRKSt9nothrow_t,
       VN_AS_ANY(vn_libc_new_aligned_nothrow)},
      {vn_alloc_entry__ZnamSt11align_val_tRKSt9nothrow_t,
       VN_AS_ANY(vn_libc_new_aligned_nothrow)},
      {vn_alloc_entry__ZdlPv, VN_AS_ANY(LibcDelete)},
      {vn_alloc_entry__ZdaPv, VN_AS_ANY(LibcDelete)},
      {vn_alloc_entry__ZdlPvRKSt9nothrow_t, VN_AS_ANY(LibcDeleteTag)},
      {vn_alloc_entry__ZdaPvRKSt9nothrow_t, VN_AS_ANY(LibcDeleteTag)},
      {vn_alloc_entry__ZdlPvSt11align_val_t, VN_AS_ANY(LibcDeleteWith)},
      {vn_alloc_entry__ZdaPvSt11align_val_t, VN_AS_ANY(LibcDeleteWith)},
      {vn_alloc_entry__ZdlPvSt11align_val_tRKSt9nothrow_t, VN_AS_ANY(LibcDeleteWithTag)},
      {vn_alloc_entry__ZdaPvSt11align_val_tRKSt9nothrow_t, VN_AS_ANY(LibcDeleteWithTag)},
      {vn_alloc_entry__ZdlPvm, VN_AS_ANY(LibcDeleteWith)},
      {vn_alloc_entry__ZdaPvm, VN_AS_ANY(LibcDeleteWith)},
      {vn_alloc_entry__ZdlPvmSt11align_val_t, VN_AS_ANY(LibcDeleteWithTag)},
      {vn_alloc_entry__ZdaPvmSt11align_val_t, VN_AS_ANY(LibcDeleteWithTag)},
  };
  const size_t count = sizeof aims / sizeof aims[0];
  for (size_t i = 0; i < count; ++i) {
    if (!Near(aims[i].entry, aims[i].target)) return 0;
  }
  // The block lies within one page (256-aligned, 30 entries of 8 bytes). The
  // page may hold other code, which stays executable throughout.
  const uintptr_t page_size = 4096;
  uintptr_t first = (uintptr_t)vn_alloc_entries_start & ~(page_size - 1);
  uintptr_t last = ((uintptr_t)vn_alloc_entries_end - 1) & ~(page_size - 1);
  size_t length = last - first + page_size;
  // Kept executable throughout: where the system refuses code that is
  // writable too, nothing is rewritten.
  if (VnRawSyscall3(SYS_mprotect, (long)first, (long)length, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) {
    return 0;
  }
  for (size_t i = 0; i < count; ++i) Aim(aims[i].entry, aims[i].target);
  VnRawSyscall3(SYS_mprotect, (long)first, (long)length, PROT_READ | PROT_EXEC);
  return 1;
}

// Never called: see the top of this file. Its resolver makes the choice.
static void Bound(void) {}

static void (*ResolveBind(void))(void) {
  static int done;
  if (!done) {
    done = 1;
    if (vn_alloc_prefers_libc && vn_alloc_prefers_libc()) BindLibc();
  }
  return Bound;
}

void vn_alloc_bind(void) __attribute__((ifunc("ResolveBind")));
