#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/encoding/quote.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/fs_internal.h"

extern char** environ;

namespace vn::platform {
namespace internal {

Result<std::shared_ptr<WakePipe>> WakePipe::Make() {
  std::shared_ptr<WakePipe> p(new WakePipe());
  if (::pipe2(p->fds_, O_CLOEXEC | O_NONBLOCK) != 0)
    return std::unexpected(SysErr("pipe", "", errno));
  return p;
}

WakePipe::~WakePipe() {
  for (int fd : fds_) {
    if (fd >= 0) ::close(fd);
  }
}

void WakePipe::Signal() const {
  char c = 1;
  [[maybe_unused]] ssize_t n = ::write(fds_[1], &c, 1);
}

}  // namespace internal

namespace {

using SteadyClock = std::chrono::steady_clock;

// Closes a descriptor once.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  ~Fd() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  bool open() const { return fd >= 0; }
};

Status MakePipe(Fd* r, Fd* w) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return std::unexpected(SysErr("pipe", "", errno));
  r->fd = fds[0];
  w->fd = fds[1];
  return Ok();
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_mode & 0111) != 0;
}

std::vector<char*> CStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Writes without dying of SIGPIPE when the reader has gone: the signal is
// blocked for this thread during the write and a pending one is consumed.
ssize_t WriteNoSigpipe(int fd, const char* data, size_t n) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t w = ::write(fd, data, n);
  int err = errno;
  if (w < 0 && err == EPIPE) {
    struct timespec zero {};
    while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return w;
}

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

struct Stream {
  Fd fd;
  std::string* data = nullptr;
  bool* truncated = nullptr;
  const std::function<void(std::string_view)>* callback = nullptr;
};

void Absorb(Stream& s, size_t max, const char* buf, size_t n) {
  std::string_view chunk(buf, n);
  if (*s.callback) (*s.callback)(chunk);
  if (max == 0 || s.data->size() + n <= max) {
    s.data->append(chunk);
    return;
  }
  if (s.data->size() < max)
    s.data->append(chunk.substr(0, max - s.data->size()));
  *s.truncated = true;
}

}  // namespace

Status ProcessResult::Err() const {
  if (exit_code == 0) return Ok();
  std::string text = signal != 0 ? "signal: " + SignalName(signal)
                                 : "exit status " + std::to_string(exit_code);
  if (timed_out || canceled_by_deadline)
    return Fail(kErrDeadlineExceeded, text);
  if (canceled) return Fail(kErrCanceled, text);
  return Fail(text);
}

std::string SignalName(int sig) {
  const char* s = ::strsignal(sig);
  if (s == nullptr) return "signal " + std::to_string(sig);
  std::string name(s);
  if (name.starts_with("Unknown signal") ||
      name.starts_with("Real-time signal")) {
    return "signal " + std::to_string(sig);
  }
  if (!name.empty())
    name[0] =
        static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return name;
}

Result<std::string> LookPath(std::string_view file) {
  return LookPath(file, Getenv("PATH"));
}

Result<std::string> LookPath(std::string_view file,
                             std::string_view path_list) {
  std::string name(file);
  auto not_found = [&] {
    return Fail(kErrNotFound, "exec: " + encoding::Quote(name) +
                                  ": executable file not found in $PATH");
  };
  if (name.empty()) return not_found();
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return name;
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) {
      Error e = SysErr("stat", name, errno);
      std::string context = "exec: " + encoding::Quote(name);
      return std::unexpected(e.Is(kErrFileNotExist)
                                 ? e.Wrap(kErrNotFound, context)
                                 : e.Wrap(context));
    }
    return Fail("exec: " + encoding::Quote(name) + ": permission denied");
  }
  size_t start = 0;
  while (start <= path_list.size()) {
    size_t colon = path_list.find(':', start);
    if (colon == std::string_view::npos) colon = path_list.size();
    std::string dir(path_list.substr(start, colon - start));
    start = colon + 1;
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (IsExecutableFile(candidate)) {
      if (dir[0] != '/') {
        return Fail(
            "exec: " + encoding::Quote(name) +
            ": cannot run executable found relative to current directory");
      }
      return candidate;
    }
  }
  return not_found();
}

namespace {

// An argument or folder with a NUL byte would reach the program cut short at
// it, naming another file or option than the one given.
Status CheckNoNul(const std::vector<std::string>& argv,
                  const std::string& dir) {
  for (const std::string& a : argv) {
    if (HasNul(a)) return Fail(NulPathError("exec", a));
  }
  if (HasNul(dir)) return Fail(NulPathError("chdir", dir));
  return Ok();
}

}  // namespace

