// The guard of a program that must not outlive this process, nor leave
// anything it started behind: a child of this one (see below) that becomes a
// subreaper, starts the program as its own child (in a process group of the
// program's), and reports the program's start and end on a pipe. Whatever
// the program starts stays below the guard, whichever session or group it
// moves to (setsid, nohup, a daemon's double fork), because the kernel hands
// an orphan to its nearest subreaper. When this process asks, or once it has
// ended however it ends (its end of the control pipe closes with it, a kill -9
// included), the guard kills every process below it, generation by
// generation, reaps them and exits.
//
// The guard starts in this process's memory (CLONE_VM, on a stack of its
// own), not in a copy of it: no page table is copied for it, none is torn
// down when it ends, and this process takes no copy-on-write fault after it
// started. It runs only raw system calls on its own stack, so sharing the
// memory costs nothing but this: errno and the rest of the thread's local
// storage are those of the thread that started it, and nothing it runs may
// touch them. Once this process is gone the memory stays mapped for the
// guard, which still ends what is left.
//
// A parent-death signal would not do: it reaches only the process it is set
// on, it fires when the thread that started the process ends, and
// posix_spawn cannot set it. A process group alone does not hold what leaves
// it.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/process_internal.h"

namespace vn::platform::internal {
namespace {

// The reports on the pipe, each written whole in one write. kExecuting comes
// from the program itself, right before its exec: once it has been written
// the program may run, and may kill the guard before the guard has read the
// exec's outcome and written kStarted. A guard lost after kExecuting is one
// lost to what the program did; lost before it, to something else, and the
// program never ran. The program writes kStartFailed when it cannot be
// started; the guard when it cannot start it.
enum ReportKind : int32_t {
  kStarted = 1,
  kStartFailed = 2,
  kEnded = 3,
  kExecuting = 4,
};
struct Report {
  int32_t kind = 0;
  int32_t a = 0;  // kStarted, kExecuting: the program's id; kStartFailed:
                  // errno; kEnded: si_code
  int32_t b = 0;  // kEnded: si_status
};

// Everything below runs in the guard and in the program before its exec,
// children of a threaded process that share its memory: raw system calls
// only, since nothing may allocate, take a lock or set errno there (the
// sanitizers' wrappers of the libc calls and their bookkeeping of the
// thread's stack included). A call gives the kernel's answer: the negated
// errno on failure.
#if defined(__x86_64__) || defined(__aarch64__)
constexpr bool kSharesMemory = true;
#else
// Without a raw system call here the guard is a copy of this process, whose
// errno it may set.
constexpr bool kSharesMemory = false;
#endif

#define VN_GUARD_CODE __attribute__((no_sanitize("address", "undefined")))

VN_GUARD_CODE long Sys(long n, long a = 0, long b = 0, long c = 0, long d = 0,
                       long e = 0) {
#if defined(__x86_64__)
  long ret;
  register long r10 __asm__("r10") = d;
  register long r8 __asm__("r8") = e;
  __asm__ volatile("syscall"
                   : "=a"(ret)
                   : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
                   : "rcx", "r11", "memory");
  return ret;
#elif defined(__aarch64__)
  register long x8 __asm__("x8") = n;
  register long x0 __asm__("x0") = a;
  register long x1 __asm__("x1") = b;
  register long x2 __asm__("x2") = c;
  register long x3 __asm__("x3") = d;
  register long x4 __asm__("x4") = e;
  __asm__ volatile("svc 0"
                   : "+r"(x0)
                   : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4)
                   : "memory");
  return x0;
#else
  const long r = ::syscall(n, a, b, c, d, e);
  return r < 0 ? -errno : r;
#endif
}

VN_GUARD_CODE void WriteReport(int fd, int32_t kind, int32_t a, int32_t b) {
  const Report r{kind, a, b};
  while (Sys(SYS_write, fd, reinterpret_cast<long>(&r), sizeof r) == -EINTR) {
  }
}

[[noreturn]] VN_GUARD_CODE void Exit(int code) {
  Sys(SYS_exit_group, code);
  __builtin_unreachable();
}

// Closes every descriptor but those in keep (at most 8, any order, -1 for
// none): close_range over the gaps, else one close each.
VN_GUARD_CODE void CloseAllBut(const int* keep_in, int n) {
  int keep[8];
  int k = 0;
  for (int i = 0; i < n && k < 8; ++i) {
    if (keep_in[i] < 0) continue;
    int j = k++;
    while (j > 0 && keep[j - 1] > keep_in[i]) {
      keep[j] = keep[j - 1];
      --j;
    }
    keep[j] = keep_in[i];
  }
  unsigned from = 0;
  bool ok = true;
  for (int i = 0; i <= k; ++i) {
    const unsigned to = i < k ? static_cast<unsigned>(keep[i]) : UINT_MAX;
    if (to > from && to != from) {
      const unsigned last = i < k ? to - 1 : UINT_MAX;
      if (Sys(SYS_close_range, from, last, 0) != 0) ok = false;
    }
    if (i < k) from = static_cast<unsigned>(keep[i]) + 1;
  }
  if (ok) return;
  for (int fd = 0; fd < 65536; ++fd) {
    bool kept = false;
    for (int i = 0; i < k; ++i) kept = kept || keep[i] == fd;
    if (!kept) Sys(SYS_close, fd);
  }
}

// Moves a descriptor the program keeps until its exec above the standard
// streams, which the program's own replace.
VN_GUARD_CODE int AboveStdio(int fd) {
  if (fd >= 3) return fd;
  const long moved = Sys(SYS_fcntl, fd, F_DUPFD_CLOEXEC, 3);
  return moved < 0 ? fd : static_cast<int>(moved);
}

// The program's side of the fork: its own group, every signal at its default
// and none blocked, the standard streams as planned, nothing else open but
// the start-failure and report pipes (closed by the exec), the folder, and
// the exec. A failure writes errno on err_fd and kStartFailed on report_fd.
[[noreturn]] VN_GUARD_CODE void ProgramMain(const GuardedStart& s, int err_fd,
                                            int report_fd, long guard) {
  Sys(SYS_setpgid, 0, 0);
  // A program that kills its guard (its parent) goes with it: it cannot
  // take the guard's place as the one that holds what it started. The rest
  // of its group is ended by this process (ProcessGuard::Poll).
  Sys(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
  if (Sys(SYS_getppid) != guard) Exit(127);
  if (s.loss == GuardedStart::Loss::kBeforeExec) {
    Sys(SYS_kill, guard, SIGKILL);
    while (true) Sys(SYS_ppoll, 0, 0, 0, 0, 8);
  }
  err_fd = AboveStdio(err_fd);
  report_fd = AboveStdio(report_fd);
  // The kernel's sigaction record of SIG_DFL, no flags and an empty mask is
  // all zeros on every architecture.
  const long dfl[8] = {};
  for (int sig = 1; sig <= 64; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    Sys(SYS_rt_sigaction, sig, reinterpret_cast<long>(dfl), 0, 8);
  }
  const uint64_t none = 0;
  Sys(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, 8);
  int e = 0;
  for (int fd = 0; fd < 3 && e == 0; ++fd) {
    const int from = s.stdio[fd];
    if (from < 0) continue;
    const long r = from == fd ? Sys(SYS_fcntl, fd, F_SETFD, 0)
                              : Sys(SYS_dup3, from, fd, 0);
    if (r < 0) e = static_cast<int>(-r);
  }
  if (e == 0) {
    const int keep[5] = {0, 1, 2, err_fd, report_fd};
    CloseAllBut(keep, 5);
    const long r =
        s.dir != nullptr ? Sys(SYS_chdir, reinterpret_cast<long>(s.dir)) : 0;
    if (r < 0) e = static_cast<int>(-r);
  }
  if (e == 0) {
    WriteReport(report_fd, kExecuting, static_cast<int32_t>(Sys(SYS_getpid)),
                0);
    e = static_cast<int>(-Sys(SYS_execve, reinterpret_cast<long>(s.path),
                              reinterpret_cast<long>(s.argv),
                              reinterpret_cast<long>(s.envp)));
  }
  WriteReport(report_fd, kStartFailed, e, 0);
  Sys(SYS_write, err_fd, reinterpret_cast<long>(&e), sizeof e);
  Exit(127);
}

// What ProgramMain is started with: clone, the C library's bare wrapper of
// the system call, hands its entry one pointer.
struct ProgramArgs {
  const GuardedStart* start;
  int err_fd;
  int report_fd;
  long guard;
};

VN_GUARD_CODE int ProgramEntry(void* arg) {
  const ProgramArgs* a = static_cast<const ProgramArgs*>(arg);
  ProgramMain(*a->start, a->err_fd, a->report_fd, a->guard);
}

// A record of getdents64.
struct Dirent64 {
  uint64_t ino;
  int64_t off;
  uint16_t reclen;
  uint8_t type;
  char name[1];
};

// Kills every child of the guard: the processes of /proc whose parent it is.
// Gives how many it found, or -1 when /proc cannot be read. A child listed
// here is not reaped by anyone but the guard, so its id cannot have been
// taken by another process when the kill reaches it.
VN_GUARD_CODE int KillChildren(long self) {
  const long dir = Sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/proc"),
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  int found = 0;
  alignas(8) char buf[8192];
  while (true) {
    const long n =
        Sys(SYS_getdents64, dir, reinterpret_cast<long>(buf), sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      // The kernel aligns each record to eight bytes.
      const auto* rec = reinterpret_cast<const Dirent64*>(buf + off);
      off += rec->reclen;
      const char* name = rec->name;
      long pid = 0;
      bool digits = *name != '\0';
      for (const char* p = name; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
          digits = false;
          break;
        }
        pid = pid * 10 + (*p - '0');
      }
      if (!digits || pid == self) continue;
      // "/proc/<pid>/stat": its parent stands after the last ')' and the
      // state letter.
      char path[32] = "/proc/";
      int len = 6;
      for (const char* p = name; *p != '\0' && len < 24; ++p) path[len++] = *p;
      for (const char* p = "/stat"; *p != '\0'; ++p) path[len++] = *p;
      path[len] = '\0';
      const long fd = Sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>(path),
                          O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char stat[512];
      const long got =
          Sys(SYS_read, fd, reinterpret_cast<long>(stat), sizeof stat - 1);
      Sys(SYS_close, fd);
      if (got <= 0) continue;
      long close_paren = -1;
      for (long i = 0; i < got; ++i) {
        if (stat[i] == ')') close_paren = i;
      }
      // ") S 1234 ..."
      long i = close_paren + 4;
      if (close_paren < 0 || i >= got) continue;
      long ppid = 0;
      while (i < got && stat[i] >= '0' && stat[i] <= '9')
        ppid = ppid * 10 + (stat[i++] - '0');
      if (ppid != self) continue;
      ++found;
      Sys(SYS_kill, pid, SIGKILL);
    }
  }
  Sys(SYS_close, dir);
  return found;
}

// Appends the decimal digits of n to path at *len (room for 20 is left).
VN_GUARD_CODE void AppendDecimal(char* path, int* len, long n) {
  char digits[20];
  int k = 0;
  do {
    digits[k++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (k > 0) path[(*len)++] = digits[--k];
}

// Counts in *found the child whose id ended at the character read last
// (pid 0: none), but spare, and kills it when asked.
VN_GUARD_CODE void KillListed(long self, long spare, bool kill, long* pid,
                              int* found) {
  if (*pid > 0 && *pid != self && *pid != spare) {
    ++*found;
    if (kill) Sys(SYS_kill, *pid, SIGKILL);
  }
  *pid = 0;
}

// Kills (when asked) and counts every child of the guard but spare as the
// kernel lists them for its one thread
// ("/proc/<self>/task/<self>/children": its own children, the ended ones not
// yet reaped and the orphans handed to it included), which costs one read
// where the walk of /proc reads every process's record on the machine. Gives
// how many it found, or -1 when the list cannot be read (a kernel without
// it). The list may miss a child that is being started or reaped while it is
// read; EndAll goes on until no child is left, so such a child is only found
// in a later round.
VN_GUARD_CODE int ListChildren(long self, long spare, bool kill) {
  char path[64] = "/proc/";
  int len = 6;
  AppendDecimal(path, &len, self);
  for (const char* p = "/task/"; *p != '\0'; ++p) path[len++] = *p;
  AppendDecimal(path, &len, self);
  for (const char* p = "/children"; *p != '\0'; ++p) path[len++] = *p;
  path[len] = '\0';
  const long fd = Sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>(path),
                      O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  int found = 0;
  long pid = 0;  // the id read so far, 0 between ids
  char buf[4096];
  while (true) {
    const long n = Sys(SYS_read, fd, reinterpret_cast<long>(buf), sizeof buf);
    if (n == -EINTR) continue;
    if (n < 0) {
      Sys(SYS_close, fd);
      return -1;
    }
    if (n == 0) break;
    // The ids stand one after another, each followed by a space.
    for (long i = 0; i < n; ++i) {
      if (buf[i] >= '0' && buf[i] <= '9') {
        pid = pid * 10 + (buf[i] - '0');
      } else {
        KillListed(self, spare, kill, &pid, &found);
      }
    }
  }
  KillListed(self, spare, kill, &pid, &found);
  Sys(SYS_close, fd);
  return found;
}

// Ends the program and everything below the guard, and reaps them; reports
// the program's end when that was not yet done.
VN_GUARD_CODE void EndAll(long self, long program, int report_fd,
                          bool* reported) {
  // The program is not reaped yet, so its group's id is still its own.
  Sys(SYS_kill, -program, SIGKILL);
  // The kernel's list of the guard's children where it has one, else the
  // walk of /proc.
  bool listed = true;
  while (true) {
    int found = listed ? ListChildren(self, 0, true) : -1;
    if (found < 0) {
      listed = false;
      found = KillChildren(self);
    }
    siginfo_t info{};
    // What a kill ends becomes a zombie child of the guard, and what it had
    // started becomes a child of the guard in turn: the next round kills
    // that. Without /proc only the program's group is ended.
    const int options = WEXITED | (found != 0 ? 0 : WNOHANG);
    const long r = found < 0 ? Sys(SYS_waitid, P_PID, program,
                                   reinterpret_cast<long>(&info), WEXITED, 0)
                             : Sys(SYS_waitid, P_ALL, 0,
                                   reinterpret_cast<long>(&info), options, 0);
    if (r < 0) {
      if (r == -EINTR) continue;
      break;  // ECHILD: nothing is left
    }
    if (info.si_pid == program && !*reported) {
      WriteReport(report_fd, kEnded, info.si_code, info.si_status);
      *reported = true;
    }
    if (found < 0 && info.si_pid == program) break;
  }
}

// Reaps the children that have ended, but the program, whose end is only
// reported: it stays unreaped, holding its id and its group's, until EndAll.
VN_GUARD_CODE void ReapEnded(long program, int report_fd, bool* reported) {
  while (true) {
    siginfo_t info{};
    const long r = Sys(SYS_waitid, P_ALL, 0, reinterpret_cast<long>(&info),
                       WEXITED | WNOHANG | WNOWAIT, 0);
    if (r < 0 || info.si_pid == 0) return;
    if (info.si_pid == program) {
      if (!*reported) {
        WriteReport(report_fd, kEnded, info.si_code, info.si_status);
        *reported = true;
      }
      return;
    }
    Sys(SYS_waitid, P_PID, info.si_pid, reinterpret_cast<long>(&info), WEXITED,
        0);
  }
}

// What GuardMain is started with, in the guard's block (Start): the start,
// which this process keeps until the program's start is reported and which
// is not read afterwards, and copies of all that is read later on, which
// stay while the guard runs.
struct GuardArgs {
  const GuardedStart* start;
  int ctl_fd;
  int report_fd;
  GuardedStart::Loss loss;
  const char* end_mark;
  const char* end_mark_to;
};

[[noreturn]] VN_GUARD_CODE void GuardMain(const GuardArgs& a) {
  const GuardedStart& s = *a.start;
  const int ctl_fd = a.ctl_fd;
  const int report_fd = a.report_fd;
  Sys(SYS_setpgid, 0, 0);
  Sys(SYS_prctl, PR_SET_CHILD_SUBREAPER, 1);
  // Every signal blocked: Ctrl-C, a closing terminal and the like stay
  // pending, since the guard leaves only when told to or when this process
  // has gone; the ends of children are read from a signalfd.
  const uint64_t all = ~uint64_t{0};
  Sys(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&all), 0, 8);
  const uint64_t chld = uint64_t{1} << (SIGCHLD - 1);
  const long sig_fd = Sys(SYS_signalfd4, -1, reinterpret_cast<long>(&chld), 8,
                          SFD_CLOEXEC | SFD_NONBLOCK);
  // Nothing else this process holds stays open in the guard: a pipe of
  // another program would not see its end while the guard lives.
  // The program's standard streams stay until it has them: the planned
  // descriptors, or this process's own where it inherits them.
  const int keep[6] = {ctl_fd,
                       report_fd,
                       static_cast<int>(sig_fd),
                       s.stdio[0] >= 0 ? s.stdio[0] : 0,
                       s.stdio[1] >= 0 ? s.stdio[1] : 1,
                       s.stdio[2] >= 0 ? s.stdio[2] : 2};
  CloseAllBut(keep, 6);
  int err_pipe[2];
  const long piped =
      Sys(SYS_pipe2, reinterpret_cast<long>(err_pipe), O_CLOEXEC);
  if (piped != 0) {
    WriteReport(report_fd, kStartFailed, static_cast<int32_t>(-piped), 0);
    Exit(0);
  }
  const long self = Sys(SYS_getpid);
  // The program starts in the guard's memory, with the guard held until its
  // exec (or its exit): no second copy of this process's address space is
  // made for it, and none is torn down by the exec. Its stack until then is
  // a block of the guard's own, which the guard does not use while it
  // waits; it touches nothing else the guard reads afterwards. The program
  // tells of its exec itself (kExecuting), so
  // that a program that runs and kills the guard before the guard is
  // scheduled again is not taken for one that never started.
  alignas(64) char program_stack[64 * 1024];
  ProgramArgs args{&s, err_pipe[1], report_fd, self};
  const long program =
      ::clone(ProgramEntry, program_stack + sizeof program_stack,
              CLONE_VM | CLONE_VFORK | SIGCHLD, &args);
  if (program < 0) {
    // The C library's clone sets errno on failure alone, and the thread
    // whose errno that is waits on the report pipe until this report.
    WriteReport(report_fd, kStartFailed, errno, 0);
    Exit(0);
  }
  Sys(SYS_setpgid, program, program);
  // The program's streams are its own now: a captured output must end when
  // the program's processes close it, not when the guard does.
  const int still[4] = {ctl_fd, report_fd, static_cast<int>(sig_fd),
                        err_pipe[0]};
  CloseAllBut(still, 4);
  int start_errno = 0;
  long got = 0;
  while ((got = Sys(SYS_read, err_pipe[0], reinterpret_cast<long>(&start_errno),
                    sizeof start_errno)) == -EINTR) {
  }
  Sys(SYS_close, err_pipe[0]);
  if (got == sizeof start_errno) {
    // The program has reported its failure.
    siginfo_t info{};
    Sys(SYS_waitid, P_PID, program, reinterpret_cast<long>(&info), WEXITED, 0);
    Exit(0);
  }
  if (a.loss == GuardedStart::Loss::kAfterExec) Sys(SYS_kill, self, SIGKILL);
  // From here on the start may be gone.
  WriteReport(report_fd, kStarted, static_cast<int32_t>(program), 0);
  if (a.loss == GuardedStart::Loss::kAfterStart) Sys(SYS_kill, self, SIGKILL);

  bool reported = false;
  while (true) {
    struct pollfd fds[2] = {{ctl_fd, POLLIN, 0},
                            {static_cast<int>(sig_fd), POLLIN, 0}};
    const int watched = reported || sig_fd < 0 ? 1 : 2;
    // Without a signalfd the children are looked at every tenth of a second.
    struct timespec tick = {0, 100'000'000};
    const bool ticking = sig_fd < 0 && !reported;
    const long n = Sys(SYS_ppoll, reinterpret_cast<long>(fds), watched,
                       ticking ? reinterpret_cast<long>(&tick) : 0, 0, 8);
    if (n < 0 && n != -EINTR) break;
    if (ticking || (watched == 2 && fds[1].revents != 0)) {
      signalfd_siginfo drained[8];
      while (sig_fd >= 0 &&
             Sys(SYS_read, sig_fd, reinterpret_cast<long>(drained),
                 sizeof drained) > 0) {
      }
      ReapEnded(program, report_fd, &reported);
      // Every orphan of the program is a child of the guard by the time its
      // end is seen: with none listed, nothing it started runs any more,
      // and the guard ends without waiting to be told, which spares the
      // caller a wake-up of the guard and a wait for it.
      if (reported && ListChildren(self, program, false) == 0) break;
    }
    // The end of the control pipe: this process asks for the end (it closed
    // its end) or has gone.
    if (fds[0].revents != 0) break;
  }
  EndAll(self, program, report_fd, &reported);
  if (a.end_mark != nullptr && a.end_mark_to != nullptr) {
    Sys(SYS_utimensat, AT_FDCWD, reinterpret_cast<long>(a.end_mark), 0, 0);
    Sys(SYS_renameat, AT_FDCWD, reinterpret_cast<long>(a.end_mark), AT_FDCWD,
        reinterpret_cast<long>(a.end_mark_to));
  }
  Exit(0);
}

VN_GUARD_CODE int GuardEntry(void* arg) {
  GuardMain(*static_cast<const GuardArgs*>(arg));
}

// The guard's stack: the program's stack until its exec (64 KiB) and the
// guard's own frames, the walk of /proc's buffers included.
constexpr size_t kGuardStack = 256 * 1024;

size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

// Copies a name the guard reads after the start into its block at *at.
const char* CopyInto(char** at, const char* name) {
  if (name == nullptr) return nullptr;
  const size_t n = std::strlen(name) + 1;
  std::memcpy(*at, name, n);
  const char* copy = *at;
  *at += n;
  return copy;
}

}  // namespace

ProcessGuard::ProcessGuard(ProcessGuard&& o) noexcept
    : guard_(std::exchange(o.guard_, -1)),
      program_(std::exchange(o.program_, -1)),
      ctl_(std::move(o.ctl_)),
      reports_(std::move(o.reports_)),
      block_(std::exchange(o.block_, nullptr)),
      block_size_(std::exchange(o.block_size_, 0)),
      ended_(o.ended_),
      guard_lost_(o.guard_lost_),
      code_(o.code_),
      status_(o.status_) {}

ProcessGuard::~ProcessGuard() {
  Finish();
  ReleaseBlock();
}

void ProcessGuard::ReleaseBlock() {
  if (block_ != nullptr) ::munmap(block_, block_size_);
  block_ = nullptr;
}

Result<ProcessGuard> ProcessGuard::Start(const GuardedStart& s) {
  Fd ctl_r, ctl_w, rep_r, rep_w;
  VN_CHECK_OK(MakePipe(&ctl_r, &ctl_w));
  VN_CHECK_OK(MakePipe(&rep_r, &rep_w));
  // The guard's block: its arguments and the names it reads after the
  // start, a page that stops an overflow of its stack, and the stack.
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t names =
      (s.end_mark != nullptr ? std::strlen(s.end_mark) : 0) +
      (s.end_mark_to != nullptr ? std::strlen(s.end_mark_to) : 0) + 2;
  const size_t head = RoundUp(sizeof(GuardArgs) + names, page);
  ProcessGuard g;
  g.block_size_ = head + page + kGuardStack;
  void* block = ::mmap(nullptr, g.block_size_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (block == MAP_FAILED) return std::unexpected(SysErr("mmap", "", errno));
  g.block_ = block;
  char* base = static_cast<char*>(block);
  if (::mprotect(base + head, page, PROT_NONE) != 0)
    return std::unexpected(SysErr("mprotect", "", errno));
  auto* args =
      new (base) GuardArgs{&s, ctl_r.fd, rep_w.fd, s.loss, nullptr, nullptr};
  char* at = base + sizeof(GuardArgs);
  args->end_mark = CopyInto(&at, s.end_mark);
  args->end_mark_to = CopyInto(&at, s.end_mark_to);
  // No handler of this process may run in the guard before it has blocked
  // every signal itself: it would run on the guard's stack against this
  // process's memory.
  sigset_t all, old;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid;
  if constexpr (kSharesMemory) {
    pid = ::clone(GuardEntry, base + g.block_size_, CLONE_VM | SIGCHLD, args);
  } else {
    // A bare fork: the guard makes raw system calls only, so the handlers
    // that libc's fork runs around it for the allocators' locks are not
    // needed.
    pid = static_cast<pid_t>(Sys(SYS_clone, SIGCHLD, 0, 0, 0, 0));
    if (pid == 0) GuardMain(*args);
  }
  const int clone_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) {
    return std::unexpected(
        SysErr("fork", "", kSharesMemory ? clone_errno : -pid));
  }
  g.guard_ = pid;
  g.ctl_.fd = std::exchange(ctl_w.fd, -1);
  g.reports_.fd = std::exchange(rep_r.fd, -1);
  ctl_r.Close();
  rep_w.Close();
  Report r;
  bool read = g.ReadReport(&r);
  if (read && r.kind == kExecuting) {
    g.program_ = r.a;
    // The program may have run and killed the guard before it could tell
    // of the exec: Poll reports the guard's loss.
    if (!g.ReadReport(&r)) return g;
  }
  if (!read || r.kind == kStartFailed) {
    const int e = read && r.kind == kStartFailed ? r.a : EIO;
    // The program has been reaped, or never ran: its id is not its own.
    g.program_ = -1;
    g.Finish();
    return std::unexpected(SysErr("fork/exec", s.path, e));
  }
  g.program_ = r.a;
  return g;
}

bool ProcessGuard::ReadReport(void* out) {
  Report* r = static_cast<Report*>(out);
  while (true) {
    const ssize_t n = ::read(reports_.fd, r, sizeof *r);
    if (n == static_cast<ssize_t>(sizeof *r)) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

bool ProcessGuard::Poll() {
  if (ended_) return true;
  Report r;
  if (!ReadReport(&r)) {
    // The guard has gone without a word on the program: killed, by the
    // program or what it started (kill -9 $PPID), since it leaves only when
    // told. The program went with it; what else of its group runs is ended
    // here, or it would hold the output open with nothing to end it.
    ended_ = true;
    guard_lost_ = true;
    code_ = CLD_KILLED;
    status_ = SIGKILL;
    if (program_ > 0) ::kill(-program_, SIGKILL);
    reports_.Close();
    return true;
  }
  if (r.kind == kEnded) {
    ended_ = true;
    code_ = r.a;
    status_ = r.b;
  }
  return ended_;
}

void ProcessGuard::EndAll() { ctl_.Close(); }

void ProcessGuard::Finish() {
  if (guard_ <= 0) return;
  EndAll();
  while (reports_.open() && !ended_) Poll();
  while (::waitpid(guard_, nullptr, 0) < 0 && errno == EINTR) {
  }
  guard_ = -1;
  // The guard has ended: nothing runs on its stack any more.
  ReleaseBlock();
}

}  // namespace vn::platform::internal
