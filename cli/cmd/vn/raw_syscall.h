// A system call of up to three arguments made directly, for the code of the
// allocator choice that runs inside the dynamic loader, while it relocates
// the program and before the program's own relocations are applied: it calls
// no shared library and touches neither errno nor anything that could
// allocate. The result is the kernel's: negative errno on failure.
#ifndef VN_CLI_CMD_VN_RAW_SYSCALL_H_
#define VN_CLI_CMD_VN_RAW_SYSCALL_H_

#include <sys/syscall.h>
#include <unistd.h>

static inline long VnRawSyscall3(long number, long a, long b, long c) {
#if defined(__x86_64__)
  long ret;
  __asm__ volatile("syscall"
                   : "=a"(ret)
                   : "a"(number), "D"(a), "S"(b), "d"(c)
                   : "rcx", "r11", "memory");
  return ret;
#else
  return syscall(number, a, b, c);
#endif
}

#endif  // VN_CLI_CMD_VN_RAW_SYSCALL_H_