Result<ProcessResult> RunCommand(const Context& ctx, const Command& cmd) {
  if (cmd.argv.empty()) return Fail(kErrInvalidArgument, "exec: no command");
  VN_CHECK_OK(CheckNoNul(cmd.argv, cmd.dir));
  VN_CHECK_OK(ctx.Err());
  VN_TRY(path, LookPath(cmd.argv[0]));
  if (!cmd.dir.empty()) {
    struct stat st;
    if (::stat(cmd.dir.c_str(), &st) != 0)
      return std::unexpected(SysErr("chdir", cmd.dir, errno));
    if (!S_ISDIR(st.st_mode))
      return std::unexpected(SysErr("chdir", cmd.dir, ENOTDIR));
  }

  ProcessResult res;
  Stream out, err;
  out.data = &res.stdout_data;
  out.truncated = &res.stdout_truncated;
  out.callback = &cmd.on_stdout;
  err.data = &res.stderr_data;
  err.truncated = &res.stderr_truncated;
  err.callback = &cmd.on_stderr;
  Fd in_r, in_w, out_w, err_w, devnull;

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  struct FaGuard {
    posix_spawn_file_actions_t* fa;
    ~FaGuard() { posix_spawn_file_actions_destroy(fa); }
  } fa_guard{&fa};

  bool need_null = cmd.stdout_mode == Stdio::kNull ||
                   (!cmd.merge_stderr && cmd.stderr_mode == Stdio::kNull) ||
                   (!cmd.stdin_data && cmd.stdin_mode != Stdio::kInherit);
  if (need_null) {
    devnull.fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (!devnull.open())
      return std::unexpected(SysErr("open", "/dev/null", errno));
  }
  if (cmd.stdin_data) {
    VN_CHECK_OK(MakePipe(&in_r, &in_w));
    posix_spawn_file_actions_adddup2(&fa, in_r.fd, 0);
  } else if (cmd.stdin_mode != Stdio::kInherit) {
    posix_spawn_file_actions_adddup2(&fa, devnull.fd, 0);
  }
  if (cmd.stdout_mode == Stdio::kCapture) {
    VN_CHECK_OK(MakePipe(&out.fd, &out_w));
    posix_spawn_file_actions_adddup2(&fa, out_w.fd, 1);
  } else if (cmd.stdout_mode == Stdio::kNull) {
    posix_spawn_file_actions_adddup2(&fa, devnull.fd, 1);
  }
  if (cmd.merge_stderr) {
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  } else if (cmd.stderr_mode == Stdio::kCapture) {
    VN_CHECK_OK(MakePipe(&err.fd, &err_w));
    posix_spawn_file_actions_adddup2(&fa, err_w.fd, 2);
  } else if (cmd.stderr_mode == Stdio::kNull) {
    posix_spawn_file_actions_adddup2(&fa, devnull.fd, 2);
  }
  // Descriptors this process opened without O_CLOEXEC must not leak into the
  // child.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (!cmd.dir.empty())
    posix_spawn_file_actions_addchdir_np(&fa, cmd.dir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  struct AttrGuard {
    posix_spawnattr_t* a;
    ~AttrGuard() { posix_spawnattr_destroy(a); }
  } attr_guard{&attr};
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (cmd.own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  std::vector<char*> argv = CStrings(cmd.argv);
  std::vector<char*> envp;
  if (cmd.env) envp = CStrings(*cmd.env);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(),
                         cmd.env ? envp.data() : environ);
  if (rc != 0) return std::unexpected(SysErr("fork/exec", path, rc));
  res.pid = pid;
  in_r.Close();
  out_w.Close();
  err_w.Close();

  Fd pidfd(PidfdOpen(pid));
  auto wake = internal::WakePipe::Make();
  if (!wake) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::unexpected(wake.error());
  }
  Context::Registration reg = ctx.OnDone([w = *wake] { w->Signal(); });

  if (in_w.open()) ::fcntl(in_w.fd, F_SETFL, O_NONBLOCK);
  std::string_view pending =
      cmd.stdin_data ? std::string_view(*cmd.stdin_data) : "";
  if (in_w.open() && pending.empty()) in_w.Close();

  const auto start = SteadyClock::now();
  std::optional<SteadyClock::time_point> deadline;
  if (cmd.timeout > std::chrono::nanoseconds::zero())
    deadline = start + cmd.timeout;
  bool exited = false, killed = false;
  SteadyClock::time_point exit_time{};

  auto kill_all = [&] {
    if (killed) return;
    killed = true;
    if (cmd.own_process_group) ::killpg(pid, SIGKILL);
    ::kill(pid, SIGKILL);
  };
  // With kill_group_on_exit the program is only observed here (WNOWAIT): it
  // stays a zombie, holding its id, until the group has been killed.
  const bool keep_zombie = cmd.kill_group_on_exit && cmd.own_process_group;
  auto reap = [&](bool block) {
    siginfo_t info{};
    int r;
    int options = WEXITED | (block ? 0 : WNOHANG) | (keep_zombie ? WNOWAIT : 0);
    do {
      r = ::waitid(P_PID, static_cast<id_t>(pid), &info, options);
    } while (r < 0 && errno == EINTR);
    if (r != 0 || info.si_pid != pid) return false;
    if (info.si_code == CLD_EXITED) {
      res.exit_code = info.si_status;
    } else {
      res.signal = info.si_status;
      res.exit_code = -1;
    }
    exited = true;
    exit_time = SteadyClock::now();
    return true;
  };

  char buf[65536];
  while (true) {
    auto now = SteadyClock::now();
    if (!exited && !killed) {
      if (ctx.Done()) {
        res.canceled = true;
        res.canceled_by_deadline = ctx.Err().error().Is(kErrDeadlineExceeded);
        kill_all();
      } else if (deadline && now >= *deadline) {
        res.timed_out = true;
        kill_all();
      }
    }
    if (exited && !out.fd.open() && !err.fd.open()) break;
    if (exited && now - exit_time >= cmd.wait_delay) {
      res.output_abandoned = true;
      break;
    }

    std::vector<struct pollfd> fds;
    int idx_out = -1, idx_err = -1, idx_in = -1, idx_pid = -1;
    if (out.fd.open()) {
      idx_out = static_cast<int>(fds.size());
      fds.push_back({out.fd.fd, POLLIN, 0});
    }
    if (err.fd.open()) {
      idx_err = static_cast<int>(fds.size());
      fds.push_back({err.fd.fd, POLLIN, 0});
    }
    if (in_w.open()) {
      idx_in = static_cast<int>(fds.size());
      fds.push_back({in_w.fd, POLLOUT, 0});
    }
    if (!exited && pidfd.open()) {
      idx_pid = static_cast<int>(fds.size());
      fds.push_back({pidfd.fd, POLLIN, 0});
    }
    if (!killed) fds.push_back({(*wake)->read_fd(), POLLIN, 0});

    // Sleep until something happens, the time-out, the end of the grace period
    // after exit, or (without a pidfd) the next check of the child.
    int wait_ms = -1;
    auto limit = [&](SteadyClock::time_point t) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
      ms = std::max<int64_t>(ms, 0);
      if (wait_ms < 0 || ms < wait_ms)
        wait_ms = static_cast<int>(std::min<int64_t>(ms, 1 << 30));
    };
    if (deadline && !killed && !exited) limit(*deadline);
    if (exited) limit(exit_time + cmd.wait_delay);
    if (!exited && !pidfd.open()) limit(now + std::chrono::milliseconds(20));

    int n = ::poll(fds.data(), fds.size(), wait_ms);
    if (n < 0 && errno != EINTR) {
      int e = errno;
      kill_all();
      reap(true);
      if (keep_zombie) ::waitpid(pid, nullptr, 0);
      return std::unexpected(SysErr("poll", "", e));
    }
    auto drain = [&](Stream& s, int idx) {
      if (idx < 0 || fds[idx].revents == 0) return;
      ssize_t r = ::read(s.fd.fd, buf, sizeof buf);
      if (r > 0) {
        Absorb(s, cmd.max_capture, buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        s.fd.Close();
      }
    };
    if (n > 0) {
      drain(out, idx_out);
      drain(err, idx_err);
      if (idx_in >= 0 && fds[idx_in].revents != 0) {
        ssize_t w = WriteNoSigpipe(in_w.fd, pending.data(),
                                   std::min<size_t>(pending.size(), 65536));
        if (w > 0) pending.remove_prefix(static_cast<size_t>(w));
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || pending.empty())
          in_w.Close();
      }
    }
    if (!exited &&
        (!pidfd.open() || (idx_pid >= 0 && fds[idx_pid].revents != 0)))
      reap(false);
  }
  if (!exited) reap(true);
  res.killed = killed;
  if (keep_zombie) {
    ::killpg(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  return res;
}

bool ProcessAlive(int pid) {
  if (pid <= 0) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

int Getpid() { return static_cast<int>(::getpid()); }

int ParentPid(int pid) {
  if (pid <= 1) return 0;
  auto stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return 0;
  // "pid (comm) state ppid ...": the name may hold blanks and parentheses,
  // so the fields are counted from the last ')'.
  size_t close = stat->rfind(')');
  if (close == std::string::npos) return 0;
  int ppid = 0;
  char state = 0;
  if (std::sscanf(stat->c_str() + close + 1, " %c %d", &state, &ppid) != 2) {
    return 0;
  }
  return ppid;
}

void KillSelf() {
  ::kill(::getpid(), SIGKILL);
  std::abort();
}

Status StartDetached(const std::vector<std::string>& args) {
  if (args.empty()) return Fail(kErrInvalidArgument, "exec: no command");
  VN_CHECK_OK(CheckNoNul(args, ""));
  VN_TRY(path, LookPath(args[0]));
  Fd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devnull.open())
    return std::unexpected(SysErr("open", "/dev/null", errno));
  Fd report_r, report_w;
  VN_CHECK_OK(MakePipe(&report_r, &report_w));
  // Everything the children need is prepared here: after fork only
  // async-signal-safe calls are made.
  std::vector<char*> argv = CStrings(args);
  const int null_fd = devnull.fd;
  const int report_fd = report_w.fd;
  pid_t child = ::fork();
  if (child < 0) return std::unexpected(SysErr("fork", "", errno));
  if (child == 0) {
    pid_t grandchild = ::fork();
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    ::setsid();
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(path.c_str(), argv.data(), environ);
    int e = errno;
    [[maybe_unused]] ssize_t w = ::write(report_fd, &e, sizeof e);
    _exit(127);
  }
  report_w.Close();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return Fail("start " + path + ": fork failed");
  // The pipe closes on a successful exec; otherwise it carries the errno.
  int e = 0;
  ssize_t r;
  do {
    r = ::read(report_r.fd, &e, sizeof e);
  } while (r < 0 && errno == EINTR);
  if (r == static_cast<ssize_t>(sizeof e))
    return std::unexpected(SysErr("fork/exec", path, e));
  return Ok();
}

Result<std::string> Executable() { return Readlink("/proc/self/exe"); }

namespace {
// The write end of the active watcher's pipe, read by the signal handler.
std::atomic<int> g_signal_fd{-1};

void OnSignal(int sig) {
  int saved = errno;
  int fd = g_signal_fd.load();
  if (fd >= 0) {
    unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = ::write(fd, &b, 1);
  }
  errno = saved;
}
}  // namespace

struct SignalWatcher::State {
  Fd read_fd, write_fd;
  std::shared_ptr<internal::WakePipe> stop;
  std::vector<std::pair<int, struct sigaction>> previous;
  std::jthread thread;
};

SignalWatcher::SignalWatcher(std::unique_ptr<State> s) : state_(std::move(s)) {}

Result<std::unique_ptr<SignalWatcher>> SignalWatcher::Start(
    std::vector<int> signals, std::function<void(int)> fn) {
  auto st = std::make_unique<State>();
  VN_CHECK_OK(MakePipe(&st->read_fd, &st->write_fd));
  ::fcntl(st->write_fd.fd, F_SETFL, O_NONBLOCK);
  VN_TRY(stop, internal::WakePipe::Make());
  st->stop = stop;
  int expected = -1;
  if (!g_signal_fd.compare_exchange_strong(expected, st->write_fd.fd)) {
    return Fail("a signal watcher is already running");
  }
  for (int sig : signals) {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    struct sigaction old {};
    if (::sigaction(sig, &sa, &old) == 0) st->previous.emplace_back(sig, old);
  }
  int rfd = st->read_fd.fd;
  st->thread = std::jthread([rfd, stop, fn = std::move(fn)] {
    while (true) {
      struct pollfd fds[2] = {{rfd, POLLIN, 0}, {stop->read_fd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      unsigned char b;
      if (::read(rfd, &b, 1) == 1) fn(b);
    }
  });
  return std::unique_ptr<SignalWatcher>(new SignalWatcher(std::move(st)));
}

SignalWatcher::~SignalWatcher() {
  for (const auto& [sig, old] : state_->previous)
    ::sigaction(sig, &old, nullptr);
  g_signal_fd.store(-1);
  state_->stop->Signal();
  state_->thread.join();
}

}  // namespace vn::platform
